#include "app/DiceInstall.h"

#include "app/AppState.h"
#include "base/Session.h"
#include "chat/ChatEntryBox.h"
#include "chat/ChatLighting.h"
#include "chat/ChatWindow.h"
#include "chat/DiceMeshRenderer.h"
#include "chat/DiceRenderer.h"
#include "chat/DiceSceneSeam.h"
#include "chat/DiceThrow.h"
#include "chat/DieShapeSeam.h"
#include "chat/DragDropToken.h"
#include "chat/Scene.h"
#include "content/AssetManager.h"
#include "content/DieShape.h"
#include "content/DieTrayLocator.h"
#include "images/PointerContainer.h"
#include "io/Registry.h"
#include "network/IdentityColourSeam.h"
#include "platform/Clock.h"
#include "protocol/NetManager.h"
#include "render/DXCore.h"
#include "windows/Cursor.h"
#include "windows/DiceInputSeam.h"
#include "windows/RadialMenu.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace
{
IDiceRenderer* gDiceRenderer = nullptr;

constexpr int kDiceMenuPercentile = 100;

std::string label(const char* key, const char* fallback)
{
    return gAssetManager.getStringResourceOr(key, fallback);
}

// The custom dice offered in the menu of a resting die: those built on its solid that have a menu icon,
// in name order; they are numbered from 1000 in that order.
std::vector<CDieShape*> customDiceOfType(EDieType type)
{
    std::vector<CDieShape*> found;
    for (const std::string& name : gAssetManager.getDieShapeNames())
    {
        CDieShape* shape = gAssetManager.findDieShape(name);
        if (shape && shape->isCustom() && shape->model() == type)
            found.push_back(shape);
    }
    return found;
}

void resetCamera()
{
    const RECT client = gDXCore.uiClientRect();
    gScene->setupCamera(client.right - client.left, client.bottom - client.top);
}

class CDiceScene : public IDiceScene, public ISceneRenderer
{
public:
    void update() override
    {
        if (gScene)
            gScene->update(qmplat::tickCount());
    }
    void returnAllDiceToRest() override
    {
        if (!gScene)
            return;
        resetCamera();
        gScene->returnDiceToRest(false);
    }
    bool hasScene() override { return gScene != nullptr; }
    void renderScene() override
    {
        if (gScene)
            gScene->render(gDiceRenderer, CNetManager::isHost() || gSession.getNetMode() == kNetModeLocal);
    }
};

// The mouse in the dice: pick-ups, throws and drops, the menu of a die on the desktop, and the dice a
// drag carries put into the tray under the mouse.
class CDiceInput : public IDiceInput
{
public:
    bool hasScene() override { return gScene != nullptr; }
    bool handleMouseAction(UiPoint point, EDiceMouseAction action, IDragDropData* data) override
    {
        return gScene && gScene->handleMouseAction(point.x, point.y, ESceneAction(int(action)), data);
    }
    CDieBody* findDieAtPoint(UiPoint point) override
    {
        return gScene ? gScene->findDieAtPoint(point.x, point.y) : nullptr;
    }
    CRadialMenu* buildDiceRadialMenu(CDieBody* die) override
    {
        if (!die)
            return nullptr;
        auto menu = std::make_unique<CRadialMenu>();
        static const int kCounts[] = {2, 3, 4, 5, 10, 15, 20};
        for (int slot = 0; slot < 7; ++slot)
        {
            const std::string n = std::to_string(kCounts[slot]);
            menu->setItem(slot, "num" + n, kCounts[slot],
                          label(("diceroll" + n).c_str(), ("Roll " + n).c_str()), 0, true);
        }
        const std::vector<CDieShape*> custom = customDiceOfType(die->dieType());
        if (custom.empty())
        {
            if (die->dieType() == EDieType::D10)
                menu->setItem(kRadialUpLeft, "percent", kDiceMenuPercentile, "d100", 0, true);
            return menu.release();
        }
        CRadialMenu* sub =
            menu->addSubmenu(kRadialUpLeft, "customdice", label("dicecustom", "Custom Dice"), true);
        int slot = 0;
        // A custom die without a menu icon of its own is offered with its die icon.
        for (size_t i = 0; i < custom.size() && slot < 8 && sub; ++i, ++slot)
        {
            const std::string& icon =
                custom[i]->menuIconName().empty() ? custom[i]->iconName() : custom[i]->menuIconName();
            sub->setItem(slot, icon, 1000 + int(i), custom[i]->name(), 0, true);
        }
        if (sub && die->dieType() == EDieType::D10 && slot < 7)
            sub->setItem(slot, "percent", kDiceMenuPercentile, "d100", 0, true);
        return menu.release();
    }
    void runDiceMenuCommand(CDieBody* die, int command) override
    {
        if (command == 0 || !die || !gScene)
            return;
        CMouseCursor& cursor = mouseCursor();
        if (command < 1000)
        {
            const SScreenPoint where = gScene->tray().projectToScreen(die->centre());
            gScene->handleMouseAction(int(where.x), int(where.y), ESceneAction::Press, nullptr);
            const UiPoint at = cursor.getPosition();
            gScene->handleMouseAction(at.x, at.y, ESceneAction::Press, nullptr);
        }
        cursor.clearDragData();
        gAppState.diceInHand = true;
        cursor.setDragData(std::make_unique<CDragDropToken>());
        auto* data = dynamic_cast<CDragDropToken*>(cursor.getDragData());
        if (!data)
            return;
        if (command == kDiceMenuPercentile)
            data->addDie("d100");
        else if (command < 1000)
        {
            for (int i = 0; i < command - 1; ++i)
                data->addDie(std::string());
        }
        else
        {
            const std::vector<CDieShape*> custom = customDiceOfType(die->dieType());
            if (size_t(command - 1000) < custom.size())
                data->addDie(custom[size_t(command - 1000)]->name());
        }
        data->setType("dice");
        pickUpTrayDice();
    }
    void pickUpTrayDice() override
    {
        CMouseCursor& cursor = mouseCursor();
        cursor.clearDragData();
        if (!gScene)
            return;
        const std::vector<CDieBody*> held = gScene->tray().collectHeldDice();
        if (held.empty())
            return;
        // The dice are in the tray already: the drag only learns their names.
        auto data = std::make_unique<CDragDropToken>();
        data->setType("dice");
        CDragDropToken* names = data.get();
        cursor.setDragData(std::move(data));
        for (CDieBody* body : held)
            names->addHeldDie(body->name());
        gAppState.diceInHand = true;
    }
    RECT landingArea() override { return gChatWindowRect; }
    RECT chatEntryRect() override
    {
        RECT rect{};
        if (gChatEntryBox)
            gChatEntryBox->getControlRectOnDesktop(rect);
        return rect;
    }
    void setTrayDragPoint(UiPoint point) override
    {
        if (gScene)
            gScene->tray().setDragPoint(point.x, point.y);
    }
    void addDieAtPoint(UiPoint point, const std::string& dieName, uint32_t colour) override
    {
        if (!gScene || !dieShapeSeam().get())
            return;
        const int type = dieShapeSeam()->dieShapeModel(dieName);
        if (type >= 0)
            gScene->addDieAtPoint(point.x, point.y, type, dieName, colour);
    }
    void updateLighting() override { ::updateLighting(); }
};

// A die shape linked to the tray follows the resting die of its type.
class CDiceTrayLocator : public IDieTrayLocator
{
public:
    bool trayDieScreenPoint(EDieType type, UiPoint& out) override
    {
        CDieBody* body = gScene ? gScene->tray().findDieOfType(type) : nullptr;
        if (!body)
            return false;
        const SScreenPoint point = gScene->tray().projectToScreen(body->centre());
        out = UiPoint{int(point.x), int(point.y)};
        return true;
    }
};

CDiceScene gDiceSceneImpl;
CDiceTrayLocator gDiceTrayLocator;
CDiceInput gDiceInputImpl;
std::unique_ptr<CScene> gSceneOwner;
// The meshes the scene is drawn with; a device object, so that they are built again after the device
// was lost.
std::unique_ptr<CDiceMeshRenderer> gMeshRenderer;

// A colour word 0xPPBBGGRR (the pips' byte on top, red lowest) on the scene's dice.
void setSceneDiceColour(uint32_t value)
{
    auto channel = [value](int shift) { return float((value >> shift) & 0xFF) / 255; };
    const float pips = channel(24);
    gScene->setDiceColour(channel(0), channel(8), channel(16), 1, pips, pips, pips, pips);
}

// The "DiceColor" setting on the scene's dice.
void applyDiceColourSetting()
{
    setSceneDiceColour(applyDiceColor());
}

// The colour word a script last gave the dice in this session. The scene does not exist while a ruleset
// loads (its scripts' onInit runs before the scene is built, also after a reload): the colour is kept here,
// the scene built next takes it, and the pips' shade is answered from it meanwhile.
std::optional<uint32_t> gChosenDiceColour;

class CIdentityColours : public IIdentityColours
{
public:
    uint32_t pointerColour(const std::string& owner) override { return getPointerColor(owner); }
    void setPointerColour(uint32_t colour, const std::string& owner) override
    {
        setPointerColor(colour, owner, false);
    }
    void setDiceColour(uint32_t colour, bool darkPips) override
    {
        gChosenDiceColour = (colour & 0x00FFFFFFu) | (darkPips ? 0u : 0xFF000000u);
        if (gScene)
            setSceneDiceColour(*gChosenDiceColour);
    }
    bool darkPips() override
    {
        if (gScene)
            return (gScene->diceFlags() & CDieBody::kFlagLightPips) == 0;
        // What the next scene will show: the colour chosen in this session, else the setting (host and
        // local play), else the scene's own light pips.
        if (gChosenDiceColour)
            return (*gChosenDiceColour >> 24) != 0xFF;
        if (CNetManager::isHost() || gSession.getNetMode() == kNetModeLocal)
            return (readUserRegistryDword("DiceColor", kDiceColorDefault) >> 24) != 0xFF;
        return false;
    }
};
CIdentityColours gIdentityColoursImpl;
} // namespace

