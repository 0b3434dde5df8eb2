// Extensions found on disk, the loading list with its dependencies and exclusion groups, the host's
// list, loading over the ruleset, the state file, the file announcements and the Extension package.
#include "content/ContentTestSupport.h"

#include "protocol/NetMessage.h"
#include "script/ScriptBase.h"

#include <lua.hpp>

namespace
{
// Writes small extensions to disk and follows them through discovery, the loading list, loading,
// the state file, the host's announcements and the Lua package. The helpers here build the XML
// pieces, and writeSimple stores them as an extension of one file. discoverExtensions has to run
// after writing, since the later calls work on what it found. The extension lists, session mode
// and asset registries are global, so tests that loop over cases bring them back to a known state
// themselves.
std::string extensionXml(const std::string& properties, const std::string& rest = "")
{
    return "<root version=\"3.3\"><properties>" + properties + "</properties>" + rest + "</root>";
}

// The text is put in as it is, so a caller has to escape characters that mean something in XML.
std::string property(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

// The element and the name of its minimum are parameters because extensions use minversion and
// rulesets minrelease. With an empty minimum the tag is left out, which means any version will do.
std::string dependency(const char* element, const std::string& name, const char* minName = "minversion",
                       const std::string& min = "")
{
    std::string text = std::string("<") + element + "><name>" + name + "</name>";
    if (!min.empty())
        text += std::string("<") + minName + ">" + min + "</" + minName + ">";
    return text + "</" + element + ">";
}

// Collects the names in the order the manager holds them, so a comparison covers the order as
// well.
std::vector<std::string> extensionNames()
{
    std::vector<std::string> names;
    for (const auto& entry : CExtensionManager::extensions())
        names.push_back(entry.first);
    return names;
}

class ExtensionLoadTest : public CContentFixture
{
protected:
    void writeSimple(const std::string& name, const std::string& properties,
                     EContentStore store = EContentStore::Folder)
    {
        writeExtension(name, store, {{"extension.xml", extensionXml(properties)}});
    }
};
} // namespace

TEST_F(ExtensionLoadTest, DiscoveryAndProperties)
{
    // The same name exists as a folder and as an archive; the folder is the one that counts, as
    // the display name below shows.
    writeSimple("foo", property("name", "Folder foo"));
    writeSimple("foo", property("name", "Archive foo"), EContentStore::Archive);
    // 4294967295 does not fit a signed 32-bit number, and the load order falls back to 0, the same
    // as for the word "seven".
    writeSimple("packed", property("loadorder", "4294967295"), EContentStore::ScrambledArchive);
    writeSimple("words", property("loadorder", "seven") + property("version", "1.12"));
    // The dependency on x is given twice and the later minimum, 2.0, holds. The empty exclusion
    // group adds no group.
    writeSimple("deps", dependency("dependency", "x", "minversion", "1") +
                            dependency("dependency", "x", "minversion", "2.0") +
                            dependency("ruleset", "Core", "minrelease", "3.3") +
                            property("exclusiongroup", "") + property("exclusiongroup", "maps") +
                            property("loadorder", "12"));
    // After C++ escaping, the file holds two backslashes before b and a backslash with n before c.
    // The loader turns them into one backslash and a line break.
    writeExtension("said", EContentStore::Folder,
                   {{"extension.xml", "<root><properties/><announcement><text>a\\\\b\\nc</text><font>f</font>"
                                      "</announcement><announcement text=\"\" icon=\"i\"/></root>"}});
    // Without properties an extension has no source: it is refused with a line in the log.
    writeExtension("bare", EContentStore::Folder,
                   {{"extension.xml", "<root><announcement text=\"x\"/></root>"}});
    // Broken XML still leaves the extension in the list, whereas a folder without extension.xml is
    // not listed.
    writeExtension("broken", EContentStore::Folder, {{"extension.xml", "<root><properties>"}});
    writeExtension("empty", EContentStore::Folder, {{"other.xml", "<root/>"}});
    // The suffix has to be in lower case, so this archive is not found; the next one is left out
    // because nothing stands before its suffix.
    writeArchive(gDataDir + "extensions/UPPER.EXT", EContentStore::Archive,
                 {{"extension.xml", "<root><properties/></root>"}});
    writeArchive(gDataDir + "extensions/.ext", EContentStore::Archive,
                 {{"extension.xml", "<root><properties/></root>"}});

    CLogCapture log;
    CExtensionManager::discoverExtensions();
    EXPECT_EQ(extensionNames(),
              (std::vector<std::string>{"broken", "deps", "foo", "packed", "said", "words"}));
    EXPECT_TRUE(log.contains("Extension (bare) ignored : properties tag missing"));
    EXPECT_EQ(CExtensionManager::findExtension("foo")->m_displayName, "Folder foo");
    EXPECT_EQ(CExtensionManager::getExtensionKind("packed"), EExtensionKind::Archive);
    EXPECT_EQ(CExtensionManager::getExtensionPath("packed"), gDataDir + "extensions/packed.ext");
    // An unknown name gives an empty path rather than an error.
    EXPECT_EQ(CExtensionManager::getExtensionPath("nothing"), "");
    EXPECT_EQ(CExtensionManager::findExtension("packed")->m_loadOrder, 0);
    const CExtension* words = CExtensionManager::findExtension("words");
    EXPECT_EQ(words->m_loadOrder, 0);
    // A version is stored as major times 1000 plus minor: 1.12 becomes 1012, and the 2.0 and 3.3
    // below become 2000 and 3003.
    EXPECT_EQ(words->m_version, 1012);
    const CExtension* deps = CExtensionManager::findExtension("deps");
    EXPECT_EQ(deps->m_loadOrder, 12);
    // The second number of the pair is the upper bound, and 0 says that none was given.
    EXPECT_EQ(deps->m_extensionDependencies.at("x"), std::make_pair(2000, 0));
    EXPECT_EQ(deps->m_rulesetDependencies.at("Core"), std::make_pair(3003, 0));
    EXPECT_EQ(deps->m_exclusionGroups, std::set<std::string>{"maps"});
    const CExtension* said = CExtensionManager::findExtension("said");
    ASSERT_EQ(said->m_announcements.size(), 2u);
    EXPECT_EQ(said->m_announcements[0].text, "a\\b\nc");
    EXPECT_EQ(said->m_announcements[1].icon, "i");
    // An extension without an announcement of its own gets one with its name and the default font.
    // The broken one gets none.
    ASSERT_EQ(deps->m_announcements.size(), 1u);
    EXPECT_EQ(deps->m_announcements[0].text, "Extension (deps) loaded.");
    EXPECT_EQ(deps->m_announcements[0].font, "defaultstringcontrol");
    EXPECT_TRUE(CExtensionManager::findExtension("broken")->m_announcements.empty());
}

TEST_F(ExtensionLoadTest, LoadingListOrdersByLoadOrderWithDependenciesFirst)
{
    // A needs C although C has the higher load order, so C must be moved ahead of A.
    writeSimple("A", property("loadorder", "5") + dependency("dependency", "C"));
    writeSimple("B", property("loadorder", "1"));
    writeSimple("C", property("loadorder", "9"));
    writeSimple("D", property("loadorder", "1") + property("exclusiongroup", "maps"));
    writeSimple("E", property("loadorder", "2") + property("exclusiongroup", "maps"));
    writeSimple("F", dependency("dependency", "Missing"));
    writeSimple("G", dependency("dependency", "H"));
    writeSimple("H", dependency("dependency", "G"));
    writeSimple("a", property("loadorder", "1"));
    writeSimple("\xe9", property("loadorder", "1"));
    // chosen is the order in which names are handed over, list the order expected back, and errors
    // the error lines in the order they are logged.
    struct SCase
    {
        std::vector<std::string> chosen;
        std::vector<std::string> list;
        std::vector<std::string> errors;
    } cases[] = {
        {{"A", "B"}, {"B", "C", "A"}, {}},
        {{"E", "D"},
         {"D"},
         {"Ruleset Error: Extension (E) not added to loading list : Exclusion group (maps) conflict"}},
        {{"F", "B"},
         {"B"},
         {"Ruleset Error: Extension (Missing) not added to loading list : File not found"}},
        {{"B", "B", "unknown"},
         {"B"},
         {"Ruleset Error: Extension (unknown) not added to loading list : File not found"}},
        {{"G"},
         {},
         {"Ruleset Error: Extension (G) not added to loading list : Dependency cycle (G -> H -> G)"}},
        // Equal orders: byte order with signed bytes, so a byte of 128 and more goes first.
        {{"a", "B", "\xe9"}, {"\xe9", "B", "a"}, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.chosen));
        // Discovery is repeated for each case, and the capture starts after it so that lines about
        // finding extensions are not mixed in.
        CExtensionManager::discoverExtensions();
        CLogCapture log;
        CExtensionManager::setLoadingList(c.chosen);
        EXPECT_EQ(CExtensionManager::getLoadingList(), c.list);
        std::vector<std::string> errors;
        for (const std::string& line : log.lines())
        {
            // Lines without "Error" are passed over, so other messages do not make a case fail.
            if (line.find("Error") != std::string::npos)
                errors.push_back(line);
        }
        EXPECT_EQ(errors, c.errors);
    }
}

