// The token bag's files: slot settings named from the user and kept per campaign, written whole and read
// defensively; pictures dropped into the bag checked by content, size and folder, stored without
// replacing anything.
#include "images/TokenBagFiles.h"

#include "base/Globals.h"
#include "images/TokenBagTree.h"
#include "render/Bitmap.h"
#include "support/RenderFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
class TokenBagFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        startImageLibrary();
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
    }
    void TearDown() override { gDataDir = m_oldDataDir; }

    CTempDir m_dir;
    CTempDir m_desktop;
    std::string m_oldDataDir;
};

TEST_F(TokenBagFilesTest, SlotFileLivesInTheCampaignForTheUserAndRoundTrips)
{
    const struct
    {
        ENetMode mode;
        const char* campaign;
        const char* user;
        const char* path;
    } cases[] = {
        {kNetModeHost, "Crypt", "Mara", "campaigns/Crypt/usersettings/tokens_Mara"},
        {kNetModeClient, "Crypt", "../x", "cache/Crypt/usersettings/tokens_%2E.%2Fx"},
        {kNetModeClientJoin, "a/b", "Tom", "cache/a%2Fb/usersettings/tokens_Tom"},
        {kNetModeLocal, "Crypt", "Mara", ""},
        {kNetModeHost, "", "Mara", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenBagSlotFilePath(c.mode, c.campaign, c.user), c.path) << c.user;

    int standIn = 0;
    CTokenBagTree tree;
    tree.addPicture(reinterpret_cast<const CTokenPrototype*>(&standIn), "monsters", "orc.png",
                    kTokenBagShared);
    tree.setSlot(1, tree.findBagByPath("monsters/", kTokenBagShared));
    const std::string name = tokenBagSlotFilePath(kNetModeHost, "Crypt", "Mara");
    ASSERT_TRUE(saveTokenBagSlots(tree, name));
    EXPECT_EQ(m_dir.read(name), "slot:1:shared:monsters/\n");

    CTokenBagTree loaded;
    loaded.addPicture(reinterpret_cast<const CTokenPrototype*>(&standIn), "monsters", "orc.png",
                      kTokenBagShared);
    loadTokenBagSlots(loaded, name);
    EXPECT_EQ(loaded.slot(1), loaded.findBagByPath("monsters/", kTokenBagShared));

    // A missing file, a folder in its place and an unsafe name leave the bar empty.
    for (const char* other : {"campaigns/None/usersettings/tokens_x", "campaigns", "../outside"})
    {
        CTokenBagTree empty;
        loadTokenBagSlots(empty, other);
        EXPECT_TRUE(empty.slots().empty()) << other;
    }
    EXPECT_FALSE(saveTokenBagSlots(tree, "../outside"));
}

TEST_F(TokenBagFilesTest, DroppedPicturesAreCheckedAndStoredUnderFreeSafeNames)
{
    const std::string png = makePng(4, 4, testPattern);
    m_desktop.write("orc.png", png);
    m_desktop.write("notes.png", "not a picture at all");
    m_desktop.write("a@b.png", png);
    // Names the token folders' listing would pass over.
    m_desktop.write("ghost", png);
    m_desktop.write("Drachenh\xC3\xB6hle.png", png);
    m_desktop.write("\xE6\x97\xA5\xE6\x9C\xAC.png", png);
    m_desktop.write("portrait.txt", png);
    m_desktop.write(".hidden.png", png);
    m_desktop.write("empty.png", "");
    // A picture's signature over bytes that do not decode; a format the loader does not take (Photoshop).
    m_desktop.write("damaged.png", png.substr(0, 40) + std::string(200, '\x5a'));
    m_desktop.write("layers.png", std::string("8BPS\x00\x01", 6) + std::string(64, '\0'));
    // A real picture's bytes made one byte larger than the cap (a sparse file: nothing is written).
    m_desktop.write("huge.png", png);
    std::filesystem::resize_file(m_desktop.file("huge.png"), kMaxDroppedTokenPictureSize + 1);

    const struct
    {
        const char* file;
        bool shared;
        const char* bag;
        ETokenDropResult result;
        const char* stored;
        const char* reason;
    } cases[] = {
        {"orc.png", false, "", ETokenDropResult::Copied, "tokens/host/orc.png", ""},
        {"orc.png", false, "", ETokenDropResult::Copied, "tokens/host/orc (2).png", ""},
        {"orc.png", true, "monsters/deep/", ETokenDropResult::Copied, "tokens/shared/monsters/deep/orc.png",
         ""},
        {"a@b.png", false, "", ETokenDropResult::Copied, "tokens/host/a%40b.png", ""},
        // Regression: names outside ASCII reached the file system as 8-bit text and were not found.
        {"Drachenh\xC3\xB6hle.png", false, "", ETokenDropResult::Copied,
         "tokens/host/Drachenh\xC3\xB6hle.png", ""},
        {"\xE6\x97\xA5\xE6\x9C\xAC.png", false, "", ETokenDropResult::Copied,
         "tokens/host/\xE6\x97\xA5\xE6\x9C\xAC.png", ""},
        {"ghost", false, "", ETokenDropResult::Copied, "tokens/host/ghost.png", ""},
        {"portrait.txt", false, "", ETokenDropResult::Copied, "tokens/host/portrait.txt.png", ""},
        {".hidden.png", false, "", ETokenDropResult::Copied, "tokens/host/%2Ehidden.png", ""},
        {"notes.png", false, "", ETokenDropResult::NotAPicture, "", ""},
        {"empty.png", false, "", ETokenDropResult::NotAPicture, "", ""},
        {"damaged.png", false, "", ETokenDropResult::NotAPicture, "", ""},
        {"layers.png", false, "", ETokenDropResult::NotAPicture, "", ""},
        {"huge.png", false, "", ETokenDropResult::Unreadable, "", "larger than 32 MB"},
        {"missing.png", false, "", ETokenDropResult::Unreadable, "", "No such file or directory"},
        {"", false, "", ETokenDropResult::Unreadable, "", "a folder"},
        {"orc.png", false, "../../", ETokenDropResult::UnsafeFolder, "", ""},
        {"orc.png", true, "/etc/", ETokenDropResult::UnsafeFolder, "", ""},
    };
    for (const auto& c : cases)
    {
        std::string stored;
        std::string reason;
        const std::string source = *c.file ? m_desktop.file(c.file) : m_desktop.path();
        EXPECT_EQ(copyDroppedTokenPicture(source, c.shared, c.bag, stored, reason), c.result)
            << c.file << " " << c.bag;
        // A file that cannot be read says why.
        EXPECT_EQ(reason, c.reason) << c.file;
        if (c.result == ETokenDropResult::Copied)
        {
            EXPECT_EQ(stored, c.stored);
            EXPECT_EQ(m_dir.read(stored), png) << stored;
        }
    }
    EXPECT_EQ(m_dir.read("tokens/host/orc.png"), png);
}
} // namespace
