#include "base/NodeName.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// One mapping names every node and element: the cases below are what scripts, files and peers give it.
TEST(NodeName, MapsEveryNameToAValidNodeName)
{
    struct Case
    {
        std::string name;
        std::string expected;
    } cases[] = {
        {"7", "id-7"},
        {"8", "id-8"},
        {"12", "id-12"},
        {"22", "id-22"},
        {"3rd", "id-3rd"},
        {"9s", "id-9s"},
        {"1st level", "id-1st_level"},
        {"hero one", "hero_one"},
        {"a.b", "a_b"},
        {"x@mod", "x_mod"},
        {"XmlData", "_XmlData"},
        {"xmLx", "_xmLx"},
        {"xm", "xm"},
        {"plain", "plain"},
        {"A & B <c>", "A___B__c_"},
        {"-lead.ok:x", "_lead_ok:x"},
        {"\"q\"/\\@%", "_q_____"},
        {"caf\xe9", "caf\xe9"},
        {"tab\there", "tab_here"},
        {"a\xd7", "a_"},
        {"\xb7x", "_x"},
        {std::string("a\0b", 3), "a_b"},
        // Names stored by earlier versions stay what they are.
        {"_", "_"},
        {"_2", "_2"},
        {"id-7", "id-7"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        const std::string mapped = makeNodeName(c.name);
        EXPECT_EQ(mapped, c.expected) << c.name;
        EXPECT_GE(mapped.size(), c.name.size()) << "never shorter: " << c.name;
        EXPECT_EQ(makeNodeName(mapped), mapped) << "a node name maps to itself: " << c.name;
        EXPECT_EQ(isNodeName(mapped), !c.name.empty()) << c.name;
        EXPECT_EQ(isNodeName(c.name), !c.name.empty() && mapped == c.name) << c.name;
    }
    // Texts that merged into one record when only the first character was replaced stay apart.
    const std::set<std::string> distinct = {makeNodeName("7"),  makeNodeName("8"), makeNodeName("12"),
                                            makeNodeName("22"), makeNodeName("3"), makeNodeName("4")};
    EXPECT_EQ(distinct.size(), 6u);
}

TEST(NodeName, MapsEveryNameOfAPathAndPattern)
{
    struct Case
    {
        const char* path;
        const char* asPath;
        const char* asPattern;
    } cases[] = {
        {"7", "id-7", "id-7"},
        {"enc.2", "enc.id-2", "enc.id-2"},
        {"hero one.3rd", "hero_one.id-3rd", "hero_one.id-3rd"},
        {"..x.1", "..x.id-1", "..x.id-1"},
        {"1st value@notes 2", "id-1st_value@notes 2", "id-1st_value@notes 2"},
        {"a..b", "a..b", "a..b"},
        {"a.", "a.", "a."},
        {".", ".", "."},
        {"", "", ""},
        {"h.*", "h._", "h.*"},
        {"*.*@*", "_._@*", "*.*@*"},
        // A name with a "*" in a pattern is compared as it is: no node is named ab* or id-*, so it
        // matches none (mapped, ab* was ab_ and matched the node ab_).
        {"a.**", "a.__", "a.**"},
        {"pq.ab*", "pq.ab_", "pq.ab*"},
        {"a.id-*@*", "a.id-_@*", "a.id-*@*"},
        {"x@", "x@", "x@"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(makeNodePath(c.path), c.asPath) << c.path;
        EXPECT_EQ(makeNodePattern(c.path), c.asPattern) << c.path;
        EXPECT_EQ(makeNodePath(makeNodePath(c.path)), c.asPath) << c.path;
    }
}
