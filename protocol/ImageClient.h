// One download from the host's file server: a second connection to the game port that starts with the
// "FILEX" frame header and carries an HTTP/1.0 GET. The network manager keeps a list of them and steps
// them once per frame; a finished file goes into the client's cache of the host's files (unless it is
// wanted in memory only) and is then handed on by its transfer type.
#pragma once

#include "base/Sha1.h"

#include <cstdint>
#include <memory>
#include <string>

class CAtomicFile;
class CDataFile;
namespace qmplat
{
class CConnection;
}

// What becomes of a finished download.
enum class EFileTransferType : int32_t
{
    Image = 0,
    CacheFile = 1,
    Portrait = 2,
    Token = 3,
    DrawingSnapshot = 4,
    MaskSnapshot = 5,
    ModuleFile = 6,
    ModuleThumbnail = 7,
};

// What the host announced about a file before it was asked for (ruleset and extension files): its size
// caps what the reply may claim, its digest is checked on arrival.
struct SFileExpectation
{
    uint32_t size = 0;
    uint8_t digest[20] = {};
};

class CImageClient
{
public:
    // The reply head a host may send, and the bytes one step moves at most.
    static constexpr uint32_t kMaxReplyHead = 8192;
    static constexpr uint32_t kReceiveBufferSize = 256 * 1024;
    static constexpr uint32_t kMaxStepBytes = 4u << 20;
    // The body is taken from the connection and written to its file in blocks of this size.
    static constexpr uint32_t kReceiveBlockSize = 256 * 1024;
    // A file handed on as bytes (a picture, a token) is received straight into memory while the bodies
    // held so by all downloads together stay within this; a larger one goes through a file as it arrives.
    static constexpr uint64_t kMaxBodyBytesInMemory = 256u << 20;
    // The request header that carries the token the host handed out with the login (the file server
    // answers only requests that carry a connected user's token).
    static constexpr const char* kLoginTokenHeader = "Login-Token";
    // Sizes a reply may claim when nothing was announced.
    static constexpr uint32_t kMaxUnannouncedSize = 1u << 30;
    // A download that moves no byte for this long gives up its connection and is asked for again.
    static constexpr uint64_t kStallMs = 90000;
    // A retry waits kRetryBaseMs, doubling with every further attempt up to kMaxRetryDelayMs.
    static constexpr uint64_t kRetryBaseMs = 500;
    static constexpr uint64_t kMaxRetryDelayMs = 30000;

    enum class EResult
    {
        Working = 0,
        Finished = 1,
        Failed = -1,
    };

    // attempt 0 starts at once; later attempts wait their back-off first.
    CImageClient(const std::string& host, int port, const std::string& remotePath, bool memoryOnly,
                 EFileTransferType type, const std::string& nodePath, const SFileExpectation* expectation,
                 int attempt);
    ~CImageClient();
    CImageClient(const CImageClient&) = delete;
    CImageClient& operator=(const CImageClient&) = delete;

    // One step: Working, Finished (stored, unless memory only), or Failed (see shouldRetry).
    EResult poll();
    // After Failed: whether the same file is to be asked for again (not after a 404, and a file whose
    // digest did not match only once more).
    bool shouldRetry() const { return m_retry; }
    // After Failed: what went wrong, as the log line says it.
    const std::string& getErrorText() const { return m_errorText; }
    int getAttempt() const { return m_attempt; }
    int getDigestFailures() const { return m_digestFailures; }
    void setDigestFailures(int count) { m_digestFailures = count; }
    // The bytes the last poll received.
    uint32_t takeStepBytes();

    const std::string& getUrl() const { return m_url; }
    const std::string& getRemotePath() const { return m_remotePath; }
    EFileTransferType getType() const { return m_type; }
    uint32_t getBytesReceived() const { return m_bytesReceived; }
    const std::string& getNodePath() const { return m_nodePath; }
    void setNodePath(const std::string& path) { m_nodePath = path; }
    bool isMemoryOnly() const { return m_memoryOnly; }
    const SFileExpectation* getExpectation() const { return m_hasExpectation ? &m_expectation : nullptr; }
    // The received file; null before the body or when it failed.
    CDataFile* getData() const { return m_data.get(); }
    const std::string& getHost() const { return m_host; }
    const std::string& getLoginToken() const { return m_loginToken; }
    void setLoginToken(const std::string& token) { m_loginToken = token; }
    int getPort() const { return m_port; }

    // The request's path: "/" and the remote path with blanks, "%", "?", "#", control and 8-bit
    // characters %-escaped.
    static std::string encodePath(const std::string& remotePath);
    // Stores a finished file in the client's cache under names the path helper made; false when the
    // remote path cannot name a cache entry.
    static bool storeInCache(const std::string& remotePath, CDataFile& data);
    // The same for a file on disk, copied into the cache in blocks.
    static bool storeFileInCache(const std::string& remotePath, const std::string& sourcePath);

private:
    enum class EStage
    {
        Waiting,
        Requesting,
        Head,
        Body,
    };
    EResult fail(const std::string& errorText, bool retry);
    bool readHead();
    EResult finish();
    // Whether the finished file is handed on as bytes (else it is read from the cache when needed).
    bool isHandedOnAsBytes() const;
    // Takes the body's size from the in-memory share; false when it does not fit.
    bool reserveMemoryBody();
    void releaseMemoryBody();

    std::string m_url;
    std::string m_remotePath;
    EFileTransferType m_type;
    uint32_t m_bytesReceived = 0;
    std::string m_nodePath;
    std::unique_ptr<CDataFile> m_data;
    bool m_memoryOnly;
    std::unique_ptr<qmplat::CConnection> m_request;

    std::string m_host;
    std::string m_loginToken;
    int m_port;
    int m_attempt;
    int m_digestFailures = 0;
    bool m_hasExpectation = false;
    SFileExpectation m_expectation;
    EStage m_stage = EStage::Waiting;
    uint64_t m_startAt = 0;
    std::string m_head;
    std::unique_ptr<uint8_t[]> m_buffer;
    // The body received so far, in a temporary file of the cache folder or in memory, and its digest.
    std::unique_ptr<CAtomicFile> m_body;
    std::unique_ptr<uint8_t[]> m_memoryBody;
    uint32_t m_memoryReserved = 0;
    CSHA1 m_digest;
    uint32_t m_size = 0;
    uint32_t m_stepBytes = 0;
    bool m_retry = false;
    std::string m_errorText;
};
