/*
 * Holds the dice of a chat entry with their results, modifier and display mode, turns them to and
 * from a compact text, and lays them out and draws them. Shapes and results sit in two parallel
 * lists, and a die past the end of the results has none yet. Layout takes two passes that must
 * agree: measure picks the number of columns and the box size, and draw works the columns back out
 * of the box it is given. Both passes read the same global layout, which the definition parser
 * fills and the reset function restores. Die shapes and icons come through a seam that may be
 * empty, in which case no die can be added and no icon is found.
 */
#include "chat/DieBox.h"

#include "base/Util.h"
#include "chat/ChatEntry.h"
#include "chat/DieShapeSeam.h"
#include "io/DataNode.h"
#include "render/Bitmap.h"
#include "render/DieGeometry.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"

#include <algorithm>
#include <climits>

// Read by both measure and draw, so a change between the two passes leaves boxes whose size no
// longer fits their contents; measure again after changing it.
SDieBoxLayout gDieBoxLayout;

namespace
{
// Null when no shape source is installed; measure and draw treat a null icon as having zero size.
CBitmap* iconOf(const std::string& shape)
{
    return dieShapeSeam().get() ? dieShapeSeam()->dieShapeIcon(shape) : nullptr;
}

int textWidthIn(const std::string& fontName, const std::string& text)
{
    CTextState* font = gResourceTable.findFont(fontName);
    if (!font || text.empty())
        return 0;
    int width = 0;
    int height = 0;
    font->measureText(text, width, height);
    return width;
}

// A missing or unreadable number gives 0, not the value the layout held before.
int readLayoutNumber(CDataNode& element, const char* name)
{
    const char* text = element.getChildTextOrAttribute(name);
    int32_t value = 0;
    return text && parseChatInteger(text, value) ? value : 0;
}
} // namespace

// Reads an optional sign and decimal digits after leading blanks or tabs. Whatever follows the
// digits is ignored, so "12x" gives 12. On failure value is left untouched, which lets callers
// keep a default.
bool parseChatInteger(const std::string& text, int32_t& value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t number = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    {
        number = number * 10 + (text[i++] - '0');
        ++digits;
        // Stopping here keeps the 64-bit sum from overflowing on long digit runs. The limit is one
        // above INT_MAX so that "-2147483648" gets through; the unsigned "2147483648" is refused
        // by the range check after the sign is applied.
        if (number > int64_t(INT_MAX) + 1)
            return false;
    }
    if (digits == 0)
        return false;
    if (negative)
        number = -number;
    if (number > INT_MAX || number < INT_MIN)
        return false;
    value = int32_t(number);
    return true;
}

void CDieBox::addDie(int32_t result, const std::string& shape, bool atFront)
{
    if (!dieShapeSeam().get() || !dieShapeSeam()->hasDieShape(shape))
        return;
    if (atFront)
    {
        // Both lists grow at the front together, so the existing pairs keep their partners.
        m_dice.insert(m_dice.begin(), shape);
        m_results.insert(m_results.begin(), result);
        return;
    }
    // Results run parallel to the dice from the front: a die after one without a result has none either.
    if (m_results.size() < m_dice.size())
    {
        // The given result is dropped. With dice d6, d8 and the single result 4, storing a 5 for a
        // new die would make it the d8's result.
        m_dice.push_back(shape);
        return;
    }
    m_dice.push_back(shape);
    m_results.push_back(result);
}

// Adds a die without a result. Once one has been appended, addDie at the back stores no results
// either until the lists are equally long again.
void CDieBox::addShape(const std::string& shape, bool atFront)
{
    if (!dieShapeSeam().get() || !dieShapeSeam()->hasDieShape(shape))
        return;
    if (atFront)
        m_dice.insert(m_dice.begin(), shape);
    else
        m_dice.push_back(shape);
}

