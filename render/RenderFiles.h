// The few services the drawing layer needs from the content and session layers: reading a file of the
// content being loaded, recording it as loaded, the loading version and the registry look-ups. Each is a
// replaceable function so that the drawing classes stand alone; start-up installs the real ones.
#pragma once

#include <string>

class CBitmapFrame;
class CTextState;

// Reads a whole file from disk; false when it cannot be read.
bool readRenderFileBytes(const std::string& path, std::string& bytes);

struct SRenderServices
{
    // Reads a resource file of the content being loaded (ruleset, extension or launcher archive).
    bool (*openRulesetDataFile)(const std::string& name, std::string& bytes) = nullptr;
    // Records a file of the content being loaded.
    void (*addLoadedFile)(const std::string& path) = nullptr;
    // The version (major * 1000 + minor) of the content being loaded.
    int (*getLoadingVersion)() = nullptr;
    CBitmapFrame* (*findFrame)(const std::string& name) = nullptr;
    CTextState* (*findFont)(const std::string& name) = nullptr;
};

// The services in force; unset members fall back to openRulesetDataFile, the session's loaded files,
// version 3003 and the resource table.
SRenderServices& renderServices();

bool readRenderResource(const std::string& name, std::string& bytes);
void recordLoadedFile(const std::string& path);
int renderLoadingVersion();
CBitmapFrame* findRenderFrame(const std::string& name);
CTextState* findRenderFont(const std::string& name);
