/*
 * Turns a name with either kind of slash into a relative path under a base folder, and finds
 * entries whose spelling differs only in case. joinSafePath runs the name through
 * normaliseRelativePath and touches no disk; resolvePathIgnoringCase takes the name as given,
 * splits it at '/' alone and reads the folders. No state is kept between calls.
 */
#include "app/SafePath.h"

#include "app/Log.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

// "a\.\b//c" becomes "a/b/c", while "a/../b" fails although it would stay inside. After a failure
// out may hold the components already accepted.
bool normaliseRelativePath(const std::string& name, std::string& out)
{
    out.clear();
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;

    std::string component;
    auto flush = [&]() -> bool {
        if (component == "..")
            return false;
        if (!component.empty() && component != ".")
        {
            if (!out.empty())
                out += '/';
            out += component;
        }
        component.clear();
        return true;
    };
    for (char c : name)
    {
        if (c == '/' || c == '\\')
        {
            if (!flush())
                return false;
        }
        else
            component += c;
    }
    // The last component has no separator after it, so the loop leaves it pending.
    if (!flush())
        return false;
    // A name such as "./" passes each check yet leaves nothing.
    return !out.empty();
}

bool joinSafePath(const std::string& base, const std::string& name, std::string& out, int logCategory)
{
    std::string relative;
    if (!normaliseRelativePath(name, relative))
    {
        std::string shown = name.substr(0, name.find('\0'));
        logMessage("Refused unsafe path (" + shown + ")", ELogCategory(logCategory), kLogError);
        out.clear();
        return false;
    }
    out = base;
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += relative;
    return true;
}

namespace
{
bool pathExists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string findEntryIgnoringCase(const std::string& folder, const std::string& entry)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* e = readdir(dir))
    {
        // Among entries differing only in case, the first that readdir returns wins.
        if (strcasecmp(e->d_name, entry.c_str()) == 0)
        {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}
} // namespace

std::string resolvePathIgnoringCase(const std::string& base, const std::string& name)
{
    std::string folder = base;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string direct = folder + name;
    if (pathExists(direct))
        return direct;

    std::string resolved = folder;
    size_t start = 0;
    while (start <= name.size())
    {
        size_t slash = name.find('/', start);
        std::string component = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string match = findEntryIgnoringCase(resolved, component);
        // A missing entry, or the empty component after a trailing slash, gives back the path as
        // spelled.
        if (match.empty())
            return direct;
        resolved += match;
        if (slash == std::string::npos)
            return resolved;
        resolved += '/';
        start = slash + 1;
    }
    return direct;
}
