#include "content/ExtensionManager.h"

#include "content/ContentFile.h"

CExtensionManager gExtensionManager;

bool CExtensionManager::openExtensionFile(const std::string& extensionName, const std::string& fileName,
                                          std::string& text)
{
    return readContentPackageFile("extensions/", extensionName, fileName, text);
}