int32_t CDieBox::computeTotal() const
{
    // Summed in 64 bits and clamped at the end, so large results cannot wrap. Results count with
    // their own sign; a "-" in the die's name is not looked at here.
    int64_t total = m_modifier;
    for (int32_t result : m_results)
        total += result;
    return int32_t(std::clamp<int64_t>(total, INT_MIN, INT_MAX));
}

// Checks each result against the lowest and highest face value of its die's solid. Without a shape
// source nothing can be checked and the box passes. Dice with no model or with a script are
// skipped, as their results have no face range to compare with. Only a false return sets failed,
// to text such as "d6=9".
bool CDieBox::resultsWithinFaces(std::string& failed) const
{
    IDieShapeSource* shapes = dieShapeSeam().get();
    if (shapes == nullptr)
        return true;
    for (size_t i = 0; i < m_results.size() && i < m_dice.size(); ++i)
    {
        const bool against = !m_dice[i].empty() && m_dice[i][0] == '-';
        const std::string bare = against ? m_dice[i].substr(1) : m_dice[i];
        const int model = shapes->dieShapeModel(bare);
        if (model < 0 || shapes->dieShapeHasScript(bare))
            continue;
        const DieSolid& solid = dieSolid(model);
        int low = INT_MAX;
        int high = INT_MIN;
        for (int row = 0; row < solid.faceCount; ++row)
        {
            low = std::min(low, solid.faceValue(row));
            high = std::max(high, solid.faceValue(row));
        }
        const int32_t result = m_results[i];
        // A die counting against the total may carry its result with either sign: with faces 1 to
        // 6, both 4 and -4 pass for "-d6".
        if ((result >= low && result <= high) || (against && result >= -high && result <= -low) ||
            result == kNoResult)
            continue;
        failed = m_dice[i] + "=" + std::to_string(result);
        return false;
    }
    return true;
}

// Writes dice, modifier and display mode separated by colons: a d6 showing 4 and a -d4 showing 2,
// with modifier 3 and mode 1, give "d6=4,-d4=2:3:1". A die without a result is written as its bare
// name.
std::string CDieBox::toDiceText() const
{
    std::string text;
    for (size_t i = 0; i < m_dice.size(); ++i)
    {
        if (i > 0)
            text += ',';
        text += m_dice[i];
        if (i < m_results.size())
            text += '=' + std::to_string(m_results[i]);
    }
    text += ':' + std::to_string(m_modifier) + ':' + std::to_string(m_displayMode);
    return text;
}

// Reverse of toDiceText. Null with malformed false means there was no text; null with malformed
// true means the text was too long or named too many dice. An unreadable modifier or mode keeps
// the new box's default.
std::shared_ptr<CDieBox> CDieBox::fromDiceText(const std::string& text, bool& malformed)
{
    malformed = false;
    if (text.empty())
        return nullptr;
    // Tested before splitting, so an oversized text costs no further work.
    if (text.size() > CChatMessage::kMaxDiceTextLength)
    {
        malformed = true;
        return nullptr;
    }
    auto box = std::make_shared<CDieBox>();
    const std::vector<std::string> parts = splitString(text, ":", nullptr);
    if (!parts.empty())
    {
        const std::vector<std::string> dice = splitString(parts[0], ",", nullptr);
        if (dice.size() > kMaxWireDice)
        {
            malformed = true;
            return nullptr;
        }
        for (const std::string& piece : dice)
        {
            const size_t equals = piece.find('=');
            int32_t result = 0;
            // Pieces without a readable result are skipped, so a die written as a bare name does
            // not come back. Unknown shapes are dropped later by addDie.
            if (equals == std::string::npos || !parseChatInteger(piece.substr(equals + 1), result))
                continue;
            box->addDie(result, piece.substr(0, equals), false);
        }
    }
    int32_t value = 0;
    if (parts.size() > 1 && parseChatInteger(parts[1], value))
        box->m_modifier = value;
    if (parts.size() > 2 && parseChatInteger(parts[2], value))
        box->m_displayMode = value;
    return box;
}

