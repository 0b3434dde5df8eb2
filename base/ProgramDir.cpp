/*
 * Finds the folder holding "launcher.pak" by probing the executable's folder, the share folder
 * beside it, then the current one, each ending in "/" so that names can be appended.
 */
#include "base/ProgramDir.h"

#include <filesystem>
#include <system_error>

namespace
{
std::string withTrailingSlash(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

bool holdsLauncher(const std::string& folder)
{
    std::error_code error;
    // With an error code, a folder that cannot be read counts as lacking the file instead of
    // throwing.
    std::filesystem::file_status status = std::filesystem::status(folder + "launcher.pak", error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// "/usr/bin/" -> "/usr/"; the root stays the root.
std::string parentFolder(const std::string& folder)
{
    std::string path = folder;
    // Otherwise rfind would find the trailing slash and return the folder itself.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}
} // namespace

std::string findProgramDir(const std::string& currentDir, const std::string& executableDir)
{
    std::string current = withTrailingSlash(currentDir);
    if (executableDir.empty())
        return current;
    std::string executable = withTrailingSlash(executableDir);
    if (holdsLauncher(executable))
        return executable;
    std::string installed = parentFolder(executable) + "share/quillmoor/";
    if (holdsLauncher(installed))
        return installed;
    // An empty currentDir has become "/" in current, so the original is tested.
    if (!currentDir.empty() && holdsLauncher(current))
        return current;
    // Returned unconfirmed: no candidate held the file.
    return installed;
}
