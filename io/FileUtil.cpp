/*
 * Turns texts into file names and back, takes paths apart, and examines, copies, creates and
 * deletes files and folders through POSIX calls. Failures come back as false, null or an empty
 * value; the copying and creating functions for user files also log the reason, and recursive
 * deletion shows it in a message box. createDirectoriesForPath serves both copyFileTo and
 * createFolder, and keepUnreadableFile rests on fileStamp and copyFileReplacing. The one state
 * kept between calls is the table of copies in keepUnreadableFile.
 */
#include "io/FileUtil.h"

#include "base/Log.h"
#include "base/Util.h"
#include "io/AtomicFile.h"
#include "platform/Dialog.h"
#include "platform/Shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

void toForwardSlashes(std::string& path)
{
    replaceChar(path, '\\', '/');
}

// Replaces the characters that have a meaning in paths or are refused by some file systems with %
// and two hex digits: "a:b" becomes "a%3Ab". The % itself is encoded too, so that decodeFileName
// can't mistake a written one for an escape. Empty text and control characters become "_" and
// don't come back on decoding.
std::string encodeFileName(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (text.empty())
        return "_";
    // A name of dots alone could mean the current or the parent folder, so each dot is encoded:
    // ".." gives "%2E%2E".
    if (text.find_first_not_of('.') == std::string::npos)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
            out += "%2E";
        return out;
    }
    std::string out;
    out.reserve(text.size());
    // A leading dot would hide the file or folder: listings (campaigns, characters) skip such names.
    size_t at = 0;
    if (text[0] == '.')
    {
        out += "%2E";
        at = 1;
    }
    // The bytes must be unsigned: as signed values, those from 128 up would be below 32 and turn
    // into "_". They pass through unchanged instead.
    for (unsigned char c : std::string_view(text).substr(at))
    {
        // This test has to come before strchr, which also finds the terminating zero of its list
        // and would match a zero byte.
        if (c < 32)
            out += '_';
        else if (std::strchr("\"*/:<>?\\|%", c))
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        else
            out += char(c);
    }
    return out;
}

namespace
{
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string identityPortraitFileName(const std::string& id)
{
    return encodeFileName(id);
}

std::string identityOfPortraitFile(const std::string& fileName)
{
    return decodeFileName(fileName);
}

// Undoes the % escapes of encodeFileName and accepts hex digits in either case: "%3A" gives 3 * 16
// + 10 = 58, the colon. A % without two hex digits after it stays as written, so names that were
// never encoded mostly survive.
std::string decodeFileName(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0)
        {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// Splits "a/b.xml@m" into folder "a", name "b", extension "xml" and module "m". Each output may be
// null; parts that are absent come back empty.
void splitFilePath(const std::string& path, std::string* folder, std::string* name, std::string* extension,
                   std::string* module)
{
    std::string rest = path;
    size_t at = rest.find('@');
    if (module)
        *module = at == std::string::npos ? std::string() : rest.substr(at + 1);
    if (at != std::string::npos)
        rest.erase(at);

    size_t slash = rest.find_last_of("/\\");
    std::string fileName = slash == std::string::npos ? rest : rest.substr(slash + 1);
    if (folder)
        *folder = slash == std::string::npos ? std::string() : rest.substr(0, slash);

    // The extension is cut from the name only when the caller asks for it; otherwise name stays
    // "b.xml".
    if (extension)
    {
        size_t dot = fileName.rfind('.');
        *extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
        if (dot != std::string::npos)
            fileName.erase(dot);
    }
    if (name)
        *name = fileName;
}

// Returns 0 when a is a prefix of b, ignoring ASCII case and the kind of slash: "Data\x" matches
// "data/xyz", and an empty a matches everything. The arguments aren't interchangeable, since a
// longer a yields 1 even if b is its prefix.
int comparePathPrefix(const std::string& a, const std::string& b)
{
    auto fold = [](char c) -> signed char
    {
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 'A';
        if (c == '\\')
            return '/';
        return c;
    };
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (i >= b.size())
            return 1;
        signed char ca = fold(a[i]);
        signed char cb = fold(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

// stat follows links, so a link to a folder counts as a folder.
bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPlainFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The result is meant only for comparing with an earlier stamp of the same path. It is empty when
// there is no regular file there. The status change time is included because a program can set the
// modification time back, but not that one.
std::string fileStamp(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    // An editor that saves by renaming a new file over the old one keeps neither the number nor the times.
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec) + ":" + std::to_string(st.st_dev) + ":" +
           std::to_string(st.st_ino);
}

// A folder that can't be opened gives an empty list, just like an empty folder. The names are
// sorted because readdir promises no order, and hidden ones are included.
std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir))
    {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// True means the path could be opened for reading and is no folder. A file without read permission
// therefore counts as missing, while a device or pipe counts as present.
bool fileExists(const std::string& path)
{
    // Without O_NONBLOCK a named pipe would wait here for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool isFile = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    return isFile;
}

// The type is checked on the open descriptor, so what was checked is also what gets read, even if
// the path is replaced in between. The caller closes the returned file; size is written only on
// success.
FILE* openRegularFile(const std::string& path, uint64_t* size)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE* file = nullptr;
    // fdopen comes last in the condition: once it succeeds the FILE owns the descriptor, and close
    // must not be called on it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(file = fdopen(fd, "rb")))
    {
        close(fd);
        return nullptr;
    }
    if (size)
        *size = uint64_t(st.st_size);
    return file;
}

namespace
{
bool pathExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
} // namespace

// Finds out by really creating a file, since permission bits don't show a read-only file system.
// An empty result means the folder can be written to; otherwise it is the system's error text.
std::string folderWriteError(const std::string& folder)
{
    std::error_code ignored;
    // An error here needs no handling of its own, because opening the probe then fails and
    // supplies the message.
    std::filesystem::create_directories(folder, ignored);
    const std::string probe = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + ".write-test";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::string();
}

// The last part of the path is taken as a file name and not created: "a/b/c.txt" makes "a" and
// "a/b". A caller that wants the whole path as folders must append a further part, as createFolder
// does. One leading "+" is dropped.
bool createDirectoriesForPath(const std::string& pathIn)
{
    std::string path = pathIn;
    if (!path.empty() && path[0] == '+')
        path.erase(0, 1);
    if (pathExists(path))
        return true;

    std::vector<std::string> parts;
    size_t start = 0;
    while (true)
    {
        size_t sep = path.find_first_of("/\\", start);
        if (sep == std::string::npos)
        {
            parts.push_back(path.substr(start));
            break;
        }
        parts.push_back(path.substr(start, sep - start));
        start = sep + 1;
    }
    if (parts.size() < 2)
        return true;

    std::string prefix;
    // The results of mkdir are ignored, as levels that exist already make it fail; the check after
    // the loop decides. In an absolute path the first part is empty, so the prefix starts as ""
    // and goes on as "/usr".
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        if (i > 0)
            prefix += '/';
        prefix += parts[i];
        if (!prefix.empty())
            mkdir(prefix.c_str(), 0777);
    }
    if (prefix.empty() || isDirectory(prefix))
        return true;
    logMessage("Unable to create directory: " + prefix, kLogRuntime, kLogError);
    return false;
}

