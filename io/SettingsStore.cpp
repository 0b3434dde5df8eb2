#include "io/SettingsStore.h"

#include "io/AtomicFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace
{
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

struct SStoredValue
{
    int type = qmplat::kRegistryNone;
    uint32_t number = 0;
    std::string text;
};

struct SKey
{
    std::map<std::string, SStoredValue, SNoCaseLess> values;
    std::map<std::string, SKey, SNoCaseLess> keys;
};

qmplat::RegistryErrorHandler gErrorHandler = nullptr;

void reportError(const std::string& message)
{
    if (gErrorHandler)
        gErrorHandler(message);
}

// A reader for the small XML dialect of the settings files.
class CSettingsParser
{
public:
    explicit CSettingsParser(const std::string& text) : m_text(text) {}

    bool parse(SKey& root, std::string& error)
    {
        skipMisc();
        std::string name;
        std::map<std::string, std::string> attributes;
        bool empty = false;
        if (!readStartTag(name, attributes, empty) || name != "settings")
            return fail(error, "the root element is not <settings>");
        if (!empty && !parseKeyBody(root, "settings", 0))
            return fail(error, m_error);
        skipMisc();
        if (m_pos != m_text.size())
            return fail(error, "text after the root element");
        return true;
    }

private:
    bool fail(std::string& error, const std::string& what)
    {
        error = what.empty() ? "malformed XML" : what;
        error += " (at byte " + std::to_string(m_pos) + ")";
        return false;
    }

    bool setError(const std::string& what)
    {
        if (m_error.empty())
            m_error = what;
        return false;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]))
            ++m_pos;
    }

    bool startsWith(const char* s) const { return m_text.compare(m_pos, std::strlen(s), s) == 0; }

    // Blanks, comments and processing instructions.
    void skipMisc()
    {
        while (true)
        {
            skipSpace();
            const char* close = nullptr;
            if (startsWith("<?"))
                close = "?>";
            else if (startsWith("<!--"))
                close = "-->";
            else
                return;
            size_t end = m_text.find(close, m_pos);
            m_pos = end == std::string::npos ? m_text.size() : end + std::strlen(close);
        }
    }

    static bool isNameChar(char c)
    {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
    }

    bool readName(std::string& name)
    {
        size_t start = m_pos;
        while (m_pos < m_text.size() && isNameChar(m_text[m_pos]))
            ++m_pos;
        name = m_text.substr(start, m_pos - start);
        return !name.empty();
    }

    bool decode(const std::string& raw, std::string& out)
    {
        out.clear();
        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] != '&')
            {
                out += raw[i];
                continue;
            }
            size_t semi = raw.find(';', i);
            if (semi == std::string::npos)
                return setError("an unterminated entity");
            std::string entity = raw.substr(i + 1, semi - i - 1);
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
            {
                bool hex = entity[1] == 'x' || entity[1] == 'X';
                const char* digits = entity.c_str() + (hex ? 2 : 1);
                char* end = nullptr;
                long code = std::strtol(digits, &end, hex ? 16 : 10);
                if (!*digits || *end || code < 0)
                    return setError("a bad character reference");
                out += code < 256 ? char(code) : '?';
            }
            else
                return setError("an unknown entity");
            i = semi;
        }
        return true;
    }

    bool readStartTag(std::string& name, std::map<std::string, std::string>& attributes, bool& empty)
    {
        attributes.clear();
        if (m_pos >= m_text.size() || m_text[m_pos] != '<')
            return setError("an element was expected");
        ++m_pos;
        if (!readName(name))
            return setError("an element name was expected");
        while (true)
        {
            skipSpace();
            if (startsWith("/>"))
            {
                m_pos += 2;
                empty = true;
                return true;
            }
            if (startsWith(">"))
            {
                ++m_pos;
                empty = false;
                return true;
            }
            std::string attribute;
            if (!readName(attribute))
                return setError("an attribute name was expected");
            skipSpace();
            if (!startsWith("="))
                return setError("\"=\" was expected");
            ++m_pos;
            skipSpace();
            if (m_pos >= m_text.size() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
                return setError("a quoted attribute value was expected");
            char quote = m_text[m_pos++];
            size_t end = m_text.find(quote, m_pos);
            if (end == std::string::npos)
                return setError("an unterminated attribute value");
            std::string value;
            if (!decode(m_text.substr(m_pos, end - m_pos), value))
                return false;
            attributes[attribute] = value;
            m_pos = end + 1;
        }
    }

    bool readEndTag(const std::string& name)
    {
        skipSpace();
        std::string expected = "</" + name;
        if (!startsWith(expected.c_str()))
            return setError("</" + name + "> was expected");
        m_pos += expected.size();
        skipSpace();
        if (!startsWith(">"))
            return setError("\">\" was expected");
        ++m_pos;
        return true;
    }

    bool parseValue(SKey& key, const std::map<std::string, std::string>& attributes, bool empty)
    {
        std::string raw;
        if (!empty)
        {
            size_t end = m_text.find('<', m_pos);
            if (end == std::string::npos)
                return setError("an unterminated value");
            raw = m_text.substr(m_pos, end - m_pos);
            m_pos = end;
            if (!readEndTag("value"))
                return false;
        }
        auto name = attributes.find("name");
        auto type = attributes.find("type");
        if (name == attributes.end() || type == attributes.end())
            return setError("a value without a name or type");
        SStoredValue value;
        if (!decode(raw, value.text))
            return false;
        if (type->second == "dword")
        {
            char* end = nullptr;
            errno = 0;
            unsigned long number = std::strtoul(value.text.c_str(), &end, 10);
            if (value.text.empty() || *end || errno || number > 0xffffffffUL)
                return setError("a number value that is not a number");
            value.type = qmplat::kRegistryDword;
            value.number = uint32_t(number);
            value.text.clear();
        }
        else if (type->second == "string")
            value.type = qmplat::kRegistryString;
        else if (type->second == "deleted")
            value.type = kTombstone;
        else
            return setError("a value of unknown type");
        key.values[name->second] = value;
        return true;
    }

    bool parseKeyBody(SKey& key, const std::string& elementName, int depth)
    {
        if (depth > 64)
            return setError("keys nested too deeply");
        while (true)
        {
            skipMisc();
            if (m_pos >= m_text.size())
                return setError("</" + elementName + "> is missing");
            if (startsWith("</"))
                return readEndTag(elementName);
            std::string name;
            std::map<std::string, std::string> attributes;
            bool empty = false;
            if (!readStartTag(name, attributes, empty))
                return false;
            if (name == "value")
            {
                if (!parseValue(key, attributes, empty))
                    return false;
            }
            else if (name == "key")
            {
                auto keyName = attributes.find("name");
                if (keyName == attributes.end() || keyName->second.empty())
                    return setError("a key without a name");
                SKey& child = key.keys[keyName->second];
                if (!empty && !parseKeyBody(child, "key", depth + 1))
                    return false;
            }
            else
                return setError("an unknown element <" + name + ">");
        }
    }

    const std::string& m_text;
    size_t m_pos = 0;
    std::string m_error;
};

