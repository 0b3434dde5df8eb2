// The session-key requests: the readers of the service's replies as tables, and the resolver against a
// service of the test's own on loopback (key request, translation, refresh), with no service address set,
// and waiting longer after failures.
#include "protocol/SessionKeyResolver.h"
#include "platform/Clock.h"
#include "protocol/WebRequest.h"
#include "support/LocalHttpService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
// Checks the resolver at two levels. The reply readers and the query encoder are called directly
// with texts and need no fixture, while the fixture's tests drive whole requests over loopback and
// poll them to their end. Two kinds of time are at work: the back-off reads gNow, which moves only
// when a test moves it, and finish() sleeps real milliseconds so that a reply can arrive. The
// back-off and the service address are static and shared by the requests of the whole process, so
// SetUp and TearDown both reset them, and a test that provokes several failures must clear or wait
// out the delay in between.
uint64_t gNow = 0;
uint64_t testClock()
{
    return gNow;
}

class SessionKeyResolverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts from the same tick, however far the one before moved the clock.
        gNow = 5000000;
        qmplat::setTickSource(testClock);
        CWebRequest::resetBackOff();
        // m_service is built with the fixture, before SetUp runs, so its address is already known
        // here.
        CWebRequest::setServiceAddress(m_service.getAddress());
    }
    void TearDown() override
    {
        // The address is taken back while m_service still exists, since members are destroyed only
        // after TearDown.
        CWebRequest::setServiceAddress("");
        CWebRequest::resetBackOff();
        // Otherwise later tests in the same process would go on reading a clock that stands still.
        qmplat::setTickSource(nullptr);
    }
    // Polls as the launcher does once a frame until the request has ended.
    int finish(CSessionKeyResolver& resolver)
    {
        // A poll() of 0 means no result yet, 1 success and -1 failure. The 5000 rounds of at least
        // 1 ms bound the wait to some five seconds or more; a request that hangs then gives 0,
        // which fails the caller's expectation instead of blocking the run.
        for (int round = 0; round < 5000; ++round)
        {
            int result = resolver.poll();
            if (result != 0)
                return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }

    // The target holds path and query together and is compared as a whole, so a wrongly encoded
    // key falls through to the 404, just as the key NONE does on purpose. Only the refresh is
    // matched by its prefix, because its query varies.
    CLocalHttpService m_service{
        [](const std::string& target)
        {
            if (target == "/sessionkeyrequest.php")
                return CLocalHttpService::okReply("QX7\r\nsecond line");
            if (target == "/sessionkeytranslate.php?key=QX7")
                return CLocalHttpService::okReply("10.0.0.5\n");
            if (target == "/sessionkeytranslate.php?key=HTML")
                return CLocalHttpService::okReply("<html>Welcome</html>");
            // These are all digits, and the error expected for BIG is "too large", so the size has
            // to end the request before the text is read as an address.
            if (target == "/sessionkeytranslate.php?key=BIG")
                return CLocalHttpService::okReply(std::string(20000, '1'));
            if (target.rfind("/sessionkeyrefresh.php", 0) == 0)
                return CLocalHttpService::okReply("");
            return std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found");
        }};
};
} // namespace

// A key is what stands before the first CR, LF or NUL, cut to 255 characters; with nothing in
// front of that end the reply is refused.
TEST(SessionKeyReplyTest, KeyReplies)
{
    struct SCase
    {
        std::string body;
        bool ok;
        std::string key;
    };
    // The explicit length of 8 (3 for QX7, 1 for the NUL, 4 for junk) keeps the NUL inside the
    // body. Built from the literal alone, the string would end at QX7 and the row would say
    // nothing about a NUL.
    const SCase cases[] = {
        {"QX7", true, "QX7"},
        {"QX7\r\nsecond", true, "QX7"},
        {"QX7\nsecond", true, "QX7"},
        {std::string("QX7\0junk", 8), true, "QX7"},
        {std::string(300, 'K'), true, std::string(255, 'K')},
        {"", false, ""},
        {"\r\nQX7", false, ""},
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.body.substr(0, 20));
        // A stale value goes in, and no row expects it back: the reader overwrites the key even
        // when it refuses the reply.
        std::string key = "old";
        std::string error;
        EXPECT_EQ(CSessionKeyResolver::readKeyReply(row.body, key, error), row.ok);
        EXPECT_EQ(key, row.key);
        EXPECT_EQ(error.empty(), row.ok);
    }
}

