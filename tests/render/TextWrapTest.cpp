#include "render/TextWrap.h"

#include <gtest/gtest.h>

namespace
{
// Every character is 10 pixels wide; lines are 12 high.
class CFixedFit : public ITextFit
{
public:
    int fitText(const std::string& text, int maxWidth, std::vector<int>& rightEdges,
                int& lineHeight) const override
    {
        lineHeight = 12;
        rightEdges.assign(text.size(), 0);
        int count = 0;
        for (size_t i = 0; i < text.size() && int(i + 1) * 10 <= maxWidth; ++i)
            rightEdges[i] = int(++count) * 10;
        return count;
    }
};

std::vector<std::string> wrap(const std::string& text, int wrapWidth, int firstIndent, int nextIndent,
                              int* width = nullptr, int* height = nullptr)
{
    std::vector<int> starts;
    int w = 0, h = 0;
    wrapTextLines(starts, CFixedFit(), text, w, h, nullptr, wrapWidth, firstIndent, nextIndent);
    if (width)
        *width = w;
    if (height)
        *height = h;
    std::vector<std::string> lines;
    for (size_t i = 0; i < starts.size(); ++i)
    {
        size_t end = i + 1 < starts.size() ? size_t(starts[i + 1]) : text.size();
        lines.push_back(text.substr(size_t(starts[i]), end - size_t(starts[i])));
    }
    return lines;
}
} // namespace

TEST(TextWrap, BreaksLines)
{
    using Lines = std::vector<std::string>;
    struct Case
    {
        const char* text;
        int wrapWidth, firstIndent, nextIndent;
        Lines expected;
    } cases[] = {
        {"", 100, 0, 0, {""}},
        {"short", 100, 0, 0, {"short"}},
        {"one two three", 80, 0, 0, {"one two ", "three"}},
        {"one  two", 40, 0, 0, {"one  ", "two"}},
        // A word wider than the width is cut at the width when the next lines are no wider.
        {"abcdefghij", 40, 0, 0, {"abcd", "efgh", "ij"}},
        {"a\nb\r\nc\rd", 100, 0, 0, {"a\n", "b\r\n", "c\r", "d"}},
        // Lines are measured up to the next break only: wrapping and cutting go on across paragraphs.
        {"abcdef\ngh", 40, 0, 0, {"abcd", "ef\n", "gh"}},
        {"ab cd\r\nef gh", 30, 0, 0, {"ab ", "cd\r\n", "ef ", "gh"}},
        // A text that ends with a line break gets an empty last line.
        {"end\n", 100, 0, 0, {"end\n", ""}},
        // The first line is indented further than the rest: a long first word moves to the wider line.
        {"abcdefgh ij", 100, 40, 0, {"", "abcdefgh ", "ij"}},
        {"  abcdefgh", 100, 40, 0, {"  ", "abcdefgh"}},
        {"ab cd ef", 50, 20, 0, {"ab ", "cd ef"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrap(c.text, c.wrapWidth, c.firstIndent, c.nextIndent), c.expected) << c.text;
}

TEST(TextWrap, SizeAndRightEdges)
{
    int width = 0, height = 0;
    wrap("one two three", 80, 0, 0, &width, &height);
    EXPECT_EQ(width, 80); // "one two " with its trailing blank fits
    EXPECT_EQ(height, 24);

    std::vector<int> starts, edges;
    int w = 0, h = 0;
    wrapTextLines(starts, CFixedFit(), "ab   cd", w, h, &edges, 30, 0, 0);
    ASSERT_EQ(starts, (std::vector<int>{0, 5}));
    // Blanks taken beyond the fitting part add no width.
    EXPECT_EQ(edges, (std::vector<int>{10, 20, 30, 30, 30, 10, 20}));
    EXPECT_EQ(w, 30);

    // Nothing fits and the next lines are no wider: one character per line.
    wrapTextLines(starts, CFixedFit(), "xy", w, h, &edges, 5, 0, 0);
    EXPECT_EQ(starts, (std::vector<int>{0, 1}));
    EXPECT_EQ(edges, (std::vector<int>{0, 0}));
}
