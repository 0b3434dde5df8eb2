/*
 * Runs the script engine from start to close: what the sandbox offers, how packages and element
 * scripts load, and how the registry tables survive a restart. The tests start a state in some
 * network mode, feed it XML text or files written through m_dir, and judge by asserts inside
 * scripts, captured log lines and files on disk. Order counts: a registry file has to be in place
 * before startState, which reads it, and saveScriptRegistries has to run before closeScriptState.
 * Campaign and loading ruleset names outlive a state, so the fixture resets them.
 */
#include "support/ScriptTestSupport.h"

#include "content/AssetManager.h"
#include "content/RulesetManager.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "network/SessionManager.h"

#include <cmath>
#include <iostream>
#include <set>

namespace
{
class ScriptEngine : public CScriptStateTest
{
protected:
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        // The campaign name decides where the campaign table is kept; with "camp" it is
        // campaigns/camp for a host and cache/camp for a client.
        CSessionManager::setCampaignName("camp");
        gAssetManager.reset();
    }

    void TearDown() override
    {
        // Both names are shared by the whole process. Left set, they would send the file access of
        // a later test to this test's campaign or ruleset.
        CSessionManager::setCampaignName("");
        gRulesetManager.setLoadingRulesetName("");
        CScriptStateTest::TearDown();
    }

    std::set<std::string> sandboxKeys()
    {
        lua_State* L = gScriptState;
        std::set<std::string> keys;
        // The sandbox table sits in Lua's registry under the address of gSandboxEnvKey. No script
        // can build that key, and it cannot collide with a text key.
        lua_pushlightuserdata(L, gSandboxEnvKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_pushnil(L);
        while (lua_next(L, -2) != 0)
        {
            // The loop relies on the sandbox having only text keys: lua_tostring turns a number
            // key into text in place, and lua_next would then fail to find its position.
            keys.insert(lua_tostring(L, -2));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return keys;
    }

    // Loads a "script" element given as XML text.
    void loadPackage(const std::string& xml)
    {
        CDataNodePtr node = parseXmlText(xml.c_str(), "test.xml");
        // A failed ASSERT returns from this helper only, so the calling test goes on; the null
        // node is just not passed to the loader.
        ASSERT_TRUE(node);
        loadScriptPackage(node.get());
    }

    // Lines logged by print, in order.
    static std::vector<std::string> printed(const CLogCapture& log)
    {
        std::vector<std::string> lines;
        for (const std::string& line : log.lines())
        {
            // rfind with position 0 can match only at the start, so a line that has the words
            // further on is not taken. The prefix is 15 characters long: "Script Notice: 12" gives
            // "12".
            if (line.rfind("Script Notice: ", 0) == 0)
            {
                lines.push_back(line.substr(15));
            }
        }
        return lines;
    }

    // A precompiled chunk of "return 1" as the string.dump of the debug-free state gives it.
    std::string precompiledChunk()
    {
        // A separate state with all standard libraries, so the chunk does not depend on what the
        // engine's own state still offers.
        lua_State* S = luaL_newstate();
        luaL_openlibs(S);
        luaL_dostring(S, "return string.dump(function() return 1 end)");
        size_t length = 0;
        const char* bytes = lua_tolstring(S, -1, &length);
        // The bytes belong to the state and go with lua_close, so they are copied first, with
        // their length because a compiled chunk contains zero bytes.
        std::string chunk(bytes, length);
        lua_close(S);
        return chunk;
    }
};
} // namespace

TEST_F(ScriptEngine, SandboxHoldsExactlyItsNames)
{
    const std::set<std::string> common = {"math",   "table",    "string",   "os",        "assert",
                                          "error",  "ipairs",   "next",     "pairs",     "pcall",
                                          "select", "tonumber", "tostring", "_VERSION",  "xpcall",
                                          "unpack", "type",     "print",    "printstack"};
    startState(kNetModeNone);
    std::set<std::string> launcher = common;
    launcher.insert("LauncherRegistry");
    // Comparing whole sets catches a name too many as well as one missing. A name added to the
    // sandbox must be added here too.
    EXPECT_EQ(sandboxKeys(), launcher);
    // The mode is fixed when a state starts, so the launcher's state has to close before the
    // session's can be looked at.
    closeScriptState();

    startState(kNetModeHost);
    std::set<std::string> session = common;
    // A session has the global and the campaign table in place of LauncherRegistry, so the
    // launcher's table cannot be reached from a session's scripts.
    session.insert({"GlobalRegistry", "CampaignRegistry"});
    EXPECT_EQ(sandboxKeys(), session);

    // The trimmed globals and os table.
    pushEnvironment();
    EXPECT_EQ(run("assert(os.execute == nil and os.exit == nil and os.getenv == nil and os.remove == nil)\n"
                  "assert(os.rename == nil and os.setlocale == nil and os.tmpname == nil)\n"
                  "assert(os.time and os.clock and os.date and os.difftime)\n"
                  "assert(setmetatable == nil and getfenv == nil and rawget == nil and require == nil)\n"
                  "assert(io == nil and dofile == nil and loadfile == nil and debug == nil and _G == nil)",
                  -1),
              "");
    // These names are looked up in Lua's real globals and not in the sandbox, so engine code
    // working on the globals cannot hand them out either. loadstring is not in the list: it stays
    // there in a form that refuses compiled chunks, but the sandbox does not offer it.
    for (const char* global :
         {"dofile", "_G", "getfenv", "getmetatable", "load", "loadfile", "rawequal", "rawget", "rawset",
          "setfenv", "setmetatable", "module", "require", "io", "package"})
    {
        lua_getfield(gScriptState, LUA_GLOBALSINDEX, global);
        EXPECT_TRUE(lua_isnil(gScriptState, -1)) << global;
        lua_pop(gScriptState, 1);
    }
}

TEST_F(ScriptEngine, PrecompiledChunksAreRefusedEverywhere)
{
    const std::string chunk = precompiledChunk();
    // Lua marks compiled chunks with this first byte, the escape character, which no script text
    // starts with. If string.dump gave something else, the refusals below would prove nothing.
    ASSERT_EQ(static_cast<unsigned char>(chunk[0]), 0x1B);
    CLogCapture log;

    // The persistent tables.
    m_dir.write("LauncherRegistry.lua", chunk);
    lua_State* L = startState(kNetModeNone);
    EXPECT_TRUE(log.contains("Script Error: Error parsing LauncherRegistry"));
    EXPECT_TRUE(log.contains("precompiled chunks are not accepted"));
    lua_getfield(L, LUA_GLOBALSINDEX, "LauncherRegistry");
    // A refused file still leaves a table under the name, so scripts that index LauncherRegistry
    // do not fail.
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);

