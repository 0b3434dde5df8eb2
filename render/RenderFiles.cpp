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

CSeam<IRenderServices>& renderServices()
{
    static CSeam<IRenderServices> services;
    return services;
}

bool readRenderResource(const std::string& name, std::string& bytes)
{
    return renderServices()->openRulesetDataFile(name, bytes);
}

void recordLoadedFile(const std::string& path)
{
    renderServices()->addLoadedFile(path);
}

int renderLoadingVersion()
{
    return renderServices()->getLoadingVersion();
}

CBitmapFrame* findRenderFrame(const std::string& name)
{
    return renderServices()->findFrame(name);
}

CTextState* findRenderFont(const std::string& name)
{
    return renderServices()->findFont(name);
}
