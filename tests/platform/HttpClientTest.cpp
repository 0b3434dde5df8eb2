// The HTTP client's reply reader and address splitting, as tables; the client against a service of the
// test's own on loopback.
#include "platform/HttpGet.h"
#include "platform/HttpReply.h"
#include "support/LocalHttpService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using qmplat::EHttpReplyState;

// A row holds a whole reply and what the reader must report once the bytes are fed and the
// connection has ended.
struct SReplyCase
{
    const char* name;
    std::string bytes;
    EHttpReplyState state;
    // Stays 0 while the head has not been read to its end or its status line makes no sense: the
    // row with overlong headers expects 0 although its first line says 200, while a bad header in
    // a finished head still leaves 200.
    int status;
    // Empty for every failure, even when part of a body came: the truncated row delivers "abc" and
    // expects nothing.
    std::string body;
    // Part of the error text of a failure.
    const char* error;
};

// Feeds the bytes in pieces of the given size, then ends the connection when the reply has not ended.
qmplat::CHttpReply readReply(const std::string& bytes, size_t piece, size_t maxBody)
{
    // The limit counts body bytes only; the head has a limit of its own, which the filler row
    // exceeds.
    qmplat::CHttpReply reply(maxBody);
    // The last piece may be shorter: 10 bytes in pieces of 7 go in as 7 and 3. Feeding goes on
    // after the reply is complete or has failed, so the reader has to put up with further bytes. A
    // piece of 0 would never end the loop.
    for (size_t at = 0; at < bytes.size(); at += piece)
        reply.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    // Called for finished replies too, which must keep their result. A reply without a length
    // becomes complete only here, and one that is still short of its length or its blank line
    // fails here.
    reply.finish();
    return reply;
}