    // The helper itself and the globals' loadstring.
    EXPECT_NE(loadScriptChunk(L, chunk.data(), chunk.size(), "x"), 0);
    lua_pop(L, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, "loadstring");
    lua_pushlstring(L, chunk.data(), chunk.size());
    // A plain lua_call will do, because loadstring reports a refusal by returning nil and a
    // message instead of raising an error.
    lua_call(L, 1, 2);
    EXPECT_TRUE(lua_isnil(L, -2));
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("precompiled"), std::string::npos);
    lua_pop(L, 2);

    // Package scripts, inline and from a ruleset file.
    log.clear();
    // Four bytes of signature with no real chunk behind them are enough: the refusal must come
    // from the start of the text, before anything tries to load it.
    std::string inlineXml = "<script name=\"p\">" + std::string("\x1B") + "Lua</script>";
    loadPackage(inlineXml);
    EXPECT_TRUE(log.contains("precompiled chunks are not accepted"));
    log.clear();
    // A file's contents take another way into the loader than inline text, so it is tried
    // separately. Here the message names the file.
    m_dir.write("rulesets/rs/scripts/bin.lua", chunk);
    gRulesetManager.setLoadingRulesetName("rs");
    loadPackage("<script name=\"q\" file=\"scripts/bin.lua\" />");
    EXPECT_TRUE(log.contains("Script Error: scripts/bin.lua: precompiled chunks are not accepted"));
}

