/*
 * Computes a SHA-1 digest from data that may arrive in pieces. update passes whole 64-byte blocks
 * to processBlocks and keeps the rest in m_block; finish pads through update and writes m_digest,
 * which getDigest copies out. The bit count in m_countLow and m_countHigh also gives the fill of
 * m_block, so both must change together. finish leaves the state zeroed, so reset must come before
 * another message.
 */
#include "base/Sha1.h"

#include <cstring>

namespace
{
// bits must be 1 to 31, since a shift by 32 is undefined; the rounds use 1, 5 and 30.
inline uint32_t rol(uint32_t value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

// Assembling the word from single bytes gives the same value on any byte order and needs no
// alignment.
inline uint32_t loadBigEndian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

constexpr uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
} // namespace

// Leaves m_digest alone, so a digest stays readable until the next finish.
void CSHA1::reset()
{
    std::memcpy(m_state, kInitial, sizeof m_state);
    m_countLow = m_countHigh = 0;
    std::memset(m_block, 0, sizeof m_block);
}

// The eighty rounds over a rolling sixteen-word schedule, unrolled so the round functions and constants
// are fixed per step.
#define QM_SHA1_W(i)                                                                                       \
    (w[(i) & 15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Changes only z and w_. The comma finishes the sum before w_ is rotated, because f still reads
// the old w_.
#define QM_SHA1_STEP(v, w_, z, f, word, k) z += (f) + (word) + (k) + rol(v, 5), w_ = rol(w_, 30)
// (w_ & (x ^ y)) ^ y takes the bit of x where w_ has a 1 and that of y where it has a 0.
#define QM_SHA1_R0(v, w_, x, y, z, i) QM_SHA1_STEP(v, w_, z, (w_ & (x ^ y)) ^ y, w[i], 0x5A827999)
#define QM_SHA1_R1(v, w_, x, y, z, i) QM_SHA1_STEP(v, w_, z, (w_ & (x ^ y)) ^ y, QM_SHA1_W(i), 0x5A827999)
#define QM_SHA1_R2(v, w_, x, y, z, i) QM_SHA1_STEP(v, w_, z, w_ ^ x ^ y, QM_SHA1_W(i), 0x6ED9EBA1)
#define QM_SHA1_R3(v, w_, x, y, z, i)                                                                      \
    QM_SHA1_STEP(v, w_, z, ((w_ | x) & y) | (w_ & x), QM_SHA1_W(i), 0x8F1BBCDC)
#define QM_SHA1_R4(v, w_, x, y, z, i) QM_SHA1_STEP(v, w_, z, w_ ^ x ^ y, QM_SHA1_W(i), 0xCA62C1D6)

void CSHA1::processBlocks(const uint8_t* blocks, size_t count)
{
    // Sixteen words serve eighty steps: step 16 overwrites w[0] with w[13] ^ w[8] ^ w[2] ^ w[0],
    // rotated by one, so the steps must run in order.
    uint32_t w[16];
    for (; count; --count, blocks += 64)
    {
        for (int i = 0; i < 16; ++i)
            w[i] = loadBigEndian(blocks + 4 * i);
        uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];

        // The variables change roles instead of being copied, and after five steps the order is a,
        // b, c, d, e again; eighty is a multiple of five, so each ends up beside its own m_state
        // word.
        QM_SHA1_R0(a, b, c, d, e, 0); QM_SHA1_R0(e, a, b, c, d, 1); QM_SHA1_R0(d, e, a, b, c, 2);
        QM_SHA1_R0(c, d, e, a, b, 3); QM_SHA1_R0(b, c, d, e, a, 4); QM_SHA1_R0(a, b, c, d, e, 5);
        QM_SHA1_R0(e, a, b, c, d, 6); QM_SHA1_R0(d, e, a, b, c, 7); QM_SHA1_R0(c, d, e, a, b, 8);
        QM_SHA1_R0(b, c, d, e, a, 9); QM_SHA1_R0(a, b, c, d, e, 10); QM_SHA1_R0(e, a, b, c, d, 11);
        QM_SHA1_R0(d, e, a, b, c, 12); QM_SHA1_R0(c, d, e, a, b, 13); QM_SHA1_R0(b, c, d, e, a, 14);
        QM_SHA1_R0(a, b, c, d, e, 15); QM_SHA1_R1(e, a, b, c, d, 16); QM_SHA1_R1(d, e, a, b, c, 17);
        QM_SHA1_R1(c, d, e, a, b, 18); QM_SHA1_R1(b, c, d, e, a, 19);

        QM_SHA1_R2(a, b, c, d, e, 20); QM_SHA1_R2(e, a, b, c, d, 21); QM_SHA1_R2(d, e, a, b, c, 22);
        QM_SHA1_R2(c, d, e, a, b, 23); QM_SHA1_R2(b, c, d, e, a, 24); QM_SHA1_R2(a, b, c, d, e, 25);
        QM_SHA1_R2(e, a, b, c, d, 26); QM_SHA1_R2(d, e, a, b, c, 27); QM_SHA1_R2(c, d, e, a, b, 28);
        QM_SHA1_R2(b, c, d, e, a, 29); QM_SHA1_R2(a, b, c, d, e, 30); QM_SHA1_R2(e, a, b, c, d, 31);
        QM_SHA1_R2(d, e, a, b, c, 32); QM_SHA1_R2(c, d, e, a, b, 33); QM_SHA1_R2(b, c, d, e, a, 34);
        QM_SHA1_R2(a, b, c, d, e, 35); QM_SHA1_R2(e, a, b, c, d, 36); QM_SHA1_R2(d, e, a, b, c, 37);
        QM_SHA1_R2(c, d, e, a, b, 38); QM_SHA1_R2(b, c, d, e, a, 39);

        QM_SHA1_R3(a, b, c, d, e, 40); QM_SHA1_R3(e, a, b, c, d, 41); QM_SHA1_R3(d, e, a, b, c, 42);
        QM_SHA1_R3(c, d, e, a, b, 43); QM_SHA1_R3(b, c, d, e, a, 44); QM_SHA1_R3(a, b, c, d, e, 45);
        QM_SHA1_R3(e, a, b, c, d, 46); QM_SHA1_R3(d, e, a, b, c, 47); QM_SHA1_R3(c, d, e, a, b, 48);
        QM_SHA1_R3(b, c, d, e, a, 49); QM_SHA1_R3(a, b, c, d, e, 50); QM_SHA1_R3(e, a, b, c, d, 51);
        QM_SHA1_R3(d, e, a, b, c, 52); QM_SHA1_R3(c, d, e, a, b, 53); QM_SHA1_R3(b, c, d, e, a, 54);
        QM_SHA1_R3(a, b, c, d, e, 55); QM_SHA1_R3(e, a, b, c, d, 56); QM_SHA1_R3(d, e, a, b, c, 57);
        QM_SHA1_R3(c, d, e, a, b, 58); QM_SHA1_R3(b, c, d, e, a, 59);

        QM_SHA1_R4(a, b, c, d, e, 60); QM_SHA1_R4(e, a, b, c, d, 61); QM_SHA1_R4(d, e, a, b, c, 62);
        QM_SHA1_R4(c, d, e, a, b, 63); QM_SHA1_R4(b, c, d, e, a, 64); QM_SHA1_R4(a, b, c, d, e, 65);
        QM_SHA1_R4(e, a, b, c, d, 66); QM_SHA1_R4(d, e, a, b, c, 67); QM_SHA1_R4(c, d, e, a, b, 68);
        QM_SHA1_R4(b, c, d, e, a, 69); QM_SHA1_R4(a, b, c, d, e, 70); QM_SHA1_R4(e, a, b, c, d, 71);
        QM_SHA1_R4(d, e, a, b, c, 72); QM_SHA1_R4(c, d, e, a, b, 73); QM_SHA1_R4(b, c, d, e, a, 74);
        QM_SHA1_R4(a, b, c, d, e, 75); QM_SHA1_R4(e, a, b, c, d, 76); QM_SHA1_R4(d, e, a, b, c, 77);
        QM_SHA1_R4(c, d, e, a, b, 78); QM_SHA1_R4(b, c, d, e, a, 79);

        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
        m_state[4] += e;
    }
}

void CSHA1::update(const void* bytes, size_t count)
{
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    if (!data || !count)
        return;
    // Bytes waiting in m_block, read before the count grows: after 70 bytes the count is 560 bits,
    // and 70 & 63 gives 6.
    size_t used = (m_countLow >> 3) & 63;
    uint64_t bits = (uint64_t(m_countHigh) << 32 | m_countLow) + uint64_t(count) * 8;
    m_countLow = uint32_t(bits);
    m_countHigh = uint32_t(bits >> 32);

    if (used)
    {
        size_t take = 64 - used;
        // When count equals take the block is full and is processed below, so m_block never stays
        // full between calls.
        if (count < take)
        {
            std::memcpy(m_block + used, data, count);
            return;
        }
        std::memcpy(m_block + used, data, take);
        processBlocks(m_block, 1);
        data += take;
        count -= take;
    }
    // Whole blocks straight from the caller's buffer.
    size_t whole = count / 64;
    processBlocks(data, whole);
    data += whole * 64;
    count -= whole * 64;
    if (count)
        std::memcpy(m_block, data, count);
}

void CSHA1::finish()
{
    // Saved before the padding, because update adds the padding to the count as well.
    uint8_t length[8];
    for (int i = 0; i < 4; ++i)
    {
        length[i] = uint8_t(m_countHigh >> (24 - 8 * i));
        length[4 + i] = uint8_t(m_countLow >> (24 - 8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    size_t used = (m_countLow >> 3) & 63;
    // Fills up to 56 bytes so that the 8 length bytes end a block: 3 used bytes take 53, while 56
    // take 64 and run into a second block. pad is thus 1 to 64, within kPadding.
    size_t pad = used < 56 ? 56 - used : 120 - used;
    update(kPadding, pad);
    update(length, 8);
    for (int i = 0; i < 5; ++i)
    {
        m_digest[4 * i] = uint8_t(m_state[i] >> 24);
        m_digest[4 * i + 1] = uint8_t(m_state[i] >> 16);
        m_digest[4 * i + 2] = uint8_t(m_state[i] >> 8);
        m_digest[4 * i + 3] = uint8_t(m_state[i]);
    }
    std::memset(m_block, 0, sizeof m_block);
    std::memset(m_state, 0, sizeof m_state);
    m_countLow = m_countHigh = 0;
}

void CSHA1::getDigest(uint8_t* destination) const
{
    std::memcpy(destination, m_digest, kDigestSize);
}

// A null pointer or a zero count gives the digest of the empty message, since update then returns
// at once.
void computeSha1(const void* bytes, size_t count, uint8_t* digest)
{
    CSHA1 sha;
    sha.update(bytes, count);
    sha.finish();
    sha.getDigest(digest);
}

std::string digestToHex(const uint8_t* digest)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text(CSHA1::kDigestSize * 2, '0');
    for (size_t i = 0; i < CSHA1::kDigestSize; ++i)
    {
        // High half first: 0x3F gives "3f".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}
