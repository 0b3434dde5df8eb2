// The network manager's usage report and its requests for a port mapping.
#include "protocol/NetManager.h"

#include "base/Globals.h"
#include "platform/Clock.h"
#include "protocol/NetSessionHost.h"
#include "protocol/NetUser.h"
#include "protocol/WebRequest.h"

namespace
{
constexpr const char* kMappingDescription = "Quillmoor";
} // namespace

ESessionReport CNetManager::sendSessionReport()
{
    CNetManager* self = get();
    uint64_t now = qmplat::tickCount();
    // A start equal to or later than now counts as no session, which also keeps the unsigned
    // subtraction below from wrapping: start 500 and now 400 would otherwise give a huge elapsed
    // time.
    if (self == nullptr || self->m_sessionStart >= now)
        return ESessionReport::NoSession;
    uint64_t elapsed = now - self->m_sessionStart;
    if (elapsed < SSessionReport::kMinimumMs)
        return ESessionReport::TooShort;
    if (!CWebRequest::isServiceAvailable())
        return ESessionReport::NotConfigured;
    // Walks a copy of the pointer list, so a change to m_users during endUserTime cannot
    // invalidate the loop. This comes before m_connectedSeconds is read for the report.
    for (CNetUser* user : std::vector<CNetUser*>(self->m_users))
        endUserTime(user->getName());
    SSessionReport report;
    report.ruleset = gSession.getRulesetName();
    report.campaign = gSession.getCampaignName();
    report.elapsedMs = elapsed;
    report.connectedSeconds = self->m_connectedSeconds;
    if (INetSessionHost* host = netSessionHostSeam().get())
        host->addSessionReportContent(report);
    std::string url = CWebRequest::makeUrl(report.buildPath());
    if (url.empty())
        return ESessionReport::NotConfigured;
    // Sent means the request was started; its outcome is not checked here.
    startHttpGetThread(url);
    return ESessionReport::Sent;
}

// True means only that a mapping was requested; getPortMappingState tells how it stands.
bool CNetManager::addPortMapping()
{
    if (gGamePort <= 0)
        return false;
    qmplat::CPortMapper::get().requestAdd(gGamePort, kMappingDescription);
    return true;
}

qmplat::EPortMapState CNetManager::getPortMappingState()
{
    return qmplat::CPortMapper::get().getState(gGamePort);
}

bool CNetManager::removePortMapping()
{
    qmplat::CPortMapper& mapper = qmplat::CPortMapper::get();
    // With state None there is nothing to remove, so no request is made.
    if (mapper.getState(gGamePort) == qmplat::EPortMapState::None)
        return false;
    mapper.requestRemove(gGamePort);
    return true;
}
