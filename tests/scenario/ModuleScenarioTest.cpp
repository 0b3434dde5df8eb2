// Modules between real processes over loopback: the host's campaign lists a module as loaded, whose player
// data it allows, and the host loads it before its desktop is built; a client without the module downloads
// its files (the data and the picture) from the host's file server, loads it and reads its records, and when
// the host revokes it the client's copy goes. A module the host allows without loading it is served all the
// same; when its file cannot be sent the player's activation ends and can be asked for again, which a
// player of the shipped ruleset does from its modules window. The host's chat
// shows its ruleset's and its extension's announcements, and its launcher finds the extension again in the
// campaign. Every process must exit with 0 and a console.log without unexpected warnings.
#include "io/DataFile.h"
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

namespace
{
uint32_t stripes(int x, int)
{
    return x % 2 ? 0xffc08040u : 0xff204080u;
}

const std::string& lorePicture()
{
    static const std::string png = makePng(16, 16, stripes);
    return png;
}

SProcessSpec peer(const CTempDir& home, int port, const std::string& role, const std::string& user)
{
    // The lister runs again in the host's data directory: everything is there already.
    if (role != "lister")
    {
        installTestContent(home, "ruleset_module_share", "rulesets/ModuleShare");
        installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    }
    if (role == "host")
    {
        installTestContent(home, "module_lore", "modules/lore");
        installTestContent(home, "extension_side_rules", "extensions/SideRules");
        writeFileBytes(quillmoorDataDir(home) + "modules/lore/thumbnail.png", lorePicture());
        writeFileMakingFolders(quillmoorDataDir(home) + "campaigns/NetCampaign/modulestate.xml",
                               "<modulestate version=\"3.3\">\n\t<module name=\"Lore\">\n\t\t<loaded />\n"
                               "\t\t<allow />\n\t</module>\n</modulestate>\n");
    }
    else if (role != "lister")
        installTestContent(home, "module_trigger", "modules/trigger");
    SQuillmoorOptions options;
    options.name = role == "host" || role == "lister" ? role : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + role,
                   "QM_SCENARIO_USER=" + user,
                   "QM_SCENARIO_PASSWORD=pw",
                   "QM_SCENARIO_RULESET=ModuleShare",
                   "QM_TEST_CHAT_TRACE=" + home.file("chat.html")};
    if (role == "host")
        options.env.push_back("QM_SCENARIO_EXTENSION=SideRules");
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}

// Every program ended with 0 and a log without problems other than the lost host and the lines that name
// one of the expected texts.
void expectCleanEnds(const std::vector<SProcessResult>& results, const std::vector<const CTempDir*>& homes,
                     const std::vector<std::string>& expected)
{
    for (size_t i = 0; i < results.size(); ++i)
    {
        std::string log = readConsoleLog(*homes[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].name << "\n" << log;
        std::vector<std::string> problems = logProblems(log);
        std::erase_if(problems,
                      [&expected](const std::string& line)
                      {
                          if (line.find("Network Warning: Host connection closed") != std::string::npos)
                              return true;
                          for (const std::string& text : expected)
                              if (line.find(text) != std::string::npos)
                                  return true;
                          return false;
                      });
        EXPECT_TRUE(problems.empty()) << results[i].name << "\n" << log;
    }
}
// A Wayfarer peer of the test launcher that hosts or joins on `port`: the role "host" or "client", as
// `user` with the password "pw", drawing on `screen` when one is given (else on the suite's display).
SQuillmoorOptions wayfarerPeerOptions(int port, const CTempDir& home, const std::string& role,
                                      const std::string& user, const CXvfbServer* screen = nullptr)
{
    SQuillmoorOptions result;
    result.name = role;
    result.args = {"-p" + std::to_string(port)};
    result.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                  "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user, "QM_SCENARIO_PASSWORD=pw",
                  "QM_SCENARIO_RULESET=Wayfarer"};
    if (screen)
        result.env.push_back("DISPLAY=" + screen->display());
    result.outputFile = home.file("output.txt");
    return result;
}
} // namespace

