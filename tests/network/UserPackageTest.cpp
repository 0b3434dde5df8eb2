// The "User" script package in each role: every function's results, argument errors and role errors.
#include "IdentityTestSupport.h"

#include "database/DBPackageArgs.h"
#include "io/Registry.h"
#include "network/IdentityColourSeam.h"

#include <sys/stat.h>

namespace
{
// Evaluates script expressions against the User package and compares the results or error texts,
// with one test for each role: host, client and local. CIdentityTest supplies the session, the
// script environment and the record of sent messages; the fixture puts a CColoursRecorder behind
// the colour seam, so that colours set by script can be checked from C++. The rows of a table run
// from top to bottom on one session, so a row sees what earlier rows changed. Sent messages pile
// up until takeSent() collects them, and the host and client tests therefore clear them once their
// preparation is done.
struct SCall
{
    const char* expression;
    const char* expected;
};

// The pointer colours and the dice scene as the package reaches them.
class CColoursRecorder : public IIdentityColours
{
public:
    // operator[] adds an entry of 0 for an owner not seen before, so even a read leaves a trace:
    // an owner with a count of 0 was neither set nor asked for.
    uint32_t pointerColour(const std::string& owner) override { return pointers[owner]; }
    void setPointerColour(uint32_t colour, const std::string& owner) override { pointers[owner] = colour; }
    void setDiceColour(uint32_t colour, bool darkPips) override
    {
        dice = colour;
        dark = darkPips;
    }
    bool darkPips() override { return dark; }

    std::map<std::string, uint32_t> pointers;
    uint32_t dice = 0;
    bool dark = false;
};

class UserPackage : public CIdentityTest
{
protected:
    void SetUp() override
    {
        CIdentityTest::SetUp();
        // install() returns the object it replaces, which is kept for TearDown.
        m_previousColours = identityColoursSeam().install(&m_colours);
    }
    void TearDown() override
    {
        // The recorder is a member of the fixture, so it must leave the seam before it is
        // destroyed, or the seam would keep a dangling pointer. The order mirrors SetUp: what was
        // added last goes first.
        identityColoursSeam().install(m_previousColours);
        CIdentityTest::TearDown();
    }
    // EXPECT lets the remaining rows run after a wrong one. eval() gives results as text: strings
    // in quotes, the items of a table in braces, several results joined by a comma, and a failure
    // as "error: " with its message.
    void expectCalls(std::initializer_list<SCall> calls)
    {
        for (const SCall& call : calls)
            EXPECT_EQ(eval(call.expression), call.expected) << call.expression;
    }

    CColoursRecorder m_colours;
    IIdentityColours* m_previousColours = nullptr;
};
} // namespace

