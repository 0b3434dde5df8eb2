// The script face "tokeninstance": results, host-only refusals and argument errors with their exact texts.
#include "images/TokenTestSupport.h"

#include "support/ScriptTestSupport.h"

namespace
{
// Runs Lua snippets against the script object of a token, as client and as host, and compares the
// error text each one leaves; the C++ token is then read to see what the calls really changed.
// Each test calls start() once with a role, and passes the environment index it returns to run(),
// where the tokens are plain globals. The rows of a table share one script state and run in order,
// so later rows build on what earlier ones left. The raw token pointers belong to images that
// TearDown releases before the script state closes.
class TokenScript : public CScriptStateTest
{
protected:
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        // The observer is static state of CNetManager, not of the fixture. This empty one takes
        // the queued messages and ignores them, since the tests here look at tokens and error
        // texts.
        CNetManager::setQueueObserver([](const CNetMessage&, const std::string&) {});
    }
    void TearDown() override
    {
        // The images go while the script state and the registered pictures still exist, because
        // their tokens were pushed as script objects and share a picture. m_token and m_other must
        // not be used after this.
        m_image.reset();
        m_farImage.reset();
        gAssetManager.clearTokenPrototypes();
        CNetManager::setHasSession(false);
        CNetManager::setQueueObserver(nullptr);
        CScriptStateTest::TearDown();
    }
    // A state in the mode with an environment holding "token" and "other" (the tokens 1 and 2) and "far", a
    // token of another image whose id is 7.
    int start(ENetMode mode)
    {
        startState(mode);
        CNetManager::setHasSession(true);
        m_image = std::make_unique<CFakeImage>();
        // The second image makes id 7 real, but not in m_image, so the host rows can offer both
        // the number 7 and the token itself as targets that must not be taken.
        m_farImage = std::make_unique<CFakeImage>("image.id-00009");
        CDataFile file;
        file.setContents(makePng(8, 6, [](int, int) { return 0xFFFFFFFFu; }));
        auto picture = CTokenPrototype::findOrCreate("tokens/shared/a.png", &file);
        m_token = m_image->addToken(picture, 10, 20, 1, true, true);
        m_other = m_image->addToken(picture, 30, 40, 2, true, true);
        CTokenInstance* far = m_farImage->addToken(picture, 0, 0, 7, true, true);
        // The index of the environment is stored as an absolute one, so later pushes don't shift
        // it. Each lua_setfield pops the object pushed before it, which leaves the table on top
        // again.
        pushEnvironment();
        const int env = lua_gettop(gScriptState);
        m_token->pushScriptObject();
        lua_setfield(gScriptState, env, "token");
        m_other->pushScriptObject();
        lua_setfield(gScriptState, env, "other");
        far->pushScriptObject();
        lua_setfield(gScriptState, env, "far");
        return env;
    }
    CRecordingDeviceScope m_device;
    std::unique_ptr<CFakeImage> m_image;
    std::unique_ptr<CFakeImage> m_farImage;
    CTokenInstance* m_token = nullptr;
    CTokenInstance* m_other = nullptr;
};

// One row: Lua code, which may hold several statements, and the whole error text expected. A
// failing assert inside the code gives a text too, so it fails a row that expects success.
struct SCall
{
    const char* code;
    const char* error; // "" when the call succeeds
};
} // namespace

