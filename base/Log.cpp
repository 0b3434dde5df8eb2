#include "base/Log.h"

#include "base/FolderLock.h"
#include "base/Globals.h"
#include "base/LogRepeats.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace
{
const char* const kCategoryText[] = {"Runtime", "Ruleset", "Database", "Network", "Script"};
const char* const kLevelText[] = {"Error", "Warning", "Notice"};
LogSink gLogSink = nullptr;
std::string gSaveErrorReason;
uint64_t gMaxConsoleLogBytes = kMaxConsoleLogBytes;

// Appends a line to "console.log" in the data directory with the time (UTC) before it; a kept line (a
// connection, login or refusal) also goes to the head of the next log when this one rotates.
// False when console.log could not be written (a data directory that cannot be written).
bool appendConsoleLog(const std::string& line, bool kept = false);

// A peer's count in a sum, and how much of it was inherited from the peer whose place it took (0: exact).
struct SPeerCount
{
    int count = 0;
    int inherited = 0;
};

// Lines a peer causes, of one shape (the same text but for numbers and quoted or bracketed names, in the
// same category and level) within one minute: the first kShownPerMinute are logged, the rest counted and
// summed up in one line when the minute is over, so that a peer that makes the host log a line per
// connection cannot fill the disk or stall the host with writes. Of connection, login and refusal lines
// each peer's first of a shape is logged too (up to kMaxPeersShown peers), so that a newcomer's line is
// not hidden in the sum of an attacker's.
struct SRepeat
{
    std::chrono::steady_clock::time_point windowStart;
    int shown = 0;
    int suppressed = 0;
    std::string sample;
    ELogCategory category = kLogRuntime;
    ELogLevel level = kLogNotice;
    std::set<std::string> peersShown;
    // The peers whose lines were counted, with how many each (the few that sent the most, found as the
    // "space saving" count does: a newcomer past kMaxPeersSummed takes the place of the least counted, with
    // its count, which it then holds at most), so that the sum says where a flood comes from.
    std::map<std::string, SPeerCount> suppressedBy;
};
constexpr int kShownPerMinute = 10;
constexpr size_t kMaxPeersShown = 32;
constexpr size_t kMaxPeersSummed = 32;
// The peers a sum names.
constexpr size_t kPeersNamed = 3;
constexpr auto kRepeatWindow = std::chrono::minutes(1);
// Shapes followed one by one; past it the lines of new shapes share one sum for their category and level.
constexpr size_t kMaxRepeatShapes = 1024;
std::map<std::string, SRepeat> gRepeats;

// The lines each peer caused within a minute; past CLogPeerScope::kMaxLinesPerPeer they are counted.
struct SPeerLines
{
    std::chrono::steady_clock::time_point windowStart;
    int written = 0;
    int dropped = 0;
};
// Peers followed one by one; past it new peers share one count.
constexpr size_t kMaxPeersCounted = 4096;
std::map<std::string, SPeerLines> gPeerLines;

// Text a peer supplies is cut short: a quoted or bracketed part to kMaxPeerTextLength characters, the
// whole line to kMaxPeerLineLength.
constexpr size_t kMaxPeerTextLength = 80;
constexpr size_t kMaxPeerLineLength = 600;

// The peer the lines of this thread are charged to while a CLogPeerScope lives.
thread_local const std::string* tPeer = nullptr;
thread_local ELogLines tLines = ELogLines::Ordinary;

// Connection, login and refusal lines as written, kept for the head of the next log; at most a quarter of
// the log's size, the oldest going first.
std::deque<std::string> gKeptLines;
uint64_t gKeptBytes = 0;

std::string lineShape(const std::string& text, ELogCategory category, ELogLevel level)
{
    std::string shape{char('0' + category), char('0' + level)};
    bool quoted = false;
    int brackets = 0;
    for (char c : text)
    {
        if (c == '\'' && brackets == 0)
        {
            quoted = !quoted;
            shape += c;
        }
        else if (!quoted && (c == '(' || (c == ')' && brackets > 0)))
        {
            brackets += c == '(' ? 1 : -1;
            if (brackets <= 1)
                shape += c;
        }
        else if (quoted || brackets > 0)
            continue;
        else if (c >= '0' && c <= '9')
        {
            if (shape.back() != '#')
                shape += '#';
        }
        else
            shape += c;
    }
    return shape;
}

std::string cutPeerText(const std::string& text)
{
    std::string cut;
    cut.reserve(std::min(text.size(), kMaxPeerLineLength + 3));
    bool quoted = false;
    int brackets = 0;
    size_t partLength = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (cut.size() >= kMaxPeerLineLength)
        {
            cut += "...";
            break;
        }
        const bool closes = (quoted && c == '\'' && brackets == 0) || (!quoted && c == ')' && brackets == 1);
        if (closes || (!quoted && brackets == 0))
        {
            if (c == '\'')
                quoted = !quoted;
            else if (c == '(')
                ++brackets;
            else if (c == ')' && brackets > 0)
                --brackets;
            partLength = 0;
            cut += c;
            continue;
        }
        if (!quoted && c == '(')
            ++brackets;
        else if (!quoted && c == ')')
            --brackets;
        if (++partLength <= kMaxPeerTextLength)
        {
            cut += c;
            continue;
        }
        if (partLength == kMaxPeerTextLength + 1)
            cut += "...";
        // The rest of an overlong part goes unread up to the next character that may end it.
        const size_t next =
            quoted ? text.find('\'', i + 1) : std::min(text.find('(', i + 1), text.find(')', i + 1));
        if (next == std::string::npos)
            break;
        i = next - 1;
    }
    return cut;
}

} // namespace

