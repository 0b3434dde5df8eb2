#include "platform/Dialog.h"

#include "platform/TextCodec.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
qmplat::DialogHandler gDialogHandler = nullptr;
SDL_Window* gDialogOwner = nullptr;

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
    std::string utf8Text = qmplat::latin1ToUtf8(text);
    std::string utf8Caption = qmplat::latin1ToUtf8(caption);
    SDL_MessageBoxData box{};
    box.flags = kind;
    box.window = gDialogOwner;
    box.title = utf8Caption.c_str();
    box.message = utf8Text.c_str();
    box.numbuttons = int(data.size());
    box.buttons = data.data();
    int answer = -1;
    if (SDL_ShowMessageBox(&box, &answer) != 0 || answer < 0)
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
