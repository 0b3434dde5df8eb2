// The chat entry box ("chatentry"): the text field under the chat window in which the user types chat
// lines and slash commands, with a history of the last ten lines sent and a second line to swap in.
// Enter sends: a slash command runs, any other line becomes a message whose mode follows the modifier
// keys and whose sender follows the current identity; the ruleset's "onDeliverMessage" may change or
// cancel it. There is at most one entry box.
#pragma once

#include "chat/ChatMessage.h"
#include "controls/TextField.h"

#include <deque>
#include <string>

class CChatEntryBox : public ITextField
{
public:
    static constexpr size_t kHistoryLimit = 10;

    explicit CChatEntryBox(CWindowInstance* window);
    ~CChatEntryBox() override;

    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    int parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);

    // Enter: a slash command, or a message in the mode of the keys held.
    void sendTypedLine();
    // "onDeliverMessage" (which may change or cancel the message), then sendChatMessage; false when the
    // script cancelled it.
    bool deliverMessage(CChatMessage message);
    void runSlashCommand(const std::string& line);
    void runChatModeCommand(const std::string& command, const std::string& arguments);
    // The application commands; false when the command is not one of them (or not for this role).
    bool runApplicationSlashCommand(const std::string& command, const std::string& arguments);

    const std::string& getHostMood() const { return m_hostMood; }
    void setHostMood(const std::string& mood) { m_hostMood = mood; }
    const std::deque<std::string>& getHistory() const { return m_history; }
    const std::string& getChatWindowName() const { return m_chatWindowName; }

    // ITextField.
    const std::string* getTextPointer(bool noPlaceholder) override;
    std::string getText(bool noPlaceholder) override;
    void setText(const std::string& text, bool edited) override;
    bool isEmpty() override;
    void onTextEdited() override;
    void redraw() override;
    // CWindowControl.
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getContentSize(int& width, int& height, int proposedWidth) override;
    bool canTakeFocus() override { return true; }
    const char* getTypeName() const override { return "chatentry"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareEvents() override;
    int onKey(uint32_t message, uint32_t key, uint32_t scanCode) override;

    // The script methods the entry box adds (for tests pinning names).
    static const SScriptMethod* chatEntryScriptMethods(int& count);

private:
    std::string& currentLine();
    void moveHistory(bool back);
    void swapLines();
    void resetAfterSend();
    // The chat message of a typed line that is not a command: mode by the modifier keys held now, sender,
    // font and mood by the current identity.
    CChatMessage makeTypedMessage(const std::string& line) const;
    // Puts a line that was refused as too long back into the box, out of the history.
    void keepRefusedLine(const std::string& line, const std::string& shown);
    // Which icon the modifier keys choose (Ctrl, Shift, Alt held).
    const std::string& modeIconName(bool ctrl, bool shift, bool alt) const;
    void fireSlashCommand(const std::string& command, const std::string& arguments);

    std::string m_hostMood;
    std::string m_chatWindowName;
    std::deque<std::string> m_history;
    size_t m_historyCursor = 0;
    std::string m_workingLine;
    std::string m_alternateLine;
    unsigned m_alternateCaret = 0;
    unsigned m_alternateSelection = 0;
    int m_modeIconX = 0;
    int m_modeIconY = 0;
    std::string m_speakIcon;
    std::string m_storyIcon;
    std::string m_actionIcon;
    std::string m_emoteIcon;
    std::string m_oocIcon;
    bool m_edited = false;
    UiPoint m_dragStart;
};

extern CChatEntryBox* gChatEntryBox;

// "/random n": uniform from 1 to n.
int32_t rollChatRandom(int32_t n);
