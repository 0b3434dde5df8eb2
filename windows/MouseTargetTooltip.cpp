// Wrapping and drawing the tooltip text.
#include "io/DataNode.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "render/TextWrap.h"
#include "windows/MouseTargetHost.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// How much of a text fits a width with a registered font, for the text wrapper.
class CFontFit : public ITextFit
{
public:
    // Adapts a registered font to the interface that wrapTextLines measures with. The font is
    // borrowed by reference, so it must outlive the adapter; wrapTextWithFont uses the adapter as
    // a temporary for a single call.
    explicit CFontFit(const CTextState& font) : m_font(font) {}
    int fitText(const std::string& text, int maxWidth, std::vector<int>& rightEdges,
                int& lineHeight) const override
    {
        return m_font.hitTest(text, maxWidth, &rightEdges, nullptr, &lineHeight);
    }

private:
    const CTextState& m_font;
};

// Reads a frame element over the frame name and offset it is given.
void readFrameElement(CDataNode& element, std::string& name, RECT& offset)
{
    // The frame starts out with the caller's name and offset, so whatever readXml leaves alone
    // comes back unchanged.
    CFrame frame;
    frame.setName(name);
    frame.setOffset(offset);
    frame.readXml(element);
    name = frame.getName();
    offset = frame.getOffset();
}
} // namespace

bool wrapTextWithFont(const std::string& fontName, const std::string& text, int wrapWidth,
                      STooltipTextLayout& out)
{
    // An unregistered font returns false before out is touched, so the caller's old layout
    // survives a failure.
    CTextState* font = gResourceTable.findFont(fontName);
    if (!font)
        return false;
    out = STooltipTextLayout();
    out.lineHeight = font->getHeight();
    std::vector<int> starts;
    wrapTextLines(starts, CFontFit(*font), text, out.width, out.height, nullptr, wrapWidth, 0, 0);
    for (size_t i = 0; i < starts.size(); ++i)
    {
        const size_t from = size_t(starts[i]);
        // A line runs up to the start of the next one, and the last runs to the end of the text.
        // With starts 0 and 3 in "ab\ncd", the first piece is "ab\n", trimmed to "ab", and the
        // second is "cd".
        const size_t to = i + 1 < starts.size() ? size_t(starts[i + 1]) : text.size();
        std::string line = text.substr(from, to - from);
        // The line break that ended a line is not drawn.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        out.lines.push_back(std::move(line));
    }
    return true;
}

void drawTooltip(CGraphics& graphics)
{
    IMouseTarget* target = getTooltipTarget();
    if (!target || !isTooltipShown())
        return;
    std::string text;
    int anchorMode = 0;
    UiPoint offset;
    int alignment = 0;
    if (!target->getTooltip(text, anchorMode, offset, alignment) || text.empty())
        return;
    const STooltipStyle& style = getTooltipStyle();
    STooltipTextLayout wrappedNow;
    // A null result means there is no kept layout for this text, so it is wrapped again into
    // wrappedNow, which must stay in scope because wrapped then points at it.
    const STooltipTextLayout* wrapped = shownTooltipLayout(text);
    if (!wrapped)
    {
        if (!wrapTooltipText(text, wrappedNow))
            return;
        wrapped = &wrappedNow;
    }
    RECT area = getTooltipRect();
    area.left += style.frameOffset.left;
    area.top += style.frameOffset.top;
    area.right -= style.frameOffset.right;
    area.bottom -= style.frameOffset.bottom;
    // Offsets wider than the rectangle would turn it inside out. Left 10 and right 20 with offsets
    // of 7 give 17 and 13, so right is raised to 17 and the area is empty.
    if (area.right < area.left)
        area.right = area.left;
    if (area.bottom < area.top)
        area.bottom = area.top;
    // The frame goes first so that the text lies on top of it; it is drawn even when the font
    // lookup below fails.
    drawTooltipFrame(graphics, area);
    CTextState* font = gResourceTable.findFont(style.fontName);
    if (!font)
        return;
    graphics.pushFont();
    graphics.setFont(font);
    int y = area.top;
    for (const std::string& line : wrapped->lines)
    {
        graphics.drawTextFontColor(area.left, y, line);
        y += wrapped->lineHeight;
    }
    graphics.popFont();
}

void drawTooltipFrame(CGraphics& graphics, const RECT& area)
{
    // The style is read at draw time, so a definition parsed later shows at the next draw.
    const STooltipStyle& style = getTooltipStyle();
    CFrame frame;
    frame.setName(style.frameName);
    frame.setOffset(style.frameOffset);
    frame.draw(graphics, area, 0xffffffff);
}

void parseTooltipDefinition(CDataNode& element)
{
    // Work starts from a copy of the current style: elements missing from this definition keep
    // their earlier values, and the result is stored once at the end.
    STooltipStyle style = getTooltipStyle();
    if (CDataNodePtr frameElement = element.getChild("frame"))
    {
        readFrameElement(*frameElement, style.frameName, style.frameOffset);
        // Text that does not start with a number gives 0 here, not the previous width.
        if (const char* wrap = frameElement->getChildTextOrAttribute("wrapwidth"))
            style.wrapWidth = std::atoi(wrap);
    }
    if (CDataNodePtr radialElement = element.getChild("radial"))
    {
        readFrameElement(*radialElement, style.radialFrameName, style.radialFrameOffset);
    }
    if (CDataNodePtr fontElement = element.getChild("font"))
    {
        // The element's text wins over its name attribute; with neither, the font name becomes
        // empty.
        const char* text = fontElement->getText();
        if (!text || !*text)
            text = fontElement->getAttribute("name");
        style.fontName = text ? text : "";
    }
    setTooltipStyle(style);
}
