// The DB functions that find, create, read, write, copy and delete nodes, and the value bodies that the
// node object's methods share.
#include "base/Log.h"
#include "base/Util.h"
#include "database/DBPackage.h"
#include "database/DBPackageArgs.h"
#include "database/DBPackageFunctions.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/ModuleRoots.h"
#include "database/WindowReferenceValue.h"
#include "script/ScriptBinding.h"

#include <lua.hpp>

#include <vector>

namespace
{
// Each overload expects the table on top of the stack and leaves it there: the push moves the
// table to -2, and lua_setfield takes the value off again. An int argument would be ambiguous
// between the double and bool overloads, so callers convert first.
void setField(lua_State* L, const char* name, double value)
{
    lua_pushnumber(L, value);
    lua_setfield(L, -2, name);
}

void setField(lua_State* L, const char* name, bool value)
{
    lua_pushboolean(L, value);
    lua_setfield(L, -2, name);
}

// A plain char pointer would pick the bool overload, because pointer to bool is a standard
// conversion and std::string a user-defined one. Pass a std::string here.
void setField(lua_State* L, const char* name, const std::string& value)
{
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, name);
}

// The value, or with a missing value the text that stands for it: nil (when allowed) gives "", a string
// or a number gives its text; anything else is the standard argument error.
bool readValueText(lua_State* L, int index, std::string& text)
{
    if (lua_isnil(L, index))
    {
        text.clear();
        return true;
    }
    // The comma drops the fault code, since this function can only report false; callers turn that
    // into kScriptFault themselves.
    if (!isScriptText(L, index))
        return failArgType(L, index, "string"), false;
    text = scriptText(L, index);
    return true;
}

// The value arguments of one setValue, applied by the node's type.
int applyScriptValue(lua_State* L, CDataBaseNode* node, int index)
{
    // A node without a value has no type to apply the arguments to, so the call ends quietly
    // instead of faulting.
    IDataBaseValue* value = node->getValue();
    if (!value)
        return 0;
    // A nil value has a meaning of its own here (0, "", no dice), so values count as the script wrote them.
    IValueScriptAccess* access = valueScriptAccessSeam().get();
    std::string text;
    switch (value->getTypeId())
    {
    case kValueNumber:
    {
        float number = 0.0f;
        // An omitted argument is a fault, while a written nil passes and stores 0. lua_isnumber
        // also accepts text that reads as a number, so "12" is stored as 12.
        if (!scriptArgumentWritten(L, index) || (!lua_isnil(L, index) && !lua_isnumber(L, index)))
            return failArgType(L, index, "number");
        if (!lua_isnil(L, index))
            number = float(lua_tonumber(L, index));
        // Handlers are told only when setValue reports true; the string, token and window
        // reference cases follow the same pattern.
        if (static_cast<CNumberValue*>(value)->setValue(number, true))
            value->notifyChanged(0, kNotifyDefault);
        return 0;
    }
    case kValueString:
        if (!readValueText(L, index, text))
            return kScriptFault;
        if (static_cast<CStringValue*>(value)->setValue(text, false))
            value->notifyChanged(0, kNotifyDefault);
        return 0;
    case kValueFormattedText:
        if (!readValueText(L, index, text))
            return kScriptFault;
        access->setFormattedTextXml(*value, text);
        // Unlike the number and string cases, this notice goes out on each write that gets past
        // the argument check, as no change result is consulted.
        value->notifyChanged(0, kNotifyDefault);
        return 0;
    case kValueDice:
    {
        // Anything other than nil or a table is ignored here without a fault, unlike a wrong type
        // for a number value.
        if (!scriptArgumentWritten(L, index) || !(lua_isnil(L, index) || lua_istable(L, index)))
            return 0;
        std::vector<std::string> dice;
        if (lua_istable(L, index))
        {
            // Every entry is checked before anything changes.
            lua_pushnil(L);
            // index has to be an absolute position: lua_next pushes a key and a value, which would
            // shift a negative index away from the table. Popping only the value leaves the key in
            // place for the next step.
            while (lua_next(L, index) != 0)
            {
                if (!isScriptText(L, -1))
                    return failArgValueType(L, index, -2, -1, "string");
                dice.push_back(scriptText(L, -1));
                lua_pop(L, 1);
            }
        }
        // From here on the value changes, so the argument checks must stay above. A nil argument
        // notifies only if dice were really removed, while a table, even an empty one, always
        // notifies.
        bool changed = access->removeAllDice(*value);
        if (lua_istable(L, index))
        {
            for (const std::string& die : dice)
                access->addDie(*value, die);
            changed = true;
        }
        if (changed)
            value->notifyChanged(0, kNotifyDefault);
        return 0;
    }
    case kValueToken:
        if (!readValueText(L, index, text))
            return kScriptFault;
        // Separators are unified before the value sees the text, so tokens\orc.png and
        // tokens/orc.png count as the same prototype.
        replaceChar(text, '\\', '/');
        if (access->setTokenPrototype(*value, text))
            value->notifyChanged(0, kNotifyDefault);
        return 0;
    case kValueWindowReference:
    {
        std::string className;
        std::string record;
        // The class name sits at index and the record path at index + 1. Either may be left out
        // and then stays empty, so setting only the class clears the record.
        if (scriptArgumentWritten(L, index) && !readValueText(L, index, className))
            return kScriptFault;
        if (scriptArgumentWritten(L, index + 1) && !readValueText(L, index + 1, record))
            return kScriptFault;
        if (static_cast<CWindowReferenceValue*>(value)->setValue(className, record, false))
            value->notifyChanged(0, kNotifyDefault);
        return 0;
    }
    // Images and other types cannot be written through this call; the arguments are ignored and no
    // notice is sent.
    default:
        return 0;
    }
}