TEST(ModuleScenario, HostSharesAModuleAndRevokesIt)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(peer(hostHome, port, "host", "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    // The module state loads the module before the desktop's onDesktopInit runs.
    const std::string hostStart = readConsoleLog(hostHome);
    const size_t loaded = hostStart.find("host loaded Lore");
    EXPECT_NE(loaded, std::string::npos) << hostStart;
    EXPECT_LT(loaded, hostStart.find("host desktop sees Lore loaded: true")) << hostStart;
    // Lore's data carry no ruleset release: the campaign's, which the host set to its ruleset's.
    EXPECT_NE(hostStart.find("Lore ruleset release 1.0"), std::string::npos) << hostStart;
    EXPECT_NE(hostStart.find("host shares Lore: allow"), std::string::npos) << hostStart;
    // The host's own chat shows the announcements of its ruleset, the ruleset that one imports and the
    // extension, once each.
    const std::string hostChat = readFileBytes(hostHome.file("chat.html"));
    const size_t ruleset = hostChat.find("Ruleset (ModuleShare) loaded.");
    EXPECT_NE(ruleset, std::string::npos) << hostChat;
    EXPECT_NE(hostChat.find("Ruleset (ReloadBase) loaded."), std::string::npos) << hostChat;
    const size_t extension = hostChat.find("Extension (SideRules) loaded.");
    EXPECT_NE(extension, std::string::npos) << hostChat;
    EXPECT_LT(ruleset, extension) << hostChat;
    EXPECT_EQ(hostChat.find("Ruleset (ModuleShare) loaded.", ruleset + 1), std::string::npos) << hostChat;
    ASSERT_EQ(group.start(peer(annHome, port, "client", "Ann")), 1);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Ann sees Light of the Road", 60))
        << readConsoleLog(annHome);
    // Ann's own player module reaches the host as a request; then the host takes "Lore" back.
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "host heard of Trigger", 60)) << readConsoleLog(hostHome);
    group.sendSignal(0, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(group, 0, hostHome, "host revoked Lore", 60)) << readConsoleLog(hostHome);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Ann no longer has Lore", 60)) << readConsoleLog(annHome);

    group.sendSignal(0, SIGTERM);
    expectCleanEnds(group.waitAll(60000), {&hostHome, &annHome}, {});
    // Ann's copy of the module's files came from the host, into her cache of the host's campaign.
    CDataFilePtr picture, data;
    for (const auto& folder : std::filesystem::directory_iterator(quillmoorDataDir(annHome) + "cache"))
    {
        picture = openArchiveDataFile("thumbnail.png", folder.path().string() + "/Lore.dat");
        data = openArchiveDataFile("client.xml", folder.path().string() + "/Lore.dat");
        if (picture)
            break;
    }
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(std::string(picture->getText(), picture->getSize()), lorePicture());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data->getText(), data->getSize()),
              readFileBytes(quillmoorDataDir(hostHome) + "modules/lore/client.xml"));

    // The host's launcher, run again, finds the extension it chose kept with the campaign.
    CProcessGroup lister;
    ASSERT_EQ(lister.start(peer(hostHome, port, "lister", "")), 0);
    EXPECT_EQ(lister.wait(0, 60000).status, 0);
    EXPECT_NE(readConsoleLog(hostHome).find("NetCampaign extensions: SideRules"), std::string::npos)
        << readConsoleLog(hostHome);

    // The host keeps what it loaded and permitted in the campaign's state.
    std::string state = hostHome.read("data/quillmoor/campaigns/NetCampaign/modulestate.xml");
    EXPECT_NE(state.find("<module name=\"Lore\">\n\t\t<loaded />\n\t\t<disallow />\n\t</module>"),
              std::string::npos)
        << state;
}

