// A virtual X server of the test's own (Xvfb), so that input synthesised for one program cannot reach the
// windows of tests running beside it on a shared display.
#pragma once

#include "support/ProcessGroup.h"

#include <sys/types.h>

#include <string>

class CXvfbServer
{
public:
    CXvfbServer() = default;
    // Ends the server.
    ~CXvfbServer();
    CXvfbServer(const CXvfbServer&) = delete;
    CXvfbServer& operator=(const CXvfbServer&) = delete;

    // Whether an Xvfb program can be found on the PATH.
    static bool available();
    // Starts a server with one screen of that size; true once it accepts connections. The server picks a
    // free display number itself.
    bool start(int width, int height);
    // Ends the server at once, as a server that crashes or is shut down ends: the programs on it lose their
    // display.
    void endAbruptly();
    // ":<number>", empty until started.
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// An openbox window manager on the display, with this process's environment but for DISPLAY; what it prints
// goes to the output file.
SProcessSpec openboxOn(const std::string& display, const std::string& outputFile);
