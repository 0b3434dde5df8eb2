/*
 * Runs a GET of the web service and spaces out requests after failures. start checks the address
 * and notes the earliest time to send, poll sends once that time has come and then settles on 1 or
 * -1. The failure count and the retry time are shared by all requests and have no lock, so the
 * calls that use them belong on one thread; startHttpGetThread touches neither.
 */
#include "protocol/WebRequest.h"

#include "platform/Clock.h"
#include "platform/HttpGet.h"
#include "platform/Socket.h"

#include <algorithm>
#include <thread>

namespace
{
std::string gServiceAddress;
int gFailuresInRow = 0;
uint64_t gRetryTime = 0;
} // namespace

void CWebRequest::setServiceAddress(const std::string& address)
{
    gServiceAddress = address;
    while (!gServiceAddress.empty() && (gServiceAddress.back() == '/' || gServiceAddress.back() == ' '))
        gServiceAddress.pop_back();
    while (!gServiceAddress.empty() && gServiceAddress.front() == ' ')
        gServiceAddress.erase(0, 1);
}

bool CWebRequest::isServiceAvailable()
{
    return !gServiceAddress.empty();
}

std::string CWebRequest::makeUrl(const std::string& pathAndQuery)
{
    if (gServiceAddress.empty())
        return {};
    std::string base = gServiceAddress;
    if (base.find("://") == std::string::npos)
        base = "http://" + base;
    std::string url = base + pathAndQuery;
    qmplat::SHttpUrl parts;
    return qmplat::CHttpGet::parseUrl(url, parts) ? url : std::string();
}

void CWebRequest::resetBackOff()
{
    gFailuresInRow = 0;
    gRetryTime = 0;
}

uint64_t CWebRequest::getRetryTime()
{
    return gRetryTime;
}

CWebRequest::CWebRequest() = default;
CWebRequest::~CWebRequest() = default;

bool CWebRequest::start(const std::string& pathAndQuery)
{
    m_get.reset();
    m_started = false;
    m_errorText.clear();
    m_result = 0;
    if (!isServiceAvailable())
    {
        m_errorText = kNotAvailableText;
        m_result = -1;
        return false;
    }
    m_url = makeUrl(pathAndQuery);
    if (m_url.empty())
    {
        m_errorText = "the web service address \"" + gServiceAddress.substr(0, 200) + "\" cannot be used";
        m_result = -1;
        return false;
    }
    // Taken once: a failure of another request after this point does not put this one off further.
    m_startAt = gRetryTime;
    return true;
}

int CWebRequest::poll()
{
    // A settled result stays until start is called again, so polling on does not count the outcome
    // twice.
    if (m_result != 0)
        return m_result;
    if (!m_started)
    {
        if (qmplat::tickCount() < m_startAt)
            return 0;
        m_get = std::make_unique<qmplat::CHttpGet>(kMaxReplyBytes);
        m_started = true;
        m_get->start(m_url);
    }
    switch (m_get->run())
    {
    case qmplat::EHttpGetState::Finished:
        // Kept because noteOutcome sets the count to 0, and markFailed may still have to take the
        // success back: after 3 failures it restores 3 and counts the fourth.
        m_failuresBefore = gFailuresInRow;
        noteOutcome(true);
        m_result = 1;
        break;
    case qmplat::EHttpGetState::Failed:
        m_errorText = m_get->getErrorText();
        noteOutcome(false);
        m_result = -1;
        break;
    default:
        break;
    }
    return m_result;
}

void CWebRequest::markFailed(const std::string& text)
{
    m_errorText = text;
    // A reply that turns out unusable counts as one more failure in a row.
    if (m_result == 1)
    {
        gFailuresInRow = m_failuresBefore;
        noteOutcome(false);
    }
    m_result = -1;
}

const std::string& CWebRequest::getBody() const
{
    static const std::string kEmpty;
    // After markFailed the body reads as empty too, since the result is no longer 1.
    return m_get && m_result == 1 ? m_get->getBody() : kEmpty;
}

void CWebRequest::noteOutcome(bool success)
{
    if (success)
    {
        resetBackOff();
        return;
    }
    gFailuresInRow = std::min(gFailuresInRow + 1, 30);
    uint64_t delay = kFirstRetryDelayMs;
    // The delay doubles with each further failure, so the third waits four times the first delay,
    // up to the maximum. The last doubling can pass the maximum, hence the min below.
    for (int n = 1; n < gFailuresInRow && delay < kMaxRetryDelayMs; ++n)
        delay *= 2;
    gRetryTime = qmplat::tickCount() + std::min(delay, kMaxRetryDelayMs);
}

void startHttpGetThread(const std::string& url)
{
    // The thread gets its own copy of the URL and is detached: nobody waits for it, and the reply
    // is dropped.
    std::thread(
        [](std::string address)
        {
            qmplat::CHttpGet get(CWebRequest::kMaxReplyBytes);
            if (!get.start(address))
                return;
            while (get.run() == qmplat::EHttpGetState::Running)
                qmplat::sleepMilliseconds(10);
        },
        url)
        .detach();
}
