/*
 * Builds the path and query of a host's session report from the values collected in the struct;
 * sending it is left to the caller.
 */
#include "protocol/SessionReport.h"

#include "base/Util.h"
#include "protocol/NetManager.h"

namespace
{
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    // The bar goes before each name but the first, so an empty list gives an empty text.
    for (size_t i = 0; i < names.size(); ++i)
        text += (i > 0 ? "|" : "") + names[i];
    return text;
}
} // namespace

std::string SSessionReport::buildPath() const
{
    std::string path = "/sessionreport.php?qmversion=" + std::to_string(CNetManager::kProtocolMajor) + "." +
                       std::to_string(CNetManager::kProtocolMinor) + "." +
                       std::to_string(CNetManager::kProtocolBuild);
    path += "&ruleset=" + urlEncode(ruleset);
    path += "&campaign=" + urlEncode(campaign);
    // Whole seconds, rounded down: 900999 ms is sent as 900.
    path += "&duration=" + std::to_string(elapsedMs / 1000);
    int n = 0;
    for (const auto& [name, seconds] : connectedSeconds)
        path += "&user" + std::to_string(++n) + "=" + urlEncode(name + "|" + std::to_string(seconds));
    path += "&extensions=" + urlEncode(joined(extensions));
    path += "&modules=" + urlEncode(joined(modules));
    // Options are numbered from 1 again, apart from the users.
    n = 0;
    for (const auto& [name, value] : options)
        path += "&option" + std::to_string(++n) + "=" + urlEncode(name + "|" + value);
    return path;
}
