// The hot-key bar: key geometry at several desktop widths (the right edge and a zero width), banks and
// captions from the modifier keys, label editing and where the keyboard focus goes after it, and the
// hot-key files (names per role, a damaged file, a byte-identical second save).
#include "support/DragDataMakerForTest.h"
#include "windows/InputTestSupport.h"

#include "base/Globals.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "platform/Messages.h"
#include "support/SessionScope.h"
#include "windows/HotKeyActionSeam.h"
#include "windows/HotKeyBar.h"
#include "windows/KeyboardFocus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace
{
// Drag data holding a string and a description, with an XML form of two elements; a test may give it
// another type, a number and dice.
class CHotKeyData : public IDragDropData
{
public:
    explicit CHotKeyData(std::string text = "", std::string description = "")
        : m_text(std::move(text)), m_description(std::move(description))
    {
    }
    std::string getType() const override { return m_type; }
    std::string getDisplayText() const override { return m_description.empty() ? m_text : m_description; }
    double getNumber() const override { return m_raw ? m_number : -m_number; }
    double getRawNumber() const override { return m_number; }
    void setRawNumber(bool raw) override { m_raw = raw; }
    bool hasDice() const override { return m_dice; }
    int pushScriptObject(lua_State*) override { return 0; }
    std::string getString() const override { return m_text; }
    std::string getDescription() const override { return m_description; }
    void setDescription(const std::string& text) override { m_description = text; }
    std::unique_ptr<IDragDropData> copy() const override
    {
        auto copied = std::make_unique<CHotKeyData>(m_text, m_description);
        copied->m_type = m_type;
        copied->m_number = m_number;
        copied->m_dice = m_dice;
        return copied;
    }
    void writeXml(std::string& out, int indent) const override
    {
        const std::string tabs(size_t(indent), '\t');
        out += tabs + "<string>" + m_text + "</string>\n";
        out += tabs + "<description>" + m_description + "</description>\n";
    }
    bool readXml(CDataNode& element) override
    {
        const char* text = element.getChildText("string");
        const char* description = element.getChildText("description");
        if (!text)
            return false;
        m_text = text;
        m_description = description ? description : "";
        return true;
    }
    bool m_disabled = false;
    bool isHotKeyDisabled() const override { return m_disabled; }
    std::string m_type = "string";
    double m_number = 0;
    bool m_dice = false;
    bool m_raw = false;

private:
    std::string m_text;
    std::string m_description;
};

std::unique_ptr<IDragDropData> makeHotKeyData()
{
    return std::make_unique<CHotKeyData>();
}

// What the keys ask of the chat and the dice, one line per request.
class CHotKeyActionRecorder : public IHotKeyActions
{
public:
    void runText(const std::string& text) override { m_calls.push_back("text " + text); }
    void sayNumber(const std::string& text, double number) override
    {
        m_calls.push_back("number " + text + " " + std::to_string(int(number)));
    }
    void throwDice(std::unique_ptr<IDragDropData> data) override
    {
        m_calls.push_back("dice " + (data ? data->getDescription() : std::string("none")));
    }
    std::vector<std::string> m_calls;
};

class CFocusRecorder : public IKeyboardFocusTarget
{
public:
    int onKey(uint32_t, uint32_t, uint32_t) override { return 1; }
};

class HotKeyBarTest : public CInputFixture
{
protected:
    void SetUp() override
    {
        CInputFixture::SetUp();
        useDragDataMakerForTest(&makeHotKeyData);
        gHotKeyBar.clearSlots();
        setChatEntryBoxFocusTarget(&m_chatEntry);
        m_previousActions = hotKeyActionSeam().install(&m_actions);
    }
    void TearDown() override
    {
        hotKeyActionSeam().install(m_previousActions);
        gHotKeyBar.clearSlots();
        clearKeyboardFocus();
        setChatEntryBoxFocusTarget(nullptr);
        restoreDragDataMaker();
        CInputFixture::TearDown();
    }
    void typeChars(const std::string& keys)
    {
        for (char c : keys)
            gHotKeyBar.onKey(qmplat::kWmChar, uint32_t(uint8_t(c)), 0);
    }
    CFocusRecorder m_chatEntry;
    CHotKeyActionRecorder m_actions;
    IHotKeyActions* m_previousActions = nullptr;
};

TEST_F(HotKeyBarTest, KeyIndexStaysWithinTwelveKeysAtEveryWidth)
{
    struct SCase
    {
        int x, width, key;
    };
    const SCase cases[] = {
        {0, 1024, 0},     {85, 1024, 0},    {86, 1024, 1}, {511, 1024, 5}, {1023, 1024, 11},
        {1024, 1024, 11}, {1199, 1200, 11}, {5, 10, 6},    {9, 10, 10},    {10, 10, 11},
        {0, 5, 0},        {4, 5, 9},        {4, 0, -1},    {0, 0, -1},     {-3, 800, -1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CHotKeyBar::keyIndexAt(c.x, c.width), c.key) << c.x << " of " << c.width;

    // Twelve keys cover the bar without gaps, the last one ends at the right edge.
    const RECT bar{0, 700, 1000, 740};
    EXPECT_EQ(CHotKeyBar::keyRect(bar, 0).left, 0);
    for (int key = 1; key < CHotKeyBar::kKeys; ++key)
        EXPECT_EQ(CHotKeyBar::keyRect(bar, key).left, CHotKeyBar::keyRect(bar, key - 1).right);
    EXPECT_EQ(CHotKeyBar::keyRect(bar, 11).right, 1000);
}

TEST_F(HotKeyBarTest, BanksAndCaptionsFollowTheModifierKeys)
{
    struct SCase
    {
        std::set<uint32_t> keys;
        int bank;
        const char* caption; // of key index 4
    };
    const SCase cases[] = {
        {{}, 0, "5"},
        {{qmplat::kVkShift}, 1, "S-5"},
        {{qmplat::kVkControl}, 2, "C-5"},
        {{qmplat::kVkShift, qmplat::kVkMenu}, 5, "SA-5"},
        {{qmplat::kVkShift, qmplat::kVkControl, qmplat::kVkMenu}, 7, "SCA-5"},
    };
    for (const SCase& c : cases)
    {
        keysDown = c.keys;
        EXPECT_EQ(gHotKeyBar.currentBank(), c.bank);
        EXPECT_EQ(CHotKeyBar::caption(c.bank, 4), c.caption);
    }
    EXPECT_EQ(CHotKeyBar::caption(4, 11), "A-12");

    // A drop lands in the bank held at the moment; the other banks keep their keys.
    gHotKeyBar.m_rect = RECT{0, 700, 1200, 740};
    keysDown = {qmplat::kVkShift, qmplat::kVkMenu};
    CHotKeyData dropped("hello");
    gHotKeyBar.onDrop(0, 0, UiPoint{250, 710}, &dropped);
    ASSERT_NE(gHotKeyBar.slot(5, 2), nullptr);
    EXPECT_EQ(gHotKeyBar.slot(5, 2)->getString(), "hello");
    EXPECT_EQ(gHotKeyBar.slot(0, 2), nullptr);
    // Drag data that refuses hot keys changes nothing.
    CHotKeyData refused("no");
    refused.m_disabled = true;
    gHotKeyBar.onDrop(0, 0, UiPoint{10, 710}, &refused);
    EXPECT_EQ(gHotKeyBar.slot(5, 0), nullptr);
}

TEST_F(HotKeyBarTest, LabelEditingTypesAtTheCaretAndReturnsTheFocusToTheChatEntry)
{
    gHotKeyBar.setSlot(3, 7, std::make_unique<CHotKeyData>("/roll", "ab"));
    gHotKeyBar.startEditing(3, 7);
    EXPECT_EQ(gHotKeyBar.editedSlot(), 3 * 12 + 7);
    EXPECT_EQ(gHotKeyBar.caret(), 2);
    EXPECT_EQ(getKeyboardFocusTarget(), static_cast<IKeyboardFocusTarget*>(&gHotKeyBar));
    // While editing, the edited slot's bank is the current one whatever is held.
    keysDown = {qmplat::kVkShift};
    EXPECT_EQ(gHotKeyBar.currentBank(), 3);

    typeChars("c\tX");
    EXPECT_EQ(gHotKeyBar.slot(3, 7)->getDescription(), "abcX");
    typeChars("\b\b\b\b\b");
    EXPECT_EQ(gHotKeyBar.slot(3, 7)->getDescription(), "");
    EXPECT_EQ(gHotKeyBar.caret(), 0);
    typeChars("Go");

    struct SEnd
    {
        uint32_t message, key;
    };
    for (const SEnd& end :
         {SEnd{qmplat::kWmKeyDown, qmplat::kVkReturn}, SEnd{qmplat::kWmChar, qmplat::kVkEscape}})
    {
        gHotKeyBar.startEditing(3, 7);
        EXPECT_EQ(gHotKeyBar.onKey(end.message, end.key, 0), 1);
        EXPECT_EQ(gHotKeyBar.editedSlot(), -1);
        EXPECT_EQ(getKeyboardFocusTarget(), static_cast<IKeyboardFocusTarget*>(&m_chatEntry));
        EXPECT_EQ(gHotKeyBar.slot(3, 7)->getDescription(), "Go") << "text typed so far is kept";
    }
    // Keys reaching the bar after editing change nothing.
    typeChars("zz");
    EXPECT_EQ(gHotKeyBar.slot(3, 7)->getDescription(), "Go");
    // Clearing the slot ends an edit of it.
    gHotKeyBar.startEditing(3, 7);
    gHotKeyBar.clearSlot(3, 7);
    EXPECT_EQ(gHotKeyBar.editedSlot(), -1);
    EXPECT_EQ(gHotKeyBar.slot(3, 7), nullptr);
}

TEST_F(HotKeyBarTest, FileNamesPerRoleAreEncoded)
{
    struct SCase
    {
        ENetMode mode;
        const char* identity;
        std::string file;
    };
    const SCase cases[] = {
        {kNetModeNone, "", ""},
        {kNetModeHost, "ada", "campaigns/" + encodeFileName("My/Camp") + "/usersettings/hotkeys_host.xml"},
        {kNetModeLocal, "", "characters/" + encodeFileName("Way/farer") + "/hotkeys_local.xml"},
        {kNetModeClient, "", "cache/" + encodeFileName("My/Camp") + "/usersettings/hotkeys.xml"},
        {kNetModeClient, "../x",
         "cache/" + encodeFileName("My/Camp") + "/usersettings/hotkeys_" + encodeFileName("../x") + ".xml"},
    };
    for (const SCase& c : cases)
    {
        const std::string file = hotKeyFileName(c.mode, "My/Camp", c.identity, "Way/farer");
        EXPECT_EQ(file, c.file) << int(c.mode) << " " << c.identity;
    }
}

TEST_F(HotKeyBarTest, SavedFileReadsBackAndSavesByteIdentical)
{
    gHotKeyBar.setSlot(0, 0, std::make_unique<CHotKeyData>("Attack", "hit it"));
    gHotKeyBar.setSlot(7, 11, std::make_unique<CHotKeyData>("/die 2d6", ""));
    const std::string first = gHotKeyBar.hotKeysText();
    EXPECT_EQ(first.rfind("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<hotkeys version=\"3.3\">\n", 0),
              0u);
    EXPECT_NE(first.find("\t<bank number=\"6\">\n\t</bank>\n"), std::string::npos)
        << "empty banks are written";
    EXPECT_NE(first.find("\t\t<key number=\"11\">\n\t\t\t<string>/die 2d6</string>\n"), std::string::npos);

    gHotKeyBar.readHotKeys(first.c_str(), "hotkeys.xml");
    EXPECT_EQ(gHotKeyBar.hotKeysText(), first);

    // Through the disk, in the host's file, written atomically (no temporary file left beside it, only the
    // lock file that every save of it takes).
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qm_hotkeys_test";
    std::filesystem::remove_all(dir);
    const CSessionScope session(dir.string() + "/", kNetModeHost, "Camp");
    // The session's keys are loaded (there are none yet) before any are saved.
    gHotKeyBar.loadHotKeys();
    gHotKeyBar.readHotKeys(first.c_str(), "hotkeys.xml");
    gHotKeyBar.saveHotKeys();
    const std::filesystem::path file = dir / "campaigns/Camp/usersettings/hotkeys_host.xml";
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), first);
    gHotKeyBar.loadHotKeys();
    EXPECT_EQ(gHotKeyBar.hotKeysText(), first);
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"hotkeys_host.xml", "hotkeys_host.xml.lock"}));
    std::filesystem::remove_all(dir);
}

