// The Token package: placing and finding tokens by image path with the exact argument errors, and the
// package events next to a token's own handlers.
#include "images/TokenTestSupport.h"

#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "images/TokenPackage.h"
#include "platform/Messages.h"
#include "support/ScriptTestSupport.h"

#include <lua.hpp>

namespace
{
// An image value that is only a token container.
class CContainerValue : public IDataBaseValue, public CTokenContainer
{
public:
    explicit CContainerValue(CDataBaseNode* node) : IDataBaseValue(node) {}
    // The tokens go while this class's overrides still answer; once a base destructor runs,
    // virtual calls no longer reach them.
    ~CContainerValue() override { destroyAllTokens(); }
    // The copy shares the node but starts without tokens.
    IDataBaseValue* clone() const override { return new CContainerValue(IDataBaseValue::getNode()); }
    int getTypeId() const override { return kValueImage; }
    const char* getTypeName() const override { return "image"; }
    void onTokensChanged(bool) override {}
    bool isPointUnmasked(int, int) const override { return true; }
    bool hasMask() const override { return false; }
    std::string getPath() const override { return getNode()->getFullPath(true); }
    // The qualified call is needed: a plain getNode() here would call itself without end.
    CDataBaseNode* getNode() const override { return IDataBaseValue::getNode(); }
    bool isSharedWith(const std::string&) const override { return false; }
};

// Registered as the factory for kValueImage, so an image node in these tests carries this
// container and not the full image value; the cast in start() relies on it.
IDataBaseValue* makeContainerValue(CDataBaseNode* node)
{
    return new CContainerValue(node);
}

class TokenPackage : public CScriptStateTest
{
protected:
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        CNetManager::setQueueObserver([](const CNetMessage&, const std::string&) {});
        setValueFactory(kValueImage, makeContainerValue);
    }
    void TearDown() override
    {
        // The order matters for what depends on what: the package and the database go before the
        // token prototypes, and the base class's TearDown runs last.
        gTokenManager.withdrawScriptPackage();
        clearDatabase();
        setValueFactory(kValueImage, nullptr);
        gAssetManager.clearTokenPrototypes();
        CNetManager::setHasSession(false);
        CNetManager::setQueueObserver(nullptr);
        CScriptStateTest::TearDown();
    }
    // A host state with the package, the image node "map" holding token 3 and the string node "label".
    int start()
    {
        startState(kNetModeHost);
        CNetManager::setHasSession(true);
        gTokenManager.publishScriptPackage();
        CDataFile file;
        file.setContents(makePng(8, 6, [](int, int) { return 0xFFFFFFFFu; }));
        m_prototype = CTokenPrototype::findOrCreate("tokens/shared/orc.png", &file);
        m_map = gCampaignRoot->findOrCreateNode("map", false, kValueImage, nullptr, kNotifyDefault);
        gCampaignRoot->findOrCreateNode("label", false, kValueString, nullptr, kNotifyDefault);
        // m_image points at the node's own value, so it must not be used once the database has
        // been cleared.
        m_image = dynamic_cast<CContainerValue*>(m_map->getValue());
        m_image->addToken(m_prototype, 5, 5, 3, true, true);
        pushEnvironment();
        // The returned index is absolute, so the environment stays reachable by it while tests
        // push and pop values above it.
        return lua_gettop(gScriptState);
    }

    CRecordingDeviceScope m_device;
    std::shared_ptr<CTokenPrototype> m_prototype;
    CDataBaseNode* m_map = nullptr;
    CContainerValue* m_image = nullptr;
};

struct SCall
{
    const char* code;
    const char* error;
};
} // namespace

TEST_F(TokenPackage, ArgumentErrorsInCheckingOrder)
{
    const int env = start();
    // The cases pin the order of the checks. An empty addToken() is blamed on parameter 1 and
    // addToken('map') on parameter 2, while getToken('map') is reported as lacking parameters.
    // getToken(nil, 3) has enough arguments and fails on the kind of the first. The node "label"
    // exists but holds a string, so it is refused as an image just as an unknown name is.
    const SCall cases[] = {
        {"Token.addToken()", "addToken: Invalid parameter 1"},
        {"Token.addToken({}, 'tokens/shared/orc.png', 1, 2)", "addToken: Invalid parameter 1"},
        {"Token.addToken('nowhere', 'tokens/shared/orc.png', 1, 2)",
         "addToken: Parameter 1 is not the name of a valid image."},
        {"Token.addToken('label', 'tokens/shared/orc.png', 1, 2)",
         "addToken: Parameter 1 is not the name of a valid image."},
        // A number is the wrong kind of argument, not the name of an image or token that is missing.
        {"Token.addToken(5, 'tokens/shared/orc.png', 1, 2)", "addToken: Invalid parameter 1"},
        {"Token.addToken('map', 5, 1, 1)", "addToken: Invalid parameter 2"},
        {"Token.getToken(5, 3)", "getToken: Invalid argument 1"},
        {"Token.addToken('map')", "addToken: Invalid parameter 2"},
        {"Token.addToken('map', 'tokens/shared/elf.png', 1, 2)",
         "addToken: Parameter 2 is not the name of a valid token."},
        {"Token.addToken('map', 'tokens/shared/orc.png', 'x', 2)", "addToken: Invalid parameter 3"},
        {"Token.addToken('map', 'tokens/shared/orc.png', 1)", "addToken: Invalid parameter 4"},
        {"Token.getToken('map')", "getToken: Missing parameters"},
        {"Token.getToken(nil, 3)", "getToken: Invalid argument 1"},
        {"Token.getToken('map', {})", "getToken: Invalid argument 2"},
    };
    for (const SCall& call : cases)
    {
        const std::string error = run(call.code, env);
        EXPECT_NE(error.find(call.error), std::string::npos) << call.code << " -> " << error;
    }
    // None of the refused calls placed a token.
    EXPECT_EQ(m_image->getTokens().size(), 1u);
}

