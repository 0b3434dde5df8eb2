/*
 * Shows a file open or save dialog by running an external program and reading the chosen paths
 * from its standard output. A call clears the results, then goes to the installed handler or, when
 * there is none, to zenity and, if that cannot be started, to kdialog. One function per program
 * turns the request into arguments; a shared runner starts the program and captures its output,
 * which is then split into one path per line.
 */
#include "platform/FileDialog.h"

#include "platform/TextCodec.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qmplat
{
namespace
{
FileDialogHandler gFileDialogHandler = nullptr;

// Runs the program with the arguments and collects its standard output; the exit status, or -1 with
// errno when it could not be started.
int runCapturing(const std::vector<std::string>& args, std::string& output)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in order: its standard output becomes the pipe, then
    // everything from descriptor 3 up is closed, so the dialog inherits none of the program's
    // other open files.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end must go before the reading starts; while it is open, read would
    // never report the end of the output.
    close(fds[1]);
    if (spawned != 0)
    {
        close(fds[0]);
        // posix_spawnp returns its error instead of setting errno. It is stored after the close,
        // which could otherwise overwrite it.
        errno = spawned;
        return -1;
    }
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof(buffer))) != 0;)
    {
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        output.append(buffer, size_t(got));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A program ended by a signal has no exit status; 255 stands for it, which the caller takes as
    // a cancel.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The dialogs answer with the file system's own bytes, which stay as they are: a path is never text.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Empty lines are dropped and a last line without a newline still counts: "/a\n\n/b" gives
        // "/a" and "/b".
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> zenityArgs(const SFileDialogRequest& request)
{
    std::vector<std::string> args = {"zenity", "--file-selection"};
    if (request.save)
    {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (request.multiple)
    {
        // The separator is a newline because splitLines cuts the output there.
        args.push_back("--multiple");
        args.push_back("--separator=\n");
    }
    for (const SFileFilter& filter : request.filters)
        args.push_back("--file-filter=" + latin1ToUtf8(filter.description) + " | " +
                       latin1ToUtf8(filter.pattern));
    if (!request.initialName.empty())
        args.push_back("--filename=" + request.initialName);
    return args;
}

std::vector<std::string> kdialogArgs(const SFileDialogRequest& request)
{
    std::vector<std::string> args = {"kdialog", request.save ? "--getsavefilename" : "--getopenfilename"};
    if (request.multiple)
    {
        args.push_back("--multiple");
        args.push_back("--separate-output");
    }
    std::string folder = request.initialName.substr(0, request.initialName.rfind('/') + 1);
    args.push_back(folder.empty() ? "." : folder);
    std::string filters;
    for (const SFileFilter& filter : request.filters)
        filters += (filters.empty() ? "" : "\n") + latin1ToUtf8(filter.pattern + "|" + filter.description);
    args.push_back(filters);
    return args;
}

EFileDialogResult runDialogPrograms(const SFileDialogRequest& request, std::vector<std::string>& paths,
                                    int& errorCode)
{
    for (const auto& args : {zenityArgs(request), kdialogArgs(request)})
    {
        std::string output;
        const int status = runCapturing(args, output);
        if (status < 0)
        {
            // Only a program that could not be started passes the turn to the next one, and the
            // last such error is the one reported.
            errorCode = errno;
            continue;
        }
        if (status != 0)
            return EFileDialogResult::kCancelled;
        paths = splitLines(output);
        return paths.empty() ? EFileDialogResult::kCancelled : EFileDialogResult::kChosen;
    }
    return EFileDialogResult::kFailed;
}
} // namespace

FileDialogHandler setFileDialogHandler(FileDialogHandler handler)
{
    FileDialogHandler previous = gFileDialogHandler;
    gFileDialogHandler = handler;
    return previous;
}

EFileDialogResult showFileDialog(const SFileDialogRequest& request, std::vector<std::string>& paths,
                                 int& errorCode)
{
    paths.clear();
    errorCode = 0;
    return gFileDialogHandler ? gFileDialogHandler(request, paths, errorCode)
                              : runDialogPrograms(request, paths, errorCode);
}
} // namespace qmplat
