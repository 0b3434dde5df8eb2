// A client's own character in a hosted campaign, with real processes over loopback: on the first day the
// client brings the character from its local file, the host grants it, the portrait arrives and shows on
// the host, the client renames the character and leaves; on the second day both start again and the
// client finds its character on the host with the new name, takes it again and sees its portrait, which
// the host's file server sends into the client's cache.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An uncompressed 24-bit BMP of the size, in stripes.
std::string makeBmp(int width, int height)
{
    const int row = (width * 3 + 3) / 4 * 4;
    const uint32_t size = 54 + uint32_t(row * height);
    std::string out;
    auto put = [&out](uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((value >> (8 * i)) & 0xFF));
    };
    out += "BM";
    put(size, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(uint32_t(width), 4);
    put(uint32_t(height), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(uint32_t(row * height), 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
            put(y % 2 ? 0x3050F0 : 0xF0A020, 3);
        for (int pad = width * 3; pad < row; ++pad)
            out.push_back('\0');
    }
    return out;
}

SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user, int day)
{
    installTestContent(home, "ruleset_identity_steps", "rulesets/NetSteps",
                       std::filesystem::copy_options::skip_existing);
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase",
                       std::filesystem::copy_options::skip_existing);
    SQuillmoorOptions options;
    options.name = (role == "host" ? std::string("host") : user) + " day " + std::to_string(day);
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user, "QM_SCENARIO_PASSWORD=pw",
                   "QM_SCENARIO_DAY=" + std::to_string(day)};
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}

// Runs the host and the client of one day; the client leaves on its own, then the host is closed.
void runDay(const CTempDir& hostHome, const CTempDir& clientHome, int day, const std::string& hostLine)
{
    SCOPED_TRACE("day " + std::to_string(day));
    // Each day's log starts empty, so that no line of the day before is taken for today's.
    for (const CTempDir* home : {&hostHome, &clientHome})
        std::filesystem::remove(quillmoorDataDir(*home) + "console.log");
    const int port = freeLoopbackPort();
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "", day)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(peer(clientHome, port, "client", "Ann", day)), 1);
    if (day == 2)
    {
        // The client waits for the portrait; each signal has it look again.
        EXPECT_TRUE(waitForLogLine(group, 1, clientHome, "waiting for the portrait of", 60))
            << readConsoleLog(clientHome);
        // The cues go on as long as a busy machine's deadlines are longer.
        for (int cue = 0; cue < 300 * deadlineScale() && group.isRunning(1); ++cue)
        {
            group.sendSignal(1, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    SProcessResult client = group.wait(1, 120000);
    EXPECT_EQ(client.status, 0) << readConsoleLog(clientHome);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, hostLine, 30)) << readConsoleLog(hostHome);
    group.sendSignal(0, SIGTERM);
    SProcessResult host = group.wait(0, 60000);
    EXPECT_EQ(host.status, 0) << readConsoleLog(hostHome);
    for (const CTempDir* home : {&hostHome, &clientHome})
    {
        const std::string log = readConsoleLog(*home);
        std::vector<std::string> problems = logProblems(log);
        std::erase_if(problems, [](const std::string& line)
                      { return line.find("Network Warning: Host connection closed") != std::string::npos; });
        EXPECT_TRUE(problems.empty()) << log;
    }
}
} // namespace