TEST_F(TokenPackage, AddTokenPlacesTruncatedAndGetTokenFindsById)
{
    const int env = start();
    // An id may be text or a number and is cut to an integer, so '3' and 3.9 both find token 3. An
    // unknown id, a node without an image and an unknown path give nil here, where addToken raises
    // an error for the last two. The results stay in the environment for the second script below.
    ASSERT_EQ(run("placed = Token.addToken('map', 'tokens/shared/orc.png', 100.7, 50.2)\n"
                  "assert(placed ~= nil)\n"
                  "byString = Token.getToken('map', '3')\n"
                  "byNumber = Token.getToken('map', 3.9)\n"
                  "assert(Token.getToken('map', 99) == nil)\n"
                  "assert(Token.getToken('label', 3) == nil)\n"
                  "assert(Token.getToken('nowhere', 3) == nil)\n"
                  "assert(Token.getToken('map', placed.getId()) == placed)",
                  env),
              "");
    ASSERT_EQ(m_image->getTokens().size(), 2u);
    // A new token is appended, so the last one is the token just placed; 100.7 and 50.2 were cut
    // to 100 and 50.
    CTokenInstance* placed = m_image->getTokens().back();
    EXPECT_EQ(placed->getCurrentX(), 100);
    EXPECT_EQ(placed->getCurrentY(), 50);
    EXPECT_EQ(placed->getPrototype(), m_prototype.get());
    EXPECT_EQ(run("assert(byString == byNumber and byString.getId() == 3)", env), "");
}

TEST_F(TokenPackage, InputEventsReachThePackageOnlyWhenTheTokenLeftThemAlone)
{
    const int env = start();
    CTokenInstance* token = m_image->findToken(3);
    token->pushScriptObject();
    lua_setfield(gScriptState, env, "token");
    // The token's own handler runs first and returns true for button 1 alone, which keeps that
    // press from the package. The other presses go on to it, and releases reach it directly, as
    // the token has no handler for them.
    ASSERT_EQ(run("seen = {}\n"
                  "function Token.onClickDown(t, button) seen[#seen + 1] = 'package ' .. button end\n"
                  "function Token.onClickRelease(t, button) seen[#seen + 1] = 'release ' .. button end\n"
                  "function Token.onScaleChanged(t) seen[#seen + 1] = 'scale' end\n"
                  "function token.onClickDown(t, button) seen[#seen + 1] = 'own ' .. button\n"
                  "    return button == 1 end",
                  env),
              "");
    token->onMouseButton(qmplat::kWmLButtonDown, qmplat::kMkLButton, UiPoint{});
    token->onMouseButton(qmplat::kWmMButtonDown, qmplat::kMkMButton, UiPoint{});
    // The extra buttons with the flags the platform sends (MessagesTest pins them): both pressed, the
    // second released first; its release still holds the first one's bit and names the second button.
    using namespace qmplat;
    const std::pair<uint32_t, uint32_t> extra[] = {{kWmXButtonDown, kMkXButton1 | (1u << 16)},
                                                   {kWmXButtonDown, kMkXButton1 | kMkXButton2 | (2u << 16)},
                                                   {kWmXButtonUp, kMkXButton1 | (2u << 16)},
                                                   {kWmXButtonUp, 1u << 16}};
    for (const auto& [message, flags] : extra)
        token->onMouseButton(int(message), flags, UiPoint{});
    EXPECT_EQ(run("result = table.concat(seen, ',')", env), "");
    // The left, middle and two extra buttons count as 1, 2, 4 and 5. Button 1 stops at "own 1";
    // the presses of 2, 4 and 5 appear twice. The releases come as 5 and then 4, following the
    // high half of the flags (2, then 1) and not the held bits.
    EXPECT_EQ(scriptFieldText(gScriptState, env, "result"),
              "own 1,own 2,package 2,own 4,package 4,own 5,package 5,release 5,release 4");
}

TEST_F(TokenPackage, EventWithoutTokenOrFaceRaisesNothing)
{
    const int env = start();
    ASSERT_EQ(run("function Token.onAdd() called = true return true end", env), "");
    lua_State* L = gScriptState;
    const int top = lua_gettop(L);
    lua_pushnil(L);
    EXPECT_FALSE(gTokenManager.fireTokenEvent(L, "onAdd", 1));
    lua_pop(L, 1);
    m_image->findToken(3)->pushScriptObject();
    EXPECT_TRUE(gTokenManager.fireTokenEvent(L, "onAdd", 1));
    lua_pop(L, 1);
    // The test popped each value it pushed, so an equal height shows that fireTokenEvent leaves
    // nothing behind and takes nothing away.
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(run("assert(called)", env), "");
}
