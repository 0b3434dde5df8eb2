// The port mapper: the router is asked on a worker thread while a stepped main loop goes on, removals
// wait for the pending add, and a test run asks no router at all.
#include "platform/PortMapper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using qmplat::CPortMapper;
using qmplat::EPortMapState;

// A router that answers only when the test opens the gate.
class CGatedBackend : public qmplat::IPortMapBackend
{
public:
    bool addMapping(int port, const std::string& description) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_calls.push_back("add " + std::to_string(port) + " " + description);
        m_gate.wait(lock, [this] { return m_open; });
        return m_answer;
    }
    bool removeMapping(int port) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("remove " + std::to_string(port));
        return true;
    }
    void open(bool answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_answer = answer;
        m_gate.notify_all();
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_open = false;
    bool m_answer = false;
    std::vector<std::string> m_calls;
};

// One turn of a main loop that reads the mapping's state as the launcher does once a frame.
EPortMapState step(int port)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return CPortMapper::get().getState(port);
}

class PortMapperTest : public ::testing::Test
{
protected:
    void SetUp() override { m_previous = CPortMapper::get().setBackend(&m_router); }
    void TearDown() override
    {
        m_router.open(false);
        EXPECT_TRUE(CPortMapper::get().waitIdle(10000));
        CPortMapper::get().setBackend(m_previous);
    }

    CGatedBackend m_router;
    qmplat::IPortMapBackend* m_previous = nullptr;
};
} // namespace

TEST_F(PortMapperTest, TheMainLoopGoesOnWhileTheRouterIsAsked)
{
    CPortMapper& mapper = CPortMapper::get();
    mapper.requestAdd(42001, "Quillmoor");
    // The router has not answered: every turn of the loop sees the request pending and goes on.
    for (int turn = 0; turn < 200; ++turn)
        ASSERT_EQ(step(42001), EPortMapState::Pending) << turn;
    m_router.open(true);
    EPortMapState state = EPortMapState::Pending;
    for (int turn = 0; turn < 10000 && state == EPortMapState::Pending; ++turn)
        state = step(42001);
    EXPECT_EQ(state, EPortMapState::Mapped);
    mapper.requestRemove(42001);
    EXPECT_TRUE(mapper.waitForRemovals(10000));
    EXPECT_EQ(mapper.getState(42001), EPortMapState::None);
    EXPECT_EQ(m_router.calls(), (std::vector<std::string>{"add 42001 Quillmoor", "remove 42001"}));
}

TEST_F(PortMapperTest, RemovalsFollowThePendingAddAndSkipWhatWasNeverMapped)
{
    CPortMapper& mapper = CPortMapper::get();
    mapper.requestAdd(42002, "Quillmoor");
    mapper.requestAdd(42003, "Quillmoor");
    for (int turn = 0; turn < 5000 && m_router.calls().empty(); ++turn)
        step(42002);
    // 42002 is with the router, 42003 still waits in the queue and is simply dropped.
    mapper.requestRemove(42003);
    EXPECT_EQ(mapper.getState(42003), EPortMapState::None);
    // The removal of 42002 waits for its add, which fails: the router is not asked to remove anything.
    mapper.requestRemove(42002);
    EXPECT_EQ(mapper.getState(42002), EPortMapState::Pending);
    m_router.open(false);
    EXPECT_TRUE(mapper.waitIdle(10000));
    EXPECT_EQ(mapper.getState(42002), EPortMapState::None);
    EXPECT_EQ(m_router.calls(), (std::vector<std::string>{"add 42002 Quillmoor"}));
    // A failed mapping needs no removal at all.
    mapper.requestAdd(42004, "Quillmoor");
    EXPECT_TRUE(mapper.waitIdle(10000));
    EXPECT_EQ(mapper.getState(42004), EPortMapState::Failed);
    mapper.requestRemove(42004);
    EXPECT_EQ(mapper.getState(42004), EPortMapState::None);
    EXPECT_TRUE(mapper.waitIdle(10000));
    EXPECT_EQ(m_router.calls().size(), 2u);
}

// Test runs ask no router (QM_NO_ROUTER, which the test main sets for every test process and the harness
// for the program): with the UPnP backend in place the add fails at once, says so in a notice, and no
// search is sent; a removal afterwards leaves nothing to wait for at exit.
TEST(PortMapperNoRouterTest, TheMappingFailsWithoutASearchAndANotice)
{
    ASSERT_NE(std::getenv("QM_NO_ROUTER"), nullptr);
    CPortMapper& mapper = CPortMapper::get();
    mapper.setBackend(nullptr);
    CLogCapture log;
    mapper.requestAdd(42005, "Quillmoor");
    EXPECT_EQ(mapper.getState(42005), EPortMapState::Failed);
    EXPECT_TRUE(mapper.waitIdle(0));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Network Notice: Port mapping of port 42005 skipped: QM_NO_ROUTER asks no router"}));
    mapper.requestRemove(42005);
    EXPECT_TRUE(mapper.waitForRemovals(0));
    EXPECT_EQ(mapper.getState(42005), EPortMapState::None);
}
