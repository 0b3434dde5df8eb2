// A client's downloads of its host's module files: the module manager's requests become downloads of the
// host's file server into the client's cache of the module, each data file checked against the digest
// the host announced for it.
#pragma once

#include "content/ModuleManager.h"

class CModuleDownloads : public IModuleDownloads
{
public:
    void requestModuleFile(const std::string& remoteName, EModuleTransfer type) override;
};