TEST(IdentityScenario, ClientBringsItsCharacterAndFindsItAgainTheNextDay)
{
    CTempDir hostHome, annHome;
    const std::string picture = makeBmp(24, 20);
    const std::string annData = quillmoorDataDir(annHome);
    writeFileMakingFolders(annData + "portraits/ann.bmp", picture);
    writeFileMakingFolders(annData + "characters/NetSteps.xml",
                           "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                           "<root version=\"3.3\" release=\"1.0\">\n"
                           "\t<character portrait=\"ann.bmp\">\n"
                           "\t\t<name type=\"string\">Aldra</name>\n"
                           "\t\t<level type=\"number\">3</level>\n"
                           "\t\t<id-7 type=\"number\">7</id-7>\n"
                           "\t\t<full_name type=\"string\">Aldra Vey</full_name>\n"
                           "\t</character>\n"
                           "</root>\n");

    runDay(hostHome, annHome, 1, "host: id-00001 is called Aldra the Bold, portrait shown: true");
    const std::string annLog = readConsoleLog(annHome);
    for (const char* line : {"local characters: 1", "granted: true id-00001",
                             "renamed charsheet.id-00001.name", "back in the launcher"})
        EXPECT_NE(annLog.find(line), std::string::npos) << line << "\n" << annLog;
    // The identity the host granted was Ann's current one; leaving the session takes it and her name away.
    const size_t inSession =
        annLog.find("local user in the session: name 'Ann', identities 1, current id-00001");
    const size_t inLauncher = annLog.find("local user in the launcher: name '', identities 0, current none");
    EXPECT_NE(inSession, std::string::npos) << annLog;
    EXPECT_NE(inLauncher, std::string::npos) << annLog;
    EXPECT_LT(inSession, inLauncher) << annLog;
    // The portrait came over in chunks and is kept in the campaign; the campaign keeps the new name.
    const std::string campaign = quillmoorDataDir(hostHome) + "campaigns/NetCampaign/";
    EXPECT_EQ(readFile(campaign + "portraits/id-00001"), picture);
    EXPECT_NE(readFile(campaign + "db.xml").find("Aldra the Bold"), std::string::npos);
    // The client's own file is left as it was.
    EXPECT_NE(readFile(annData + "characters/NetSteps.xml").find(">Aldra<"), std::string::npos);

    runDay(hostHome, annHome, 2, "'Ann' disconnected");
    const std::string secondLog = readConsoleLog(annHome);
    // Regression: the field "#7" read 0 and the label path "full name" was refused, though the nodes that
    // DB.setValue makes of those texts were there.
    for (const char* line : {"the host keeps id-00001 called Aldra the Bold, 7 is 7, full name Aldra Vey",
                             "granted: true id-00001", "client: portrait of id-00001 shown"})
        EXPECT_NE(secondLog.find(line), std::string::npos) << line << "\n" << secondLog;
}

namespace
{
// A host, Ann and Bob playing the ruleset that shares Bob's identities (see its script); Bob's portrait
// folder holds the picture his identities take.
class IdentityShareScenario : public testing::Test
{
protected:
    // Starts the three and waits until Bob holds every identity he asks for as he enters.
    void startAll(const std::vector<std::string>& env, const std::vector<std::string>& grantedIds)
    {
        writeFileMakingFolders(quillmoorDataDir(m_bobHome) + "portraits/pic.bmp", makeBmp(24, 20));
        const int port = freeLoopbackPort();
        std::vector<std::string> all = {"QM_SCENARIO_REQUESTER=Bob"};
        all.insert(all.end(), env.begin(), env.end());
        ASSERT_EQ(m_group.start(share(m_hostHome, port, "host", "", all)), 0);
        ASSERT_TRUE(waitForLogLine(m_group, 0, m_hostHome, "in the session as the host", 60))
            << readConsoleLog(m_hostHome);
        ASSERT_EQ(m_group.start(share(m_annHome, port, "client", "Ann", all)), 1);
        ASSERT_TRUE(waitForLogLine(m_group, 1, m_annHome, "in the session as Ann", 60))
            << readConsoleLog(m_annHome);
        ASSERT_EQ(m_group.start(share(m_bobHome, port, "client", "Bob", all)), 2);
        for (const std::string& id : grantedIds)
        {
            ASSERT_TRUE(waitForLogLine(m_group, 2, m_bobHome, "Bob granted: true " + id, 60))
                << readConsoleLog(m_bobHome);
            ASSERT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann heard: " + id + " of Bob added", 60))
                << readConsoleLog(m_annHome);
        }
    }

