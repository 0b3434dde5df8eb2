/*
 * Drives objects derived from CScriptBase through a real Lua state and checks what scripts see of
 * them. An object's face is a userdata that offers its methods as closures and takes functions as
 * event handlers. A typical test puts the face into one or more environments as obj, assigns
 * handlers from script text, fires events from C++ and reads counters back. Handlers belong to the
 * environment that assigned them, so many tests remove an environment or an object, even while an
 * event is firing. Path events apply the same rules to handlers registered by pattern.
 */
#include "support/ScriptTestSupport.h"

#include <cstring>
#include <memory>

namespace
{
// Declared ahead of its body because of a circle: the method table needs the function's name, the
// class needs the table, and the body needs the complete class to read m_value.
int testGetValue(lua_State* L);

const SScriptMethod kTestMethods[] = {{"getValue", testGetValue}};

// A minimal scriptable object with one method and two events. setScriptOwner(this) supplies the
// pointer that getUserdataObject later returns for the face, as the tests compare it with the
// object's address.
class CTestObject : public CScriptBase
{
public:
    CTestObject() : CScriptBase("testobject") { setScriptOwner(this); }
    // The face is destroyed here, while the overrides of this class can still be called. Once the
    // base destructor runs, a virtual call no longer reaches them.
    ~CTestObject() override { destroyScriptObject(); }
    void registerScriptMethods(lua_State* L) override { registerMethodClosures(L, this, kTestMethods, 1); }
    void unregisterScriptMethods(lua_State* L) override { unregisterMethodClosures(L, kTestMethods, 1); }
    // Only names declared here can take handlers; assigning to another name such as onFoo raises
    // an error in the script.
    void declareScriptEvents() override
    {
        declareEvent("onUpdate");
        declareEvent("onDrop");
    }
    int m_value = 7;
};

int testGetValue(lua_State* L)
{
    // The object comes from the running closure and not from an argument, so scripts write
    // obj.getValue() with a dot and may keep the function in a variable.
    auto* object = static_cast<CTestObject*>(getScriptMethodObject(L));
    if (object == nullptr)
    {
        // Returning no values makes "v = get()" store nil. This is how a closure kept by a script
        // behaves once its object is gone.
        return 0;
    }
    lua_pushinteger(L, object->m_value);
    return 1;
}

class ScriptObjects : public CScriptStateTest
{
protected:
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        L = startState();
    }

    // A new environment with the object's face as "obj"; returns its stack index.
    int newEnvironment(CScriptBase& object)
    {
        // lua_setfield pops the face again, so the environment is back on top and lua_gettop gives
        // its absolute index. That index holds until the stack is cut below it, while a relative
        // one would shift with the next push.
        pushEnvironment();
        object.pushScriptObject();
        lua_setfield(L, -2, "obj");
        return lua_gettop(L);
    }

    // Fires the event the way the system does: face as target and first argument.
    bool fire(CScriptBase& object, const char* event)
    {
        // The two faces play different parts: the lower is the target whose handlers run, the
        // upper is the one argument they receive. fireEvent leaves both on the stack, hence top +
        // 2, and the caller has to drop them.
        int top = lua_gettop(L);
        object.pushScriptObject();
        object.pushScriptObject();
        bool result = fireEvent(L, event, 1);
        EXPECT_EQ(lua_gettop(L), top + 2);
        lua_settop(L, top);
        return result;
    }

    // Gives environments a and b a function "drop" that removes the handlers owned by the environment
    // passed to it, and each the other as "other". Leaves "drop" on the stack and returns its index.
    int crossLinkDroppers(int a, int b)
    {
        lua_pushcfunction(L,
                          [](lua_State* S) -> int
                          {
                              // Cutting the stack to one slot puts the environment on top, where
                              // removeOwnedHandlers looks for it. Further arguments are dropped,
                              // and a missing one becomes nil.
                              lua_settop(S, 1);
                              removeOwnedHandlers(S);
                              return 0;
                          });
        int drop = lua_gettop(L);
        // Goes through the pair both ways: a gets b as "other", then b gets a. A handler in either
        // environment can then call drop(other) without knowing which of the two it is in.
        for (auto [env, other] : {std::pair{a, b}, std::pair{b, a}})
        {
            lua_pushvalue(L, drop);
            lua_setfield(L, env, "drop");
            lua_pushvalue(L, other);
            lua_setfield(L, env, "other");
        }
        return drop;
    }

