/*
 * Reads whole disk files into byte strings, and hands resource, version and registry look-ups on
 * to whichever services the shared seam holds.
 */
#include "render/RenderFiles.h"

#include <cstdio>

bool readRenderFileBytes(const std::string& path, std::string& bytes)
{
    // Cleared first, so a failed open leaves an empty string and not the caller's old bytes.
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, got);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // must be asked before the file is closed.
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

CSeam<IRenderServices>& renderServicesSeam()
{
    static CSeam<IRenderServices> services;
    return services;
}

bool readRenderResource(const std::string& name, std::string& bytes)
{
    return renderServicesSeam()->openRulesetDataFile(name, bytes);
}

void recordLoadedFile(const std::string& path)
{
    renderServicesSeam()->addLoadedFile(path);
}

int renderLoadingVersion()
{
    return renderServicesSeam()->getLoadingVersion();
}

CBitmapFrame* findRenderFrame(const std::string& name)
{
    return renderServicesSeam()->findFrame(name);
}

CTextState* findRenderFont(const std::string& name)
{
    return renderServicesSeam()->findFont(name);
}
