#include "platform/Dialog.h"

#include "platform/Messages.h"
#include "platform/TextCodec.h"

#include <SDL.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
qmplat::DialogHandler gDialogHandler = nullptr;
SDL_Window* gDialogOwner = nullptr;

struct SBoxJob
{
    std::string text;
    std::string caption;
    std::vector<SDL_MessageBoxButtonData> buttons;
    SDL_MessageBoxData box{};
};

// SDL shows a message box on X in a child process of its own, a copy of this one. Left open when the
// program is asked to end, that copy would outlive the program, holding its files, sockets and output
// until someone answered it: the copies of this program among its children are ended.
void endOpenBoxProcesses()
{
    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self);
    if (selfLength <= 0)
        return;
    const pid_t own = getpid();
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return;
    while (const dirent* entry = readdir(processes))
    {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == own)
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        std::FILE* stat = std::fopen((folder + "/stat").c_str(), "r");
        if (stat == nullptr)
            continue;
        char line[1024] = {};
        const size_t read = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        // "pid (name) state ppid ...": the name may hold blanks and brackets, so the fields after it are
        // found from the last closing bracket.
        const char* close = std::strrchr(line, ')');
        long parent = 0;
        if (read == 0 || close == nullptr || std::sscanf(close + 1, " %*c %ld", &parent) != 1 ||
            parent != own)
            continue;
        char exe[4096];
        const ssize_t exeLength = readlink((folder + "/exe").c_str(), exe, sizeof exe);
        if (exeLength == selfLength && std::memcmp(exe, self, size_t(selfLength)) == 0)
            kill(pid_t(pid), SIGKILL);
    }
    closedir(processes);
}

// The most characters a message box's row holds: about 750 pixels in the box's font, within the least
// screen the program is laid out for (800 wide).
constexpr size_t kBoxColumns = 100;

int fallbackAnswer(unsigned buttons)
{
    switch (buttons)
    {
    case qmplat::kMbOkCancel:
    case qmplat::kMbYesNoCancel:
        return qmplat::kIdCancel;
    case qmplat::kMbYesNo:
        return qmplat::kIdNo;
    default:
        return qmplat::kIdOk;
    }
}

int showSdlMessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    unsigned buttons = flags & qmplat::kMbButtonMask;
    std::vector<SDL_MessageBoxButtonData> data;
    auto add = [&](int id, const char* label, Uint32 extra) { data.push_back({extra, id, label}); };
    switch (buttons)
    {
    case qmplat::kMbOkCancel:
        add(qmplat::kIdOk, "OK", SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT);
        add(qmplat::kIdCancel, "Cancel", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
        break;
    case qmplat::kMbYesNo:
        add(qmplat::kIdYes, "Yes", SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT);
        add(qmplat::kIdNo, "No", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
        break;
    case qmplat::kMbYesNoCancel:
        add(qmplat::kIdYes, "Yes", SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT);
        add(qmplat::kIdNo, "No", 0);
        add(qmplat::kIdCancel, "Cancel", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
        break;
    default:
        add(qmplat::kIdOk, "OK",
            SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
        break;
    }
    Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
    switch (flags & qmplat::kMbIconMask)
    {
    case qmplat::kMbIconError:
        kind = SDL_MESSAGEBOX_ERROR;
        break;
    case qmplat::kMbIconWarning:
        kind = SDL_MESSAGEBOX_WARNING;
        break;
    default:
        break;
    }
    std::string utf8Text =
        qmplat::latin1ToUtf8(qmplat::wrapMessageText(qmplat::expandTabs(text), kBoxColumns));
    std::string utf8Caption = qmplat::latin1ToUtf8(caption);
    SDL_MessageBoxData box{};
    box.flags = kind;
    box.window = gDialogOwner;
    box.title = utf8Caption.c_str();
    box.message = utf8Text.c_str();
    box.numbuttons = int(data.size());
    box.buttons = data.data();
    // The box runs on a thread of its own, so that a termination request is not held up by a box that
    // nobody answers: the answer is then the box's safe one and the program goes on to close.
    auto job = std::make_shared<SBoxJob>();
    job->text = std::move(utf8Text);
    job->caption = std::move(utf8Caption);
    job->buttons = std::move(data);
    job->box = box;
    job->box.title = job->caption.c_str();
    job->box.message = job->text.c_str();
    job->box.buttons = job->buttons.data();
    const int answer = qmplat::waitForDialogAnswer(
        [job]
        {
            int chosen = -1;
            const int shown = SDL_ShowMessageBox(&job->box, &chosen) != 0 ? -1 : chosen;
            // SDL keeps its error text per thread and frees it only for threads it made itself.
            SDL_TLSCleanup();
            return shown;
        },
        -1);
    if (answer < 0)
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return fallbackAnswer(buttons);
    }
    return answer;
}
// Scripted runs answer dialogs from QM_DIALOG_ANSWERS ("ok", "cancel", "yes", "no", separated by
// commas, used in order) and report each dialog on the error output instead of showing it.
bool scriptedAnswer(const std::string& text, const std::string& caption, unsigned flags, int& answer)
{
    static const char* answers = std::getenv("QM_DIALOG_ANSWERS");
    static size_t position = 0;
    if (!answers)
        return false;
    std::string list = answers;
    std::string word;
    if (position < list.size())
    {
        size_t comma = list.find(',', position);
        word = list.substr(position, comma == std::string::npos ? std::string::npos : comma - position);
        position = comma == std::string::npos ? list.size() : comma + 1;
    }
    answer = word == "ok"       ? qmplat::kIdOk
             : word == "cancel" ? qmplat::kIdCancel
             : word == "yes"    ? qmplat::kIdYes
             : word == "no"     ? qmplat::kIdNo
                                : fallbackAnswer(flags & qmplat::kMbButtonMask);
    std::fprintf(stderr, "Dialog (%s): %s -> %d\n", caption.c_str(), text.c_str(), answer);
    return true;
}
} // namespace

namespace qmplat
{
DialogHandler setDialogHandler(DialogHandler handler)
{
    DialogHandler previous = gDialogHandler;
    gDialogHandler = handler;
    return previous;
}

std::string wrapMessageText(const std::string& text, size_t columns)
{
    std::string out;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        const std::string indent = line.substr(
            0, line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '));
        while (line.size() > columns && indent.size() < columns / 2)
        {
            size_t cut = line.rfind(' ', columns);
            size_t next = cut;
            if (cut == std::string::npos || cut <= indent.size())
            {
                cut = line.rfind('/', columns - 1);
                cut = cut == std::string::npos || cut < indent.size() ? columns : cut + 1;
                next = cut;
            }
            else
                next = cut + 1;
            out += line.substr(0, cut) + '\n';
            line = indent + line.substr(next);
        }
        out += line;
        if (end == text.size())
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

int waitForDialogAnswer(std::function<int()> show, int abandoned)
{
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    std::thread([show = std::move(show), answer] { answer->set_value(show()); }).detach();
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    {
        if (terminationRequested())
        {
            std::fprintf(stderr, "A dialog was left open: the program was asked to end\n");
            endOpenBoxProcesses();
            // With its box process ended the box's thread returns at once: the program ends only after it,
            // so that no thread of it still runs in the graphics library while the program takes it down.
            // A box shown in this process (without a copy of its own) never returns: it is left after a
            // while.
            result.wait_for(std::chrono::seconds(5));
            return abandoned;
        }
    }
    return result.get();
}

int showMessageBox(SDL_Window* owner, const std::string& text, const std::string& caption, unsigned flags)
{
    if (gDialogHandler)
        return gDialogHandler(text, caption, flags);
    int answer = 0;
    if (scriptedAnswer(text, caption, flags, answer))
        return answer;
    gDialogOwner = owner;
    answer = showSdlMessageBox(text, caption, flags);
    gDialogOwner = nullptr;
    return answer;
}
} // namespace qmplat
