/*
 * Fixes the exact results of the general helpers: text clean-up and splitting, number formatting,
 * XML and URL escaping, time stamps, segment crossing and host:port text. Most tests compare
 * literal input with literal output, edge cases such as null, empty and zero included. Where a
 * helper has a counterpart, as with escaping line breaks or showing a host and port, the result is
 * also fed back through it. The time stamps have no fixed value, so they are checked by order and
 * range.
 */
#include "base/Util.h"

#include "content/RulesetManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

TEST(UtilText, NormalizeLineBreaks)
{
    EXPECT_EQ(normalizeLineBreaks("a\rb\r\nc\nd", '\n'), "a\nb\nc\nd");
    // Only "\r\n" counts as one break; "\n\r" is two, hence two bars.
    EXPECT_EQ(normalizeLineBreaks("a\n\rb", '|'), "a||b");
    // Tabs and control characters below the blank become blanks, while 0x7f and bytes above it
    // stay.
    EXPECT_EQ(normalizeLineBreaks("a\tb\x01", '\n'), "a b ");
    EXPECT_EQ(normalizeLineBreaks("\xe9\x7f", '\n'), "\xe9\x7f");
}

TEST(UtilText, TrimChars)
{
    // A null set trims nothing, and a text made up of set characters alone ends up empty, even
    // when trimmed from one side.
    struct Case
    {
        const char* text;
        const char* set;
        bool start, end;
        const char* expected;
    } cases[] = {
        {"--x--", "-", true, true, "x"},         {"---", "-", true, true, ""},
        {"--x--", "-", true, false, "x--"},      {"--x--", "-", false, true, "--x"},
        {"--x--", nullptr, true, true, "--x--"}, {"", "-", true, true, ""},
        {"---", "-", false, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimChars(c.text, c.set, c.start, c.end), c.expected) << c.text;
}

TEST(UtilText, SplitString)
{
    using List = std::vector<std::string>;
    // A run of separators counts as one. Leading blanks still yield one empty entry, trailing ones
    // none.
    EXPECT_EQ(splitString("  a  b ", " ", nullptr), (List{"", "a", "b"}));
    // The third argument lists characters stripped from the pieces, here the option dashes and
    // slashes.
    EXPECT_EQ(splitString("--p1802/", " ", "-/"), (List{"p1802"}));
    EXPECT_EQ(splitString("-p2000 /c", " ", "-/"), (List{"p2000", "c"}));
    EXPECT_EQ(splitString("", " ", nullptr), List{});
    EXPECT_EQ(splitString("a,b,,c", ",", nullptr), (List{"a", "b", "c"}));
    EXPECT_EQ(splitString("a", ",", nullptr), (List{"a"}));
    EXPECT_EQ(splitString("10,20,300,200", ",", nullptr), (List{"10", "20", "300", "200"}));
}

TEST(UtilText, EscapeAndUnescapeLineBreaks)
{
    EXPECT_EQ(escapeLineBreaks("a\r\nb\\c"), "a\\r\\nb\\\\c");
    // An escaped "\r\n" comes back as a single "\n", so only texts without "\r" survive the round
    // trip below unchanged.
    EXPECT_EQ(unescapeLineBreaks("a\\r\\nb\\\\c"), "a\nb\\c");
    EXPECT_EQ(unescapeLineBreaks("a\\tb"), "a b");
    // A lone backslash at the end has nothing to escape and is kept.
    EXPECT_EQ(unescapeLineBreaks("end\\"), "end\\");
    EXPECT_EQ(unescapeLineBreaks(nullptr), "");
    std::string text = "one\ntwo\\three";
    EXPECT_EQ(unescapeLineBreaks(escapeLineBreaks(text).c_str()), text);
}

TEST(UtilNumbers, FormatInteger)
{
    EXPECT_EQ(formatInteger(5, true), "+5");
    EXPECT_EQ(formatInteger(5, false), "5");
    // Zero takes no plus sign even when one is asked for.
    EXPECT_EQ(formatInteger(0, true), "0");
    EXPECT_EQ(formatInteger(-7, true), "-7");
}

TEST(UtilNumbers, FormatDecimal)
{
    const float inf = std::numeric_limits<float>::infinity();
    // A minDecimals of -1 drops the point from whole numbers, 0 keeps it ("3.") and higher values
    // pad with zeros. maxDecimals is a ceiling, not a target: 1234.5678 with 3 shows only two
    // decimals. Padding does not touch infinity, and 1e20 lies beyond 64-bit integers yet is
    // written out in full.
    struct Case
    {
        float value;
        bool plus;
        int minDecimals, maxDecimals;
        const char* expected;
    } cases[] = {
        {2.5f, false, -1, -1, "2.5"},
        {3.0f, false, -1, -1, "3"},
        {0.125f, false, -1, -1, "0.125"},
        {1.000001f, false, -1, -1, "1"},
        {3.0f, false, 0, -1, "3."},
        {2.5f, false, 3, 5, "2.500"},
        {2.5f, true, -1, 5, "+2.5"},
        {-2.5f, true, -1, 5, "-2.5"},
        {1234.5678f, false, -1, 3, "1234.57"},
        {0.333333f, false, -1, 9, "0.3333"},
        {1e20f, false, -1, -1, "100000002004087734272"},
        // log10 of 0 is minus infinity: zero has no decimals to count.
        {0.0f, false, -1, -1, "0"},
        {0.0f, true, 0, -1, "0."},
        {0.0f, false, 2, 5, "0.00"},
        {std::nanf(""), false, -1, -1, "nan"},
        {inf, true, -1, -1, "+inf"},
        {-inf, false, 2, -1, "-inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDecimal(c.value, c.plus, c.minDecimals, c.maxDecimals), c.expected) << c.value;
}

TEST(UtilXml, EscapeXml)
{
    // The byte is read as unsigned: 0xE9 is 233, also where char is signed.
    EXPECT_EQ(escapeXml("\xe9"), "&#233;");
    // The apostrophe may stay because the root's attributes are written in double quotes.
    EXPECT_EQ(escapeXml("it's"), "it's");
    EXPECT_EQ(escapeXml("<a href=\"x\">&</a>\n"), "&#60;a href=&#34;x&#34;&#62;&#38;&#60;/a&#62;&#10;");
}

TEST(UtilXml, ParseVersion)
{
    // The major number counts thousands and the minor is a whole number, not a fraction: 3.10
    // gives 3 * 1000 + 10 = 3010 and so ranks above 3.3 with 3003.
    EXPECT_EQ(parseVersion("3.3"), 3003);
    EXPECT_EQ(parseVersion("2"), 2000);
    EXPECT_EQ(parseVersion("3.10"), 3010);
    EXPECT_EQ(parseVersion("abc"), 0);
    EXPECT_EQ(parseVersion(nullptr), 0);
}

TEST(UtilXml, WriteXmlRootStart)
{
    std::ostringstream out;
    // A null integrity text and an empty release each leave their attribute out.
    writeXmlRootStart(out, nullptr, 3010, "");
    writeXmlRootEnd(out);
    EXPECT_EQ(out.str(),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.10\">\n</root>\n");

    std::ostringstream defaults;
    // Version 0 stands for the default, written as 3.3.
    writeXmlRootStart(defaults, nullptr, 0, nullptr);
    EXPECT_EQ(defaults.str(), "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n");
}

// A ruleset release or an integrity text holding "&" or a quote once made every saved database
// unreadable: the attribute values must be escaped.
TEST(UtilXml, WriteXmlRootStartEscapesAttributes)
{
    std::ostringstream out;
    // The integrity text is the second argument and the release the last, but the release is
    // written first.
    writeXmlRootStart(out, "a\"b", 3003, "Rules & Co:2|\"x\"");
    EXPECT_EQ(out.str(),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
              "<root version=\"3.3\" release=\"Rules &#38; Co:2|&#34;x&#34;\" integrity=\"a&#34;b\">\n");
}

TEST(UtilText, UrlEncode)
{
    // A blank becomes %20, not a plus sign, and the hex digits are lower case.
    EXPECT_EQ(urlEncode("a b/\xe9"), "a%20b%2f%e9");
    EXPECT_EQ(urlEncode("Az09-._~"), "Az09-._~");
}

TEST(UtilTime, TimeStamps)
{
    std::string first = makeUniqueTimeStamp();
    std::string second = makeUniqueTimeStamp();
    EXPECT_GE(first.size(), 8u);
    // Two calls in a row usually fall within the same second, yet the second stamp must be
    // greater.
    EXPECT_LT(std::stoll(first), std::stoll(second));

    std::string day = makeDayTimeStamp();
    long long midnight = std::stoll(day);
    long long now = (long long)time(nullptr);
    EXPECT_LE(midnight, now);
    // The day on which clocks go back has 25 hours, so midnight may lie that far behind.
    EXPECT_GT(midnight, now - 25 * 3600);
    time_t t = time_t(midnight);
    tm local{};
    localtime_r(&t, &local);
    // The sum is zero only if hour, minute and second are all zero, which ties the stamp to local
    // midnight, not UTC.
    EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0);
}

TEST(UtilGeometry, SegmentsIntersect)
{
    // The eight numbers are x and y of both ends of the first segment, then of the second.
    struct Case
    {
        int c[8];
        bool hit;
        int x, y;
    } cases[] = {
        {{0, 0, 10, 10, 0, 10, 10, 0}, true, 5, 5},
        {{0, 0, 10, 0, 0, 5, 10, 5}, false, 0, 0},   // parallel
        {{0, 0, 10, 0, 5, 0, 20, 0}, false, 0, 0},   // collinear
        {{0, 0, 10, 0, 10, 0, 10, 10}, true, 10, 0}, // touching at an end point
        {{0, 0, 10, 10, 20, 0, 11, 9}, false, 0, 0}, // the lines cross beyond the segments
        {{0, 0, 3, 0, 1, -1, 2, 1}, true, 2, 0},     // 1.5 rounds away from zero
        {{0, 0, -3, 0, -1, -1, -2, 1}, true, -2, 0},
        // Products beyond 32 bits once wrapped and gave a wrong or no crossing.
        {{-100000, -100000, 100000, 100000, -100000, 100000, 100000, -100000}, true, 0, 0},
        {{0, 0, 2000000000, 2000000000, 0, 2000000000, 2000000000, 0}, true, 1000000000, 1000000000},
        {{-2147483647, 0, 2147483647, 0, 7, -2147483647, 7, 2147483647}, true, 7, 0},
    };
    for (const Case& c : cases)
    {
        int x = 0, y = 0;
        bool hit = segmentsIntersect(c.c[0], c.c[1], c.c[2], c.c[3], c.c[4], c.c[5], c.c[6], c.c[7], x, y);
        EXPECT_EQ(hit, c.hit) << c.c[0] << "," << c.c[1] << " " << c.c[4] << "," << c.c[5];
        // The point means something only for a crossing, so a wrong verdict is reported once,
        // without further mismatches.
        if (hit && c.hit)
        {
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
        }
    }
}

// An address and a port read back as they were shown: an IPv6 address stands in brackets, so that its own
// colons do not run into the port's ("::1:1802" read as the host "::1:1802" without a port).
TEST(UtilText, HostAndPortAreShownSoThatTheyReadBack)
{
    struct SCase
    {
        const char* host;
        int port;
        const char* shown;
    };
    // A colon in the host calls for brackets, and a host that already has them does not get a
    // second pair.
    const SCase cases[] = {
        {"127.0.0.1", 1802, "127.0.0.1:1802"},
        {"tavern.example", 1803, "tavern.example:1803"},
        {"::1", 1802, "[::1]:1802"},
        {"fd51:7100::2", 1802, "[fd51:7100::2]:1802"},
        {"fe80::1%lo", 1802, "[fe80::1%lo]:1802"},
        {"[::1]", 1802, "[::1]:1802"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.host);
        const std::string shown = formatHostPort(c.host, c.port);
        EXPECT_EQ(shown, c.shown);
        std::string host;
        int port = 0;
        // Host and port are of no use after a failed split, so the test stops here.
        ASSERT_TRUE(splitHostPort(shown, host, port));
        // The host is compared in its shown form because "::1" and "[::1]" are both shown as
        // "[::1]:1802", and splitting cannot tell which was given.
        EXPECT_EQ(formatHostPort(host, port), shown);
        EXPECT_EQ(port, c.port);
    }
}
