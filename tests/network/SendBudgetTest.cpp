// The send budget without sockets: the test stands for the network manager, filling the users' queues with
// frames caused by named senders (or by the host), telling the budget what was queued and read, and
// charging the queues as the manager does.
#include "protocol/SendBudget.h"

#include "protocol/NetMessage.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
enum class EReader
{
    // It read 2 MB in the last step.
    Reading,
    // It read 4 MB, then nothing for 1.5 s (a client that reads in bursts, or a busy machine).
    Paused,
    // It read 16 KB in the last five seconds.
    Trickling,
    // It reads 512 KB whenever a busy machine runs it, every 1.3 s.
    Steady,
    // It reads 64 KB every 4.9 s (13 KB a second): enough to keep a small queue moving, a sliver of one
    // that writers fill.
    Lurking,
    // Connected, it read 10 MB five and a half seconds ago and nothing since.
    Stalled,
    // Its connection was lost; the seat waits for the user to come back.
    Held,
};

struct SUser
{
    std::string name;
    EReader state;
    // Megabytes waiting in its queue by the sender that caused them ("" for the host's own frames).
    std::vector<std::pair<std::string, double>> waiting;
};

struct SCase
{
    const char* what;
    std::vector<SUser> users;
    std::set<std::string> dropped;
};

// Runs the budget over the users' queues as the manager does and gives the names of the users it drops.
std::vector<CSendBudget::SDrop> dropsOf(const std::vector<SUser>& users)
{
    CNetMessage line("CHATR");
    line.writeString(std::string(60000, 'x'));
    line.prepareFrame();
    CSendBudget budget;
    std::map<std::string, std::list<CNetMessage>> queues;
    std::map<uint32_t, std::string> senders;
    std::vector<std::string> names;
    uint64_t now = 100000;
    for (const SUser& user : users)
    {
        names.push_back(user.name);
        senders[uint32_t(senders.size() + 1)] = user.name;
    }
    auto causeOf = [&](const std::string& name)
    {
        for (const auto& [cause, sender] : senders)
            if (sender == name)
                return cause;
        return 0u;
    };
    // Every queue began to fill six seconds ago and has not emptied since: each reader is judged by what
    // it read.
    const uint64_t filled = now - 6000;
    for (const SUser& user : users)
    {
        std::list<CNetMessage>& queue = queues[user.name];
        for (const auto& [sender, megabytes] : user.waiting)
        {
            uint64_t bytes = 0;
            while (double(bytes) < megabytes * (1 << 20))
            {
                CNetMessage& copy = queue.emplace_back(line.sharedFrame());
                copy.setQueueMarker(-1);
                copy.setCause(causeOf(sender));
                budget.onQueued(user.name, copy.getFrameSize(), bytes == 0 && &copy == &queue.front(),
                                filled);
                bytes += copy.getFrameSize();
            }
        }
        // What it read, and how long ago.
        const std::map<EReader, std::vector<std::pair<uint64_t, uint64_t>>> reads = {
            {EReader::Reading, {{2u << 20, 10}}},
            {EReader::Paused, {{4u << 20, 1500}}},
            {EReader::Trickling, {{16u << 10, 100}}},
            {EReader::Steady,
             {{512u << 10, 5200}, {512u << 10, 3900}, {512u << 10, 2600}, {512u << 10, 1300}}},
            {EReader::Lurking, {{64u << 10, 4950}, {64u << 10, 50}}},
            {EReader::Stalled, {{10u << 20, 5500}}},
        };
        if (auto read = reads.find(user.state); read != reads.end())
        {
            uint64_t total = 0;
            budget.onDelivered(user.name, total, now - read->second.front().second - 100);
            for (const auto& [bytes, ago] : read->second)
                budget.onDelivered(user.name, total += bytes, now - ago);
        }
    }
    // A frame is charged to its sender while the sender is connected.
    auto payerOf = [&](uint32_t cause)
    {
        for (const SUser& user : users)
            if (user.name == senders[cause])
                return user.state == EReader::Held ? std::string() : user.name;
        return std::string();
    };
    auto chargesOf = [&](const std::string* reader)
    {
        CSendBudget::Charges charges;
        for (const SUser& user : users)
            if (reader == nullptr || *reader == user.name)
                budget.charge(charges, user.name, user.state == EReader::Held,
                              reader != nullptr ? CSendBudget::ECharge::OwnQueue
                                                : CSendBudget::ECharge::Session,
                              queues[user.name], payerOf, now);
        return charges;
    };
    return budget.nextDrops(names, chargesOf);
}

std::vector<SUser> heldSeats(int count, double megabytes)
{
    std::vector<SUser> users;
    for (int i = 0; i < count; ++i)
        users.push_back({"pu" + std::string(1, char('A' + i % 26)) + std::to_string(i),
                         EReader::Held,
                         {{"Flood", megabytes}}});
    return users;
}
} // namespace

