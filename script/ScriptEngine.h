// The one Lua 5.1 state that runs every ruleset, extension and launcher script: its creation and close,
// the sandbox environment, the script packages with their init and close passes, and the persistent
// script tables ("GlobalRegistry", "CampaignRegistry", "LauncherRegistry").
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct lua_State;
class CDataNode;

extern lua_State* gScriptState;
// Address of a small heap block; as a light userdata it is the registry key of the sandbox table.
extern void* gSandboxEnvKey;
// Package name -> registry key (address of a small heap block); system and script packages.
extern std::map<std::string, void*> gScriptPackages;
// Registry keys of the script packages in load order.
extern std::vector<void*> gScriptPackageOrder;

void createScriptState();
// Publishes the system packages in their fixed order: Input, User, Interface, Module, Extension, Comm,
// Token, Debug, then DB in a game session or Launcher in the launcher. Each subsystem installs the
// publisher of its manager (create the face, registerScriptPackage, pop).
void publishScriptPackages();
using ScriptPackagePublisher = void (*)();
void setScriptPackagePublisher(const char* name, ScriptPackagePublisher publisher);
// With the package value on top of the stack: stores it in the registry, the globals and the sandbox.
// Returns its key; a null name does nothing and returns null. The value stays on the stack.
void* registerScriptPackage(const char* name);
// Loads the package of a ruleset's or extension's "script" element (replacing one of the same name).
void loadScriptPackage(CDataNode* scriptElement);
// Drops a package by name: registry entry, map entry and place in the load order.
void removeScriptPackage(const std::string& name);
void initScriptPackages();
void closeScriptState();
void loadScriptRegistry(const char* globalName, const char* fileName, bool inDataDir);
void saveScriptRegistries(bool writeGlobal, bool writeCampaign, bool campaignFlag);
// Gives the table on top of the stack a new metatable whose __index is the sandbox.
void setSandboxMetatable(lua_State* L);

// The one way source text becomes a chunk: precompiled chunks (first byte 0x1B) are refused, since
// content reaches clients from the host and Lua 5.1 runs bytecode unchecked. Returns 0 with the chunk
// pushed, or non-zero with the error message pushed.
int loadScriptChunk(lua_State* L, const char* text, size_t length, const char* chunkName);
// Calls the function below nargs arguments in protected mode. On error logs the message (Script, Error),
// pops it and returns false; on success leaves nresults results.
bool callScriptProtected(lua_State* L, int nargs, int nresults);
// A script's number as an int within [low, high]: NaN gives 0 and values outside are held at the nearer
// end, since converting a double outside int's range is undefined.
int clampScriptNumber(double value, int low, int high);

// Appends the persistent-table form of the value at the index (depth: indentation, 0 at the top).
void writeScriptValue(lua_State* L, int index, int depth, std::string& out);
