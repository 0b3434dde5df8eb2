// The hot-key bar: key geometry at several desktop widths (the right edge and a zero width), banks and
// captions from the modifier keys, label editing and where the keyboard focus goes after it, and the
// hot-key files (names per role, a damaged file, a byte-identical second save).
#include "windows/InputTestSupport.h"

#include "base/Globals.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "platform/Messages.h"
#include "windows/HotKeyBar.h"
#include "windows/KeyboardFocus.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace
{
// Drag data holding a string and a description, with an XML form of two elements.
class CHotKeyData : public IDragDropData
{
public:
    explicit CHotKeyData(std::string text = "", std::string description = "")
        : m_text(std::move(text)), m_description(std::move(description))
    {
    }
    std::string getType() const override { return "string"; }
    int pushScriptObject(lua_State*) override { return 0; }
    std::string getString() const override { return m_text; }
    std::string getDescription() const override { return m_description; }
    void setDescription(const std::string& text) override { m_description = text; }
    std::unique_ptr<IDragDropData> copy() const override
    {
        return std::make_unique<CHotKeyData>(m_text, m_description);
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

private:
    std::string m_text;
    std::string m_description;
};

std::unique_ptr<IDragDropData> makeHotKeyData()
{
    return std::make_unique<CHotKeyData>();
}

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
        setDragDataMaker(&makeHotKeyData);
        gHotKeyBar.clearSlots();
        setChatEntryBoxFocusTarget(&m_chatEntry);
    }
    void TearDown() override
    {
        gHotKeyBar.clearSlots();
        clearKeyboardFocus();
        setChatEntryBoxFocusTarget(nullptr);
        setDragDataMaker(nullptr);
        CInputFixture::TearDown();
    }
    void typeChars(const std::string& keys)
    {
        for (char c : keys)
            gHotKeyBar.onKey(qmplat::kWmChar, uint32_t(uint8_t(c)), 0);
    }
    CFocusRecorder m_chatEntry;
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

    // Through the disk, in the host's file, written atomically (no temporary file left beside it).
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qm_hotkeys_test";
    std::filesystem::remove_all(dir);
    const std::string savedDataDir = gDataDir;
    const CSession savedSession = gSession;
    gDataDir = dir.string() + "/";
    gSession.setNetMode(kNetModeHost);
    gSession.setCampaign("Camp", "Camp");
    gHotKeyBar.saveHotKeys();
    const std::filesystem::path file = dir / "campaigns/Camp/usersettings/hotkeys_host.xml";
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), first);
    gHotKeyBar.loadHotKeys();
    EXPECT_EQ(gHotKeyBar.hotKeysText(), first);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
    gDataDir = savedDataDir;
    gSession = savedSession;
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
    const std::string savedDataDir = gDataDir;
    const CSession savedSession = gSession;
    gDataDir = dir.string() + "/";
    gSession.setNetMode(kNetModeClient);
    gSession.setCampaign("Camp", "Camp");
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
    gDataDir = savedDataDir;
    gSession = savedSession;
    std::filesystem::remove_all(dir);
}
} // namespace
