// How the log keeps a flood of lines (a peer that makes the host log one per connection) from filling the
// disk, stalling the program or pushing the lines that matter out of the log: repeated lines are summed
// up, each peer may cause only so many lines, text a peer supplies is cut short, "console.log" has a size
// limit, and connection, login and refusal lines outlive its rotation.
#pragma once

#include <cstdint>
#include <string>

// The size at which "console.log" becomes "console.log.1" and a new log begins.
constexpr uint64_t kMaxConsoleLogBytes = 8u << 20;
// Tests: a smaller size; returns the previous one.
uint64_t setMaxConsoleLogBytes(uint64_t bytes);
// Lines a peer causes (network and database lines, and any line logged while a peer's message or
// connection is handled) are merged by shape: the same text but for numbers and quoted or bracketed
// names, in the same category and level. Past the first ten of a shape within a minute they are counted,
// not logged. Writes the sums whose minute is over (all of them with all): "<line> ... and N more in the
// last minute, most from <peer> (n), <peer> (n), <peer> (n)" naming the peers that caused the most, and for
// each peer past its share "N more lines caused by <peer> in the last minute were not logged".
void flushRepeatedLogLines(bool all);

// What the lines logged while a CLogPeerScope lives are about.
enum class ELogLines
{
    Ordinary,
    // Connections, logins and refusals: kept at the head of a new "console.log" when the log rotates, and
    // a peer's first such line of a shape is never hidden in the sum of another's.
    Access,
};

// While it lives, the lines logged on this thread are charged to the peer (its user name, or its address
// before it logs in): at most kMaxLinesPerPeer a minute, whatever their category.
class CLogPeerScope
{
public:
    static constexpr int kMaxLinesPerPeer = 100;

    explicit CLogPeerScope(std::string peer, ELogLines lines = ELogLines::Ordinary);
    // The peer's text is the caller's, which outlives the scope (a user's own label): nothing is copied
    // for the many messages one peer sends.
    explicit CLogPeerScope(const std::string* peer, ELogLines lines = ELogLines::Ordinary);
    ~CLogPeerScope();
    CLogPeerScope(const CLogPeerScope&) = delete;
    CLogPeerScope& operator=(const CLogPeerScope&) = delete;

private:
    std::string m_peer;
    const std::string* m_previousPeer;
    ELogLines m_previousLines;
};