TEST_F(UserPackage, OnTheHost)
{
    start(kNetModeHost, "", {"ann", "bob"});
    gSession.setCampaign("Tale", "Tale");
    make("charsheet.hero")->addHolder("ann", EAccessFlags::MakeOwner | EAccessFlags::NoSend);
    gIdentityManager.addIdentityEntry("hero", "ann");
    gIdentityManager.addIdentityEntry("mage", "ann");
    // The second entry is made current, so getCurrentIdentity('ann') cannot pass by simply
    // returning the first.
    gIdentityManager.setActiveIdentity("mage", "ann");
    gIdentityManager.setIdentityLabel("hero", "Aldra");
    // Red is in the lowest byte: 0x00302010 is red 10, green 20, blue 30. Script reads it as
    // ff102030, with an opaque alpha in front and red next.
    gIdentityManager.setIdentityColor(0x00302010, "hero");
    // Drops whatever the preparation sent, so that the check after the table is about the calls
    // alone.
    sentMessages().clear();
    // Without a user name the identity calls mean the host itself, which owns nothing here:
    // isOwnedIdentity('hero') is false, yet true once 'ann' is named. Wrong types are not all
    // treated alike: getActiveIdentities(5) gives an empty list and getIdentityOwner({}) nil,
    // while getIdentityColor(3) raises an error. An unknown identity has the colour white. A
    // portrait path that leads out of the folder gets the same error as a missing file.
    expectCalls({
        {"User.getActiveUsers()", "{\"ann\",\"bob\"}"},
        {"User.getAllActiveIdentities()", "{\"hero\",\"mage\"}"},
        {"User.getActiveIdentities('ann')", "{\"hero\",\"mage\"}"},
        {"User.getOwnedIdentities('ann')", "{\"hero\",\"mage\"}"},
        {"User.getActiveIdentities()", "{}"},
        {"User.getActiveIdentities(5)", "{}"},
        {"User.isOwnedIdentity('hero')", "false"},
        {"User.isOwnedIdentity('hero', 'ann')", "true"},
        {"User.isOwnedIdentity('nobody', 'ann')", "false"},
        {"User.getIdentityColor('hero')", "\"ff102030\""},
        {"User.getIdentityColor('mage')", "\"ffffffff\""},
        {"User.getIdentityColor('nobody')", "\"ffffffff\""},
        {"User.getIdentityColor()", "error: getIdentityColor: Invalid argument"},
        {"User.getIdentityColor(3)", "error: getIdentityColor: Invalid argument"},
        {"User.getCurrentIdentity()", ""},
        {"User.getCurrentIdentity('ann')", "\"mage\""},
        {"User.getCurrentIdentity('bob')", ""},
        {"User.getCurrentIdentity({})", "error: getCurrentIdentity: Invalid argument"},
        // An explicit nil means what leaving the argument out means.
        {"User.getCurrentIdentity(nil)", ""},
        {"User.getIdentityLabel(nil)", "nil"},
        {"User.setCurrentIdentity('hero')",
         "error: setCurrentIdentity: Only clients can call setCurrentIdentity"},
        {"User.getIdentityOwner('hero')", "\"ann\""},
        {"User.getIdentityOwner('nobody')", "nil"},
        {"User.getIdentityOwner({})", "nil"},
        {"User.getIdentityLabel()", "nil"},
        {"User.getIdentityLabel('hero')", "\"Aldra\""},
        {"User.getIdentityLabel('nobody')", ""},
        {"User.getIdentityLabel(1)", "error: getIdentityLabel: Invalid argument"},
        {"User.getUsername()", "\"\""},
        {"User.getCampaignName()", "\"Tale\""},
        {"User.getRulesetName()", "\"Testrules\""},
        {"User.isHost()", "true"},
        {"User.isLocal()", "false"},
        {"User.releaseIdentity('hero')", "error: releaseIdentity: Only clients can call releaseIdentity"},
        {"User.ringBell('nobody')", ""},
        {"User.kick()", "error: kick: Invalid parameter"},
        {"User.getRemoteIdentities('charsheet', 'name')", "error: getRemoteIdentities: Invalid argument(s)"},
        {"User.getRemoteIdentities('charsheet', 'name', function() end)", ""},
        {"User.setPortrait('nobody', 'a.png')",
         "error: setPortrait: Unable to locate character specified in parameter 1"},
        {"User.setPortrait('hero', 'missing.png')",
         "error: setPortrait: Unable to open specified portrait file"},
        {"User.setPortrait({}, 'a.png')", "error: setPortrait: Invalid parameter 1"},
        {"User.setPortrait('hero')", "error: setPortrait: Invalid parameter 2"},
        {"User.setPortrait('hero', '../../secret.png')",
         "error: setPortrait: Unable to open specified portrait file"},
        {"User.setPortrait()", ""},
    });
    // The table rang the bell for a user who is not there and asked for remote identities; neither
    // may send anything.
    EXPECT_TRUE(takeSent().empty());
    // The bell rings for one user, or for all; an explicit nil is no argument, not the user "".
    ASSERT_EQ(run("User.ringBell('bob') User.ringBell() User.ringBell(nil)"), "");
    // Each entry is the receiver, a colon and the command. One ring for bob and two rounds for
    // both users make 1 + 2 + 2 = 5, with ann before bob in each round.
    EXPECT_EQ(takeSent(),
              (std::vector<std::string>{"bob:BELLR", "ann:BELLR", "bob:BELLR", "ann:BELLR", "bob:BELLR"}));
    // The host's own colour goes to its pointers and dice at once (the dice lying on the desktop take it),
    // and to the settings, with the pips' shade in the top byte.
    m_colours.pointers[""] = 0x2A0070;
    // The first row reads the value planted above: 0x2A0070 is blue 2A, green 00, red 70, hence
    // ff70002a, and false is the recorder's initial shade. The last row's message differs in form
    // because it comes from Lua's own argument check.
    expectCalls({
        {"User.getCurrentIdentityColors()", "\"ff70002a\", false"},
        {"User.setCurrentIdentityColors('#102030', true)", ""},
        {"User.getCurrentIdentityColors()", "\"ff102030\", true"},
        {"User.setCurrentIdentityColors()", "error: [string \"test\"]:1: bad argument #1 to "
                                            "'setCurrentIdentityColors' (string expected, got no value)"},
    });
    // Dark pips give a top byte of 00 and light ones FF, so '#102030' with true is stored as
    // 0x00302010, while pointer and dice get the opaque 0xFF302010. The fallback passed here
    // differs from the expected value, so a setting that was never written cannot pass.
    EXPECT_EQ(readUserRegistryDword("DiceColor", 0xFFFFFFFF), 0x00302010u);
    EXPECT_EQ(m_colours.pointers[""], 0xFF302010u);
    EXPECT_EQ(m_colours.dice, 0xFF302010u);
    // Regression: white with light pips was the writer's default and was deleted, so the next start gave
    // the dice the reader's default purple.
    ASSERT_EQ(run("User.setCurrentIdentityColors('#ffffff', false)"), "");
    // With the default as the fallback, a deleted setting would come back as kDiceColorDefault and
    // fail here.
    EXPECT_EQ(readUserRegistryDword("DiceColor", kDiceColorDefault), 0xFFFFFFFFu);
    ASSERT_EQ(run("User.setCurrentIdentityColors('#70002a', false)"), "");
    // By the same rule '#70002a' with light pips is 0xFF2A0070, the default itself. It reads back
    // the same whether it was stored or removed, so this line allows both.
    EXPECT_EQ(readUserRegistryDword("DiceColor", kDiceColorDefault), kDiceColorDefault);
    // A nil after the name, or a reason, still names the user to kick: the checked argument, not the last.
    ASSERT_EQ(run("User.kick('ann', nil)"), "");
    // The user is already gone when run() returns; the script needs no further step to complete
    // the kick.
    EXPECT_EQ(CNetManager::findConnectedUser("ann"), nullptr);
    ASSERT_EQ(run("User.kick('bob', 'spamming')"), "");
    EXPECT_EQ(CNetManager::findConnectedUser("bob"), nullptr);
}

