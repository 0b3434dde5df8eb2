// An evening at the table: a game master hosts a campaign of the shipped ruleset and loads its sample module,
// three players join from processes of their own (one without a copy of the ruleset or the module, which it
// receives from the host), vote in a poll, make their characters and give each a portrait; the game master
// opens the module's map, puts a token on it for each player and shares it, and each player drags their own
// token on; they chat and whisper and throw a die that lands the same for everyone; one player's program is
// killed outright and joins again; the host leaves, everyone goes, and a second evening finds the campaign,
// the characters, the portraits, the tokens and the chat log as they were left. Each program runs on an X
// server of its own and is driven as its person would drive it: pointer moves, clicks and key presses arrive
// as real X events. Every console.log must stay free of problems and every program must end with 0.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/TcpProxy.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace
{

// The chat's entry line, left of where an open sheet reaches.
constexpr SPoint kChatEntry{100, 421};
// The box of a poll that is the chat's last entry.
constexpr SPoint kLastPollBox{343, 379};
// A point of the chat's log to drop Wayfarer's resting d20 on.
constexpr SPoint kChatLog{190, 250};
// The portrait on a sheet opens the portrait chooser: the candidate between its previous and next buttons,
// the next button, and the button that gives the candidate to the character.
constexpr SPoint kSheetPortrait{304, 146};
constexpr SPoint kChooserCandidate{512, 348};
constexpr SPoint kChooserNext{588, 348};
constexpr SPoint kChooserUse{512, 468};
// The modules window: the first row's Load button, and free parchment below the list.
constexpr SPoint kModulesFirstToggle{828, 154};
constexpr SPoint kModulesFree{470, 470};

// The pictures of the players' portrait folders: a first one that each passes over, then each player's own.
uint32_t mossPixel(int, int)
{
    return 0xff3c8c3c;
}
uint32_t emberPixel(int, int)
{
    return 0xffc03020;
}
uint32_t azurePixel(int, int)
{
    return 0xff2060c0;
}
uint32_t violetPixel(int, int)
{
    return 0xff8030a0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string between(const std::string& text, const std::string& open, const std::string& close,
                    size_t from = 0)
{
    const size_t start = text.find(open, from);
    if (start == std::string::npos)
        return "";
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size());
}

// The places of the tokens of a saved image, by token picture: "archer.png" -> {x, y}, to the nearest 8
// pixels (a token dropped on a grid cell snaps to within a pixel of its centre).
std::map<std::string, std::array<int, 2>> tokenPlaces(const std::string& xml)
{
    std::map<std::string, std::array<int, 2>> places;
    for (size_t at = xml.find("<token>"); at != std::string::npos; at = xml.find("<token>", at + 1))
    {
        const std::string token = between(xml, "<token>", "</token>", at);
        const std::string picture = between(token, "<prototype>", "</prototype>");
        auto rounded = [&token](const char* open, const char* close)
        { return (std::atoi(between(token, open, close).c_str()) + 4) / 8 * 8; };
        places[picture.substr(picture.rfind('/') + 1)] = {rounded("<x>", "</x>"), rounded("<y>", "</y>")};
    }
    return places;
}

// One person at the table: an X server, the input that stands for their hands, and their program's home.
struct SSeat
{
    std::string name;
    CXvfbServer server;
    CXInputDriver input;
    CTempDir home;
    // Where the program runs: the build folder, or for a seat without the shipped ruleset a folder that
    // holds the launcher alone.
    std::string workDir = QM_BINARY_DIR;
    // The program to run; empty runs the build folder's.
    std::string executable;
    size_t process = 0;
    // The picture the player gives their character, and its colour.
    std::string portrait;
    uint32_t portraitColour = 0;

    std::string log() const { return readConsoleLog(home); }
    // Every chat message the program showed, in the chat log's form.
    std::string chatTrace() const { return home.file("chat-seen.html"); }
};

class TableScenarioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        m_port = freeLoopbackPort();
    }

    // A seat with the shipped ruleset where the program finds rulesets (or without it).
    SSeat& addSeat(const std::string& name, bool withRuleset)
    {
        m_seats.push_back(std::make_unique<SSeat>());
        SSeat& seat = *m_seats.back();
        seat.name = name;
        EXPECT_TRUE(seat.server.start(kScreenWidth, kScreenHeight));
        EXPECT_TRUE(seat.input.open(seat.server.display())) << "no XTEST on " << seat.server.display();
        if (withRuleset)
        {
            std::filesystem::create_directories(quillmoorDataDir(seat.home) + "rulesets");
            std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                       quillmoorDataDir(seat.home) + "rulesets/Wayfarer.pak");
        }
        else
        {
            // A program folder of its own, with the program and the launcher only: the build folder,
            // which holds the shipped ruleset, is not where this program runs from.
            seat.workDir = seat.home.file("program");
            std::filesystem::create_directories(seat.workDir);
            std::filesystem::create_symlink(testDataPath("build:launcher.pak"),
                                            seat.workDir + "/launcher.pak");
            seat.executable = seat.workDir + "/quillmoor";
            std::filesystem::copy_file(testDataPath("build:quillmoor"), seat.executable);
            // Nor has it the sample module: the shared map's picture comes from the host too.
        }
        return seat;
    }

    // The player's portraits folder holds a moss green picture and, after it, the player's own.
    void addPortraits(SSeat& seat, uint32_t (*own)(int, int))
    {
        const std::string folder = quillmoorDataDir(seat.home) + "portraits/";
        std::filesystem::create_directories(folder);
        writeFileBytes(folder + "a_moss.png", makePng(48, 48, mossPixel));
        seat.portrait = makePng(48, 48, own);
        seat.portraitColour = own(0, 0);
        writeFileBytes(folder + "b_own.png", seat.portrait);
    }

    // Starts the seat's program with the real launcher; the host listens on the test's port and the
    // clients join on it.
    void startProgram(SSeat& seat, int port = 0)
    {
        SQuillmoorOptions options;
        options.name = seat.name;
        options.env.push_back("DISPLAY=" + seat.server.display());
        options.env.push_back("QM_TEST_CHAT_TRACE=" + seat.chatTrace());
        options.workDir = seat.workDir;
        options.executable = seat.executable;
        options.args = {"-p" + std::to_string(port ? port : m_port)};
        options.outputFile = seat.home.file("output.txt");
        const int index = m_group.start(quillmoorProcess(seat.home, options));
        ASSERT_GE(index, 0);
        seat.process = static_cast<size_t>(index);
        ASSERT_TRUE(seat.input.attachToProcess(m_group.pid(seat.process), 60))
            << "no window for " << seat.name;
        ASSERT_TRUE(waitForLauncher(seat.input));
    }

    // Types a line into the chat entry and sends it.
    void say(SSeat& seat, const std::string& line)
    {
        typeInto(seat.input, kChatEntry, line);
        ASSERT_TRUE(seat.input.pressKey("Return"));
    }

    std::string chatSeen(const SSeat& seat) const { return readFileBytes(seat.chatTrace()); }

    testing::AssertionResult waitForChat(const SSeat& seat, const std::string& text, int seconds = 30)
    {
        return waitForStep(
            "\"" + text + "\" in " + seat.name + "'s chat", [&] { return contains(chatSeen(seat), text); },
            seconds);
    }

    // Drags the resting d20 into the chat along a path, as a hand would.
    void throwRestingD20(SSeat& seat)
    {
        seat.input.moveTo(kRestingD20.x, kRestingD20.y);
        seat.input.pressButton(1);
        for (int step = 1; step <= 20; ++step)
        {
            // The pace of a hand's move, not a wait for the program.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            seat.input.moveTo(kRestingD20.x + (kChatLog.x - kRestingD20.x) * step / 20,
                              kRestingD20.y + (kChatLog.y - kRestingD20.y) * step / 20);
        }
        seat.input.releaseButton(1);
    }

    // The sidebar's new character: the host makes the record and gives it to the player, whose sheet then
    // opens; the name is typed into it, and the portrait chooser gives it the second picture of the
    // player's portraits, which the host keeps and hands back to the sheet.
    void makeCharacter(SSeat& player, const std::string& character)
    {
        ASSERT_TRUE(openFromSidebar(player.input, kSidebarNewCharacter, "charsheet")) << player.name;
        ASSERT_TRUE(player.input.waitForPixel(kSheetName.x, kSheetName.y, isParchment, 30)) << player.name;
        typeInto(player.input, kSheetName, character);
        ASSERT_TRUE(player.input.pressKey("Return"));
        const uint32_t colour = player.portraitColour;
        ASSERT_TRUE(openFromSidebar(player.input, kSheetPortrait, "portraitselect")) << player.name;
        ASSERT_TRUE(player.input.waitForPixel(
            kChooserCandidate.x, kChooserCandidate.y,
            [](uint32_t rgb) { return isNear(rgb, mossPixel(0, 0)); }, 30))
            << player.name;
        player.input.click(kChooserNext.x, kChooserNext.y);
        ASSERT_TRUE(player.input.waitForPixel(
            kChooserCandidate.x, kChooserCandidate.y, [colour](uint32_t rgb) { return isNear(rgb, colour); },
            30))
            << player.name;
        player.input.click(kChooserUse.x, kChooserUse.y);
        EXPECT_TRUE(player.input.waitForPixel(
            kSheetPortrait.x, kSheetPortrait.y, [colour](uint32_t rgb) { return isNear(rgb, colour); }, 60))
            << player.name;
    }

    // The game master loads the sample module from the modules window, which is closed again.
    void loadSampleModule(SSeat& host)
    {
        ASSERT_TRUE(openFromSidebar(host.input, kSidebarModules, "modulelist"));
        ASSERT_TRUE(host.input.waitForPixel(kModulesFree.x, kModulesFree.y, isParchment, 30));
        // The module loads while the click is handled; the next click closes the window.
        host.input.click(kModulesFirstToggle.x, kModulesFirstToggle.y);
        host.input.click(kSidebarModules.x, kSidebarModules.y);
        ASSERT_TRUE(host.input.waitForPixel(kModulesFree.x, kModulesFree.y, isSlate, 30));
    }

    static SPoint onMap(SPoint point) { return {kMapOrigin.x + point.x, kMapOrigin.y + point.y}; }

    // The game master opens the module's map from the map list and shares it from its radial menu, then
    // drags a token for each player out of the ruleset's bag of characters onto it (to the centres of grid
    // cells) and closes the bag.
    void shareMapWithTokens(SSeat& host, const std::vector<SPoint>& places)
    {
        ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
        ASSERT_TRUE(openFirstMap(host.input, 30));
        // The map's radial menu: its sharing (left), whose left shares the window with everyone.
        host.input.click(kMapMenu.x, kMapMenu.y, 3);
        host.input.click(kMapMenu.x - kRadialRadius, kMapMenu.y);
        host.input.click(kMapMenu.x - 2 * kRadialRadius, kMapMenu.y);
        ASSERT_TRUE(openFromSidebar(host.input, kSidebarTokens, "tokenbag"));
        // The top bag holds the ruleset's bag, which holds the characters' bag.
        for (int i = 0; i < 2; ++i)
            host.input.doubleClick(kBagFirstCell.x, kBagFirstCell.y);
        for (size_t i = 0; i < places.size(); ++i)
            dragOnScreen(host.input, {kBagFirstCell.x + kBagCell * int(i), kBagFirstCell.y},
                         onMap(places[i]));
        host.input.click(kSidebarTokens.x, kSidebarTokens.y);
    }

    testing::AssertionResult waitForDesktop(SSeat& seat, int seconds = 60)
    {
        return waitForWayfarerDesktop(seat.input, seconds) << seat.name;
    }

    // The game master makes the campaign in the launcher and hosts it.
    void hostNewCampaign(SSeat& host, const std::string& campaign)
    {
        host.input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
        typeInto(host.input, kLauncherNewCampaignName, campaign);
        host.input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
        ASSERT_TRUE(host.input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y,
                                            isChosenRow, 30));
        typeInto(host.input, kLauncherUsername, host.name);
        host.input.click(kLauncherHost.x, kLauncherHost.y);
        ASSERT_TRUE(waitForLogLine(m_group, host.process, host.home, "Host session started", 60));
        ASSERT_TRUE(waitForDesktop(host));
    }

    void join(SSeat& player, const std::string& address = "127.0.0.1")
    {
        typeInto(player.input, kLauncherUsername, player.name);
        typeInto(player.input, kLauncherAddress, address);
        player.input.click(kLauncherJoin.x, kLauncherJoin.y);
        ASSERT_TRUE(waitForDesktop(player, 120));
    }

    void exitFromLauncher(SSeat& seat)
    {
        ASSERT_TRUE(waitForLauncher(seat.input)) << seat.name;
        seat.input.click(kLauncherExit.x, kLauncherExit.y);
    }

    // Each program ended with 0 and a console.log without problems but those the test caused on purpose.
    void expectCleanEnd(SSeat& seat)
    {
        SProcessResult result = m_group.wait(seat.process, 120000);
        const std::string log = seat.log();
        EXPECT_EQ(result.status, 0) << seat.name << ": " << result.output << log;
        std::vector<std::string> problems = logProblems(log);
        std::erase_if(problems,
                      [&](const std::string& line)
                      {
                          for (const std::string& text : m_expectedProblems[seat.name])
                          {
                              if (contains(line, text))
                                  return true;
                          }
                          return false;
                      });
        EXPECT_TRUE(problems.empty()) << seat.name << ": " << log;
    }

    // The whole evening; with a route for Ann, her connection passes through it and it misbehaves on the way.
    void playEvening(CTcpProxy* annRoute)
    {
        SSeat& host = addSeat("Marta", true);
        SSeat& ann = addSeat("Ann", true);
        SSeat& bob = addSeat("Bob", true);
        // Cy's program comes without the shipped ruleset and its sample module: it takes the host's.
        SSeat& cy = addSeat("Cy", false);
        const std::vector<SSeat*> players = {&ann, &bob, &cy};
        addPortraits(ann, emberPixel);
        addPortraits(bob, azurePixel);
        addPortraits(cy, violetPixel);

        startProgram(host);
        hostNewCampaign(host, "Evening Table");
        loadSampleModule(host);
        for (SSeat* player : players)
        {
            startProgram(*player, player == &ann && annRoute ? annRoute->port() : 0);
            join(*player);
        }
        EXPECT_FALSE(std::filesystem::exists(quillmoorDataDir(cy.home) + "rulesets/Wayfarer.pak"));

        // Each player makes a character: the host makes the record and hands it over.
        const std::map<std::string, std::string> characters = {
            {"Ann", "Ilsa Vane"}, {"Bob", "Dorran Hale"}, {"Cy", "Wren of Tamsk"}};
        // Cy asks the table; every player ticks the poll's box, the last entry of each chat.
        say(cy, "/vote Do we rest at the inn?");
        for (SSeat* seat : {&host, &ann, &bob, &cy})
            EXPECT_TRUE(waitForChat(*seat, "Do we rest at the inn?"))
                << seat->name << ": " << chatSeen(*seat);
        for (SSeat* player : players)
        {
            player->input.click(kLastPollBox.x, kLastPollBox.y);
            EXPECT_TRUE(
                waitForLogLine(m_group, host.process, host.home, "'" + player->name + "' votes 1", 30));
        }

        // A route that passes the next bytes one at a time: the host's answer to Ann arrives in pieces.
        if (annRoute)
            annRoute->trickle(6000);
        for (SSeat* player : players)
            makeCharacter(*player, characters.at(player->name));

        // The game master shares the module's map with a token for each player (Ann the archer, Bob the
        // mage, Cy the warden, in the bag's order); everyone sees it, and each player drags their own
        // token three cells on.
        const std::vector<SPoint> tokensAt = {{80, 112}, {80, 208}, {80, 304}};
        const std::vector<SPoint> tokensTo = {{176, 112}, {176, 208}, {176, 304}};
        shareMapWithTokens(host, tokensAt);
        // Each player's map shows the tokens where the host put them (the host's pixels there).
        for (SSeat* player : players)
        {
            EXPECT_TRUE(waitForRiverford(player->input, 60)) << player->name;
            for (const SPoint& place : tokensAt)
            {
                // The host's own screen is read again each time: on a busy machine it may still be drawing
                // the closed token bag away when the first look is taken.
                const SPoint at = onMap(place);
                EXPECT_TRUE(player->input.waitForPixel(
                    at.x, at.y, [&](uint32_t rgb) { return rgb == host.input.pixelAt(at.x, at.y); }, 60))
                    << player->name << ": the token put at " << at.x << "," << at.y;
            }
        }
        EXPECT_FALSE(keepScreenshot(cy.input, cy.home, "table_shared_map.png").empty());
        // The map's own pixels where the tokens go, before they are there.
        std::vector<uint32_t> ground;
        for (const SPoint& to : tokensTo)
            ground.push_back(host.input.pixelAt(onMap(to).x, onMap(to).y));
        for (size_t i = 0; i < players.size(); ++i)
            dragOnScreen(players[i]->input, onMap(tokensAt[i]), onMap(tokensTo[i]));
        // Every screen shows each token where its player left it: once the map's pixel there has given way
        // to the token's, all four screens show the same pixel.
        std::vector<uint32_t> tokenPixels;
        for (size_t i = 0; i < players.size(); ++i)
        {
            const SPoint at = onMap(tokensTo[i]);
            uint32_t seen = 0;
            EXPECT_TRUE(waitForStep(
                "the same token pixel at " + std::to_string(at.x) + "," + std::to_string(at.y) +
                    " on every screen",
                [&]
                {
                    seen = host.input.pixelAt(at.x, at.y);
                    if (seen == ground[i])
                        return false;
                    for (SSeat* seat : players)
                    {
                        if (seat->input.pixelAt(at.x, at.y) != seen)
                            return false;
                    }
                    return true;
                },
                60));
            tokenPixels.push_back(seen);
        }
        EXPECT_FALSE(keepScreenshot(ann.input, ann.home, "table_tokens_moved.png").empty());

        // A route that stalls for a while: what Ann says and hears meanwhile follows afterwards.
        if (annRoute)
            annRoute->holdFor(3000);
        say(host, "Welcome to the Salt Road, travellers.");
        for (SSeat* player : players)
            say(*player, "Good evening from " + player->name + ".");
        // Whispers: the game master's to one player, a player's to the game master.
        say(host, "/w Bob Meet me by the well at midnight.");
        say(ann, "/w I think Bob is hiding something.");
        for (SSeat* seat : {&host, &ann, &bob, &cy})
            EXPECT_TRUE(waitForChat(*seat, "Good evening from Cy.")) << seat->name << ": " << chatSeen(*seat);
        EXPECT_TRUE(waitForChat(host, "I think Bob is hiding something.")) << chatSeen(host);

        // Bob drags his resting d20 into the chat: it tumbles, lands, and every chat shows the same result.
        throwRestingD20(bob);
        std::string result;
        for (SSeat* seat : {&host, &ann, &bob, &cy})
        {
            EXPECT_TRUE(waitForChat(*seat, "[1d20 = ", 60)) << seat->name << ": " << chatSeen(*seat);
            const std::string seen = chatSeen(*seat);
            const size_t at = seen.find("[1d20 = ");
            const std::string thrown =
                at == std::string::npos ? "" : seen.substr(at, seen.find(']', at) - at);
            if (result.empty())
                result = thrown;
            EXPECT_EQ(thrown, result) << seat->name << ": " << seen;
        }

        // A route that breaks: Ann's program connects again by itself and takes its seat back.
        if (annRoute)
        {
            annRoute->cutAll();
            EXPECT_TRUE(waitForLogLine(m_group, host.process, host.home, "'Ann' reconnected", 60));
            m_expectedProblems[host.name].push_back("Network Warning: Client connection 'Ann'");
            m_expectedProblems[ann.name].push_back("Network Warning: Host connection");
            say(ann, "Still here after the storm.");
            for (SSeat* seat : {&host, &bob, &cy})
                EXPECT_TRUE(waitForChat(*seat, "Still here after the storm."))
                    << seat->name << ": " << chatSeen(*seat);
        }

        // Bob's program is killed outright: the host holds his seat for that program, which alone has the
        // seat's key, until the hold ends; then Bob starts it again and joins as before.
        m_group.sendSignal(bob.process, SIGKILL);
        EXPECT_EQ(m_group.wait(bob.process, 10000).status, kProcessSignalled - SIGKILL);
        EXPECT_TRUE(waitForLogLine(m_group, host.process, host.home, "Client connection 'Bob'", 60));
        m_expectedProblems[host.name].push_back("Network Warning: Client connection 'Bob'");
        EXPECT_TRUE(waitForLogLine(m_group, host.process, host.home, "'Bob' disconnected", 120));
        startProgram(bob);
        join(bob);
        say(bob, "Sorry, the lantern went out. I am back.");
        for (SSeat* seat : {&host, &ann, &cy})
            EXPECT_TRUE(waitForChat(*seat, "I am back.")) << seat->name << ": " << chatSeen(*seat);

        // What each saw: the public words everywhere, the whisper only where it was meant to go.
        for (SSeat* seat : {&host, &ann, &bob, &cy})
        {
            const std::string seen = chatSeen(*seat);
            EXPECT_TRUE(contains(seen, "Welcome to the Salt Road, travellers."))
                << seat->name << ": " << seen;
            for (SSeat* player : players)
                EXPECT_TRUE(contains(seen, "Good evening from " + player->name + "."))
                    << seat->name << ": " << seen;
        }
        for (SSeat* seat : {&host, &bob})
            EXPECT_TRUE(contains(chatSeen(*seat), "Meet me by the well at midnight.")) << chatSeen(*seat);
        for (SSeat* seat : {&host, &ann})
            EXPECT_TRUE(contains(chatSeen(*seat), "I think Bob is hiding something.")) << chatSeen(*seat);
        for (SSeat* seat : {&ann, &cy})
            EXPECT_FALSE(contains(chatSeen(*seat), "Meet me by the well")) << chatSeen(*seat);
        for (SSeat* seat : {&bob, &cy})
            EXPECT_FALSE(contains(chatSeen(*seat), "hiding something")) << chatSeen(*seat);

        // The host leaves: the campaign is saved and the players go back to their launchers.
        returnToLauncher(host.input);
        // The host's leaving can reach a player as the connection closing before the host's goodbye.
        for (SSeat* player : players)
            m_expectedProblems[player->name].push_back("Network Warning: Host connection closed");
        for (SSeat* seat : {&host, &ann, &bob, &cy})
            exitFromLauncher(*seat);
        for (SSeat* seat : {&host, &ann, &bob, &cy})
            expectCleanEnd(*seat);

        const std::string campaign = quillmoorDataDir(host.home) + "campaigns/Evening Table/";
        const std::string database = readFileBytes(campaign + "db.xml");
        for (const auto& [player, character] : characters)
            EXPECT_TRUE(contains(database, character)) << database;
        const std::string chatLog = readFileBytes(campaign + "chatlog.html");
        EXPECT_TRUE(contains(chatLog, "I am back.")) << chatLog;
        // The host keeps each character's portrait in the campaign, as its player chose it.
        std::multiset<std::string> portraits;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(campaign + "portraits", error))
            portraits.insert(readFileBytes(entry.path().string()));
        EXPECT_EQ(portraits, (std::multiset<std::string>{ann.portrait, bob.portrait, cy.portrait}));
        // The tokens lie on the module's map where their players dragged them, kept with the campaign's
        // changes to the module.
        const std::string moduleChanges = campaign + "moduledb/wayfarer_bestiary.xml";
        const std::map<std::string, std::array<int, 2>> moved = {
            {"archer.png", {tokensTo[0].x, tokensTo[0].y}},
            {"mage.png", {tokensTo[1].x, tokensTo[1].y}},
            {"warden.png", {tokensTo[2].x, tokensTo[2].y}}};
        EXPECT_EQ(tokenPlaces(readFileBytes(moduleChanges)), moved) << readFileBytes(moduleChanges);

        // A second evening: the host finds the campaign as it was left, with its characters.
        startProgram(host);
        chooseFirstCampaign(host.input);
        host.input.click(kLauncherHost.x, kLauncherHost.y);
        ASSERT_TRUE(waitForDesktop(host));
        ASSERT_TRUE(openFromSidebar(host.input, kSidebarCharacters, "charlist"));
        EXPECT_FALSE(keepScreenshot(host.input, host.home, "table_second_evening.png").empty());
        // The module's map shows the tokens where the players left them.
        ASSERT_TRUE(openFromSidebar(host.input, kSidebarMaps, "imagelist"));
        EXPECT_TRUE(openFirstMap(host.input, 30));
        for (size_t i = 0; i < tokenPixels.size(); ++i)
        {
            const SPoint at = onMap(tokensTo[i]);
            const uint32_t seen = tokenPixels[i];
            EXPECT_TRUE(host.input.waitForPixel(
                at.x, at.y, [seen](uint32_t rgb) { return rgb == seen; }, 20))
                << std::hex << host.input.pixelAt(at.x, at.y) << " against " << seen << std::dec;
        }
        EXPECT_FALSE(keepScreenshot(host.input, host.home, "table_second_evening_map.png").empty());
        returnToLauncher(host.input);
        exitFromLauncher(host);
        expectCleanEnd(host);
        const std::string again = readFileBytes(campaign + "db.xml");
        for (const auto& [player, character] : characters)
            EXPECT_TRUE(contains(again, character)) << again;
        EXPECT_TRUE(contains(readFileBytes(campaign + "chatlog.html"), "Good evening from Cy."));
        EXPECT_EQ(tokenPlaces(readFileBytes(moduleChanges)), moved) << readFileBytes(moduleChanges);
    }

    int m_port = 0;
    std::vector<std::unique_ptr<SSeat>> m_seats;
    // Per seat: log lines that the test's own doing makes expected.
    std::map<std::string, std::vector<std::string>> m_expectedProblems;
    CProcessGroup m_group;
};
} // namespace

TEST_F(TableScenarioTest, AnEveningOfFourPlayers)
{
    playEvening(nullptr);
}

// The same evening with one player's connection through a route that stalls, passes bytes one at a time
// and breaks: the session survives and nothing said is lost.
TEST_F(TableScenarioTest, AnEveningOverABadConnection)
{
    CTcpProxy route(m_port);
    ASSERT_NE(route.port(), 0);
    playEvening(&route);
    EXPECT_GE(route.acceptedCount(), 2);
}
