// Asks the router, through UPnP, to forward a TCP port to this computer and to stop doing so. The talk
// with the router runs on a worker thread of its own with time-outs; the main thread only queues requests
// and reads their outcome, so a network without a router costs it nothing.
#pragma once

#include <cstdint>
#include <string>

namespace qmplat
{
enum class EPortMapState
{
    None,
    Pending,
    Mapped,
    Failed,
};

// What talks to the router (called on the worker thread); tests install one of their own.
class IPortMapBackend
{
public:
    virtual ~IPortMapBackend() = default;
    virtual bool addMapping(int port, const std::string& description) = 0;
    virtual bool removeMapping(int port) = 0;
};

class CPortMapper
{
public:
    // How long the search for a router waits for answers.
    static constexpr int kDiscoverMs = 2000;

    // The one mapper of the process; it lives until the process ends, as its worker does.
    static CPortMapper& get();

    // With QM_NO_ROUTER in the environment (test runs) and no backend of a test's own, no router is
    // asked: the add fails at once with a notice in the log.
    void requestAdd(int port, const std::string& description);
    // Undoes the mapping of the port once its pending add has ended; an add that has not started yet is
    // dropped, and a mapping that failed needs nothing.
    void requestRemove(int port);
    EPortMapState getState(int port) const;
    // Waits up to the given time while the removal of a mapping the router holds is queued or running
    // (the program's exit, so that the router forgets it); true when none is left.
    bool waitForRemovals(uint64_t milliseconds);
    // Waits up to the given time for all queued work; true when none is left.
    bool waitIdle(uint64_t milliseconds);

    // Null puts the UPnP backend back; returns the one it replaces. Change it only while idle.
    IPortMapBackend* setBackend(IPortMapBackend* backend);

private:
    CPortMapper() = default;
};
} // namespace qmplat
