/*
 * Turns one chat message into a block that can be measured, painted, clicked and written to a log.
 * The constructor swaps web addresses for "(LINK)" and resolves icons and font, so later steps
 * work on the changed copy of the message. layout() then decides which of icons, sender and box
 * get a row of their own and stores the sizes and flags that draw(), boxRect() and linkAt() read
 * back. It must therefore run before them, and the entry's rectangle must be set before the box is
 * placed or the mouse is tested. Dice totals are kept apart from layout and feed the log line.
 */
#include "chat/ChatEntry.h"

#include "base/Log.h"
#include "base/Util.h"
#include "chat/ChatLog.h"
#include "chat/ChatWindow.h"
#include "chat/DieBox.h"
#include "chat/DieShapeSeam.h"
#include "chat/PollBox.h"
#include "io/FileUtil.h"
#include "platform/Shell.h"
#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "render/TextWrap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace
{
// Tells whether a character can be part of a web address. findLinks uses it in both directions
// from "://", so a space, a quote or a byte outside this set ends the address on either side.
bool inLinkAlphabet(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating zero of its string, so without the first test a zero byte
    // in the text would count as part of an address.
    return c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

constexpr int kLeftButtonDown = 0x0201;
constexpr int kLeftButtonUp = 0x0202;
} // namespace

CChatEntry::CChatEntry(CChatWindow* window, const CChatMessage& message)
    : m_message(message), m_window(window)
{
    for (const std::string& name : m_message.icons)
    {
        // An icon that can't be found is logged and left out, so m_icons holds no null pointers
        // and the loops in layout, draw and linkAt need no check.
        if (CBitmap* icon = gResourceTable.findIcon(name))
            m_icons.push_back(icon);
        else
            logMessage("chat: Could not find icon (" + name + ")", kLogRuleset, kLogWarning);
    }
    // The secret icon goes after the message's own icons, and needs both a configured name and an
    // installed die shape seam.
    if (m_message.secret && !gDieBoxLayout.secretIconName.empty() && dieShapeSeam().get())
        if (CBitmap* icon = dieShapeSeam()->dieShapeIcon(gDieBoxLayout.secretIconName))
            m_icons.push_back(icon);

    const auto links = findLinks(m_message.text);
    for (auto it = links.rbegin(); it != links.rend(); ++it)
    {
        const std::string address = m_message.text.substr(it->first, it->second);
        m_message.text.replace(it->first, it->second, "(LINK)");
        m_message.shortcuts.push_back(CChatShortcut{address, "url", address});
    }

    const std::string fontName = m_message.font.empty() ? "defaultstringcontrol" : m_message.font;
    m_font = gResourceTable.findFont(fontName);
    // A missing font is not fatal: m_font stays null and entryFont falls back on the chat window's
    // font.
    if (!m_font)
        logMessage("chat: Could not find font (" + fontName + ")", kLogRuleset, kLogWarning);
}

// Looks for "://" and grows the match both ways over address characters. Links can't overlap: the
// search goes on at the character that ended the last one, and a later walk to the left stops
// there.
std::vector<std::pair<size_t, size_t>> CChatEntry::findLinks(const std::string& text)
{
    std::vector<std::pair<size_t, size_t>> links;
    size_t position = 0;
    while (position + 3 <= text.size())
    {
        const size_t colon = text.find("://", position);
        if (colon == std::string::npos)
            break;
        size_t start = colon;
        while (start > 0 && inLinkAlphabet(text[start - 1]))
            --start;
        // Nothing stands before the "://", so there is no scheme and no link. The search must move
        // past it, or the same colon would be found again without end.
        if (start == colon)
        {
            position = colon + 3;
            continue;
        }
        size_t end = colon + 3;
        while (end < text.size() && inLinkAlphabet(text[end]))
            ++end;
        links.emplace_back(start, end - start);
        position = end;
    }
    return links;
}

bool CChatEntry::isWebAddress(const std::string& address)
{
    // A scheme alone names no page.
    return qmplat::isWebLink(address) &&
           address.size() > std::strlen(address[4] == ':' ? "http://" : "https://");
}

// The message's own font wins over the window's. The result can be null when neither exists, so
// callers check it before they measure or draw.
CTextState* CChatEntry::entryFont() const
{
    if (m_font)
        return m_font;
    return m_window ? m_window->getChatFont() : nullptr;
}

CBitmap* CChatEntry::linkIcon() const
{
    return m_window ? m_window->getLinkIcon() : nullptr;
}

// Breaks a text into lines for a width. The indent is passed to the wrapping so that the later
// lines break earlier, and is added again to their measured width below.
CChatEntry::SWrapped CChatEntry::wrap(const std::string& text, int width, int indent) const
{
    SWrapped out;
    CTextState* font = entryFont();
    const int fontHeight = font ? font->getHeight() : 0;
    // An empty text still counts as one line of the font's height, so an entry without text keeps
    // its place. Without a font nothing can be measured and the text stays in one piece.
    if (text.empty() || !font)
    {
        out.lines.assign(1, text);
        out.height = fontHeight;
        if (font && !text.empty())
            font->measureText(text, out.width, out.height);
        return out;
    }
    CGraphics measure;
    measure.setFont(font);
    std::vector<int> starts;
    wrapTextLines(starts, measure, text, out.width, out.height, nullptr, std::max(1, width), 0, indent);
    // Each start index runs to the next one, the last to the end of the text: starts 0 and 8 in a
    // text of 20 characters give pieces of 8 and 12.
    for (size_t i = 0; i < starts.size(); ++i)
    {
        const size_t from = size_t(starts[i]);
        const size_t to = i + 1 < starts.size() ? size_t(starts[i + 1]) : text.size();
        std::string line = text.substr(from, to > from ? to - from : 0);
        // The line break belongs to the piece before it and is cut off here, so it isn't measured
        // or drawn as a character.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        out.lines.push_back(std::move(line));
    }
    if (out.lines.empty())
        out.lines.emplace_back();
    out.height = std::max(out.height, fontHeight);
    // The later lines are measured again because the block must be wide enough for the line and
    // its indent: a line of 90 with an indent of 12 needs 102. The first line is covered by the
    // width from the wrapping.
    if (indent > 0 && out.lines.size() > 1)
    {
        out.indent = indent;
        for (size_t i = 1; i < out.lines.size(); ++i)
        {
            int lineWidth = 0;
            int lineHeight = 0;
            font->measureText(out.lines[i], lineWidth, lineHeight);
            out.width = std::max(out.width, lineWidth + indent);
        }
    }
    return out;
}

int CChatEntry::speakerIndent() const
{
    CTextState* font = entryFont();
    return font ? font->getHeight() : 0;
}

// Gives "Ann (angry):" with a mood and "Ann:" without. No sender gives an empty label, which
// wrapSender takes as the sign to reserve no room.
std::string CChatEntry::senderLabel() const
{
    if (m_message.sender.empty())
        return std::string();
    std::string label = m_message.sender;
    if (!m_message.mood.empty())
        label += " (" + m_message.mood + ")";
    return label + ":";
}

void CChatEntry::wrapSender(int width)
{
    const std::string label = senderLabel();
    if (label.empty())
    {
        m_sender = SWrapped();
        m_senderWidth = m_senderHeight = 0;
        return;
    }
    m_sender = wrap(label, width, speakerIndent());
    // The 10 is the gap between the sender and what stands to its right. Callers take the same 10
    // off the width they pass in, so that label and gap together fit.
    m_senderWidth = m_sender.width + 10;
    m_senderHeight = m_sender.height;
}

void CChatEntry::measureText(int width)
{
    const RECT& o = m_frameOffset;
    // Without a sender the text's first line stands where senders stand, and the lines after it stand in.
    const int indent = m_message.sender.empty() ? speakerIndent() : 0;
    // The frame's borders and the text shift are taken off before wrapping and added back to the
    // block's size. At a width of 200 with borders of 5 and 5 and a shift of 12 the text wraps at
    // 178, and a widest line of 150 gives a block 172 wide.
    m_text = wrap(m_message.text, width - o.left - o.right - m_textShift, indent);
    m_textWidth = m_text.width + o.left + o.right + m_textShift;
    m_textHeight = m_text.height + o.top + o.bottom;
}

void CChatEntry::measureBox(int width)
{
    // Cleared first, so a message without a box has a box of no size and the sums in layout need
    // no special case.
    m_boxWidth = m_boxHeight = 0;
    if (m_message.box)
        m_message.box->measure(this, m_boxWidth, m_boxHeight, width);
}

// Measures the parts at full width, picks the rows from those sizes, then measures again at the
// width each part really gets and adds up the height. The order matters: the flags rest on the
// first measurement, and the heights on the second.
int CChatEntry::layout(int W)
{
    // m_layoutWidth starts at -1 and invalidateLayout sets it back to that, so a change of content
    // at an unchanged width needs that call to be measured again.
    if (W == m_layoutWidth)
        return m_height;
    m_layoutWidth = W;
    m_iconRowWidth = m_iconRowHeight = 0;
    for (CBitmap* icon : m_icons)
    {
        m_iconRowWidth += icon->getWidth() + 5;
        m_iconRowHeight = std::max(m_iconRowHeight, icon->getHeight());
    }
    if (CBitmap* link = linkIcon())
    {
        // Shortcuts without a class name have no icon. draw and linkAt skip the same ones; if the
        // three differed, clicks would land on the wrong link.
        for (const CChatShortcut& shortcut : m_message.shortcuts)
        {
            if (shortcut.className.empty())
                continue;
            m_iconRowWidth += link->getWidth() + 5;
            m_iconRowHeight = std::max(m_iconRowHeight, link->getHeight());
        }
    }
    wrapSender(W - 10);
    // Shift and borders are inputs of measureText. They are reset before it runs, or the values of
    // the last layout would narrow this one.
    m_textShift = 0;
    m_frameOffset = RECT{0, 0, 0, 0};
    CBitmapFrame* frame = nullptr;
    if (m_window)
        m_window->findModeFrame(m_message.mode, frame, m_frameOffset);
    measureText(W);
    measureBox(W - 10);

    const bool hasBox = m_message.box != nullptr;
    const size_t lines = m_text.lines.size();
    // The icons get their own row once they take more than a quarter of the width: over 100 at a
    // width of 400. Otherwise they stand at the left and the rest shares R, the width they leave.
    m_iconRow = W / 4 < m_iconRowWidth;
    const int R = m_iconRow ? W : W - m_iconRowWidth;
    const int M = R / 2;
    m_senderRow = m_boxRow = false;
    // Sender, text and box fit side by side, so both flags stay false.
    if (R >= m_boxWidth + m_textWidth + m_senderWidth)
    {
    }
    else if (M < m_senderWidth)
    {
        m_senderRow = true;
        m_boxRow = (M < m_textWidth && M < m_boxWidth) || lines > 2;
    }
    else if (M >= m_textWidth + m_senderWidth)
    {
        // Sender and text fit in half the width, so the box is what doesn't fit. With R at 300 and
        // sender and text at 140 together, a box of 210 exceeds 200 and gets its own row, while
        // one of 180 stays and the sender moves up instead.
        if ((2 * R) / 3 < m_boxWidth)
            m_boxRow = true;
        else
            m_senderRow = true;
    }
    else if (M < m_boxWidth)
    {
        m_boxRow = true;
        m_senderRow = !m_message.sender.empty() && lines > 1;
    }
    else
        m_senderRow = true;
    // Under a sender of its own row, the whole text stands in.
    if (m_senderRow && !m_message.sender.empty())
    {
        // The shift can be set only now that the sender's row is known. It narrows the text, so
        // the text is wrapped again before its height is used.
        m_textShift = speakerIndent();
        measureText(W);
    }

    const int room = hasBox ? m_boxWidth + 10 : 0;
    const int Hi = m_iconRowHeight;
    // A box wider than half the room is measured again in what the text leaves. Otherwise the box
    // keeps its size and the text is wrapped again in what the box and its gap leave.
    const bool shrinkBox = hasBox && M < m_boxWidth;
    // Eight cases follow, one for each mix of the three flags. Parts in rows of their own add
    // their heights, and parts side by side count with the tallest. boxRect uses the same sums and
    // gaps of 5, so a change here must be made there too.
    if (m_iconRow && m_senderRow && m_boxRow)
        m_height = Hi + m_senderHeight + 5 + m_textHeight + m_boxHeight + 5;
    else if (m_iconRow && m_senderRow)
    {
        if (shrinkBox)
            measureBox(W - m_textWidth - 10);
        else
            measureText(W - room);
        m_height = Hi + m_senderHeight + 5 + std::max(m_textHeight, m_boxHeight);
    }
    else if (m_iconRow && m_boxRow)
    {
        measureText(W - m_senderWidth);
        m_height = Hi + 5 + std::max(m_senderHeight, m_textHeight) + m_boxHeight + 5;
    }
    else if (m_iconRow)
    {
        if (shrinkBox)
            measureBox(W - m_senderWidth - m_textWidth - 10);
        else
            measureText(W - m_senderWidth - room);
        m_height = Hi + 5 + std::max({m_boxHeight, m_textHeight, m_senderHeight});
    }
    else if (m_senderRow && m_boxRow)
    {
        // With no icon row the icons take room beside the sender, so it is wrapped again at R.
        // This must come before a measurement that subtracts m_senderWidth, as in the last two
        // cases.
        wrapSender(R - 10);
        measureText(R);
        m_height = m_boxHeight + std::max(m_senderHeight + m_textHeight + 5, Hi) + 5;
    }
    else if (m_senderRow)
    {
        wrapSender(R - 10);
        if (shrinkBox)
            measureBox(R - m_textWidth - 10);
        else
            measureText(R - room);
        m_height = std::max(std::max(m_boxHeight, m_textHeight) + m_senderHeight, Hi);
    }
    else if (m_boxRow)
    {
        wrapSender(R - 10);
        measureText(R - m_senderWidth);
        m_height = m_boxHeight + std::max({m_textHeight, m_senderHeight, Hi}) + 5;
    }
    else
    {
        wrapSender(R - 10);
        if (shrinkBox)
            measureBox(R - m_senderWidth - m_textWidth - 10);
        else
            measureText(R - m_senderWidth - room);
        m_height = std::max({m_textHeight, m_senderHeight, Hi, m_boxHeight});
    }
    return m_height;
}

// Paints from left to right with the sizes of the last layout. The box is placed from m_rect and
// not from the rectangle passed in, so setRect must have been given the same one.
void CChatEntry::draw(CGraphics& graphics, const RECT& rect, const RECT* clip)
{
    const int L = rect.left;
    const int T = rect.top;
    int x = L;
    for (CBitmap* icon : m_icons)
    {
        // Centres an icon in the row: one 16 high in a row of 20 starts 2 lower.
        graphics.drawBitmap(icon, x, T + (m_iconRowHeight - icon->getHeight()) / 2, 0xffffffff, clip);
        x += icon->getWidth() + 5;
    }
    if (CBitmap* link = linkIcon())
    {
        for (const CChatShortcut& shortcut : m_message.shortcuts)
        {
            if (shortcut.className.empty())
                continue;
            graphics.drawBitmap(link, x, T + (m_iconRowHeight - link->getHeight()) / 2, 0xffffffff, clip);
            x += link->getWidth() + 5;
        }
    }
    int y0 = T;
    if (m_iconRow)
    {
        y0 += m_iconRowHeight + 5;
        x = L;
    }
    else
        x = L + m_iconRowWidth;
    // A box in its own row takes its height and the gap off the bottom, so sender and text are
    // centred in the part above it.
    const int bottom = m_boxRow ? int(rect.bottom) - m_boxHeight - 5 : int(rect.bottom);
    CTextState* font = entryFont();
    const int lineHeight = font ? font->getHeight() : 0;
    if (font && !m_message.sender.empty())
    {
        int y = m_senderRow ? y0 : y0 + (bottom - y0 - m_senderHeight) / 2;
        for (size_t i = 0; i < m_sender.lines.size(); ++i)
        {
            font->drawText(graphics, x + (i > 0 ? m_sender.indent : 0), y, m_sender.lines[i],
                           font->getColor(), clip);
            y += lineHeight;
        }
    }
    if (m_senderRow)
    {
        y0 += m_senderHeight;
        x = m_iconRow ? L : L + m_iconRowWidth;
    }
    else
        x += m_senderWidth;
    x += m_textShift;
    const int blockTop = y0 + (bottom - y0 - m_textHeight) / 2;
    CBitmapFrame* frame = nullptr;
    RECT offset{0, 0, 0, 0};
    // x already includes the text shift while m_textWidth counts it too, so the shift is taken off
    // again to end the frame at the text block's right edge.
    if (m_window && m_window->findModeFrame(m_message.mode, frame, offset) && frame)
        frame->draw(graphics, RECT{x, blockTop, x + m_textWidth - m_textShift, blockTop + m_textHeight},
                    0xffffffff, clip);
    if (font)
    {
        int y = blockTop + m_frameOffset.top;
        for (size_t i = 0; i < m_text.lines.size(); ++i)
        {
            font->drawText(graphics, x + m_frameOffset.left + (i > 0 ? m_text.indent : 0), y, m_text.lines[i],
                           font->getColor(), clip);
            y += lineHeight;
        }
    }
    if (m_message.box)
    {
        const RECT box = boxRect();
        m_message.box->draw(this, graphics, box, clip);
    }
}

// The box stands against the right edge. In a row of its own its top is worked out from the parts
// above it, so that it ends exactly at the height layout returned; otherwise it starts level with
// the text's row.
RECT CChatEntry::boxRect() const
{
    const int T = m_rect.top;
    int y0 = T + (m_iconRow ? m_iconRowHeight + 5 : 0);
    if (m_senderRow)
        y0 += m_senderHeight;
    int top = y0;
    if (m_boxRow)
    {
        if (m_senderRow && m_iconRow)
            top = y0 + m_textHeight + 5;
        else if (m_senderRow)
            top = T + std::max(m_iconRowHeight, m_senderHeight + m_textHeight + 5) + 5;
        else
        {
            const int S = m_iconRow ? m_senderHeight : std::max(m_senderHeight, m_iconRowHeight);
            top = y0 + std::max(S, m_textHeight) + 5;
        }
    }
    return RECT{m_rect.right - m_boxWidth, top, m_rect.right, top + m_boxHeight};
}

// Walks the same icons with the same steps of 5 as draw. The result is an index into the
// shortcuts, counting those without an icon, so it can be used on the list directly.
int CChatEntry::linkAt(int px, int py) const
{
    CBitmap* link = linkIcon();
    if (!link)
        return -1;
    int x = m_rect.left;
    for (CBitmap* icon : m_icons)
        x += icon->getWidth() + 5;
    const int top = m_rect.top + (m_iconRowHeight - link->getHeight()) / 2;
    for (size_t i = 0; i < m_message.shortcuts.size(); ++i)
    {
        if (m_message.shortcuts[i].className.empty())
            continue;
        if (px >= x && px < x + link->getWidth() && py >= top && py < top + link->getHeight())
            return int(i);
        x += link->getWidth() + 5;
    }
    return -1;
}

// Right and bottom edges lie outside the box. Inside it the answer is true even if the tooltip is
// empty, and on false the text is left as it was.
bool CChatEntry::pollTooltipAt(int x, int y, std::string& text) const
{
    if (m_message.getBoxKind() != EChatBoxKind::Poll)
        return false;
    const RECT box = boxRect();
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom)
        return false;
    text = static_cast<const CPollBox*>(m_message.box.get())->tooltipAt(box, x, y);
    return true;
}

