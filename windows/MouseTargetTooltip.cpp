// Wrapping and drawing the tooltip text.
#include "app/AssetManager.h"
#include "app/DataNode.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "windows/MouseTargetHost.h"

#include <algorithm>
#include <cstdlib>

bool wrapTextWithFont(const std::string& fontName, const std::string& text, int wrapWidth,
                      STooltipTextLayout& out)
{
    CTextState* font = gAssetManager.findFont(fontName);
    if (!font)
        return false;
    out = STooltipTextLayout();
    out.lineHeight = font->getHeight();
    auto width = [font](const std::string& line)
    {
        int w = 0;
        int h = 0;
        font->measureText(line, w, h);
        return w;
    };
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        std::string rest = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!rest.empty() && rest.back() == '\r')
            rest.pop_back();
        // Break the paragraph into lines that fit.
        do
        {
            size_t fit = size_t(font->hitTest(rest, wrapWidth, nullptr, nullptr, nullptr));
            if (fit >= rest.size())
            {
                out.lines.push_back(rest);
                break;
            }
            size_t cut = rest.rfind(' ', fit);
            if (cut == std::string::npos || cut == 0)
                cut = fit > 0 ? fit : 1;
            out.lines.push_back(rest.substr(0, cut));
            size_t next = cut;
            while (next < rest.size() && rest[next] == ' ')
                ++next;
            rest = rest.substr(next);
        } while (!rest.empty());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (const std::string& line : out.lines)
        out.width = std::max(out.width, width(line));
    out.height = out.lineHeight * int(out.lines.size());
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
    STooltipTextLayout wrapped;
    if (!(inputHost().wrapTooltipText
              ? inputHost().wrapTooltipText(style.fontName, text, style.wrapWidth, wrapped)
              : wrapTextWithFont(style.fontName, text, style.wrapWidth, wrapped)))
        return;
    RECT area = getTooltipRect();
    area.left += style.frameOffset.left;
    area.top += style.frameOffset.top;
    area.right -= style.frameOffset.right;
    area.bottom -= style.frameOffset.bottom;
    if (area.right < area.left)
        area.right = area.left;
    if (area.bottom < area.top)
        area.bottom = area.top;
    drawTooltipFrame(graphics, area);
    CTextState* font = gAssetManager.findFont(style.fontName);
    if (!font)
        return;
    graphics.pushFont();
    graphics.setFont(font);
    int y = area.top;
    for (const std::string& line : wrapped.lines)
    {
        graphics.drawTextFontColor(area.left, y, line);
        y += wrapped.lineHeight;
    }
    graphics.popFont();
}

void drawTooltipFrame(CGraphics& graphics, const RECT& area)
{
    const STooltipStyle& style = getTooltipStyle();
    CFrame frame;
    frame.setName(style.frameName);
    frame.setOffset(style.frameOffset);
    frame.draw(graphics, area, 0xffffffff);
}

void parseTooltipDefinition(CDataNode& element)
{
    STooltipStyle style = getTooltipStyle();
    if (CDataNodePtr frameElement = element.getChild("frame"))
    {
        CFrame frame;
        frame.setName(style.frameName);
        frame.setOffset(style.frameOffset);
        frame.readXml(*frameElement);
        style.frameName = frame.getName();
        style.frameOffset = frame.getOffset();
        if (const char* wrap = frameElement->getChildTextOrAttribute("wrapwidth"))
            style.wrapWidth = std::atoi(wrap);
    }
    if (CDataNodePtr radialElement = element.getChild("radial"))
    {
        CFrame frame;
        frame.setName(style.radialFrameName);
        frame.setOffset(style.radialFrameOffset);
        frame.readXml(*radialElement);
        style.radialFrameName = frame.getName();
        style.radialFrameOffset = frame.getOffset();
    }
    if (CDataNodePtr fontElement = element.getChild("font"))
    {
        const char* text = fontElement->getText();
        if (!text || !*text)
            text = fontElement->getAttribute("name");
        style.fontName = text ? text : "";
    }
    setTooltipStyle(style);
}