TEST_F(HotKeyBarTest, DamagedFileLoadsWhatItCan)
{
    struct SCase
    {
        const char* what;
        const char* text;
        std::vector<int> filled; // slot numbers
    };
    const SCase cases[] = {
        {"bank 9 and key 12 are skipped",
         "<hotkeys><bank number=\"9\"><key number=\"0\"><string>a</string></key></bank>"
         "<bank number=\"1\"><key number=\"12\"><string>b</string></key>"
         "<key number=\"3\"><string>c</string></key><key><string>d</string></key></bank></hotkeys>",
         {15}},
        {"numbers that are not numbers",
         "<hotkeys><bank number=\"1x\"><key number=\"0\"><string>a</string>"
         "</key></bank><bank number=\"-1\"/></hotkeys>",
         {}},
        {"a key without usable data", "<hotkeys><bank number=\"0\"><key number=\"1\"/></bank></hotkeys>", {}},
        {"not XML", "<hotkeys><bank", {}},
    };
    for (const SCase& c : cases)
    {
        gHotKeyBar.setSlot(2, 2, std::make_unique<CHotKeyData>("old"));
        gHotKeyBar.readHotKeys(c.text, "hotkeys.xml");
        std::vector<int> filled;
        for (int bank = 0; bank < CHotKeyBar::kBanks; ++bank)
            for (int key = 0; key < CHotKeyBar::kKeys; ++key)
                if (gHotKeyBar.slot(bank, key))
                    filled.push_back(bank * 12 + key);
        EXPECT_EQ(filled, c.filled) << c.what;
    }
}