bool CChatEntry::onMouse(int message, int x, int y)
{
    if (message == kLeftButtonDown)
    {
        const int link = linkAt(x, y);
        // A press on a link is just remembered; the link opens on release over the same one, so
        // the user can still slide off it. A poll vote counts on the press itself.
        if (link >= 0)
            m_pressedLink = link;
        if (m_message.getBoxKind() == EChatBoxKind::Poll)
        {
            const RECT box = boxRect();
            if (x >= box.left && x < box.right && y >= box.top && y < box.bottom)
            {
                static_cast<CPollBox*>(m_message.box.get())->vote();
                return true;
            }
        }
        return false;
    }
    if (message == kLeftButtonUp)
    {
        const int pressed = m_pressedLink;
        // Forgotten before anything opens, so a release without a new press can't open the link a
        // second time.
        m_pressedLink = -1;
        if (pressed >= 0 && linkAt(x, y) == pressed && m_window)
        {
            const CChatShortcut& shortcut = m_message.shortcuts[size_t(pressed)];
            if (shortcut.className != "url" || isWebAddress(shortcut.recordName))
                m_window->openShortcut(shortcut);
        }
    }
    return false;
}

// Without a dice box the total set through setTotal stays.
void CChatEntry::computeTotal()
{
    if (m_message.getBoxKind() == EChatBoxKind::Dice)
        m_total = static_cast<const CDieBox*>(m_message.box.get())->computeTotal();
}

