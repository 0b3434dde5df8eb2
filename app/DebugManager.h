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

// The details of a script face of that type name (a node's path, a control's value and rectangle...).
// Types without a writer dump empty details. A writer that dumps script values of the object (the drag
// data's custom value) pushes them and calls dumpScriptValue, which joins the dump in progress.
using ScriptDumpDetail = void (*)(std::string& out, void* object, lua_State* L);
void setScriptDumpDetail(const char* typeName, ScriptDumpDetail writer);
// The writers of the system's own types: nodes, controls, widgets, windows, tokens and drag data.
void installScriptDumpDetails();
