// One frame of the peer protocol: a five-letter code and typed fields, written and read in a fixed
// order. Integers travel little-endian, byte by byte. Reads past the payload's end give zero or empty
// values and mark the message bad; they never touch memory outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CNetMessage
{
public:
    static constexpr uint32_t kHeaderSize = 9;
    static constexpr uint32_t kMaxPayload = 65526;
    static constexpr uint32_t kMaxFrame = kHeaderSize + kMaxPayload; // 65535, the connection buffer
    static constexpr uint32_t kInitialCapacity = 1024;
    static constexpr uint32_t kCodeSize = 5;
    static constexpr uint32_t kDigestSize = 20;

    CNetMessage();
    explicit CNetMessage(const char* code);
    // A copy of a message whose frame is shared holds the same frame, not a copy of it.
    CNetMessage(const CNetMessage& other);
    CNetMessage& operator=(const CNetMessage&) = delete;
    virtual ~CNetMessage();

    // A copy whose frame its own copies share: what the host queues for every user of a broadcast. A
    // shared frame is copied before anything writes to it.
    CNetMessage sharedFrame() const;

    // Empty again, with no code, marker or cause, keeping the room it has: a reader takes frame after
    // frame into one message.
    void clear();
    // Room for a payload of n bytes; false beyond kMaxPayload or without a buffer.
    bool reserve(uint32_t n);

    // A writer that does not fit writes nothing at all, and neither does any writer after it (until
    // clear): the receiver reads the missing fields as empty instead of reading later ones in their place.
    void writeBool(bool value);
    void writeByte(uint8_t value);
    void writeInt(int32_t value);
    void writeDword(uint32_t value);
    void writeFloat(float value);
    void writeDigest(const uint8_t* digest);
    void writeBytes(const void* bytes, uint32_t count);
    void writeString(const std::string& text);
    void writeCString(const char* text);

    bool readBool();
    uint8_t readByte();
    int32_t readInt();
    uint32_t readDword();
    float readFloat();
    // Leaves the destination unchanged when fewer than 20 bytes remain.
    void readDigest(uint8_t* digest);
    // Points into the message; null when fewer than count bytes remain.
    const uint8_t* readBytes(uint32_t count);
    std::string readString();
    // A count written by the sender before the entries it counts: an int in 0..max, else 0 and bad.
    uint32_t readCount(uint32_t max);

    bool isAtEnd() const { return m_readPosition >= m_payloadLength; }
    // True once a read found too few bytes (or a frame's header lied about its length).
    bool isBad() const { return m_bad; }
    // True once a field was refused for want of room; the fields after it were left out too.
    bool isWriteCut() const { return m_writeCut; }

    void setCode(const char* code);
    bool isCode(const char* code, int n) const;
    std::string getCode() const;
    // The code's five bytes as one number, compared as isCode compares (nothing after a NUL counts): what
    // the protocol table is looked up by.
    uint64_t getCodeKey() const;
    static uint64_t codeKey(const char* code);
    bool isQuery() const;
    void makeReply();

    // The frame to send (header filled in) and its size; null without a buffer.
    const uint8_t* prepareFrame();
    uint32_t getFrameSize() const { return m_payloadLength + kHeaderSize; }
    // After a whole frame was copied into the buffer: takes the payload length from the header.
    void beginRead();
    // Copies one received frame (header included) in and begins reading it; false for a frame shorter
    // than a header or longer than kMaxFrame.
    bool fillFrame(const uint8_t* frame, uint32_t size);

    uint8_t* getBuffer() { return unshare() ? m_buffer : nullptr; }
    uint32_t getCapacity() const { return m_capacity; }
    uint32_t getPayloadLength() const { return m_payloadLength; }
    uint32_t getReadPosition() const { return m_readPosition; }
    int32_t getQueueMarker() const { return m_queueMarker; }
    void setQueueMarker(int32_t marker) { m_queueMarker = marker; }
    // On the host's queues: the client whose message made the host send this one (a relay), numbered by
    // the manager; 0 for the host's own.
    uint32_t getCause() const { return m_cause; }
    void setCause(uint32_t cause) { m_cause = cause; }

private:
    bool canRead(uint32_t count);
    uint8_t* writeSlot(uint32_t count);
    uint32_t readWord();
    // Gives a message whose frame is shared a frame of its own.
    bool unshare();

    uint32_t m_payloadLength = 0;
    int32_t m_queueMarker = -1;
    uint32_t m_cause = 0;
    uint8_t* m_buffer = nullptr;
    // Set while the buffer is a frame shared with other messages (then it owns the buffer).
    std::shared_ptr<uint8_t[]> m_shared;
    uint32_t m_capacity = 0;
    uint32_t m_readPosition = 0;
    bool m_bad = false;
    bool m_writeCut = false;
};
