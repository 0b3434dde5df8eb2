#include "platform/PortMapper.h"

#include "base/Log.h"
#include "platform/LocalAddress.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace qmplat
{
namespace
{
// The router found by the last successful add, kept for the removal.
class CUpnpBackend : public IPortMapBackend
{
public:
    bool addMapping(int port, const std::string& description) override
    {
        forget();
        int error = 0;
        // Only gateways are searched for: each kind asked for waits the whole delay when nobody answers.
        static const char* const kGatewayKinds[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                                    "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
                                                    nullptr};
        UPNPDev* devices = upnpDiscoverDevices(kGatewayKinds, CPortMapper::kDiscoverMs, nullptr, nullptr, 0,
                                               0, 2, &error, 0);
        if (devices == nullptr)
            return false;
        char lanAddress[64] = {};
        // Any answer but "nothing found" filled the URLs, which forget() frees. A gateway that says it is
        // not connected (or sits behind a private address) is still asked: it may be wrong about itself.
#if MINIUPNPC_API_VERSION >= 18
        // 1 connected, 2 connected with a private WAN address, 3 not connected, 4 no gateway.
        char wanAddress[64] = {};
        int found = UPNP_GetValidIGD(devices, &m_urls, &m_data, lanAddress, sizeof lanAddress, wanAddress,
                                     sizeof wanAddress);
        const bool gateway = found >= 1 && found <= 3;
#else
        // 1 connected, 2 not connected, 3 no gateway.
        int found = UPNP_GetValidIGD(devices, &m_urls, &m_data, lanAddress, sizeof lanAddress);
        const bool gateway = found == 1 || found == 2;
#endif
        freeUPNPDevlist(devices);
        if (found == 0)
            return false;
        m_haveRouter = true;
        if (!gateway)
        {
            forget();
            return false;
        }
        // The address the router sees this computer under; the name's address only when it gave none.
        std::string internal = lanAddress[0] != '\0' ? std::string(lanAddress) : getLocalAddressText();
        if (internal.empty())
        {
            forget();
            return false;
        }
        std::string portText = std::to_string(port);
        int result =
            UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype, portText.c_str(),
                                portText.c_str(), internal.c_str(), description.c_str(), "TCP", nullptr, "0");
        if (result != UPNPCOMMAND_SUCCESS)
        {
            forget();
            return false;
        }
        return true;
    }

    bool removeMapping(int port) override
    {
        if (!m_haveRouter)
            return false;
        std::string portText = std::to_string(port);
        int result = UPNP_DeletePortMapping(m_urls.controlURL, m_data.first.servicetype, portText.c_str(),
                                            "TCP", nullptr);
        forget();
        return result == UPNPCOMMAND_SUCCESS;
    }

private:
    void forget()
    {
        if (m_haveRouter)
            FreeUPNPUrls(&m_urls);
        m_haveRouter = false;
        m_urls = UPNPUrls{};
        m_data = IGDdatas{};
    }

    bool m_haveRouter = false;
    UPNPUrls m_urls{};
    IGDdatas m_data{};
};

struct SJob
{
    bool add = false;
    int port = 0;
    std::string description;
};

// Shared by the main thread and the worker; never destroyed, since the worker may outlive main().
struct SMapperState
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<SJob> jobs;
    bool busy = false;
    // A removal of a mapping the router holds is running.
    bool removing = false;
    bool workerStarted = false;
    std::map<int, EPortMapState> states;
    // The ports the router maps for us (the worker's knowledge, for removals).
    std::set<int> mapped;
    IPortMapBackend* backend = nullptr;
};

SMapperState& mapperState()
{
    static SMapperState* state = new SMapperState;
    return *state;
}

IPortMapBackend* upnpBackend()
{
    static CUpnpBackend* backend = new CUpnpBackend;
    return backend;
}

