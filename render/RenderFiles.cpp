#include "render/RenderFiles.h"

#include "base/Session.h"
#include "io/DataFile.h"
#include "render/ResourceTable.h"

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
    bytes.clear();
    if (name.empty())
        return false;
    CDataFilePtr file = openRulesetDataFile(name);
    if (!file || !file->getBuffer())
        return false;
    bytes.assign(reinterpret_cast<const char*>(file->getBuffer()), file->getSize());
    return true;
}

void recordLoadedFile(const std::string& path)
{
    if (renderServices().addLoadedFile)
        renderServices().addLoadedFile(path);
    else
        gSession.addLoadedFile(path);
}

int renderLoadingVersion()
{
    return renderServices().getLoadingVersion ? renderServices().getLoadingVersion() : 3003;
}

CBitmapFrame* findRenderFrame(const std::string& name)
{
    return renderServices().findFrame ? renderServices().findFrame(name) : gResourceTable.findFrame(name);
}

CTextState* findRenderFont(const std::string& name)
{
    return renderServices().findFont ? renderServices().findFont(name) : gResourceTable.findFont(name);
}