// The defaults after the node arguments, or nil without any.
int pushDefaults(lua_State* L, int consumed)
{
    // The defaults sit at consumed + 1 .. top and nothing was pushed above them, so they are returned
    // where they are, as written (a nil at the end too): copying them could outgrow the stack room of a C
    // function.
    int count = scriptArgumentsWritten(L) - consumed;
    // Lua takes a function's results from the top of the stack, so returning the count is enough.
    // With 4 arguments written and 2 consumed by the node, the count is 2 and arguments 3 and 4
    // become the results.
    if (count <= 0)
    {
        lua_pushnil(L);
        return 1;
    }
    return count;
}

int pushNodeArray(lua_State* L, const std::vector<CDataBaseNode*>& nodes)
{
    // The array part is sized up front, and the index is raised before each store because Lua
    // arrays start at 1.
    lua_createtable(L, int(nodes.size()), 0);
    int index = 0;
    for (CDataBaseNode* node : nodes)
    {
        pushDataBaseNode(L, node);
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}
} // namespace

// --- shared bodies ---

int pushNodeValue(lua_State* L, CDataBaseNode* node)
{
    // The result is the number of values pushed. 0 means there is nothing to read, and dbGetValue
    // relies on that to fall back to the script's defaults.
    IDataBaseValue* value = node ? node->getValue() : nullptr;
    if (!value)
        return 0;
    IValueScriptAccess* access = valueScriptAccessSeam().get();
    std::string text;
    switch (value->getTypeId())
    {
    case kValueNumber:
        // A stored 0 is still a result, so the script's default does not replace it.
        lua_pushnumber(L, static_cast<CNumberValue*>(value)->getValue());
        return 1;
    case kValueString:
        return pushText(L, static_cast<CStringValue*>(value)->getValue());
    case kValueFormattedText:
        return access->formattedTextXml(*value, text) ? pushText(L, text) : 0;
    case kValueImage:
    {
        SImageValueFields fields;
        if (!access->imageFields(*value, fields))
            return 0;
        lua_newtable(L);
        setField(L, "image", fields.image);
        setField(L, "mask", fields.mask);
        setField(L, "drawing", fields.drawing);
        setField(L, "viewlock", fields.viewLock);
        setField(L, "gridsize", fields.gridSize);
        setField(L, "gridoffsetx", fields.gridOffsetX);
        setField(L, "gridoffsety", fields.gridOffsetY);
        setField(L, "gridtype", fields.gridType);
        setField(L, "gridsnap", fields.gridSnap);
        setField(L, "tokenlock", fields.tokenLock);
        // The field is left out when the image has no token scale, so a script reads nil and can
        // tell that apart from a stored number.
        if (fields.hasTokenScale)
            setField(L, "tokenscale", fields.tokenScale);
        // Both orientation fields reach the script as booleans: an orientationCount of 6 becomes
        // true and 0 becomes false.
        setField(L, "orientationcount", fields.orientationCount != 0);
        setField(L, "orientationmode", fields.orientationMode != 0);
        return 1;
    }
    case kValueDice:
    {
        std::vector<std::string> dice;
        access->diceNames(*value, dice);
        // No dice means no result instead of an empty table, which lets dbGetValue return the
        // defaults.
        if (dice.empty())
            return 0;
        lua_createtable(L, int(dice.size()), 0);
        for (size_t i = 0; i < dice.size(); ++i)
        {
            pushText(L, dice[i]);
            lua_rawseti(L, -2, int(i + 1));
        }
        return 1;
    }
    case kValueToken:
        return access->tokenPrototype(*value, text) ? pushText(L, text) : 0;
    case kValueWindowReference:
    {
        const auto* link = static_cast<const CWindowReferenceValue*>(value);
        pushText(L, link->getClassName());
        pushText(L, link->getRecordPath());
        // Two results, class name first and record path second; dbGetValue passes the count on, so
        // a script receives both.
        return 2;
    }
    default:
        return 0;
    }
}