int32_t CChatEntry::getDisplayedTotal() const
{
    if (m_message.getBoxKind() != EChatBoxKind::Dice)
        return m_total;
    switch (static_cast<const CDieBox*>(m_message.box.get())->getDisplayMode())
    {
    case 2:
        // The lowest 32-bit value has no positive counterpart, so negating it would overflow; the
        // highest value is used instead.
        return m_total == INT32_MIN ? INT32_MAX : -m_total;
    case 3:
        // Doubled in 64 bits and then limited: 1500000000 would give 3000000000 and becomes
        // 2147483647.
        return int32_t(std::clamp<int64_t>(int64_t(m_total) * 2, INT32_MIN, INT32_MAX));
    case 4:
        // The shift rounds down, also below zero: 7 gives 3 and -3 gives -2.
        return m_total >> 1;
    default:
        return m_total;
    }
}

// Builds the line as markup, so sender, mood, text, die names and addresses are escaped. The
// colour comes from the message's own font, not the window's, and is black without one.
std::string CChatEntry::logLine() const
{
    char buffer[64];
    CTextState* font = m_font;
    std::snprintf(buffer, sizeof(buffer), "<font color=\"#%06x\">", font ? font->getColor() & 0xffffffu : 0u);
    std::string line = buffer;
    if (!m_message.sender.empty())
    {
        line += escapeXml(m_message.sender);
        if (!m_message.mood.empty())
            line += " (" + escapeXml(m_message.mood) + ")";
        line += ": ";
    }
    if (m_message.getBoxKind() == EChatBoxKind::Poll)
        line += "(POLL) ";
    line += escapeXml(m_message.text);
    line += "</font>";
    if (m_message.getBoxKind() == EChatBoxKind::Dice)
    {
        const auto* box = static_cast<const CDieBox*>(m_message.box.get());
        line += " [";
        if (!box->getDice().empty())
        {
            // Counted by shape, in the order of the shapes' names; dice counted against the total follow
            // those of their shape that count for it, with a minus sign in place of the plus.
            std::map<std::pair<std::string, bool>, int> counts;
            // Two dice of shape d6, a negated d6 and a d8 are counted as three groups and written
            // "2d6-1d6+1d8".
            for (const std::string& die : box->getDice())
                ++counts[{CDieBox::shapeOf(die), CDieBox::isNegated(die)}];
            bool first = true;
            for (const auto& [die, count] : counts)
            {
                // The minus is written even before the first group, while the plus only separates
                // groups.
                if (die.second)
                    line += "-";
                else if (!first)
                    line += "+";
                first = false;
                line += std::to_string(count) + escapeXml(die.first);
            }
            if (box->getModifier() != 0)
                line += formatInteger(box->getModifier(), true);
            line += " = ";
        }
        // The log takes the plain total; the display mode that getDisplayedTotal applies doesn't
        // change it.
        line += std::to_string(m_total) + "]";
    }
    line += "<br />\n";
    for (const CChatShortcut& shortcut : m_message.shortcuts)
    {
        if (shortcut.className != "url" || !isWebAddress(shortcut.recordName))
            continue;
        line += "<a href=\"" + escapeXml(shortcut.recordName) + "\">(LINK)</a><br />\n";
    }
    return line;
}

void CChatEntry::writeLog(const std::string& path) const
{
    appendChatLog(path, logLine());
}