std::string escapeText(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
    {
        if (c < 32 || c >= 128 || c == '"' || c == '&' || c == '<' || c == '>')
            out += "&#" + std::to_string(unsigned(c)) + ";";
        else
            out += char(c);
    }
    return out;
}

void writeKey(std::string& out, const SKey& key, int depth)
{
    std::string indent(size_t(depth), '\t');
    for (const auto& [name, value] : key.values)
    {
        out += indent + "<value name=\"" + escapeText(name) + "\" type=\"";
        if (value.type == qmplat::kRegistryDword)
            out += "dword\">" + std::to_string(value.number);
        else if (value.type == qmplat::kRegistryString)
            out += "string\">" + escapeText(value.text);
        else
            out += "deleted\">";
        out += "</value>\n";
    }
    for (const auto& [name, child] : key.keys)
    {
        out += indent + "<key name=\"" + escapeText(name) + "\">\n";
        writeKey(out, child, depth + 1);
        out += indent + "</key>\n";
    }
}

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

class CSettingsFile
{
public:
    // Rights of the file when it is first written: the machine-wide file is readable by every user,
    // the user's own files only by their owner.
    explicit CSettingsFile(mode_t newFileMode) : m_newFileMode(newFileMode) {}

    void setPath(const std::string& path)
    {
        m_path = path;
        m_loaded = false;
        m_root = SKey();
    }
    const std::string& path() const { return m_path; }

