/*
 * write and readDieStateRecords handle the same fields in the same order, so a change to one needs
 * the same change in the other and in kSize. The reader works out the record count from the
 * payload length, reads each record whole, and only then decides whether to skip it, refuse the
 * message or keep it.
 */
#include "chat/DieStateRecord.h"

#include "protocol/NetMessage.h"
#include "render/DieType.h"

#include <cmath>

namespace
{
// Both limits are allowed; NaN and the infinities fail.
bool within(float value, float low, float high)
{
    return std::isfinite(value) && value >= low && value <= high;
}
} // namespace

void CDieStateRecord::write(CNetMessage& message) const
{
    message.writeByte(kMarker);
    // Three filler bytes bring the fields to a multiple of four: 4 + 16 + 64 + 12 + 12 + 16 = 124
    // bytes in all.
    for (int i = 0; i < 3; ++i)
        message.writeByte(0);
    message.writeInt(dieType);
    message.writeDword(colour);
    message.writeDword(flags);
    message.writeInt(spinMode);
    for (float entry : orientation)
        message.writeFloat(entry);
    for (float coordinate : relative)
        message.writeFloat(coordinate);
    for (float speed : velocity)
        message.writeFloat(speed);
    for (float side : area)
        message.writeFloat(side);
}

// The die type is not judged here; the reader tests it before calling this.
bool CDieStateRecord::isSane() const
{
    for (float entry : orientation)
    {
        if (!within(entry, -kMaxMatrixEntry, kMaxMatrixEntry))
            return false;
    }
    for (float speed : velocity)
    {
        if (!within(speed, -kMaxSpeed, kMaxSpeed))
            return false;
    }
    for (float side : area)
    {
        if (!within(side, -kMaxCoordinate, kMaxCoordinate))
            return false;
    }
    // Tray y grows upward: the top of an area lies above its bottom.
    if (area[2] < area[0] || area[1] < area[3])
        return false;
    return within(relative[0], -kMaxCoordinate, kMaxCoordinate) &&
           within(relative[1], -kMaxCoordinate, kMaxCoordinate) &&
           within(relative[2], kMinHeight, kMaxHeight);
}

EDieStateRead readDieStateRecords(CNetMessage& message, uint32_t maxRecords,
                                  std::vector<CDieStateRecord>& records)
{
    records.clear();
    // The division drops a partial record: 300 bytes left give 2 records, and 52 bytes stay
    // unread.
    const uint32_t count = (message.getPayloadLength() - message.getReadPosition()) / CDieStateRecord::kSize;
    if (count > maxRecords)
        return EDieStateRead::TooMany;
    for (uint32_t i = 0; i < count; ++i)
    {
        CDieStateRecord record;
        const uint8_t marker = message.readByte();
        for (int j = 0; j < 3; ++j)
            message.readByte();
        record.dieType = message.readInt();
        record.colour = message.readDword();
        record.flags = message.readDword();
        record.spinMode = message.readInt();
        for (float& entry : record.orientation)
            entry = message.readFloat();
        for (float& coordinate : record.relative)
            coordinate = message.readFloat();
        for (float& speed : record.velocity)
            speed = message.readFloat();
        for (float& side : record.area)
            side = message.readFloat();
        // Tested only after all fields are read, so that a skipped record leaves the position at
        // the start of the next one. Its numbers are not checked, so they cannot refuse the
        // message.
        if (marker != CDieStateRecord::kMarker || record.dieType < 0 || record.dieType >= kDieTypeCount)
            continue;
        if (!record.isSane())
        {
            // Records accepted earlier are dropped too, so the caller never gets part of a refused
            // message.
            records.clear();
            return EDieStateRead::Malformed;
        }
        records.push_back(record);
    }
    return EDieStateRead::Ok;
}
