// A token drag dropped on the empty desktop: the picture stays there as a floater, and a token dragged off
// a map leaves that map. Other drags leave no floater. Scripts read and set the token a drag carries.
#include "app/TokenFloaterInstall.h"
#include "app/TokenInstall.h"

#include "base/Globals.h"
#include "chat/DragDropToken.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/TokenContainer.h"
#include "images/TokenFloater.h"
#include "images/TokenInstance.h"
#include "images/TokenValue.h"
#include "io/DataFile.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "script/ScriptEngine.h"
#include "support/RenderFixtures.h"
#include "support/ScriptRunSupport.h"
#include "support/TestSupport.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTarget.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <utility>
#include <vector>

namespace
{
class CMapTokens : public CTokenContainer
{
public:
    ~CMapTokens() override { destroyAllTokens(); }
    void onTokensChanged(bool) override {}
    bool isPointUnmasked(int, int) const override { return true; }
    bool hasMask() const override { return false; }
    std::string getPath() const override { return "map.one"; }
    CDataBaseNode* getNode() const override { return nullptr; }
    bool isSharedWith(const std::string&) const override { return false; }
};

class CDrag : public IDragDropData
{
public:
    std::string getType() const override { return m_type; }
    std::shared_ptr<CTokenPrototype> getTokenPrototype() const override { return m_prototype; }
    CTokenInstance* getTokenInstance() const override { return m_token; }
    int pushScriptObject(lua_State*) override { return 0; }
    std::string m_type = "token";
    std::shared_ptr<CTokenPrototype> m_prototype;
    CTokenInstance* m_token = nullptr;
};

uint32_t white(int, int)
{
    return 0xFFFFFFFF;
}

class TokenFloaterInstallTest : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        CDataFile file;
        file.setContents(makePng(20, 10, white));
        m_picture = CTokenPrototype::findOrCreate("tokens/shared/a.png", &file);
    }
    void TearDown() override
    {
        CTokenFloater::destroyAll();
        m_map.destroyAllTokens();
        m_picture.reset();
        gAssetManager.clearTokenPrototypes();
        gDataDir = m_oldDataDir;
        CRecordingFixture::TearDown();
    }

    CTempDir m_dir;
    std::string m_oldDataDir;
    std::shared_ptr<CTokenPrototype> m_picture;
    CMapTokens m_map;
};
} // namespace

TEST_F(TokenFloaterInstallTest, TokenDragsLeaveAFloaterAndTheirMap)
{
    CDrag other;
    other.m_type = "shortcut";
    other.m_prototype = m_picture;
    EXPECT_FALSE(dropTokenOnDesktop(UiPoint{100, 100}, &other));
    CDrag empty;
    EXPECT_FALSE(dropTokenOnDesktop(UiPoint{100, 100}, &empty));
    EXPECT_TRUE(CTokenFloater::all().empty());

    CDrag fromBag;
    fromBag.m_prototype = m_picture;
    EXPECT_TRUE(dropTokenOnDesktop(UiPoint{100, 100}, &fromBag));
    ASSERT_EQ(CTokenFloater::all().size(), 1u);
    EXPECT_EQ(CTokenFloater::all()[0]->m_rect.left, 90);
    EXPECT_EQ(CTokenFloater::all()[0]->m_rect.top, 95);

    CDrag fromMap;
    fromMap.m_token = m_map.addToken(m_picture, 5, 5, -1, false, true);
    ASSERT_NE(fromMap.m_token, nullptr);
    EXPECT_TRUE(dropTokenOnDesktop(UiPoint{200, 50}, &fromMap));
    EXPECT_EQ(CTokenFloater::all().size(), 2u);
    EXPECT_TRUE(m_map.getTokens().empty());
}