// Never overwrites: an existing destination is refused. lstat is used so that even a link with no
// target counts as existing.
bool copyFileTo(const std::string& source, const std::string& destination)
{
    struct stat st;
    if (lstat(destination.c_str(), &st) == 0)
    {
        logMessage("File or directory with the target name already exists: " + destination, kLogRuntime,
                   kLogError);
        return false;
    }
    // A source that cannot be read is named as such, and leaves no folders made for its copy behind.
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || fstat(in, &st) != 0 || S_ISDIR(st.st_mode))
    {
        const int error = in < 0 ? errno : EISDIR;
        if (in >= 0)
            close(in);
        logMessage("Unable to open file to copy (" + formatSystemError(error) + "): " + source, kLogRuntime,
                   kLogError);
        return false;
    }
    if (!createDirectoriesForPath(destination))
    {
        close(in);
        return false;
    }

    // Written under a temporary name and renamed only once whole and synced: a crash leaves the copy
    // complete or absent, never a truncated file under the name the user is told to restore from.
    int error = 0;
    CAtomicFile copy(destination);
    uint64_t total = 0;
    if (!copy.open())
        error = errno;
    while (!error)
    {
        char buffer[65536];
        ssize_t got = read(in, buffer, sizeof(buffer));
        // A read interrupted by a signal has moved no data and is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            if (got < 0)
                error = errno;
            break;
        }
        // The error must not stay 0 after a failed write, since the loop and the commit both go by
        // it. EIO stands in when errno says nothing.
        if (!copy.write(buffer, size_t(got)))
            error = errno ? errno : EIO;
        total += uint64_t(got);
    }
    close(in);
    if (!error && !copy.commitAsNew(total))
        error = errno ? errno : EIO;
    if (error)
    {
        logMessage("Unable to copy to file destination (" + formatSystemError(error) + "): " + destination,
                   kLogRuntime, kLogError);
        return false;
    }
    return true;
}

// Creates the file if it is missing, even for empty text. On failure errno holds the cause for the
// caller.
bool appendToFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "ab");
    if (!file)
        return false;
    bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The write error is saved before fclose, which may change errno. fclose is checked as well,
    // because buffered data may reach the disk only then and a full disk shows up there.
    int error = ok ? 0 : errno;
    if (std::fclose(file) != 0 && ok)
    {
        ok = false;
        error = errno;
    }
    errno = error;
    return ok;
}

bool syncFileToDisk(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // errno is saved around close, so that the caller sees the error of fsync.
    const bool ok = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}

