/*
 * Moves text between SDL's clipboard and 8-bit strings, and reports failure while the video system
 * is not running.
 */
#include "platform/Clipboard.h"

#include "platform/TextCodec.h"

#include <SDL.h>

namespace qmplat
{
bool hasClipboardText()
{
    return SDL_WasInit(SDL_INIT_VIDEO) && SDL_HasClipboardText();
}

bool getClipboardText(std::string& text)
{
    text.clear();
    if (!hasClipboardText())
        return false;
    char* utf8 = SDL_GetClipboardText();
    if (!utf8)
        return false;
    text = utf8ToLatin1(utf8);
    SDL_free(utf8);
    return true;
}

bool setClipboardText(const std::string& text)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    // The text ends at its first NUL; without one, npos keeps it whole.
    return SDL_SetClipboardText(latin1ToUtf8(text.substr(0, text.find('\0'))).c_str()) == 0;
}
} // namespace qmplat
