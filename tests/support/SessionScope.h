// A test's own data folder and session, with the program's ones put back when the scope ends (also when an
// assertion ends the test early).
#pragma once

#include "base/Globals.h"
#include "base/Session.h"

#include <string>

class CSessionScope
{
public:
    CSessionScope(const std::string& dataDir, ENetMode mode, const std::string& campaign)
        : m_savedDataDir(gDataDir), m_savedSession(gSession)
    {
        gDataDir = dataDir;
        gSession.setNetMode(mode);
        gSession.setCampaign(campaign, campaign);
    }
    ~CSessionScope()
    {
        gDataDir = m_savedDataDir;
        gSession = m_savedSession;
    }
    CSessionScope(const CSessionScope&) = delete;
    CSessionScope& operator=(const CSessionScope&) = delete;

private:
    std::string m_savedDataDir;
    CSession m_savedSession;
};
