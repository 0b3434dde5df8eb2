// A message box draws each row of its text whole, as wide as it needs: rows longer than the box's width
// are broken before it draws them.
#include "platform/Dialog.h"

#include <gtest/gtest.h>

TEST(MessageTextWrap, LongRowsBreakAtBlanksOrInPathsAndKeepTheirIndent)
{
    struct Case
    {
        const char* text;
        const char* wrapped;
    };
    const Case cases[] = {
        // Short rows and the breaks already there stay.
        {"Unable to\n/home/x/\n\nStart now.", "Unable to\n/home/x/\n\nStart now."},
        // A long row breaks at its last blank within the width; the blank goes.
        {"one two three four five six", "one two\nthree four\nfive six"},
        // An indented row keeps its indent on the rows it breaks into.
        {"    aaa bbb ccc ddd", "    aaa\n    bbb\n    ccc\n    ddd"},
        // A path without blanks breaks after a "/", a word longer than the width at the width.
        {"/home/someone/data/quillmoor/", "/home/\nsomeone/\ndata/\nquillmoor/"},
        {"abcdefghijklmnop", "abcdefghij\nklmnop"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qmplat::wrapMessageText(c.text, 10), c.wrapped) << c.text;
}