    SKey& root()
    {
        load();
        return m_root;
    }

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
        SStamp stamp = currentStamp();
        if (m_loaded && stamp == m_stamp)
            return;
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
        CSettingsParser parser(text);
        if (parser.parse(m_root, error))
            return;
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

CSettingsFile gMachineFile(0644);
bool gMachineReadOnly = false;

bool machineFileWritable()
{
    return !gMachineReadOnly && gMachineFile.isWritable();
}

CSettingsFile gOverlayFile(0600);
CSettingsFile gUserFile(0600);
bool gFilesChosen = false;

void chooseDefaultFiles()
{
    if (gFilesChosen)
        return;
    qmplat::setRegistryFiles("", "", "");
}

const SStoredValue* findValue(CSettingsFile& file, const std::string& subKey, const std::string& name)
{
    SKey* key = file.findKey(subKey, false);
    if (!key)
        return nullptr;
    auto it = key->values.find(name);
    return it == key->values.end() ? nullptr : &it->second;
}

bool eraseValue(CSettingsFile& file, const std::string& subKey, const std::string& name)
{
    SKey* key = file.findKey(subKey, false);
    return key && key->values.erase(name) > 0;
}

bool writeValue(qmplat::ERegistryRoot root, const std::string& subKey, const std::string& name,
                const SStoredValue& value)
{
    chooseDefaultFiles();
    if (root == qmplat::kRegistryUser)
    {
        gUserFile.findKey(subKey, true)->values[name] = value;
        return gUserFile.save();
    }
    if (machineFileWritable())
    {
        gMachineFile.findKey(subKey, true)->values[name] = value;
        bool ok = gMachineFile.save();
        if (ok && eraseValue(gOverlayFile, subKey, name))
            gOverlayFile.save();
        return ok;
    }
    gOverlayFile.findKey(subKey, true)->values[name] = value;
    return gOverlayFile.save();
}
// The folder an XDG variable names when it holds an absolute path, else the home folder's default
// below it; empty without a home folder.
std::string xdgFolder(const char* variable, const char* belowHome)
{
    const char* folder = std::getenv(variable);
    if (folder && folder[0] == '/')
        return folder;
    std::string home = qmplat::homeFolder();
    return home.empty() ? std::string() : home + belowHome;
}
} // namespace

namespace qmplat
{
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return home;
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string();
}

std::string xdgConfigHome()
{
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string xdgDataHome()
{
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}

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

bool registryRead(ERegistryRoot root, const std::string& subKey, const std::string& name, SRegistryValue& out)
{
    chooseDefaultFiles();
    const SStoredValue* found = nullptr;
    if (root == kRegistryUser)
        found = findValue(gUserFile, subKey, name);
    else
    {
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

bool registryDelete(ERegistryRoot root, const std::string& subKey, const std::string& name)
{
    chooseDefaultFiles();
    if (root == kRegistryUser)
        return !eraseValue(gUserFile, subKey, name) || gUserFile.save();
    if (machineFileWritable())
    {
        bool ok = !eraseValue(gMachineFile, subKey, name) || gMachineFile.save();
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
    return !eraseValue(gOverlayFile, subKey, name) || gOverlayFile.save();
}
} // namespace qmplat