namespace
{
SProcessSpec fetchPeer(const CTempDir& home, int port, const std::string& user, bool thumbnail = true)
{
    installTestContent(home, "ruleset_module_fetch", "rulesets/ModuleFetch");
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase");
    if (user.empty())
    {
        installTestContent(home, "module_tales", "modules/tales");
        if (thumbnail)
            writeFileBytes(quillmoorDataDir(home) + "modules/tales/thumbnail.png", lorePicture());
        writeFileMakingFolders(quillmoorDataDir(home) + "campaigns/NetCampaign/modulestate.xml",
                               "<modulestate version=\"3.3\">\n\t<module name=\"Tales\">\n\t\t<allow />\n"
                               "\t</module>\n</modulestate>\n");
    }
    SQuillmoorOptions options;
    options.name = user.empty() ? "host" : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_ROLE=" + std::string(user.empty() ? "host" : "client"),
                   "QM_SCENARIO_USER=" + user, "QM_SCENARIO_PASSWORD=pw", "QM_SCENARIO_RULESET=ModuleFetch"};
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}
} // namespace

TEST(ModuleScenario, PlayerLoadsAnAllowedModuleTheHostHasNotLoadedAndAsksAgainAfterAFailure)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(fetchPeer(hostHome, port, "")), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    EXPECT_NE(readConsoleLog(hostHome).find("host shares Tales: allow, loaded false"), std::string::npos)
        << readConsoleLog(hostHome);
    // The host's data file and thumbnail go away after the host found the module: the host cannot send
    // them.
    const std::string data = quillmoorDataDir(hostHome) + "modules/tales/client.xml";
    const std::string thumbnail = quillmoorDataDir(hostHome) + "modules/tales/thumbnail.png";
    const std::string kept = readFileBytes(data);
    ASSERT_FALSE(kept.empty());
    std::filesystem::remove(data);
    std::filesystem::remove(thumbnail);

    ASSERT_EQ(group.start(fetchPeer(annHome, port, "Ann")), 1);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "Ann could not fetch Tales", 60))
        << readConsoleLog(annHome);
    // With the files back, the player's second request fetches the data and loads the module, and the
    // module that arrived asks for its thumbnail again.
    writeFileBytes(data, kept);
    writeFileBytes(thumbnail, lorePicture());
    group.sendSignal(1, SIGUSR1);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Ann asks for Tales again: loading true", 60))
        << readConsoleLog(annHome);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Ann sees The Ford at Dusk", 60))
        << readConsoleLog(annHome);
    const std::string cache = quillmoorDataDir(annHome) + "cache/NetCampaign/Tales.dat";
    EXPECT_TRUE(waitForStep(
        "the thumbnail in Ann's cache",
        [&] { return openArchiveDataFile("thumbnail.png", cache) != nullptr; }, 60));

    group.sendSignal(0, SIGTERM);
    // The missing file, as the host and the player each report it.
    expectCleanEnds(
        group.waitAll(60000), {&hostHome, &annHome},
        {"Unable to locate requested file 'client.xml@Tales'", "Download error for file 'client.xml@Tales'"});
}

// Regression: a module without a thumbnail made the host warn that it could not find the file and the
// player warn of a download error it would retry, which it never did. A thumbnail is optional: its absence
// is no warning on either side, it is asked for once, and the player loads the module.
TEST(ModuleScenario, AModuleWithoutAThumbnailIsNoFault)
{
    int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(group.start(fetchPeer(hostHome, port, "", false)), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "in the session as the host", 60))
        << readConsoleLog(hostHome);
    ASSERT_EQ(group.start(fetchPeer(annHome, port, "Ann")), 1);
    EXPECT_TRUE(waitForLogLine(group, 1, annHome, "Ann sees The Ford at Dusk", 60))
        << readConsoleLog(annHome);
    group.sendSignal(0, SIGTERM);
    expectCleanEnds(group.waitAll(60000), {&hostHome, &annHome}, {});
    EXPECT_NE(readConsoleLog(annHome).find("Download error for file 'thumbnail.png@Tales'; 404 NOT FOUND; "
                                           "Not retried."),
              std::string::npos)
        << readConsoleLog(annHome);
    // The host said it has none, and it sent the module: the arrived module does not ask again (a request
    // the host's exit would cut).
    EXPECT_EQ(occurrences(readConsoleLog(annHome), "Download error for file 'thumbnail.png@Tales'"), 1u)
        << readConsoleLog(annHome);
}