// The host lists its extensions in the order it loaded them, a dependency (here "three") before what needs
// it whatever their load orders: the list keeps that order, and each name once.
TEST_F(ExtensionLoadTest, HostListKeepsEachNameOnceInTheHostsOrder)
{
    CExtensionManager::addHostExtension("five", 5);
    CExtensionManager::addHostExtension("seven", 7);
    CExtensionManager::addHostExtension("three", 3);
    // The name is known already, so neither its place nor its order of 5 changes. "other five"
    // shares that order but is a different name and is added.
    CExtensionManager::addHostExtension("five", 1);
    CExtensionManager::addHostExtension("other five", 5);
    std::vector<std::pair<std::string, int32_t>> expected{
        {"five", 5}, {"seven", 7}, {"three", 3}, {"other five", 5}};
    EXPECT_EQ(CExtensionManager::getHostExtensions(), expected);
}

// The ruleset loads first, then the chosen extensions in list order; each overrides what came before it
// field by field, and ruleset-only elements do nothing in an extension.
TEST_F(ExtensionLoadTest, ExtensionsLoadOverTheRulesetInListOrder)
{
    for (EContentStore store : {EContentStore::Folder, EContentStore::ScrambledArchive})
    {
        SCOPED_TRACE(storeName(store));
        // The second pass writes archives with the same names. Folders left from the first pass
        // would win over them, and the scrambled archives would not be tested.
        std::filesystem::remove_all(gDataDir + "extensions/");
        std::filesystem::remove_all(gDataDir + "rulesets/");
        // rules.xml is not included by base.xml, so its string appears only if an extension asks
        // for the file.
        writeRuleset("Core", EContentStore::Folder,
                     {{"base.xml", "<root><textsettings><font normal=\"core\" bold=\"core\" title=\"core\"/>"
                                   "</textsettings><string name=\"shared\">ruleset</string></root>"},
                      {"rules.xml", "<root><string name=\"fromruleset\">yes</string></root>"}});
        writeExtension(
            "Late", store,
            {{"extension.xml",
              extensionXml(property("loadorder", "9"),
                           "<base><textsettings><font><bold>late</bold></font></textsettings>"
                           "<string name=\"shared\">late</string><includefile source=\"rules.xml\"/>"
                           "<importinfo><acceptfrom>Other</acceptfrom></importinfo></base>")}});
        // The lower load order makes this extension load before Late, although Late is named first
        // in the list below.
        writeExtension(
            "Early", store,
            {{"extension.xml", "<root version=\"2.9\"><properties><loadorder>1</loadorder></properties>"
                               "<base><textsettings><font normal=\"early\" bold=\"early\"/></textsettings>"
                               "<includefile source=\"more.xml\"/></base></root>"},
             {"more.xml", "<root><string name=\"more\">early</string></root>"}});
        writeExtension("NoBase", store, {{"extension.xml", extensionXml("")}});
        // The root is not closed. Such an extension is still discovered, so the failure shows up
        // when it is loaded.
        writeExtension("Bad", store, {{"extension.xml", "<root><properties/>"}});
        CExtensionManager::discoverExtensions();
        ASSERT_TRUE(loadSessionRuleset("Core"));
        CExtensionManager::setLoadingList({"Late", "Early", "NoBase"});
        CExtensionManager::addToLoadingList("Bad");
        CLogCapture log;
        // The recorded file names are cleared first, so that m_files holds what this load reads.
        CExtensionManager::clearExtensionFiles();
        CExtensionManager::loadExtensions();
        const std::string* fonts = gAssetManager.m_formattedTextFonts;
        // The normal font goes from core to early. Bold goes from core over early to late, and the
        // title font stays core because neither extension sets it.
        EXPECT_EQ(fonts[1], "early");
        EXPECT_EQ(fonts[2], "late");
        EXPECT_EQ(fonts[5], "core");
        EXPECT_EQ(gAssetManager.getStringResource("shared"), "late");
        // An extension without the file reads the ruleset's.
        EXPECT_EQ(gAssetManager.getStringResource("fromruleset"), "yes");
        EXPECT_EQ(gAssetManager.getStringResource("more"), "early");
        // importinfo belongs to rulesets, so the name that Late gives must not be accepted.
        EXPECT_EQ(gAcceptedRulesets.count("Other"), 0u);
        EXPECT_EQ(CExtensionManager::findExtension("Early")->m_rootVersion, 2009);
        // The included file is recorded next to extension.xml.
        EXPECT_EQ(CExtensionManager::findExtension("Early")->m_files,
                  (std::set<std::string>{"extension.xml", "more.xml"}));
        EXPECT_TRUE(
            log.contains("Ruleset Error: Local extension (NoBase) unable to be loaded : base tag missing"));
        EXPECT_TRUE(log.contains("Ruleset Error: Local extension (Bad) unable to be loaded : invalid XML"));
        // The name of the extension being loaded must be empty again afterwards, also when an
        // extension has failed.
        EXPECT_EQ(gSession.getLoadingExtensionName(), "");
        // Without these resets the second pass could find strings and fonts from the first and
        // succeed by mistake.
        resetDefinitionSettings();
        gAssetManager.reset();
        CRulesetManager::resetRulesets();
    }
}

