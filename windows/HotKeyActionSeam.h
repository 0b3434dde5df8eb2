// What a hot key runs in the chat and the dice: its text, its number said with a die box, its dice thrown.
// The chat subsystem implements it; app/ installs it.
#pragma once

#include "base/Seam.h"

#include <memory>
#include <string>

class IDragDropData;

class IHotKeyActions
{
public:
    virtual ~IHotKeyActions() = default;
    // A slash command, or a chat message said as the current identity (as the narrator without one);
    // nothing while there is no chat entry box.
    virtual void runText(const std::string& text) = 0;
    // The text said with a die box that shows the number.
    virtual void sayNumber(const std::string& text, double number) = 0;
    // The dice of the drag data thrown into the chat's part of the tray.
    virtual void throwDice(std::unique_ptr<IDragDropData> data) = 0;
};

inline CSeam<IHotKeyActions>& hotKeyActionSeam()
{
    static CSeam<IHotKeyActions> seam;
    return seam;
}
