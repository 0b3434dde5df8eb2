// The script package "Interface" called from scripts in the real sandbox: the argument checks and their
// exact error texts, the results of every function, the dialogs (answered by test handlers), the clipboard
// rule on clients, and the folders and files that scripts name staying inside their base folders.
#include "windows/WindowTestSupport.h"

#include "base/Session.h"
#include "base/UserChosenFiles.h"
#include "io/FileUtil.h"
#include "platform/Clipboard.h"
#include "platform/Dialog.h"
#include "platform/FileDialog.h"
#include "platform/Window.h"
#include "protocol/NetManager.h"

#include <sys/stat.h>

#include <cstdlib>

namespace
{
// Runs short scripts against the package in the real sandbox, with the desktop and the dialogs
// around it replaced by answers the tests control. The fixture installs a desktop host with fixed
// results and two dialog handlers that note the request and give a prepared answer. Scripts hand
// results back through record, and the tests compare the joined steps; a refused call comes back
// as an error text, cut down by errorOf. The dialog notes and answers are globals, so SetUp puts
// the answers back to their starting values before each test, and TearDown does the same for the
// session.
class CTestDesktopHost : public IDesktopHost
{
public:
    bool loadReferencedModule(const std::string&, const std::string&, const std::string&) override
    {
        return false;
    }
    void addSystemMessage(const std::string& text) override { m_messages.push_back(text); }
    void repositionDieShapes() override {}
    void tickTokenMovement() override {}
    std::string getStringResource(const std::string& name) override
    {
        // Uses find so that asking for an unknown name adds no entry; the result is then an empty
        // text.
        const auto found = m_strings.find(name);
        return found == m_strings.end() ? "" : found->second;
    }
    void setStringResource(const std::string& name, const std::string& text) override
    {
        m_strings[name] = text;
    }
    std::vector<std::string> dieShapeNames() override { return {"d10", "d20", "d4"}; }
    bool isTokenImage(const std::string& name) override { return name == "tokens/orc.png@Monsters"; }
    std::string firstImageFolderName() override { return m_imageFolder; }
    void updateImageFolders() override { ++m_imageUpdates; }
    // A release packs major and minor as major * 1000 + minor: 3012 reaches the script as 3 and
    // 12, and 2000 below as major 2.
    int currentRulesetRelease() override { return 3012; }
    // std::map keeps its keys sorted, so Basic reaches the script as entry 1 and Extra as entry 2.
    std::map<std::string, int> otherRulesetReleases() override { return {{"Basic", 1002}, {"Extra", 2000}}; }
    void setLightingColours(const uint32_t colours[4]) override { m_lighting.assign(colours, colours + 4); }
    void openRadialMenuAtCursor() override { ++m_radialMenus; }
    void getDistanceSettings(float& baseUnit, float& diagonal, std::string& suffix) override
    {
        baseUnit = m_baseUnit;
        diagonal = m_diagonal;
        suffix = m_suffix;
    }
    void setDistanceSettings(float baseUnit, float diagonal, const std::string& suffix) override
    {
        m_baseUnit = baseUnit;
        m_diagonal = diagonal;
        m_suffix = suffix;
    }
    float m_baseUnit = 1.0f;
    float m_diagonal = 1.0f;
    std::string m_suffix;