void installDiceServices()
{
    diceSceneSeam().install(&gDiceSceneImpl);
    sceneRendererSeam().install(&gDiceSceneImpl);
    diceInputSeam().install(&gDiceInputImpl);
    identityColoursSeam().install(&gIdentityColoursImpl);
    dieTrayLocatorSeam().install(&gDiceTrayLocator);
    CNetManager::setMessageHandler("DIETQ", handleDiceStateMessage);
    CNetManager::setMessageHandler("DIETR", handleDiceStateMessage);
}

void createDiceScene()
{
    if (gScene || gSession.getNetMode() == kNetModeNone)
        return;
    gSceneOwner = std::make_unique<CScene>(CNetManager::isHost());
    gScene = gSceneOwner.get();
    if (gDevice != nullptr && !gMeshRenderer)
    {
        gMeshRenderer = std::make_unique<CDiceMeshRenderer>();
        CDXCore::registerObject(gMeshRenderer.get());
        setDiceRenderer(gMeshRenderer.get());
    }
    if (CNetManager::isHost() || gSession.getNetMode() == kNetModeLocal)
        applyDiceColourSetting();
    else if (gChosenDiceColour)
        setSceneDiceColour(*gChosenDiceColour);
    resetCamera();
    // The resting dice fall onto the desktop and settle, then lie at their die shapes' places.
    for (int i = 0; i < 100; ++i)
        gScene->tray().step(0.006f);
    gScene->returnDiceToRest(false);
    throwWaitingDice();
}

void forgetChosenDiceColour()
{
    gChosenDiceColour.reset();
}

void destroyDiceScene()
{
    forgetWaitingDice();
    gScene = nullptr;
    gSceneOwner.reset();
    if (gMeshRenderer)
    {
        if (gDiceRenderer == gMeshRenderer.get())
            setDiceRenderer(nullptr);
        CDXCore::unregisterObject(gMeshRenderer.get());
        gMeshRenderer.reset();
    }
}

void setDiceRenderer(IDiceRenderer* renderer)
{
    gDiceRenderer = renderer;
}
