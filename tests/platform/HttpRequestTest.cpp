// The file server's request head reader: complete, partial, malformed and overlong heads, and what it
// decodes from the path.
#include "platform/HttpRequest.h"

#include <gtest/gtest.h>

using qmplat::CHttpRequest;
using qmplat::EHttpParse;

TEST(HttpRequestTest, ReadsHeadsAndRefusesWhatItCannotRead)
{
    struct SCase
    {
        const char* name;
        // A std::string and not a plain pointer, because one row holds a NUL byte. That row gives
        // its length, 21, explicitly; without it the text would stop after "GET /a" and read as a
        // head that is not finished.
        std::string bytes;
        EHttpParse result;
        // The path after decoding and without its query; compared only for complete heads.
        const char* path;
    };
    // As long as the whole limit by itself, so "GET /" in front of it already takes the head over.
    const std::string longPath(CHttpRequest::kMaxHeadSize, 'a');
    // The request line is short here; the header names push the head over, so the limit covers all
    // lines together.
    const std::string manyHeaders = "GET /x HTTP/1.0\r\n" + std::string(400, 'h') + ": v\r\n" +
                                    std::string(CHttpRequest::kMaxHeadSize, 'h') + ": v\r\n\r\n";
    // A head without its blank line asks for more, unless it is already over the limit: then it
    // must be refused, or a reader would go on waiting for an end. Decoding does not resolve "..":
    // "/%2e%2e/%2E%2E/etc" comes out as "/../../etc", and whoever uses the path has to judge it in
    // that form.
    const SCase cases[] = {
        {"plain", "GET /ruleset/R/base.xml HTTP/1.0\r\nAccept:*/*\r\n\r\n", EHttpParse::Complete,
         "/ruleset/R/base.xml"},
        {"bare line ends", "GET /a HTTP/1.1\n\n", EHttpParse::Complete, "/a"},
        {"query dropped", "GET /a/b.png?x=1 HTTP/1.0\r\n\r\n", EHttpParse::Complete, "/a/b.png"},
        {"escapes decoded", "GET /campaign/my%20map.png HTTP/1.0\r\n\r\n", EHttpParse::Complete,
         "/campaign/my map.png"},
        {"encoded traversal decoded for the allow-list", "GET /%2e%2e/%2E%2E/etc HTTP/1.0\r\n\r\n",
         EHttpParse::Complete, "/../../etc"},
        {"not ended yet", "GET /a HTTP/1.0\r\nAccept: */*\r\n", EHttpParse::NeedMore, ""},
        {"request line not ended", "GET /a HT", EHttpParse::NeedMore, ""},
        {"missing path", "GET HTTP/1.0\r\n\r\n", EHttpParse::Bad, ""},
        {"missing version", "GET /a\r\n\r\n", EHttpParse::Bad, ""},
        {"unknown version", "GET /a HTTP/2.0\r\n\r\n", EHttpParse::Bad, ""},
        {"empty method", " /a HTTP/1.0\r\n\r\n", EHttpParse::Bad, ""},
        {"relative target", "GET a HTTP/1.0\r\n\r\n", EHttpParse::Bad, ""},
        {"absolute URL target", "GET http://h/a HTTP/1.0\r\n\r\n", EHttpParse::Bad, ""},
        {"extra word", "GET /a b HTTP/1.0\r\n\r\n", EHttpParse::Bad, ""},
        {"header without colon", "GET /a HTTP/1.0\r\nAccept\r\n\r\n", EHttpParse::Bad, ""},
        {"raw NUL", std::string("GET /a\0b HTTP/1.0\r\n\r\n", 21), EHttpParse::Bad, ""},
        {"encoded NUL", "GET /a%00.png HTTP/1.0\r\n\r\n", EHttpParse::Bad, ""},
        {"truncated escape", "GET /a%2 HTTP/1.0\r\n\r\n", EHttpParse::Bad, ""},
        {"non-hex escape", "GET /a%zz HTTP/1.0\r\n\r\n", EHttpParse::Bad, ""},
        {"overlong request line", "GET /" + longPath + " HTTP/1.0\r\n\r\n", EHttpParse::TooLong, ""},
        {"overlong without a line end", "GET /" + longPath, EHttpParse::TooLong, ""},
        {"headers together overlong", manyHeaders, EHttpParse::TooLong, ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so nothing read from one head can carry over into the next.
        CHttpRequest request;
        EXPECT_EQ(request.parse(c.bytes), c.result);
        if (c.result == EHttpParse::Complete)
        {
            EXPECT_EQ(request.getMethod(), "GET");
            EXPECT_EQ(request.getPath(), c.path);
        }
    }
}

TEST(HttpRequestTest, HeadersAreFoundWithoutRegardToCaseAndTheHeadSizeExcludesTheBody)
{
    // One value follows its colon directly and the other has blanks on both sides; both must come
    // back without surrounding blanks, while the blank inside "Vantor (Mozilla)" stays.
    const std::string head = "GET /a HTTP/1.0\r\nUser-Agent:Vantor (Mozilla)\r\nAccept:  */*  \r\n\r\n";
    CHttpRequest request;
    ASSERT_EQ(request.parse(head + "body"), EHttpParse::Complete);
    // Has to stop the test on null, as the next line dereferences the result.
    ASSERT_NE(request.findHeader("user-agent"), nullptr);
    EXPECT_EQ(*request.findHeader("user-agent"), "Vantor (Mozilla)");
    EXPECT_EQ(*request.findHeader("ACCEPT"), "*/*");
    EXPECT_EQ(request.findHeader("Host"), nullptr);
    // The size includes the closing blank line, so it is the offset at which the 4 bytes of "body"
    // begin.
    EXPECT_EQ(request.getHeadSize(), head.size());
}