TEST(SendBudgetTest, NamesWhoAnswersForTheQueuesPastTheirCaps)
{
    auto sixWritersFlood = [](EReader slowpoke)
    {
        std::vector<SUser> users = {{"Slowpoke",
                                     slowpoke,
                                     {{"atk0", 9},
                                      {"atk1", 8.5},
                                      {"atk2", 8.5},
                                      {"atk3", 8.3},
                                      {"atk4", 8.2},
                                      {"atk5", 8},
                                      {"", 0.5}}}};
        for (int i = 0; i < 6; ++i)
            users.push_back({"atk" + std::to_string(i), EReader::Reading, {}});
        return users;
    };
    const std::set<std::string> sixWriters = {"atk0", "atk1", "atk2", "atk3", "atk4", "atk5"};
    std::vector<SUser> floodedSeats = heldSeats(32, 4.1);
    floodedSeats.push_back({"Flood", EReader::Reading, {}});
    // Six writers broadcast to four readers that keep reading: each writer's lines take 5.6 MB of every
    // queue, 144 MB together.
    std::vector<SUser> broadcast;
    for (const char* reader : {"Ann", "Bob", "Cy", "Dee"})
    {
        SUser user{reader, EReader::Reading, {}};
        for (int i = 0; i < 6; ++i)
            user.waiting.push_back({"W" + std::to_string(i), 6});
        broadcast.push_back(user);
    }
    for (int i = 0; i < 6; ++i)
        broadcast.push_back({"W" + std::to_string(i), EReader::Reading, {}});
    // Sixty senders that each fill less than a megabyte of a reader's queue.
    std::vector<SUser> manySenders = {{"Ann", EReader::Reading, {}}};
    for (int i = 0; i < 60; ++i)
    {
        manySenders[0].waiting.push_back({"S" + std::to_string(i), i == 7 ? 0.95 : 0.8});
        manySenders.push_back({"S" + std::to_string(i), EReader::Reading, {}});
    }
    std::vector<SUser> crumbs;
    for (int i = 0; i < 160; ++i)
        crumbs.push_back({"u" + std::to_string(i), EReader::Stalled, {{"", 0.9}}});

    const SCase cases[] = {
        {"six writers fill a reader that keeps reading: every one over its share goes, the reader stays",
         sixWritersFlood(EReader::Reading), sixWriters},
        // Regression: the reader was judged by whether its queue moved in the last second, so a pause of
        // 1.5 s made it the one dropped.
        {"six writers fill a reader that read 4 MB and paused for 1.5 s: the writers go",
         sixWritersFlood(EReader::Paused), sixWriters},
        {"six writers fill a reader that reads 512 KB each 1.3 s: the writers go",
         sixWritersFlood(EReader::Steady), sixWriters},
        // Regression: 64 KB within five seconds counted as reading however much waited, so writers were
        // dropped for a reader that took a thousandth of what it was sent.
        {"six writers fill a reader that reads 64 KB every 4.9 s: the reader goes",
         sixWritersFlood(EReader::Lurking),
         {"Slowpoke"}},
        {"six writers fill a reader that stopped reading: the reader goes",
         sixWritersFlood(EReader::Stalled),
         {"Slowpoke"}},
        {"an honest writer's lines wait for a reader that reads a trickle",
         {{"Ann", EReader::Trickling, {{"Bob", 49}}}, {"Bob", EReader::Reading, {}}},
         {"Ann"}},
        {"one writer fills a reader that keeps reading",
         {{"Ann", EReader::Reading, {{"Mal", 49}}}, {"Mal", EReader::Reading, {}}},
         {"Mal"}},
        {"an honest writer's lines wait for a reader that stopped reading",
         {{"Ann", EReader::Stalled, {{"Bob", 49}}}, {"Bob", EReader::Reading, {}}},
         {"Ann"}},
        {"a reader keeps reading but the host's own frames fill its queue",
         {{"Ann", EReader::Reading, {{"", 40}, {"Bob", 9}}}, {"Bob", EReader::Reading, {}}},
         {"Ann"}},
        {"a writer floods 32 held seats: what waits for them is charged to the writer",
         floodedSeats,
         {"Flood"}},
        // Regression: writers were dropped for what waited for a reader already gone ("for 'Slowpoke'").
        {"a held seat past its cap with a writer's lines: the seat is given up, the writer is not judged by "
         "it",
         {{"puA", EReader::Held, {{"Flood", 49}}}, {"Flood", EReader::Reading, {}}},
         {"puA"}},
        {"sixty senders under a megabyte each fill a reader that keeps reading: the largest goes",
         manySenders,
         {"S7"}},
        {"a held seat past its cap with the host's own frames",
         {{"puA", EReader::Held, {{"", 49}}}},
         {"puA"}},
        {"six writers broadcast to readers that keep reading, past the session's budget",
         broadcast,
         {"W0", "W1", "W2", "W3", "W4", "W5"}},
        {"readers that stopped reading, past the session's budget: the slowest goes",
         {{"Ann", EReader::Stalled, {{"", 40}}},
          {"Bob", EReader::Stalled, {{"", 47}}},
          {"Cy", EReader::Stalled, {{"", 40}}},
          {"Dee", EReader::Stalled, {{"", 33}}}},
         {"Bob"}},
        {"nobody answers for a whole megabyte", crumbs, {}},
        {"within every budget",
         {{"Ann", EReader::Reading, {{"Mal", 40}}}, {"Mal", EReader::Reading, {}}},
         {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<CSendBudget::SDrop> drops = dropsOf(c.users);
        std::set<std::string> dropped;
        for (const CSendBudget::SDrop& drop : drops)
        {
            EXPECT_TRUE(dropped.insert(drop.name).second) << drop.name << " named twice";
            EXPECT_NE(drop.reason.substr(0, 4), "0 MB") << drop.name << ": " << drop.reason;
        }
        EXPECT_EQ(dropped, c.dropped);
    }
}