TEST_F(UserPackage, OnAClient)
{
    start(kNetModeClient, "cat");
    gIdentityManager.addIdentityEntry("hero", "cat");
    gIdentityManager.addIdentityEntry("rogue", "dan");
    // The entries above only say who holds which identity. This object carries the label that
    // getIdentityLabel() returns without an argument once hero is current.
    CIdentity* identity = new CIdentity(&gLocalUser);
    identity->setId("hero");
    identity->setLabel("Aldra");
    sentMessages().clear();
    // The order matters: getCurrentIdentity() has nothing to give until setCurrentIdentity('hero')
    // has succeeded, and the release comes last. The first colours, white with dark pips, cannot
    // come from the recorder, whose shade is still false; they are the answer while no identity is
    // current.
    expectCalls({
        {"User.getActiveUsers()", "{\"cat\",\"dan\"}"},
        {"User.getActiveIdentities('dan')", "{\"hero\"}"},
        {"User.isOwnedIdentity('hero')", "true"},
        {"User.isOwnedIdentity('rogue', 'dan')", "false"},
        {"User.getCurrentIdentity()", ""},
        {"User.getCurrentIdentityColors()", "\"ffffffff\", true"},
        {"User.setCurrentIdentity('rogue')", "false"},
        {"User.setCurrentIdentity('nobody')", "false"},
        {"User.setCurrentIdentity('x', 'hero')", "true"},
        // The id is the last argument given: a nil after it is no argument.
        {"User.setCurrentIdentity('hero', nil)", "true"},
        {"User.getCurrentIdentity()", "\"hero\""},
        {"User.getIdentityLabel()", "\"Aldra\""},
        {"User.isHost()", "false"},
        {"User.ringBell()", "error: ringBell: No permission to call ringBell"},
        {"User.kick('dan')", "error: kick: No network connection or not hosting"},
        {"User.releaseIdentity()", "error: releaseIdentity: Invalid argument(s)"},
        {"User.releaseIdentity('nobody')", "error: releaseIdentity: Identity name does not exist"},
        {"User.releaseIdentity('rogue')", "error: releaseIdentity: Identity name is not owned"},
        {"User.releaseIdentity('hero')", ""},
    });
    // Nothing stands before the colon because a client sends to its host. The two successful
    // setCurrentIdentity() calls give the two IDEAQ and the accepted release gives LGOTQ; the
    // refused rogue and nobody send nothing.
    EXPECT_EQ(takeSent(), (std::vector<std::string>{":IDEAQ", ":IDEAQ", ":LGOTQ"}));
    // The first five calls are each wrong in one argument: no callback, a number as the id, a
    // plain table as the node, no third argument, and a string as the callback. The sixth is
    // accepted, and its exact repeat is refused because no reply has arrived to close the first.
    // The last one names another identity and so does not clash with it.
    expectCalls({
        {"User.requestIdentity(nil, 'charsheet', 'name', nil)",
         "error: requestIdentity: Invalid argument(s)"},
        {"User.requestIdentity(1, 'charsheet', 'name', nil, print)",
         "error: requestIdentity: Invalid argument(s)"},
        {"User.requestIdentity(nil, 'charsheet', 'name', {}, print)",
         "error: requestIdentity: Invalid argument(s)"},
        {"User.requestIdentity(nil, 'charsheet', nil, nil, print)",
         "error: requestIdentity: Invalid argument(s)"},
        {"User.requestIdentity(nil, 'charsheet', 'name', nil, 'f')",
         "error: requestIdentity: Invalid argument(s)"},
        {"User.requestIdentity(nil, 'charsheet', 'name', nil, print)", ""},
        {"User.requestIdentity(nil, 'charsheet', 'name', nil, print)",
         "error: requestIdentity: Specified identity already requested"},
        {"User.requestIdentity('hero', 'charsheet', 'name', User.createLocalIdentity(), print)", ""},
    });
    // Two accepted requests, two messages; the malformed calls and the repeat are stopped before
    // anything is sent.
    EXPECT_EQ(takeSent(), (std::vector<std::string>{":IDENQ", ":IDENQ"}));
    // The colours of the current identity travel to the host as its pointer colour.
    expectCalls({
        {"User.setCurrentIdentityColors('ff8000', false)", ""},
        {"User.getCurrentIdentityColors()", "\"ffff8000\", false"},
        {"User.getIdentityColor('hero')", "\"ffff8000\""},
    });
    // hero is still current although it was released above: the release only sent a message, and
    // no host answers in this test. 'ff8000' is red FF, green 80, blue 00, which gives 0xFF0080FF
    // with red in the lowest byte. The colour is kept under the identity's name, not the user's.
    EXPECT_EQ(m_colours.pointers["hero"], 0xFF0080FFu);
    EXPECT_EQ(m_colours.pointers.count(""), 0u);
    EXPECT_EQ(m_colours.dice, 0xFF0080FFu);
    EXPECT_FALSE(m_colours.dark);
}

