/*
 * Checks the path from an outside name to a usable file path. A relative name is first normalised
 * or refused, then joined to a base folder with refusals logged. A last lookup, run on real
 * temporary files, corrects letter case.
 */
#include "base/SafePath.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(SafePath, NormalisesOrRefusesNamesFromOutside)
{
    struct Case
    {
        std::string name;
        bool accepted;
        std::string normalised;
    };
    // Only a part that is exactly ".." counts as climbing, so "a/..b/c.." passes. The NUL case
    // needs its explicit length, or the literal would end after "a".
    const Case cases[] = {
        {"maps/town.png", true, "maps/town.png"},
        {"maps\\town.png", true, "maps/town.png"},
        {"./a//b/./c", true, "a/b/c"},
        {"a/..b/c..", true, "a/..b/c.."},
        {"", false, ""},
        {".", false, ""},
        {"/etc/passwd", false, ""},
        {"\\\\server\\share", false, ""},
        {"C:\\windows", false, ""},
        {"c:evil", false, ""},
        {"..", false, ""},
        {"a/../../b", false, ""},
        {"a\\..\\..\\b", false, ""},
        {std::string("a\0b", 3), false, ""},
    };
    for (const Case& c : cases)
    {
        std::string out;
        EXPECT_EQ(normaliseRelativePath(c.name, out), c.accepted) << c.name;
        if (c.accepted)
        {
            EXPECT_EQ(out, c.normalised) << c.name;
        }
    }
}

TEST(SafePath, JoinLogsRefusals)
{
    CLogCapture log;
    std::string out;
    EXPECT_TRUE(joinSafePath("/data", "x/y.xml", out));
    EXPECT_EQ(out, "/data/x/y.xml");
    EXPECT_FALSE(joinSafePath("/data/", "../y.xml", out));
    // The first join left a path in out, so this shows that a refusal clears it.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains("Refused unsafe path (../y.xml)"));
}

TEST(SafePath, FallsBackToCaseInsensitiveMatch)
{
    CTempDir dir;
    dir.write("Images/Town.PNG", "x");
    EXPECT_EQ(resolvePathIgnoringCase(dir.path(), "images/town.png"), dir.path() + "Images/Town.PNG");
    EXPECT_EQ(resolvePathIgnoringCase(dir.path(), "Images/Town.PNG"), dir.path() + "Images/Town.PNG");
    // Without a match the path comes back as it was asked for, not empty.
    EXPECT_EQ(resolvePathIgnoringCase(dir.path(), "images/none.png"), dir.path() + "images/none.png");
}
