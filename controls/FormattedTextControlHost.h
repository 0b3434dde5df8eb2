// What the formatted text control needs from above the controls: the ruleset's text settings (fonts,
// link and speech icons, selection colour) and the chat window that speaks a chat frame's line. app/
// installs it.
#pragma once

#include "base/Seam.h"

#include <cstdint>
#include <string>

struct SFormattedTextSettings
{
    // normal, bold, italic, bold italic, title
    std::string fonts[5] = {"defaultstringcontrol", "defaultstringcontrol", "defaultstringcontrol",
                            "defaultstringcontrol", "defaultstringcontrol"};
    std::string linkIcon;
    std::string sharedLinkIcon;
    std::string emptyLinkIcon;
    std::string speechIcon;
    // As the ruleset gives it: 0xAABBGGRR.
    uint32_t selectionColor = 0xc0ffffff;
};

class IFormattedTextControlHost
{
public:
    virtual ~IFormattedTextControlHost() = default;
    virtual SFormattedTextSettings textSettings() = 0;
    // The chat window, when there is one, says the text as the speaker.
    virtual void speakAs(const std::string& speaker, const std::string& text) = 0;
};

CSeam<IFormattedTextControlHost>& formattedTextControlHostSeam();
