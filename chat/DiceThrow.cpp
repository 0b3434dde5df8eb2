#include "chat/DiceThrow.h"

#include "base/Session.h"
#include "chat/ChatWindow.h"
#include "chat/DieShapeSeam.h"
#include "chat/DragDropToken.h"
#include "chat/Scene.h"
#include "script/ScriptBinding.h"

#include <lua.hpp>

#include <memory>
#include <vector>

namespace
{
// While the chat window handles a drop, a throw it starts aims from the mouse's last sample in the tray
// and lands at the drop point.
bool gDropThrow = false;
int gDropX = 0;
int gDropY = 0;
int gAimX = 0;
int gAimY = 0;
// Throws asked for in a session while its dice scene is being built: the windows' onInit at the session's
// start and after a reload runs before the scene exists. They are thrown once it does.
std::vector<std::unique_ptr<CDragDropToken>> gWaitingThrows;
} // namespace

void beginChatDropThrow(int dropX, int dropY)
{
    gDropThrow = gScene != nullptr;
    if (!gDropThrow)
        return;
    gDropX = dropX;
    gDropY = dropY;
    gScene->tray().getLastSample(gAimX, gAimY);
}

void endChatDropThrow()
{
    gDropThrow = false;
}

void throwDiceToken(std::unique_ptr<CDragDropToken> data)
{
    if (!data || gChatWindow == nullptr)
        return;
    if (!gScene)
    {
        if (gSession.getNetMode() != kNetModeNone)
            gWaitingThrows.push_back(std::move(data));
        return;
    }
    const RECT area = gChatWindowRect;
    CDiceTray& tray = gScene->tray();
    const int width = area.right - area.left;
    const int startX = area.left + (25 + tray.randomInteger(0, 49)) * width / 100;
    const int startY = area.top + (26400 + 440 * tray.randomInteger(0, 29)) / 100;
    gScene->handleMouseAction(startX, startY, ESceneAction::Press, nullptr);
    gScene->handleMouseAction(startX, startY, ESceneAction::Cancel, nullptr);
    for (int slot = 0; slot < data->getSlotCount(); ++slot)
    {
        data->setCurrentSlot(slot);
        for (const std::string& name : data->getDieNames())
        {
            const int type = dieShapeSeam().get() ? dieShapeSeam()->dieShapeModel(name) : -1;
            if (type >= 0)
                gScene->addDie(type, name);
        }
    }
    data->setCurrentSlot(0);
    const int aimX = gDropThrow ? gAimX : startX;
    const int aimY = gDropThrow ? gAimY : startY;
    const int releaseX = gDropThrow ? gDropX : startX;
    const int releaseY = gDropThrow ? gDropY : startY;
    gScene->handleMouseAction(aimX, aimY, ESceneAction::Press, nullptr);
    tray.ageSamples();
    gScene->handleMouseAction(releaseX, releaseY, ESceneAction::ThrowRelease, data.get());
}

void throwWaitingDice()
{
    std::vector<std::unique_ptr<CDragDropToken>> waiting;
    waiting.swap(gWaitingThrows);
    for (std::unique_ptr<CDragDropToken>& data : waiting)
        throwDiceToken(std::move(data));
}

void forgetWaitingDice()
{
    gWaitingThrows.clear();
}

int throwDiceFromScript(lua_State* L)
{
    if (gChatWindow == nullptr)
        return failScript("throwDice: Chat window not defined");
    // Outside a session there is no dice scene, nor will there be one to throw into.
    if (gScene == nullptr && gSession.getNetMode() == kNetModeNone)
        return failScript("throwDice: No dice tray outside a session");
    const int count = scriptArgumentCount(L);
    auto data = std::make_unique<CDragDropToken>();
    if (count == 1 && lua_istable(L, 1))
    {
        data->readTable(L, 1);
        data->setRawNumbers(true);
        throwDiceToken(std::move(data));
        return 0;
    }
    const int description = lua_type(L, 4);
    // The description may be an explicit nil: it counts towards the four arguments.
    if (scriptArgumentWritten(L, 4) && lua_type(L, 1) == LUA_TSTRING && lua_istable(L, 2) &&
        lua_type(L, 3) == LUA_TNUMBER &&
        (description == LUA_TSTRING || description == LUA_TNUMBER || description == LUA_TNIL))
    {
        data->setType(getScriptString(L, 1));
        data->setNumberData(float(lua_tonumber(L, 3)));
        if (description != LUA_TNIL)
            data->setDescription(getScriptString(L, 4));
        lua_pushnil(L);
        while (lua_next(L, 2) != 0)
        {
            const int type = lua_type(L, -1);
            if (type == LUA_TSTRING || type == LUA_TNUMBER)
            {
                lua_pushvalue(L, -1);
                data->addDie(getScriptString(L, -1));
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
        if (scriptArgumentGiven(L, 5))
        {
            lua_pushvalue(L, 5);
            data->setCustomData(L);
            lua_pop(L, 1);
        }
        throwDiceToken(std::move(data));
        return 0;
    }
    return failScript("throwDice: Invalid parameters");
}
