/*
 * Runs an Xvfb server as a child process and prepares the command for an openbox window manager on
 * a display. Starting forks the server and learns its display number through a pipe, so the caller
 * picks none. The child's pid is the shared state: a positive value means a process that still has
 * to be ended and reaped, which the destructor or the abrupt end does.
 */
#include "support/XvfbServer.h"

#include "support/ProcessGroup.h"
#include "support/ScenarioWait.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

// Resetting the pid makes the destructor return early, so programs on the display are not ended
// with the server, and lets a later start fork a new one.
void CXvfbServer::endAbruptly()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

CXvfbServer::~CXvfbServer()
{
    if (m_pid <= 0)
        return;
    CProcessGroup::endProgramsOnDisplay(m_display);
    kill(m_pid, SIGTERM);
    // Up to 50 tries 20 ms apart give the server about a second to exit on SIGTERM before SIGKILL.
    // WNOHANG yields 0 while it still runs.
    for (int i = 0; i < 50; ++i)
    {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

bool CXvfbServer::available()
{
    const char* path = std::getenv("PATH");
    std::string paths = path ? path : "/usr/bin";
    size_t start = 0;
    while (start <= paths.size())
    {
        size_t end = paths.find(':', start);
        if (end == std::string::npos)
            end = paths.size();
        const std::string candidate = paths.substr(start, end - start) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool CXvfbServer::start(int width, int height)
{
    // A repeated call starts nothing and ignores the size; it reports whether the first call
    // obtained a display.
    if (m_pid > 0)
        return !m_display.empty();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    m_pid = fork();
    if (m_pid == 0)
    {
        // The write end becomes descriptor 3 without close-on-exec; everything else stays closed.
        dup2(fds[1], 3);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers copied from the parent.
        _exit(127);
    }
    // With the parent's copy closed, a server that dies early gives end of file and ends the loop
    // below, not a wait until the deadline.
    close(fds[1]);
    if (m_pid < 0)
    {
        close(fds[0]);
        return false;
    }
    // The server writes its display number once it accepts connections (it compiles its keymap first,
    // which takes long on a busy machine).
    std::string number;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(60));
    while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos)
    {
        pollfd wait{fds[0], POLLIN, 0};
        if (poll(&wait, 1, 200) <= 0)
            continue;
        char buffer[32];
        ssize_t got = read(fds[0], buffer, sizeof(buffer));
        if (got <= 0)
            break;
        // The number may come in pieces, so only the newline marks it complete: "99\n" becomes
        // ":99".
        number.append(buffer, size_t(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        return false;
    m_display = ":" + number.substr(0, number.find('\n'));
    return true;
}

SProcessSpec openboxOn(const std::string& display, const std::string& outputFile)
{
    SProcessSpec openbox;
    openbox.name = "openbox";
    openbox.argv = {"/usr/bin/openbox", "--sm-disable"};
    // Its own settings but for the animation of an iconify and a restore, which moves the window's frame
    // for a moment after the window is back: a point given meanwhile would land elsewhere in the window.
    const std::string settings = readFileBytes("/etc/xdg/openbox/rc.xml");
    const std::string animated = "<animateIconify>yes</animateIconify>";
    // Without this exact text no file is written and openbox gets no --config-file.
    const size_t at = settings.find(animated);
    if (at != std::string::npos)
    {
        const std::string file = outputFile + "-rc.xml";
        writeFileMakingFolders(
            file, std::string(settings).replace(at, animated.size(), "<animateIconify>no</animateIconify>"));
        openbox.argv.insert(openbox.argv.end(), {"--config-file", file});
    }
    // The inherited DISPLAY is left out so that the one appended below is the only one.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
            openbox.env.push_back(*entry);
    openbox.env.push_back("DISPLAY=" + display);
    openbox.outputFile = outputFile;
    return openbox;
}
