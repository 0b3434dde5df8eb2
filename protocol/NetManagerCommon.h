// Small helpers the network manager's units share: the clock, the session host, the chat's system
// lines and the protocol version as text.
#pragma once

#include "platform/Clock.h"
#include "protocol/NetManager.h"
#include "protocol/NetSessionHost.h"

#include <cstdint>
#include <string>

namespace netcommon
{
inline uint64_t now()
{
    return qmplat::tickCount();
}

inline INetSessionHost* sessionHost()
{
    return netSessionHostSeam().get();
}

inline void systemMessage(const std::string& text)
{
    if (INetSessionHost* host = sessionHost())
        host->addSystemMessage(text);
}

inline std::string versionText(int major, int minor, int build)
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

inline std::string ownVersionText()
{
    return versionText(CNetManager::kProtocolMajor, CNetManager::kProtocolMinor, CNetManager::kProtocolBuild);
}
} // namespace netcommon
