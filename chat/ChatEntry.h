// One message as the chat window shows it: its own copy of the message with web addresses turned into
// links, the icons and link icons before it, the sender label, the text in the mode's frame and the
// attached box; its layout at a width, its drawing, its mouse handling and its line in the chat log.
#pragma once

#include "chat/ChatMessage.h"

#include <cstdint>
#include <string>
#include <vector>

class CBitmap;
class CChatWindow;
class CGraphics;
class CTextState;

class CChatEntry
{
public:
    // A text wrapped at a width: its lines, widest line (with the indent) and total height. The lines after
    // the first stand in by the indent.
    struct SWrapped
    {
        std::vector<std::string> lines;
        int width = 0;
        int height = 0;
        int indent = 0;
    };

    CChatEntry(CChatWindow* window, const CChatMessage& message);
    virtual ~CChatEntry() = default;

    // The height at the width; an entry laid out at the same width again answers from its last layout.
    int layout(int width);
    void draw(CGraphics& graphics, const RECT& rect, const RECT* clip);
    // Left button down (513) and up (514) at a point in the chat picture; true when a poll box took it.
    bool onMouse(int message, int x, int y);
    // Appends the entry to the chat log file at the path.
    void writeLog(const std::string& path) const;
    // The line writeLog appends, without the file.
    std::string logLine() const;

    void computeTotal();
    void setTotal(int32_t total) { m_total = total; }
    int32_t getTotal() const { return m_total; }
    int32_t getDisplayedTotal() const;
    // The dice box's display mode changed: the next layout measures again.
    void invalidateLayout() { m_layoutWidth = -1; }

    const CChatMessage& getMessage() const { return m_message; }
    CChatMessage& message() { return m_message; }
    const RECT& getRect() const { return m_rect; }
    void setRect(const RECT& rect) { m_rect = rect; }
    int getHeight() const { return m_height; }
    int getPressedLink() const { return m_pressedLink; }
    void clearPressedLink() { m_pressedLink = -1; }
    // The shortcut whose link icon lies under the point (picture coordinates); -1 for none.
    int linkAt(int x, int y) const;
    // The box's rectangle from the last layout and rectangle.
    RECT boxRect() const;
    // The poll box's tooltip at a point of the entry (chat window coordinates); false off a poll box.
    bool pollTooltipAt(int x, int y, std::string& text) const;
    bool hasOwnIconRow() const { return m_iconRow; }
    bool hasOwnSenderRow() const { return m_senderRow; }
    bool hasOwnBoxRow() const { return m_boxRow; }

    // Web addresses in a text: (start, length) of each, in order.
    static std::vector<std::pair<size_t, size_t>> findLinks(const std::string& text);
    static bool isWebAddress(const std::string& address);

private:
    CTextState* entryFont() const;
    SWrapped wrap(const std::string& text, int width, int indent) const;
    // How far a line stands in from the place where senders stand when it is not a sender's first line:
    // a line of a text that goes on, or that stands under its sender, never reads as another speaker's line
    // ("Alice: I resign").
    int speakerIndent() const;
    void measureText(int width);
    void measureBox(int width);
    void wrapSender(int width);
    std::string senderLabel() const;
    CBitmap* linkIcon() const;

    CChatMessage m_message;
    int m_pressedLink = -1;
    RECT m_rect{0, 0, 0, 0};
    CChatWindow* m_window;
    int32_t m_total = 0;
    std::vector<CBitmap*> m_icons;
    CTextState* m_font = nullptr;
    int m_boxWidth = 0;
    int m_boxHeight = 0;
    SWrapped m_text;
    SWrapped m_sender;
    // The text block stands in by this from the sender's place when the sender has a row of its own.
    int m_textShift = 0;
    int m_textWidth = 0;
    int m_textHeight = 0;
    int m_senderWidth = 0;
    int m_senderHeight = 0;
    int m_iconRowWidth = 0;
    int m_iconRowHeight = 0;
    bool m_boxRow = false;
    bool m_iconRow = false;
    bool m_senderRow = false;
    int m_height = 0;
    int m_layoutWidth = -1;
    RECT m_frameOffset{0, 0, 0, 0};
};
