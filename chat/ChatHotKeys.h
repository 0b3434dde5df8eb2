// The chat's side of the hot keys: a key's text runs as a slash command or becomes a message, a number
// is said with a die box, and dice are thrown as from a drop on the chat.
#pragma once

#include "windows/HotKeyActionSeam.h"

class CChatHotKeys : public IHotKeyActions
{
public:
    void runText(const std::string& text) override;
    void sayNumber(const std::string& text, double number) override;
    void throwDice(std::unique_ptr<IDragDropData> data) override;
};
