/*
 * Breaks text into lines that fit a width, and reports where each line starts, the widest line,
 * the total height and each character's right edge within its line. Every round measures the text
 * up to the next line break, decides how many characters the line takes and moves on by that many,
 * so the lines cover the text without gaps. Measuring goes through ITextFit; the CGraphics version
 * just wraps the graphics in one.
 */
#include "render/TextWrap.h"

#include "render/Graphics.h"

#include <algorithm>

namespace
{
class CGraphicsFit : public ITextFit
{
public:
    explicit CGraphicsFit(const CGraphics& graphics) : m_graphics(graphics) {}
    int fitText(const std::string& text, int maxWidth, std::vector<int>& rightEdges,
                int& lineHeight) const override
    {
        int height = 0;
        int fit = m_graphics.hitTestText(text, maxWidth, &rightEdges, nullptr, &height);
        lineHeight = height;
        return fit;
    }

private:
    // Held by reference, so the graphics must outlive this object.
    const CGraphics& m_graphics;
};

bool isBlank(char c)
{
    return c == ' ';
}

// A line may be cut after any of these, but only spaces are swallowed beyond the cut.
bool isBreakSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

void wrapTextLines(std::vector<int>& lineStarts, const ITextFit& fit, const std::string& text, int& width,
                   int& height, std::vector<int>* rightEdgesOut, int wrapWidth, int firstIndent,
                   int nextIndent)
{
    width = 0;
    height = 0;
    lineStarts.clear();
    std::vector<int> temporary;
    std::vector<int>& edges = rightEdgesOut ? *rightEdgesOut : temporary;
    edges.assign(text.size(), 0);

    size_t start = 0;
    bool firstLine = true;
    bool forcedPending = false;
    size_t zeroTakes = 0;
    // Runs at least once, so an empty text still gives one line with its height.
    while (start < text.size() || forcedPending || lineStarts.empty())
    {
        int indent = firstLine ? firstIndent : nextIndent;
        // A line never reaches past the next line break, so only the text up to it (CR LF together)
        // is measured: a long text costs its paragraphs' lengths per line, not its whole rest.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        else if (text[end++] == '\r' && end < text.size() && text[end] == '\n')
            ++end;
        std::string rest = text.substr(start, end - start);
        std::vector<int> lineEdges;
        int lineHeight = 0;
        // The count is held between 0 and the length of the measured text, and the edges are
        // brought to that length, so the indexing below stays in range.
        size_t fitting = size_t(std::max(0, fit.fitText(rest, wrapWidth - indent, lineEdges, lineHeight)));
        fitting = std::min(fitting, rest.size());
        lineEdges.resize(rest.size(), 0);

        // A line break within the fitting part ends the line after it (CR LF counts as one).
        size_t forcedEnd = 0;
        size_t breakAt = rest.find_first_of("\r\n");
        // A break beyond the fitting part does not count yet: the text before it has to be wrapped
        // first.
        if (breakAt != std::string::npos && breakAt < fitting)
        {
            forcedEnd = breakAt + 1;
            if (rest[breakAt] == '\r' && forcedEnd < rest.size() && rest[forcedEnd] == '\n')
                ++forcedEnd;
        }

        // When nothing fits, one character is taken to make progress, unless the next line has a
        // smaller indent and so more room.
        size_t take = 0;
        if (forcedEnd)
            take = forcedEnd;
        else if (fitting == 0)
            take = rest.empty() ? 0 : (nextIndent >= indent ? 1 : 0);
        else if (fitting == rest.size())
            take = rest.size();
        else
        {
            // A first word that ends exactly at the edge is not too long: in "hello world" with 5
            // characters fitting, the blank is at 5.
            size_t firstBlank = rest.find(' ');
            bool wordTooLong = firstBlank == std::string::npos ? rest.size() > fitting : firstBlank > fitting;
            // The next line is wider, so the long word is left whole for it instead of being split
            // here.
            if (nextIndent < indent && wordTooLong)
            {
                while (take < rest.size() && isBlank(rest[take]))
                    ++take;
            }
            else
            {
                size_t cut = fitting;
                // The search starts at the first character that does not fit, so a space just past
                // the edge still ends the line. In "one two three", 7 fitting characters cut at 8,
                // after "two "; 6 cut at 4, after "one ". Without a break space the word is split
                // at the edge.
                for (size_t i = std::min(fitting, rest.size() - 1) + 1; i-- > 0;)
                {
                    if (isBreakSpace(rest[i]))
                    {
                        cut = i + 1;
                        break;
                    }
                }
                take = cut;
                while (take < rest.size() && isBlank(rest[take]))
                    ++take;
            }
        }
        // A line that takes nothing passes its text to the wider lines below; never twice in a row.
        if (take == 0 && !rest.empty() && ++zeroTakes > 1)
            take = 1;
        if (take > 0)
            zeroTakes = 0;

        // Characters taken beyond the edge, such as swallowed spaces, get the last fitting edge
        // and so do not widen the line.
        int lastFitting = fitting > 0 ? lineEdges[fitting - 1] : 0;
        for (size_t i = 0; i < take; ++i)
            edges[start + i] = i < fitting ? lineEdges[i] : lastFitting;
        int lineWidth = take > 0 ? edges[start + take - 1] : 0;
        width = std::max(width, lineWidth);
        height += lineHeight;
        // A line that took nothing has the same start as the one after it, so starts can repeat.
        lineStarts.push_back(int(start));

        // A break matters further only when it ends the text: "a\n", if it fits, gives the starts
        // 0 and 2 and two line heights.
        forcedPending = forcedEnd != 0;
        start += take;
        firstLine = false;
        if (forcedPending && start < text.size())
            forcedPending = false;
        else if (forcedPending)
        {
            // The text ends with a line break: one empty last line.
            lineStarts.push_back(int(start));
            height += lineHeight;
            break;
        }
    }
}

void wrapTextLines(std::vector<int>& lineStarts, const CGraphics& graphics, const std::string& text,
                   int& width, int& height, std::vector<int>* rightEdges, int wrapWidth, int firstIndent,
                   int nextIndent)
{
    CGraphicsFit fit(graphics);
    wrapTextLines(lineStarts, fit, text, width, height, rightEdges, wrapWidth, firstIndent, nextIndent);
}
