// The "DATAR" form of a formatted text value, one chunk of its XML per message, as every reader takes it:
// the value itself, and the receiver's check of a message before it makes a node for it.
#pragma once

#include <cstdint>
#include <string>

class CNetMessage;

// Reads the final flag and the chunk. False, without storing anything, when the message ends before them
// or the chunk is larger than senders cut them (CFormattedTextValue::kChunkSize); the latter is logged.
bool readFormattedTextChunk(CNetMessage& message, uint8_t& final, std::string& chunk);
