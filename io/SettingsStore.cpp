/*
 * Keeps registry-style settings in three XML files: one for the machine, a per-user overlay for
 * machine values that cannot be written there, and the user's own file. Each is held in memory as
 * a tree of keys and values, which is read again when the file on disk has changed. Public calls
 * choose the file paths if that has not happened yet, look a value up by sub-key and name, and
 * after a change write the whole file anew. The state is global and unlocked, so calls from
 * several threads must be serialised by the caller.
 */
#include "io/SettingsStore.h"

#include "base/Util.h"
#include "io/AtomicFile.h"
#include "io/DataNode.h"
#include "io/XmlText.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace
{
// Orders names without regard to the case of ASCII letters, so "Color" and "COLOR" are one map
// entry, which keeps the spelling it was first stored under. Bytes are compared unsigned: those
// from 0x80 up sort after ASCII and have no case folding. When one name is a prefix of the other,
// the shorter comes first.
struct SNoCaseLess
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i)
        {
            unsigned char ca = a[i], cb = b[i];
            if (ca >= 'A' && ca <= 'Z')
                ca += 32;
            if (cb >= 'A' && cb <= 'Z')
                cb += 32;
            if (ca != cb)
                return ca < cb;
        }
        return a.size() < b.size();
    }
};

// A deletion recorded in the machine overlay hides the system file's value.
constexpr int kTombstone = 3;

// One entry as a file holds it. The type is an ERegistryType or kTombstone, so kTombstone must
// differ from every type the store can return. The number matters only for a dword, the text only
// for a string.
struct SStoredValue
{
    int type = kRegistryNone;
    uint32_t number = 0;
    std::string text;
};

// One level of the tree; the root has no name of its own. Map nodes stay in place when other
// entries are added, so a pointer to a key or value survives insertions, but not the replacement
// of the tree.
struct SKey
{
    std::map<std::string, SStoredValue, SNoCaseLess> values;
    std::map<std::string, SKey, SNoCaseLess> keys;
};

RegistryErrorHandler gErrorHandler = nullptr;

void reportError(const std::string& message)
{
    if (gErrorHandler)
        gErrorHandler(message);
}

// TinyXML takes an "&" that starts no reference it knows as plain text; in a settings file it means
// damage. Comments, processing instructions and CDATA sections are not looked into.
bool findBadReference(const std::string& text, std::string& error)
{
    static const char* const kSkipped[][2] = {{"<!--", "-->"}, {"<?", "?>"}, {"<![CDATA[", "]]>"}};
    for (size_t at = 0; at < text.size(); ++at)
    {
        if (text[at] == '<')
        {
            for (const auto& skipped : kSkipped)
                if (text.compare(at, std::strlen(skipped[0]), skipped[0]) == 0)
                {
                    size_t close = text.find(skipped[1], at);
                    // Continues at the closing mark, whose characters are harmless to the scan. A
                    // section that is never closed ends the scan, and the XML parser is left to
                    // judge it.
                    at = close == std::string::npos ? text.size() : close;
                    break;
                }
            continue;
        }
        if (text[at] != '&')
            continue;
        size_t semi = text.find(';', at);
        // For "&amp;" at byte 0 the semicolon is at 4 and the entity is "amp". Without any
        // semicolon the entity is empty and so counts as bad.
        std::string entity = text.substr(at + 1, semi == std::string::npos ? 0 : semi - at - 1);
        bool known =
            entity == "amp" || entity == "lt" || entity == "gt" || entity == "quot" || entity == "apos";
        if (!known && entity.size() > 1 && entity[0] == '#')
        {
            // "&#x41;" gives the entity "#x41" and the digits "41"; "&#65;" gives "65". "&#x;"
            // leaves no digits and is refused. Only the form is checked here, not whether the
            // number is a valid character.
            bool hex = entity[1] == 'x' || entity[1] == 'X';
            std::string digits = entity.substr(hex ? 2 : 1);
            known = !digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF"
                                                                    : "0123456789") == std::string::npos;
        }
        if (!known)
        {
            error = "an unknown or bad reference (at byte " + std::to_string(at) + ")";
            return true;
        }
    }
    return false;
}