// A box without dice shows its modifier even when that is 0, as it would otherwise be blank.
bool CDieBox::showsTexts() const
{
    return m_modifier != 0 || m_displayMode != 0 || m_dice.empty();
}

std::string CDieBox::modifierText() const
{
    // Negative numbers bring their own sign, and a modifier standing alone takes no plus. Beside
    // dice, 3 becomes "+3" and 0 becomes empty.
    if (m_dice.empty() || m_modifier < 0)
        return std::to_string(m_modifier);
    if (m_modifier > 0)
        return "+" + std::to_string(m_modifier);
    return std::string();
}

std::string CDieBox::totalText(const CChatEntry* entry) const
{
    if (!entry || m_displayMode == 0)
        return std::string();
    // The leading blank separates the total from the modifier drawn directly before it.
    return " " + std::to_string(entry->getDisplayedTotal());
}

int CDieBox::textWidth(const CChatEntry* entry) const
{
    if (!showsTexts())
        return 0;
    int width = textWidthIn(gDieBoxLayout.modifierFontName, modifierText()) +
                textWidthIn(gDieBoxLayout.totalFontName, totalText(entry));
    if (!m_dice.empty())
        width += gDieBoxLayout.tailMargin;
    return width;
}

// Sizes the box around the icons' centre points, not their outer edges, so n columns add only n -
// 1 icon widths. The first die's icon sets the spacing for the whole grid.
void CDieBox::measure(CChatEntry* entry, int& width, int& height, int availableWidth)
{
    const int margin = gDieBoxLayout.margin;
    width = textWidth(entry) + 2 * margin;
    height = 2 * margin;
    if (m_dice.empty())
        return;
    CBitmap* icon = iconOf(m_dice.front());
    const int w = icon ? icon->getWidth() : 0;
    const int h = icon ? icon->getHeight() : 0;
    if (w <= 0 || h <= 0)
        return;
    const int count = int(std::min<size_t>(m_dice.size(), INT_MAX));
    // With margin 10, icons 32 wide, no texts and 116 available, (32 + 116 - 20) / 32 gives 4
    // columns. Five dice then need 2 rows, and the width becomes 20 + 3 * 32 = 116. At least one
    // column is kept however narrow the space.
    const int columns = std::max(1, (w + availableWidth - width) / w);
    const int rows = (count + columns - 1) / columns;
    if (rows > 1)
    {
        width += w * (columns - 1);
        height += h * (rows - 1);
    }
    else
        width += w * (count - 1);
}

