// Where the script engine and the early compile of control scripts find the text of a script file that a
// ruleset's or an extension's element names: the resource registry keeps them. app/ installs the
// implementation.
#pragma once

#include "base/Seam.h"

#include <string>

class IScriptFileSource
{
public:
    virtual ~IScriptFileSource() = default;
    // False when the content has no such file.
    virtual bool readScriptFile(const std::string& ruleset, const std::string& extension,
                                const std::string& file, std::string& text) = 0;
};

CSeam<IScriptFileSource>& scriptFileSourceSeam();