// An address is four decimal fields of one to three digits, each at most 255, from the very first
// character on. A line end or a blank after the last digit is accepted; a leading blank or a sign
// is not.
TEST(SessionKeyReplyTest, AddressRepliesMustBeAnAddress)
{
    struct SCase
    {
        std::string body;
        bool ok;
        uint32_t address;
        const char* dotted;
    };
    const SCase cases[] = {
        {"10.0.0.5", true, 0x0A000005, "10.0.0.5"},
        {"203.0.113.250\r\n", true, 0xCB0071FA, "203.0.113.250"},
        {"255.255.255.255 \nmore", true, 0xFFFFFFFF, "255.255.255.255"},
        {"010.000.000.005", true, 0x0A000005, "10.0.0.5"},
        {"not-an-address", false, 0, ""},
        {"<html>Welcome</html>", false, 0, ""},
        {"", false, 0, ""},
        {"10.0.0", false, 0, ""},
        {"10.0.", false, 0, ""},
        {"10.0.0.5.6", false, 0, ""},
        {"256.0.0.1", false, 0, ""},
        {"1.2.3.4x", false, 0, ""},
        {"1.2.3.0004", false, 0, ""},
        {" 1.2.3.4", false, 0, ""},
        {"-1.2.3.4", false, 0, ""},
        {std::string(3000, '1'), false, 0, ""},
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.body.substr(0, 24));
        uint32_t address = 0;
        std::string dotted;
        std::string error;
        EXPECT_EQ(CSessionKeyResolver::readAddressReply(row.body, address, dotted, error), row.ok);
        EXPECT_EQ(address, row.address);
        EXPECT_EQ(dotted, row.dotted);
        if (!row.ok)
        {
            EXPECT_NE(error.find("not an address"), std::string::npos);
        }
    }
}

// A space becomes a plus, and the other characters with a meaning become a percent sign and two
// lower-case hex digits. Left raw, an ampersand would begin another parameter and CR LF would end
// the request line.
TEST(SessionKeyReplyTest, QueryTextsCannotChangeTheQuery)
{
    EXPECT_EQ(CSessionKeyResolver::encodeQueryText("my game"), "my+game");
    EXPECT_EQ(CSessionKeyResolver::encodeQueryText("a&b=c#d"), "a%26b%3dc%23d");
    EXPECT_EQ(CSessionKeyResolver::encodeQueryText("x\r\nHost: evil"), "x%0d%0aHost%3a+evil");
    EXPECT_EQ(CSessionKeyResolver::encodeQueryText(""), "");
}

TEST_F(SessionKeyResolverTest, RequestTranslateAndRefreshAgainstTheService)
{
    CSessionKeyResolver request;
    request.requestKey();
    EXPECT_EQ(request.getState(), ESessionKeyRequest::Request);
    EXPECT_EQ(finish(request), 1);
    EXPECT_EQ(request.getKeyText(), "QX7");
    // One resolver serves one request: it stays in its state and starts nothing more.
    request.translateKey("QX7");
    EXPECT_EQ(request.getState(), ESessionKeyRequest::Request);
    // The result is handed out once: finish() has already taken the 1.
    EXPECT_EQ(request.poll(), 0);

    CSessionKeyResolver translate;
    translate.translateKey("QX7");
    EXPECT_EQ(finish(translate), 1);
    EXPECT_EQ(translate.getKeyText(), "10.0.0.5");
    EXPECT_EQ(translate.getHostAddress(), 0x0A000005u);

    CSessionKeyResolver refresh;
    refresh.refreshKey("QX7", "my game");
    EXPECT_EQ(finish(refresh), 1);
    CSessionKeyResolver refreshPlain;
    refreshPlain.refreshKey("Q X", "");
    EXPECT_EQ(finish(refreshPlain), 1);

    // The service's own list checks order and number as well as spelling, so a translation started
    // by the refused translateKey() above would show up as an extra entry.
    EXPECT_EQ(m_service.getTargets(),
              (std::vector<std::string>{"/sessionkeyrequest.php", "/sessionkeytranslate.php?key=QX7",
                                        "/sessionkeyrefresh.php?key=QX7&rs=my+game",
                                        "/sessionkeyrefresh.php?key=Q+X"}));
}

