#include "script/ScriptSyntax.h"

#include "script/ScriptEngine.h"

#include <lua.hpp>

bool checkScriptSyntax(const std::string& text, const std::string& chunkName, std::string& error)
{
    // A state of its own: compiling runs nothing, and the session's state is left as it is.
    lua_State* L = luaL_newstate();
    if (L == nullptr)
    {
        error = chunkName + ": no memory for a script state";
        return false;
    }
    bool compiled = loadScriptChunk(L, text.data(), text.size(), chunkName.c_str()) == 0;
    if (!compiled)
    {
        const char* message = lua_tostring(L, -1);
        error = message ? message : chunkName + ": does not compile";
    }
    lua_close(L);
    return compiled;
}
