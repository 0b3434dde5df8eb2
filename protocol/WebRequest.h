// A GET of the maker's web services (session keys, the external address, the connection test, the usage
// report). Their address is a setting that is empty unless the user sets one: without it every request
// fails at once with kNotAvailableText and nothing is sent anywhere. After failures the next request
// waits before it starts, longer with each failure in a row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qmplat
{
class CHttpGet;
}

class CWebRequest
{
public:
    // The setting that holds the services' address: "host", "host:port" or "http://host[:port][/base]".
    static constexpr const char* kAddressSetting = "WebServiceAddress";
    static constexpr const char* kNotAvailableText =
        "the web services are not available: no service address is set (setting \"WebServiceAddress\")";
    static constexpr uint64_t kFirstRetryDelayMs = 1000;
    static constexpr uint64_t kMaxRetryDelayMs = 60000;
    static constexpr size_t kMaxReplyBytes = 16384;

    static void setServiceAddress(const std::string& address);
    static bool isServiceAvailable();
    // The full address of a service path ("/fetchip.php"); empty when no service address is set or it
    // cannot be used.
    static std::string makeUrl(const std::string& pathAndQuery);
    // Forgets the failures in a row (tests).
    static void resetBackOff();
    // The tick count before which a new request waits; 0 when there is no back-off.
    static uint64_t getRetryTime();

    CWebRequest();
    ~CWebRequest();
    CWebRequest(const CWebRequest&) = delete;
    CWebRequest& operator=(const CWebRequest&) = delete;

    // Starts the GET of a service path (during a back-off, once it has passed); false, with the error
    // text, when the request cannot be made at all.
    bool start(const std::string& pathAndQuery);
    // 0 while running, 1 when the reply arrived, -1 on failure.
    int poll();
    // Counts a reply the caller could not use as a failure of the service.
    void markFailed(const std::string& text);

    const std::string& getBody() const;
    const std::string& getErrorText() const { return m_errorText; }

private:
    void noteOutcome(bool success);

    std::unique_ptr<qmplat::CHttpGet> m_get;
    std::string m_url;
    std::string m_errorText;
    uint64_t m_startAt = 0;
    int m_result = 0;
    int m_failuresBefore = 0;
    bool m_started = false;
};

// Performs one GET of the URL on a detached worker thread that owns its copy of the URL; the outcome is
// ignored.
void startHttpGetThread(const std::string& url);
