// How the log keeps a flood of lines (a peer that makes the host log one per connection) from filling the
// disk and stalling the program: repeated lines are summed up, and "console.log" has a size limit.
#pragma once

#include <cstdint>

// The size at which "console.log" becomes "console.log.1" and a new log begins.
constexpr uint64_t kMaxConsoleLogBytes = 8u << 20;
// Tests: a smaller size; returns the previous one.
uint64_t setMaxConsoleLogBytes(uint64_t bytes);
// Network and database lines of one shape (the same text but for numbers and quoted names, in the same
// category and level) past the first ten within a minute are counted, not logged. Writes the sums whose
// minute is over (all of them with all): "<line> ... and N more in the last minute".
void flushRepeatedLogLines(bool all);
