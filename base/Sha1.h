// SHA-1 digests (FIPS 180-1): tells whether two copies of a file are the same without sending the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSHA1
{
public:
    static constexpr size_t kDigestSize = 20;

    CSHA1() { reset(); }
    virtual ~CSHA1() { reset(); }

    void reset();
    void update(const void* bytes, size_t count);
    // Pads the message and stores the digest; reset before computing again.
    void finish();
    void getDigest(uint8_t* destination) const;

private:
    void processBlocks(const uint8_t* blocks, size_t count);

    uint32_t m_state[5];
    uint32_t m_countLow;
    uint32_t m_countHigh;
    uint8_t m_block[64];
    uint8_t m_digest[kDigestSize] = {};
};

// One-shot digest of a buffer.
void computeSha1(const void* bytes, size_t count, uint8_t* digest);
// Forty lower-case hexadecimal digits.
std::string digestToHex(const uint8_t* digest);
