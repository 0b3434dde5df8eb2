#include "platform/Shell.h"

#include "platform/TextCodec.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace
{
qmplat::ShellOpener gShellOpener = nullptr;
std::vector<pid_t> gChildren;
// The files the program wrote to be opened, by path: the file they were then.
std::map<std::string, std::pair<dev_t, ino_t>> gOwnFiles;

bool isOwnFile(const std::string& path)
{
    auto found = gOwnFiles.find(path);
    struct stat st;
    return found != gOwnFiles.end() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           found->second == std::make_pair(st.st_dev, st.st_ino);
}

bool spawnXdgOpen(const std::string& target)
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
        return false;
    gChildren.push_back(pid);
    return true;
}
} // namespace

namespace qmplat
{
ShellOpener setShellOpener(ShellOpener opener)
{
    ShellOpener previous = gShellOpener;
    gShellOpener = opener;
    return previous;
}

bool openWithDesktop(const std::string& target)
{
    bool isLink =
        strncasecmp(target.c_str(), "http://", 7) == 0 || strncasecmp(target.c_str(), "https://", 8) == 0;
    if (!isLink)
    {
        struct stat st;
        const bool folder = !target.empty() && stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!folder && !isOwnFile(target))
            return false;
    }
    // A leading "-" would read as an option of xdg-open.
    std::string utf8 = latin1ToUtf8(target);
    if (!isLink && utf8[0] != '/')
        utf8 = "./" + utf8;
    if (gShellOpener)
        return gShellOpener(utf8);
    return spawnXdgOpen(utf8);
}

void allowOpeningOwnFile(const std::string& path)
{
    struct stat st;
    if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        gOwnFiles[path] = {st.st_dev, st.st_ino};
}

void reapChildProcesses()
{
    gChildren.erase(std::remove_if(gChildren.begin(), gChildren.end(),
                                   [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
                    gChildren.end());
}
} // namespace qmplat
