// The one Lua 5.1 state that runs every ruleset, extension and launcher script: its creation and close,
// the sandbox environment, the script packages with their init and close passes, and the persistent
// script tables ("GlobalRegistry", "CampaignRegistry", "LauncherRegistry").
#pragma once

#include <cstddef>
#include <cstdint>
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

// Where a system package is published: everywhere, only in a game session, or only in the launcher.
enum class EScriptPackageScope
{
    Always,
    Session,
    Launcher,
};
// One system package: its name and the function that publishes its manager's face (create the face,
// registerScriptPackage, pop).
struct SScriptPackageEntry
{
    const char* name;
    EScriptPackageScope scope;
    void (*publish)();
};
// The system packages in publishing order; app/ installs its list at start-up (the list is kept, not
// copied).
void setScriptPackageList(const SScriptPackageEntry* entries, size_t count);
// The installed list (null before app/ installs one) and its length.
const SScriptPackageEntry* scriptPackageList(size_t& count);
// Publishes the installed list's packages that belong to the current mode, in order.
void publishScriptPackages();
// With the package value on top of the stack: stores it in the registry, the globals and the sandbox.
// Returns its key; a null name does nothing and returns null. The value stays on the stack.
void* registerScriptPackage(const char* name);
// Loads the package of a ruleset's or extension's "script" element (replacing one of the same name).
void loadScriptPackage(CDataNode* scriptElement);
// Drops a package by name: registry entry, map entry and place in the load order.
void removeScriptPackage(const std::string& name);
void initScriptPackages();
void closeScriptState();
// Called by closeScriptState before the state goes, so that holders of script values (registry
// references) forget them; a listener is added once.
using ScriptCloseListener = void (*)(lua_State* L);
void addScriptCloseListener(ScriptCloseListener listener);
void loadScriptRegistry(const char* globalName, const char* fileName, bool inDataDir);
void saveScriptRegistries(bool writeGlobal, bool writeCampaign, bool campaignFlag);
// Gives the table on top of the stack a new metatable whose __index is the sandbox.
void setSandboxMetatable(lua_State* L);

// The one way source text becomes a chunk: precompiled chunks (first byte 0x1B) are refused, since
// content reaches clients from the host and Lua 5.1 runs bytecode unchecked. Returns 0 with the chunk
// pushed, or non-zero with the error message pushed.
int loadScriptChunk(lua_State* L, const char* text, size_t length, const char* chunkName);
// Every call from the system into Lua: lua_pcall's protected call and status, and the time limit. When
// the outermost such call runs longer than the limit, Lua code stops with the script error "script ran
// too long" (calls nested inside it count towards its time).
int protectedScriptCall(lua_State* L, int nargs, int nresults);
// For C functions that can run long without a Lua instruction (the pattern matcher), asked every so
// often: null while the outermost call may go on; once it has passed its time limit ("script ran too
// long") or the program was asked to end while it ran, the message the function stops with, as Lua code
// is stopped with it.
const char* scriptCallStopReason(lua_State* L);
// The time limit of one call from the system into Lua ("ScriptTimeLimit"; 10 seconds unless set).
void setScriptTimeLimit(uint32_t seconds);
// The memory one script state may hold ("ScriptMemoryLimit" in MB; 1 GB unless set). An allocation past it
// fails, and the script gets Lua's "not enough memory" error.
void setScriptMemoryLimit(uint64_t bytes);
// Bytes the current script state holds.
uint64_t getScriptMemoryUsed();
// Calls the function below nargs arguments through protectedScriptCall. On error logs the message
// (Script, Error), pops it and returns false; on success leaves nresults results.
bool callScriptProtected(lua_State* L, int nargs, int nresults);
// A script's number as an int within [low, high]: NaN gives 0 and values outside are held at the nearer
// end, since converting a double outside int's range is undefined.
int clampScriptNumber(double value, int low, int high);

// Appends the persistent-table form of the value at the index (depth: indentation, 0 at the top). A
// table is written once: where it comes again (shared or in a cycle) its entry is left out. An entry
// that would take the text past 64 MB is left out with a log line; the rest is written.
void writeScriptValue(lua_State* L, int index, int depth, std::string& out);