    // The state from startState, kept so that the tests and helpers need not fetch it for each
    // call.
    lua_State* L = nullptr;
};
} // namespace

TEST_F(ScriptObjects, FaceBlockIsCheckedBySizeBeforeTag)
{
    // Regression: a short userdata must not be read past its end when looking for the tag.
    struct Case
    {
        const char* label;
        std::string bytes;
        bool isFace;
    };
    // A well-formed block for the name "db" with a null object, from which the damaged variants
    // are made.
    pushObjectUserdata(L, "db", nullptr);
    // The length is passed because the block ends in a zero byte and can hold others; a string
    // built from the pointer alone would stop at the first one.
    std::string good(static_cast<const char*>(lua_touserdata(L, -1)), lua_objlen(L, -1));
    lua_pop(L, 1);
    std::string unterminated = good;
    // The last byte is the name's terminator. With 'x' in its place, reading the name as a C
    // string would run on past the block.
    unterminated.back() = 'x';
    std::string wrongTag = good;
    // Changes only the fourth byte, so "qmo1" becomes "qmo2" while size and terminator stay right.
    // The tag alone has to cause the refusal.
    wrongTag[3] = '2';
    // Cutting three bytes from the good block removes 'd', 'b' and the terminator, so the third
    // case has everything up to the name but not even the byte of an empty name.
    const Case cases[] = {
        {"two bytes", "qm", false},
        {"tag only", "qmo1", false},
        {"no name byte", good.substr(0, good.size() - 3), false},
        {"unterminated name", unterminated, false},
        {"wrong tag", wrongTag, false},
        {"face", good, true},
    };
    for (const Case& c : cases)
    {
        void* block = lua_newuserdata(L, c.bytes.size());
        std::memcpy(block, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(getUserdataTypeName(L, -1) != nullptr, c.isFace) << c.label;
        // Null is expected for the good block too, as it was made with a null object. Only the
        // type name tells a face from other userdata here; the block made with &dummy covers a
        // real pointer.
        EXPECT_EQ(getUserdataObject(L, -1), nullptr) << c.label;
        lua_pop(L, 1);
    }
    int dummy = 0;
    // A light userdata is a bare pointer without a block of its own, and the string below has the
    // tag but is no userdata. Both have to be refused by their Lua type before any bytes are read.
    lua_pushlightuserdata(L, &dummy);
    EXPECT_EQ(getUserdataTypeName(L, -1), nullptr);
    lua_pushstring(L, "qmo1xxxxxxxxxxxxxxxxx");
    EXPECT_EQ(getUserdataTypeName(L, -1), nullptr);
    lua_pop(L, 2);

    pushObjectUserdata(L, "databasenode", &dummy);
    EXPECT_STREQ(getUserdataTypeName(L, -1), "databasenode");
    EXPECT_EQ(getUserdataObject(L, -1), &dummy);
    lua_pop(L, 1);
}

TEST_F(ScriptObjects, FaceIsCreatedOnceAndCallsMethods)
{
    CTestObject object;
    EXPECT_FALSE(object.pushExistingScriptObject());
    object.pushScriptObject();
    object.pushScriptObject();
    // Raw equality shows that both pushes gave the same userdata. Two faces for one object would
    // let scripts see obj as different values and split its handlers between them.
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    EXPECT_EQ(getUserdataObject(L, -1), &object);
    EXPECT_STREQ(getUserdataTypeName(L, -1), "testobject");
    lua_pop(L, 2);

    // The script checks three lookups on the face: a method of the object, the self entry that
    // leads back to the face, and a name the object lacks, which is found in the sandbox instead.
    int env = newEnvironment(object);
    EXPECT_EQ(run("v = obj.getValue(); same = obj.self == obj; m = obj.math ~= nil", env), "");
    EXPECT_EQ(number(env, "v"), 7);
    lua_getfield(L, env, "same");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_getfield(L, env, "m");
    EXPECT_TRUE(lua_toboolean(L, -1)) << "method table falls through to the sandbox";
    lua_settop(L, 0);
}

TEST_F(ScriptObjects, HandlerAssignmentRules)
{
    CTestObject object;
    struct Case
    {
        const char* script;
        const char* error; // fragment of the raised error, or null
    };
    // The order of the checks shows in the messages: a nil value is refused before the key is
    // looked at, so obj.onFoo = nil complains about the nil and not about the name. In the message
    // for a bad key, the number 3 appears as text but true only as its type name. A value that is
    // not a function raises no error for a declared event.
    const Case cases[] = {
        {"obj.onFoo = function() end", "attempt to set a value for an invalid handler 'onFoo'"},
        {"obj[3] = function() end", "attempt to set a value for an invalid handler '3'"},
        {"obj.onUpdate = nil", "attempting to set a nil value as a handler function"},
        {"obj.onFoo = nil", "attempting to set a nil value as a handler function"},
        {"obj[true] = nil", "attempting to set a nil value as a handler function"},
        {"obj[true] = function() end", "attempt to set a value for an invalid handler 'boolean'"},
        {"obj.onUpdate = 5", nullptr},
        {"obj.onUpdate = {}", nullptr},
        {"obj.onUpdate = function() end", nullptr},
    };
    for (const Case& c : cases)
    {
        // A fresh environment for each case, so that an assignment made by one case is not
        // replaced or answered for by the next.
        int env = newEnvironment(object);
        std::string error = run(c.script, env);
        if (c.error)
        {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.script << " -> " << error;
        }
        else
        {
            EXPECT_EQ(error, "") << c.script;
        }
        lua_settop(L, 0);
    }
    // The function of the last case returns nothing and so adds no true value to the result.
    EXPECT_FALSE(fire(object, "onUpdate")) << "non-functions are not kept";
}

TEST_F(ScriptObjects, HandlersAreKeptPerEnvironment)
{
    CTestObject object;
    int first = newEnvironment(object);
    int second = newEnvironment(object);
    // One window assigning twice keeps its second function; two windows both run.
    ASSERT_EQ(run("hits = 0; obj.onUpdate = function() hits = hits + 100 end\n"
                  "obj.onUpdate = function(o) hits = hits + 1; got = o.getValue() end",
                  first),
              "");
    // The second environment's handler is the only one that returns true, and that is enough: the
    // result of a firing is true when at least one handler returned a true value.
    ASSERT_EQ(run("hits = 0; obj.onUpdate = function() hits = hits + 1; return true end", second), "");
    EXPECT_TRUE(fire(object, "onUpdate"));
    // 1 means that only the replacement ran. The first function would have given 100, and both
    // together 101.
    EXPECT_EQ(number(first, "hits"), 1);
    EXPECT_EQ(number(first, "got"), 7) << "the handler receives the object first";
    EXPECT_EQ(number(second, "hits"), 1);
    EXPECT_FALSE(fire(object, "onDrop")) << "no handlers: false";
}

TEST_F(ScriptObjects, FireEventResultsAndErrors)
{
    CTestObject object;
    CLogCapture log;
    // Three environments, so that the failing handler is one of several. Their results are nil, an
    // error and 0, and only the 0 can make the firing true.
    int a = newEnvironment(object);
    int b = newEnvironment(object);
    int c = newEnvironment(object);
    ASSERT_EQ(run("obj.onUpdate = function() ran = true; return nil end", a), "");
    ASSERT_EQ(run("obj.onUpdate = function() error('boom') end", b), "");
    ASSERT_EQ(run("obj.onUpdate = function() ran = true; return 0 end", c), "");
    EXPECT_TRUE(fire(object, "onUpdate")) << "0 is a true value in Lua";
    // Both flags are needed because the test does not know the order of the handlers: whichever
    // side of the failing one they are on, they must have run.
    lua_getfield(L, a, "ran");
    lua_getfield(L, c, "ran");
    EXPECT_TRUE(lua_toboolean(L, -1) && lua_toboolean(L, -2)) << "an error stops no other handler";
    EXPECT_TRUE(log.contains("Script Error: [string \"test\"]:1: boom"));
}

TEST_F(ScriptObjects, HandlersChangingTheListWhileFiringRunOnce)
{
    // Regression: a handler that adds handlers while the event fires must not make the traversal
    // skip, repeat or fail; the new handlers run from the next firing on.
    CTestObject object;
    int counter = newEnvironment(object);
    ASSERT_EQ(run("calls = 0", counter), "");
    // Eight environments with one counting handler each; with the spawner's own that makes nine.
    // They share one counter table, since a count kept in each environment would have to be added
    // up.
    for (int i = 0; i < 8; ++i)
    {
        int env = newEnvironment(object);
        lua_pushvalue(L, counter);
        lua_setfield(L, env, "counter");
        ASSERT_EQ(run("obj.onUpdate = function() counter.calls = counter.calls + 1 end", env), "");
    }
    int spawner = newEnvironment(object);
    lua_pushvalue(L, counter);
    lua_setfield(L, spawner, "counter");
    // spawn(face, counter): 40 fresh environments each assign a counting handler.
    lua_pushcfunction(L,
                      [](lua_State* S) -> int
                      {
                          for (int i = 0; i < 40; ++i)
                          {
                              // The face and the counter come in as arguments because the new
                              // environment is an empty table in which the chunk would find
                              // neither.
                              luaL_loadstring(
                                  S, "local o, c = ...; o.onUpdate = function() c.calls = c.calls + 1 end");
                              lua_newtable(S);
                              // The environment is set before the call, since a function created
                              // by the chunk takes over the environment the chunk has at that
                              // moment. Set later, all 40 handlers would share one owner and
                              // replace each other.
                              lua_setfenv(S, -2);
                              lua_pushvalue(S, 1);
                              lua_pushvalue(S, 2);
                              lua_call(S, 2, 0);
                          }
                          return 0;
                      });
    lua_setfield(L, spawner, "spawn");
    ASSERT_EQ(
        run("obj.onUpdate = function(o) counter.calls = counter.calls + 1; spawn(o, counter) end", spawner),
        "");
    fire(object, "onUpdate");
    // The eight counters and the spawner. The 40 handlers added during this firing are not among
    // them.
    EXPECT_EQ(number(counter, "calls"), 9);
    fire(object, "onUpdate");
    // The second firing runs the nine old handlers and the 40 from the first, 58 calls in all. The
    // spawner adds another 40 during it, and those wait again.
    EXPECT_EQ(number(counter, "calls"), 9 + 9 + 40);
}

TEST_F(ScriptObjects, RedeclaringAnEventDropsItsHandlers)
{
    CTestObject object;
    int env = newEnvironment(object);
    ASSERT_EQ(run("obj.onUpdate = function() return true end", env), "");
    EXPECT_TRUE(fire(object, "onUpdate"));
    // The second declaration starts the event with an empty list, so the handler that just
    // returned true no longer answers.
    object.declareEvent("onUpdate");
    EXPECT_FALSE(fire(object, "onUpdate"));
}

TEST_F(ScriptObjects, DestroyedObjectLeavesHarmlessValues)
{
    auto object = std::make_unique<CTestObject>();
    int env = newEnvironment(*object);
    // Keeps the two things a script can hold on to past the object's end: a method closure and the
    // face itself.
    ASSERT_EQ(run("get = obj.getValue; obj.onUpdate = function() end; face = obj", env), "");
    ASSERT_TRUE(object->destroyScriptObject());
    EXPECT_FALSE(object->destroyScriptObject()) << "no face any more";
    EXPECT_FALSE(object->pushExistingScriptObject());
    // The closure still exists and can be called, but getScriptMethodObject gives null for it, so
    // the method returns nothing and v becomes nil.
    EXPECT_EQ(run("v = get()", env), "");
    lua_getfield(L, env, "v");
    EXPECT_TRUE(lua_isnil(L, -1)) << "a kept method closure does nothing";
    lua_getfield(L, env, "face");
    EXPECT_EQ(getUserdataObject(L, -1), nullptr);
    lua_settop(L, env);
    EXPECT_NE(run("x = face.getValue", env), "") << "indexing a dead face is Lua's own error";
    // The environment no longer lists the face among its handler targets.
    lua_getmetatable(L, env);
    // The links run both ways: the face knows its handlers, and the environment's metatable lists
    // the faces it has handlers on. Destroying the face has to clear the second side as well, or
    // later cleanup of the environment would meet a dead face.
    lua_getfield(L, -1, "handlertargets");
    lua_pushnil(L);
    EXPECT_EQ(lua_next(L, -2), 0);
    lua_settop(L, env);

    // A new face for the same object starts clean.
    object->pushScriptObject();
    lua_setfield(L, env, "obj");
    EXPECT_EQ(run("v = obj.getValue()", env), "");
    EXPECT_EQ(number(env, "v"), 7);
    // The destructor destroys the second face and frees the object. The function in "get" comes
    // from the first face, so it must not be tied to the object again by the new face.
    object.reset();
    EXPECT_EQ(run("v = get()", env), "");
}

TEST_F(ScriptObjects, DyingEnvironmentTakesItsHandlersAlong)
{
    CTestObject object;
    int keep = newEnvironment(object);
    int dying = newEnvironment(object);
    ASSERT_EQ(run("obj.onUpdate = function() end", keep), "");
    ASSERT_EQ(run("obj.onUpdate = function() return true end", dying), "");
    EXPECT_TRUE(fire(object, "onUpdate"));
    lua_pushvalue(L, dying);
    // Takes the environment from the top of the stack and leaves it there, as the check of the
    // stack height shows; popping it is up to the caller.
    removeOwnedHandlers(L);
    EXPECT_EQ(lua_gettop(L), dying + 1);
    lua_pop(L, 1);
    // The remaining handler in "keep" returns nothing, so false shows that the handler returning
    // true is gone.
    EXPECT_FALSE(fire(object, "onUpdate"));
}

TEST_F(ScriptObjects, HandlerDroppedByAnEarlierOneIsNotCalled)
{
    // Regression: handlers ran from the copy of the list even after an earlier handler of the same
    // firing had dropped them (their window closed) or destroyed the object itself.
    CTestObject object;
    int a = newEnvironment(object);
    int b = newEnvironment(object);
    int drop = crossLinkDroppers(a, b);
    for (int env : {a, b})
    {
        ASSERT_EQ(run("obj.onUpdate = function() ran = true; drop(other) end", env), "");
    }
    fire(object, "onUpdate");
    lua_getfield(L, a, "ran");
    lua_getfield(L, b, "ran");
    // The order of the two handlers is not fixed, so the test does not say which one runs. An
    // unset flag reads as 0 and a set one as 1, so the values differ only if one handler ran and
    // dropped the other.
    EXPECT_NE(lua_toboolean(L, -1), lua_toboolean(L, -2)) << "exactly one of the two handlers runs";
    lua_settop(L, drop);

    auto doomed = std::make_unique<CTestObject>();
    int first = newEnvironment(*doomed);
    int second = newEnvironment(*doomed);
    // The upvalue is the address of the unique_ptr, not of the object, so kill() can destroy the
    // object and leave the pointer null. The variable must therefore outlive the function's use.
    lua_pushlightuserdata(L, &doomed);
    lua_pushcclosure(L,
                     [](lua_State* S) -> int
                     {
                         static_cast<std::unique_ptr<CTestObject>*>(lua_touserdata(S, lua_upvalueindex(1)))
                             ->reset();
                         return 0;
                     },
                     1);
    int kill = lua_gettop(L);
    for (int env : {first, second})
    {
        lua_pushvalue(L, kill);
        lua_setfield(L, env, "kill");
        // The flag is the number 1 and not true, so that the two can be added up below.
        ASSERT_EQ(run("obj.onUpdate = function() ran = 1; kill() end", env), "");
    }
    CLogCapture log;
    // The object dies inside fireEvent. The faces pushed here stay on the stack as dead values,
    // and after the call only they may be popped; the object itself can no longer be used.
    doomed->pushScriptObject();
    doomed->pushScriptObject();
    fireEvent(L, "onUpdate", 1);
    lua_pop(L, 2);
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(number(first, "ran") + number(second, "ran"), 1) << "no handler runs for a dead object";
    // Stopping a firing because its object is gone is an ordinary end and not an error, so nothing
    // may be logged.
    EXPECT_TRUE(log.lines().empty());
}

TEST(ScriptPathPatterns, MatchTable)
{
    struct Case
    {
        const char* pattern;
        const char* path;
        bool matches;
    };
    // A star stands for exactly one segment between dots, so "a.*.c" takes neither "a.c" nor
    // "a.b.c.d". The part after "@" is compared on its own: a pattern without it wants that part
    // missing or empty, and "@*" accepts it whether there or not. The split is at the first "@":
    // "a.b@x@y" is "a.b" and "x@y", while a split at the last would leave "a.b@x", which "a.b"
    // does not match. Case matters throughout.
    const Case cases[] = {
        {"a.*.c", "a.b.c", true},
        {"a.*.c", "a.x.c", true},
        {"a.*.c", "a.b.d", false},
        {"a.*.c", "a.c", false},
        {"a.*.c", "a.b.c.d", false},
        {"a.*.c", "a.b.c@module", false},
        {"a.*.c", "a.b.c@", true},
        {"a.*.c@*", "a.b.c", true},
        {"a.*.c@*", "a.b.c@module", true},
        {"a.*.c@*", "a.b@module", false},
        {"a.b@module", "a.b@module", true},
        {"a.b@module", "a.b@Module", false},
        {"a.b@module", "a.b", false},
        {"A.b", "a.b", false},
        {"*", "a", true},
        {"*", "a.b", false},
        {"*.*", "a.b", true},
        {"a.b", "a.bb", false},
        {"a.b@*", "a.b@x@y", true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(pathPatternMatches(c.pattern, c.path), c.matches) << c.pattern << " vs " << c.path;
    }
}

TEST_F(ScriptObjects, PathHandlersFireByPatternAndGo)
{
    CTestObject db;
    int env = newEnvironment(db);
    ASSERT_EQ(run("hits = 0; h = function(o, n) hits = hits + n end\n"
                  "other = function() error('bad') end",
                  env),
              "");
    // Adding and removing take the same four values in the same order: pattern, event name,
    // function, face. Both leave them on the stack, so they are popped here.
    auto add = [&](const char* pattern, const char* fn, bool remove)
    {
        lua_pushstring(L, pattern);
        lua_pushstring(L, "onUpdate");
        lua_getfield(L, env, fn);
        db.pushScriptObject();
        remove ? removePathHandler(L) : addPathHandler(L);
        lua_pop(L, 4);
    };
    auto firePath = [&](const char* path)
    {
        // The target face, then two arguments: the face again and the number 1. The handler adds
        // its second argument to hits, so each call counts as one.
        db.pushScriptObject();
        db.pushScriptObject();
        lua_pushinteger(L, 1);
        firePathEvent(L, path, "onUpdate", 2);
        lua_pop(L, 3);
    };
    CLogCapture log;
    add("chars.*.hp", "h", false);
    add("chars.*.hp@*", "h", false);
    add("chars.*", "other", false);
    firePath("chars.id1.hp");
    // The pattern with and the one without "@*" both match a path that has no such part. "chars.*"
    // is one segment short and stays silent, else its error would be in the log already.
    EXPECT_EQ(number(env, "hits"), 2);
    firePath("chars.id1.hp@mod");
    // With "@mod" in the path only the "@*" pattern matches, so the count grows by one, from 2 to
    // 3.
    EXPECT_EQ(number(env, "hits"), 3);
    firePath("chars.id1");
    EXPECT_TRUE(log.contains("Script Error: [string \"test\"]:2: bad"));
    // Removal works by pattern, event and function together. The handler "h" under "chars.*.hp"
    // stays, which gives the cleanup further down something to remove.
    add("chars.*.hp@*", "h", true);
    firePath("chars.id1.hp@mod");
    EXPECT_EQ(number(env, "hits"), 3);
    // The dying environment takes its path handlers along.
    lua_pushvalue(L, env);
    removeOwnedHandlers(L);
    lua_pop(L, 1);
    firePath("chars.id1.hp");
    // Without the cleanup the handler left under "chars.*.hp" would have raised this to 4.
    EXPECT_EQ(number(env, "hits"), 3);
}

TEST_F(ScriptObjects, PathHandlersAddedWhileFiringRunFromTheNextFiring)
{
    // Regression: a path handler that registers more path handlers must not upset the firing.
    CTestObject db;
    int env = newEnvironment(db);
    lua_pushcfunction(L,
                      [](lua_State* S) -> int
                      {
                          // addPath(pattern, fn, face) from a script, for fresh environments.
                          for (int i = 0; i < 30; ++i)
                          {
                              // The outer chunk only hands the counter to the function it returns.
                              // That function is the handler, and it takes the fresh table as its
                              // environment, so each of the 30 has its own owner.
                              luaL_loadstring(S,
                                              "local c = ...; return function() c.calls = c.calls + 1 end");
                              lua_newtable(S);
                              lua_setfenv(S, -2);
                              lua_pushvalue(S, 2);
                              lua_call(S, 1, 1);
                              int fn = lua_gettop(S);
                              // Every third handler goes on "a.1": i = 0, 3 and so on to 27, which
                              // makes ten. The other twenty get patterns of their own, so new keys
                              // enter the pattern table while it is in use.
                              lua_pushfstring(S, i % 3 == 0 ? "a.1" : "a.x%d", i);
                              lua_pushliteral(S, "onUpdate");
                              lua_pushvalue(S, fn);
                              lua_pushvalue(S, 1);
                              addPathHandler(S);
                              lua_settop(S, fn - 1);
                          }
                          return 0;
                      });
    lua_setfield(L, env, "spawn");
    ASSERT_EQ(run("counter = { calls = 0 }\n"
                  "handler = function(o) counter.calls = counter.calls + 1; spawn(o, counter) end",
                  env),
              "");
    lua_pushliteral(L, "a.*");
    lua_pushliteral(L, "onUpdate");
    lua_getfield(L, env, "handler");
    db.pushScriptObject();
    addPathHandler(L);
    lua_settop(L, env);
    auto firePath = [&]
    {
        db.pushScriptObject();
        db.pushScriptObject();
        firePathEvent(L, "a.1", "onUpdate", 1);
        lua_settop(L, env);
    };
    firePath();
    // The count is in a table inside the environment, so the script copies it into a plain field
    // that number() can read.
    ASSERT_EQ(run("calls = counter.calls", env), "");
    EXPECT_EQ(number(env, "calls"), 1);
    firePath();
    ASSERT_EQ(run("calls = counter.calls", env), "");
    EXPECT_EQ(number(env, "calls"), 1 + 1 + 10) << "the ten new handlers on a.1 run the second time";
}

TEST_F(ScriptObjects, PathHandlerDroppedByAnEarlierOneIsNotCalled)
{
    // Regression: path handlers ran from the gathered copy even after an earlier handler of the same
    // firing had removed them (their window closed).
    CTestObject db;
    int a = newEnvironment(db);
    int b = newEnvironment(db);
    int drop = crossLinkDroppers(a, b);
    // The same handler text serves both environments: "drop" and "other" are looked up in the
    // environment the handler was created in, so each one removes the other's.
    for (int env : {a, b})
    {
        ASSERT_EQ(run("handler = function() ran = 1; drop(other) end", env), "");
        lua_pushliteral(L, "x.*");
        lua_pushliteral(L, "onUpdate");
        lua_getfield(L, env, "handler");
        db.pushScriptObject();
        addPathHandler(L);
        lua_settop(L, drop);
    }
    db.pushScriptObject();
    db.pushScriptObject();
    firePathEvent(L, "x.1", "onUpdate", 1);
    lua_settop(L, drop);
    EXPECT_EQ(number(a, "ran") + number(b, "ran"), 1) << "exactly one of the two handlers runs";
}

TEST_F(ScriptObjects, SuperChainHandlersGoWithTheChain)
{
    CTestObject object;
    int top = newEnvironment(object);
    int middle = newEnvironment(object);
    int base = newEnvironment(object);
    lua_pushvalue(L, middle);
    lua_setfield(L, top, "super");
    lua_pushvalue(L, base);
    lua_setfield(L, middle, "super");
    ASSERT_EQ(run("obj.onUpdate = function() return true end", base), "");
    ASSERT_EQ(run("obj.onDrop = function() return true end", top), "");
    lua_pushvalue(L, top);
    // Follows "super" from the table on top of the stack to the last one, here from top over
    // middle to base, and pushes that one.
    pushSuperChainBase(L);
    EXPECT_TRUE(lua_rawequal(L, -1, base));
    lua_settop(L, base);
    lua_pushvalue(L, top);
    // Starts below the table it is given: middle and base lose their handlers, top keeps its own.
    // It ends with the base of the chain on top of the stack.
    removeSuperChainHandlers(L);
    EXPECT_TRUE(lua_rawequal(L, -1, base));
    lua_settop(L, base);
    EXPECT_FALSE(fire(object, "onUpdate")) << "the chain below the table loses its handlers";
    EXPECT_TRUE(fire(object, "onDrop")) << "the table's own handlers stay";
}

TEST_F(ScriptObjects, DestroyedFaceLeavesNoPathHandlerTargets)
{
    // Regression: tearing down a face with path handlers collected their owners into the pattern table
    // being walked (undefined for Lua's next) and left the face in the owners' handlertargets2.
    auto db = std::make_unique<CTestObject>();
    int first = newEnvironment(*db);
    int second = newEnvironment(*db);
    for (int env : {first, second})
    {
        ASSERT_EQ(run("h = function() end", env), "");
        // Both environments register under the same 40 patterns, so each pattern has two owners
        // and each owner appears under many patterns. The face must still vanish from both owners'
        // lists.
        for (int i = 0; i < 40; ++i)
        {
            lua_pushfstring(L, "a.%d.*", i);
            lua_pushliteral(L, "onUpdate");
            lua_getfield(L, env, "h");
            db->pushScriptObject();
            addPathHandler(L);
            lua_pop(L, 4);
        }
    }
    ASSERT_TRUE(db->destroyScriptObject());
    for (int env : {first, second})
    {
        lua_getmetatable(L, env);
        lua_getfield(L, -1, "handlertargets2");
        ASSERT_TRUE(lua_istable(L, -1));
        lua_pushnil(L);
        EXPECT_EQ(lua_next(L, -2), 0) << "the dead face is no handler target any more";
        // Drops the metatable, the list and what the walk left, so the next pass finds just the
        // two environments.
        lua_settop(L, second);
    }
}

namespace
{
// A class that forgets to destroy its face: the base destructor must still cut the face's links.
int forgetfulGetValue(lua_State* L);
const SScriptMethod kForgetfulMethods[] = {{"getValue", forgetfulGetValue}};

class CForgetfulObject : public CScriptBase
{
public:
    CForgetfulObject() : CScriptBase("forgetful") { setScriptOwner(this); }
    void registerScriptMethods(lua_State* L) override
    {
        registerMethodClosures(L, this, kForgetfulMethods, 1);
    }
    // Does not run when the object dies: nothing in this class destroys the face, and in the base
    // destructor a virtual call no longer reaches this override.
    void unregisterScriptMethods(lua_State* L) override
    {
        unregisterMethodClosures(L, kForgetfulMethods, 1);
    }
    int m_value = 5;
};

int forgetfulGetValue(lua_State* L)
{
    auto* object = static_cast<CForgetfulObject*>(getScriptMethodObject(L));
    if (object == nullptr)
    {
        return 0;
    }
    lua_pushinteger(L, object->m_value);
    return 1;
}
} // namespace

TEST_F(ScriptObjects, FaceOutlivingItsObjectReachesNothing)
{
    auto object = std::make_unique<CForgetfulObject>();
    pushEnvironment();
    int env = lua_gettop(L);
    object->pushScriptObject();
    lua_setfield(L, env, "obj");
    // Reads 5 through the kept closure first. The nil found in v after the object's end is then
    // the result of the second call and not a field that was never set.
    ASSERT_EQ(run("get = obj.getValue; face = obj; v = get()", env), "");
    EXPECT_EQ(number(env, "v"), 5);
    object.reset();
    EXPECT_EQ(run("v = get()", env), "");
    lua_getfield(L, env, "v");
    EXPECT_TRUE(lua_isnil(L, -1)) << "a kept method closure is unbound";
    lua_getfield(L, env, "face");
    EXPECT_EQ(getUserdataObject(L, -1), nullptr);
    lua_settop(L, env);
}
