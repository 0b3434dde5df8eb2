// The few services the drawing layer needs from the content and session layers: reading a file of the
// content being loaded, recording it as loaded, the loading version and the registry look-ups, as one
// interface so that the drawing classes stand alone; start-up installs the real ones.
#pragma once

#include "base/Seam.h"

#include <string>

class CBitmapFrame;
class CTextState;

// Reads a whole file from disk; false when it cannot be read.
bool readRenderFileBytes(const std::string& path, std::string& bytes);

class IRenderServices
{
public:
    virtual ~IRenderServices() = default;
    // Reads a resource file of the content being loaded (ruleset, extension or launcher archive).
    virtual bool openRulesetDataFile(const std::string& name, std::string& bytes) = 0;
    // Records a file of the content being loaded.
    virtual void addLoadedFile(const std::string& path) = 0;
    // The version (major * 1000 + minor) of the content being loaded.
    virtual int getLoadingVersion() = 0;
    // The registered frames and fonts.
    virtual CBitmapFrame* findFrame(const std::string& name) = 0;
    virtual CTextState* findFont(const std::string& name) = 0;
};

// The services in force; app/ installs the program's own.
CSeam<IRenderServices>& renderServicesSeam();

bool readRenderResource(const std::string& name, std::string& bytes);
void recordLoadedFile(const std::string& path);
int renderLoadingVersion();
CBitmapFrame* findRenderFrame(const std::string& name);
CTextState* findRenderFont(const std::string& name);
