// The table's lighting: the host sets four colours (the second tints the desktop), the tint fades to it
// over three seconds, and clients follow the host's "CLRPR".
#pragma once

#include <cstdint>
#include <string>

class CNetMessage;
class CNetUser;

struct SChatLighting
{
    uint32_t colours[4] = {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
    uint32_t tint = 0xffffffff;
    uint64_t fadeStart = 0;
    uint64_t fadeEnd = 0;
};

extern SChatLighting gChatLighting;

constexpr uint64_t kLightingFadeMs = 3000;

void resetLighting();
// On the host also sent to every connected user.
void setLightingColours(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth);
// Host: a user who arrives after the table's lighting changed gets it as those present did.
void sendLightingToUser(CNetUser* user);
// One step of the fade at the tick count now; true when the tint changed (the screen needs a redraw).
bool advanceLighting(uint64_t now);
// The timer's step: advances at the clock's tick count and marks the screen for redraw.
void updateLighting();
void handleLightingMessage(CNetMessage& message, CNetUser& sender);