int pushModuleName(lua_State* L, CDataBaseNode* node)
{
    // The conditional covers the whole test: a null node, or one whose module flags are 0, gives
    // an empty name, which is then pushed as nil.
    std::string module = node && node->getModuleFlags() ? getNodeModuleName(node) : std::string();
    if (module.empty())
        lua_pushnil(L);
    else
        pushText(L, module);
    return 1;
}

int pushNodeText(lua_State* L, CDataBaseNode* node)
{
    IDataBaseValue* value = node ? node->getValue() : nullptr;
    if (!value)
        return 0;
    switch (value->getTypeId())
    {
    case kValueNumber:
        return pushText(L, formatDecimal(static_cast<CNumberValue*>(value)->getValue(), false, -1, 5));
    case kValueString:
        return pushText(L, static_cast<CStringValue*>(value)->getValue());
    case kValueFormattedText:
    {
        std::string text;
        return valueScriptAccessSeam()->formattedTextPlain(*value, text) ? pushText(L, text) : 0;
    }
    // Dice, tokens, images and window references have no text form here, so dbGetText returns its
    // defaults for them.
    default:
        return 0;
    }
}

int setNodeValueFromScript(lua_State* L, CDataBaseNode* node, int index)
{
    if (!node)
        return 0;
    // A missing ownership is logged and the write is dropped, but it is no script fault, so the
    // calling script runs on.
    if (!node->isOwner())
    {
        logMessage("setValue: Database node not owned (" + node->getFullPath(true) + ")", kLogScript,
                   kLogWarning);
        return 0;
    }
    // Declared ahead of the guard so that it outlives the leaveGuard call below, which still uses
    // the node after handlers have run.
    CNodeBusy busy(node);
    // True means a setValue on this node is already running, typically because a handler for the
    // change writes the node again. This path must not call leaveGuard, as the guard belongs to
    // the outer call.
    if (node->enterGuard("setValue"))
    {
        logMessage("setValue: Recursive node event or call terminated (" + node->getFullPath(true) + ")",
                   kLogScript, kLogWarning);
        return 0;
    }
    int result = applyScriptValue(L, node, index);
    // Bad arguments come back as a result of applyScriptValue and not as an early exit from here,
    // so the guard is released for them too. A return added between the two calls would leave the
    // node locked against later writes.
    node->leaveGuard("setValue");
    return result;
}

