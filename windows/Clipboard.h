// The clipboard as the program's text fields, scripts and console use it: plain 8-bit text whose line
// breaks come in as LF, and an empty text is never put there.
#pragma once

#include <string>

// The clipboard's text with its line breaks made LF; false (and the text empty) when it holds none.
bool getClipboardText(std::string& text);
// An empty text does nothing and gives false.
bool setClipboardText(const std::string& text);
