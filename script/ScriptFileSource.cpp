/*
 * Hands every caller the same seam for reading script files.
 */
#include "script/ScriptFileSource.h"

CSeam<IScriptFileSource>& scriptFileSourceSeam()
{
    // Constructed on first call, so other files' static initialisers can use it.
    static CSeam<IScriptFileSource> seam;
    return seam;
}
