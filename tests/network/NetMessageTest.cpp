/*
 * Exercises CNetMessage as a byte format: typed fields are written into a payload, framed behind a
 * nine-byte header, and read back. The header holds a four-byte little-endian payload length and a
 * five-character code. Where a test needs a receiver, frameOf copies the sender's frame and
 * received loads it into a second message. Reads must follow the write order, since the payload
 * carries no field tags. A refused read sets isBad yet lets smaller reads continue, while a
 * refused write sets isWriteCut and blocks further writes until clear.
 */
#include "protocol/NetMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Copies the frame into a vector, so the bytes stay usable after the message is changed or
// destroyed.
std::vector<uint8_t> frameOf(CNetMessage& message)
{
    const uint8_t* frame = message.prepareFrame();
    return std::vector<uint8_t>(frame, frame + message.getFrameSize());
}

// EXPECT_TRUE does not stop the test, so a message comes back even if fillFrame refuses the frame.
// Reading starts at payload position 0 without a call to beginRead.
CNetMessage received(const std::vector<uint8_t>& frame)
{
    CNetMessage message;
    EXPECT_TRUE(message.fillFrame(frame.data(), uint32_t(frame.size())));
    return message;
}
} // namespace

TEST(NetMessage, FieldsHaveTheirWireForm)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*write)(CNetMessage&);
        std::vector<uint8_t> bytes;
    };
    // A bool takes four bytes, and numbers go low byte first: -2 becomes FE FF FF FF. A null C
    // string is sent as a lone NUL, just like an empty one.
    const Case cases[] = {
        {"bool", [](CNetMessage& m) { m.writeBool(true); }, {1, 0, 0, 0}},
        {"byte", [](CNetMessage& m) { m.writeByte(0xAB); }, {0xAB}},
        {"int", [](CNetMessage& m) { m.writeInt(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"dword", [](CNetMessage& m) { m.writeDword(0xC0FFEE01); }, {0x01, 0xEE, 0xFF, 0xC0}},
        {"float", [](CNetMessage& m) { m.writeFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
        {"string", [](CNetMessage& m) { m.writeString("h\xE9"); }, {'h', 0xE9, 0}},
        {"null cstring", [](CNetMessage& m) { m.writeCString(nullptr); }, {0}},
        {"bytes", [](CNetMessage& m) { m.writeBytes("\0\1\2", 3); }, {0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        CNetMessage message("TESTQ");
        c.write(message);
        std::vector<uint8_t> frame = frameOf(message);
        // One length byte is enough here because the payloads are tiny. For the int case the frame
        // starts 4, 0, 0, 0, then the code, then the four value bytes.
        std::vector<uint8_t> expected = {uint8_t(c.bytes.size()), 0, 0, 0, 'T', 'E', 'S', 'T', 'Q'};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(frame, expected) << c.what;
    }
}

TEST(NetMessage, RoundTripOfEveryField)
{
    // The largest element is 19 * 13 = 247, so the values fit a byte without wrapping and are all
    // different, which exposes shifted or swapped bytes.
    uint8_t digest[20];
    for (int i = 0; i < 20; ++i)
        digest[i] = uint8_t(i * 13);
    CNetMessage out("DATAR");
    out.writeBool(false);
    out.writeByte(7);
    out.writeInt(-123456);
    out.writeDword(0xFFFFFFFF);
    out.writeFloat(-2.5f);
    out.writeDigest(digest);
    out.writeString("name");
    out.writeCString(nullptr);
    out.writeBytes("xyz", 3);

    CNetMessage in = received(frameOf(out));
    EXPECT_TRUE(in.isCode("DATAR", 5));
    EXPECT_FALSE(in.readBool());
    EXPECT_EQ(in.readByte(), 7);
    EXPECT_EQ(in.readInt(), -123456);
    EXPECT_EQ(in.readDword(), 0xFFFFFFFFu);
    EXPECT_EQ(in.readFloat(), -2.5f);
    uint8_t got[20] = {};
    in.readDigest(got);
    EXPECT_EQ(std::memcmp(got, digest, 20), 0);
    EXPECT_EQ(in.readString(), "name");
    // A failed read also returns an empty string, so the result alone proves little. The one-byte
    // step shows that the NUL written for the null pointer was really consumed.
    uint32_t before = in.getReadPosition();
    EXPECT_EQ(in.readString(), "");
    EXPECT_EQ(in.getReadPosition(), before + 1);
    const uint8_t* bytes = in.readBytes(3);
    // Must be an ASSERT: the memcmp below would dereference a null pointer if the test went on.
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "xyz", 3), 0);
    EXPECT_TRUE(in.isAtEnd());
    EXPECT_FALSE(in.isBad());

    // A text with a NUL inside ends there on the wire, so the fields after it stay in step.
    CNetMessage nul("CHATQ");
    // The explicit length 5 keeps the inner NUL in the std::string. Only "ab" and one NUL are
    // sent; if "cd" followed, readInt would take those bytes as part of its value.
    nul.writeString(std::string("ab\0cd", 5));
    nul.writeInt(7);
    CNetMessage nulIn = received(frameOf(nul));
    EXPECT_EQ(nulIn.readString(), "ab");
    EXPECT_EQ(nulIn.readInt(), 7);
    EXPECT_TRUE(nulIn.isAtEnd());
}

TEST(NetMessage, ShortPayloadReadsGiveEmptyValuesAndMarkBad)
{
    CNetMessage out("SHRTR");
    out.writeByte(1);
    out.writeByte(2);
    out.writeByte(3);
    CNetMessage in = received(frameOf(out));

    EXPECT_EQ(in.readInt(), 0); // three bytes left: refused whole
    EXPECT_TRUE(in.isBad());
    // A refused read does not advance, so the three bytes remain available to the smaller reads
    // below.
    EXPECT_EQ(in.getReadPosition(), 0u);
    // A bool needs four bytes on the wire, so three are too few for it as well.
    EXPECT_FALSE(in.readBool());
    EXPECT_EQ(in.readFloat(), 0.0f);
    uint8_t digest[20];
    // The fill pattern shows that a refused readDigest leaves the caller's buffer alone instead of
    // zeroing it.
    std::memset(digest, 0x5A, 20);
    in.readDigest(digest);
    EXPECT_EQ(digest[0], 0x5A);
    EXPECT_EQ(in.readBytes(4), nullptr);
    EXPECT_EQ(in.readBytes(0xFFFFFFFFu), nullptr); // no wrap-around of position + count
    // A shorter read still succeeds after the failed ones.
    EXPECT_EQ(in.readByte(), 1);
    EXPECT_NE(in.readBytes(2), nullptr);
    EXPECT_TRUE(in.isAtEnd());
    EXPECT_EQ(in.readByte(), 0);
    EXPECT_EQ(in.readString(), "");
}

TEST(NetMessage, MalformedFramesStayInsideThePayload)
{
    // A string without its NUL at the end of the payload.
    std::vector<uint8_t> frame = {3, 0, 0, 0, 'C', 'H', 'A', 'T', 'R', 'a', 'b', 'c'};
    // The header length of 3 matches the payload, so the frame itself is sound and the bad mark
    // comes from the string read.
    CNetMessage in = received(frame);
    EXPECT_EQ(in.readString(), "");
    EXPECT_TRUE(in.isBad());

    // A header that claims more payload than the frame holds.
    frame = {0xFF, 0xFF, 0, 0, 'C', 'H', 'A', 'T', 'R', 1, 0, 0, 0};
    CNetMessage lying = received(frame);
    // The header claims 65535 bytes, but 13 - 9 = 4 are present. The length is cut to 4 and the
    // message is marked bad before any read, yet the int that is there can still be read.
    EXPECT_TRUE(lying.isBad());
    EXPECT_EQ(lying.getPayloadLength(), 4u);
    EXPECT_EQ(lying.readInt(), 1);
    EXPECT_EQ(lying.readInt(), 0);

    // A negative length counts as no payload.
    frame = {0xFF, 0xFF, 0xFF, 0xFF, 'C', 'H', 'A', 'T', 'R'};
    CNetMessage negative = received(frame);
    EXPECT_EQ(negative.getPayloadLength(), 0u);
    EXPECT_TRUE(negative.isAtEnd());

    CNetMessage tooShort;
    // Eight bytes are one short of the header, so there is no complete code to take.
    EXPECT_FALSE(tooShort.fillFrame(frame.data(), 8));

    // Counts are capped before anybody allocates for them.
    CNetMessage counts("CNTSQ");
    counts.writeInt(5);
    counts.writeInt(-1);
    counts.writeInt(1000001);
    CNetMessage countsIn = received(frameOf(counts));
    EXPECT_EQ(countsIn.readCount(1000000), 5u);
    EXPECT_FALSE(countsIn.isBad());
    // Both -1 and the later 1000001, one above the limit, give 0, so a loop over the count simply
    // does nothing.
    EXPECT_EQ(countsIn.readCount(1000000), 0u);
    EXPECT_TRUE(countsIn.isBad());
    EXPECT_EQ(countsIn.readCount(1000000), 0u);
}

TEST(NetMessage, PayloadIsCappedAtTheConnectionBuffer)
{
    CNetMessage message("BIGGR");
    // Leaves exactly three bytes free, so the three single-byte writes below land on the cap
    // itself.
    std::vector<uint8_t> block(CNetMessage::kMaxPayload - 3, 0x11);
    message.writeBytes(block.data(), uint32_t(block.size()));
    EXPECT_EQ(message.getCapacity(), CNetMessage::kMaxPayload - 3 + 9); // exact growth
    message.writeByte(1);
    message.writeByte(2);
    message.writeByte(3);
    EXPECT_FALSE(message.isWriteCut());
    EXPECT_EQ(message.getPayloadLength(), CNetMessage::kMaxPayload);
    // The cap plus the nine header bytes makes 65535, the largest value that 16 bits can hold.
    EXPECT_EQ(message.getFrameSize(), 65535u);
    message.writeByte(5); // one byte past the cap: refused, the message unchanged
    EXPECT_TRUE(message.isWriteCut());
    EXPECT_EQ(message.getPayloadLength(), CNetMessage::kMaxPayload);
    EXPECT_FALSE(message.reserve(CNetMessage::kMaxPayload + 1));

    CNetMessage in = received(frameOf(message));
    EXPECT_NE(in.readBytes(uint32_t(block.size())), nullptr);
    EXPECT_EQ(in.readByte(), 1);
    EXPECT_EQ(in.readByte(), 2);
    EXPECT_EQ(in.readByte(), 3);
    EXPECT_TRUE(in.isAtEnd());
}

// Regression: a refused field was left out while later, smaller fields were still written, so the
// receiver read a value as the next key ({first="1", big=<70000 bytes>, zlast="z"} arrived as
// {big="first", ["1"]="zlast", z=""}). Once one field is refused, none after it is written.
TEST(NetMessage, NothingIsWrittenAfterARefusedField)
{
    const std::string big(70000, 'b');
    std::vector<uint8_t> block(CNetMessage::kMaxPayload - 3, 0x11);
    struct Case
    {
        const char* name;
        // The oversized data comes in as parameters because a capturing lambda would not convert
        // to a function pointer.
        void (*refuse)(CNetMessage&, const std::string&, const std::vector<uint8_t>&);
    };
    // The count 0xFFFFFFFF matters because twelve payload bytes are already written: in 32 bits,
    // 12 + 0xFFFFFFFF wraps to 11 and would look as if it fits.
    const Case cases[] = {
        {"string too long",
         [](CNetMessage& m, const std::string& b, const std::vector<uint8_t>&) { m.writeString(b); }},
        {"c string too long", [](CNetMessage& m, const std::string& b, const std::vector<uint8_t>&)
         { m.writeCString(b.c_str()); }},
        {"bytes past the cap",
         [](CNetMessage& m, const std::string&, const std::vector<uint8_t>& k)
         {
             m.writeBytes(k.data(), uint32_t(k.size()));
             m.writeInt(0x22222222); // fits as bytes, not as a whole int
         }},
        {"count that would wrap", [](CNetMessage& m, const std::string&, const std::vector<uint8_t>& k)
         { m.writeBytes(k.data(), 0xFFFFFFFFu); }},
        {"null bytes",
         [](CNetMessage& m, const std::string&, const std::vector<uint8_t>&) { m.writeBytes(nullptr, 4); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CNetMessage out("COOBR");
        out.writeInt(3);
        out.writeString("first");
        out.writeString("1");
        const uint32_t before = out.getPayloadLength();
        c.refuse(out, big, block);
        EXPECT_TRUE(out.isWriteCut());
        // Taken after the refusal, so the comparison below covers only the later writes. Even the
        // single byte 7 must not get in, although there may be room for it.
        const uint32_t after = out.getPayloadLength();
        out.writeString("zlast");
        out.writeString("z");
        out.writeByte(7);
        EXPECT_EQ(out.getPayloadLength(), after);
        EXPECT_GE(after, before);

        CNetMessage in = received(frameOf(out));
        EXPECT_EQ(in.readInt(), 3);
        EXPECT_EQ(in.readString(), "first");
        EXPECT_EQ(in.readString(), "1");
        // If the refused step added nothing, the payload ends right after "1" and the receiver
        // must find nothing more.
        if (after == before)
        {
            EXPECT_TRUE(in.isAtEnd());
            EXPECT_EQ(in.readString(), ""); // the refused key and everything after it read as empty
            EXPECT_EQ(in.readString(), "");
        }
    }
    // clear lifts the write block as well as emptying the payload: the length afterwards is just
    // "again" plus its NUL, 6 bytes.
    CNetMessage reused("COOBR");
    reused.writeString(big);
    reused.clear();
    reused.writeString("again");
    EXPECT_FALSE(reused.isWriteCut());
    EXPECT_EQ(reused.getPayloadLength(), 6u);
}

TEST(NetMessage, Codes)
{
    CNetMessage message("NULLR");
    // The comparison covers only the given number of characters, so a four-character prefix
    // matches a five-character code.
    EXPECT_TRUE(message.isCode("NULL", 4));
    EXPECT_TRUE(message.isCode("NULLR", 5));
    EXPECT_FALSE(message.isCode("NULLQ", 5));
    EXPECT_FALSE(message.isQuery());
    message.makeReply();
    EXPECT_EQ(message.getCode(), "NULLR");

    struct Case
    {
        const char* code;
        const char* reply;
        bool query;
    };
    // Codes are cut to five characters before the query test, so "TOOLONGQ" becomes "TOOLO", loses
    // its Q and is no query. A shorter code is returned without padding.
    const Case cases[] = {{"CHATQ", "CHATR", true},
                          {"DATAR", "DATAR", false},
                          {"TOOLONGQ", "TOOLO", false},
                          {"AB", "AB", false}};
    for (const Case& c : cases)
    {
        CNetMessage m(c.code);
        // Has to come before makeReply, which turns the final Q into R.
        EXPECT_EQ(m.isQuery(), c.query) << c.code;
        m.makeReply();
        EXPECT_EQ(m.getCode(), c.reply) << c.code;
    }
}

TEST(NetMessage, CopyIsIndependent)
{
    // Allocated on the heap so it can be destroyed before the copy is used. A copy that shared the
    // payload buffer would then read freed memory.
    auto* source = new CNetMessage("WINCR");
    source->writeInt(42);
    source->writeString("abc");
    // Zero differs from the default of -1, so the check below shows that the marker was copied and
    // not reset.
    source->setQueueMarker(0);
    source->prepareFrame();
    source->beginRead();
    // Moves the read position to 4, past the int. The copy takes over that position, so its first
    // read returns "abc".
    source->readInt();
    CNetMessage copy(*source);
    delete source;
    EXPECT_EQ(copy.getCode(), "WINCR");
    EXPECT_EQ(copy.getQueueMarker(), 0);
    EXPECT_EQ(copy.getReadPosition(), 4u);
    EXPECT_EQ(copy.readString(), "abc");
    EXPECT_TRUE(copy.isAtEnd());
    CNetMessage fresh;
    EXPECT_EQ(fresh.getQueueMarker(), -1);
    EXPECT_EQ(fresh.getCapacity(), 1024u);
}
