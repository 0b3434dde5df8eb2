#include "protocol/ImageClient.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Util.h"
#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace
{
bool equalsIgnoringCase(const std::string& a, const char* b)
{
    size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

uint64_t retryDelay(int attempt)
{
    if (attempt <= 0)
        return 0;
    uint64_t delay = CImageClient::kRetryBaseMs;
    for (int i = 1; i < attempt && delay < CImageClient::kMaxRetryDelayMs; ++i)
        delay *= 2;
    return std::min(delay, CImageClient::kMaxRetryDelayMs);
}

// A decimal number without sign or other characters, up to the limit; false otherwise.
bool parseLength(const std::string& text, uint64_t limit, uint32_t& out)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > limit)
        return false;
    out = uint32_t(value);
    return true;
}
} // namespace

CImageClient::CImageClient(const std::string& host, int port, const std::string& remotePath, bool memoryOnly,
                           EFileTransferType type, const std::string& nodePath,
                           const SFileExpectation* expectation, int attempt)
    : m_remotePath(remotePath), m_type(type), m_nodePath(nodePath), m_memoryOnly(memoryOnly), m_host(host),
      m_port(port), m_attempt(attempt)
{
    m_url = "http://" + formatHostPort(host, port) + "/" + remotePath;
    if (expectation)
    {
        m_hasExpectation = true;
        m_expectation = *expectation;
    }
    m_startAt = qmplat::tickCount() + retryDelay(attempt);
}

CImageClient::~CImageClient()
{
    releaseMemoryBody();
}

bool CImageClient::isHandedOnAsBytes() const
{
    return m_memoryOnly || m_type == EFileTransferType::Image || m_type == EFileTransferType::Token ||
           m_type == EFileTransferType::DrawingSnapshot || m_type == EFileTransferType::MaskSnapshot;
}

namespace
{
// The bytes that downloads now receive into memory, together.
std::atomic<uint64_t> gBodyBytesInMemory{0};
} // namespace

bool CImageClient::reserveMemoryBody()
{
    uint64_t held = gBodyBytesInMemory.load();
    do
    {
        if (held + m_size > kMaxBodyBytesInMemory)
            return false;
    } while (!gBodyBytesInMemory.compare_exchange_weak(held, held + m_size));
    m_memoryReserved = m_size;
    m_memoryBody.reset(new (std::nothrow) uint8_t[size_t(m_size) + 1]);
    if (!m_memoryBody)
    {
        releaseMemoryBody();
        return false;
    }
    m_memoryBody[m_size] = 0;
    return true;
}

void CImageClient::releaseMemoryBody()
{
    gBodyBytesInMemory -= m_memoryReserved;
    m_memoryReserved = 0;
    m_memoryBody.reset();
}

std::string CImageClient::encodePath(const std::string& remotePath)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "/";
    for (char c : remotePath)
    {
        auto byte = uint8_t(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '%' || c == '?' || c == '#')
        {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
        else
            out += c;
    }
    return out;
}

namespace
{
// The cache archive and entry name a remote path is stored under; false when it cannot name one.
bool cacheEntryFor(const std::string& remotePath, std::string& entry, std::string& archive)
{
    std::string file, module;
    bool ok;
    if (splitModulePath(remotePath, file, module))
    {
        std::string safeModule;
        ok = normaliseRelativePath(file, entry) && normaliseRelativePath(module, safeModule) &&
             safeModule.find('/') == std::string::npos;
        archive = gSession.getClientCacheFolder() + encodeFileName(safeModule) + ".dat";
    }
    else
    {
        ok = normaliseRelativePath(remotePath, entry);
        archive = gSession.getClientCacheArchivePath();
    }
    if (!ok)
        logMessage("Refused unsafe path (" + remotePath + ")", kLogNetwork, kLogWarning);
    return ok;
}
} // namespace

bool CImageClient::storeInCache(const std::string& remotePath, CDataFile& data)
{
    std::string entry, archive;
    return cacheEntryFor(remotePath, entry, archive) && data.saveToArchive(entry, archive);
}

bool CImageClient::storeFileInCache(const std::string& remotePath, const std::string& sourcePath)
{
    std::string entry, archive;
    return cacheEntryFor(remotePath, entry, archive) &&
           CDataFile::saveFileToArchive(sourcePath, entry, archive);
}

uint32_t CImageClient::takeStepBytes()
{
    uint32_t bytes = m_stepBytes;
    m_stepBytes = 0;
    return bytes;
}

CImageClient::EResult CImageClient::fail(const std::string& errorText, bool retry)
{
    // A module's thumbnail is optional: a host without one answers 404, which is no fault. The line says
    // a retry only when one follows.
    const bool absentThumbnail =
        m_type == EFileTransferType::ModuleThumbnail && errorText.find("404 NOT FOUND") != std::string::npos;
    m_errorText = errorText.empty() ? std::string("Unknown error") : errorText;
    logMessage("Download error for file '" + m_remotePath + "'; " + m_errorText +
                   (retry ? "; Retrying." : "; Not retried."),
               kLogNetwork, absentThumbnail ? kLogNotice : kLogWarning);
    if (m_request)
        m_request->close(true);
    m_data.reset();
    m_buffer.reset();
    m_body.reset();
    releaseMemoryBody();
    m_retry = retry;
    return EResult::Failed;
}