// Speaking as another identity keeps each identity's keys in its own file: the keys of the identity left
// are saved, the new one's loaded. Before the session's keys were loaded nothing is written.
TEST_F(HotKeyBarTest, EachIdentityKeepsItsOwnKeys)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qm_hotkeys_identity_test";
    std::filesystem::remove_all(dir);
    const CSessionScope session(dir.string() + "/", kNetModeClient, "Camp");
    const std::filesystem::path settings = dir / "cache/Camp/usersettings";
    auto keyText = [](int key)
    {
        const IDragDropData* data = gHotKeyBar.slot(0, key);
        return data ? data->getString() : std::string();
    };

    gHotKeyBar.resetDefinition();
    gHotKeyBar.switchIdentity("ada");
    EXPECT_FALSE(std::filesystem::exists(settings)) << "nothing loaded yet, nothing saved";
    gHotKeyBar.loadHotKeys();
    gHotKeyBar.setSlot(0, 1, std::make_unique<CHotKeyData>("Ada's attack"));
    gHotKeyBar.switchIdentity("bo");
    EXPECT_TRUE(std::filesystem::exists(settings / "hotkeys_ada.xml"));
    EXPECT_EQ(keyText(1), "");
    gHotKeyBar.setSlot(0, 2, std::make_unique<CHotKeyData>("Bo's spell"));
    gHotKeyBar.switchIdentity("ada");
    EXPECT_EQ(keyText(1), "Ada's attack");
    EXPECT_EQ(keyText(2), "");
    gHotKeyBar.switchIdentity("");
    gHotKeyBar.switchIdentity("bo");
    EXPECT_EQ(keyText(1), "");
    EXPECT_EQ(keyText(2), "Bo's spell");
    EXPECT_TRUE(std::filesystem::exists(settings / "hotkeys.xml"));

    gHotKeyBar.switchIdentity("");
    gHotKeyBar.resetDefinition();
    std::filesystem::remove_all(dir);
}

