// Shared fixture of the database tests: a clean database and session mode per test, a recorder of node
// events as the DB path handlers would see them, and a recording observer.
#pragma once

#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseNodeObserver.h"
#include "database/DataBaseValue.h"
#include "database/ModuleRoots.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Records every node event as "event path" (plus " child" or " true/false" where the event has them).
class CEventRecorder : public IDataBaseEventHandlers
{
public:
    // There is one slot for handlers, so a second recorder takes over from the first, and
    // destroying either one empties the slot.
    CEventRecorder() { gDataBaseManager.setEventHandlers(this); }
    ~CEventRecorder() override { gDataBaseManager.setEventHandlers(nullptr); }
    // Claiming handlers for every event and path keeps the manager from leaving out events that no
    // script listens to.
    bool hasPathHandlers(ENodeEvent) override { return true; }
    void firePathHandlers(ENodeEvent event, const std::string& path, CDataBaseNode* node,
                          CDataBaseNode* child, bool flag) override
    {
        std::string line = std::string(nodeEventName(event)) + " " + path;
        if (event == kEventOnChildAdded && child)
            line += " " + child->getName();
        if (event == kEventOnChildUpdate)
            line += flag ? " true" : " false";
        // The line is stored before the hook runs, so a hook that looks at events finds its own
        // event as the last entry.
        events.push_back(line);
        if (onEvent)
            onEvent(event, node);
    }
    void firePackageIntegrityChange(CDataBaseNode* node) override
    {
        events.push_back("DB.onIntegrityChange " + node->getFullPath(true));
    }
    size_t count(const std::string& prefix) const
    {
        // Counts by prefix, so "onChildAdded a" also matches paths that merely begin with a. End
        // the prefix with a space to match one path exactly.
        size_t n = 0;
        for (const std::string& e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<std::string> events;
    std::function<void(ENodeEvent, CDataBaseNode*)> onEvent;
};

// An observer that leaves the nodes it watches when it dies, as real observers do.
class CTestObserver : public IDataBaseNodeObserver
{
public:
    ~CTestObserver() override
    {
        // Only nodes that still exist are left in the list, because nodeDeleted takes out the
        // others. Without that, this loop would call into deleted nodes.
        for (CDataBaseNode* node : m_watched)
            node->removeObserver(this);
    }
    void watch(CDataBaseNode* node)
    {
        node->addObserver(this);
        m_watched.push_back(node);
    }
    // Removes every entry for the node, so watching the same node twice leaves no dangling pointer
    // behind.
    void nodeDeleted(CDataBaseNode* node) override { std::erase(m_watched, node); }

private:
    std::vector<CDataBaseNode*> m_watched;
};

class CRecordingObserver : public CTestObserver
{
public:
    void nodeDeleted(CDataBaseNode* node) override
    {
        // The base class has to run as well, or the deleted node would stay in its list and be
        // used again in the destructor.
        CTestObserver::nodeDeleted(node);
        calls.push_back("deleted " + node->getName());
    }
    void nodeUpdated(CDataBaseNode* node) override { calls.push_back("updated " + node->getName()); }
    void valueReplaced(CDataBaseNode*, IDataBaseValue*, IDataBaseValue*) override
    {
        calls.push_back("replaced");
    }
    void childAdded(CDataBaseNode* child, CDataBaseNode*) override
    {
        calls.push_back("childAdded " + child->getName());
    }
    void childUpdated(int deep) override { calls.push_back("childUpdated " + std::to_string(deep)); }
    void childCategoriesChanged() override { calls.push_back("childCategoriesChanged"); }
    void integrityChanged(CDataBaseNode* node) override { calls.push_back("integrity " + node->getName()); }
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& c : calls)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
    // Calls are kept in the order they arrive, across all watched nodes, so a test can compare the
    // whole sequence.
    std::vector<std::string> calls;
};

class CDataBaseTest : public ::testing::Test
{
protected:
    // Resetting before as well as after means a test does not depend on how the previous one
    // ended.
    void SetUp() override { resetAll(); }
    void TearDown() override { resetAll(); }

    static void resetAll()
    {
        // Handlers are detached first, so that clearing the database does not report to a
        // recorder. The mode is set to none before the nodes go, and the loaded modules are
        // forgotten after their databases are cleared.
        gDataBaseManager.setEventHandlers(nullptr);
        gSession.setNetMode(kNetModeNone);
        CNetManager::setHasSession(false);
        gInModuleEvent = 0;
        clearDatabase();
        CModuleRoots::forgetLoadedModules();
        gLocalUser.clear();
    }
    static void setMode(ENetMode mode)
    {
        gSession.setNetMode(mode);
        // The mode and the session flag have to agree: every mode except kNetModeNone counts as
        // having a session. Tests should therefore change the mode here and not on gSession
        // directly.
        CNetManager::setHasSession(mode != kNetModeNone);
    }
    static CDataBaseNode* make(const std::string& path, int type = kValueNone)
    {
        // Missing nodes along the path are created too, and an existing node is returned as it is.
        // Notifications are the default ones, so an attached recorder sees the creation.
        return gCampaignRoot->findOrCreateNode(path, false, type, nullptr, kNotifyDefault);
    }
    // Gives nullptr for a path that does not exist and creates nothing, which lets tests check for
    // absence.
    static CDataBaseNode* find(const std::string& path) { return gCampaignRoot->findNodeByPath(path, false); }
    static void setString(CDataBaseNode* node, const std::string& text)
    {
        // The cast is unchecked, so the node must have been made with kValueString. A notification
        // follows only when setValue reports a change.
        auto* value = static_cast<CStringValue*>(node->getValue());
        if (value->setValue(text, false))
            value->notifyChanged(0, kNotifyDefault);
    }
    static void setNumber(CDataBaseNode* node, float number)
    {
        // The node must have been made with kValueNumber, because nothing checks the type before
        // the cast.
        auto* value = static_cast<CNumberValue*>(node->getValue());
        if (value->setValue(number, true))
            value->notifyChanged(0, kNotifyDefault);
    }
    // A module database "name", loaded, with nodes created as the loader would (flags 1, no notifications).
    static CDataBaseNode* moduleRoot(const std::string& name);
    // Creates only what the path needs and returns its last node. The text is used for
    // kValueString alone and ignored for other types.
    static CDataBaseNode* loadModuleNode(const std::string& module, const std::string& path,
                                         int type = kValueNone, const std::string& text = "");
};
