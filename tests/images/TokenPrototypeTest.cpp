// Token prototypes: what a path says about the picture's home, the module prototypes' lifetime, and the
// rule for paths that a host names.
#include "images/TokenTestSupport.h"

namespace
{
uint32_t white(int, int)
{
    return 0xFFFFFFFF;
}
} // namespace

TEST(TokenPrototypePaths, KindsSourcesAndDisplayFolders)
{
    struct SCase
    {
        const char* path;
        bool valid;
        ETokenPrototypeKind kind;
        const char* source;
        const char* display;
        const char* file;
    };
    // A leading "tokens/" or "ruleset/" is dropped from the source of a shared, host or ruleset
    // picture, while a campaign path is kept whole: "tokens/shared/beasts/wolf.png" gives
    // "shared/beasts/wolf.png", folder "beasts" and file "wolf.png". A module suffix wins over the
    // prefix, so "tokens/shared/a.png@Bestiary" is a module picture and the module's name leads
    // its folder. A path that ends at its folder has no file name and is invalid.
    const SCase cases[] = {
        {"tokens/shared/a.png", true, kTokenKindShared, "shared/a.png", "", "a.png"},
        {"tokens/shared/beasts/wolf.png", true, kTokenKindShared, "shared/beasts/wolf.png", "beasts",
         "wolf.png"},
        {"tokens/shared/", false, kTokenKindShared, "", "", ""},
        {"tokens/host/", false, kTokenKindHost, "", "", ""},
        {"tokens/host/x", true, kTokenKindHost, "host/x", "", "x"},
        {"ruleset/MyRules/tokens/a.png", true, kTokenKindRuleset, "MyRules/tokens/a.png", "Ruleset", "a.png"},
        {"ruleset/MyRules/tokens/npc/a.png", true, kTokenKindRuleset, "MyRules/tokens/npc/a.png",
         "Ruleset/npc", "a.png"},
        {"campaign/tokens/a.png", true, kTokenKindCampaign, "campaign/tokens/a.png", "Campaign", "a.png"},
        {"campaign/tokens/x/a.png", true, kTokenKindCampaign, "campaign/tokens/x/a.png", "Campaign/x",
         "a.png"},
        {"tokens/shared/a.png@Bestiary", true, kTokenKindModule, "tokens/shared/a.png@Bestiary",
         "Bestiary/shared", "a.png"},
        {"tokens/a.png@*", false, kTokenKindModule, "", "", ""},
        {"campaign/other.png", true, kTokenKindOther, "", "", "other.png"},
        {"portrait_Ann_chat", true, kTokenKindOther, "", "", "portrait_Ann_chat"},
        {"", false, kTokenKindOther, "", "", ""},
    };
    CRecordingDeviceScope device;
    gSession.setNetMode(kNetModeLocal);
    CDataFile file;
    file.setContents(makePng(4, 4, white));
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.path);
        CTokenPrototype prototype(c.path, &file);
        EXPECT_EQ(prototype.isValid(), c.valid);
        // For an invalid path the other columns are placeholders and are not compared.
        if (!c.valid)
            continue;
        EXPECT_EQ(prototype.getKind(), c.kind);
        EXPECT_EQ(prototype.getSourcePath(), c.source);
        EXPECT_EQ(prototype.getDisplayFolder(), c.display);
        EXPECT_EQ(prototype.getFileName(), c.file);
    }
    // The session is global and this test has no fixture to restore it.
    gSession.setNetMode(kNetModeNone);
}

TEST(TokenPrototypePaths, HostRuleRefusesEscapes)
{
    // Both kinds of slash count as separators, ".." is refused in the middle of a path as well as
    // at its start, and a drive letter is refused even without a slash after it, as in "c:x.png".
    const std::pair<const char*, bool> cases[] = {
        {"tokens/shared/a.png", true},
        {"tokens/shared/a.png@Bestiary", true},
        {"../secret.png", false},
        {"tokens/shared/../../etc/passwd", false},
        {"tokens\\..\\x.png", false},
        {"/etc/passwd", false},
        {"\\server\\share\\x.png", false},
        {"C:/Windows/x.png", false},
        {"c:x.png", false},
        {"", false},
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(CTokenPrototype::isSafeHostPath(path), safe) << path;
}

TEST_F(CTokenFixture, ModulePrototypeLeavesWithItsLastHolder)
{
    auto module = prototype("tokens/a.png@Bestiary");
    auto shared = prototype("tokens/shared/a.png");
    ASSERT_TRUE(module && shared);
    // The holders counted here are those of retain and release; the test's own pointers are not
    // among them. The second release brings the count back to zero, which takes the module
    // prototype out of the lookup, while the shared one stays listed.
    for (CTokenPrototype* p : {module.get(), shared.get()})
    {
        p->retain();
        p->retain();
        p->release();
        p->release();
    }
    EXPECT_EQ(gAssetManager.findTokenPrototype("tokens/a.png@Bestiary"), nullptr);
    EXPECT_EQ(gAssetManager.findTokenPrototype("tokens/shared/a.png"), shared.get());
    EXPECT_EQ(shared->getOpaqueRadius() > 0, true);
}

TEST_F(CTokenFixture, MissingPictureGivesNoPrototypeAloneButADownloadOnAClient)
{
    // The same path is asked for twice: the first miss leaves nothing behind that would stop the
    // client from getting its waiting prototype.
    EXPECT_EQ(CTokenPrototype::findOrCreate("tokens/shared/missing.png"), nullptr);
    startMode(kNetModeClient);
    auto waiting = CTokenPrototype::findOrCreate("tokens/shared/missing.png");
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->getBitmap(), nullptr) << "drawn as nothing until the download completes";
}

TEST_F(CTokenFixture, ClientRefusesUnsafePathsFromTheHost)
{
    startMode(kNetModeClient);
    CLogCapture log;
    for (const char* path : {"../../.ssh/id_rsa", "/etc/passwd", "C:/boot.ini"})
    {
        CNetMessage answer("TOKHR");
        answer.writeString(path);
        answer.writeInt(1);
        CNetMessage message = received(answer);
        CTokenPrototype::handleTOKHR(message);
        EXPECT_TRUE(log.contains(std::string("Refused unsafe path (") + path + ")")) << path;
    }
    // The count is taken after the three refusals, so a download begun for one of them would show
    // here.
    EXPECT_EQ(CNetManager::getDownloadCount(), 0u);
}