int createChildFromArguments(lua_State* L, CDataBaseNode* parent, int index)
{
    // The name is read at index and the type at index + 1; dbCreateChild passes 2, so they are
    // arguments 2 and 3. The parent must not be null, since it is used without a test.
    const int top = scriptArgumentCount(L);
    std::string name;
    if (top < index)
        name = parent->makeUniqueChildName();
    else if (!isScriptText(L, index))
        return failScript("createChild: Invalid argument %d", index);
    else
        name = scriptArgToXmlName(L, index);
    // An existing child is returned as it is. The type argument is not even looked at then, so
    // asking for "number" on an existing string node gives back the string node.
    if (CDataBaseNode* existing = parent->findNodeByPath(name, true))
    {
        pushDataBaseNode(L, existing);
        return 1;
    }
    int type = kValueNone;
    if (top >= index + 1)
    {
        if (!isScriptText(L, index + 1))
            return failScript("createChild: Invalid argument %d", index + 1);
        type = valueTypeFromName(scriptText(L, index + 1).c_str());
    }
    pushDataBaseNode(L, parent->findOrCreateNode(name, true, type, scriptRequiredOwner(), kScriptNotify));
    return 1;
}

int pushNodeChildren(lua_State* L, CDataBaseNode* node)
{
    lua_newtable(L);
    if (!node)
        return 1;
    // Works on a copy of the child list, so the loop does not depend on the node's own container
    // while values are pushed.
    std::vector<CDataBaseNode*> children = node->children();
    for (CDataBaseNode* child : children)
    {
        pushText(L, child->getName());
        pushDataBaseNode(L, child);
        // Key and value lie above the table, which puts it at -3. As the keys are names, a script
        // walking the table with pairs gets no fixed order.
        lua_rawset(L, -3);
    }
    return 1;
}

bool deleteNodeFromScript(CDataBaseNode* node)
{
    // Gives false for a missing node, a root or a node that is not owned, so callers may pass a
    // failed lookup straight in.
    if (!node || node->isRoot() || !node->isOwner())
        return false;
    node->remove(ERemoveFlags::Send, kScriptNotify);
    return true;
}

// --- DB functions ---

int dbFindNode(lua_State* L)
{
    if (scriptArgumentCount(L) < 1)
        return failScript("findNode: Invalid number of parameters");
    if (!isScriptText(L, 1))
        return failInvalidParameter("findNode", 1);
    pushDataBaseNode(L, gCampaignRoot->findNodeByPath(scriptArgToXmlName(L, 1), false));
    return 1;
}

int dbCreateNode(lua_State* L)
{
    const int top = scriptArgumentCount(L);
    if (top < 1)
        return failScript("createNode: Invalid number of parameters");
    if (!isScriptText(L, 1))
        return failInvalidParameter("createNode", 1);
    if (top >= 2 && !isScriptText(L, 2))
        return failInvalidParameter("createNode", 2);
    std::string path = scriptArgToXmlName(L, 1);
    // Looking first means that the type argument matters only for a new node; an existing one
    // keeps its type. Both arguments have been checked by now, so a bad type leaves the tree
    // untouched.
    CDataBaseNode* node = gCampaignRoot->findNodeByPath(path, true);
    if (!node)
    {
        int type = top >= 2 ? valueTypeFromName(scriptText(L, 2).c_str()) : kValueNone;
        node = gCampaignRoot->findOrCreateNode(path, true, type, scriptRequiredOwner(), kScriptNotify);
    }
    // A path that resolves to the campaign root is handed on as null, so scripts do not obtain the
    // root through createNode; dbGetRoot is the call for that.
    pushDataBaseNode(L, node == gCampaignRoot ? nullptr : node);
    return 1;
}

