// Players chat across a save of a large table: the game master hosts 5,000 records and two open maps of
// 4096 x 4096, each with a mask and a drawing, and types "/save" while Ann says line after line to Bob. The
// save is written off the host's main loop, so every line reaches Bob within a bound (three seconds, scaled
// on a busy machine) while the files are encoded and written, and the host says "Campaign saved." once every
// file is written: the database with every record, and each map's mask and drawing.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

namespace
{
constexpr int kSide = 4096;
constexpr int kRecords = 5000;
// The most seconds (scaled) a line may take from Ann to Bob through the host while it saves.
constexpr int kLineSeconds = 3;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

uint32_t mapPixel(int x, int y)
{
    return 0xff000000u | uint32_t((x / 64 + y / 64) % 2 ? 0x5a7a3a : 0x8a6a4a);
}

// The layer files of a kind in the campaign's folder.
size_t pngFilesIn(const std::string& folder)
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        count += entry.path().extension() == ".png";
    return count;
}
} // namespace

TEST(SaveChatScenario, EveryLineArrivesWhileTheHostSavesALargeTable)
{
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome, bobHome;
    const std::string picture = hostHome.file("map.png");
    writeFileBytes(picture, makePng(kSide, kSide, mapPixel));
    auto peer = [&](const CTempDir& home, const std::string& role, const std::string& user)
    {
        return hostsAndJoinsPeer(home, port, "ruleset_save_chat", "SaveChat", role, user,
                                 {"QM_TEST_CHAT_TRACE=" + home.file("chat-seen.html"),
                                  "QM_SCENARIO_RECORDS=" + std::to_string(kRecords), "QM_SCENARIO_MAPS=2",
                                  "QM_SCENARIO_SIDE=" + std::to_string(kSide),
                                  "QM_SCENARIO_PICTURE=" + picture});
    };
    // Setting out the table is one long script call: on a busy machine it passes the usual time limit.
    hostHome.write("config/quillmoor/settings.xml",
                   "<settings><value name=\"ScriptTimeLimit\" type=\"dword\">600</value></settings>");
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 180));
    EXPECT_TRUE(contains(readConsoleLog(hostHome), "table set: 5000 records, 2 maps"))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(annHome, "client", "Ann")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "in the session as Ann", 120));
    ASSERT_EQ(group.start(peer(bobHome, "client", "Bob")), 2);
    ASSERT_TRUE(waitForLogLine(group, 2, bobHome, "in the session as Bob", 120));

    auto bobHeard = [&](int tick)
    {
        return contains(readFileBytes(bobHome.file("chat-seen.html")),
                        "Ann: tick " + std::to_string(tick) + "<");
    };
    auto hostSaved = [&]
    { return contains(readFileBytes(hostHome.file("chat-seen.html")), "Campaign saved."); };
    // A first line before the save: the way from Ann through the host to Bob is open.
    int tick = 1;
    group.sendSignal(1, SIGUSR1);
    ASSERT_TRUE(waitForStep(
        "Bob hears Ann's first line", [&] { return bobHeard(1); }, 60));

    group.sendSignal(0, SIGUSR1);
    // Line after line, each said once the one before arrived, until a few after the host said it saved.
    int linesWhileSaving = 0;
    int linesAfter = 0;
    long longestMs = 0;
    while (linesAfter < 3 && tick < 2000)
    {
        const bool savedBefore = hostSaved();
        ++tick;
        const auto said = std::chrono::steady_clock::now();
        group.sendSignal(1, SIGUSR1);
        ASSERT_TRUE(waitForStep(
            "Bob hears Ann's line " + std::to_string(tick) + " in time while the host saves",
            [&] { return bobHeard(tick); }, kLineSeconds));
        longestMs = std::max<long>(longestMs, long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - said)
                                                       .count()));
        if (savedBefore)
            ++linesAfter;
        else
            ++linesWhileSaving;
    }
    ASSERT_TRUE(hostSaved()) << readConsoleLog(hostHome);
    // For the record, not asserted: how many lines crossed the save, and the slowest.
    RecordProperty("lines_while_saving", linesWhileSaving);
    RecordProperty("longest_line_ms", int(longestMs));

    const std::string campaign = quillmoorDataDir(hostHome) + "campaigns/NetCampaign/";
    const std::string db = readFileBytes(campaign + "db.xml");
    EXPECT_TRUE(contains(db, ">Record " + std::to_string(kRecords) + "<")) << db.substr(0, 400);
    EXPECT_EQ(pngFilesIn(campaign + "maskedimages"), 2u);
    EXPECT_EQ(pngFilesIn(campaign + "drawings"), 2u);

    group.sendSignal(0, SIGTERM);
    const std::vector<SProcessResult> results = group.waitAll(120000);
    const CTempDir* homes[] = {&hostHome, &annHome, &bobHome};
    for (size_t i = 0; i < results.size(); ++i)
    {
        const std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        EXPECT_TRUE(logProblemsExcept(log, {"Network Warning: Host connection closed"}).empty())
            << results[i].name << "\n"
            << log;
    }
}