TEST_F(TokenScript, ClientRefusalsAndArgumentErrors)
{
    // The comparison is exact, down to the full stop that two of the refusals end with and the
    // other four lack. The last two rows succeed on a client; their effects are checked after the
    // loop.
    const SCall cases[] = {
        {"token.setOrientationMode('facing')", "setOrientationMode: Only available on host."},
        {"token.addUnderlay(1, 'FF0000')", "addUnderlay: Only available on host"},
        {"token.setContainerScale(2)", "setContainerScale: Only available on host."},
        {"token.setActivable(true)", "setActivable: Only available on host"},
        {"token.setActive(true)", "setActive: Only available on host"},
        {"token.setModifiable(false)", "setModifiable: Only available on host"},
        {"token.setGridSize('x')", "setGridSize: Missing or invalid parameter"},
        {"token.setGridSize()", "setGridSize: Missing or invalid parameter"},
        {"token.setTarget(1, 2)", "setTarget: Invalid parameter 1"},
        {"token.setTarget(true)", "setTarget: Invalid parameter 2"},
        {"token.setTarget(true, {})", "setTarget: Invalid parameter 2"},
        {"token.isTargetedBy()", "isTargetedBy: Invalid parameter 1"},
        {"token.isTargetedBy('x')", "isTargetedBy: Invalid parameter 1"},
        {"token.setTargetsVisible()", "setTargetsVisible: Missing parameter"},
        {"token.setTarget(true, 'abc')", ""},
        {"token.setPosition(3.7, 4.2)", ""},
    };
    const int env = start(kNetModeClient);
    for (const SCall& c : cases)
        EXPECT_EQ(run(c.code, env), c.error) << c.code;
    // 3.7 and 4.2 lose their fractions instead of being rounded, which would give 4 for x. The
    // token began at (10, 20), so this also shows that the client's call took effect.
    EXPECT_EQ(std::make_pair(m_token->getDestinationX(), m_token->getDestinationY()), std::make_pair(3, 4));
    // 'abc' was accepted without an error, yet it names no token and so adds no target.
    EXPECT_TRUE(m_token->getTargets().empty());
    // Only the stable part of the argument error is looked for, as the rest of its text may
    // differ.
    EXPECT_NE(run("token.setPosition('a', 1)", env).find("bad argument #1"), std::string::npos);
    // Numbers past where a token may stand (past an int's range, whose conversion was undefined) are
    // brought into that range, with a line that says where the token went; not a number is 0.
    CLogCapture log;
    EXPECT_EQ(run("token.setPosition(1e300, -1e300)", env), "");
    EXPECT_EQ(std::make_pair(m_token->getDestinationX(), m_token->getDestinationY()),
              std::make_pair(65536, -32768));
    // In Lua 0/0 is not a number and becomes 0, while 2^31 is one past the largest 32-bit int and
    // ends at the upper limit, 65536. Each axis is treated on its own.
    EXPECT_EQ(run("token.setPosition(0/0, 2^31)", env), "");
    EXPECT_EQ(std::make_pair(m_token->getDestinationX(), m_token->getDestinationY()),
              std::make_pair(0, 65536));
    EXPECT_TRUE(log.contains("Script Notice: setPosition: (1e+300, -1e+300) lies outside where a token may "
                             "stand; placed at (65536, -32768)"));
    EXPECT_TRUE(log.contains("placed at (0, 65536)"));
}

TEST_F(TokenScript, HostCallsAndResults)
{
    const int env = start(kNetModeHost);
    // Order matters: the refusal of setActive needs a token not yet activable, and the isTargeted
    // row needs the target set just before it. Orientation -1 wraps to 7 among eight. Scales -1
    // and 0 both end at 0.1; the scale is raised to 3 before the second, so that 0.1 can't be left
    // over from the first.
    const SCall cases[] = {
        {"token.setActive(true)", "setActive: Token is not activable"},
        {"token.setActive()", "setActive: Invalid argument"},
        {"token.setContainerScale('abc')", "setContainerScale: Invalid parameter"},
        {"token.setContainerScale(2) assert(token.getContainerScale() == 2)", ""},
        {"token.setContainerScale(nil) assert(token.getContainerScale() == nil)", ""},
        {"token.addUnderlay(1.5, 'FF0000', 'hover and gmonly')", ""},
        {"token.setActivable(true) token.setActive(true) assert(token.isActive())", ""},
        {"assert(#token.getTargets() == 0)", ""},
        {"token.setTarget(true, 7) assert(#token.getTargets() == 0)", ""},
        {"token.setTarget(true, far) assert(#token.getTargets() == 0)", ""},
        {"token.setTarget(true, other) assert(token.getTargets()[1] == 2)", ""},
        {"assert(other.isTargeted() and other.isTargetedBy(token) and other.isTargetedBy(1))", ""},
        {"assert(not token.isTargetedBy(far))", ""},
        {"token.clearTargets() assert(not other.isTargeted())", ""},
        {"token.setVisible(false) local v, e = token.isVisible() assert(not v and e == false)", ""},
        {"token.setVisible(true) token.setVisible() local v, e = token.isVisible() assert(not v and e == "
         "false)",
         ""},
        {"token.setVisible(nil) local v, e = token.isVisible() assert(v and e == nil)", ""},
        {"token.setOrientationMode('rotation') token.setOrientation(-1) assert(token.getOrientation() == 7)",
         ""},
        {"token.setOrientation(0) token.setScale(2) local w, h = token.getSize() size = w .. 'x' .. h", ""},
        {"local w, h = token.getImageSize() imageSize = w .. 'x' .. h", ""},
        {"token.setName('Orc') assert(token.getName() == 'Orc' and token.getId() == 1)", ""},
        // What follows a NUL never reaches a player's copy: the host keeps what they hold.
        {"token.setName('Orc\\0Chief') assert(token.getName() == 'Orc')", ""},
        {"assert(token.getPrototype() == 'tokens/shared/a.png')", ""},
        {"assert(token.isTargetable() and not token.isTargetedByIdentity('x'))", ""},
        {"assert(next(token.getTargetingIdentities()) == nil)", ""},
        {"token.setGridSize(3)", ""},
        {"token.setScale(-1) assert(math.abs(token.getScale() - 0.1) < 1e-6)", ""},
        {"token.setScale(3) token.setScale(0) assert(math.abs(token.getScale() - 0.1) < 1e-6)", ""},
    };
    for (const SCall& c : cases)
        EXPECT_EQ(run(c.code, env), c.error) << c.code;
    // The snippets assigned size and imageSize as globals, which land in the environment table.
    // Scale 2 turns the 8x6 picture into 16x12, while the image size ignores the scale.
    lua_getfield(gScriptState, env, "size");
    EXPECT_STREQ(lua_tostring(gScriptState, -1), "16x12");
    lua_getfield(gScriptState, env, "imageSize");
    EXPECT_STREQ(lua_tostring(gScriptState, -1), "8x6");
    lua_pop(gScriptState, 2);
    // Must hold before element 0 is read. The underlay given as 1.5 is stored doubled, as 3, and
    // 'hover and gmonly' together give the flags 3.
    ASSERT_EQ(m_token->getUnderlays().size(), 1u);
    EXPECT_EQ(m_token->getUnderlays()[0].size, 3);
    EXPECT_EQ(m_token->getUnderlays()[0].modeFlags, 3);
    EXPECT_EQ(m_token->getOwnOrientationMode(), 1);
    EXPECT_EQ(m_token->getGridSize(), 3);
}