int dbCreateChild(lua_State* L)
{
    CDataBaseNode* parent = nullptr;
    if (isDataBaseNodeObject(L, 1))
    {
        // A node object can outlive its node, in which case there is no parent to add to and the
        // call faults. A path is treated differently: its missing parent is created.
        parent = toDataBaseNode(L, 1);
        if (!parent)
            return failScript("createChild: Unable to create parent node");
    }
    else if (isScriptText(L, 1))
    {
        std::string path = scriptArgToXmlName(L, 1);
        parent = gCampaignRoot->findNodeByPath(path, false);
        if (!parent)
            parent = gCampaignRoot->findOrCreateNode(path, false, kValueNone, scriptRequiredOwner(),
                                                     kScriptNotify);
        if (!parent)
            return failScript("createChild: Unable to create parent node");
    }
    else
    {
        return failScript("createChild: Invalid argument 1");
    }
    return createChildFromArguments(L, parent, 2);
}

int dbGetChild(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "getChild", 1, false, arg))
        return kScriptFault;
    // The name is checked before the node, so a bad name faults even when the parent does not
    // exist.
    if (!scriptArgumentGiven(L, 2) || !isScriptText(L, 2))
        return failScript("getChild: Invalid argument");
    if (!arg.node)
        return 0;
    pushDataBaseNode(L, arg.node->findNodeByPath(scriptArgToXmlName(L, 2), true));
    return 1;
}

int dbGetChildren(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "getChildren", 1, true, arg))
        return kScriptFault;
    return pushNodeChildren(L, arg.node);
}

int dbGetChildCount(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "getChildCount", 1, true, arg))
        return kScriptFault;
    // A missing node counts as having 0 children, so scripts can compare the result without a nil
    // test.
    lua_pushinteger(L, arg.node ? lua_Integer(arg.node->getChildCount()) : 0);
    return 1;
}

int dbGetChildrenGlobal(lua_State* L)
{
    std::string path;
    if (!buildPathFromArguments(L, "getChildrenGlobal", nullptr, 1, path))
        return kScriptFault;
    std::vector<CDataBaseNode*> children;
    collectChildrenGlobalByPath(path, children);
    return pushNodeArray(L, children);
}

int dbGetParent(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "getParent", 1, false, arg))
        return kScriptFault;
    CDataBaseNode* parent = arg.node ? arg.node->getParent() : nullptr;
    // The root is hidden: a top-level node has the root as its parent, and the script gets the
    // same answer as for a missing node.
    pushDataBaseNode(L, parent && !parent->isRoot() ? parent : nullptr);
    return 1;
}

int dbGetRoot(lua_State* L)
{
    if (scriptArgumentCount(L) < 1)
    {
        pushDataBaseNode(L, gCampaignRoot);
        return 1;
    }
    if (!isScriptText(L, 1))
        return failScript("getRoot: Invalid parameter");
    pushDataBaseNode(L, CModuleRoots::getModuleRootNode(scriptText(L, 1), false, false));
    return 1;
}

int dbGetPath(lua_State* L)
{
    std::string path;
    if (!buildPathFromArguments(L, "getPath", nullptr, 1, path))
        return kScriptFault;
    return pushText(L, path);
}

int dbGetType(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "getType", 1, false, arg))
        return kScriptFault;
    // Nil stands for a missing node, while an existing node without a value reports the type
    // "node".
    if (!arg.node)
        lua_pushnil(L);
    else
        lua_pushstring(L, arg.node->getValue() ? arg.node->getValue()->getTypeName() : "node");
    return 1;
}

int dbGetModule(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "getModule", 1, false, arg))
        return kScriptFault;
    return pushModuleName(L, arg.node);
}

int dbGetValue(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "getValue", 1, true, arg))
        return kScriptFault;
    // A path may be built from several arguments, so consumed tells where the defaults begin. If
    // the node takes 2 arguments, the defaults start at argument 3.
    int count = pushNodeValue(L, arg.node);
    return count ? count : pushDefaults(L, arg.consumed);
}

int dbGetText(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "getText", 1, true, arg))
        return kScriptFault;
    int count = pushNodeText(L, arg.node);
    return count ? count : pushDefaults(L, arg.consumed);
}