// Creates the folder if needed and then shows it on the desktop. The result tells only whether the
// folder is there; whether the desktop took the request is reported through opened, which is false
// on every failure path.
bool createFolder(const std::string& folderPath, bool* opened)
{
    if (opened)
        *opened = false;
    std::string folder = folderPath;
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
    {
        // The "*" is a placeholder for the file name that createDirectoriesForPath leaves out, so
        // the folder itself gets created too.
        createDirectoriesForPath(folder + "/*");
        if (stat(folder.c_str(), &st) != 0)
        {
            int error = errno;
            logMessage("Unable to create folder (" + formatSystemError(error) + "): " + folder, kLogRuntime,
                       kLogError);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode))
    {
        logMessage("Folder name already exists as a file: " + folder, kLogRuntime, kLogError);
        return false;
    }
    const bool started = qmplat::openWithDesktop(folder) == qmplat::EDesktopOpen::Started;
    if (opened)
        *opened = started;
    return true;
}

namespace
{
// what: "Directory" or "File".
void showDeleteError(const char* what, const std::string& path, int error)
{
    qmplat::showMessageBox(nullptr,
                           std::string("Error during recursive delete\r\n") + what + ": " + path +
                               "\r\nError: (" + std::to_string(error) + ") " + formatSystemError(error),
                           "Quillmoor", qmplat::kMbOk);
}
} // namespace

// Without deleteFiles only folders are removed, so a file anywhere inside makes rmdir fail on its
// folder. The first failure ends the whole run and is shown once, because the outer levels just
// pass the false on. What was deleted up to then stays deleted.
bool deleteFolderRecursive(const std::string& folder, bool deleteFiles)
{
    struct stat self;
    if (lstat(folder.c_str(), &self) == 0 && S_ISLNK(self.st_mode))
    {
        // A link given as the folder: the link goes (with the files), its target stays untouched.
        if (deleteFiles && unlink(folder.c_str()) == 0)
            return true;
        int error = deleteFiles ? errno : ENOTDIR;
        showDeleteError("Directory", folder, error);
        return false;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir)
    {
        qmplat::showMessageBox(nullptr, "Path error in recursive delete (" + folder + "/*)", "Quillmoor",
                               qmplat::kMbOk);
        return false;
    }
    // The names are collected and the folder closed before anything is deleted. This keeps readdir
    // from running over a changing folder, and deep nesting from holding a descriptor open per
    // level.
    std::vector<std::string> entries;
    while (dirent* entry = readdir(dir))
    {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.push_back(entry->d_name);
    }
    closedir(dir);

    for (const std::string& name : entries)
    {
        std::string path = folder + "/" + name;
        struct stat st;
        // lstat: a link to a folder is removed as a link, never walked into.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        {
            if (!deleteFolderRecursive(path, deleteFiles))
                return false;
        }
        else if (deleteFiles && unlink(path.c_str()) != 0)
        {
            showDeleteError("File", path, errno);
            return false;
        }
    }
    if (rmdir(folder.c_str()) != 0)
    {
        showDeleteError("Directory", folder, errno);
        return false;
    }
    return true;
}

// The source is read into memory completely before the destination is touched, so a read error
// leaves the destination as it was.
bool copyFileReplacing(const std::string& source, const std::string& destination)
{
    FILE* file = fopen(source.c_str(), "rb");
    if (!file)
        return false;
    std::string bytes;
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, count);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    bool ok = !ferror(file);
    fclose(file);
    return ok && writeFileAtomically(destination, bytes.data(), bytes.size());
}

// Returns the path of the copy, or an empty string if none could be made. A failure isn't
// remembered, so the next call tries again.
std::string keepUnreadableFile(const std::string& path)
{
    // A file read again unchanged in the same run (a launcher that lists a campaign each time it is shown)
    // is kept once: by its stamp, the copy made of it.
    static std::map<std::string, std::pair<std::string, std::string>> kept;
    // The stamp is taken before the copy. If the file changes meanwhile, the next call sees a
    // different stamp and makes a new copy.
    const std::string stamp = fileStamp(path);
    if (auto found = kept.find(path); found != kept.end() && found->second.first == stamp)
        return found->second.second;
    const std::filesystem::path file(path);
    std::filesystem::path copy = file;
    // The time stamp goes between stem and extension: "save.xml" becomes "save.backup.", the stamp
    // and ".xml", in the same folder.
    copy.replace_filename(file.stem().string() + ".backup." + makeUniqueTimeStamp() +
                          file.extension().string());
    if (!copyFileReplacing(path, copy.string()))
    {
        logMessage("The file " + path + " could not be read, and no copy of it could be made", kLogRuntime,
                   kLogError);
        return std::string();
    }
    logMessage("The file " + path + " could not be read; what it held is kept in " + copy.string(),
               kLogRuntime, kLogError);
    kept[path] = {stamp, copy.string()};
    return copy.string();
}
