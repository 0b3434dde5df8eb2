#include "protocol/NetMessage.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
void putWord(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

uint32_t getWord(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
} // namespace

CNetMessage::CNetMessage()
{
    m_buffer = new (std::nothrow) uint8_t[kInitialCapacity];
    if (m_buffer)
    {
        // Only the header: the payload is written in order and read no further than it was written.
        std::memset(m_buffer, 0, kHeaderSize);
        m_capacity = kInitialCapacity;
    }
}

CNetMessage::CNetMessage(const char* code) : CNetMessage()
{
    setCode(code);
}

CNetMessage::CNetMessage(const CNetMessage& other)
    : m_payloadLength(other.m_payloadLength), m_queueMarker(other.m_queueMarker), m_cause(other.m_cause),
      m_readPosition(other.m_readPosition), m_bad(other.m_bad), m_writeCut(other.m_writeCut)
{
    if (other.m_shared)
    {
        m_shared = other.m_shared;
        m_buffer = other.m_buffer;
        m_capacity = other.m_capacity;
        return;
    }
    if (other.m_buffer)
    {
        // A copy (a queued message) holds its frame, not the room its original had for writing.
        const uint32_t used = other.m_payloadLength + kHeaderSize;
        m_buffer = new (std::nothrow) uint8_t[used];
        if (m_buffer)
        {
            std::memcpy(m_buffer, other.m_buffer, used);
            m_capacity = used;
        }
    }
    if (!m_buffer)
        m_payloadLength = m_readPosition = 0;
}

CNetMessage::~CNetMessage()
{
    if (!m_shared)
        delete[] m_buffer;
}

CNetMessage CNetMessage::sharedFrame() const
{
    CNetMessage shared(*this);
    if (shared.m_buffer && !shared.m_shared)
        shared.m_shared.reset(shared.m_buffer);
    return shared;
}

bool CNetMessage::unshare()
{
    if (!m_shared)
        return m_buffer != nullptr;
    uint8_t* own = new (std::nothrow) uint8_t[m_capacity];
    if (!own)
        return false;
    std::memcpy(own, m_buffer, m_capacity);
    m_buffer = own;
    m_shared.reset();
    return true;
}

void CNetMessage::clear()
{
    if (m_shared)
    {
        m_shared.reset();
        m_buffer = new (std::nothrow) uint8_t[kInitialCapacity];
        m_capacity = m_buffer ? kInitialCapacity : 0;
    }
    if (m_buffer)
        std::memset(m_buffer, 0, kHeaderSize);
    m_payloadLength = 0;
    m_queueMarker = -1;
    m_cause = 0;
    m_readPosition = 0;
    m_bad = false;
    m_writeCut = false;
}

bool CNetMessage::reserve(uint32_t n)
{
    if (!unshare())
        return false;
    if (m_capacity > kHeaderSize && m_capacity - kHeaderSize >= n)
        return true;
    if (n > kMaxPayload)
        return false;
    uint32_t capacity = n + kHeaderSize;
    uint8_t* buffer = new (std::nothrow) uint8_t[capacity];
    if (!buffer)
        return false;
    // Only the header and what was written move; the rest is written before anything reads it.
    std::memcpy(buffer, m_buffer, std::min(m_capacity, kHeaderSize + m_payloadLength));
    delete[] m_buffer;
    m_buffer = buffer;
    m_capacity = capacity;
    return true;
}

uint8_t* CNetMessage::writeSlot(uint32_t count)
{
    // Fields are read back by position: once one is left out, a later one that still fits would be
    // read in its place (a value read as the next key), so nothing after a refused field is written.
    if (m_writeCut)
        return nullptr;
    // 64-bit sum: a huge count must not wrap around into a small one.
    uint64_t needed = uint64_t(m_payloadLength) + count;
    if (needed > kMaxPayload || !reserve(uint32_t(needed)))
    {
        m_writeCut = true;
        return nullptr;
    }
    uint8_t* at = m_buffer + kHeaderSize + m_payloadLength;
    m_payloadLength = uint32_t(needed);
    return at;
}

void CNetMessage::writeBool(bool value)
{
    writeInt(value ? 1 : 0);
}

void CNetMessage::writeByte(uint8_t value)
{
    if (uint8_t* at = writeSlot(1))
        *at = value;
}

void CNetMessage::writeInt(int32_t value)
{
    writeDword(uint32_t(value));
}

void CNetMessage::writeDword(uint32_t value)
{
    if (uint8_t* at = writeSlot(4))
        putWord(at, value);
}

void CNetMessage::writeFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeDword(bits);
}

void CNetMessage::writeDigest(const uint8_t* digest)
{
    writeBytes(digest, kDigestSize);
}

void CNetMessage::writeBytes(const void* bytes, uint32_t count)
{
    if (!bytes && count)
    {
        m_writeCut = true;
        return;
    }
    if (uint8_t* at = writeSlot(count))
    {
        if (count)
            std::memcpy(at, bytes, count);
    }
}

void CNetMessage::writeString(const std::string& text)
{
    // The reader stops at the first NUL: the bytes after one inside the text would be taken for the
    // following fields, so the text ends there on the wire too.
    size_t length = strnlen(text.data(), text.size());
    if (length >= kMaxPayload)
    {
        m_writeCut = true;
        return;
    }
    if (uint8_t* at = writeSlot(uint32_t(length) + 1))
    {
        std::memcpy(at, text.data(), length);
        at[length] = 0;
    }
}