// Regression: two programs playing one ruleset alone on a data folder each wrote the local hot-key file
// whole, and the later save put back what the other had changed (A's "betaAAA" read "beta" again). A save
// applies the slots this program filled, changed or cleared since it loaded or saved over the file another
// program saved meanwhile; the other program's slots stay.
TEST_F(HotKeyBarTest, SavesKeepTheKeysAnotherProgramSavedMeanwhile)
{
    const CTempDir dir;
    const CSessionScope session(dir.path(), kNetModeLocal, "");
    gSession.setRulesetName("Way");
    const std::filesystem::path file = dir.file("characters/Way/hotkeys_local.xml");
    std::filesystem::create_directories(file.parent_path());
    auto slotsOf = [](const std::string& text)
    {
        gHotKeyBar.readHotKeys(text.c_str(), "hotkeys_local.xml");
        std::string out;
        for (int key = 0; key < CHotKeyBar::kKeys; ++key)
            if (const IDragDropData* data = gHotKeyBar.slot(0, key))
                out += std::to_string(key) + "=" + data->getDescription() + " ";
        return out;
    };
    auto fileText = [&] { return readFileBytes(file.string()); };
    auto saveOther = [&](const std::string& slots)
    {
        std::istringstream in(slots);
        gHotKeyBar.clearSlots();
        for (std::string item; in >> item;)
            gHotKeyBar.setSlot(0, std::stoi(item), std::make_unique<CHotKeyData>("x", item.substr(2)));
        std::ofstream(file, std::ios::binary) << gHotKeyBar.hotKeysText();
    };
    gHotKeyBar.resetDefinition();
    saveOther("0=alpha 1=beta 2=gamma 3=delta");
    const struct
    {
        const char* what;
        const char* theirs;      // the file another program saved since this one's last load or save
        std::vector<int> clears; // this program's changes since then
        std::vector<std::pair<int, const char*>> sets;
        const char* expected;
    } cases[] = {
        {"each changes a key of its own",
         "0=alpha 1=betaAAA 2=gamma 3=delta",
         {},
         {{0, "alphaBBB"}},
         "0=alphaBBB 1=betaAAA 2=gamma 3=delta "},
        {"both change one key: this program wins it",
         "0=alphaA 1=betaAAA 2=gamma 3=delta",
         {},
         {{0, "alphaC"}},
         "0=alphaC 1=betaAAA 2=gamma 3=delta "},
        {"the other clears a key, this one fills another",
         "0=alphaC 1=betaAAA 3=delta",
         {},
         {{5, "new"}},
         "0=alphaC 1=betaAAA 3=delta 5=new "},
        {"this one clears a key the other kept",
         "0=alphaC 1=betaAAA 3=delta 5=new",
         {3},
         {},
         "0=alphaC 1=betaAAA 5=new "},
    };
    gHotKeyBar.loadHotKeys();
    for (const auto& c : cases)
    {
        // This program's keys as it holds them, then the other program's save, then this program's.
        std::vector<std::unique_ptr<IDragDropData>> mine;
        for (int key = 0; key < CHotKeyBar::kKeys; ++key)
            mine.push_back(gHotKeyBar.slot(0, key) ? gHotKeyBar.slot(0, key)->copy() : nullptr);
        saveOther(c.theirs);
        gHotKeyBar.clearSlots();
        for (int key = 0; key < CHotKeyBar::kKeys; ++key)
            if (mine[size_t(key)])
                gHotKeyBar.setSlot(0, key, std::move(mine[size_t(key)]));
        for (int key : c.clears)
            gHotKeyBar.clearSlot(0, key);
        for (const auto& [key, label] : c.sets)
            gHotKeyBar.setSlot(0, key, std::make_unique<CHotKeyData>("x", label));
        gHotKeyBar.saveHotKeys();
        EXPECT_EQ(slotsOf(fileText()), c.expected) << c.what;
        // Saved again with nothing changed, the file stays as it is.
        const std::string saved = fileText();
        gHotKeyBar.saveHotKeys();
        EXPECT_EQ(fileText(), saved) << c.what;
        gHotKeyBar.loadHotKeys();
    }
    gHotKeyBar.resetDefinition();
}

