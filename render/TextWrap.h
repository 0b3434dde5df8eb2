// Breaks a text into lines that fit a width: the one wrapper behind every multi-line text. Line
// breaks in the text force new lines; long words are cut when the following lines are no wider.
#pragma once

#include <string>
#include <vector>

class CGraphics;

// How many characters of a text fit a width with a font, and their right edges (relative to the
// text's start): rightEdges[i] for every character i below the returned count.
class ITextFit
{
public:
    virtual ~ITextFit() = default;
    virtual int fitText(const std::string& text, int maxWidth, std::vector<int>& rightEdges,
                        int& lineHeight) const = 0;
};

// lineStarts: the offset of each line. width/height: the widest line and the sum of the line heights.
// rightEdges (optional, one per character of text): each character's right edge within its line;
// characters taken beyond the fitting part add no width.
void wrapTextLines(std::vector<int>& lineStarts, const ITextFit& fit, const std::string& text, int& width,
                   int& height, std::vector<int>* rightEdges, int wrapWidth, int firstIndent, int nextIndent);
// The same with the current font of a drawing surface.
void wrapTextLines(std::vector<int>& lineStarts, const CGraphics& graphics, const std::string& text,
                   int& width, int& height, std::vector<int>* rightEdges, int wrapWidth, int firstIndent,
                   int nextIndent);