TEST_F(UserPackage, LocalCharactersAndPortraits)
{
    start(kNetModeLocal);
    // mkdir makes one level at a time, so the parent has to come first.
    mkdir((m_dir.path() + "portraits").c_str(), 0755);
    mkdir((m_dir.path() + "portraits/elves").c_str(), 0755);
    // A one-pixel BMP is a picture; a text is not.
    const std::string bmp =
        std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0"
                    "\x04\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0\xff\0\0\0",
                    58);
    m_dir.write("portraits/a.bmp", bmp);
    m_dir.write("portraits/notes.txt", "not a picture");
    m_dir.write("portraits/elves/b.bmp", bmp);
    // The listings below treat these two differently. heroes.ppk appears among the directories as
    // "heroes", without its extension and although it holds no archive; x.PPK, in upper case and
    // with a picture inside, appears among the files.
    m_dir.write("portraits/heroes.ppk", "not an archive");
    m_dir.write("portraits/x.PPK", bmp);
    // notes.txt is left out because only pictures are listed. Files of a subfolder keep its name
    // in front, as in elves/b.bmp, which is also the form setLocalIdentityPortrait() takes. A path
    // that climbs out of the portraits folder gives an empty list instead of an error.
    expectCalls({
        {"User.isLocal()", "true"},
        {"User.getPortraitFileList()", "{\"a.bmp\",\"x.PPK\"}"},
        {"User.getPortraitDirectoryList()", "{\"elves\",\"heroes\"}"},
        {"User.getPortraitFileList('elves')", "{\"elves/b.bmp\"}"},
        {"User.getPortraitFileList('../..')", "{}"},
        {"User.getLocalIdentities()", "{}"},
    });
    // a and b are globals of the script environment, so the rows further down can use them. The
    // path given for b leads out of the portraits folder: the call raises no error, but the getter
    // later gives nil.
    ASSERT_EQ(run("a = User.createLocalIdentity()\n"
                  "b = User.createLocalIdentity()\n"
                  "User.setLocalIdentityPortrait(a, 'elves/b.bmp')\n"
                  "User.setLocalIdentityPortrait(b, '../../etc/passwd')"),
              "");
    // Makes a node that is no local character visible to script as loose. The environment table is
    // fetched from the registry, the node pushed on top of it and stored as its field, and the pop
    // leaves the Lua stack as it was.
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_env);
    pushDataBaseNode(L, make("loose"));
    lua_setfield(L, -2, "loose");
    lua_pop(L, 1);
    // Paths are numbered in the order of creation. In this mode setPortrait() wants a node where
    // the host takes a name, and it writes the same value as setLocalIdentityPortrait(): a's
    // portrait reads elves/b.bmp before that row and a.bmp after it, so these rows cannot be
    // reordered.
    expectCalls({
        {"a.getPath(), b.getPath()", "\"charsheet.localid-00001\", \"charsheet.localid-00002\""},
        {"#User.getLocalIdentities(), User.getLocalIdentities()[1].session", "2, \"\""},
        {"User.getLocalIdentityPortrait(a)", "\"elves/b.bmp\""},
        {"User.getLocalIdentityPortrait(b)", "nil"},
        {"User.getLocalIdentityPortrait('a')", "error: getLocalIdentityPortrait: Invalid argument"},
        {"User.setLocalIdentityPortrait('a', 'x')", "error: setLocalIdentityPortrait: Invalid argument 1"},
        {"User.setLocalIdentityPortrait(a, 5)", "error: setLocalIdentityPortrait: Invalid argument 2"},
        {"User.setPortrait('hero', 'a.bmp')",
         "error: setPortrait: Must use databasenode object as parameter 1 in local mode"},
        {"User.setPortrait(a, 'a.bmp')", ""},
        {"User.getLocalIdentityPortrait(a)", "\"a.bmp\""},
        {"User.setPortrait(loose, 'a.bmp')",
         "error: setPortrait: Unable to locate local character specified in parameter 1"},
        {"User.getActiveUsers()", "{}"},
        {"User.setCurrentIdentityColors('ff0000', false)", ""},
    });
}