// A player of the shipped ruleset, whose program has neither the ruleset nor its sample module, loads the
// module the host allows from the modules window: the host cannot send it at first, and the row offers
// Load again; the second click, once the host has its file back, loads it.
TEST(ModuleScenario, WayfarerPlayerLoadsTheSampleModuleAfterAFailedFetch)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer annScreen;
    ASSERT_TRUE(annScreen.start(kScreenWidth, kScreenHeight));
    CXInputDriver annInput;
    ASSERT_TRUE(annInput.open(annScreen.display()));
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    writeFileMakingFolders(quillmoorDataDir(hostHome) + "campaigns/NetCampaign/modulestate.xml",
                           "<modulestate version=\"3.3\">\n\t<module name=\"wayfarer_bestiary\">\n"
                           "\t\t<allow />\n\t</module>\n</modulestate>\n");
    CProcessGroup group;
    ASSERT_EQ(group.start(quillmoorProcess(hostHome, wayfarerPeerOptions(port, hostHome, "host", ""))), 0);
    ASSERT_TRUE(waitForLogLine(group, 0, hostHome, "Host session started", 60)) << readConsoleLog(hostHome);

    // Ann's program runs from a folder of its own, which holds the launcher only.
    SQuillmoorOptions ann = wayfarerPeerOptions(port, annHome, "client", "Ann");
    ann.workDir = annHome.file("program");
    std::filesystem::create_directories(ann.workDir);
    std::filesystem::create_symlink(testDataPath("build:launcher.pak"), ann.workDir + "/launcher.pak");
    ann.executable = ann.workDir + "/quillmoor";
    std::filesystem::copy_file(testDataPath("build:quillmoor"), ann.executable);
    ann.env.push_back("DISPLAY=" + annScreen.display());
    ASSERT_EQ(group.start(quillmoorProcess(annHome, ann)), 1);
    ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
    ASSERT_TRUE(waitForWayfarerDesktop(annInput));

    // The host's copy of the module goes away meanwhile: its file cannot be sent.
    const std::string module = quillmoorDataDir(hostHome) + "modules/wayfarer_bestiary.mod";
    const std::string away = hostHome.file("wayfarer_bestiary.mod");
    std::filesystem::rename(module, away);
    ASSERT_TRUE(openFromSidebar(annInput, kSidebarModules, "modulelist"));
    constexpr SPoint kFirstRowLoad{828, 154};
    constexpr SPoint kModulesFree{470, 470};
    ASSERT_TRUE(annInput.waitForPixel(kModulesFree.x, kModulesFree.y, isParchment, 30));
    annInput.click(kFirstRowLoad.x, kFirstRowLoad.y);
    ASSERT_TRUE(waitForLogLine(group, 1, annHome, "Module (wayfarer_bestiary) not loaded", 60))
        << readConsoleLog(annHome);
    EXPECT_FALSE(keepScreenshot(annInput, annHome, "module_fetch_failed.png").empty());

    std::filesystem::rename(away, module);
    annInput.click(kFirstRowLoad.x, kFirstRowLoad.y);
    const std::string cache = quillmoorDataDir(annHome) + "cache/";
    EXPECT_TRUE(waitForStep(
        "Ann's cache holds the module's data and its map",
        [&]
        {
            std::error_code error;
            for (const auto& folder : std::filesystem::directory_iterator(cache, error))
            {
                const std::string archive = folder.path().string() + "/wayfarer_bestiary.dat";
                if (openArchiveDataFile("common.xml", archive) &&
                    openArchiveDataFile("Riverford.png", archive))
                    return true;
            }
            return false;
        },
        60));
    EXPECT_FALSE(keepScreenshot(annInput, annHome, "module_fetched.png").empty());

    group.sendSignal(0, SIGTERM);
    expectCleanEnds(group.waitAll(60000), {&hostHome, &annHome}, {"file 'common.xml@wayfarer_bestiary'"});
}

// Regression: the game master loaded the sample module, renamed its map, shared it and revealed one corner;
// a player who pressed Load in the modules window read the module's own files over what the host had sent:
// the map was "Riverford" again with no mask at all (the whole map the host hid), and after the host's next
// reveal the player's mask held only that area. What the host sent wins over the player's copy of the
// module, and stays when she unloads it again: the hidden part stays hidden and both screens show the same
// map. The parameter: whether she unloads the module after loading it.
class PlayerModuleScenario : public testing::TestWithParam<bool>
{
};