// Regression: a save over keys another program saved meanwhile read that program's keys as drag data of
// this one and wrote them back from it, so a key made with an icon or a token of an extension or module
// only the other program had loaded lost them. Its keys go back as it wrote them, beside this program's.
TEST_F(HotKeyBarTest, AnotherProgramsKeysGoBackAsItWroteThem)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qm_hotkeys_theirs_test";
    std::filesystem::remove_all(dir);
    const CSessionScope session(dir.string() + "/", kNetModeLocal, "");
    gSession.setRulesetName("Way");
    const std::filesystem::path file = dir / "characters/Way/hotkeys_local.xml";
    std::filesystem::create_directories(file.parent_path());
    auto fileText = [&]
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    // F4 of the Control bank, as the other program wrote it: only the string and the description read
    // here; the icon, the token and the escaped bytes must come back as they are.
    const std::string theirKey = "\t\t<key number=\"3\">\n"
                                 "\t\t\t<description>Lantern &#38; oil &#233;</description>\n"
                                 "\t\t\t<icon>lantern_of_an_extension</icon>\n"
                                 "\t\t\t<string>/ooc lit</string>\n"
                                 "\t\t\t<data>\n"
                                 "\t\t\t\t<type>token</type>\n"
                                 "\t\t\t\t<slot number=\"0\">\n"
                                 "\t\t\t\t\t<token>tokens/lantern.png@Lanterns Module</token>\n"
                                 "\t\t\t\t\t<metadata>\n"
                                 "\t\t\t\t\t\t<empty></empty>\n"
                                 "\t\t\t\t\t</metadata>\n"
                                 "\t\t\t\t</slot>\n"
                                 "\t\t\t</data>\n"
                                 "\t\t</key>\n";
    gHotKeyBar.resetDefinition();
    gHotKeyBar.loadHotKeys();
    std::ofstream(file, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                                             "<hotkeys version=\"3.3\">\n\t<bank number=\"2\">\n"
                                          << theirKey << "\t</bank>\n</hotkeys>\n";
    gHotKeyBar.setSlot(0, 5, std::make_unique<CHotKeyData>("/ooc mine", "mine"));
    gHotKeyBar.saveHotKeys();
    EXPECT_NE(fileText().find("\t<bank number=\"2\">\n" + theirKey + "\t</bank>\n"), std::string::npos)
        << fileText();
    EXPECT_NE(fileText().find("<description>mine</description>"), std::string::npos) << fileText();
    // Saved again after a change of this program's own, the other program's key still stands as it wrote it.
    gHotKeyBar.setSlot(0, 6, std::make_unique<CHotKeyData>("/ooc more", "more"));
    gHotKeyBar.saveHotKeys();
    EXPECT_NE(fileText().find("\t<bank number=\"2\">\n" + theirKey + "\t</bank>\n"), std::string::npos)
        << fileText();
    EXPECT_NE(fileText().find("<description>more</description>"), std::string::npos) << fileText();
    // Deleted since (by the other program or by hand), the file holds no keys to keep: this program's are
    // written, and the file is no damaged one.
    std::filesystem::remove(file);
    CLogCapture warnings;
    gHotKeyBar.saveHotKeys();
    EXPECT_EQ(fileText(), gHotKeyBar.hotKeysText());
    EXPECT_FALSE(warnings.contains("Could not read hot keys"));
    gHotKeyBar.resetDefinition();
    std::filesystem::remove_all(dir);
}