    static SProcessSpec share(const CTempDir& home, int port, const std::string& role,
                              const std::string& user, const std::vector<std::string>& env)
    {
        return hostsAndJoinsPeer(home, port, "ruleset_identity_share", "IdentityShare", role, user, env);
    }

    // Ends the host's program; every program still running ends cleanly.
    void endAll() { endSessionCleanly(m_group, {&m_hostHome, &m_annHome, &m_bobHome}); }

    CTempDir m_hostHome, m_annHome, m_bobHome;
    CProcessGroup m_group;
};
} // namespace

// Regression: a ruleset reload with players connected (the host converting its campaign) emptied the
// host's identities while Bob's program still held his: his next request was ignored, and when he left,
// nobody was told, so Ann kept his identities for ever. The host keeps them across the reload.
TEST_F(IdentityShareScenario, TheHostKeepsThePlayersIdentitiesAcrossARulesetReload)
{
    startAll({"QM_SCENARIO_IDENTITIES=Brannoc", "QM_SCENARIO_LATER=Cedric", "QM_SCENARIO_CONVERT=1"},
             {"Brannoc"});
    if (HasFatalFailure())
        return;
    m_group.sendSignal(0, SIGUSR1);
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_hostHome, "host after the reload holds: Brannoc of Bob", 60))
        << readConsoleLog(m_hostHome);

    // Bob asks for another identity after the reload, then leaves: Ann hears both go.
    m_group.sendSignal(2, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(m_group, 2, m_bobHome, "Bob granted: true Cedric", 60))
        << readConsoleLog(m_bobHome);
    EXPECT_TRUE(waitForLogLine(m_group, 1, m_annHome, "Ann heard: Cedric of Bob added", 60))
        << readConsoleLog(m_annHome);
    m_group.sendSignal(2, SIGUSR1);
    EXPECT_EQ(m_group.wait(2, 60000).status, 0) << readConsoleLog(m_bobHome);
    for (const char* id : {"Brannoc", "Cedric"})
        EXPECT_TRUE(
            waitForLogLine(m_group, 1, m_annHome, std::string("Ann heard: ") + id + " of Bob removed", 60))
            << readConsoleLog(m_annHome);
    EXPECT_TRUE(cueUntilLogLine(m_group, 0, m_hostHome, "host holds: none", 30))
        << readConsoleLog(m_hostHome);
    endAll();
}

// Regression: an identity whose id holds ":" (asked for as "a/b:c", granted as a_b:c) had its portrait
// stored by the host under one name and asked for by the players under another, which the host's file
// server did not know: no player ever saw it. Every identity's portrait reaches the host and every player.
TEST_F(IdentityShareScenario, EveryIdentitysPortraitReachesTheHostAndEveryPlayer)
{
    const struct
    {
        const char* asked;
        const char* id;
    } identities[] = {{"a/b:c", "a_b:c"}, {"Brannoc", "Brannoc"}};
    std::string names;
    std::vector<std::string> ids;
    for (const auto& identity : identities)
    {
        names += (names.empty() ? "" : ",") + std::string(identity.asked);
        ids.push_back(identity.id);
    }
    startAll({"QM_SCENARIO_IDENTITIES=" + names}, ids);
    if (HasFatalFailure())
        return;
    const struct
    {
        size_t index;
        const CTempDir* home;
        const char* user;
    } sides[] = {{0, &m_hostHome, "the host"}, {1, &m_annHome, "Ann"}, {2, &m_bobHome, "Bob"}};
    for (const auto& side : sides)
        for (const std::string& id : ids)
            EXPECT_TRUE(cueUntilLogLine(m_group, side.index, *side.home,
                                        std::string(side.user) + " shows the portrait of " + id, 60))
                << readConsoleLog(*side.home);
    // The host keeps the portrait under the file name the players ask for.
    EXPECT_EQ(readFile(quillmoorDataDir(m_hostHome) + "campaigns/NetCampaign/portraits/a_b%3Ac"),
              makeBmp(24, 20));
    endAll();
}
