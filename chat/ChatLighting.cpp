/*
 * Keeps the four lighting colours and moves the screen tint towards the second one. Setting
 * colours on the host broadcasts them first, then both host and client store them and start a fade
 * on their own clock. Each timer step then advances the tint and redraws the screen until the fade
 * has ended.
 */
#include "chat/ChatLighting.h"

#include "platform/Clock.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "render/DXCore.h"

#include <algorithm>
#include <iterator>

SChatLighting gChatLighting;

void resetLighting()
{
    gChatLighting = SChatLighting();
}

namespace
{
CNetMessage lightingMessage(const uint32_t (&colours)[4])
{
    CNetMessage message("CLRPR");
    for (uint32_t colour : colours)
        message.writeDword(colour);
    return message;
}
} // namespace

void setLightingColours(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth)
{
    if (CNetManager::isHost())
        CNetManager::broadcast(lightingMessage({first, second, third, fourth}), nullptr);
    gChatLighting.colours[0] = first;
    gChatLighting.colours[1] = second;
    gChatLighting.colours[2] = third;
    gChatLighting.colours[3] = fourth;
    gChatLighting.fadeStart = qmplat::tickCount();
    gChatLighting.fadeEnd = gChatLighting.fadeStart + kLightingFadeMs;
}

void sendLightingToUser(CNetUser* user)
{
    // A default state serves as the reference: while the table still has those colours, a new user
    // already matches and nothing is sent.
    const SChatLighting day;
    const uint32_t(&colours)[4] = gChatLighting.colours;
    if (!user || !CNetManager::isHost() || std::equal(std::begin(colours), std::end(colours), day.colours))
        return;
    CNetManager::send(lightingMessage(colours), user);
}

bool advanceLighting(uint64_t now)
{
    SChatLighting& l = gChatLighting;
    if (l.fadeStart >= l.fadeEnd)
        return false;
    const int64_t elapsed = int64_t(now) - int64_t(l.fadeStart);
    const int64_t remaining = int64_t(l.fadeEnd) - int64_t(l.fadeStart);
    // The start moves up to now, so each step covers its share of the time left. A channel going
    // from 255 to 55 over 3000 ms is 189 after 1000 ms (255 - 200 * 1000 / 3000), then 122 after
    // 2000 ms (189 - 134 * 1000 / 2000).
    l.fadeStart = now;
    if (now >= l.fadeEnd)
    {
        // Integer division truncates, so the last step assigns the target itself. The start now
        // equals or passes the end, which ends the fade.
        l.tint = l.colours[1];
        return true;
    }
    uint32_t tint = 0xff000000u;
    for (int shift : {16, 8, 0})
    {
        const int64_t current = (l.tint >> shift) & 0xff;
        const int64_t target = (l.colours[1] >> shift) & 0xff;
        const int64_t value = current + (target - current) * elapsed / remaining;
        tint |= uint32_t(value & 0xff) << shift;
    }
    l.tint = tint;
    return true;
}

void updateLighting()
{
    if (advanceLighting(qmplat::tickCount()))
        gDXCore.invalidateAll();
}

void handleLightingMessage(CNetMessage& message, CNetUser&)
{
    uint32_t colours[4];
    for (uint32_t& colour : colours)
        colour = message.readDword();
    setLightingColours(colours[0], colours[1], colours[2], colours[3]);
}
