// The state of one thrown die as it travels to the other users in "DIETQ" and "DIETR": 124 bytes,
// little-endian, records back to back in the payload. Reading checks every number a peer sent, since a
// received record becomes a body the physics steps.
#pragma once

#include <cstdint>
#include <vector>

class CNetMessage;

struct CDieStateRecord
{
    static constexpr uint32_t kSize = 124;
    static constexpr uint8_t kMarker = 0xFF;
    // Tray coordinates and speeds a real throw never comes near; a peer's record beyond them is refused.
    static constexpr float kMaxCoordinate = 2000.0f;
    static constexpr float kMinHeight = -100.0f;
    static constexpr float kMaxHeight = 5.0f;
    static constexpr float kMaxSpeed = 1000.0f;
    static constexpr float kMaxMatrixEntry = 2.0f;

    int32_t dieType = 0;
    uint32_t colour = 0;
    uint32_t flags = 0;
    int32_t spinMode = 0;
    float orientation[16] = {};
    // Centre relative to the sender's landing area's left and top; z as it is.
    float relative[3] = {};
    float velocity[3] = {};
    // The sender's landing area: left, top, right, bottom.
    float area[4] = {};

    void write(CNetMessage& message) const;
    // Every number finite and within the limits above, the landing area not inverted.
    bool isSane() const;
};

enum class EDieStateRead
{
    Ok,
    // A record held a number that is not finite or out of range, or there were too many: the whole
    // message is refused.
    Malformed,
    TooMany,
};

// The records of a "DIET" payload. Records with another marker or a die type outside 0..7 are skipped,
// and bytes after the last whole record are ignored; more than maxRecords records refuse the message.
EDieStateRead readDieStateRecords(CNetMessage& message, uint32_t maxRecords,
                                  std::vector<CDieStateRecord>& records);
