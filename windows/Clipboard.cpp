/*
 * Wraps the platform clipboard: reading clears the caller's string first and writing turns empty
 * text away before the platform is asked.
 */
#include "windows/Clipboard.h"

#include "base/Util.h"
#include "platform/Clipboard.h"

bool getClipboardText(std::string& text)
{
    text.clear();
    if (!qmplat::getClipboardText(text))
        return false;
    text = normalizeLineBreaks(text, '\n');
    return true;
}

bool setClipboardText(const std::string& text)
{
    return !text.empty() && qmplat::setClipboardText(text);
}