// Checks one value element and stores it in key; nothing is stored on failure. A name that occurs
// twice, compared without case, keeps the later value.
bool readValue(CDataNode& element, SKey& key, std::string& error)
{
    const char* name = element.getAttribute("name");
    const char* type = element.getAttribute("type");
    if (!name || !type)
    {
        error = "a value without a name or type";
        return false;
    }
    SStoredValue value;
    int texts = 0;
    for (CDataNodePtr child = element.firstChild(); child; child = element.nextChild())
    {
        const char* text = child->getText();
        // A child with a name is an element, and a second text means that something split the
        // content; both are refused. No child at all leaves the empty text, which is valid for a
        // string but not for a number.
        if (child->getName() || ++texts > 1)
        {
            error = std::string("a value that is not plain text: ") + name;
            return false;
        }
        value.text = text ? text : "";
    }
    if (std::strcmp(type, "dword") == 0)
    {
        char* end = nullptr;
        // strtoul sets errno on overflow but does not clear it on success, so an older error would
        // otherwise look like a bad number. The test below also refuses "12x" (end stops at the
        // x), an empty text, and 4294967296, which is one above the largest 32-bit value.
        errno = 0;
        unsigned long number = std::strtoul(value.text.c_str(), &end, 10);
        if (value.text.empty() || *end || errno || number > 0xffffffffUL)
        {
            error = std::string("a number value that is not a number: ") + name;
            return false;
        }
        value.type = kRegistryDword;
        value.number = uint32_t(number);
        value.text.clear();
    }
    else if (std::strcmp(type, "string") == 0)
        value.type = kRegistryString;
    else if (std::strcmp(type, "deleted") == 0)
        value.type = kTombstone;
    else
    {
        error = std::string("a value of unknown type: ") + name;
        return false;
    }
    key.values[name] = value;
    return true;
}

// Fills key from the element's children and calls itself for nested keys. The first problem stops
// the reading and leaves the tree partly filled, so the caller must discard it on false.
bool readKey(CDataNode& element, SKey& key, int depth, std::string& error)
{
    // The root is depth 0, so 64 levels of keys below it are accepted; the limit bounds the
    // recursion on a damaged file.
    if (depth > 64)
    {
        error = "keys nested too deeply";
        return false;
    }
    for (CDataNodePtr child = element.firstChild(); child; child = element.nextChild())
    {
        const char* name = child->getName();
        if (!name)
        {
            error = "text outside a value";
            return false;
        }
        if (std::strcmp(name, "value") == 0)
        {
            if (!readValue(*child, key, error))
                return false;
        }
        else if (std::strcmp(name, "key") == 0)
        {
            const char* keyName = child->getAttribute("name");
            if (!keyName || !*keyName)
            {
                error = "a key without a name";
                return false;
            }
            // The index expression creates the key or finds the one already read, so two key
            // elements of the same name are merged.
            if (!readKey(*child, key.keys[keyName], depth + 1, error))
                return false;
        }
        else
        {
            error = "an unknown element <" + std::string(name) + ">";
            return false;
        }
    }
    return true;
}

// Reads a whole settings file into root; false with a description of the damage.
bool readSettings(const std::string& text, const std::string& fileName, SKey& root, std::string& error)
{
    if (findBadReference(text, error))
        return false;
    // White space kept: texts read back exactly as they were written.
    CDataNodePtr document =
        parseXmlText(text.c_str(), fileName, &error, EXmlParseFlags::KeepWhiteSpace | EXmlParseFlags::NoLog);
    if (!document)
        return false;
    const char* name = document->getName();
    if (!name || std::strcmp(name, "settings") != 0)
    {
        error = "the root element is not <settings>";
        return false;
    }
    return readKey(*document, root, 0, error);
}

std::string escapeValueText(const std::string& text)
{
    return escapeXmlElementText(text);
}

// Writes the values of a key before its sub-keys, each in map order, so equal trees with equal
// spelling give equal bytes. A type that is neither dword nor string is written as "deleted", the
// form readValue turns back into a tombstone.
void writeKey(std::string& out, const SKey& key, int depth)
{
    std::string indent(size_t(depth), '\t');
    for (const auto& [name, value] : key.values)
    {
        out += indent + "<value name=\"" + escapeXml(name) + "\" type=\"";
        if (value.type == kRegistryDword)
            out += "dword\">" + std::to_string(value.number);
        else if (value.type == kRegistryString)
            out += "string\">" + escapeValueText(value.text);
        else
            out += "deleted\">";
        out += "</value>\n";
    }
    for (const auto& [name, child] : key.keys)
    {
        out += indent + "<key name=\"" + escapeXml(name) + "\">\n";
        writeKey(out, child, depth + 1);
        out += indent + "</key>\n";
    }
}

