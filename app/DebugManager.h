// The Debug script package: Debug.console and Debug.chat print any script values for a ruleset author,
// each value dumped with its kind and, for system objects, their most telling state.
#pragma once

#include "script/ScriptBase.h"

#include <string>

class CDebugManager : public CScriptBase
{
public:
    CDebugManager();
    ~CDebugManager() override;

    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;

    // Creates the face and publishes it as the global package "Debug"; the stack is left as it was.
    void publishScriptPackage();
};

extern CDebugManager gDebugManager;

// The dump of every argument of the running script function, joined by " | ".
std::string dumpScriptArguments(lua_State* L);
// Appends the dump of the value at the index ("none" past the top).
void dumpScriptValue(std::string& out, lua_State* L, int index);

// The details of a script face of that type name (a node's path, a control's value and rectangle...);
// each subsystem installs the writer for its own types. Types without one dump empty details.
using ScriptDumpDetail = void (*)(std::string& out, void* object);
void setScriptDumpDetail(const char* typeName, ScriptDumpDetail writer);
