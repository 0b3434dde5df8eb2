// The desktop clipboard as plain 8-bit text (converted to and from UTF-8 here).
#pragma once

#include <string>

namespace qmplat
{
bool hasClipboardText();
// False when the clipboard holds no text or cannot be read.
bool getClipboardText(std::string& text);
bool setClipboardText(const std::string& text);
} // namespace qmplat