// For "/a/b/c.xml" this makes "/a" and then "/a/b"; the search starts at 1 to pass over the
// leading slash, and the last component is never made. Folders that exist are accepted as they
// are, new ones are open to their owner only.
bool makeParentFolders(const std::string& file)
{
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
    {
        std::string folder = file.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// mode: the rights of a new file; a file that exists keeps its own.
bool saveSettingsFile(const std::string& path, const std::string& bytes, mode_t mode, std::string& error)
{
    // Cleared so that an error left by earlier code is not reported as the cause; a step that
    // fails without setting errno is reported as EIO.
    errno = 0;
    if (makeParentFolders(path))
    {
        CAtomicFile file(path, mode);
        if (file.open() && file.write(bytes.data(), bytes.size()) && file.commit(bytes.size()))
            return true;
    }
    error = std::strerror(errno ? errno : EIO);
    return false;
}

// One settings file and its tree in memory. Access goes through root(), which first compares the
// file's stamp with the one last read, so a change made by another process is picked up at the
// next access.
class CSettingsFile
{
public:
    // Rights of the file when it is first written: the machine-wide file is readable by every user,
    // the user's own files only by their owner.
    explicit CSettingsFile(mode_t newFileMode) : m_newFileMode(newFileMode) {}

    // Only forgets the old tree; the new file is read at the first access.
    void setPath(const std::string& path)
    {
        m_path = path;
        m_loaded = false;
        m_root = SKey();
    }
    const std::string& path() const { return m_path; }

    // The reference stays valid, but its contents are replaced when the file has changed, so
    // pointers into the tree must not be kept across a later call.
    SKey& root()
    {
        load();
        return m_root;
    }

    // Walks a path such as "A\B" one part at a time. Empty parts are skipped, so "\A\\B" names the
    // same key and an empty path gives the root. Without create a missing part gives null; with it
    // the key is added in memory only, and the caller has to save.
    SKey* findKey(const std::string& subKey, bool create)
    {
        SKey* key = &root();
        size_t start = 0;
        while (start < subKey.size())
        {
            size_t sep = subKey.find('\\', start);
            std::string part =
                subKey.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
            start = sep == std::string::npos ? subKey.size() : sep + 1;
            if (part.empty())
                continue;
            auto it = key->keys.find(part);
            if (it == key->keys.end())
            {
                if (!create)
                    return nullptr;
                it = key->keys.emplace(part, SKey()).first;
            }
            key = &it->second;
        }
        return key;
    }

    bool save()
    {
        if (m_path.empty())
        {
            reportError("Unable to write settings: neither XDG_CONFIG_HOME nor HOME is set");
            return false;
        }
        std::string bytes = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<settings>\n";
        writeKey(bytes, root(), 1);
        bytes += "</settings>\n";
        std::string error;
        if (saveSettingsFile(m_path, bytes, m_newFileMode, error))
        {
            // Remembers the version just written; otherwise the next access would take it for a
            // foreign change and read the file again.
            m_stamp = currentStamp();
            return true;
        }
        reportError("Unable to write settings file (" + m_path + "): " + error);
        return false;
    }

    // Whether this file may be written: its folder exists and takes new files (the write renames a
    // temporary file over it), and the file, when it exists, is writable itself.
    bool isWritable() const
    {
        // A missing folder answers false here, before makeParentFolders could create it, so
        // machine values then go to the overlay.
        std::string folder = m_path.substr(0, m_path.rfind('/'));
        if (folder.empty() || access(folder.c_str(), W_OK | X_OK) != 0)
            return false;
        return access(m_path.c_str(), F_OK) != 0 || access(m_path.c_str(), W_OK) == 0;
    }

private:
    // Which version of the file was read: another process (a second copy of the program) may have
    // replaced it since, and its values must neither be missed nor overwritten by an old copy.
    struct SStamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const SStamp& o) const
        {
            return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
                   modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
        }
    };

    // A file that cannot be examined gives the default stamp. Two such stamps are equal, so a
    // missing file is not opened again at each access, yet its appearance is noticed.
    SStamp currentStamp() const
    {
        SStamp stamp;
        struct stat st;
        if (stat(m_path.c_str(), &st) == 0)
        {
            stamp.exists = true;
            stamp.device = st.st_dev;
            stamp.inode = st.st_ino;
            stamp.size = st.st_size;
            stamp.modified = st.st_mtim;
        }
        return stamp;
    }

    void load()
    {
        // Taken before the file is opened: if the file is replaced in between, the remembered
        // stamp is the older one and the next access reads again.
        SStamp stamp = currentStamp();
        if (m_loaded && stamp == m_stamp)
            return;
        // Set before the outcome is known, so a file that fails to load is not read and reported
        // again at each access, only when its stamp changes.
        m_loaded = true;
        m_stamp = stamp;
        m_root = SKey();
        int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        std::string text;
        char buffer[16384];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof(buffer))) > 0)
            text.append(buffer, size_t(got));
        close(fd);
        std::string error;
        if (readSettings(text, m_path.substr(m_path.rfind('/') + 1), m_root, error))
            return;
        // Drops what was read before the damage was met. The file is then moved aside, because the
        // next save would otherwise replace it with a nearly empty one; a ".broken" file from an
        // earlier time is replaced by the rename.
        m_root = SKey();
        std::string kept = m_path + ".broken";
        if (rename(m_path.c_str(), kept.c_str()) == 0)
            reportError("Unable to read settings file (" + m_path + "): " + error + "; kept as " + kept);
        else
            reportError("Unable to read settings file (" + m_path + "): " + error);
    }

    std::string m_path;
    mode_t m_newFileMode;
    bool m_loaded = false;
    SStamp m_stamp;
    SKey m_root;
};

