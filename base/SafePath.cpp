/*
 * Checks relative names by their text alone, then resolves them against a base folder.
 * normaliseRelativePath splits and rebuilds a name, and joinSafePath and the relative case of
 * resolvePathInsideFolder build on its result. resolvePathInsideFolder goes on to ask the file
 * system where links lead, by comparing canonical paths. resolvePathIgnoringCase makes no check of
 * its own, so its name must have passed the first step.
 */
#include "base/SafePath.h"

#include "base/Log.h"

#include <cstdlib>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

// Collects characters into a component and hands each finished one to flush. On a refusal out may
// hold the components before the bad one: "a/../b" leaves "a".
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
    auto flush = [&]() -> bool
    {
        if (component == "..")
            return false;
        // "a\.\b//c" becomes "a/b/c": the "." and the empty component between the two slashes add
        // nothing.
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
    // The last component has no separator after it; without this call "a/.." would pass as "a".
    if (!flush())
        return false;
    // A name of only "." and separators, such as "./.", names no file and is refused.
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
    // lstat does not follow a final link, so a link that leads nowhere still counts as existing.
    struct stat st;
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
        std::string component =
            name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string match = findEntryIgnoringCase(resolved, component);
        // One component without a match drops the matches so far, so the caller gets the spelling
        // it passed in.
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

namespace
{
// The canonical form of a folder or file that exists, "" otherwise.
std::string canonicalPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out = resolved;
    free(resolved);
    return out;
}

// Needs canonical paths. The character after the prefix must be "/", or "/data/camp2/x" would
// count as inside "/data/camp"; the base "/" already ends in one and gets its own test.
bool isInsideCanonical(const std::string& path, const std::string& base)
{
    if (base == "/")
        return !path.empty() && path[0] == '/';
    return path == base ||
           (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

bool hasParentComponent(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size())
    {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        if (end - start == 2 && path.compare(start, 2, "..") == 0)
            return true;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return false;
}

// Whether the path, with every link of its existing part followed, stays inside the canonical base.
bool staysInside(const std::string& path, const std::string& base)
{
    std::string existing = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
    {
        // The file itself exists (or is a link): where it really is must be inside.
        std::string real = canonicalPath(path);
        return !real.empty() && isInsideCanonical(real, base);
    }
    // A new file: its nearest existing folder decides.
    while (true)
    {
        size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos)
            return false;
        // Climbs one folder at a time, "/d/new/f" to "/d/new" to "/d", and keeps the "/" when it
        // is the only one left.
        existing.erase(slash == 0 ? 1 : slash);
        if (lstat(existing.c_str(), &st) == 0)
        {
            std::string real = canonicalPath(existing);
            return !real.empty() && isInsideCanonical(real, base);
        }
        if (existing == "/")
            return false;
    }
}
} // namespace

bool resolvePathInsideFolder(const std::string& base, const std::string& name, std::string& out,
                             int logCategory)
{
    out.clear();
    std::string realBase = canonicalPath(base.empty() ? std::string(".") : base);
    std::string joined;
    bool ok = !realBase.empty() && name.find('\0') == std::string::npos;
    if (ok && !name.empty() && name[0] == '/')
    {
        // A ".." below a folder that does not exist yet is not caught by following links, and the
        // folders a write creates would make it climb out of base.
        joined = name;
        ok = !hasParentComponent(name);
    }
    else if (ok)
    {
        std::string relative;
        ok = normaliseRelativePath(name, relative);
        // Joined to base as given, not to realBase: links are followed for the check only, and out
        // keeps the caller's spelling.
        joined = base;
        if (!joined.empty() && joined.back() != '/')
            joined += '/';
        joined += relative;
    }
    // staysInside must not run with an empty realBase, against which isInsideCanonical would
    // accept any absolute path; a base that does not exist is therefore refused here.
    if (!ok || !staysInside(joined, realBase))
    {
        std::string shown = name.substr(0, name.find('\0'));
        logMessage("Refused unsafe path (" + shown + ")", ELogCategory(logCategory), kLogError);
        return false;
    }
    out = joined;
    return true;
}