TEST_F(SessionKeyResolverTest, FailuresLeaveTheirErrorText)
{
    struct SCase
    {
        const char* key;
        const char* error;
    };
    const SCase cases[] = {
        {"HTML", "not an address"},
        {"BIG", "too large"},
        {"NONE", "404 Not Found"},
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.key);
        // Each failure starts a back-off and the clock stands still here; without this reset the
        // second row would wait until finish() gave up with 0.
        CWebRequest::resetBackOff();
        CSessionKeyResolver translate;
        translate.translateKey(row.key);
        EXPECT_EQ(finish(translate), -1);
        EXPECT_NE(translate.getErrorText().find(row.error), std::string::npos) << translate.getErrorText();
        EXPECT_EQ(translate.getKeyText(), "");
        EXPECT_EQ(translate.getHostAddress(), 0u);
    }
    // A key that would make the address longer than 511 characters is not sent.
    CSessionKeyResolver tooLong;
    // The path, the key and "&rs=" take 34 characters, so the target comes to 534. The refusal is
    // there at the first poll, without waiting for the back-off that the last row began.
    tooLong.refreshKey("QX7", std::string(500, 'a'));
    EXPECT_EQ(tooLong.poll(), -1);
    EXPECT_NE(tooLong.getErrorText().find("too long"), std::string::npos);
    EXPECT_EQ(m_service.getTargets().size(), 3u);
}

TEST_F(SessionKeyResolverTest, NothingIsSentWithoutAServiceAddress)
{
    CWebRequest::setServiceAddress("");
    CSessionKeyResolver request;
    request.requestKey();
    EXPECT_EQ(request.poll(), -1);
    EXPECT_EQ(request.getErrorText(), CWebRequest::kNotAvailableText);
    CWebRequest plain;
    // The refusal is reported twice, by start() and again by poll(), so code that only polls
    // learns of it too.
    EXPECT_FALSE(plain.start("/fetchip.php"));
    EXPECT_EQ(plain.poll(), -1);
    EXPECT_EQ(plain.getErrorText(), CWebRequest::kNotAvailableText);
    // The service is still listening, so an empty list means that nothing was sent, not that
    // nobody heard it.
    EXPECT_TRUE(m_service.getTargets().empty());
}

TEST_F(SessionKeyResolverTest, RequestsAfterFailuresWaitLongerEachTime)
{
    // A round fails twice, once in failing and once in next, so the factor of 4 at its end stands
    // for one doubling per failure.
    uint64_t expectedDelay = CWebRequest::kFirstRetryDelayMs;
    for (int failure = 1; failure <= 3; ++failure)
    {
        SCOPED_TRACE(failure);
        // With no back-off pending the retry time is 0, and the maximum keeps the clock from
        // jumping back in the first round. Later rounds move on to the time set by the last
        // failure, so that failing is sent at once.
        gNow = std::max(gNow, CWebRequest::getRetryTime());
        CSessionKeyResolver failing;
        failing.translateKey("HTML");
        ASSERT_EQ(finish(failing), -1);
        EXPECT_EQ(CWebRequest::getRetryTime(), gNow + expectedDelay);
        size_t sent = m_service.getTargets().size();
        // The next request waits for the back-off on the (stopped) clock, then goes out.
        CSessionKeyResolver next;
        next.translateKey("HTML");
        EXPECT_EQ(next.poll(), 0);
        // Real time, so that a request sent too early could reach the service before the count is
        // compared.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(next.poll(), 0);
        EXPECT_EQ(m_service.getTargets().size(), sent);
        // Exactly the delay is enough: a request is due when the clock equals the retry time.
        gNow += expectedDelay;
        ASSERT_EQ(finish(next), -1);
        EXPECT_EQ(m_service.getTargets().size(), sent + 1);
        expectedDelay *= 4;
    }
    // A success ends the back-off.
    gNow += CWebRequest::kMaxRetryDelayMs;
    CSessionKeyResolver good;
    good.translateKey("QX7");
    EXPECT_EQ(finish(good), 1);
    EXPECT_EQ(CWebRequest::getRetryTime(), 0u);
}
