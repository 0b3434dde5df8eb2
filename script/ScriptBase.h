// Script faces: every system object that scripts can see is a Lua full userdata ("face") in the one
// script state, with a method table, a handler table for its named events and a back link to the
// object. CScriptBase is the base of packages and script object types; the free functions below work
// on faces directly (controls and windows use them without deriving from CScriptBase).
#pragma once

#include <string>
#include <string_view>

struct lua_State;

using ScriptCFunction = int (*)(lua_State*);

// One script function of a class: its script name and the C function behind it.
struct SScriptMethod
{
    const char* name;
    ScriptCFunction function;
};

class CScriptBase
{
public:
    explicit CScriptBase(const char* typeName);
    virtual ~CScriptBase();
    CScriptBase(const CScriptBase&) = delete;
    CScriptBase& operator=(const CScriptBase&) = delete;

    // With the method table on top of the stack, adds (or unbinds and removes) the class's functions.
    virtual void registerScriptMethods(lua_State* L) = 0;
    virtual void unregisterScriptMethods(lua_State* L) = 0;
    // Declares, with declareEvent, each event that the object accepts handlers for.
    virtual void declareScriptEvents();

    void pushScriptObject();
    bool pushExistingScriptObject();
    void createScriptObject();
    bool destroyScriptObject();
    void pushMethodTable();
    void declareEvent(const char* eventName);

    const std::string& getScriptTypeName() const { return m_scriptTypeName; }
    void* getScriptOwner() const { return m_owner; }
    // The address the face carries; the owning class sets it to the whole object's address (also when
    // its CScriptBase part is a member or a later base).
    void setScriptOwner(void* owner) { m_owner = owner; }

private:
    std::string m_scriptTypeName;
    void* m_owner = nullptr;
};

// Method tables: registerScriptMethods and unregisterScriptMethods of a class are usually just these,
// with the class's list in alphabetical order of script names. Each closure has the object address as
// upvalue 1; after unregistration it is nil, and getScriptMethodObject gives null.
void registerMethodClosures(lua_State* L, void* object, const SScriptMethod* methods, int count);
void unregisterMethodClosures(lua_State* L, const SScriptMethod* methods, int count);
// Only cuts the closures' link to the object: the names stay, and each call through them does nothing.
void detachMethodClosures(lua_State* L, const SScriptMethod* methods, int count);
void* getScriptMethodObject(lua_State* L);

// Faces.
void pushObjectUserdata(lua_State* L, const char* typeName, void* object);
// Pushes the __tostring that every face's metatable carries: the face's type name, never its address.
void pushFaceToString(lua_State* L);
void* getUserdataObject(lua_State* L, int index);
// Cuts a face's link to its object (the object is going; scripts may still hold the face).
void clearUserdataObject(lua_State* L, int index);
const char* getUserdataTypeName(lua_State* L, int index);

// Stack: face, event name. Declares the event (an empty handler list); the stack is left as it was.
void addEventSlot(lua_State* L);
// Stack: face, key, value. Handler assignment; for nil or an undeclared event it records a script error
// (script/ScriptBinding.h) and returns kScriptFault, else 0.
int assignEventHandler(lua_State* L);
// Stack: face, key, value (a face's __newindex, run by scriptEntry, after the caller has checked that the
// face's object lives). Every assignment is a handler assignment: nil values and keys that are neither
// strings nor numbers are refused with their script errors.
int assignFaceHandler(lua_State* L);
// Gives the table on top of the stack a metatable whose __index is the table at index.
void setIndexMetatable(lua_State* L, int index);
// Stack: target face, then count arguments (by convention the face again, then the event's own).
// Calls every handler in protected mode; true when any returned a true value. The stack is unchanged.
bool fireEvent(lua_State* L, const char* eventName, int count);

// Clean-up when a face or a script environment dies (the value on top of the stack).
void unlinkHandlerTargets(lua_State* L);
void removeOwnedHandlers(lua_State* L);

// Path-pattern handlers of the DB package. Stack for add and remove: pattern, event name, function,
// DB face (on top); the stack is left as it was. firePathEvent: stack DB face, then count arguments.
void addPathHandler(lua_State* L);
void removePathHandler(lua_State* L);
void firePathEvent(lua_State* L, const char* nodePath, const char* eventName, int count);
// Whether a handler pattern ("a.*.c", "a.b@*", "a.b@module") matches a node path ("a.b.c@module").
bool pathPatternMatches(std::string_view pattern, std::string_view nodePath);

class CDataNode;

// Runs the script of a "script" element with the environment table on top of the stack. An inherited
// script (a "script" child) runs first into a table that becomes the environment's "super" and its
// __index. A chunk that the registry holds under the light userdata of the element's TiXmlElement is
// run instead of compiling the text.
void loadNodeScripts(lua_State* L, CDataNode* element, const char* chunkName);
// Stack: table on top. Pushes the last table of its "super" chain (the table itself without one).
void pushSuperChainBase(lua_State* L);
// Stack: table on top. removeOwnedHandlers on each table of its "super" chain below it; pushes the last.
void removeSuperChainHandlers(lua_State* L);
// Stack: target table on top. Copies the element's children into it as lists (see the definition).
void copyNodeValuesToScriptTable(lua_State* L, CDataNode* element, const char* skipName);
// Sets the element's "extension" or "ruleset" attribute to the extension or ruleset being loaded.
void stampScriptElementSource(CDataNode* element);
// Stamps "script" elements with the ruleset or extension being loaded and records their files.
void registerScriptFiles(CDataNode* element);
