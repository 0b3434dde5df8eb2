// The script face "dragdata" of drag data: what scripts read from a drag and fill into one.
#include "chat/DragDropToken.h"

#include "chat/TokenFaceSeam.h"
#include "content/TokenPrototype.h"

#include "database/DataBaseNode.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <cmath>
#include <iterator>

namespace
{
using DragBody = int (*)(lua_State*, CDragDropToken&);

// Turns a body that wants the drag object into a function of the shape Lua calls, so that the
// method table can name one instance per body. A body returns the number of values it pushed, or
// passes on the result of failScript or kScriptFault. When there is no object, the script gets no
// values and no fault.
template <DragBody Body> int dragMethod(lua_State* L)
{
    auto* data = static_cast<CDragDropToken*>(getScriptMethodObject(L));
    return data ? Body(L, *data) : 0;
}

// Both types are accepted because Lua can convert a number to text. A missing argument has type
// LUA_TNONE, so it counts as not text, like nil and booleans.
bool isText(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// The argument's text when it is a string (or number), else the empty string.
std::string textOrEmpty(lua_State* L, int index)
{
    return isText(L, index) ? getScriptString(L, index) : std::string();
}

// Passes the length along, so text with zero bytes inside reaches the script whole; lua_pushstring
// would stop at the first one.
void pushText(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
}

// A setter's one string argument; a missing one is the fault named, a wrong type the sandbox's own.
template <typename Set> int setFromString(lua_State* L, const char* missingFault, Set set)
{
    // Counted first, so that an absent argument gives the caller's own message before
    // checkScriptString looks at the value.
    if (scriptArgumentCount(L) < 1)
        return failScript("%s", missingFault);
    const char* text = nullptr;
    if (!checkScriptString(L, 1, text))
        return kScriptFault;
    set(text);
    return 0;
}

int dragGetType(lua_State* L, CDragDropToken& d)
{
    pushText(L, d.getType());
    return 1;
}

int dragSetType(lua_State* L, CDragDropToken& d)
{
    // Tests the exact Lua type, so a number is refused here, although textOrEmpty would take one
    // as text.
    if (lua_type(L, 1) != LUA_TSTRING)
        return failScript("setType: Invalid argument");
    d.setType(getScriptString(L, 1));
    return 0;
}

int dragIsType(lua_State* L, CDragDropToken& d)
{
    const char* type = nullptr;
    // Reads the last argument rather than the first, as setSlot, setTokenData and the flag setters
    // also do.
    if (!checkScriptString(L, lastScriptArgument(L), type))
        return kScriptFault;
    lua_pushboolean(L, d.selectType(type));
    return 1;
}

int dragResetType(lua_State*, CDragDropToken& d)
{
    d.resetType();
    return 0;
}

int dragCreateBaseData(lua_State* L, CDragDropToken& d)
{
    const int top = scriptArgumentCount(L);
    // The argument is optional, but one that is given must be a string. Checking it ahead of
    // createBaseData means a refused call has not touched the drag.
    if (top >= 1 && lua_type(L, top) != LUA_TSTRING)
        return failScript("createBaseData: Invalid argument");
    CDragDropToken* base = d.createBaseData();
    if (top >= 1)
        base->setType(getScriptString(L, top));
    // The count returned must match what pushScriptObject really pushed, or Lua would take
    // whatever lies on top of the stack as the result.
    return base->pushScriptObject(L) ? 1 : 0;
}

int dragReset(lua_State*, CDragDropToken& d)
{
    d.reset();
    return 0;
}

int dragSetNumberData(lua_State* L, CDragDropToken& d)
{
    if (scriptArgumentCount(L) < 1)
        return failScript("setNumberData: Invalid parameter");
    double number = 0;
    if (!checkScriptNumber(L, 1, number))
        return kScriptFault;
    // The script's double is narrowed to float, which holds whole numbers exactly only up to
    // 16777216; 16777217 would be stored as 16777216.
    d.setNumberData(float(number));
    return 0;
}

int dragGetNumberData(lua_State* L, CDragDropToken& d)
{
    lua_pushnumber(L, d.getNumberData(!d.isNumberDrag()));
    return 1;
}

int dragSetStringData(lua_State* L, CDragDropToken& d)
{
    return setFromString(L, "setStringData: Invalid parameter",
                         [&d](const char* text) { d.setStringData(text); });
}

int dragGetStringData(lua_State* L, CDragDropToken& d)
{
    pushText(L, d.getStringData());
    return 1;
}

int dragSetShortcutData(lua_State* L, CDragDropToken& d)
{
    if (scriptArgumentCount(L) < 2)
        return failScript("setShortcutData: Invalid parameters");
    const char* className = nullptr;
    const char* record = nullptr;
    // Both texts are read before the drag is changed, so a fault in the second argument cannot
    // leave a new class name beside an old record.
    if (!checkScriptString(L, 1, className) || !checkScriptString(L, 2, record))
        return kScriptFault;
    d.setShortcutData(className, record);
    return 0;
}

int dragGetShortcutData(lua_State* L, CDragDropToken& d)
{
    std::string className;
    std::string record;
    // Without a shortcut the script receives no values, so both variables of an assignment become
    // nil; otherwise the class comes first and the record second.
    if (!d.getShortcutData(className, record))
        return 0;
    pushText(L, className);
    pushText(L, record);
    return 2;
}

int dragSetCustomData(lua_State* L, CDragDropToken& d)
{
    // The last argument given, nil without one.
    lua_pushvalue(L, lastScriptArgument(L));
    // setCustomData takes its value from the top of the stack, which is why the argument is copied
    // there first.
    d.setCustomData(L);
    return 0;
}

int dragGetCustomData(lua_State* L, CDragDropToken& d)
{
    // pushCustomData has to leave exactly one value, even when nothing is stored, because the
    // count returned here is fixed.
    d.pushCustomData(L);
    return 1;
}

int dragSetDescription(lua_State* L, CDragDropToken& d)
{
    return setFromString(L, "setDescription: Invalid parameter",
                         [&d](const char* text) { d.setDescription(text); });
}

int dragGetDescription(lua_State* L, CDragDropToken& d)
{
    pushText(L, d.getDescription());
    return 1;
}

int dragGetDatabaseNode(lua_State* L, CDragDropToken& d)
{
    CDataBaseNode* node = d.getDatabaseNode();
    // Pushes an explicit nil, so that the call yields one value whether or not there is a node.
    if (!node)
    {
        lua_pushnil(L);
        return 1;
    }
    node->pushScriptObject();
    return 1;
}

int dragSetDatabaseNode(lua_State* L, CDragDropToken& d)
{
    // nil clears the node; only a missing argument is refused.
    if (!scriptArgumentWritten(L, 1))
        return failScript("setDatabaseNode: Invalid parameter");
    // Three forms are taken: nil empties the path, a string becomes the path, and a databasenode
    // object sets the node itself. For userdata the type name is tested for null before a
    // std::string is built from it, and compared before the static_cast, since casting an object
    // of another type would be undefined behaviour.
    if (lua_isnil(L, 1))
        d.setDatabasePath(std::string());
    else if (lua_type(L, 1) == LUA_TSTRING)
        d.setDatabasePath(getScriptString(L, 1));
    else if (lua_type(L, 1) == LUA_TUSERDATA && getUserdataTypeName(L, 1) &&
             std::string(getUserdataTypeName(L, 1)) == "databasenode" && getUserdataObject(L, 1))
        d.setDatabaseNode(static_cast<CDataBaseNode*>(getUserdataObject(L, 1)));
    else
        return failScript("setDatabaseNode: Invalid parameter");
    return 0;
}

int dragAddDie(lua_State* L, CDragDropToken& d)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return failScript("addDie: Invalid parameter");
    d.addDie(getScriptString(L, 1));
    return 0;
}

int dragGetDieList(lua_State* L, CDragDropToken& d)
{
    const std::vector<std::string> names = d.getDieNames();
    // With no dice the script gets no value rather than an empty table, so a caller has to test
    // for nil before looping.
    if (names.empty())
        return 0;
    const std::vector<int32_t> results = d.getDieResults();
    lua_createtable(L, int(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i)
    {
        lua_createtable(L, 0, 2);
        pushText(L, names[i]);
        lua_setfield(L, -2, "type");
        // The results may be fewer than the names, and a die without one gets no "result" field.
        // With names d20 and d6 and the single result 17, the first entry has both fields and the
        // second just its type.
        if (i < results.size())
        {
            lua_pushnumber(L, results[i]);
            lua_setfield(L, -2, "result");
        }
        // Index 0 here becomes entry 1 in Lua. The call also pops the finished entry, leaving the
        // outer table on top for the next round.
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

int dragSetDieList(lua_State* L, CDragDropToken& d)
{
    // Clears before the argument is looked at, so a call with no table simply empties the dice.
    d.clearDice();
    if (!lua_istable(L, 1))
        return 0;
    // Bounds the loop whatever the length of the script's table. Entries that are not strings are
    // skipped without ending it, so {"d6", 5, "d8"} adds d6 and d8.
    const size_t count = std::min<size_t>(lua_objlen(L, 1), CDragDropToken::kMaxDicePerSlot);
    for (size_t i = 1; i <= count; ++i)
    {
        lua_rawgeti(L, 1, int(i));
        if (lua_type(L, -1) == LUA_TSTRING)
            d.addDie(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    return 0;
}

int dragSetIcon(lua_State* L, CDragDropToken& d)
{
    return setFromString(L, "setIcon: Invalid parameter", [&d](const char* text) { d.setIconByName(text); });
}

int dragGetSlot(lua_State* L, CDragDropToken& d)
{
    // Scripts count slots from 1, the drag from 0; setSlot undoes this shift.
    lua_pushnumber(L, d.getCurrentSlot() + 1);
    return 1;
}

int dragSetSlot(lua_State* L, CDragDropToken& d)
{
    double number = 0;
    if (!checkScriptNumber(L, lastScriptArgument(L), number))
        return kScriptFault;
    // Script slot 3 becomes index 2, and 2.7 becomes 1.7 and then 1. Slot 0 gives -1, so the
    // script gets false and the current slot stays. NaN also fails the comparison below. The value
    // remains a double until saturatedSlot converts it, because a plain cast of a huge double to
    // an integer is undefined.
    const double index = std::trunc(number - 1);
    const bool valid = index >= 0;
    if (valid)
        d.setCurrentSlot(saturatedSlot(index));
    lua_pushboolean(L, valid);
    return 1;
}

int dragNextSlot(lua_State* L, CDragDropToken& d)
{
    // Moves on within the existing slots and does not add one. With two slots, a call at index 0
    // goes to 1 and returns true; the next call returns false and stays at 1, which lets a script
    // use it as a loop condition.
    const bool more = d.getCurrentSlot() < d.getSlotCount() - 1;
    if (more)
        d.setCurrentSlot(d.getCurrentSlot() + 1);
    lua_pushboolean(L, more);
    return 1;
}

int dragGetSlotCount(lua_State* L, CDragDropToken& d)
{
    lua_pushnumber(L, d.getSlotCount());
    return 1;
}

// The slot's token prototype path and the placed token it moves, each nil when there is none.
int dragGetTokenData(lua_State* L, CDragDropToken& d)
{
    if (std::shared_ptr<CTokenPrototype> prototype = d.getTokenPrototype())
        lua_pushstring(L, prototype->getPath().c_str());
    else
        lua_pushnil(L);
    // Two values are promised, so each failing condition must still push a nil. This relies on
    // pushTokenFace pushing one value when it returns true and none when it returns false. The
    // seam is tested first because it may hold no object.
    CTokenInstance* token = d.getTokenInstance();
    if (!token || !tokenFaceSeam().get() || !tokenFaceSeam()->pushTokenFace(L, token))
        lua_pushnil(L);
    return 2;
}

int dragSetTokenData(lua_State* L, CDragDropToken& d)
{
    // A call without an argument is ignored here, where setNumberData would raise a fault.
    if (scriptArgumentCount(L) < 1)
        return 0;
    const char* name = nullptr;
    if (!checkScriptString(L, lastScriptArgument(L), name))
        return kScriptFault;
    // A null prototype leaves the drag's present one in place and raises no fault.
    if (std::shared_ptr<CTokenPrototype> prototype = CTokenPrototype::findOrCreate(name))
        d.setTokenPrototype(std::move(prototype));
    return 0;
}

int dragDisableHotkeying(lua_State* L, CDragDropToken& d)
{
    // Lua's truth rule applies: nil and false switch the flag off, while 0 and the empty string
    // count as true.
    d.setHotkeyingDisabled(lua_toboolean(L, lastScriptArgument(L)) != 0);
    return 0;
}

int dragGetSecret(lua_State* L, CDragDropToken& d)
{
    lua_pushboolean(L, d.isSecret());
    return 1;
}

int dragSetSecret(lua_State* L, CDragDropToken& d)
{
    d.setSecret(lua_toboolean(L, lastScriptArgument(L)) != 0);
    return 0;
}

int dragRevealDice(lua_State* L, CDragDropToken& d)
{
    // Works in the opposite sense to setSecret: revealDice(true) stores false, while
    // revealDice(false) or a nil argument stores true.
    d.setSecret(lua_toboolean(L, lastScriptArgument(L)) == 0);
    return 0;
}

int dragAddShortcut(lua_State* L, CDragDropToken& d)
{
    // Arguments that are missing or not text become empty strings instead of raising a fault.
    d.addShortcut(textOrEmpty(L, 1), textOrEmpty(L, 2));
    return 0;
}

int dragGetShortcutList(lua_State* L, CDragDropToken& d)
{
    // Unlike getDieList, an empty list gives an empty table, so a script can loop over the result
    // without a test.
    const auto& list = d.getShortcutList();
    lua_createtable(L, int(list.size()), 0);
    for (size_t i = 0; i < list.size(); ++i)
    {
        lua_createtable(L, 0, 2);
        pushText(L, list[i].first);
        lua_setfield(L, -2, "class");
        pushText(L, list[i].second);
        lua_setfield(L, -2, "recordname");
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

int dragSetSlotType(lua_State* L, CDragDropToken& d)
{
    // A missing argument sets the empty type rather than raising a fault.
    d.setSlotType(textOrEmpty(L, 1));
    return 0;
}

int dragGetSlotType(lua_State* L, CDragDropToken& d)
{
    pushText(L, d.getSlotType());
    return 1;
}

int dragSetMetaData(lua_State* L, CDragDropToken& d)
{
    // The key must be a real string, but the value may be a number, taken as text, or absent,
    // which stores the empty string.
    if (lua_type(L, 1) != LUA_TSTRING)
        return failScript("setMetaData: Invalid parameter");
    d.setMetaData(getScriptString(L, 1), textOrEmpty(L, 2));
    return 0;
}

int dragGetMetaData(lua_State* L, CDragDropToken& d)
{
    if (scriptArgumentCount(L) < 1)
        return failScript("getMetaData: Invalid parameter");
    const char* key = nullptr;
    if (!checkScriptString(L, 1, key))
        return kScriptFault;
    pushText(L, d.getMetaData(key));
    return 1;
}

int dragGetMetaDataList(lua_State* L, CDragDropToken& d)
{
    lua_newtable(L);
    // Keys go out as strings, so a key "1" is read back as list["1"] and not list[1]. The order of
    // the map is lost, as Lua tables do not keep one.
    for (const auto& [key, value] : d.getMetaDataMap())
    {
        pushText(L, key);
        pushText(L, value);
        lua_rawset(L, -3);
    }
    return 1;
}

int dragSetData(lua_State* L, CDragDropToken& d)
{
    // Checked here because readTable starts by resetting the drag; a refused argument therefore
    // leaves the old contents alone.
    if (!lua_istable(L, 1))
        return failScript("setData: Invalid parameter");
    d.readTable(L, 1);
    return 0;
}

// The one list of method names. Registering, unregistering and the inert face all walk it, so a
// new row takes effect in the three of them together.
const SScriptMethod kDragDataFunctions[] = {
    {"getType", scriptEntry<dragMethod<dragGetType>>},
    {"setType", scriptEntry<dragMethod<dragSetType>>},
    {"isType", scriptEntry<dragMethod<dragIsType>>},
    {"resetType", scriptEntry<dragMethod<dragResetType>>},
    {"createBaseData", scriptEntry<dragMethod<dragCreateBaseData>>},
    {"reset", scriptEntry<dragMethod<dragReset>>},
    {"setNumberData", scriptEntry<dragMethod<dragSetNumberData>>},
    {"getNumberData", scriptEntry<dragMethod<dragGetNumberData>>},
    {"setStringData", scriptEntry<dragMethod<dragSetStringData>>},
    {"getStringData", scriptEntry<dragMethod<dragGetStringData>>},
    {"setShortcutData", scriptEntry<dragMethod<dragSetShortcutData>>},
    {"getShortcutData", scriptEntry<dragMethod<dragGetShortcutData>>},
    {"setCustomData", scriptEntry<dragMethod<dragSetCustomData>>},
    {"getCustomData", scriptEntry<dragMethod<dragGetCustomData>>},
    {"setDescription", scriptEntry<dragMethod<dragSetDescription>>},
    {"getDescription", scriptEntry<dragMethod<dragGetDescription>>},
    {"getDatabaseNode", scriptEntry<dragMethod<dragGetDatabaseNode>>},
    {"setDatabaseNode", scriptEntry<dragMethod<dragSetDatabaseNode>>},
    {"addDie", scriptEntry<dragMethod<dragAddDie>>},
    {"getDieList", scriptEntry<dragMethod<dragGetDieList>>},
    {"setDieList", scriptEntry<dragMethod<dragSetDieList>>},
    {"setIcon", scriptEntry<dragMethod<dragSetIcon>>},
    {"getSlot", scriptEntry<dragMethod<dragGetSlot>>},
    {"setSlot", scriptEntry<dragMethod<dragSetSlot>>},
    {"nextSlot", scriptEntry<dragMethod<dragNextSlot>>},
    {"getSlotCount", scriptEntry<dragMethod<dragGetSlotCount>>},
    {"getTokenData", scriptEntry<dragMethod<dragGetTokenData>>},
    {"setTokenData", scriptEntry<dragMethod<dragSetTokenData>>},
    {"disableHotkeying", scriptEntry<dragMethod<dragDisableHotkeying>>},
    {"getSecret", scriptEntry<dragMethod<dragGetSecret>>},
    {"setSecret", scriptEntry<dragMethod<dragSetSecret>>},
    {"revealDice", scriptEntry<dragMethod<dragRevealDice>>},
    {"addShortcut", scriptEntry<dragMethod<dragAddShortcut>>},
    {"getShortcutList", scriptEntry<dragMethod<dragGetShortcutList>>},
    {"setSlotType", scriptEntry<dragMethod<dragSetSlotType>>},
    {"getSlotType", scriptEntry<dragMethod<dragGetSlotType>>},
    {"setMetaData", scriptEntry<dragMethod<dragSetMetaData>>},
    {"getMetaData", scriptEntry<dragMethod<dragGetMetaData>>},
    {"getMetaDataList", scriptEntry<dragMethod<dragGetMetaDataList>>},
    {"setData", scriptEntry<dragMethod<dragSetData>>},
};

// A string field of the table at the index, or the empty string.
std::string fieldText(lua_State* L, int table, const char* key)
{
    lua_getfield(L, table, key);
    // The text is copied before the pop, since Lua may collect the string once it is off the
    // stack. Numbers are not converted here: a numeric field reads as empty.
    std::string text = lua_type(L, -1) == LUA_TSTRING ? std::string(lua_tostring(L, -1)) : std::string();
    lua_pop(L, 1);
    return text;
}
} // namespace

const SScriptMethod* CDragDropToken::dragDataScriptMethods(int& count)
{
    count = int(std::size(kDragDataFunctions));
    return kDragDataFunctions;
}

namespace
{
// Returns no values, so a script that uses the result of a call on an inert face sees nil.
int doNothing(lua_State*)
{
    return 0;
}
} // namespace

// Expects the face on top of the stack and leaves it there with a metatable whose methods do
// nothing, so a script still holding the face can look them up and call them without reaching a
// drag.
void CDragDropToken::makeFaceInert(lua_State* L)
{
    // One metatable per state, kept in the registry under this key.
    static const char key = 0;
    // The address of the static serves as the key, which no other code can match by chance; its
    // value is not used.
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        pushFaceToString(L);
        lua_setfield(L, -2, "__tostring");
        lua_newtable(L);
        int count = 0;
        const SScriptMethod* methods = dragDataScriptMethods(count);
        for (int i = 0; i < count; ++i)
        {
            lua_pushcfunction(L, doNothing);
            lua_setfield(L, -2, methods[i].name);
        }
        lua_setfield(L, -2, "__index");
        // Stores a copy of the metatable and keeps the original on top, so both paths reach the
        // last call with the metatable above the face.
        lua_pushlightuserdata(L, const_cast<char*>(&key));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_setmetatable(L, -2);
}

void CDragDropToken::registerScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = dragDataScriptMethods(count);
    registerMethodClosures(L, this, methods, count);
}

// Uses the same list as registerScriptMethods, so the names removed are exactly those that were
// added.
void CDragDropToken::unregisterScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = dragDataScriptMethods(count);
    unregisterMethodClosures(L, methods, count);
}

void CDragDropToken::readTable(lua_State* L, int index)
{
    // Turns a relative index into an absolute one, because the pushes below would shift its
    // meaning: with 3 values on the stack, -1 becomes 3 + (-1) + 1 = 3. Pseudo-indices such as the
    // registry are left as they are.
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    // Done first, so that nothing of the earlier drag mixes with fields the table leaves out.
    reset();
    m_type = fieldText(L, index, "type");
    lua_getfield(L, index, "icon");
    if (lua_type(L, -1) == LUA_TSTRING)
        setIconByName(lua_tostring(L, -1));
    lua_pop(L, 1);
    m_description = fieldText(L, index, "description");
    lua_getfield(L, index, "dbref");
    if (lua_type(L, -1) == LUA_TSTRING)
        m_databasePath = lua_tostring(L, -1);
    else if (lua_type(L, -1) == LUA_TUSERDATA && getUserdataTypeName(L, -1) &&
             std::string(getUserdataTypeName(L, -1)) == "databasenode" && getUserdataObject(L, -1))
        setDatabaseNode(static_cast<CDataBaseNode*>(getUserdataObject(L, -1)));
    else
        m_databasePath.clear();
    lua_pop(L, 1);
    lua_getfield(L, index, "secret");
    // Just a real boolean is taken; otherwise the flag keeps the state that reset left.
    if (lua_isboolean(L, -1))
        m_secret = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    lua_getfield(L, index, "shortcuts");
    if (lua_istable(L, -1))
    {
        for (int i = 1; i <= kMaxSlots; ++i)
        {
            lua_rawgeti(L, -1, i);
            if (!lua_istable(L, -1))
            {
                lua_pop(L, 1);
                break;
            }
            // The order in which C++ evaluates the two arguments is unspecified. That does no
            // harm, as fieldText leaves the stack as it found it and both calls see the same top.
            addShortcut(fieldText(L, lua_gettop(L), "class"), fieldText(L, lua_gettop(L), "recordname"));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    lua_getfield(L, index, "slots");
    if (lua_istable(L, -1))
    {
        // Slots are read from 1 until the first entry that is not a table, and never past the last slot.
        for (int i = 1; i <= kMaxSlots; ++i)
        {
            lua_rawgeti(L, -1, i);
            if (!lua_istable(L, -1))
            {
                lua_pop(L, 1);
                break;
            }
            // Kept as an absolute index, since the fields read below are pushed above the slot's
            // table.
            const int slotTable = lua_gettop(L);
            // Must come before the setters below, which take no slot number and work on the
            // current slot. Entry 1 of the table goes to slot 0.
            setCurrentSlot(i - 1);
            setSlotType(fieldText(L, slotTable, "type"));
            lua_getfield(L, slotTable, "number");
            // A number given as a string, such as "5", is not converted and stores 0.
            setNumberData(lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : 0.0f);
            lua_pop(L, 1);
            setStringData(fieldText(L, slotTable, "string"));
            lua_getfield(L, slotTable, "token");
            if (lua_type(L, -1) == LUA_TSTRING)
            {
                const std::string path = lua_tostring(L, -1);
                setTokenPrototypeByName(path);
            }
            lua_pop(L, 1);
            lua_getfield(L, slotTable, "shortcut");
            if (lua_istable(L, -1))
                setShortcutData(fieldText(L, lua_gettop(L), "class"),
                                fieldText(L, lua_gettop(L), "recordname"));
            lua_pop(L, 1);
            lua_getfield(L, slotTable, "dice");
            if (lua_istable(L, -1))
            {
                const size_t count = std::min<size_t>(lua_objlen(L, -1), kMaxDicePerSlot);
                for (size_t d = 1; d <= count; ++d)
                {
                    lua_rawgeti(L, -1, int(d));
                    if (lua_type(L, -1) == LUA_TSTRING)
                        addDie(lua_tostring(L, -1));
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
            lua_getfield(L, slotTable, "metadata");
            if (lua_istable(L, -1))
            {
                const int metadata = lua_gettop(L);
                // The nil key starts the traversal; lua_next then replaces the key on top with the
                // next key and its value, or pushes nothing at the end.
                lua_pushnil(L);
                while (lua_next(L, metadata) != 0)
                {
                    if (isText(L, -2) && isText(L, -1))
                    {
                        // Works on copies, because converting a number key to a string in place
                        // would confuse lua_next. The stack goes from key, value to key, value,
                        // key, value, and both copies are popped afterwards.
                        lua_pushvalue(L, -2);
                        lua_pushvalue(L, -2);
                        setMetaData(getScriptString(L, -2), getScriptString(L, -1));
                        lua_pop(L, 2);
                    }
                    // Drops the value but keeps the key, from which lua_next continues.
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
            lua_getfield(L, slotTable, "custom");
            if (!lua_isnil(L, -1))
                setCustomData(L);
            // Pops the custom value and the slot's table together, so setCustomData must leave its
            // value on the stack.
            lua_pop(L, 2);
        }
    }
    lua_pop(L, 1);
    // The loop leaves the last slot read as the current one, index 2 after three slots; readers of
    // the drag start from the first again.
    setCurrentSlot(0);
}