std::string peerTextForLog(const std::string& text)
{
    return text.size() <= kMaxPeerTextLength ? text : text.substr(0, kMaxPeerTextLength) + "...";
}

namespace
{
// False when the peer has caused its share of lines this minute (the line is then counted instead).
bool chargePeer(const std::string& peer, std::chrono::steady_clock::time_point current)
{
    auto found = gPeerLines.find(peer);
    if (found == gPeerLines.end())
    {
        const std::string key = gPeerLines.size() < kMaxPeersCounted ? peer : std::string("other peers");
        found = gPeerLines.try_emplace(key, SPeerLines{current, 0, 0}).first;
    }
    if (found->second.written < CLogPeerScope::kMaxLinesPerPeer)
    {
        ++found->second.written;
        return true;
    }
    ++found->second.dropped;
    return false;
}

void writeLine(const std::string& text, ELogCategory category, ELogLevel level, bool kept = false);

void countSuppressed(std::map<std::string, SPeerCount>& counts, const std::string& peer)
{
    auto found = counts.find(peer);
    if (found != counts.end())
    {
        ++found->second.count;
        return;
    }
    if (counts.size() < kMaxPeersSummed)
    {
        counts.emplace(peer, SPeerCount{1, 0});
        return;
    }
    auto least =
        std::min_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second.count < b.second.count; });
    const int inherited = least->second.count;
    counts.erase(least);
    counts.emplace(peer, SPeerCount{inherited + 1, inherited});
}