void CNetMessage::writeCString(const char* text)
{
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    if (length >= kMaxPayload)
    {
        m_writeCut = true;
        return;
    }
    if (uint8_t* at = writeSlot(uint32_t(length) + 1))
        std::memcpy(at, text, length + 1);
}

bool CNetMessage::canRead(uint32_t count)
{
    if (m_buffer && uint64_t(m_readPosition) + count <= m_payloadLength)
        return true;
    m_bad = true;
    return false;
}

uint32_t CNetMessage::readWord()
{
    if (!canRead(4))
        return 0;
    uint32_t value = getWord(m_buffer + kHeaderSize + m_readPosition);
    m_readPosition += 4;
    return value;
}

bool CNetMessage::readBool()
{
    return readWord() != 0;
}

uint8_t CNetMessage::readByte()
{
    if (!canRead(1))
        return 0;
    return m_buffer[kHeaderSize + m_readPosition++];
}

int32_t CNetMessage::readInt()
{
    return int32_t(readWord());
}

uint32_t CNetMessage::readDword()
{
    return readWord();
}

float CNetMessage::readFloat()
{
    uint32_t bits = readWord();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void CNetMessage::readDigest(uint8_t* digest)
{
    if (const uint8_t* bytes = readBytes(kDigestSize))
        std::memcpy(digest, bytes, kDigestSize);
}

const uint8_t* CNetMessage::readBytes(uint32_t count)
{
    if (!canRead(count))
        return nullptr;
    const uint8_t* at = m_buffer + kHeaderSize + m_readPosition;
    m_readPosition += count;
    return at;
}

std::string CNetMessage::readString()
{
    if (!m_buffer || m_readPosition >= m_payloadLength)
    {
        m_bad = true;
        return {};
    }
    const uint8_t* start = m_buffer + kHeaderSize + m_readPosition;
    uint32_t remaining = m_payloadLength - m_readPosition;
    const void* nul = std::memchr(start, 0, remaining);
    if (!nul)
    {
        // The sender always ends a string with NUL: an unterminated tail is malformed.
        m_bad = true;
        return {};
    }
    uint32_t length = uint32_t(static_cast<const uint8_t*>(nul) - start);
    m_readPosition += length + 1;
    return std::string(reinterpret_cast<const char*>(start), length);
}

uint32_t CNetMessage::readCount(uint32_t max)
{
    int32_t count = readInt();
    if (count < 0 || uint32_t(count) > max)
    {
        m_bad = true;
        return 0;
    }
    return uint32_t(count);
}

void CNetMessage::setCode(const char* code)
{
    if (!unshare())
        return;
    std::memset(m_buffer + 4, 0, kCodeSize);
    if (code)
        std::memcpy(m_buffer + 4, code, strnlen(code, kCodeSize));
}

bool CNetMessage::isCode(const char* code, int n) const
{
    if (!m_buffer || !code || n < 0 || n > int(kCodeSize))
        return false;
    // Compare as strncmp would: a shorter text ends with its NUL.
    for (int i = 0; i < n; ++i)
    {
        if (m_buffer[4 + i] != uint8_t(code[i]))
            return false;
        if (code[i] == 0)
            break;
    }
    return true;
}

std::string CNetMessage::getCode() const
{
    if (!m_buffer)
        return {};
    const char* code = reinterpret_cast<const char*>(m_buffer + 4);
    return std::string(code, strnlen(code, kCodeSize));
}

uint64_t CNetMessage::getCodeKey() const
{
    return m_buffer ? codeKey(reinterpret_cast<const char*>(m_buffer + 4)) : 0;
}

uint64_t CNetMessage::codeKey(const char* code)
{
    uint64_t key = 0;
    for (uint32_t i = 0; i < kCodeSize && code[i] != 0; ++i)
        key |= uint64_t(uint8_t(code[i])) << (8 * i);
    return key;
}

bool CNetMessage::isQuery() const
{
    return m_buffer && m_buffer[8] == 'Q';
}

void CNetMessage::makeReply()
{
    if (m_buffer && m_buffer[8] == 'Q' && unshare())
        m_buffer[8] = 'R';
}

const uint8_t* CNetMessage::prepareFrame()
{
    if (!m_buffer)
        return nullptr;
    putWord(m_buffer, m_payloadLength);
    return m_buffer;
}

void CNetMessage::beginRead()
{
    m_readPosition = 0;
    m_bad = false;
    if (!m_buffer)
    {
        m_payloadLength = 0;
        return;
    }
    int32_t length = int32_t(getWord(m_buffer));
    m_payloadLength = length < 0 ? 0 : uint32_t(length);
    // A header that claims more than the buffer holds must not let readers past it.
    if (m_payloadLength > m_capacity - kHeaderSize)
    {
        m_payloadLength = m_capacity - kHeaderSize;
        m_bad = true;
    }
}

bool CNetMessage::fillFrame(const uint8_t* frame, uint32_t size)
{
    if (!frame || size < kHeaderSize || size > kMaxFrame || !reserve(size - kHeaderSize))
        return false;
    std::memcpy(m_buffer, frame, size);
    // Bytes of an earlier, longer frame must not show through a lying header.
    std::memset(m_buffer + size, 0, m_capacity - size);
    beginRead();
    if (m_payloadLength > size - kHeaderSize)
    {
        m_payloadLength = size - kHeaderSize;
        m_bad = true;
    }
    return true;
}