TEST_P(PlayerModuleScenario, TheHostsSharedMapKeepsItsMaskAndNameOnHerScreen)
{
    const bool unloadsAgain = GetParam();
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer hostScreen, annScreen;
    ASSERT_TRUE(hostScreen.start(kScreenWidth, kScreenHeight));
    ASSERT_TRUE(annScreen.start(kScreenWidth, kScreenHeight));
    CXInputDriver hostInput, annInput;
    ASSERT_TRUE(hostInput.open(hostScreen.display()));
    ASSERT_TRUE(annInput.open(annScreen.display()));
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(
        group.start(quillmoorProcess(hostHome, wayfarerPeerOptions(port, hostHome, "host", "", &hostScreen))),
        0);
    ASSERT_TRUE(hostInput.attachToProcess(group.pid(0), 60)) << "the host showed no window";
    ASSERT_TRUE(waitForWayfarerDesktop(hostInput));

    // The game master loads the sample module and opens its map, reveals its top left corner, renames it
    // and shares it with everyone from its radial menu.
    constexpr SPoint kModulesFirstToggle{828, 154};
    constexpr SPoint kModulesFree{470, 470};
    constexpr SPoint kToolReveal{662, 140};
    constexpr SPoint kMapTitle{352, 140};
    auto onMap = [](SPoint point) { return SPoint{kMapOrigin.x + point.x, kMapOrigin.y + point.y}; };
    ASSERT_TRUE(openFromSidebar(hostInput, kSidebarModules, "modulelist"));
    ASSERT_TRUE(hostInput.waitForPixel(kModulesFree.x, kModulesFree.y, isParchment, 30));
    hostInput.click(kModulesFirstToggle.x, kModulesFirstToggle.y);
    hostInput.click(kSidebarModules.x, kSidebarModules.y);
    ASSERT_TRUE(hostInput.waitForPixel(kModulesFree.x, kModulesFree.y, isSlate, 30));
    ASSERT_TRUE(openFromSidebar(hostInput, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(hostInput, 30));
    hostInput.click(kToolReveal.x, kToolReveal.y);
    dragOnScreen(hostInput, onMap({0, 0}), onMap({160, 120}));
    hostInput.doubleClick(kMapTitle.x, kMapTitle.y);
    ASSERT_TRUE(hostInput.typeText("Ford 2.0"));
    ASSERT_TRUE(hostInput.pressKey("Return"));
    hostInput.click(kMapMenu.x, kMapMenu.y, 3);
    hostInput.click(kMapMenu.x - kRadialRadius, kMapMenu.y);
    hostInput.click(kMapMenu.x - 2 * kRadialRadius, kMapMenu.y);

    // Ann joins; the shared map opens on her screen with the corner revealed and the rest hidden.
    const SPoint corner = onMap({60, 50});
    const SPoint hidden = onMap({20, 250});
    const SPoint laterCorner = onMap({500, 60});
    auto sameAsHost = [&](SPoint at)
    { return [&, at](uint32_t rgb) { return rgb == hostInput.pixelAt(at.x, at.y); }; };
    ASSERT_EQ(group.start(
                  quillmoorProcess(annHome, wayfarerPeerOptions(port, annHome, "client", "Ann", &annScreen))),
              1);
    ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
    ASSERT_TRUE(waitForWayfarerDesktop(annInput, 120));
    ASSERT_TRUE(annInput.waitForPixel(corner.x, corner.y, sameAsHost(corner), 60)) << readConsoleLog(annHome);
    ASSERT_FALSE(isGrass(annInput.pixelAt(hidden.x, hidden.y)));
    auto titleShown = [&](CXInputDriver& input)
    {
        std::vector<uint32_t> pixels;
        for (int y = kMapTitle.y - 12; y < kMapTitle.y + 12; y += 2)
            for (int x = kMapTitle.x - 170; x < kMapTitle.x - 10; x += 2)
                pixels.push_back(input.pixelAt(x, y));
        return pixels;
    };
    const std::vector<uint32_t> hostsName = titleShown(annInput);

    // Ann loads the module from her modules window (its Load turns into Unload), unloads it again there when
    // the case asks (the row says Load once more), and closes the window.
    ASSERT_TRUE(openFromSidebar(annInput, kSidebarModules, "modulelist"));
    ASSERT_TRUE(annInput.waitForPixel(kModulesFree.x, kModulesFree.y, isParchment, 30));
    auto toggleShown = [&]
    {
        std::vector<uint32_t> pixels;
        for (int x = kModulesFirstToggle.x - 30; x < kModulesFirstToggle.x + 30; x += 2)
            pixels.push_back(annInput.pixelAt(x, kModulesFirstToggle.y));
        return pixels;
    };
    // The row's Load button is looked at once it is drawn: on a busy machine the window's parchment comes a
    // frame before its rows.
    ASSERT_TRUE(waitForStep(
        "Ann's module row shows its button",
        [&]
        {
            const std::vector<uint32_t> shown = toggleShown();
            return !std::all_of(shown.begin(), shown.end(), isParchment);
        },
        30));
    const std::vector<uint32_t> unloaded = toggleShown();
    // While the module loads, its row hides the button: the row says it is loaded once the button is back
    // with another look.
    auto loadedShown = [&]
    {
        const std::vector<uint32_t> shown = toggleShown();
        return shown != unloaded && !std::all_of(shown.begin(), shown.end(), isParchment);
    };
    // The button's pressed look, drawn before the release on a busy machine, is not the row's new look: the
    // row is looked at once her program has loaded the module.
    const std::string annTrace = testTracePath(annHome);
    auto traced = [&annTrace](const std::string& line)
    { return [&annTrace, line] { return traceCount(annTrace, line) > 0; }; };
    annInput.click(kModulesFirstToggle.x, kModulesFirstToggle.y);
    ASSERT_TRUE(
        waitForStep("Ann's program loaded the module", traced("module loaded wayfarer_bestiary"), 60));
    ASSERT_TRUE(waitForStep("Ann's module row says it is loaded", loadedShown, 30));
    EXPECT_FALSE(keepScreenshot(annInput, annHome, "module_loaded_by_player.png").empty());
    if (unloadsAgain)
    {
        // Once her program has unloaded the module, the row shows its button with another look than the
        // loaded one. It is not compared with the look before the first click: a screen read while a frame
        // is being put up can hold part of the one before.
        const std::vector<uint32_t> loaded = toggleShown();
        annInput.click(kModulesFirstToggle.x, kModulesFirstToggle.y);
        ASSERT_TRUE(waitForStep("Ann's program unloaded the module",
                                traced("module unloaded wayfarer_bestiary"), 60));
        ASSERT_TRUE(waitForStep(
            "Ann's module row shows its button again",
            [&]
            {
                const std::vector<uint32_t> shown = toggleShown();
                return shown != loaded && !std::all_of(shown.begin(), shown.end(), isParchment);
            },
            30));
    }
    annInput.click(kSidebarModules.x, kSidebarModules.y);

    // Once the modules window has gone her screen still shows the host's map (its name, its corner, its
    // hidden rest); the host reveals another corner, and once Ann's screen shows it, hers shows the first
    // one too and the rest is still hidden.
    EXPECT_TRUE(annInput.waitForPixel(corner.x, corner.y, sameAsHost(corner), 30))
        << "Ann lost the shared map";
    EXPECT_FALSE(isGrass(annInput.pixelAt(hidden.x, hidden.y))) << "Ann sees what the host hid";
    EXPECT_EQ(titleShown(annInput), hostsName);
    dragOnScreen(hostInput, onMap({440, 0}), onMap({560, 120}));
    EXPECT_TRUE(annInput.waitForPixel(laterCorner.x, laterCorner.y, sameAsHost(laterCorner), 60));
    EXPECT_TRUE(annInput.waitForPixel(corner.x, corner.y, sameAsHost(corner), 10));
    EXPECT_FALSE(isGrass(annInput.pixelAt(hidden.x, hidden.y))) << "Ann sees what the host hid";
    EXPECT_EQ(titleShown(annInput), hostsName);
    EXPECT_FALSE(
        keepScreenshot(annInput, annHome,
                       unloadsAgain ? "module_unloaded_by_player.png" : "module_player_keeps_mask.png")
            .empty());

    group.sendSignal(0, SIGTERM);
    expectCleanEnds(group.waitAll(60000), {&hostHome, &annHome}, {});
}

INSTANTIATE_TEST_SUITE_P(Modules, PlayerModuleScenario, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& unloads)
                         { return unloads.param ? "SheLoadsAndUnloadsTheModule" : "SheLoadsTheModule"; });