// ", most from <peer> (n), ..." for the peers that caused the most of a sum; empty without any. A count
// that took over another peer's place is only a bound: "(at most n)".
std::string mostFrom(const std::map<std::string, SPeerCount>& counts)
{
    std::vector<std::pair<std::string, SPeerCount>> peers(counts.begin(), counts.end());
    std::stable_sort(peers.begin(), peers.end(),
                     [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    std::string text;
    for (size_t i = 0; i < peers.size() && i < kPeersNamed; ++i)
        text += (i == 0 ? ", most from " : ", ") + peers[i].first + " (" +
                (peers[i].second.inherited > 0 ? "at most " : "") + std::to_string(peers[i].second.count) +
                ")";
    return text;
}
} // namespace

CLogPeerScope::CLogPeerScope(std::string peer, ELogLines lines)
    : m_peer(std::move(peer)), m_previousPeer(std::exchange(tPeer, &m_peer)),
      m_previousLines(std::exchange(tLines, lines))
{
}

CLogPeerScope::CLogPeerScope(const std::string* peer, ELogLines lines)
    : m_previousPeer(std::exchange(tPeer, peer)), m_previousLines(std::exchange(tLines, lines))
{
}

CLogPeerScope::~CLogPeerScope()
{
    tPeer = m_previousPeer;
    tLines = m_previousLines;
}

CSeam<ILogDisplay>& logDisplaySeam()
{
    static CSeam<ILogDisplay> seam;
    return seam;
}

// The most of one line's text that is logged: a longer one (a script's message as large as its memory)
// would take seconds to write, and as much memory again; it is cut, and the cut is logged.
constexpr size_t kMaxLineText = size_t(4) << 20;

LogSink setLogSink(LogSink sink)
{
    LogSink previous = gLogSink;
    gLogSink = sink;
    return previous;
}

void logMessage(const std::string& text, ELogCategory category, ELogLevel level)
{
    // A value from outside the enums (a cast integer) must not read past the tables.
    if (unsigned(category) > kLogScript)
        category = kLogRuntime;
    if (unsigned(level) > kLogNotice)
        level = kLogNotice;
    if (text.size() > kMaxLineText)
    {
        logMessage(text.substr(0, kMaxLineText - 3) + "...", category, level);
        logMessage("Log line cut at " + std::to_string(kMaxLineText) + " bytes", category, kLogWarning);
        return;
    }
    flushRepeatedLogLines(false);
    // Only the lines that peers' messages and connections cause are counted; a script's and the program's
    // own lines are logged as they come.
    if (tPeer == nullptr && category != kLogNetwork && category != kLogDatabase)
    {
        writeLine(text, category, level);
        return;
    }
    // A script's lines (with their tracebacks) are only counted against the peer whose message ran it.
    if (category == kLogScript)
    {
        logScriptOutput(text, category, level);
        return;
    }
    const auto current = std::chrono::steady_clock::now();
    const std::string line = cutPeerText(text);
    const bool access = tLines == ELogLines::Access;
    std::string shape = lineShape(line, category, level);
    auto found = gRepeats.find(shape);
    if (found == gRepeats.end())
    {
        if (gRepeats.size() >= kMaxRepeatShapes)
            shape = std::string{'\1', char('0' + category), char('0' + level)};
        found =
            gRepeats.try_emplace(shape, SRepeat{current, 0, 0, std::string(), category, level, {}, {}}).first;
    }
    SRepeat& repeat = found->second;
    const bool firstOfPeer = access && tPeer != nullptr && repeat.peersShown.size() < kMaxPeersShown &&
                             repeat.peersShown.insert(*tPeer).second;
    if (++repeat.shown > kShownPerMinute && !firstOfPeer)
    {
        if (repeat.suppressed++ == 0)
            repeat.sample = line;
        if (tPeer != nullptr)
            countSuppressed(repeat.suppressedBy, *tPeer);
        return;
    }
    if (tPeer != nullptr && !chargePeer(*tPeer, current))
        return;
    writeLine(line, category, level, access);
}

void logScriptOutput(const std::string& text, ELogCategory category, ELogLevel level)
{
    if (unsigned(category) > kLogScript)
        category = kLogRuntime;
    if (unsigned(level) > kLogNotice)
        level = kLogNotice;
    flushRepeatedLogLines(false);
    if (tPeer == nullptr || chargePeer(*tPeer, std::chrono::steady_clock::now()))
        writeLine(text, category, level);
}

void flushRepeatedLogLines(bool all)
{
    const auto current = std::chrono::steady_clock::now();
    for (auto it = gRepeats.begin(); it != gRepeats.end();)
    {
        if (!all && current - it->second.windowStart < kRepeatWindow)
        {
            ++it;
            continue;
        }
        const SRepeat repeat = std::move(it->second);
        it = gRepeats.erase(it);
        if (repeat.suppressed == 1)
            writeLine(repeat.sample, repeat.category, repeat.level);
        else if (repeat.suppressed > 1)
            writeLine(repeat.sample + " ... and " + std::to_string(repeat.suppressed - 1) +
                          " more in the last minute" + mostFrom(repeat.suppressedBy),
                      repeat.category, repeat.level);
    }
    for (auto it = gPeerLines.begin(); it != gPeerLines.end();)
    {
        if (!all && current - it->second.windowStart < kRepeatWindow)
        {
            ++it;
            continue;
        }
        if (it->second.dropped > 0)
            writeLine(std::to_string(it->second.dropped) + " more lines caused by " + it->first +
                          " in the last minute were not logged",
                      kLogNetwork, kLogWarning);
        it = gPeerLines.erase(it);
    }
}

namespace
{
// The text as a log line shows it: control characters (line breaks, NUL and the rest) written as escapes
// ("\n", "\0", "\x1B").
std::string escapeLogText(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f)
        {
            escaped += c;
            continue;
        }
        switch (c)
        {
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\0':
            escaped += "\\0";
            break;
        default:
        {
            static const char kHex[] = "0123456789ABCDEF";
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
            break;
        }
        }
    }
    return escaped;
}
} // namespace

