#include "platform/FatalSignals.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace
{
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxFrames = 64;

// Only what may run in a signal handler: write(2) of fixed texts and the stack's frames.
void writeText(const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0)
    {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= size_t(written);
    }
}

void writeNumber(int value)
{
    char digits[16];
    int at = int(sizeof(digits)) - 1;
    digits[at] = '\0';
    do
    {
        digits[--at] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && at > 0);
    writeText(digits + at);
}

void writeStack()
{
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

void onFatalSignal(int number)
{
    writeText("Fatal signal ");
    writeNumber(number);
    writeText(" (");
    writeText(sigabbrev_np(number) ? sigabbrev_np(number) : "?");
    writeText("), stack:\n");
    writeStack();
    // Ended as the signal would have ended it: its status and its core, if any, stay the signal's.
    signal(number, SIG_DFL);
    raise(number);
}

void onUncaughtException()
{
    writeText("Uncaught exception");
    if (std::exception_ptr current = std::current_exception())
    {
        try
        {
            std::rethrow_exception(current);
        }
        catch (const std::exception& exception)
        {
            // Not a signal handler: the type's name may be made readable with an allocation.
            int status = 0;
            char* readable = abi::__cxa_demangle(typeid(exception).name(), nullptr, nullptr, &status);
            writeText(" ");
            writeText(readable ? readable : typeid(exception).name());
            std::free(readable);
            writeText(": ");
            writeText(exception.what());
        }
        catch (...)
        {
            writeText(" of a type that is no std::exception");
        }
    }
    writeText("\n");
    std::abort();
}
} // namespace

namespace qmplat
{
void reportFatalSignals()
{
    // The first backtrace loads what it needs (it may allocate); done here, never first in a handler.
    void* frame = nullptr;
    backtrace(&frame, 1);
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    // A fault in the handler itself ends the process with the default action.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int number : kFatalSignals)
        sigaction(number, &action, nullptr);
    std::set_terminate(onUncaughtException);
}
} // namespace qmplat
