#include "render/RenderFiles.h"

#include <cstdio>

bool readRenderFileBytes(const std::string& path, std::string& bytes)
{
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

SRenderServices& renderServices()
{
    static SRenderServices services;
    return services;
}

bool readRenderResource(const std::string& name, std::string& bytes)
{
    if (renderServices().openRulesetDataFile)
        return renderServices().openRulesetDataFile(name, bytes);
    return !name.empty() && readRenderFileBytes(name, bytes);
}

void recordLoadedFile(const std::string& path)
{
    if (renderServices().addLoadedFile)
        renderServices().addLoadedFile(path);
}

int renderLoadingVersion()
{
    return renderServices().getLoadingVersion ? renderServices().getLoadingVersion() : 3003;
}