// A host writes the extensions of its loading list, a client those its host has announced, along
// with their order.
TEST_F(ExtensionLoadTest, StateFileForHostAndClient)
{
    writeSimple("maps", "");
    writeSimple("a&b", "");
    CExtensionManager::discoverExtensions();
    CExtensionManager::setLoadingList({"maps", "a&b"});
    gSession.setNetMode(kNetModeHost);
    // The ampersand has to be written as a character reference to keep the XML valid. Names come
    // out sorted, and a host writes no order attribute.
    EXPECT_EQ(CExtensionManager::buildExtensionState(),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<extensionstate version=\"3.3\">\n"
              "\t<extension name=\"a&#38;b\">\n\t\t<loaded />\n\t</extension>\n"
              "\t<extension name=\"maps\">\n\t\t<loaded />\n\t</extension>\n</extensionstate>\n");
    gSession.setCampaign("Camp", "Camp");
    m_dir.write("data/campaigns/Camp/extensionstate.xml", CExtensionManager::buildExtensionState());
    std::set<std::string> names;
    CExtensionManager::readExtensionState("Camp", names);
    // Reading gives back the plain ampersand, so writing and reading agree.
    EXPECT_EQ(names, (std::set<std::string>{"a&b", "maps"}));

    gSession.setNetMode(kNetModeClient);
    // The client has "maps" and "a&b" on its own disk, yet its state names just what the host
    // reported.
    CExtensionManager::addHostExtension("hosted", 4);
    EXPECT_EQ(
        CExtensionManager::buildExtensionState(),
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<extensionstate version=\"3.3\">\n"
        "\t<extension name=\"hosted\" order=\"4\">\n\t\t<loaded />\n\t</extension>\n</extensionstate>\n");
    ASSERT_TRUE(CExtensionManager::saveExtensionState());
    CExtensionManager::discoverExtensions();
    gSession.setNetMode(kNetModeLocal);
    // Reads the state that the client saved for the campaign and fills the host list from it, with
    // the order attribute as the load order.
    CExtensionManager::readCachedExtensionState("Camp");
    std::vector<std::pair<std::string, int32_t>> expected{{"hosted", 4}};
    EXPECT_EQ(CExtensionManager::getHostExtensions(), expected);
}