// A picture the resource registry replaces (its file changed) is replaced wherever it is shown: on the
// floaters, on the placed tokens and in the token values of the database.
TEST_F(TokenFloaterInstallTest, APictureTheRegistryReplacesIsReplacedOnFloatersTokensAndValues)
{
    CDrag fromBag;
    fromBag.m_prototype = m_picture;
    ASSERT_TRUE(dropTokenOnDesktop(UiPoint{100, 100}, &fromBag));
    CTokenInstance* placed = m_map.addToken(m_picture, 5, 5, -1, false, true);
    ASSERT_NE(placed, nullptr);
    CTokenValue value(nullptr);
    value.setPrototype("tokens/shared/a.png");
    ASSERT_EQ(value.getPrototype(), m_picture.get());

    CDataFile file;
    file.setContents(makePng(8, 8, white));
    auto replacement = std::make_shared<CTokenPrototype>("tokens/shared/a.png", &file);
    gAssetManager.registerTokenPrototype("tokens/shared/a.png", replacement, true);
    EXPECT_EQ(CTokenFloater::all()[0]->getPrototype(), replacement.get());
    EXPECT_EQ(placed->getPrototype(), replacement.get());
    EXPECT_EQ(value.getPrototype(), replacement.get());
}

// Floaters outlive reloads and mode switches: neither the registry's reset, nor the clearing of its token
// pictures, nor the reset of the mouse targets (each done by every reload) takes them off the desktop, and
// once they rejoin the mouse targets the mouse finds them again. The data they would otherwise lose is the
// token a player dragged off a map.
TEST_F(TokenFloaterInstallTest, FloatersOutliveTheResetsOfAReload)
{
    CDrag fromMap;
    fromMap.m_prototype = m_picture;
    fromMap.m_token = m_map.addToken(m_picture, 5, 5, -1, false, true);
    ASSERT_NE(fromMap.m_token, nullptr);
    ASSERT_TRUE(dropTokenOnDesktop(UiPoint{100, 100}, &fromMap));
    CDrag fromBag;
    fromBag.m_prototype = m_picture;
    ASSERT_TRUE(dropTokenOnDesktop(UiPoint{110, 100}, &fromBag));
    const std::vector<CTokenFloater*> before = CTokenFloater::all();
    ASSERT_EQ(before.size(), 2u);
    // The one made last lies on top where they overlap.
    EXPECT_EQ(findTopLevelMouseTarget(UiPoint{105, 100}), before[1]);

    gAssetManager.reset();
    gAssetManager.clearTokenPrototypes();
    resetMouseState();
    EXPECT_EQ(findTopLevelMouseTarget(UiPoint{100, 100}), nullptr);
    CTokenFloater::rejoinMouseTargets();

    EXPECT_EQ(CTokenFloater::all(), before);
    for (CTokenFloater* floater : before)
        EXPECT_EQ(floater->getPrototype(), m_picture.get());
    EXPECT_EQ(findTopLevelMouseTarget(UiPoint{95, 100}), before[0]);
    EXPECT_EQ(findTopLevelMouseTarget(UiPoint{105, 100}), before[1]);
    EXPECT_EQ(findTopLevelMouseTarget(UiPoint{115, 100}), before[1]);
}

// A picture taken out of the registry is taken out of the floaters and token values that showed it.
TEST_F(TokenFloaterInstallTest, APictureTheRegistryDropsLeavesFloatersAndValues)
{
    CDrag fromBag;
    fromBag.m_prototype = m_picture;
    ASSERT_TRUE(dropTokenOnDesktop(UiPoint{100, 100}, &fromBag));
    CTokenValue value(nullptr);
    value.setPrototype("tokens/shared/a.png");
    ASSERT_EQ(value.getPrototype(), m_picture.get());

    gAssetManager.registerTokenPrototype("tokens/shared/a.png", nullptr, true);
    EXPECT_TRUE(CTokenFloater::all().empty());
    EXPECT_EQ(value.getPrototype(), nullptr);
}

