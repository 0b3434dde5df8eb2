// The head of an HTTP request as the file server reads it: the request line and the headers, capped in
// size, with the path's %-escapes decoded. Reads what has arrived so far and says whether more must come.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qmplat
{
enum class EHttpParse
{
    NeedMore, // the head has not ended yet
    Complete, // the head ended; the request is filled in
    Bad,      // not a request this server reads (missing parts, bad escapes, NUL, unknown version)
    TooLong,  // the head passed kMaxHeadSize without ending
};

class CHttpRequest
{
public:
    // The request line and every header together, with their line ends.
    static constexpr size_t kMaxHeadSize = 8192;

    // Reads the bytes received so far (from the first byte of the request line).
    EHttpParse parse(std::string_view bytes);

    const std::string& getMethod() const { return m_method; }
    // The path without its query, %-escapes decoded; it may still hold anything but NUL.
    const std::string& getPath() const { return m_path; }
    const std::string& getVersion() const { return m_version; }
    // The value of a header (name compared without regard to case), or null.
    const std::string* findHeader(std::string_view name) const;
    // The bytes the head took, line ends included.
    size_t getHeadSize() const { return m_headSize; }

    // Decodes %-escapes; false for a truncated or non-hex escape or one that gives NUL.
    static bool decodePercent(std::string_view text, std::string& out);

private:
    bool parseRequestLine(std::string_view line);

    std::string m_method;
    std::string m_path;
    std::string m_version;
    std::vector<std::pair<std::string, std::string>> m_headers;
    size_t m_headSize = 0;
};
} // namespace qmplat