TEST_F(ScriptEngine, TypeNamesScriptFaces)
{
    lua_State* L = startState();
    pushEnvironment();
    pushObjectUserdata(L, "databasenode", nullptr);
    lua_setfield(L, -2, "node");
    // Two bytes cannot hold the tag of a face. This is a full userdata of some other kind, for
    // which type gives "error", while a light userdata gives "undefined".
    lua_newuserdata(L, 2);
    lua_setfield(L, -2, "other");
    lua_pushlightuserdata(L, L);
    lua_setfield(L, -2, "light");
    // The sandbox has no coroutine, so "coroutine and ..." is nil, the "or 1" takes over and g is
    // "number". For i, next returns both a key and a value, and type looks at the key alone. For
    // d, select('#', ...) counts results, which tells no result from a nil.
    EXPECT_EQ(run("a = type(node); b = type(other); c = type(light); d = select('#', type())\n"
                  "e = type(1, 'x'); f = type(nil); g = type(coroutine and coroutine.create(print) or 1)\n"
                  "h = type('s', nil); i = type(next({k = true})); j = type(node, 1)",
                  -1),
              "");
    struct Case
    {
        const char* field;
        const char* expected;
    };
    // Further arguments are not looked at: type(x, nil) once gave "nil".
    const Case cases[] = {{"a", "databasenode"}, {"b", "error"},  {"c", "undefined"},
                          {"e", "number"},       {"f", "nil"},    {"g", "number"},
                          {"h", "string"},       {"i", "string"}, {"j", "databasenode"}};
    for (const Case& c : cases)
    {
        lua_getfield(L, -1, c.field);
        EXPECT_STREQ(lua_tostring(L, -1), c.expected) << c.field;
        lua_pop(L, 1);
    }
    EXPECT_EQ(number(-1, "d"), 0) << "type() returns nothing";
}

