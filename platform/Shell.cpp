#include "platform/Shell.h"

#include "base/Log.h"
#include "platform/TextCodec.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace
{
qmplat::ShellOpener gShellOpener = nullptr;
// The openers started and not ended yet, with the 8-bit target each was given.
std::vector<std::pair<pid_t, std::string>> gChildren;
// The files the program wrote to be opened, by path: the file they were then.
std::map<std::string, std::pair<dev_t, ino_t>> gOwnFiles;

bool isOwnFile(const std::string& path)
{
    auto found = gOwnFiles.find(path);
    struct stat st;
    return found != gOwnFiles.end() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           found->second == std::make_pair(st.st_dev, st.st_ino);
}

// What the user can do when the desktop did not open the target for us: a link, a folder, or a file the
// program wrote (such as a ruleset's licence).
std::string openByHand(const std::string& target)
{
    if (qmplat::isWebLink(target))
        return "open the link by hand: " + target;
    struct stat st;
    const bool folder = stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return (folder ? "open the folder by hand: " : "open the file by hand: ") + target;
}

// Errors are the spawn's error number; the 8-bit target is what the log names.
int spawnXdgOpen(const std::string& target, const std::string& shown)
{
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
    // The opener may start a browser that outlives us: it must not inherit our files and sockets (a
    // listening game port would stay taken).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int result = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return result;
    gChildren.emplace_back(pid, shown);
    return 0;
}
} // namespace

namespace qmplat
{
bool isWebLink(const std::string& target)
{
    return strncasecmp(target.c_str(), "http://", 7) == 0 || strncasecmp(target.c_str(), "https://", 8) == 0;
}

std::string findDesktopOpener()
{
    // posix_spawnp's search: PATH, or its default where PATH is not set.
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    size_t start = 0;
    while (start <= folders.size())
    {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/xdg-open";
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

ShellOpener setShellOpener(ShellOpener opener)
{
    ShellOpener previous = gShellOpener;
    gShellOpener = opener;
    return previous;
}

EDesktopOpen openWithDesktop(const std::string& target)
{
    const bool isLink = isWebLink(target);
    if (!isLink)
    {
        struct stat st;
        const bool folder = !target.empty() && stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!folder && !isOwnFile(target))
            return EDesktopOpen::Refused;
    }
    // A link is text and goes out as UTF-8; a folder is the file system's own bytes and goes out as it is.
    // A leading "-" would read as an option of xdg-open.
    std::string argument = isLink ? latin1ToUtf8(target) : target;
    if (!isLink && argument[0] != '/')
        argument = "./" + argument;
    if (gShellOpener)
        return gShellOpener(argument) ? EDesktopOpen::Started : EDesktopOpen::Refused;
    const int error = spawnXdgOpen(argument, target);
    if (error == 0)
        return EDesktopOpen::Started;
    logMessage("Unable to start xdg-open (" + std::string(strerror(error)) + "): " + openByHand(target),
               kLogRuntime, kLogWarning);
    return EDesktopOpen::NoOpener;
}

void allowOpeningOwnFile(const std::string& path)
{
    struct stat st;
    if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        gOwnFiles[path] = {st.st_dev, st.st_ino};
}

void reapChildProcesses()
{
    std::erase_if(gChildren,
                  [](const std::pair<pid_t, std::string>& child)
                  {
                      int status = 0;
                      const pid_t ended = waitpid(child.first, &status, WNOHANG);
                      if (ended == 0)
                          return false;
                      // xdg-open ends with 3 when it found no program to open the target with.
                      if (ended == child.first && WIFEXITED(status) && WEXITSTATUS(status) != 0)
                          logMessage("xdg-open could not open it (exit status " +
                                         std::to_string(WEXITSTATUS(status)) +
                                         "): " + openByHand(child.second),
                                     kLogRuntime, kLogWarning);
                      return true;
                  });
}
} // namespace qmplat
