// Die state records as peers send them: the 124-byte layout, and what a receiver refuses (numbers that are
// not finite or out of range, too many dice, an inverted area), skips (another marker or die type) or
// ignores (bytes after the last whole record).
#include "chat/DieStateRecord.h"
#include "protocol/NetMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
// Packs known records into a message, carries the frame into a second message as a receiver would
// get it, and checks both the status and the number of records that readDieStateRecords gives
// back. The record built here is the shared baseline: it must stay acceptable, because the refusal
// cases change one value in it and blame the outcome on that change. A refusal leaves the list
// empty, while a skip drops just the record concerned. The tests share no state, since each builds
// its own messages and lists.
CDieStateRecord goodRecord()
{
    CDieStateRecord record;
    record.dieType = 4;
    record.colour = 0xFF70002A;
    record.flags = 1;
    record.spinMode = 0;
    // Indexes 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so the die is unrotated.
    for (int i = 0; i < 4; ++i)
        record.orientation[i * 5] = 1;
    record.relative[0] = 3.5f;
    record.relative[1] = -2.0f;
    // Up is negative z, so this die is above the floor; the "below the floor" case uses +50.
    record.relative[2] = -5.0f;
    record.velocity[0] = 0.1f;
    record.velocity[1] = 0.2f;
    // x rises from area[0] to area[2] (-10 to 2) and y falls from area[1] to area[3] (5 to -3).
    // The inverted case sets area[2] to -20, left of -10.
    record.area[0] = -10;
    record.area[1] = 5;
    record.area[2] = 2;
    record.area[3] = -3;
    return record;
}

// The payload as a receiver reads it.
void deliver(CNetMessage& sent, CNetMessage& received)
{
    // The frame is prepared before its buffer and size are handed over.
    sent.prepareFrame();
    ASSERT_TRUE(received.fillFrame(sent.getBuffer(), sent.getFrameSize()));
}

TEST(DieStateRecordTest, LayoutIsLittleEndianAndRoundTrips)
{
    CNetMessage sent("DIETQ");
    goodRecord().write(sent);
    ASSERT_EQ(sent.getPayloadLength(), CDieStateRecord::kSize);
    const uint8_t* bytes = sent.getBuffer() + CNetMessage::kHeaderSize;
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[4], 4);
    // The low byte comes first: 0xFF70002A is sent as 2A 00 70 FF.
    const uint8_t colour[4] = {0x2A, 0x00, 0x70, 0xFF};
    EXPECT_EQ(std::memcmp(bytes + 8, colour, 4), 0);
    float x = 0;
    std::memcpy(&x, bytes + 84, 4);
    EXPECT_FLOAT_EQ(x, 3.5f);
    float bottom = 0;
    // The last of the four area values fills bytes 120 to 123, the end of the 124-byte record.
    std::memcpy(&bottom, bytes + 120, 4);
    EXPECT_FLOAT_EQ(bottom, -3);

    CNetMessage received;
    deliver(sent, received);
    std::vector<CDieStateRecord> records;
    ASSERT_EQ(readDieStateRecords(received, 60, records), EDieStateRead::Ok);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].colour, 0xFF70002Au);
    EXPECT_FLOAT_EQ(records[0].relative[1], -2.0f);
    EXPECT_FLOAT_EQ(records[0].area[2], 2);
}