// Each kind of key runs from a click and from its function key: a string's text goes to the chat, a
// number is said raw (the Control key that picked its bank does not negate it), dice are thrown; a
// shortcut opens a window and does not reach the chat.
TEST_F(HotKeyBarTest, EachKindOfKeyRunsFromAClickAndFromItsFunctionKey)
{
    struct SCase
    {
        const char* type;
        const char* text;
        double number;
        bool dice;
        std::set<uint32_t> keys;
        int bank;
        const char* expected; // "" = nothing reaches the chat or the dice
    };
    const SCase cases[] = {
        {"string", "/die 2d6", 0, false, {}, 0, "text /die 2d6"},
        {"string", "Well met", 0, false, {qmplat::kVkShift}, 1, "text Well met"},
        {"number", "Damage", 7, false, {qmplat::kVkControl}, 2, "number Damage 7"},
        {"dice", "Attack", 0, true, {}, 0, "dice Attack"},
        {"token", "Orc", 0, true, {qmplat::kVkMenu}, 4, "dice Orc"},
        {"shortcut", "Notes", 0, false, {}, 0, ""},
        {"none", "", 0, false, {}, 0, ""},
    };
    gHotKeyBar.m_rect = RECT{0, 700, 1200, 740};
    for (const SCase& c : cases)
    {
        auto data = std::make_unique<CHotKeyData>(c.text, c.text);
        data->m_type = c.type;
        data->m_number = c.number;
        data->m_dice = c.dice;
        gHotKeyBar.setSlot(c.bank, 3, std::move(data));
        keysDown = c.keys;
        const std::vector<std::string> expected =
            *c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{};
        m_actions.m_calls.clear();
        gHotKeyBar.activateKey(3);
        EXPECT_EQ(m_actions.m_calls, expected) << c.type << " by F4";
        m_actions.m_calls.clear();
        EXPECT_EQ(gHotKeyBar.onMouseButton(0x0201, 1, UiPoint{350, 710}), EMouseResult::Handled);
        EXPECT_EQ(gHotKeyBar.onMouseButton(0x0202, 0, UiPoint{350, 710}), EMouseResult::Handled);
        EXPECT_EQ(m_actions.m_calls, expected) << c.type << " by a click";
        // The key keeps its data, and another bank's key of the same number is empty.
        EXPECT_NE(gHotKeyBar.slot(c.bank, 3), nullptr);
        m_actions.m_calls.clear();
        keysDown =
            c.bank == 0 ? std::set<uint32_t>{qmplat::kVkShift, qmplat::kVkControl} : std::set<uint32_t>{};
        gHotKeyBar.activateKey(3);
        EXPECT_TRUE(m_actions.m_calls.empty()) << c.type;
        gHotKeyBar.clearSlots();
    }
}