int dbSetValue(lua_State* L)
{
    SNodeArgument arg;
    if (!getOrCreateNodeArgument(L, "setValue", 1, arg))
        return kScriptFault;
    if (!arg.node)
        return 0;
    int result = setNodeValueFromScript(L, arg.node, arg.consumed + 1);
    // Only a negative result, which is a fault, is passed on; otherwise the script gets no
    // results.
    return result < 0 ? result : 0;
}

int dbCopyNode(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "copyNode", 1, false, arg))
        return kScriptFault;
    // Unlike the readers, which accept a missing node, copying has nothing to work on and faults
    // before the destination is looked at.
    if (!arg.node)
        return failScript("copyNode: Source node does not exist");
    if (!scriptArgumentGiven(L, 2))
        return failMissingParameter("copyNode", 2);
    if (isScriptText(L, 2))
    {
        std::string path = scriptText(L, 2);
        if (path.empty())
            return failScript("copyNode: Empty destination node name");
        CDataBaseNode* copy = copyNodeToPath(arg.node, path, nullptr);
        if (!copy)
            return failScript(
                "copyNode: Unable to create destination node, or destination node can not be the "
                "same as or a child of the source node.");
        pushDataBaseNode(L, copy);
        return 1;
    }
    if (isDataBaseNodeObject(L, 2))
    {
        CDataBaseNode* copy = copyNodeInto(arg.node, toDataBaseNode(L, 2), nullptr);
        if (!copy)
            return failScript(
                "copyNode: Destination node can not be the same as or a child of the source node");
        pushDataBaseNode(L, copy);
        return 1;
    }
    return failInvalidParameter("copyNode", 2);
}

int dbDeleteNode(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "deleteNode", 1, false, arg))
        return kScriptFault;
    lua_pushboolean(L, deleteNodeFromScript(arg.node));
    return 1;
}

int dbDeleteChild(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "deleteChild", 1, false, arg))
        return kScriptFault;
    if (!scriptArgumentGiven(L, 2) || !isScriptText(L, 2))
        return failScript("deleteChild: Invalid argument 2");
    if (!arg.node)
        return 0;
    // The lookup may find nothing; deleteNodeFromScript then returns false, so an unknown name is
    // an ordinary result and not a fault.
    lua_pushboolean(L, deleteNodeFromScript(arg.node->findNodeByPath(scriptArgToXmlName(L, 2), true)));
    return 1;
}

int dbDeleteChildren(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "deleteChildren", 1, true, arg))
        return kScriptFault;
    CDataBaseNode* node = arg.node;
    if (!node)
        return 0;
    // Handlers may add or remove children meanwhile: work from a list of names, pass after pass, and
    // stop when a pass removes nothing. A handler that puts a child back whenever one goes would keep
    // every pass busy, so the passes are bounded as the tree's own removal bounds them. Each child is
    // checked for ownership like every other change.
    CNodeBusy busy(node);
    bool removed = true;
    // With children a and b, and a handler that adds c when a goes, pass 0 removes a and b, pass 1
    // removes c, and the child count of 0 ends the loop.
    for (int pass = 0; pass < 4 && removed && !node->isDead() && node->getChildCount() > 0; ++pass)
    {
        removed = false;
        std::vector<std::string> names;
        for (CDataBaseNode* child : node->children())
            names.push_back(child->getName());
        for (const std::string& name : names)
        {
            if (node->isDead())
                break;
            // Looked up afresh by name, because a handler run for an earlier child may have
            // removed this one and a kept pointer would dangle.
            CDataBaseNode* child = node->findChild(name);
            // Skipped children do not set removed, so a pass that meets only children without
            // ownership ends the loop.
            if (!child || !child->isOwner())
                continue;
            child->remove(ERemoveFlags::Force | ERemoveFlags::Send, kScriptNotify);
            removed = true;
        }
    }
    lua_pushboolean(L, true);
    return 1;
}

int dbRevert(lua_State* L)
{
    SNodeArgument arg;
    if (!getNodeArgument(L, "revert", 1, false, arg))
        return kScriptFault;
    if (arg.node)
        arg.node->revert();
    return 0;
}