TEST(DieStateRecordTest, ReceiversRefuseWhatNoThrowSends)
{
    // NaN compares false with every number, so a check that only asks whether a value lies outside
    // its limits would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct SCase
    {
        const char* name;
        std::function<void(CDieStateRecord&)> change;
        EDieStateRead result;
        size_t dice;
    };
    const SCase cases[] = {
        {"good", [](CDieStateRecord&) {}, EDieStateRead::Ok, 2},
        {"NaN orientation", [&](CDieStateRecord& r) { r.orientation[5] = nan; }, EDieStateRead::Malformed, 0},
        {"NaN velocity", [&](CDieStateRecord& r) { r.velocity[2] = nan; }, EDieStateRead::Malformed, 0},
        {"infinite x", [&](CDieStateRecord& r) { r.relative[0] = inf; }, EDieStateRead::Malformed, 0},
        {"infinite area", [&](CDieStateRecord& r) { r.area[1] = -inf; }, EDieStateRead::Malformed, 0},
        {"far away", [](CDieStateRecord& r) { r.relative[1] = 1e7f; }, EDieStateRead::Malformed, 0},
        {"below the floor", [](CDieStateRecord& r) { r.relative[2] = 50; }, EDieStateRead::Malformed, 0},
        {"too fast", [](CDieStateRecord& r) { r.velocity[0] = 1e6f; }, EDieStateRead::Malformed, 0},
        {"inverted area", [](CDieStateRecord& r) { r.area[2] = -20; }, EDieStateRead::Malformed, 0},
        {"huge matrix", [](CDieStateRecord& r) { r.orientation[0] = 1e20f; }, EDieStateRead::Malformed, 0},
        {"no die type", [](CDieStateRecord& r) { r.dieType = 8; }, EDieStateRead::Ok, 1},
        {"odd spin", [](CDieStateRecord& r) { r.spinMode = 77; }, EDieStateRead::Ok, 2},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CNetMessage sent("DIETR");
        // The good record goes first, so a count of 0 shows that one malformed record discards
        // those before it too. An unknown die type costs only its own record, leaving 1, and an
        // odd spin mode costs none, leaving 2.
        goodRecord().write(sent);
        CDieStateRecord changed = goodRecord();
        c.change(changed);
        changed.write(sent);
        CNetMessage received;
        deliver(sent, received);
        std::vector<CDieStateRecord> records;
        EXPECT_EQ(readDieStateRecords(received, 60, records), c.result);
        EXPECT_EQ(records.size(), c.dice);
    }
}

TEST(DieStateRecordTest, CountsMarkersAndShortPayloads)
{
    struct SCase
    {
        int records;
        int extraBytes;
        uint32_t max;
        EDieStateRead result;
        size_t dice;
    };
    // With 1 record and 123 more bytes the payload is 247 bytes, one short of two records, so one
    // is read. With 61 records none are kept, not the first 60.
    const SCase cases[] = {
        {0, 50, 60, EDieStateRead::Ok, 0},      // shorter than one record: nothing
        {1, 123, 60, EDieStateRead::Ok, 1},     // the rest after the last whole record is ignored
        {60, 0, 60, EDieStateRead::Ok, 60},     // as many as one drag holds
        {61, 0, 60, EDieStateRead::TooMany, 0}, // more are refused
        {500, 0, 60, EDieStateRead::TooMany, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.records);
        CNetMessage sent("DIETQ");
        for (int i = 0; i < c.records; ++i)
            goodRecord().write(sent);
        for (int i = 0; i < c.extraBytes; ++i)
            sent.writeByte(0xFF);
        CNetMessage received;
        deliver(sent, received);
        std::vector<CDieStateRecord> records;
        EXPECT_EQ(readDieStateRecords(received, c.max, records), c.result);
        EXPECT_EQ(records.size(), c.dice);
    }

    // A record with another marker is skipped, the others are kept.
    CNetMessage sent("DIETQ");
    goodRecord().write(sent);
    goodRecord().write(sent);
    // Overwrites the first record's marker, 0xFF, at the start of the payload. The second record
    // still has to be found 124 bytes further on.
    sent.getBuffer()[CNetMessage::kHeaderSize] = 0x7F;
    CNetMessage received;
    deliver(sent, received);
    std::vector<CDieStateRecord> records;
    EXPECT_EQ(readDieStateRecords(received, 60, records), EDieStateRead::Ok);
    EXPECT_EQ(records.size(), 1u);
}
} // namespace