// Readable by all users when new, since other accounts read the same values. Setting
// gMachineReadOnly sends machine writes to the overlay even when the file could be written.
CSettingsFile gMachineFile(0644);
bool gMachineReadOnly = false;

bool machineFileWritable()
{
    return !gMachineReadOnly && gMachineFile.isWritable();
}

// Holds machine values and tombstones of a user who cannot write the machine file. It is consulted
// first, so its entries hide those of the system file.
CSettingsFile gOverlayFile(0600);
CSettingsFile gUserFile(0600);
bool gFilesChosen = false;

// Runs at the start of each read, write and delete. Paths set explicitly beforehand are kept,
// because setRegistryFiles sets the flag itself.
void chooseDefaultFiles()
{
    if (gFilesChosen)
        return;
    setRegistryFiles("", "", "");
}

// The result points into the file's tree and is valid only until that tree is reloaded or the
// value erased; registryRead copies it at once. Lookups never create keys.
const SStoredValue* findValue(CSettingsFile& file, const std::string& subKey, const std::string& name)
{
    SKey* key = file.findKey(subKey, false);
    if (!key)
        return nullptr;
    auto it = key->values.find(name);
    return it == key->values.end() ? nullptr : &it->second;
}

// Changes the tree only. The result tells whether something was removed, so callers can leave the
// file alone when nothing was.
bool eraseValue(CSettingsFile& file, const std::string& subKey, const std::string& name)
{
    SKey* key = file.findKey(subKey, false);
    return key && key->values.erase(name) > 0;
}

bool writeValue(ERegistryRoot root, const std::string& subKey, const std::string& name,
                const SStoredValue& value)
{
    chooseDefaultFiles();
    if (root == kRegistryUser)
    {
        gUserFile.findKey(subKey, true)->values[name] = value;
        return gUserFile.save();
    }
    if (machineFileWritable())
    {
        gMachineFile.findKey(subKey, true)->values[name] = value;
        bool ok = gMachineFile.save();
        // An older overlay entry or tombstone would hide the value just written, so it is removed,
        // but only once the machine file has been saved.
        if (ok && eraseValue(gOverlayFile, subKey, name))
            gOverlayFile.save();
        return ok;
    }
    // Replaces a tombstone of the same name as well, which makes a deleted value visible again.
    gOverlayFile.findKey(subKey, true)->values[name] = value;
    return gOverlayFile.save();
}
// The folder an XDG variable names when it holds an absolute path, else the home folder's default
// below it; empty without a home folder.
std::string xdgFolder(const char* variable, const char* belowHome)
{
    const char* folder = std::getenv(variable);
    // A relative path is ignored as if the variable were unset. With the home folder "/home/a" the
    // default for "/.config" is "/home/a/.config".
    if (folder && folder[0] == '/')
        return folder;
    std::string home = homeFolder();
    return home.empty() ? std::string() : home + belowHome;
}
} // namespace

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return home;
    // Asked only when HOME is unset or empty. getpwuid returns storage that a later call may
    // overwrite, so the folder is copied into a string right away.
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string();
}

