// Stand-ins that tests put over one seam for their lifetime; the rest of the seam goes to the program's
// own implementation, which is installed again when the stand-in ends.
#pragma once

#include "io/DataFile.h"

#include <functional>
#include <string>

// Module files come from the test (none without an opener).
class CModuleFileSource : public IContentFileSource
{
public:
    using Opener = std::function<CDataFilePtr(const std::string& module, const std::string& name)>;

    CModuleFileSource() : m_previous(setContentFileSource(this)) {}
    ~CModuleFileSource() override { setContentFileSource(m_previous); }
    CModuleFileSource(const CModuleFileSource&) = delete;
    CModuleFileSource& operator=(const CModuleFileSource&) = delete;

    CDataFilePtr openModuleFile(const std::string& module, const std::string& name) override
    {
        return open ? open(module, name) : nullptr;
    }
    bool hasHostRights() override { return m_previous->hasHostRights(); }
    bool readRulesetFile(const std::string& ruleset, const std::string& name, std::string& text) override
    {
        return m_previous->readRulesetFile(ruleset, name, text);
    }
    bool readExtensionFile(const std::string& extension, const std::string& name, std::string& text) override
    {
        return m_previous->readExtensionFile(extension, name, text);
    }

    Opener open;

private:
    IContentFileSource* m_previous;
};
