#include "script/ScriptFileSource.h"

namespace
{
IScriptFileSource* gScriptFileSource = nullptr;
}

IScriptFileSource* setScriptFileSource(IScriptFileSource* source)
{
    IScriptFileSource* previous = gScriptFileSource;
    gScriptFileSource = source;
    return previous;
}

IScriptFileSource* scriptFileSource()
{
    return gScriptFileSource;
}