// Asks the user database first and the environment second, the reverse of homeFolder; empty when
// neither has a name.
std::string systemLoginName()
{
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name && entry->pw_name[0])
        return entry->pw_name;
    const char* user = std::getenv("USER");
    return user ? std::string(user) : std::string();
}

std::string xdgConfigHome()
{
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string xdgDataHome()
{
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}

// An empty argument selects the default path for that file. Without a configuration folder the
// overlay and user paths stay empty: reads then find nothing and a save reports the error. Calling
// it again drops all three trees, even for unchanged paths.
void setRegistryFiles(const std::string& machineFile, const std::string& machineOverlayFile,
                      const std::string& userFile)
{
    std::string config = xdgConfigHome();
    std::string folder = config.empty() ? std::string() : config + "/quillmoor/";
    gMachineFile.setPath(machineFile.empty() ? "/etc/quillmoor/settings.xml" : machineFile);
    gOverlayFile.setPath(!machineOverlayFile.empty() ? machineOverlayFile
                         : folder.empty()            ? std::string()
                                                     : folder + "machine.xml");
    gUserFile.setPath(!userFile.empty() ? userFile
                      : folder.empty()  ? std::string()
                                        : folder + "settings.xml");
    gFilesChosen = true;
}

void setRegistryMachineReadOnly(bool readOnly)
{
    gMachineReadOnly = readOnly;
}

void setRegistryErrorHandler(RegistryErrorHandler handler)
{
    gErrorHandler = handler;
}

// Returns false and leaves out untouched when there is no value.
bool registryRead(ERegistryRoot root, const std::string& subKey, const std::string& name, SRegistryValue& out)
{
    chooseDefaultFiles();
    const SStoredValue* found = nullptr;
    if (root == kRegistryUser)
        found = findValue(gUserFile, subKey, name);
    else
    {
        // A tombstone counts as found here, so the system file is not asked and the test below
        // reports the value as missing.
        found = findValue(gOverlayFile, subKey, name);
        if (!found)
            found = findValue(gMachineFile, subKey, name);
    }
    if (!found || found->type == kTombstone)
        return false;
    out.type = ERegistryType(found->type);
    out.number = found->number;
    out.text = found->text;
    return true;
}

bool registryWriteDword(ERegistryRoot root, const std::string& subKey, const std::string& name,
                        uint32_t value)
{
    SStoredValue stored;
    stored.type = kRegistryDword;
    stored.number = value;
    return writeValue(root, subKey, name, stored);
}

bool registryWriteString(ERegistryRoot root, const std::string& subKey, const std::string& name,
                         const std::string& text)
{
    SStoredValue stored;
    stored.type = kRegistryString;
    stored.text = text;
    return writeValue(root, subKey, name, stored);
}

// Deleting a value that does not exist succeeds without writing a file.
bool registryDelete(ERegistryRoot root, const std::string& subKey, const std::string& name)
{
    chooseDefaultFiles();
    if (root == kRegistryUser)
        return !eraseValue(gUserFile, subKey, name) || gUserFile.save();
    if (machineFileWritable())
    {
        bool ok = !eraseValue(gMachineFile, subKey, name) || gMachineFile.save();
        // Both files are cleaned, or an overlay entry would still be read after the deletion. The
        // save stands before "&& ok" so that it runs even when the machine file failed.
        if (eraseValue(gOverlayFile, subKey, name))
            ok = gOverlayFile.save() && ok;
        return ok;
    }
    // The system file keeps its value; the overlay records the deletion so that reads no longer see it.
    if (findValue(gMachineFile, subKey, name))
    {
        SStoredValue tombstone;
        tombstone.type = kTombstone;
        gOverlayFile.findKey(subKey, true)->values[name] = tombstone;
        return gOverlayFile.save();
    }
    // The system file has no such value, so removing the overlay's entry is enough and no
    // tombstone is needed.
    return !eraseValue(gOverlayFile, subKey, name) || gOverlayFile.save();
}
