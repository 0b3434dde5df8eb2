// One request to the session-key service: a new key, the host address behind a key, or keeping a key
// alive. The launcher makes a new resolver for each request and polls it every frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CWebRequest;

enum class ESessionKeyRequest
{
    Idle = 0,
    Request = 1,
    Translate = 2,
    Refresh = 3,
};

class CSessionKeyResolver
{
public:
    static constexpr size_t kMaxUrlLength = 511;
    static constexpr size_t kMaxKeyLength = 255;
    // How much of a reply is read.
    static constexpr size_t kMaxReadBytes = 2048;

    CSessionKeyResolver();
    ~CSessionKeyResolver();
    CSessionKeyResolver(const CSessionKeyResolver&) = delete;
    CSessionKeyResolver& operator=(const CSessionKeyResolver&) = delete;

    // Each does nothing unless the resolver is idle.
    void requestKey();
    void translateKey(const std::string& key);
    // The text travels with the key when it is not empty.
    void refreshKey(const std::string& key, const std::string& text);

    // 0 without a request or while it runs; -1 after a failure; 1 after success.
    int poll();

    ESessionKeyRequest getState() const { return m_state; }
    // The new key, or the host address in dotted form after a translation.
    const std::string& getKeyText() const { return m_keyText; }
    // The translated address, most significant byte first (10.0.0.5 is 0x0A000005).
    uint32_t getHostAddress() const { return m_hostAddress; }
    const std::string& getErrorText() const { return m_errorText; }

    // Reply readers. A key is the first line of the reply, cut at 255 characters; an empty one fails.
    static bool readKeyReply(const std::string& body, std::string& key, std::string& error);
    // An address reply's first line must be a dotted IPv4 address and nothing else.
    static bool readAddressReply(const std::string& body, uint32_t& address, std::string& dotted,
                                 std::string& error);
    // A text for the query: blanks become "+", every byte that could change the query is percent-encoded.
    static std::string encodeQueryText(const std::string& text);

private:
    void begin(ESessionKeyRequest state, const std::string& pathAndQuery);

    std::string m_keyText;
    std::string m_errorText;
    uint32_t m_hostAddress = 0;
    std::unique_ptr<CWebRequest> m_request;
    ESessionKeyRequest m_state = ESessionKeyRequest::Idle;
};