// Regression: the game master revealed a corner of the sample module's map and drew on it, then pressed
// Unload in the modules window with the map still open. The module's change file was written before the
// map's layer files and named neither: loaded again, the map had no mask at all and a player who opened
// it saw the whole map the host had hidden. The layers are written first, as a save writes them.
TEST(ModuleScenario, UnloadWithTheMapOpenKeepsItsMaskAndDrawing)
{
    if (!CXvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    CXvfbServer hostScreen, annScreen;
    ASSERT_TRUE(hostScreen.start(kScreenWidth, kScreenHeight));
    ASSERT_TRUE(annScreen.start(kScreenWidth, kScreenHeight));
    CXInputDriver hostInput, annInput;
    ASSERT_TRUE(hostInput.open(hostScreen.display()));
    ASSERT_TRUE(annInput.open(annScreen.display()));
    const int port = freeLoopbackPort();
    CTempDir hostHome, annHome;
    CProcessGroup group;
    ASSERT_EQ(
        group.start(quillmoorProcess(hostHome, wayfarerPeerOptions(port, hostHome, "host", "", &hostScreen))),
        0);
    ASSERT_TRUE(hostInput.attachToProcess(group.pid(0), 60)) << "the host showed no window";
    ASSERT_TRUE(waitForWayfarerDesktop(hostInput));

    constexpr SPoint kModulesFirstToggle{828, 154};
    constexpr SPoint kModulesFree{470, 470};
    constexpr SPoint kToolReveal{662, 140};
    constexpr SPoint kToolDraw{734, 140};
    auto onMap = [](SPoint point) { return SPoint{kMapOrigin.x + point.x, kMapOrigin.y + point.y}; };
    auto toggleShown = [&]
    {
        std::vector<uint32_t> pixels;
        for (int x = kModulesFirstToggle.x - 30; x < kModulesFirstToggle.x + 30; x += 2)
            pixels.push_back(hostInput.pixelAt(x, kModulesFirstToggle.y));
        return pixels;
    };
    // The modules window opens, its first row's button (Load or Unload) is pressed and the window closes
    // once the row shows the other button.
    auto toggleModule = [&](const char* step)
    {
        EXPECT_TRUE(openFromSidebar(hostInput, kSidebarModules, "modulelist"));
        EXPECT_TRUE(hostInput.waitForPixel(kModulesFree.x, kModulesFree.y, isParchment, 30));
        const std::vector<uint32_t> before = toggleShown();
        hostInput.click(kModulesFirstToggle.x, kModulesFirstToggle.y);
        EXPECT_TRUE(waitForStep(
            step,
            [&]
            {
                const std::vector<uint32_t> shown = toggleShown();
                return shown != before && !std::all_of(shown.begin(), shown.end(), isParchment);
            },
            30));
        hostInput.click(kSidebarModules.x, kSidebarModules.y);
    };

    // The module's map opens; a corner is revealed and a stroke drawn across it.
    toggleModule("the host's module row says it is loaded");
    ASSERT_TRUE(openFromSidebar(hostInput, kSidebarMaps, "imagelist"));
    ASSERT_TRUE(openFirstMap(hostInput, 30));
    const SPoint corner = onMap({60, 50});
    const SPoint hidden = onMap({20, 250});
    const SPoint stroke = onMap({80, 90});
    const uint32_t unstroked = hostInput.pixelAt(stroke.x, stroke.y);
    hostInput.click(kToolReveal.x, kToolReveal.y);
    dragOnScreen(hostInput, onMap({0, 0}), onMap({160, 120}));
    hostInput.click(kToolDraw.x, kToolDraw.y);
    dragOnScreen(hostInput, onMap({20, 90}), onMap({140, 90}));
    hostInput.click(kToolDraw.x, kToolDraw.y);
    ASSERT_TRUE(hostInput.waitForPixel(corner.x, corner.y, isGrass, 30));
    ASSERT_TRUE(hostInput.waitForPixel(
        stroke.x, stroke.y, [&](uint32_t rgb) { return !isNear(rgb, unstroked); }, 30));
    const uint32_t stroked = hostInput.pixelAt(stroke.x, stroke.y);
    // The game master sees the hidden part paler than the revealed corner.
    const uint32_t hiddenLook = hostInput.pixelAt(hidden.x, hidden.y);
    const uint32_t cornerLook = hostInput.pixelAt(corner.x, corner.y);
    ASSERT_FALSE(isNear(hiddenLook, cornerLook));

    // Unloaded with the map open: the change file names both layers, and their files hold them.
    toggleModule("the host's module row says it is unloaded");
    const std::string campaign = quillmoorDataDir(hostHome) + "campaigns/NetCampaign/";
    const std::string changes = readFileBytes(campaign + "moduledb/wayfarer_bestiary.xml");
    for (const char* layer : {"mask", "drawing"})
    {
        const std::string open = std::string("<") + layer + ">";
        const size_t start = changes.find(open);
        ASSERT_NE(start, std::string::npos) << layer << "\n" << changes;
        const size_t end = changes.find("</", start);
        const std::string file = changes.substr(start + open.size(), end - start - open.size());
        EXPECT_TRUE(std::filesystem::is_regular_file(campaign + file)) << file;
    }
    EXPECT_FALSE(keepScreenshot(hostInput, hostHome, "module_unloaded_with_map_open.png").empty());

    // Loaded again, the map shows the revealed corner and the stroke, the rest still hidden.
    // The map went with the module; the map list stays open, and lists it again once it is loaded.
    toggleModule("the host's module row says it is loaded again");
    ASSERT_TRUE(openFirstMap(hostInput, 30));
    EXPECT_TRUE(hostInput.waitForPixel(
        stroke.x, stroke.y, [&](uint32_t rgb) { return isNear(rgb, stroked); }, 30));
    EXPECT_TRUE(isNear(hostInput.pixelAt(corner.x, corner.y), cornerLook));
    EXPECT_TRUE(isNear(hostInput.pixelAt(hidden.x, hidden.y), hiddenLook)) << "the host's mask is gone";
    EXPECT_FALSE(keepScreenshot(hostInput, hostHome, "module_unloaded_and_loaded.png").empty());

    // Shared from its radial menu, the map opens on Ann's screen with the corner revealed and the rest
    // hidden.
    hostInput.click(kMapMenu.x, kMapMenu.y, 3);
    hostInput.click(kMapMenu.x - kRadialRadius, kMapMenu.y);
    hostInput.click(kMapMenu.x - 2 * kRadialRadius, kMapMenu.y);
    ASSERT_EQ(group.start(
                  quillmoorProcess(annHome, wayfarerPeerOptions(port, annHome, "client", "Ann", &annScreen))),
              1);
    ASSERT_TRUE(annInput.attachToProcess(group.pid(1), 60)) << "Ann's program showed no window";
    ASSERT_TRUE(waitForWayfarerDesktop(annInput, 120));
    EXPECT_TRUE(annInput.waitForPixel(corner.x, corner.y, isGrass, 60)) << readConsoleLog(annHome);
    EXPECT_FALSE(isGrass(annInput.pixelAt(hidden.x, hidden.y))) << "Ann sees what the host hid";
    EXPECT_FALSE(keepScreenshot(annInput, annHome, "module_map_after_unload.png").empty());

    group.sendSignal(0, SIGTERM);
    expectCleanEnds(group.waitAll(60000), {&hostHome, &annHome}, {});
}
