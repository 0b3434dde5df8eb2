// The end-of-session usage report of a host: what was played, for how long, by whom, with which
// extensions, modules and options, as the query of one GET of the web services' "/sessionreport.php".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What the report is sent after, in the network manager's words.
enum class ESessionReport
{
    NoSession,
    TooShort,
    NotConfigured,
    Sent,
};

struct SSessionReport
{
    // Sessions shorter than this send nothing.
    static constexpr uint64_t kMinimumMs = 900000;

    std::string ruleset;
    std::string campaign;
    uint64_t elapsedMs = 0;
    std::map<std::string, int32_t> connectedSeconds;
    // In the extension manager's and the module manager's order.
    std::vector<std::string> extensions;
    std::vector<std::string> modules;
    // The string options (name, value) in child order.
    std::vector<std::pair<std::string, std::string>> options;

    // "/sessionreport.php?qmversion=..." with every name and value percent-encoded.
    std::string buildPath() const;
};