void runWorker(SMapperState* state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;)
    {
        state->wake.wait(lock, [state] { return !state->jobs.empty(); });
        SJob job = state->jobs.front();
        state->jobs.pop_front();
        state->busy = true;
        IPortMapBackend* backend = state->backend != nullptr ? state->backend : upnpBackend();
        bool wasMapped = !job.add && state->mapped.erase(job.port) > 0;
        state->removing = wasMapped;
        lock.unlock();
        bool ok = false;
        if (job.add)
            ok = backend->addMapping(job.port, job.description);
        else if (wasMapped)
            backend->removeMapping(job.port);
        lock.lock();
        if (job.add && ok)
            state->mapped.insert(job.port);
        // A later add of the port still waiting keeps it pending.
        bool addWaiting = false;
        for (const SJob& waiting : state->jobs)
            addWaiting = addWaiting || (waiting.add && waiting.port == job.port);
        if (!addWaiting)
            state->states[job.port] = !job.add ? EPortMapState::None
                                      : ok     ? EPortMapState::Mapped
                                               : EPortMapState::Failed;
        state->busy = false;
        state->removing = false;
        state->done.notify_all();
    }
}
} // namespace

CPortMapper& CPortMapper::get()
{
    static CPortMapper* mapper = new CPortMapper;
    return *mapper;
}

void CPortMapper::requestAdd(int port, const std::string& description)
{
    SMapperState& state = mapperState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Test runs set QM_NO_ROUTER: no router is searched for, so nothing leaves the machine.
    if (state.backend == nullptr && std::getenv("QM_NO_ROUTER") != nullptr)
    {
        logMessage("Port mapping of port " + std::to_string(port) + " skipped: QM_NO_ROUTER asks no router",
                   kLogNetwork, kLogNotice);
        state.states[port] = EPortMapState::Failed;
        return;
    }
    state.jobs.push_back(SJob{true, port, description});
    state.states[port] = EPortMapState::Pending;
    if (!state.workerStarted)
    {
        std::thread(runWorker, &state).detach();
        state.workerStarted = true;
    }
    state.wake.notify_one();
}

void CPortMapper::requestRemove(int port)
{
    SMapperState& state = mapperState();
    std::lock_guard<std::mutex> lock(state.mutex);
    EPortMapState current = state.states[port];
    if (current == EPortMapState::None)
        return;
    if (current == EPortMapState::Failed)
    {
        state.states[port] = EPortMapState::None;
        return;
    }
    // An add still waiting in the queue is simply dropped.
    for (auto job = state.jobs.begin(); job != state.jobs.end(); ++job)
    {
        if (job->add && job->port == port)
        {
            state.jobs.erase(job);
            state.states[port] = EPortMapState::None;
            return;
        }
    }
    state.jobs.push_back(SJob{false, port, {}});
    state.wake.notify_one();
}

EPortMapState CPortMapper::getState(int port) const
{
    SMapperState& state = mapperState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.states.find(port);
    return found == state.states.end() ? EPortMapState::None : found->second;
}

bool CPortMapper::waitForRemovals(uint64_t milliseconds)
{
    SMapperState& state = mapperState();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Only the removal of a mapping that exists is waited for, never an add still searching for a router.
    auto removalLeft = [&state]
    {
        if (state.removing)
            return true;
        for (const SJob& job : state.jobs)
        {
            if (!job.add && state.mapped.count(job.port) != 0)
                return true;
        }
        return false;
    };
    return state.done.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !removalLeft(); });
}

bool CPortMapper::waitIdle(uint64_t milliseconds)
{
    SMapperState& state = mapperState();
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.done.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [&state] { return !state.busy && state.jobs.empty(); });
}

IPortMapBackend* CPortMapper::setBackend(IPortMapBackend* backend)
{
    SMapperState& state = mapperState();
    std::lock_guard<std::mutex> lock(state.mutex);
    IPortMapBackend* previous = state.backend;
    state.backend = backend;
    return previous;
}
} // namespace qmplat