// The host announces each recorded file with its digest; a client fetches only what it lacks or what
// changed, and ignores a message without a name or a path.
TEST_F(ExtensionLoadTest, FileAnnouncementsBetweenHostAndClient)
{
    writeExtension("maps", EContentStore::Folder,
                   {{"extension.xml", extensionXml(property("loadorder", "3"))}, {"same.lua", "same"}});
    CExtensionManager::discoverExtensions();
    CDataFile same;
    same.setContents("same");
    uint8_t sameDigest[20];
    // The digest is copied into an array of its own, so the cases below can point to it like to
    // the made-up one.
    std::memcpy(sameDigest, same.getDigest(), 20);
    uint8_t otherDigest[20] = {1};
    // size is the return value expected from the handler, and 0 means that the message was
    // ignored. download tells whether the file has to be fetched.
    struct SCase
    {
        const char* name;
        const char* path;
        const uint8_t* digest;
        int32_t size;
        bool download;
    } cases[] = {
        {"maps", "same.lua", sameDigest, 4, false},
        {"maps", "same.lua", otherDigest, 9, true},
        {"maps", "absent.lua", sameDigest, 2, true},
        {"", "same.lua", sameDigest, 0, false},
        {"maps", "", sameDigest, 0, false},
        // Names that would leave the client's cache are refused and record nothing.
        {"../up", "same.lua", sameDigest, 0, false},
        {"a/b", "same.lua", sameDigest, 0, false},
        {"maps", "../../x.lua", sameDigest, 0, false},
        {"maps", "/etc/passwd", sameDigest, 0, false},
    };
    gSession.setNetMode(kNetModeClient);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + "/" + c.path);
        CNetMessage sent;
        // Messages to be ignored are sent with size 5, so a result of 0 has to come from the
        // refusal and not from the number sent.
        CExtensionManager::buildCndcrMessage(sent, c.name, c.path, c.digest, c.size == 0 ? 5 : c.size, 3);
        // The message is turned into a frame and read back by a second message, which covers the
        // writing and the reading side.
        const uint8_t* frame = sent.prepareFrame();
        CNetMessage message;
        ASSERT_TRUE(message.fillFrame(frame, sent.getFrameSize()));
        // Starting with true means that a false has to be set by the handler.
        bool download = true;
        EXPECT_EQ(CExtensionManager::handleCNDCR(message, download), c.size);
        EXPECT_EQ(download, c.download);
    }
    // Repeated messages for "maps" leave one entry with the order 3 that was sent, and the refused
    // extension names have none.
    std::vector<std::pair<std::string, int32_t>> expected{{"maps", 3}};
    EXPECT_EQ(CExtensionManager::getHostExtensions(), expected);
}

