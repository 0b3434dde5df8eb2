// The chat window control ("chatwindow"): the chat log as a list of entries, newest at the bottom, drawn
// into one cached picture and scrolled by the wheel and the entry box's page keys. There is at most one;
// the delivery, the entry box and the system notices reach it through one global pointer. On the host it
// also writes every entry to the campaign's chat log file.
#pragma once

#include "chat/ChatMessage.h"
#include "render/DXCore.h"
#include "windows/WindowControl.h"

#include <deque>
#include <map>
#include <memory>
#include <string>

class CBitmap;
class CBitmapFrame;
class CChatEntry;
class CDragDropToken;
class CTextState;

class CChatWindow : public CWindowControl, public CDXObject
{
public:
    static constexpr size_t kEntryLimit = 5000;

    explicit CChatWindow(CWindowInstance* window);
    ~CChatWindow() override;

    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the control does not load (a second chat window, an unreadable name).
    int parseDefinition(CDataNode& definition, CDataBaseNode* node, int version);

    // Adds the message as a new entry; with fireEvent "onReceiveMessage" may suppress it.
    void addMessage(const CChatMessage& message, bool fireEvent);
    void clearEntries();
    void scrollPage(bool up);
    void setChatLog(bool on);
    bool isChatLogOn() const { return m_chatLogOn; }
    // The newest entry whose poll has the id gets the vote; its message, or none when no poll has the id.
    const CChatMessage* recordPollVote(int32_t pollId, const std::string& userName, int32_t vote);
    void speakAs(const std::string& text, const std::string& sender);
    void sayNumber(const std::string& text, int32_t number, const std::string& sender);
    void openShortcut(const CChatShortcut& shortcut);
    void shareLink(const std::string& description, const std::string& className,
                   const std::string& recordName);
    // Thrown dice have settled: "onDiceLanded", then one message with a die box per slot.
    void reportDiceResults(CDragDropToken& data);

    // The mode's frame and its offsets; false when the mode has none.
    bool findModeFrame(const std::string& mode, CBitmapFrame*& frame, RECT& offset) const;
    void setModeFrame(const std::string& mode, const std::string& frameName, const RECT& offset);
    CBitmap* getLinkIcon() const;
    CTextState* getChatFont() const;

    const std::deque<std::shared_ptr<CChatEntry>>& getEntries() const { return m_entries; }
    int getScrollOffset() const { return m_scrollOffset; }
    int getContentHeight() const { return m_contentHeight; }
    uint64_t getNewMessageTime() const { return m_newMessageTime; }
    // The entry under a point of the desktop, or none.
    CChatEntry* entryAt(UiPoint point);
    // Ends the pressed state of every entry's link (a press ended, wherever its release came).
    void clearPressedLinks();
    // Lays out and draws the visible entries into the surface (0, 0 is the control's top left); the
    // cached picture uses it, and so do tests without a device.
    void redrawEntries(CGraphics& graphics);

    // CWindowControl.
    void draw(CGraphics& graphics, const RECT* clip) override;
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    void onHoverUpdate(UiPoint point) override;
    // Over a poll box, what its icons mean; elsewhere the control's own tooltip.
    bool getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    void onMenuCommand(int itemId) override;
    void getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                        int& visibleHeight) override;
    bool setScrollPosition(int dx, int dy) override;
    void onVisibilityChanged() override;
    bool wantsVisibilityAfterEveryLayout() const override { return true; }
    void moveContentsBy(int dx, int dy) override;
    const char* getTypeName() const override { return "chatwindow"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareEvents() override;
    // CDXObject.
    void releaseDeviceObjects() override;
    void restoreDeviceObjects() override;

    // The script methods the chat window adds (for tests pinning names).
    static const SScriptMethod* chatWindowScriptMethods(int& count);
    // Test runs: every message shown is also appended to this file in the chat log's form, on any side
    // (the chat log itself is the host's). Empty: none.
    static void setTracePath(const std::string& path);

private:
    struct SModeFrame
    {
        std::string frameName;
        RECT offset{0, 0, 0, 0};
    };

    // The poll box tooltip at a point of the desktop; empty off a poll box.
    std::string pollTooltipAt(UiPoint point);

    int visibleWidth() const { return int(m_rect.right - m_rect.left); }
    int visibleHeight() const { return int(m_rect.bottom - m_rect.top); }
    // Lays every entry out again when the width changed since the last layout.
    void relayoutAll();
    void markDirty();
    // Fires "onDiceTotal"; true with the total when a handler answered.
    bool fireDiceTotal(const CChatMessage& message, int32_t& total);
    bool fireReceiveMessage(const CChatMessage& message);
    // Says a line dragged onto the chat again: its text (else its description), a number through the
    // number path, by the drag's speaker.
    void sayAgain(IDragDropData& data);

    std::map<std::string, SModeFrame> m_modeFrames;
    std::string m_linkIconName;
    std::shared_ptr<CChatEntry> m_menuEntry;
    std::deque<std::shared_ptr<CChatEntry>> m_entries;
    std::unique_ptr<CBitmap> m_picture;
    UiPoint m_menuPoint;
    bool m_dragFromChat = false;
    // The poll box tooltip under the pointer at the last hover update.
    std::string m_pollTooltip;
    bool m_dirty = true;
    int m_contentHeight = 0;
    int m_layoutWidth = -1;
    int m_scrollOffset = 0;
    uint64_t m_newMessageTime = 0;
    bool m_chatLogOn = false;
    // The oldest entry the last redraw reached (entries before it lie above the visible area).
    size_t m_visibleFrom = 0;
};

extern CChatWindow* gChatWindow;
// The chat window's rectangle on the desktop (the dice land there); empty without a chat window.
extern RECT gChatWindowRect;

// A system notice in the chat (mode "system", font "systemfont"); logged without a chat window.
void addSystemMessage(const std::string& text);