void CDieBox::draw(CChatEntry* entry, CGraphics& graphics, const RECT& box, const RECT* clip)
{
    const int margin = gDieBoxLayout.margin;
    const int texts = textWidth(entry);
    int gridWidth = 0;
    int columns = 1;
    if (!m_dice.empty())
    {
        CBitmap* first = iconOf(m_dice.front());
        const int w = first ? first->getWidth() : 0;
        // The box was measured to hold the grid points between its margins: one column per icon width
        // of that span, plus the first point.
        columns = w > 0 ? std::max(1, int(box.right - box.left - texts - 2 * margin) / w + 1) : 1;
        // Spans only the columns in use, since there may be fewer dice than columns.
        gridWidth = w * (int(std::min<size_t>(m_dice.size(), size_t(columns))) - 1);
    }
    // Drawn first so that icons and texts lie on top of it.
    if (CBitmapFrame* frame = gResourceTable.findFrame(gDieBoxLayout.frameName))
        frame->draw(graphics, RECT{box.left, box.top, box.left + 2 * margin + gridWidth + texts, box.bottom},
                    0xffffffff, clip);
    CTextState* resultFont = gResourceTable.findFont(gDieBoxLayout.resultFontName);
    int x = margin;
    int y = margin;
    int column = 0;
    int lastIconWidth = 0;
    for (size_t i = 0; i < m_dice.size(); ++i)
    {
        CBitmap* icon = iconOf(m_dice[i]);
        const int w = icon ? icon->getWidth() : 0;
        const int h = icon ? icon->getHeight() : 0;
        lastIconWidth = w;
        const int cx = box.left + x;
        const int cy = box.top + y;
        // Grid points are icon centres, so the first icon reaches half its width left of the
        // margin line.
        if (icon)
            graphics.drawBitmap(icon, cx - w / 2, cy - h / 2, 0xffffffff, clip);
        if (i < m_results.size() && resultFont)
        {
            std::string result;
            // This shape shows only the sign of its result; a zero draws no text.
            if (m_dice[i] == "dF")
                result = m_results[i] > 0 ? "+" : m_results[i] < 0 ? "-" : "";
            else
                result = std::to_string(m_results[i]);
            if (!result.empty())
            {
                int tw = 0;
                int th = 0;
                resultFont->measureText(result, tw, th);
                resultFont->drawText(graphics, cx - tw / 2, cy - th / 2, result, resultFont->getColor(),
                                     clip);
            }
        }
        if (++column >= columns)
        {
            column = 0;
            x = margin;
            y += h;
        }
        else
            x += w;
    }
    if (!showsTexts())
        return;
    // Starts the texts at the right edge of an icon in the last used column, half an icon past its
    // centre.
    const int textX = box.left + margin + gridWidth + lastIconWidth / 2;
    const std::string modifier = modifierText();
    int modifierWidth = 0;
    if (CTextState* font = gResourceTable.findFont(gDieBoxLayout.modifierFontName))
    {
        modifierWidth = textWidthIn(gDieBoxLayout.modifierFontName, modifier);
        if (!modifier.empty())
            font->drawText(graphics, textX, (box.top + box.bottom - font->getHeight()) / 2, modifier,
                           font->getColor(), clip);
    }
    const std::string total = totalText(entry);
    if (CTextState* font = gResourceTable.findFont(gDieBoxLayout.totalFontName); font && !total.empty())
    {
        // When both numbers use the same default font, the total gets a fixed grey; otherwise it
        // would have the modifier's colour too.
        const bool defaults =
            gDieBoxLayout.modifierFontName == "diemod" && gDieBoxLayout.totalFontName == "diemod";
        font->drawText(graphics, textX + modifierWidth, (box.top + box.bottom - font->getHeight()) / 2, total,
                       defaults ? 0xffafafafu : font->getColor(), clip);
    }
}

// Elements and names that are absent leave the current layout as it is, so several definitions can
// add up.
void parseDieBoxDefinition(CDataNode& element)
{
    if (CDataNodePtr frame = element.getChild("frame"))
        if (const char* name = frame->getTextOrAttribute("name"))
            gDieBoxLayout.frameName = name;
    if (CDataNodePtr margin = element.getChild("margin"))
    {
        // A margin element replaces both numbers: one that gives only "value" sets the tail margin
        // to 0.
        gDieBoxLayout.margin = readLayoutNumber(*margin, "value");
        gDieBoxLayout.tailMargin = readLayoutNumber(*margin, "numbertailmargin");
    }
    if (CDataNodePtr secret = element.getChild("secreticon"))
        if (const char* name = secret->getTextOrAttribute("name"))
            gDieBoxLayout.secretIconName = name;
    if (CDataNodePtr font = element.getChild("font"))
    {
        if (const char* name = font->getChildTextOrAttribute("modifier"))
            gDieBoxLayout.modifierFontName = name;
        if (const char* name = font->getChildTextOrAttribute("total"))
            gDieBoxLayout.totalFontName = name;
        if (const char* name = font->getChildTextOrAttribute("dieresult"))
            gDieBoxLayout.resultFontName = name;
    }
}

void resetDieBoxLayout()
{
    // Saved before the assignment below overwrites it: the secret icon's name is the one setting
    // that outlives a reset.
    const std::string secret = gDieBoxLayout.secretIconName;
    gDieBoxLayout = SDieBoxLayout();
    gDieBoxLayout.secretIconName = secret;
}