TEST_F(ExtensionLoadTest, ExtensionPackage)
{
    writeSimple("maps", property("name", "Maps") + property("version", "1.2") + property("loadorder", "4") +
                            dependency("dependency", "base", "minversion", "2.0") +
                            dependency("ruleset", "Core", "minrelease", "3.3") +
                            property("exclusiongroup", "g"));
    writeSimple("base", "");
    CExtensionManager::discoverExtensions();
    CExtensionManager::setLoadingList({"maps"});
    createScriptState();
    // The package is published into the script state, so the state has to be created first.
    gExtensionManager.publishScriptPackage();
    lua_State* L = gScriptState;
    // Runs an expression as a Lua chunk and returns its value as text, taking the result off the
    // stack again. Loading and running errors come back as text too, so a failed comparison shows
    // the message. The expression has to give a string, a number or nil, because lua_tostring
    // returns null for other types.
    auto eval = [L](const char* text)
    {
        std::string chunk = std::string("return ") + text;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + error;
        }
        std::string result = lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1);
        lua_pop(L, 1);
        return result;
    };
    // Without a session the list is empty although both extensions have been discovered.
    gSession.setNetMode(kNetModeNone);
    EXPECT_EQ(eval("#Extension.getExtensions()"), "0");
    gSession.setNetMode(kNetModeLocal);
    EXPECT_EQ(eval("table.concat(Extension.getExtensions(), ',')"), "base,maps");
    struct SCase
    {
        const char* expression;
        const char* result;
    } cases[] = {
        {"Extension.getExtensionInfo('maps').name", "Maps"},
        {"Extension.getExtensionInfo('ignored', 'maps').version", "1.2"},
        {"Extension.getExtensionInfo('maps').loadorder", "4"},
        {"Extension.getExtensionInfo('maps').extensiondependencies.base.minversion", "2"},
        {"Extension.getExtensionInfo('maps').extensiondependencies.base.maxversion", "0"},
        {"Extension.getExtensionInfo('maps').rulesetdependencies.Core.minrelease", "3.3"},
        {"Extension.getExtensionInfo('maps').exclusiongroups.g", "g"},
        {"Extension.getExtensionInfo('none')", "nil"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(eval(c.expression), c.result) << c.expression;
    // The package is removed while the Lua state still exists; TearDown closes the state
    // afterwards.
    gExtensionManager.destroyScriptObject();
}
