// The extension registry, in the small form the script bridge needs so far: which extension the
// definition loader is reading, and reading an extension's files. The extension subsystem grows it.
#pragma once

#include "base/Session.h"

#include <string>

class CExtensionManager
{
public:
    // The extension whose definitions the loader is reading; empty otherwise.
    const std::string& getLoadingExtensionName() const { return gSession.getLoadingExtensionName(); }
    void setLoadingExtensionName(const std::string& name) { gSession.setLoadingExtensionName(name); }

    // Reads a file of an extension. Until extensions are discovered, an extension is its folder under
    // "extensions/" in the data directory.
    static bool openExtensionFile(const std::string& extensionName, const std::string& fileName,
                                  std::string& text);
};

extern CExtensionManager gExtensionManager;