// Regression: the bar holds the mouse from a press to its release, and a release above or below it (over
// the desktop, closer than the drag distance) ran the key under its x; so did the menu of a right button
// released there. Regression: a press on one key released on the next (closer than the drag distance) ran
// the next key; a release runs only the key its press went down on, and a cancelled press runs none.
TEST_F(HotKeyBarTest, OnlyAReleaseOnTheKeyThatWasPressedRunsIt)
{
    gHotKeyBar.m_rect = RECT{0, 700, 1200, 740};
    gHotKeyBar.setSlot(0, 3, std::make_unique<CHotKeyData>("/ooc hi", ""));
    gHotKeyBar.setSlot(0, 4, std::make_unique<CHotKeyData>("/ooc there", ""));
    struct SCase
    {
        UiPoint press;
        UiPoint release;
        bool cancelled;
        const char* runs; // "" for none
    };
    const SCase cases[] = {
        {{350, 710}, {350, 700}, false, "text /ooc hi"},
        {{350, 710}, {350, 739}, false, "text /ooc hi"},
        {{350, 710}, {350, 699}, false, ""},
        {{350, 710}, {350, 740}, false, ""},
        {{350, 710}, {350, 400}, false, ""},
        {{395, 710}, {405, 710}, false, ""},
        {{405, 710}, {395, 710}, false, ""},
        {{405, 710}, {405, 720}, false, "text /ooc there"},
        {{350, 710}, {350, 710}, true, ""},
        {{350, 699}, {350, 710}, false, ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.press.x) + "," + std::to_string(c.press.y) + " to " +
                     std::to_string(c.release.x) + "," + std::to_string(c.release.y));
        m_actions.m_calls.clear();
        EXPECT_EQ(gHotKeyBar.onMouseButton(0x0201, 1, c.press), EMouseResult::Handled);
        if (c.cancelled)
            gHotKeyBar.onCaptureCancelled(0);
        EXPECT_EQ(gHotKeyBar.onMouseButton(0x0202, 0, c.release), EMouseResult::Handled);
        EXPECT_EQ(m_actions.m_calls, *c.runs ? std::vector<std::string>{c.runs} : std::vector<std::string>{});
    }
    // The menu of a right button released off the bar has no key to act on.
    for (const UiPoint point : {UiPoint{350, 710}, UiPoint{350, 699}, UiPoint{350, 740}})
    {
        EXPECT_EQ(gHotKeyBar.onMouseButton(0x0205, 0, point), EMouseResult::NoHandler);
        std::unique_ptr<CRadialMenu> menu(gHotKeyBar.openRadialMenu());
        EXPECT_EQ(menu != nullptr, point.y == 710) << point.y;
    }
}

// Keys leave the bar by a drag (the key keeps its data; the cursor carries a copy that reads its number
// raw), and the tooltip names the key under the mouse by its description, else its text.
TEST_F(HotKeyBarTest, DraggingAKeyOutLeavesItAndTheTooltipNamesIt)
{
    gHotKeyBar.m_rect = RECT{0, 700, 1200, 740};
    auto number = std::make_unique<CHotKeyData>("", "Damage");
    number->m_type = "number";
    number->m_number = 4;
    gHotKeyBar.setSlot(2, 1, std::move(number));
    gHotKeyBar.setSlot(0, 5, std::make_unique<CHotKeyData>("/ooc hi", ""));

    keysDown = {qmplat::kVkControl};
    EXPECT_EQ(gHotKeyBar.onDragStart(0x0201, 0, UiPoint{150, 710}, UiPoint{150, 710}), EMouseResult::Handled);
    IDragDropData* carried = mouseCursor().getDragData();
    ASSERT_NE(carried, nullptr);
    EXPECT_NE(carried, gHotKeyBar.slot(2, 1));
    EXPECT_EQ(carried->getNumber(), 4) << "read raw while Control is held";
    ASSERT_NE(gHotKeyBar.slot(2, 1), nullptr);
    mouseCursor().clearDragData();
    // An empty key starts no drag.
    EXPECT_EQ(gHotKeyBar.onDragStart(0x0201, 0, UiPoint{50, 710}, UiPoint{50, 710}), EMouseResult::Handled);
    EXPECT_EQ(mouseCursor().getDragData(), nullptr);

    struct SCase
    {
        std::set<uint32_t> keys;
        int x;
        bool shown;
        const char* text;
    };
    const SCase cases[] = {
        {{qmplat::kVkControl}, 150, true, "Damage"},
        {{}, 550, true, "/ooc hi"},
        {{}, 150, false, ""},
        {{qmplat::kVkControl}, 550, false, ""},
    };
    for (const SCase& c : cases)
    {
        keysDown = c.keys;
        mouseCursor().setPosition(c.x, 720);
        std::string text;
        int anchor = -1, alignment = 0;
        UiPoint offset{5, 5};
        EXPECT_EQ(gHotKeyBar.getTooltip(text, anchor, offset, alignment), c.shown) << c.x;
        EXPECT_EQ(text, c.text) << c.x;
        if (c.shown)
        {
            EXPECT_EQ(anchor, 0);
            EXPECT_EQ(alignment, 18);
        }
    }
}

