// The one set of helpers every C function that Lua calls is built from: the entry that runs a body and
// raises its script error only after the body's C++ frames are gone (C++ exceptions included), and the
// argument readers with the standard error texts.
//
// Naming: a script function's body is named by the face it belongs to and its script name
// (dbGetPath for DB.getPath, nodeGetPath for a node's getPath, inputGetDragData for Input.getDragData);
// the table that lists a face's functions is k<Face>Functions, each entry {"scriptName", scriptEntry<body>}.
#pragma once

#include <string>

struct lua_State;

// Lua raises errors with longjmp, which skips C++ destructors. A body therefore reports an error by
// returning kScriptFault after one of the fail functions below (or a reader) recorded it; scriptEntry
// raises it once the body has returned. A C++ exception leaving the body becomes a script error too.
constexpr int kScriptFault = -1;

// Formats the message of a script error (the text is cut at 255 bytes); returns kScriptFault.
int failScript(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, raised with the calling script's position in front ("chunk:line: "), as luaL_error does.
int failScriptAt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "%s: Missing parameter %d" and "%s: Invalid parameter %d" with the function's script name.
int failMissingParameter(const char* name, int index);
int failInvalidParameter(const char* name, int index);
// Lua's standard error for an argument of the wrong kind ("bad argument #1 to 'f' (string expected, got
// nil)"), naming the value the argument holds now; returns kScriptFault.
int failArgType(lua_State* L, int index, const char* expected);
// The same for a value inside a table argument, naming that value and its key: "bad argument #2 to 'f'
// (string expected at [1], got boolean)". Stack: key at keyIndex, value at valueIndex.
int failArgValueType(lua_State* L, int index, int keyIndex, int valueIndex, const char* expected);
// Lua's standard error for a bad argument with its own complaint ("bad argument #2 to 'f' (value
// expected)"); the text must outlive the raise (a literal).
int failArgError(int index, const char* message);
// Records the exception being handled (call only inside a catch block); returns kScriptFault.
int failCurrentException();
// Raises the recorded fault; never returns.
int raiseScriptFault(lua_State* L);

template <int (*Body)(lua_State*)> int scriptEntry(lua_State* L)
{
    int results = kScriptFault;
    try
    {
        results = Body(L);
    }
    catch (...)
    {
        results = failCurrentException();
    }
    return results >= 0 ? results : raiseScriptFault(L);
}

// Whether an argument was given is decided here and nowhere else: nils at the end of the call do not
// count, so f(x, nil) has one argument and f(nil) none, and an explicit nil means the same as leaving the
// argument out. Call these before the body pushes anything.
//
// How many arguments the script gave.
int scriptArgumentCount(lua_State* L);
// Whether argument index was given.
bool scriptArgumentGiven(lua_State* L, int index);
// The index of the last argument given; 1 when none was, so that a reader reports it missing.
int lastScriptArgument(lua_State* L);
// Whether the script wrote argument index at all, an explicit nil included: only for the few arguments
// whose nil has a meaning of its own (a nil node argument of DB, a nil value that clears a node, a nil
// flag that clears the static or public flag) or an error of its own (a nil filter table of
// dialogFileOpen, a nil third argument of dialogMessage).
bool scriptArgumentWritten(lua_State* L, int index);
// How many arguments the script wrote, nils at the end included: only for a function that reads its
// arguments by their place from the last one written, whose trailing nil is a placeholder.
int scriptArgumentsWritten(lua_State* L);

// Readers with Lua's own conventions (luaL_checkstring, luaL_checknumber, luaL_optstring): each returns
// false after recording the standard argument error. The string stays valid while the argument is on
// the stack; a number argument is turned into a string in place, as Lua does.
bool checkScriptString(lua_State* L, int index, const char*& out);
bool checkScriptNumber(lua_State* L, int index, double& out);
// An argument not given gives fallback.
bool optScriptString(lua_State* L, int index, const char* fallback, const char*& out);

// The argument as text with Lua's own conversion (a string as it is, a number as its text, the slot then
// holding that string); anything else, or an index above the stack, gives "". Text is cut at a zero byte.
std::string getScriptString(lua_State* L, int index);
// The argument (string or number) as a node path, each name through makeNodePath ("enc.2" is "enc.id-2");
// anything else gives "". A number argument stays a number.
std::string scriptArgToXmlName(lua_State* L, int index);