// Regression: a host script could give a token more underlays than an update carries; every player then
// dropped the token's whole update, on each join too. The underlays past that stay off, with a line.
TEST_F(TokenScript, UnderlaysPastWhatAnUpdateCarriesStayOff)
{
    const int env = start(kNetModeHost);
    CLogCapture log;
    // Going past the limit is no script error: the loop runs to its end and the surplus is only
    // logged.
    EXPECT_EQ(run("for i = 1, 300 do token.addUnderlay(i, 'FF0000') end", env), "");
    ASSERT_EQ(m_token->getUnderlays().size(), size_t(CTokenInstance::kMaxUnderlays));
    // The last one kept is number 256, stored as 512, so the first 256 stay and later ones don't
    // push them out.
    EXPECT_EQ(m_token->getUnderlays().back().size, 2 * int(CTokenInstance::kMaxUnderlays));
    EXPECT_TRUE(log.contains("Script Warning: addUnderlay: a token holds at most 256 underlays; this one was "
                             "left out"));
}

TEST_F(TokenScript, EventsOfMovesTargetsAndDeletion)
{
    const int env = start(kNetModeHost);
    // The handlers are set before the calls that fire them. One setTarget reports to both sides:
    // onTargetUpdate on the token that targets, then onTargetedUpdate on its target.
    ASSERT_EQ(
        run("log = {}\n"
            "token.onMove = function(t) table.insert(log, 'move ' .. t.getId()) end\n"
            "token.onTargetUpdate = function(t, target, on) table.insert(log, 'target ' .. "
            "tostring(target and target.getId()) .. ' ' .. tostring(on)) end\n"
            "other.onTargetedUpdate = function(s, t, on) table.insert(log, 'targeted by ' .. s.getId()) end\n"
            "other.onDelete = function(t) table.insert(log, 'delete ' .. t.getId()) end\n"
            "token.setPosition(1, 1)\n"
            "token.setTarget(true, other)\n",
            env),
        "");
    m_token->setTargets({2});
    // Deleting token 2 also takes it out of the targets of token 1. That event comes before
    // onDelete and carries nil as its target, which is why the handler tests target before asking
    // for its id.
    m_image->deleteToken(2, false, true);
    lua_getfield(gScriptState, env, "log");
    std::vector<std::string> log;
    // Lua arrays start at 1. Each element is popped after it is copied, so the table is back at -1
    // for the next round.
    for (int i = 1; i <= int(lua_objlen(gScriptState, -1)); ++i)
    {
        lua_rawgeti(gScriptState, -1, i);
        log.push_back(lua_tostring(gScriptState, -1));
        lua_pop(gScriptState, 1);
    }
    lua_pop(gScriptState, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"move 1", "target 2 true", "targeted by 1", "target nil false",
                                             "delete 2"}))
        << "setTargets with the same set fires nothing";
}