    std::map<std::string, std::string> m_strings;
    std::vector<std::string> m_messages;
    std::vector<uint32_t> m_lighting;
    std::string m_imageFolder;
    int m_imageUpdates = 0;
    int m_radialMenus = 0;
};

std::vector<std::string> gDialogs;
int answerDialog(const std::string& text, const std::string& caption, unsigned flags)
{
    // The mask leaves just the button set: 0 for a plain OK, 1 for OK and Cancel, 4 for Yes and
    // No.
    gDialogs.push_back(caption + "|" + text + "|" + std::to_string(flags & qmplat::kMbButtonMask));
    // Yes/No boxes get No and the rest OK, so a script that asks with 'yesno' must see a different
    // answer.
    return (flags & qmplat::kMbButtonMask) == qmplat::kMbYesNo ? qmplat::kIdNo : qmplat::kIdOk;
}

// SetUp does not clear this request, so read it after the same test has shown a file dialog.
qmplat::SFileDialogRequest gLastRequest;
std::vector<std::string> gFileAnswer;
qmplat::EFileDialogResult gFileResult = qmplat::EFileDialogResult::kChosen;
qmplat::EFileDialogResult answerFileDialog(const qmplat::SFileDialogRequest& request,
                                           std::vector<std::string>& paths, int& errorCode)
{
    gLastRequest = request;
    // Paths and error code are filled in whatever the result is, so a caller that used the paths
    // without checking the result would take a cancelled dialog for a choice.
    paths = gFileAnswer;
    errorCode = 12290;
    return gFileResult;
}

std::string filterText(const qmplat::SFileDialogRequest& request)
{
    std::string out;
    for (const auto& filter : request.filters)
        out += (out.empty() ? "" : ";") + filter.description + "=" + filter.pattern;
    return out;
}

class InterfacePackageTest : public CWindowStackFixture
{
protected:
    void SetUp() override
    {
        CWindowStackFixture::SetUp();
        desktopHostSeam().install(&m_desktop);
        // Both setters return the handler they replace, kept for TearDown to restore.
        m_previousDialog = qmplat::setDialogHandler(answerDialog);
        m_previousFileDialog = qmplat::setFileDialogHandler(answerFileDialog);
        gDialogs.clear();
        gFileAnswer.clear();
        gFileResult = qmplat::EFileDialogResult::kChosen;
        gSession.setNetMode(kNetModeHost);
        gSession.setRulesetName("Test");
        publishInterface();
        defineClass(
            R"(<windowclass name="note"><placement><size width="100" height="100"/></placement><sheetdata/></windowclass>)");
    }
    void TearDown() override
    {
        // The base teardown runs while the test host and handlers are still in place. The host
        // must be uninstalled after it, since m_desktop is destroyed with the fixture and a
        // pointer to it would dangle.
        CWindowStackFixture::TearDown();
        qmplat::setDialogHandler(m_previousDialog);
        qmplat::setFileDialogHandler(m_previousFileDialog);
        desktopHostSeam().install(nullptr);
        gSession.setNetMode(kNetModeNone);
        gSession.setRulesetName("");
        gSession.setCampaign("", "");
    }
    // The error of the call without the script position in front ("" when it ran).
    static std::string errorOf(const std::string& text)
    {
        const std::string error = runInSandbox(text);
        const size_t at = error.find(":1: ");
        return at == std::string::npos ? error : error.substr(at + 4);
    }
    CTestDesktopHost m_desktop;
    qmplat::DialogHandler m_previousDialog = nullptr;
    qmplat::FileDialogHandler m_previousFileDialog = nullptr;
};

TEST_F(InterfacePackageTest, ArgumentChecksRaiseTheirExactErrors)
{
    struct SCase
    {
        const char* call;
        const char* error;
    };
    // Numbers are not treated alike: findWindow takes 5 as its second argument, while
    // clipboardSetText refuses it as text. A missing argument can differ from a nil:
    // dialogFileOpen(false) runs, dialogFileOpen(false, nil) does not. The setLighting text is
    // Lua's own argument check.
    const SCase cases[] = {
        {"Interface.findWindow('note', 5)", ""},
        {"Interface.findWindow('note', {})", "findWindow: Invalid parameter 2"},
        {"Interface.findWindow('note')", "findWindow: Invalid parameter 2"},
        {"Interface.openWindow('note', true)", "openWindow: Invalid parameter 2"},
        {"Interface.clipboardSetText(5)", "clipboardSetText: Invalid argument"},
        // The dialogs count a nil as an argument written: a nil filters table is not a table, a nil
        // buttons argument not a text.
        {"Interface.dialogFileOpen(false, nil)", "dialogFileOpen: Invalid parameter 2"},
        {"Interface.dialogFileOpen(false)", ""},
        {"Interface.dialogFileOpen(false, 3)", "dialogFileOpen: Invalid parameter 2"},
        {"Interface.dialogFileOpen(false, {}, 3)", "dialogFileOpen: Invalid parameter 3"},
        {"Interface.dialogFileSave('x')", "dialogFileSave: Invalid parameter 1"},
        {"Interface.dialogFileSave({}, nil)", "dialogFileSave: Invalid parameter 2"},
        {"Interface.dialogFileSave(nil)", "dialogFileSave: Invalid parameter 1"},
        {"Interface.dialogFileSave({}, {})", "dialogFileSave: Invalid parameter 2"},
        {"Interface.dialogMessage()", "dialogMessage: Invalid argument 1"},
        {"Interface.dialogMessage('t', 5)", "dialogMessage: Invalid argument 2"},
        {"Interface.dialogMessage('t', nil)", ""},
        {"Interface.dialogMessage('t', 'c', nil)", "dialogMessage: Invalid argument 3"},
        {"Interface.dialogMessage('t', 'c', {})", "dialogMessage: Invalid argument 3"},
        {"Interface.getString({})", "getString: Invalid argument 1"},
        {"Interface.getString(nil)", ""},
        {"Interface.getWindows(5)", "getWindows: Invalid parameter"},
        {"Interface.setString(1, 'x')", "setString: Invalid argument 1"},
        {"Interface.setString('x')", "setString: Invalid argument 2"},
        {"Interface.setLighting('FFFFFFFF', 'FFFFFFFF', 'FFFFFFFF')",
         "bad argument #4 to 'setLighting' (string expected, got no value)"},
        {"Interface.addImageFile('')", "addImageFile: Invalid argument"},
        {"Interface.addImageFile('/no/such.png')", "addImageFile: No image folder defined for ruleset"},
        {"Interface.requestNewClientWindow('a', 'b')", "requestNewClientWindow: Only available on client"},
        {"Interface.createPanel(1) Interface.findPanel('x')", ""},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(errorOf(c.call), c.error) << c.call;

    // As a client the host-only functions refuse, while requestNewClientWindow gets past its role
    // check and stops at its missing second argument.
    gSession.setNetMode(kNetModeClient);
    EXPECT_EQ(errorOf("Interface.addImageFile('x.png')"), "addImageFile: Only available on host.");
    EXPECT_EQ(errorOf("Interface.openCampaignFolder()"), "openCampaignFolder: Only available on host.");
    EXPECT_EQ(errorOf("Interface.requestNewClientWindow('a')"),
              "bad argument #2 to 'requestNewClientWindow' (string expected, got no value)");
}

TEST_F(InterfacePackageTest, ResultsOfTheQueriesAndSettings)
{
    // Keyed by the text "5" because getString(5) looks the number up as a string.
    m_desktop.m_strings["5"] = "five";
    // The first round of distance settings does not take effect as written: 0.5, 0 and the number
    // 7 read back as 1, 1 and an empty suffix, which are also the host's starting values. The
    // second round, 5, 1.5 and ft, reads back unchanged.
    ASSERT_EQ(runInSandbox(R"(
        local major, minor, point = Interface.getVersion()
        record(major .. "." .. minor .. "." .. point)
        record(Interface.getString(5) .. "|" .. Interface.getString("none") .. "|" .. Interface.getString())
        Interface.setString("greeting", "hello")
        record(Interface.getString("greeting"))
        record(table.concat(Interface.getDice(), ","))
        record(tostring(Interface.isToken("tokens/orc.png@Monsters")) .. tostring(Interface.isToken(5)))
        record(tostring(Interface.isFont("none")) .. tostring(Interface.isIcon({})) .. tostring(Interface.isFrame()))
        record(Interface.getRuleset())
        local this, others = Interface.getRulesetInfo()
        record(this.name .. " " .. this.major .. "." .. this.minor .. " " .. #others .. " " .. others[1].name ..
               " " .. others[2].major)
        Interface.setDistanceBaseUnit(0.5) Interface.setDistanceDiagMult(0) Interface.setDistanceSuffix(7)
        record(Interface.getDistanceBaseUnit() .. Interface.getDistanceDiagMult() .. "[" ..
               Interface.getDistanceSuffix() .. "]")
        Interface.setDistanceBaseUnit(5) Interface.setDistanceDiagMult(1.5) Interface.setDistanceSuffix("ft")
        record(Interface.getDistanceBaseUnit() .. " " .. Interface.getDistanceDiagMult() .. " " ..
               Interface.getDistanceSuffix())
        record(tostring(Interface.isFullScreen()))
        Interface.setLighting("FF102030", "FFFFFFFF", "80000000", "FF000000")
        Interface.openRadialMenu())"),
              "");
    // In "five||" the empty parts are the unknown name and the call without an argument. "3.12 2
    // Basic 2" is the release, the number of other rulesets, the first one's name and the second
    // one's major. "11[]" is base unit, diagonal and empty suffix without gaps.
    EXPECT_EQ(steps(),
              "3.3.5 five|| hello d10,d20,d4 truefalse falsefalsefalse Test Test 3.12 2 Basic 2 11[] "
              "5 1.5 ft false");
    ASSERT_EQ(m_desktop.m_lighting.size(), 4u);
    EXPECT_EQ(m_desktop.m_radialMenus, 1);
}

TEST_F(InterfacePackageTest, WindowsAreOpenedFoundToggledAndListed)
{
    // The counts follow one window: after opening, 1 in total, 1 for its class and 0 for an
    // unknown class; a nil filter counts like none. The toggle closes it, returns nil and leaves
    // 0. Opening an unknown class or a url gives nil, not an error.
    ASSERT_EQ(runInSandbox(R"(
        local w = Interface.openWindow("note", "")
        record(tostring(Interface.findWindow("note", "") == w))
        record(#Interface.getWindows() .. " " .. #Interface.getWindows("note") .. " " .. #Interface.getWindows("x"))
        record(#Interface.getWindows(nil))
        record(tostring(Interface.openWindow("nosuch", "")))
        record(tostring(Interface.toggleWindow("note", "")))
        record(#Interface.getWindows())
        local m = Interface.openWindow("note", "", true)
        record(tostring(m ~= nil))
        record(tostring(Interface.openWindow("url", "https://example.org")))
        record(tostring(Interface.toggleWindow("url", "https://example.org/b"))))"),
              "");
    EXPECT_EQ(steps(), "true 1 1 0 1 nil nil 0 true nil nil");
    EXPECT_TRUE(gWindowStack.isModal());
}

TEST_F(InterfacePackageTest, NodePathsFromScriptsAreMadeValidNodeNames)
{
    // Characters that are not valid in a node name become "_"; the module part after "@" stays.
    ASSERT_EQ(runInSandbox(R"(
        local w = Interface.openWindow("note", "notes.a b/c")
        record(tostring(w ~= nil))
        record(tostring(Interface.findWindow("note", "notes.a b/c") == w)))"),
              "");
    EXPECT_EQ(steps(), "true true");
    ASSERT_FALSE(gWindowStack.windows().empty());
    // The blank and the slash each become one underscore, while the dot stays as the separator.
    // The script's findWindow call used the raw path, so it must convert in the same way.
    EXPECT_EQ(gWindowStack.windows().back()->getNodePath(), "notes.a_b_c");
}

TEST_F(InterfacePackageTest, MessageAndFileDialogs)
{
    mkdir((m_dir.path() + "maps").c_str(), 0700);
    // One answer serves the file dialogs below: a single choice reaches the script as a text, a
    // multiple one as a list, recorded as its length and first entry, "1/data/a.png".
    gFileAnswer = {"/data/a.png"};
    ASSERT_EQ(runInSandbox(R"(
        record(Interface.dialogMessage("text"))
        record(Interface.dialogMessage("text", nil, "yesno"))
        record(Interface.dialogMessage("text", "Caption", "okcancel"))
        record(Interface.dialogFileOpen())
        local list = Interface.dialogFileOpen(true, { png = "Images" }, "maps")
        record(#list .. list[1])
        record(Interface.dialogFileSave({ png = "" }, "../outside")))"),
              "");
    EXPECT_EQ(steps(), "ok no ok /data/a.png 1/data/a.png /data/a.png");
    ASSERT_EQ(gDialogs.size(), 3u);
    // A caption left out or given as nil becomes the program's default one.
    EXPECT_EQ(gDialogs[0], "Quillmoor|text|0");
    EXPECT_EQ(gDialogs[1], "Quillmoor|text|4");
    EXPECT_EQ(gDialogs[2], "Caption|text|1");
    // The last dialog: an empty description makes no entry, and a folder outside the data directory is
    // not offered.
    EXPECT_EQ(filterText(gLastRequest), "XML Files (*.xml)=*.xml;All Files (*.*)=*.*");
    EXPECT_EQ(gLastRequest.initialName, "");
    EXPECT_TRUE(gLastRequest.save);

    ASSERT_EQ(runInSandbox(R"(Interface.dialogFileOpen(true, { png = "Images" }, "maps"))"), "");
    // A usable filter takes the place of the XML entry, while the one for all files stays last.
    EXPECT_EQ(filterText(gLastRequest), "Images=*.png;All Files (*.*)=*.*");
    EXPECT_EQ(gLastRequest.initialName, m_dir.path() + "maps/*.png");
    EXPECT_TRUE(gLastRequest.multiple);

    gFileResult = qmplat::EFileDialogResult::kCancelled;
    // select('#', ...) counts returned values, so 0 means that a cancelled dialog returns nothing
    // at all; a single nil would count as 1.
    ASSERT_EQ(runInSandbox("record(select('#', Interface.dialogFileOpen()))"), "");
    EXPECT_EQ(recordedSteps().back(), "0");
    gFileResult = qmplat::EFileDialogResult::kFailed;
    EXPECT_EQ(errorOf("Interface.dialogFileSave()"), "dialogFileSave: Dialog error = 12290");
    gFileResult = qmplat::EFileDialogResult::kChosen;
    // 200 paths of 24 characters make 4800 in all, more than dialogFileOpen accepts. The test does
    // not tell whether the number of files or their total length is the limit.
    gFileAnswer.assign(200, "/data/long-file-name.png");
    EXPECT_EQ(errorOf("Interface.dialogFileOpen(true)"), "dialogFileOpen: Too many files selected");
}

TEST_F(InterfacePackageTest, FoldersAndImageFilesStayInsideTheirBaseFolders)
{
    COpenCapture opened;
    gSession.setCampaign("Camp", "Camp");
    ASSERT_TRUE(createDirectoriesForPath(gSession.getCampaignFolder() + "db.xml"));
    ASSERT_EQ(runInSandbox(R"(
        Interface.openDataFolder("shots")
        Interface.openDataFolder("../escape")
        Interface.openDataFolder("/etc")
        Interface.openCampaignFolder("images"))"),
              "");
    struct stat st;
    // Nothing made this folder beforehand, so opening a folder inside the data directory also
    // creates it.
    EXPECT_EQ(stat((m_dir.path() + "shots").c_str(), &st), 0);
    EXPECT_NE(stat((m_dir.path() + "../escape").c_str(), &st), 0);
    EXPECT_EQ(stat((gSession.getCampaignFolder() + "images").c_str(), &st), 0);
    // Four calls, two openings: shots and the campaign's images. The path with ".." and the
    // absolute one are passed over without an error.
    ASSERT_EQ(opened.targets().size(), 2u);

    // With an image folder named, addImageFile gets past the check that stopped it in the argument
    // test and reaches the file type.
    m_desktop.m_imageFolder = "images";
    writeFileBytes(m_dir.path() + "notanimage.txt", "text");
    EXPECT_EQ(errorOf("Interface.addImageFile('" + m_dir.path() + "notanimage.txt')"),
              "addImageFile: Unsupported image file type specified");
    EXPECT_EQ(m_desktop.m_imageUpdates, 0);
}

// Regression: with a home folder named outside ASCII ("/home/j\xC3\xB6rg") the folder was shown as the whole
// path, its letters read as 8-bit text ("j\xC3\xB6rg" drawn as two letters): the home folder was compared
// after conversion. The folder shown starts with "~" and reads as its letters; the folder opened is the
// file system's.
TEST_F(InterfacePackageTest, AFolderIsShownBelowAHomeNamedOutsideAscii)
{
    COpenCapture opened;
    // A hex escape goes on for as long as hex digits follow. The r here and the h in the folder
    // name below end it; a letter from a to f would be swallowed.
    const std::string home = m_dir.path() + "j\xC3\xB6rg";
    const char* previousHome = std::getenv("HOME");
    // Copied at once, because setenv may invalidate the text getenv returned. The pointer is later
    // tested just for null, to tell an unset variable from an empty one.
    const std::string keptHome = previousHome ? previousHome : "";
    const std::string keptDataDir = gDataDir;
    const std::string dataDir = home + "/Drachenh\xC3\xB6hle/";
    ASSERT_TRUE(createDirectoriesForPath(dataDir + "x"));
    setenv("HOME", home.c_str(), 1);
    gDataDir = dataDir;
    const std::string result = runInSandbox(R"(
        local opened, shown = Interface.openDataFolder("tokens/host")
        record(shown))");
    // Restored before the next ASSERT, since a failed ASSERT leaves the function and later tests
    // would run with the wrong folders.
    gDataDir = keptDataDir;
    if (previousHome)
        setenv("HOME", keptHome.c_str(), 1);
    else
        unsetenv("HOME");
    ASSERT_EQ(result, "");
    // \xF6 is the letter as one byte of 8-bit text, where the path opened below keeps its two
    // UTF-8 bytes \xC3\xB6.
    EXPECT_EQ(recordedSteps().back(), "~/Drachenh\xF6hle/tokens/host");
    ASSERT_EQ(opened.targets().size(), 1u);
    EXPECT_EQ(opened.targets()[0], home + "/Drachenh\xC3\xB6hle/tokens/host");
}

TEST_F(InterfacePackageTest, ClipboardIsNotReadForTheHostsScriptsOnAClient)
{
    gSession.setNetMode(kNetModeClient);
    // The refusal is quiet: the script gets nil and no error.
    ASSERT_EQ(runInSandbox("record(tostring(Interface.clipboardGetText()))"), "");
    EXPECT_EQ(steps(), "nil");
}

// The files the user picks in the dialogs are the ones scripts may then read and write outside the data
// directory; a cancelled dialog picks none.
TEST_F(InterfacePackageTest, FilesChosenInTheDialogsAreRemembered)
{
    // The chosen files are remembered outside the fixture, and other tests here choose files too.
    forgetUserChosenFiles();
    gFileAnswer = {"/home/user/a.xml", "/home/user/b.xml"};
    ASSERT_EQ(runInSandbox("Interface.dialogFileOpen(true)"), "");
    gFileAnswer = {"/home/user/saved.xml"};
    ASSERT_EQ(runInSandbox("Interface.dialogFileSave()"), "");
    gFileResult = qmplat::EFileDialogResult::kCancelled;
    // The handler hands over this path even on a cancel, so the check below catches a caller that
    // ignores the result.
    gFileAnswer = {"/home/user/cancelled.xml"};
    ASSERT_EQ(runInSandbox("Interface.dialogFileSave()"), "");
    for (const char* path : {"/home/user/a.xml", "/home/user/b.xml", "/home/user/saved.xml"})
        EXPECT_TRUE(isUserChosenFile(path)) << path;
    // c.xml was never chosen, and the bare a.xml shows that a file name alone does not match a
    // remembered full path.
    for (const char* path : {"/home/user/cancelled.xml", "/home/user/c.xml", "a.xml"})
        EXPECT_FALSE(isUserChosenFile(path)) << path;
    forgetUserChosenFiles();
}

// Through SDL's dummy video driver, which keeps the clipboard itself: whatever text a script sets, the
// empty one included, replaces what the clipboard held.
TEST_F(InterfacePackageTest, ClipboardSetTextPutsEveryTextEvenAnEmptyOne)
{
    // Must come before initVideo, since SDL picks its driver when video starts.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    ASSERT_TRUE(qmplat::initVideo(error)) << error;
    // The doubled backslash reaches Lua as \n, which Lua turns into the line break expected on the
    // clipboard.
    const struct
    {
        const char* argument;
        const char* clipboard;
    } cases[] = {{"'one\\ntwo'", "one\ntwo"}, {"''", ""}};
    for (const auto& c : cases)
    {
        recordedSteps().clear();
        // Gives the empty text something to replace; on a clipboard already empty that case would
        // prove nothing.
        ASSERT_TRUE(qmplat::setClipboardText("left over"));
        ASSERT_EQ(
            runInSandbox(std::string("record(tostring(Interface.clipboardSetText(") + c.argument + ")))"),
            "");
        EXPECT_EQ(steps(), "true") << c.argument;
        // Matches neither case, so a read that leaves the text untouched fails the comparison.
        std::string text = "unread";
        qmplat::getClipboardText(text);
        EXPECT_EQ(text, c.clipboard) << c.argument;
    }
    qmplat::shutdownVideo();
    unsetenv("SDL_VIDEODRIVER");
}
} // namespace