void logStartupFailure(const std::string& text)
{
    std::string line =
        std::string(kCategoryText[kLogRuntime]) + " " + kLevelText[kLogError] + ": " + escapeLogText(text);
    if (gLogSink)
        gLogSink(line, kLogError);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    appendConsoleLog(line);
}

namespace
{
void writeLine(const std::string& text, ELogCategory category, ELogLevel level, bool kept)
{
    // One message is one line: whatever a peer, a request or a script put in the text cannot begin a line
    // of its own or cut this one short.
    std::string line =
        std::string(kCategoryText[category]) + " " + kLevelText[level] + ": " + escapeLogText(text);
    if (gLogSink)
        gLogSink(line, level);
    bool shown = logDisplaySeam().get() && logDisplaySeam()->showLine(line, level);
    const bool printed = !shown && !gLogSink;
    if (printed)
        std::fprintf(stderr, "%s\n", line.c_str());
    // A line that console.log cannot take is not lost: it goes to the error output.
    if (!appendConsoleLog(line, kept) && !printed && !gDataDir.empty())
        std::fprintf(stderr, "%s\n", line.c_str());
}

bool appendConsoleLog(const std::string& line, bool kept)
{
    if (gDataDir.empty())
        return false;
    const std::string path = gDataDir + "console.log";
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return false;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02u.%02u.%04u %02u:%02u:%02u] ", unsigned(utc.tm_mday),
                  unsigned(utc.tm_mon + 1), unsigned(utc.tm_year + 1900), unsigned(utc.tm_hour),
                  unsigned(utc.tm_min), unsigned(utc.tm_sec));
    const std::string stamped = stamp + line + "\n";
    bool written = std::fputs(stamped.c_str(), file) >= 0;
    const long size = std::ftell(file);
    written = std::fclose(file) == 0 && written;
    if (kept)
    {
        gKeptLines.push_back(stamped);
        gKeptBytes += stamped.size();
        while (gKeptBytes > gMaxConsoleLogBytes / 4 && !gKeptLines.empty())
        {
            gKeptBytes -= gKeptLines.front().size();
            gKeptLines.pop_front();
        }
    }
    // A full log makes room by becoming the previous log (one is kept); the connection, login and refusal
    // lines so far begin the new one, so that no flood of other lines pushes them out.
    if (size < 0 || uint64_t(size) < gMaxConsoleLogBytes)
        return written;
    std::rename(path.c_str(), (path + ".1").c_str());
    if (gKeptLines.empty())
        return written;
    if (std::FILE* next = std::fopen(path.c_str(), "a"))
    {
        for (const std::string& keptLine : gKeptLines)
            std::fputs(keptLine.c_str(), next);
        std::fclose(next);
    }
    return written;
}
} // namespace

void logMessageSz(const char* text, ELogCategory category, ELogLevel level)
{
    // Not copied past what is logged (one more byte, so that the cut is seen).
    const char* line = text ? text : "";
    logMessage(std::string(line, strnlen(line, kMaxLineText + 1)), category, level);
}

void logSaveError(const std::string& path)
{
    int error = errno;
    if (gSaveErrorReason.empty())
        gSaveErrorReason = std::strerror(error);
    logMessage("Unable to save file (" + path + ") - Error (" + std::to_string(error) +
                   "): " + std::strerror(error),
               kLogRuntime, kLogError);
}

std::string takeSaveErrorReason()
{
    return std::exchange(gSaveErrorReason, std::string());
}

namespace
{
// Every program holds its data folder shared while it runs. False when another program holds it too: the
// log there is that program's, and the lines of this one join it.
bool aloneInDataDir()
{
    static CFolderLock folderLock;
    if (folderLock.folder() != gDataDir)
        folderLock.open(gDataDir);
    if (!folderLock.isOpen())
        return true;
    const bool alone = folderLock.tryExclusive();
    folderLock.share();
    return alone;
}
} // namespace

void deleteConsoleLog()
{
    if (gDataDir.empty() || !aloneInDataDir())
        return;
    std::remove((gDataDir + "console.log").c_str());
    std::remove((gDataDir + "console.log.1").c_str());
    gKeptLines.clear();
    gKeptBytes = 0;
}

uint64_t setMaxConsoleLogBytes(uint64_t bytes)
{
    return std::exchange(gMaxConsoleLogBytes, bytes);
}
