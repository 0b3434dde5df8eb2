/*
 * Runs what a hot key holds: text goes through the entry box, as a slash command when its first
 * character after blanks is '/' and otherwise as a "chat" message, while numbers and dice are sent
 * without needing the entry box.
 */
#include "chat/ChatHotKeys.h"

#include "chat/ChatDelivery.h"
#include "chat/ChatEntryBox.h"
#include "chat/ChatSessionSeam.h"
#include "chat/DiceThrow.h"
#include "chat/DragDropToken.h"
#include "script/ScriptEngine.h"

#include <climits>

void CChatHotKeys::runText(const std::string& text)
{
    if (!gChatEntryBox)
        return;
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return;
    const std::string line = text.substr(first);
    if (line[0] == '/')
    {
        gChatEntryBox->runSlashCommand(line);
        return;
    }
    CChatMessage message;
    message.mode = "chat";
    message.text = line;
    std::string label, mood;
    if (currentChatIdentity(label, mood))
    {
        message.sender = label;
        message.font = "chatfont";
    }
    else
        message.font = "narratorfont";
    gChatEntryBox->deliverMessage(message);
}

void CChatHotKeys::sayNumber(const std::string& text, double number)
{
    sendChatMessage(makeNumberMessage(text, clampScriptNumber(number, INT32_MIN, INT32_MAX), std::string()),
                    nullptr);
}

void CChatHotKeys::throwDice(std::unique_ptr<IDragDropData> data)
{
    auto* token = dynamic_cast<CDragDropToken*>(data.get());
    if (!token)
        return;
    // The cast comes first, so drag data of another kind is still owned by the parameter and freed
    // on return; only a real token is released and rewrapped here.
    data.release();
    throwDiceToken(std::unique_ptr<CDragDropToken>(token));
}
