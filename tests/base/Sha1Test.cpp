/*
 * Checks the SHA-1 code from three sides: published digests, the same message fed in pieces, and
 * the system's sha1sum run on files of random bytes. The one-call function and the incremental
 * class must agree, since the whole-message digest is the yardstick for the pieces. The class is
 * driven in the order update, finish, getDigest, with reset before the next message.
 */
#include "base/Sha1.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace
{
std::string hexOf(const std::string& bytes)
{
    uint8_t digest[20];
    // The size is passed along because random messages may hold zero bytes.
    computeSha1(bytes.data(), bytes.size(), digest);
    return digestToHex(digest);
}

std::string randomBytes(size_t count, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so a failing size can be reproduced.
    std::mt19937 rng(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = char(rng());
    return bytes;
}

std::string runCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    // The loop ends when fread returns 0, at the end of the output or on an error.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}
} // namespace

TEST(Sha1, StandardVectors)
{
    struct Case
    {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // 55, 56 and 64 bytes: the padding spills into a second block from 56 on.
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexOf(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha1, PiecewiseUpdatesGiveTheSameDigest)
{
    const std::string message = randomBytes(1000, 7);
    const std::string whole = hexOf(message);
    // SHA-1 works on 64-byte blocks, so the pieces lie just below, on and above one block, and
    // just short of two.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 500u})
    {
        CSHA1 sha;
        // The last piece may be shorter: 1000 bytes in pieces of 127 end with one of 111.
        for (size_t at = 0; at < message.size(); at += piece)
            sha.update(message.data() + at, std::min(piece, message.size() - at));
        sha.finish();
        uint8_t digest[20];
        sha.getDigest(digest);
        EXPECT_EQ(digestToHex(digest), whole) << "pieces of " << piece;
        // Reset makes the object usable again.
        sha.reset();
        sha.update("abc", 3);
        sha.finish();
        sha.getDigest(digest);
        EXPECT_EQ(digestToHex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
    }
}

TEST(Sha1, AgreesWithSha1sumOnRandomFiles)
{
    if (system("command -v sha1sum >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sha1sum is not installed";
    CTempDir dir;
    unsigned seed = 1;
    // 119 is 64 + 55, the longest message whose padding still fits the second block; 120 needs a
    // third.
    for (size_t size : {1u, 19u, 64u, 119u, 120u, 4095u, 4096u, 65537u, 1000003u})
    {
        std::string bytes = randomBytes(size, seed++);
        dir.write("f.bin", bytes);
        std::string out = runCommand("sha1sum '" + dir.file("f.bin") + "'");
        // The digest is the first 40 characters, before the file name. If the command printed
        // nothing, substr gives an empty string and the comparison fails without throwing.
        EXPECT_EQ(out.substr(0, 40), hexOf(bytes)) << size << " bytes";
    }
}