bool CImageClient::readHead()
{
    uint8_t chunk[4096];
    while (m_head.find("\r\n\r\n") == std::string::npos && m_head.size() < kMaxReplyHead)
    {
        uint32_t room = std::min<uint32_t>(sizeof chunk, kMaxReplyHead - uint32_t(m_head.size()));
        // Only the head is taken: the body's first bytes stay in the connection.
        uint32_t got = m_request->peek(chunk, room);
        if (got == 0)
            break;
        std::string text(reinterpret_cast<const char*>(chunk), got);
        size_t known = m_head.size();
        std::string joined = m_head + text;
        size_t end = joined.find("\r\n\r\n");
        uint32_t take = end == std::string::npos ? got : uint32_t(end + 4 - known);
        m_request->receive(nullptr, take);
        m_head.append(text, 0, take);
    }
    return m_head.find("\r\n\r\n") != std::string::npos;
}

CImageClient::EResult CImageClient::poll()
{
    m_stepBytes = 0;
    uint64_t now = qmplat::tickCount();
    if (m_stage == EStage::Waiting)
    {
        if (now < m_startAt)
            return EResult::Working;
        m_request = std::make_unique<qmplat::CConnection>(16384, kReceiveBufferSize);
        m_request->connect(m_host, m_port);
        std::string request = "\xFF\xFF\xFF\xFF"
                              "FILEXGET " +
                              encodePath(m_remotePath) +
                              " HTTP/1.0\r\nUser-Agent:Vantor (Mozilla)\r\nAccept:*/*\r\nHost:" +
                              formatHostPort(m_host, m_port) + "\r\n";
        if (!m_loginToken.empty())
            request += std::string(kLoginTokenHeader) + ": " + m_loginToken + "\r\n";
        request += "\r\n";
        if (!m_request->send(request.data(), uint32_t(request.size())))
            return fail("Request too long", false);
        m_stage = EStage::Requesting;
        m_startAt = now;
    }
    uint32_t moved = 0;
    while (moved < kMaxStepBytes)
    {
        // The body is read straight from the socket into the block (receiveDirect): stepping the
        // connection first would copy it through the receive buffer on the way.
        if (m_stage != EStage::Body)
            m_request->run();
        qmplat::EConnectionState state = m_request->getState();
        if (state == qmplat::EConnectionState::Error)
            return fail(m_request->getErrorText(), true);
        if (m_stage == EStage::Requesting && state == qmplat::EConnectionState::Connected)
            m_stage = EStage::Head;
        if (m_stage == EStage::Head)
        {
            if (!readHead())
            {
                if (m_head.size() >= kMaxReplyHead)
                    return fail("Reply head too long", true);
                if (state == qmplat::EConnectionState::Closed)
                    return fail("Connection closed", true);
                break;
            }
            size_t lineEnd = m_head.find("\r\n");
            std::string statusLine = m_head.substr(0, lineEnd);
            size_t space = statusLine.find(' ');
            std::string status = space == std::string::npos ? std::string() : statusLine.substr(space + 1);
            if (status.rfind("200", 0) != 0)
                return fail(status.empty() ? std::string("Bad reply") : status,
                            status.find("404 NOT FOUND") == std::string::npos);
            // The announced length, capped by what the host announced earlier or by the largest file.
            std::string length;
            bool hasLength = false;
            for (size_t at = lineEnd + 2; at < m_head.size();)
            {
                size_t end = m_head.find("\r\n", at);
                std::string line = m_head.substr(at, end - at);
                at = end + 2;
                size_t colon = line.find(':');
                if (colon == std::string::npos ||
                    !equalsIgnoringCase(line.substr(0, colon), "content-length"))
                    continue;
                length = line.substr(colon + 1);
                length.erase(0, length.find_first_not_of(" \t"));
                length.erase(length.find_last_not_of(" \t") + 1);
                hasLength = true;
            }
            uint64_t limit = m_hasExpectation ? m_expectation.size : kMaxUnannouncedSize;
            if (!hasLength || !parseLength(length, limit, m_size))
            {
                logMessage("Protocol error trying to transfer file '" + m_remotePath + "'", kLogNetwork,
                           kLogWarning);
                // A file larger than the host announced has changed on the host since: asking again gets
                // the same answer.
                if (hasLength && m_hasExpectation && parseLength(length, kMaxUnannouncedSize, m_size))
                    return fail("Content-Length " + length +
                                    " refused: the file changed on the host after "
                                    "the host announced " +
                                    std::to_string(m_expectation.size) + " bytes",
                                false);
                return fail(hasLength ? "Content-Length " + length + " refused" : "No Content-Length", true);
            }
            // An empty reply is only a file when the host announced an empty file; otherwise nothing
            // arrived, and asking again would get the same answer.
            if (m_size == 0 && !(m_hasExpectation && m_expectation.size == 0))
            {
                logMessage("Protocol error trying to transfer file '" + m_remotePath + "'", kLogNetwork,
                           kLogWarning);
                return fail("No data", false);
            }
            m_digest.reset();
            m_stage = EStage::Body;
            // A picture that fits the in-memory share is received where it will be handed on from. Any
            // other body goes to a file beside the cache as it arrives, never whole into memory: a host
            // may announce files of gigabytes.
            if (!isHandedOnAsBytes() || m_size == 0 || !reserveMemoryBody())
            {
                const std::string folder = gDataDir + "cache/";
                m_body = std::make_unique<CAtomicFile>(folder + "download");
                // A folder that cannot be written now will not be written on the next try either.
                if (!createDirectoriesForPath(folder) || !m_body->open())
                {
                    const int error = errno ? errno : EIO;
                    logMessage("File write error transferring file '" + m_remotePath + "'", kLogRuntime,
                               kLogWarning);
                    return fail("cannot write to " + folder + ": " + std::strerror(error), false);
                }
                m_buffer.reset(new uint8_t[kReceiveBlockSize]);
            }
        }
        if (m_stage != EStage::Body)
        {
            if (state == qmplat::EConnectionState::Closed)
                return fail("Connection closed", true);
            break;
        }
        uint8_t* target = m_memoryBody ? m_memoryBody.get() + m_bytesReceived : m_buffer.get();
        uint32_t got =
            m_request->receiveDirect(target, std::min({m_size - m_bytesReceived, kMaxStepBytes - moved,
                                                       m_memoryBody ? kMaxStepBytes : kReceiveBlockSize}));
        if (got > 0)
        {
            // Only a file whose digest the host announced is checked against it.
            if (m_hasExpectation)
                m_digest.update(target, got);
            if (m_body && !m_body->write(target, got))
            {
                logMessage("File write error transferring file '" + m_remotePath + "'", kLogRuntime,
                           kLogWarning);
                return fail(std::strerror(errno ? errno : EIO), false);
            }
        }
        m_bytesReceived += got;
        m_stepBytes += got;
        moved += got;
        if (got > 0)
            m_startAt = now;
        if (m_bytesReceived == m_size)
            return finish();
        // A host that closed after its last bytes: what it sent is read in blocks until none is left.
        if (got == 0 && m_request->getState() == qmplat::EConnectionState::Closed)
            return fail("Connection closed", true);
        if (got == 0)
            break;
    }
    if (qmplat::tickCount() - m_startAt >= kStallMs)
        return fail("No data for " + std::to_string(kStallMs / 1000) + " seconds", true);
    return EResult::Working;
}