// A token dragged off a map is shown beside the cursor as the map draws it: its own picture at its scale,
// in translucent white, with the facing arrow in yellow when it faces; a token from a bag shows its
// prototype's picture unscaled.
TEST_F(TokenFloaterInstallTest, ADraggedTokenShowsItsPictureAtItsScaleWithItsFacingArrow)
{
    CBitmap target;
    ASSERT_TRUE(target.createRenderTarget(800, 600));
    CGraphics* graphics = target.GetGraphics();
    ASSERT_NE(graphics, nullptr);
    struct SCase
    {
        const char* what;
        bool placed;
        float scale;
        int orientationMode;
        std::vector<std::pair<float, uint32_t>> drawn; // width and tint of each picture drawn
    };
    const SCase cases[] = {
        {"from a bag", false, 1.0f, 0, {{20.0f, 0xafffffff}}},
        {"placed, scaled", true, 2.0f, 0, {{40.0f, 0xafffffff}}},
        {"placed, facing", true, 1.5f, 2, {{30.0f, 0xafffffff}, {-1.0f, 0xffffff00}}},
    };
    for (const SCase& c : cases)
    {
        auto drag = makeDragData();
        ASSERT_TRUE(drag);
        drag->setType("token");
        drag->setTokenPrototype(m_picture);
        if (c.placed)
        {
            CTokenInstance* token = m_map.addToken(m_picture, 50, 50, -1, false, true);
            ASSERT_NE(token, nullptr) << c.what;
            token->setScale(c.scale, false, true);
            token->setOwnOrientationMode(c.orientationMode);
            drag->setTokenInstance(token);
        }
        mouseCursor().setPosition(300, 200);
        mouseCursor().setDragData(std::move(drag));
        m_device->clearLog();
        mouseCursor().drawDragLabel(*graphics);
        const auto drawn = sprites();
        ASSERT_EQ(drawn.size(), c.drawn.size()) << c.what;
        for (size_t i = 0; i < drawn.size(); ++i)
        {
            EXPECT_EQ(drawn[i].argb, c.drawn[i].second) << c.what << " " << i;
            if (c.drawn[i].first > 0)
            {
                EXPECT_NEAR(drawn[i].corners[2] - drawn[i].corners[0], c.drawn[i].first, 0.01f) << c.what;
                // Centred on the cursor.
                EXPECT_NEAR((drawn[i].corners[0] + drawn[i].corners[2]) / 2, 300.0f, 1.0f) << c.what;
            }
        }
        mouseCursor().clearDragData();
        m_map.destroyAllTokens();
    }
    target.releaseGraphics();
}

// Regression: a script's "getTokenData" always gave nil, nil and "setTokenData" did nothing, though drags
// from the bag and from maps carry a token.
TEST_F(TokenFloaterInstallTest, ScriptsReadAndSetTheTokenOfADrag)
{
    installTokenServices();
    createScriptState();
    lua_State* L = gScriptState;
    ASSERT_NE(L, nullptr);
    CTokenInstance* placed = m_map.addToken(m_picture, 5, 5, -1, false, true);
    ASSERT_NE(placed, nullptr);
    CDragDropToken fromMap;
    fromMap.setType("token");
    fromMap.setTokenPrototype(m_picture);
    fromMap.setTokenInstance(placed);
    CDragDropToken empty;
    CDragDropToken filled;
    auto publish = [L](const char* name, CDragDropToken& data)
    {
        lua_pushlightuserdata(L, gSandboxEnvKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        data.pushScriptObject(L);
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
    };
    publish("fromMap", fromMap);
    publish("empty", empty);
    publish("filled", filled);
    auto run = [L](const std::string& text) { return runInScriptSandbox(L, text); };
    for (const char* check : {
             "local p, t = fromMap.getTokenData(); assert(p == 'tokens/shared/a.png', tostring(p));"
             "assert(t ~= nil and t.getPrototype() == 'tokens/shared/a.png')",
             "local p, t = empty.getTokenData(); assert(p == nil and t == nil)",
             "empty.setTokenData(); assert(empty.getTokenData() == nil)",
             "filled.setTokenData('ignored', 'tokens/shared/a.png');"
             "assert(filled.getTokenData() == 'tokens/shared/a.png')",
         })
        EXPECT_EQ(run(check), "") << check;
    EXPECT_EQ(filled.getTokenPrototype(), m_picture);
    EXPECT_NE(run("filled.setTokenData({})"), "") << "a name must be a string";
    fromMap.setTokenInstance(nullptr);
    closeScriptState();
}
