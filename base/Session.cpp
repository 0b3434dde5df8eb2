/*
 * Builds the campaign and cache paths afresh on each call from the data folder and the stored file
 * name, and lists each loaded file once, in order of first loading.
 */
#include "base/Session.h"

#include "base/Globals.h"

#include <algorithm>

CSession gSession;

void CSession::setCampaign(const std::string& name, const std::string& fileName)
{
    m_campaignName = name;
    m_campaignFileName = fileName;
}

std::string CSession::getCampaignFolder() const
{
    return gDataDir + "campaigns/" + m_campaignFileName + "/";
}

std::string CSession::getClientCacheFolder() const
{
    return gDataDir + "cache/" + m_campaignFileName + "/";
}

std::string CSession::getClientCacheArchivePath() const
{
    return getClientCacheFolder() + "campaign.dat";
}

void CSession::addLoadedFile(const std::string& fileName)
{
    if (fileName.empty())
        return;
    std::string path = fileName;
    std::replace(path.begin(), path.end(), '\\', '/');
    // The hook runs before the duplicate check, so it gets repeats too: "a\b" and then "a/b" call
    // it twice but leave one entry, "a/b".
    if (m_loadedFileHook)
        m_loadedFileHook(path);
    if (m_loadedFileSet.insert(path).second)
        m_loadedFiles.push_back(path);
}