CImageClient::EResult CImageClient::finish()
{
    m_request->close(true);
    m_buffer.reset();
    FILE* body = m_body ? m_body->stream() : nullptr;
    if (m_body && (!body || fflush(body) != 0))
    {
        logMessage("File write error transferring file '" + m_remotePath + "'", kLogRuntime, kLogWarning);
        return fail(std::strerror(errno ? errno : EIO), false);
    }
    uint8_t digest[CSHA1::kDigestSize] = {};
    if (m_hasExpectation)
    {
        m_digest.finish();
        m_digest.getDigest(digest);
    }
    if (m_hasExpectation && std::memcmp(digest, m_expectation.digest, sizeof m_expectation.digest) != 0)
    {
        ++m_digestFailures;
        m_body.reset();
        releaseMemoryBody();
        m_retry = m_digestFailures < 2;
        // The reason a join that cannot go on without the file gives.
        m_errorText = "it does not match the digest the host announced (the file changed on the host)";
        logMessage("File '" + m_remotePath +
                       "' from the host does not match the digest the host announced; " +
                       (m_retry ? std::string("fetching it again") : std::string("discarded")),
                   kLogNetwork, kLogWarning);
        return EResult::Failed;
    }
    if (m_memoryBody)
    {
        // Received in memory: handed on from there, and kept in the cache unless wanted in memory only.
        m_data = std::make_unique<CDataFile>();
        m_data->adoptBuffer(std::move(m_memoryBody), m_size);
        releaseMemoryBody();
        // A picture is shown from memory even when the cache cannot keep it.
        if (!m_memoryOnly)
            storeInCache(m_remotePath, *m_data);
        return EResult::Finished;
    }
    const std::string& path = m_body->temporaryPath();
    // Every other file is read from the cache: one the cache could not keep has not arrived.
    if (!m_memoryOnly && !storeFileInCache(m_remotePath, path) && !isHandedOnAsBytes())
    {
        m_body.reset();
        return fail("the cache in the data folder could not keep it", false);
    }
    // Pictures and tokens are handed on as bytes; every other file is read from the cache when needed.
    if (isHandedOnAsBytes())
    {
        m_data = std::make_unique<CDataFile>();
        if (m_size == 0)
            m_data->setBuffer(nullptr, 0);
        else if (!m_data->readFile(path))
        {
            m_body.reset();
            return fail("The downloaded file could not be read back", false);
        }
    }
    m_body.reset();
    return EResult::Finished;
}