// Drives the client until it leaves the Running state. The 5000 rounds with a sleep of 1 ms bound
// the wait to some seconds, so a request that never ends fails the caller's state check and does
// not hang the test run.
void pump(qmplat::CHttpGet& get)
{
    for (int round = 0; round < 5000 && get.run() == qmplat::EHttpGetState::Running; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

TEST(HttpReplyTest, RepliesWholeAndByteByByte)
{
    // One header line of 8212 bytes: 10 for the name and blank, 8200 of filler and 2 for the line
    // end.
    const std::string longHeader = "X-Filler: " + std::string(8200, 'a') + "\r\n";
    // The body limit used below is 64, so the two oversized rows are one byte over it with 65: one
    // is refused by its announced length before any body byte, the other by what really arrives.
    const SReplyCase cases[] = {
        {"length", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nQX7", EHttpReplyState::Complete, 200, "QX7",
         ""},
        {"bytes past the length are ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nQX7",
         EHttpReplyState::Complete, 200, "QX", ""},
        {"no length ends with the connection", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n10.0.0.5\n",
         EHttpReplyState::Complete, 200, "10.0.0.5\n", ""},
        {"bare line feeds", "HTTP/1.0 200 OK\nContent-Length: 2\n\nOK", EHttpReplyState::Complete, 200, "OK",
         ""},
        {"empty body", "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n", EHttpReplyState::Complete, 204,
         "", ""},
        {"error status is read, not judged", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         EHttpReplyState::Complete, 404, "nope", ""},
        {"truncated body", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", EHttpReplyState::Failed, 200,
         "", "cut short"},
        {"truncated headers", "HTTP/1.0 200 OK\r\nContent-Le", EHttpReplyState::Failed, 0, "",
         "closed before"},
        {"nothing at all", "", EHttpReplyState::Failed, 0, "", "closed before"},
        {"oversized by its length", "HTTP/1.0 200 OK\r\nContent-Length: 65\r\n\r\n", EHttpReplyState::Failed,
         200, "", "too large"},
        {"oversized without a length", "HTTP/1.0 200 OK\r\n\r\n" + std::string(65, 'x'),
         EHttpReplyState::Failed, 200, "", "too large"},
        {"headers too long", "HTTP/1.0 200 OK\r\n" + longHeader + "\r\nok", EHttpReplyState::Failed, 0, "",
         "headers are too long"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", EHttpReplyState::Failed, 0, "", "status line"},
        {"status without digits", "HTTP/1.0 2x0 OK\r\n\r\n", EHttpReplyState::Failed, 0, "", "status line"},
        {"header without a colon", "HTTP/1.0 200 OK\r\nbroken\r\n\r\n", EHttpReplyState::Failed, 200, "",
         "header"},
        {"bad length", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", EHttpReplyState::Failed, 200, "",
         "length"},
        {"two lengths that differ", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab",
         EHttpReplyState::Failed, 200, "", "length"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         EHttpReplyState::Failed, 200, "", "transfer encoding"},
    };
    for (const SReplyCase& row : cases)
    {
        // The first size takes each row in one piece, as the longest has little more than 8200
        // bytes. Single bytes split every line end and number, and sevens cut at places unrelated
        // to the lines. The outcome must be the same for all three.
        for (size_t piece : {size_t(100000), size_t(1), size_t(7)})
        {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            qmplat::CHttpReply reply = readReply(row.bytes, piece, 64);
            EXPECT_EQ(reply.getState(), row.state);
            EXPECT_EQ(reply.getStatus(), row.status);
            EXPECT_EQ(reply.getBody(), row.body);
            // An empty expected text is found at position 0, so rows that succeed pass here
            // whatever the error text is.
            EXPECT_NE(reply.getErrorText().find(row.error), std::string::npos) << reply.getErrorText();
        }
    }
}

TEST(HttpGetTest, AddressesThatCanAndCannotBeRequested)
{
    struct SCase
    {
        const char* url;
        // When false, the host, port and path of the row are fillers that are not compared.
        bool ok;
        const char* host;
        int port;
        const char* path;
    };
    // A missing port becomes 80 and a missing path "/"; an IPv6 host loses its brackets. Ports run
    // from 1 to 65535, hence the rows with 0 and 65536. Blanks, line ends and bytes outside ASCII
    // are refused, since a line end in the path would end the request line and begin a header.
    const SCase cases[] = {
        {"http://keys.example.org/sessionkeyrequest.php", true, "keys.example.org", 80,
         "/sessionkeyrequest.php"},
        {"http://127.0.0.1:8080", true, "127.0.0.1", 8080, "/"},
        {"http://[::1]:81/a?b=c+d", true, "::1", 81, "/a?b=c+d"},
        {"https://keys.example.org/", false, "", 0, ""},
        {"keys.example.org/", false, "", 0, ""},
        {"http://", false, "", 0, ""},
        {"http://:80/", false, "", 0, ""},
        {"http://host:0/", false, "", 0, ""},
        {"http://host:65536/", false, "", 0, ""},
        {"http://host:8x/", false, "", 0, ""},
        {"http://user@host/", false, "", 0, ""},
        {"http://host/a b", false, "", 0, ""},
        {"http://host/a\r\nX-Injected: 1", false, "", 0, ""},
        {"http://host/\xe9", false, "", 0, ""},
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.url);
        qmplat::SHttpUrl parts;
        ASSERT_EQ(qmplat::CHttpGet::parseUrl(row.url, parts), row.ok);
        if (!row.ok)
            continue;
        EXPECT_EQ(parts.host, row.host);
        EXPECT_EQ(parts.port, row.port);
        EXPECT_EQ(parts.path, row.path);
    }
}

TEST(HttpGetTest, GetsABodyAndFailsOnErrorsAndOversizedReplies)
{
    CLocalHttpService service(
        [](const std::string& target)
        {
            if (target == "/ok")
                return CLocalHttpService::okReply("hello");
            if (target == "/big")
                return CLocalHttpService::okReply(std::string(100, 'x'));
            // Promises 50 bytes and sends 4, so the connection ends with 46 missing.
            if (target == "/short")
                return std::string("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nhalf");
            return std::string("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        });
    const std::string base = "http://" + service.getAddress();
    struct SCase
    {
        const char* path;
        qmplat::EHttpGetState state;
        const char* body;
        const char* error;
    };
    // The reply reader takes an error status as a complete reply; it is the client that turns it
    // into a failure, with the status in its error text.
    const SCase cases[] = {
        {"/ok", qmplat::EHttpGetState::Finished, "hello", ""},
        {"/big", qmplat::EHttpGetState::Failed, "", "too large"},
        {"/short", qmplat::EHttpGetState::Failed, "", "cut short"},
        {"/broken", qmplat::EHttpGetState::Failed, "", "500 Internal Server Error"},
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.path);
        // A new client for each row; the limit of 64 lets the 5 bytes of "hello" through and stops
        // the 100 of "/big".
        qmplat::CHttpGet get(64);
        ASSERT_TRUE(get.start(base + row.path));
        pump(get);
        EXPECT_EQ(get.getState(), row.state);
        EXPECT_EQ(get.getBody(), row.body);
        EXPECT_NE(get.getErrorText().find(row.error), std::string::npos) << get.getErrorText();
    }
    // One request per row, in order: a repeated request after a failure would show up here as an
    // extra target.
    EXPECT_EQ(service.getTargets(), (std::vector<std::string>{"/ok", "/big", "/short", "/broken"}));
}

TEST(HttpGetTest, NobodyListeningFails)
{
    int port = 0;
    {
        // The service lives only for this block; it lends a port number on which nobody listens
        // once it is gone.
        CLocalHttpService gone([](const std::string&) { return std::string(); });
        port = gone.getPort();
    }
    qmplat::CHttpGet get;
    // Starting succeeds even so: the refused connection shows only while the client is run.
    ASSERT_TRUE(get.start("http://127.0.0.1:" + std::to_string(port) + "/"));
    pump(get);
    EXPECT_EQ(get.getState(), qmplat::EHttpGetState::Failed);
    EXPECT_FALSE(get.getErrorText().empty());
}