TEST_F(ScriptEngine, PrintAndPrintStackLogScriptNotices)
{
    startState();
    pushEnvironment();
    CLogCapture log;
    EXPECT_EQ(run("print(12, 'ignored'); print({}); print('text')\n"
                  "local function inner() printstack() end\n"
                  "inner()",
                  -1),
              "");
    std::vector<std::string> lines = printed(log);
    // An ASSERT, since the lines are indexed next. The whole stack trace counts as one of the
    // four, although its text has several lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "12");
    EXPECT_EQ(lines[1], "") << "a value without a text form logs an empty line";
    EXPECT_EQ(lines[2], "text");
    EXPECT_NE(lines[3].find("stack traceback:"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("in function 'inner'"), std::string::npos) << lines[3];
}

TEST_F(ScriptEngine, PackagesInitInLoadOrderAndCloseInNameOrder)
{
    startState(kNetModeLocal);
    CLogCapture log;
    loadPackage("<script name=\"zeta\">function onInit() print('init zeta') end\n"
                "function onClose() print('close zeta') end</script>");
    // Top-level code cannot see math, so this package fails while loading. The next one has the
    // same name and loads, which shows that a failed try does not block the name.
    loadPackage("<script name=\"alpha\">x = math.floor(1.5)</script>");
    loadPackage("<script name=\"alpha\">function onInit() print('init alpha ' .. math.floor(2.5)) end\n"
                "function onClose() print('close alpha') end\n"
                "function helper() return zeta ~= nil end</script>");
    loadPackage("<script name=\"mid\">function onInit() print('init mid ' .. tostring(alpha.helper())) end\n"
                "function onClose() error('close fails') end\n"
                "top = math</script>");
    loadPackage("<script>function onInit() print('unnamed runs init') end print = nil</script>");
    // zeta, alpha and mid. The failed alpha leaves no second entry, and the package without a name
    // is not listed, so its onInit does not run.
    EXPECT_EQ(gScriptPackages.size(), 3u);
    EXPECT_EQ(gScriptPackageOrder.size(), 3u);
    EXPECT_TRUE(log.contains("attempt to index global 'math' (a nil value)"))
        << "top-level package code sees no globals";
    initScriptPackages();
    // The order of loading, not of names: zeta is first. By now math is there, as floor(2.5) gives
    // 2, and the packages see each other: mid calls alpha.helper, which finds zeta.
    EXPECT_EQ(printed(log), (std::vector<std::string>{"init zeta", "init alpha 2", "init mid true"}));
    log.clear();
    closeScriptState();
    // By name this time: alpha, mid, zeta. The error in mid's onClose is logged and does not keep
    // zeta from closing.
    EXPECT_EQ(printed(log), (std::vector<std::string>{"close alpha", "close zeta"}));
    EXPECT_TRUE(log.contains("close fails"));
    EXPECT_EQ(gScriptState, nullptr);
    EXPECT_TRUE(gScriptPackages.empty());
}

TEST_F(ScriptEngine, InheritedScriptsAndScriptFiles)
{
    lua_State* L = startState();
    CLogCapture log;
    // The list of loaded files belongs to the session and not to the script state, so entries of
    // earlier tests would spoil the exact comparison below.
    CSessionManager::clearLoadedFiles();
    m_dir.write("rulesets/rs/scripts/base.lua",
                "function name() return 'base' end\nfunction only() return 1 end");
    gRulesetManager.setLoadingRulesetName("rs");
    CDataNodePtr node = parseXmlText("<script name=\"w\">function name() return 'own/' .. super.name() end"
                                     "<script file=\"scripts/base.lua\" ruleset=\"rs\" /></script>",
                                     "w.xml");
    ASSERT_TRUE(node);
    // Registering comes before loading: it goes through the element's scripts and records their
    // file names, which the last check of this part reads back.
    registerScriptFiles(node.get());
    lua_newtable(L);
    loadNodeScripts(L, node.get(), "w");
    ASSERT_EQ(lua_gettop(L), 1);
    // The sandbox is attached to the last table of the "super" chain. A name is then looked for in
    // the element's own script, in the inherited ones and only then in the sandbox, so inherited
    // functions hide sandbox names.
    pushSuperChainBase(L);
    setSandboxMetatable(L);
    lua_pop(L, 1);
    EXPECT_EQ(run("a = name(); b = only()", 1), "");
    lua_getfield(L, 1, "a");
    // The element's own name() wins and reaches the inherited one through super, giving "own/"
    // plus "base". only() exists just in the file and is found without super.
    EXPECT_STREQ(lua_tostring(L, -1), "own/base");
    lua_pop(L, 1);
    EXPECT_EQ(number(1, "b"), 1);
    EXPECT_EQ(gSession.getLoadedFiles(), std::vector<std::string>{"scripts/base.lua"});

    CDataNodePtr missing = parseXmlText("<script file=\"nope.lua\" ruleset=\"rs\" />", "m.xml");
    loadNodeScripts(L, missing.get(), "m");
    // One missing file gives two warnings, one with the ruleset and one without. Neither may leave
    // anything on the stack.
    EXPECT_TRUE(log.contains("Ruleset Warning: Could not load script file (Ruleset: rs) (nope.lua)"));
    EXPECT_TRUE(log.contains("Ruleset Warning: Could not load script file (nope.lua)"));
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(ScriptEngine, ChunkHeldForAnElementRunsInsteadOfItsText)
{
    lua_State* L = startState();
    CLogCapture log;
    CDataNodePtr node = parseXmlText("<script>which = 'text'</script>", "c.xml");
    ASSERT_TRUE(node);
    // The key is the address of the XML element, so the node must stay alive as long as the entry
    // is meant to be found.
    lua_pushlightuserdata(L, node->getElement());
    ASSERT_EQ(luaL_loadstring(L, "which = 'held'"), 0);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    loadNodeScripts(L, node.get(), "c");
    ASSERT_EQ(lua_gettop(L), 1);
    // Read from the table at index 1: the held chunk ran with that table as its environment, just
    // as the element's text would have.
    lua_getfield(L, 1, "which");
    EXPECT_STREQ(lua_tostring(L, -1), "held");
    lua_settop(L, 0);

    // A held chunk that fails is logged, and the stack stays as it was.
    lua_pushlightuserdata(L, node->getElement());
    ASSERT_EQ(luaL_loadstring(L, "error('held fails')"), 0);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    loadNodeScripts(L, node.get(), "c");
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(log.contains("held fails"));
}

TEST_F(ScriptEngine, CopiesElementValuesIntoLists)
{
    lua_State* L = startState();
    // Has each kind of element once: a repeated one, an empty one, a script, one to be skipped and
    // one with children.
    CDataNodePtr node = parseXmlText("<w><size>10</size><locked /><Script>x</Script><skip>1</skip>"
                                     "<pos><x>1</x><x>2</x></pos><size>12</size></w>",
                                     "w.xml");
    ASSERT_TRUE(node);
    lua_newtable(L);
    // Each name becomes a list, even when it occurs once: the two sizes give size[1] and size[2],
    // and a lone pos is pos[1]. An empty element becomes true. Script elements are left out, as is
    // the name passed last, and both are matched without regard to case: "SKIP" leaves out skip.
    copyNodeValuesToScriptTable(L, node.get(), "SKIP");
    // Attached after the copy so that the script below finds assert; the values themselves do not
    // need it.
    setSandboxMetatable(L);
    EXPECT_EQ(run("assert(size[1] == '10' and size[2] == '12' and #size == 2)\n"
                  "assert(locked[1] == true and Script == nil and skip == nil)\n"
                  "assert(#pos == 1 and pos[1].x[1] == '1' and pos[1].x[2] == '2')",
                  1),
              "");
}

TEST_F(ScriptEngine, PersistentTablesRoundTrip)
{
    lua_State* L = startState(kNetModeHost);
    pushEnvironment();
    lua_getfield(L, LUA_GLOBALSINDEX, "GlobalRegistry");
    lua_setfield(L, -2, "G");
    std::string allBytes;
    // Each byte from 1 to 255, then a zero followed by "end". If writing or reading stopped at the
    // zero, the missing "end" would show it.
    for (int c = 1; c < 256; ++c)
    {
        allBytes += static_cast<char>(c);
    }
    allBytes += std::string(1, '\0') + "end";
    lua_pushlstring(L, allBytes.data(), allBytes.size());
    lua_setfield(L, -2, "bytes");
    // Numbers that six digits cannot hold exactly (a time stamp, large record numbers as keys, a
    // third) were rounded on save, and two such keys collapsed into one.
    ASSERT_EQ(run("G.n = 1234567; G.half = 0.5; G.small = 0.00001; G.big = 123456\n"
                  "G.stamp = 1765701234; G.third = 1/3; G.ids = { [1234567] = 'a', [1234568] = 'b' }\n"
                  "G.t = { 'a', 'b', nested = { deep = true, f = false } }\n"
                  "G['10'] = 'ten'; G[10] = 'number ten'; G['1e5'] = 'e'; G[' 0x10 '] = 'x'; G['-0'] = 'z'\n"
                  "G['quote\"key'] = 'q\"\\\\\\n'; G.bytes = bytes\n"
                  "G.self = G; G.loop = { }; G.loop.back = G.loop\n"
                  "G.inf = 1/0; G.ninf = -1/0; G.notnum = 0/0; G.fn = print; G[1/0] = 'infkey'\n"
                  "G[true] = 'boolkey'; G.nan2 = { 'x' }; G['nan'] = 'textnan'",
                  -1),
              "");
    std::string text;
    lua_getfield(L, LUA_GLOBALSINDEX, "GlobalRegistry");
    // Written to a string first, so that the exact form can be checked apart from the file. With
    // six digits 1234567 and 1234568 would both be 1.23457e+06, which is why the full numbers are
    // looked for.
    writeScriptValue(L, -1, 0, text);
    lua_pop(L, 1);
    EXPECT_NE(text.find("[\"n\"] = 1234567,"), std::string::npos) << text;
    EXPECT_NE(text.find("[\"stamp\"] = 1765701234,"), std::string::npos);
    EXPECT_NE(text.find("[\"half\"] = 0.5,"), std::string::npos);
    EXPECT_NE(text.find("[\"small\"] = 1e-05,"), std::string::npos);
    // A text key that reads as a number stays text: it came back as a number key and the script's own
    // key found nothing.
    EXPECT_NE(text.find("[\"10\"] = \"ten\","), std::string::npos);
    EXPECT_NE(text.find("[10] = \"number ten\","), std::string::npos);
    EXPECT_NE(text.find("\n\t[\"t\"] = {\n\t\t[1] = \"a\",\n"), std::string::npos);

    // The first argument asks for the global table, the second for the campaign table. The save
    // has to come before the close, which ends the tables.
    saveScriptRegistries(true, false, false);
    closeScriptState();
    CLogCapture log;
    L = startState(kNetModeHost);
    // A clean reload logs nothing, so each kind of value in the file can be read back. The message
    // is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    pushEnvironment();
    lua_getfield(L, LUA_GLOBALSINDEX, "GlobalRegistry");
    lua_setfield(L, -2, "G");
    lua_pushlstring(L, allBytes.data(), allBytes.size());
    lua_setfield(L, -2, "bytes");
    // Each text key that looks like a number is checked twice: '1e5' is there and the number 1e5
    // is not. Not-a-number is recognised by being unequal to itself. Tables that contain
    // themselves, functions and the key true are left out when saving, so they read as nil, while
    // the infinities survive as values and as a key.
    EXPECT_EQ(
        run("assert(G.n == 1234567 and G.half == 0.5 and G.small == 0.00001 and G.big == 123456)\n"
            "assert(G.stamp == 1765701234 and G.third == 1/3 and G.ids[1234567] == 'a' and "
            "G.ids[1234568] == 'b')\n"
            "assert(G.t[1] == 'a' and G.t[2] == 'b' and G.t.nested.deep == true and G.t.nested.f == false)\n"
            "assert(G['10'] == 'ten' and G[10] == 'number ten' and G['1e5'] == 'e' and G[1e5] == nil)\n"
            "assert(G[' 0x10 '] == 'x' and G[16] == nil and G['-0'] == 'z' and G[0] == nil)\n"
            "assert(G['quote\"key'] == 'q\"\\\\\\n' and G.bytes == bytes)\n"
            "assert(G.self == nil and G.loop.back == nil and G.fn == nil and G[true] == nil)\n"
            "assert(G.inf == 1/0 and G.ninf == -1/0 and G.notnum ~= G.notnum and G[1/0] == 'infkey')\n"
            "assert(G.nan2[1] == 'x' and G['nan'] == 'textnan')",
            -1),
        "");
}

TEST_F(ScriptEngine, PersistentTablesLoadAsDataOnly)
{
    struct Case
    {
        const char* file;
        const char* logged; // fragment, or null for a clean load
        const char* check;
    };
    // A file is run as an expression that sees no names: os, tostring and math are nil, and a
    // field set to nil does not exist, so that case loads without a message. Calling os.time()
    // indexes nil and fails while running, which is logged as "loading"; bad syntax is logged as
    // "parsing". A value that is no table, such as 42, gives an empty one.
    const Case cases[] = {
        {"{ a = 1, b = { 'x' } }", nullptr, "assert(C.a == 1 and C.b[1] == 'x')"},
        {"", nullptr, "assert(next(C) == nil)"},
        {"{ a = = }", "Script Error: Error parsing CampaignRegistry", "assert(next(C) == nil)"},
        {"{ a = os, b = tostring, c = math }", nullptr, "assert(next(C) == nil)"},
        {"{ a = os.time() }", "Script Error: Error loading CampaignRegistry", "assert(next(C) == nil)"},
        {"42", nullptr, "assert(type(C) == 'table' and next(C) == nil)"},
    };
    for (const Case& c : cases)
    {
        // Written before the state starts, since the file is read only then. Each case writes over
        // the file of the one before.
        m_dir.write("campaigns/camp/CampaignRegistry.lua", c.file);
        CLogCapture log;
        lua_State* L = startState(kNetModeHost);
        if (c.logged)
        {
            EXPECT_TRUE(log.contains(c.logged)) << c.file;
        }
        else
        {
            EXPECT_TRUE(log.lines().empty()) << c.file;
        }
        pushEnvironment();
        lua_getfield(L, LUA_GLOBALSINDEX, "CampaignRegistry");
        lua_setfield(L, -2, "C");
        EXPECT_EQ(run(c.check, -1), "") << c.file;
        closeScriptState();
    }
    // The host saves the campaign table into the campaign folder; a client into its cache of the host's
    // files, and reads it back from there.
    for (ENetMode mode : {kNetModeHost, kNetModeClient})
    {
        lua_State* L = startState(mode);
        pushEnvironment();
        lua_getfield(L, LUA_GLOBALSINDEX, "CampaignRegistry");
        lua_setfield(L, -2, "C");
        ASSERT_EQ(run("C.x = 'y'", -1), "");
        // Only the campaign table is asked for, which is why no GlobalRegistry.lua may exist at
        // the end.
        saveScriptRegistries(false, true, true);
        closeScriptState();
        L = startState(mode);
        pushEnvironment();
        lua_getfield(L, LUA_GLOBALSINDEX, "CampaignRegistry");
        lua_setfield(L, -2, "C");
        EXPECT_EQ(run("assert(C.x == 'y')", -1), "") << mode;
        closeScriptState();
    }
    // The host began with the file "42" of the last case. The exact text shows that the save wrote
    // the new table whole and kept nothing of it.
    EXPECT_EQ(m_dir.read("campaigns/camp/CampaignRegistry.lua"), "{\n\t[\"x\"] = \"y\",\n}");
    EXPECT_TRUE(fileExists(m_dir.file("cache/camp/campaign.dat")));
    EXPECT_FALSE(fileExists(m_dir.file("GlobalRegistry.lua")));
}

TEST_F(ScriptEngine, LauncherReadsItsTableAndWritesNone)
{
    m_dir.write("LauncherRegistry.lua", "{ seen = 2 }");
    m_dir.write("GlobalRegistry.lua", "{ kept = true }");
    // The launcher reads its own table, but the global file next to it stays unread:
    // GlobalRegistry is nil although the file exists.
    startState(kNetModeNone);
    pushEnvironment();
    EXPECT_EQ(run("assert(LauncherRegistry.seen == 2 and GlobalRegistry == nil)\n"
                  "LauncherRegistry.seen = 3",
                  -1),
              "");
    // Regression: a save asked for in the launcher wrote the missing GlobalRegistry as an empty file.
    saveScriptRegistries(true, true, false);
    // Both files are as they were. The change of seen to 3 lasts only as long as the state.
    EXPECT_EQ(m_dir.read("GlobalRegistry.lua"), "{ kept = true }");
    EXPECT_EQ(m_dir.read("LauncherRegistry.lua"), "{ seen = 2 }");
    EXPECT_FALSE(fileExists(m_dir.file("campaigns/camp/CampaignRegistry.lua")));
}

TEST_F(ScriptEngine, DeeplyNestedDefinitionsFitTheScriptStack)
{
    // Regression: copying element values and loading inherited scripts pushed a few stack slots per
    // level without asking Lua for room, writing past the stack of a deeply nested definition.
    lua_State* L = startState();
    std::string values;
    std::string scripts;
    // Two levels are left for the outer w and the innermost b, so the values reach exactly
    // kMaxXmlDepth levels: 1 + (kMaxXmlDepth - 2) + 1.
    for (int i = 0; i < kMaxXmlDepth - 2; ++i)
    {
        values += "<a>";
        scripts += "<script>";
    }
    values += "<b>deep</b>";
    scripts += "depth = (depth or 0) + 1";
    for (int i = 0; i < kMaxXmlDepth - 2; ++i)
    {
        values += "</a>";
        scripts += "</script>";
    }
    CDataNodePtr script = parseXmlText(("<w>" + scripts + "</w>").c_str(), "s.xml");
    ASSERT_TRUE(script);
    lua_newtable(L);
    CLogCapture log;
    loadNodeScripts(L, script->getChild("script").get(), "s");
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(log.lines().empty());
    // The nested scripts form one long "super" chain, and its last table belongs to the innermost
    // script, the only one with text. A depth of 1 there means that it ran once.
    pushSuperChainBase(L);
    lua_getfield(L, -1, "depth");
    EXPECT_EQ(lua_tonumber(L, -1), 1) << "the innermost script ran";
    lua_settop(L, 0);

    CDataNodePtr node = parseXmlText(("<w>" + values + "</w>").c_str(), "w.xml");
    ASSERT_TRUE(node);
    lua_newtable(L);
    // A null skip name leaves out nothing by name.
    copyNodeValuesToScriptTable(L, node.get(), nullptr);
    EXPECT_EQ(lua_gettop(L), 1);
    setSandboxMetatable(L);
    // The walk starts at the first a and takes one step for each further one. There are
    // kMaxXmlDepth - 2 of them, so n ends one lower, at kMaxXmlDepth - 3; three nested elements
    // would give two steps.
    EXPECT_EQ(run("local n = 0; local t = a\n"
                  "while t[1].a do t = t[1].a; n = n + 1 end\n"
                  "assert(n == " +
                      std::to_string(kMaxXmlDepth - 3) + " and t[1].b[1] == 'deep')",
                  1),
              "");
    lua_settop(L, 0);
}

TEST_F(ScriptEngine, UnreadableTableFileIsKeptAside)
{
    // Regression: a table file that did not load was replaced by the next save, losing all it held.
    m_dir.write("GlobalRegistry.lua", "{ kept = 'yes', oops = }");
    // The two files fail in different ways, one while parsing and one while running. Both count as
    // unreadable and are kept aside.
    m_dir.write("campaigns/camp/CampaignRegistry.lua", "{ a = os.time() }");
    CLogCapture log;
    startState(kNetModeHost);
    EXPECT_TRUE(log.contains("Script Warning: The unreadable file is kept as GlobalRegistry.lua.broken"));
    EXPECT_TRUE(log.contains("Script Warning: The unreadable file is kept as CampaignRegistry.lua.broken"));
    saveScriptRegistries(true, true, true);
    closeScriptState();
    // The save still writes the normal file, here with an empty table, while the ".broken" file
    // keeps the old text for the user to repair.
    EXPECT_EQ(m_dir.read("GlobalRegistry.lua"), "{\n}");
    EXPECT_EQ(m_dir.read("GlobalRegistry.lua.broken"), "{ kept = 'yes', oops = }");
    EXPECT_EQ(m_dir.read("campaigns/camp/CampaignRegistry.lua.broken"), "{ a = os.time() }");
}

// Regression: a table file this program could not read at its start (kept aside then) was no base to merge
// with, so the save wrote this program's table over what another program had saved there since, and that
// program's keys were lost. They now stay, but for the keys this program set.
TEST_F(ScriptEngine, ATableFileUnreadableAtTheStartKeepsWhatAnotherProgramSavedSince)
{
    m_dir.write("GlobalRegistry.lua", "{ oops = }");
    CLogCapture log;
    lua_State* L = startState(kNetModeHost);
    pushEnvironment();
    lua_getfield(L, LUA_GLOBALSINDEX, "GlobalRegistry");
    lua_setfield(L, -2, "G");
    ASSERT_EQ(run("G.mine = 'here'; G.both = 'mine'", -1), "");
    // Plays the other program: the file is replaced while this state is running, after its own
    // start found only the unreadable one.
    m_dir.write("GlobalRegistry.lua", "{ [\"theirs\"] = \"there\", [\"both\"] = \"theirs\" }");
    saveScriptRegistries(true, false, false);
    closeScriptState();
    const std::string saved = m_dir.read("GlobalRegistry.lua");
    EXPECT_NE(saved.find("[\"theirs\"] = \"there\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("[\"mine\"] = \"here\""), std::string::npos) << saved;
    // The key set on both sides takes this program's value. The checks look for single entries, so
    // they do not depend on the order in which keys are written.
    EXPECT_NE(saved.find("[\"both\"] = \"mine\""), std::string::npos) << saved;
    // The copy kept at the start still has the first text: the save did not put the other
    // program's readable file in its place.
    EXPECT_EQ(m_dir.read("GlobalRegistry.lua.broken"), "{ oops = }");
}
