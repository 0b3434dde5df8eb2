#include "io/XmlText.h"
#include "io/DataNode.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Regression: the parser read "&#8364;" as "\xAC", the low byte of the number. A reference past 255 reads
// as the code page 1252 byte of its character, or "?" where the code page has none; references up to 255
// stay the bytes they name, and CDATA sections and comments are not read for references.
TEST(XmlText, ReferencesPast255ReadAsTheCodePagesCharacters)
{
    const struct
    {
        const char* xml;
        const char* text;
        const char* attribute;
    } cases[] = {
        {"<p>&#8364;</p>", "\x80", ""},
        {"<p>&#x20ac; &#x20AC;</p>", "\x80 \x80", ""},
        {"<p a=\"&#8240;&#x153;\">&#8482;</p>", "\x99", "\x89\x9C"},
        {"<p>&#12354;&#172;&#x10FFFF;&#1114112;&#99999999999999999999;</p>", "?\xAC???", ""},
        {"<p>&#128;&#233;&#0233;&#255;</p>", "\x80\xE9\xE9\xFF", ""},
        {"<p><![CDATA[&#8364;]]></p>", "&#8364;", ""},
        {"<p>&#338;<!-- &#8364; --></p>", "\x8C", ""},
        {"<p>&#8364 &#;&amp;#8364;</p>", nullptr, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        CDataNodePtr root = parseXmlText(c.xml, "t.xml");
        if (!c.text)
        {
            // A broken reference is the parser's to judge, as before.
            std::string mapped;
            EXPECT_FALSE(mapWideCharacterReferences(c.xml, mapped));
            continue;
        }
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(std::string(root->getText() ? root->getText() : ""), c.text);
        const char* attribute = root->getAttribute("a");
        EXPECT_EQ(std::string(attribute ? attribute : ""), c.attribute);
    }
    // A text without such a reference is not copied.
    std::string untouched = "kept";
    EXPECT_FALSE(mapWideCharacterReferences("<p>&#233; &amp; <![CDATA[&#8364;]]></p>", untouched));
    EXPECT_EQ(untouched, "kept");
}
} // namespace