// Keys are saved when the session is left, and the slots emptied: a next session that never loads its
// keys (its ruleset failed) writes nothing, so its own file keeps its keys.
TEST_F(HotKeyBarTest, LeavingASessionSavesItsKeysAndEmptiesTheSlots)
{
    CTempDir dir;
    const CSessionScope session(dir.path(), kNetModeHost, "First");
    gHotKeyBar.loadHotKeys();
    gHotKeyBar.setSlot(0, 0, std::make_unique<CHotKeyData>("first session's key"));
    gHotKeyBar.leaveSession();
    EXPECT_EQ(gHotKeyBar.slot(0, 0), nullptr);
    const std::string first = readFileBytes(dir.file("campaigns/First/usersettings/hotkeys_host.xml"));
    EXPECT_NE(first.find("first session's key"), std::string::npos) << first;

    dir.write("campaigns/Second/usersettings/hotkeys_host.xml",
              "<hotkeys><bank number=\"0\"><key number=\"1\"><string>second</string></key></bank></hotkeys>");
    gHotKeyBar.resetDefinition();
    gSession.setCampaign("Second", "Second");
    gHotKeyBar.leaveSession();
    EXPECT_NE(readFileBytes(dir.file("campaigns/Second/usersettings/hotkeys_host.xml")).find("second"),
              std::string::npos);
}

// A client speaking as an identity for the first time takes the keys the host keeps for that identity in
// the campaign; its own saved file wins once there is one. The missing fonts are ruleset errors.
TEST_F(HotKeyBarTest, AClientIdentityStartsFromTheCampaignsKeys)
{
    CTempDir dir;
    const CSessionScope session(dir.path(), kNetModeClient, "Camp");
    const std::string archive = gSession.getClientCacheArchivePath();
    std::filesystem::create_directories(gSession.getClientCacheFolder());
    CDataFile campaignFile;
    campaignFile.setContents("<hotkeys><bank number=\"0\"><key number=\"2\"><string>from the "
                             "host</string></key></bank></hotkeys>");
    ASSERT_TRUE(campaignFile.saveToArchive("campaign/usersettings/hotkeys_ada.xml", archive));
    CLogCapture fontLog;

    setHotKeyIdentity("ada");
    gHotKeyBar.parseDefinition(parseXmlText("<hotkeybar><title><font>missingtitle</font></title>"
                                            "<label><font>missinglabel</font></label></hotkeybar>",
                                            "hotkeybar.xml"));
    gHotKeyBar.loadHotKeys();
    ASSERT_NE(gHotKeyBar.slot(0, 2), nullptr);
    EXPECT_EQ(gHotKeyBar.slot(0, 2)->getString(), "from the host");
    EXPECT_TRUE(fontLog.contains("Ruleset Error: desktop: Could not find hot key title font (missingtitle)"))
        << fontLog.lines().size();
    EXPECT_TRUE(fontLog.contains("Ruleset Error: desktop: Could not find hot key label font (missinglabel)"))
        << fontLog.lines().size();

    gHotKeyBar.setSlot(0, 2, std::make_unique<CHotKeyData>("my own"));
    gHotKeyBar.saveHotKeys();
    gHotKeyBar.loadHotKeys();
    ASSERT_NE(gHotKeyBar.slot(0, 2), nullptr);
    EXPECT_EQ(gHotKeyBar.slot(0, 2)->getString(), "my own");

    // Without an identity, and for the host, the campaign's identity files are not read.
    setHotKeyIdentity("");
    gHotKeyBar.loadHotKeys();
    EXPECT_EQ(gHotKeyBar.slot(0, 2), nullptr);

    gHotKeyBar.resetDefinition();
}
} // namespace
