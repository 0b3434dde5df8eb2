// The definition elements read into the small settings records, and the dispatch itself.
#include "content/ContentTestSupport.h"

#include "content/DistanceSettings.h"
#include "content/Template.h"
#include "controls/CategorySelectionSettings.h"
#include "render/Frame.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "windows/WindowStack.h"

namespace
{
// Loads small rulesets written as XML text and compares the global settings, registries and log
// lines that result. Each test hands its files to load, which replaces the ruleset "R" on disk and
// runs the normal discovery and loading. A second file pulled in by includefile shows how later
// definitions combine with earlier ones. The results live in globals such as gAssetManager and
// gDistanceSettings, so some tests also reset them and check that nothing stays behind.
class DefinitionLoaderTest : public CContentFixture
{
protected:
    // Loads the files as the ruleset "R" (the first one is its base.xml).
    bool load(const ContentFiles& files)
    {
        // The folder is removed first because writing replaces just the files it is given; an
        // included file from an earlier load would otherwise still be found.
        std::filesystem::remove_all(gDataDir + "rulesets/R");
        writeRuleset("R", EContentStore::Folder, files);
        return loadSessionRuleset("R");
    }
};

// Answers icon lookups of the window stack from the asset manager, so that icons defined by the
// loaded ruleset can be resolved without a real window stack.
class CIconHost : public IWindowStackHost
{
public:
    CBitmap* findIcon(const std::string& name) override { return gAssetManager.findIcon(name); }
    uint32_t desktopTint() override { return 0xffffffff; }
};
} // namespace

// The second file is read after the elements before its includefile, so its values meet settings
// that are already filled. Values may be given as attributes or as child elements, and both forms
// are mixed here on purpose.
TEST_F(DefinitionLoaderTest, SettingsRecordsKeepWhatTheyDoNotReplace)
{
    // The capture starts before the load because the lines compared below are written during it.
    CLogCapture log;
    ASSERT_TRUE(load(
        {{"base.xml", "<root>text before<distance><base>5</base><diagmult>1.5</diagmult><suffix>ft</suffix>"
                      "<pointer type=\"cone\" mult=\"2\"/><pointer><type>line</type><mult>0</mult></pointer>"
                      "</distance>between<imagesettings><shortcut icon=\"s\" hotspot=\"3,4\"/>"
                      "<pointer defaultconeangle=\"45\"/></imagesettings><textsettings>"
                      "<selectioncolor value=\"#112233\"/><font><normal>n1</normal><bold>b1</bold></font>"
                      "<icon link=\"l\"/></textsettings><includefile source=\"second.xml\"/>"
                      "<string name=\"empty\"></string><string name=\"full\">yes</string>"
                      "<desktopframe>desk</desktopframe><icon name=\"missing\" file=\"none.png\"/>"
                      "<importinfo><acceptfrom>One</acceptfrom><acceptfrom ruleset=\"Two\"/><acceptfrom/>"
                      "</importinfo><unknownelement/></root>"},
         {"second.xml", "<root><distance><base>0</base><diagmult>-2</diagmult>"
                        "<pointer type=\"cone\" mult=\"3\"/></distance>"
                        "<imagesettings><shortcut hotspot=\"7\"/></imagesettings>"
                        "<textsettings><font bold=\"b2\"/></textsettings></root>"}}));
    // The second file's base of 0 and diagmult of -2 are refused, so 5 and 1.5 stay; the suffix
    // stays because the second file does not mention it.
    EXPECT_EQ(gDistanceSettings.m_baseUnit, 5.0f);
    EXPECT_EQ(gDistanceSettings.m_diagonalMultiplier, 1.5f);
    EXPECT_EQ(gDistanceSettings.m_suffix, "ft");
    // The cone multiplier goes from 2 to 3, and the line pointer with multiplier 0 is not entered
    // at all.
    EXPECT_EQ(gDistanceSettings.m_pointerMultipliers, (std::map<std::string, float>{{"cone", 3.0f}}));
    // The angle comes from the pointer inside imagesettings, not from the distance element, and is
    // kept as text.
    EXPECT_EQ(gDistanceSettings.m_defaultConeAngle, "45");
    // The later hot spot "7" sets x only.
    EXPECT_EQ(gAssetManager.m_shortcutHotSpotX, 7);
    EXPECT_EQ(gAssetManager.m_shortcutHotSpotY, 4);
    EXPECT_EQ(gAssetManager.m_shortcutIcon, "s");
    // The colour is stored with red in the lowest byte: #112233 becomes 33, 22, 11 from high to
    // low, below a full alpha byte of ff.
    EXPECT_EQ(gAssetManager.m_selectionColor, 0xff332211u);
    // Slot 1 is the normal font and slot 2 the bold one. The second file names just bold, so n1
    // stays and b1 gives way to b2; slot 3 is set by neither file and shows the default.
    EXPECT_EQ(gAssetManager.m_formattedTextFonts[1], "n1");
    EXPECT_EQ(gAssetManager.m_formattedTextFonts[2], "b2");
    EXPECT_EQ(gAssetManager.m_formattedTextFonts[3], "defaultstringcontrol");
    EXPECT_EQ(gAssetManager.m_linkIcons[0], "l");
    EXPECT_EQ(gAssetManager.getStringResource("full"), "yes");
    EXPECT_EQ(gAssetManager.getStringResource("empty"), "");
    EXPECT_EQ(gDesktopFrameName, "desk");
    // A name counts as element text or as the ruleset attribute; the empty acceptfrom adds
    // nothing.
    EXPECT_EQ(gAcceptedRulesets, (std::set<std::string>{"One", "Two"}));
    // The missing icon: one warning, and an empty bitmap under the name.
    EXPECT_NE(gAssetManager.findIcon("missing"), nullptr);
    // The whole log is compared, so the unknown element and the refused numbers must pass without
    // a line.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Ruleset Warning: Could not load icon resource (missing)"});
    // Text between elements is no element: one pump per element of both files.
    EXPECT_EQ(m_host.m_pumps, 10 + 3);

    // Unload: everything back to the defaults.
    resetDefinitionSettings();
    // Settings records and asset registries are cleared by separate calls, so a full unload needs
    // both.
    gAssetManager.reset();
    EXPECT_EQ(gDistanceSettings.m_baseUnit, 1.0f);
    EXPECT_TRUE(gDistanceSettings.m_pointerMultipliers.empty());
    EXPECT_EQ(gDistanceSettings.m_defaultConeAngle, "");
    EXPECT_EQ(gDesktopFrameName, "");
    EXPECT_EQ(gAssetManager.m_shortcutHotSpotX, 0);
    EXPECT_TRUE(gDefinitionDocuments.empty());
}

// The template "wide" uses an element named after a template from the other file, so "field" has
// to be registered before the definition of "wide" can be merged.
TEST_F(DefinitionLoaderTest, TemplatesFromIncludedFilesBuildOnEachOther)
{
    CLogCapture log;
    ASSERT_TRUE(load({{"base.xml", "<root><template name=\"field\"><stringfield><font>sans</font>"
                                   "</stringfield></template><includefile source=\"more.xml\"/></root>"},
                      {"more.xml", "<root><template name=\"wide\"><field><anchored width=\"200\"/></field>"
                                   "</template><template><stringfield/></template></root>"}}));
    CTemplate* wide = gAssetManager.findTemplate("wide");
    ASSERT_NE(wide, nullptr);
    CDataNodePtr definition = wide->getDefinition();
    ASSERT_NE(definition, nullptr);
    // "wide" builds on "field": the merged definition is the string field with both children.
    EXPECT_STREQ(definition->getName(), "stringfield");
    // The font comes from "field" and the anchored child from "wide"; finding both shows that the
    // merge kept the children of each side.
    EXPECT_NE(definition->getChild("font"), nullptr);
    EXPECT_NE(definition->getChild("anchored"), nullptr);
    // The template without a name is skipped with an error that names the included file rather
    // than base.xml, and the templates around it are unaffected.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Ruleset Error: template: Must have a name attribute. File (more.xml)"});
    gAssetManager.reset();
    EXPECT_EQ(gAssetManager.findTemplate("wide"), nullptr);
}

// Frames and fonts of the ruleset are found by name; a later definition replaces an earlier one, and one that
// cannot be read leaves it in place.
TEST_F(DefinitionLoaderTest, FramesAndFontsAreRegisteredByName)
{
    CLogCapture log;
    ASSERT_TRUE(
        load({{"base.xml", "<root><framedef name=\"box\"><insideoffset>4,4,4,4</insideoffset></framedef>"
                           "<framedef name=\"kept\"><insideoffset>2,2,2,2</insideoffset></framedef>"
                           "<font name=\"plain\"><ttf name=\"DejaVu Sans\" size=\"12\"/></font>"
                           "<includefile source=\"more.xml\"/></root>"},
              {"more.xml", "<root><framedef name=\"box\"><insideoffset>6,6,6,6</insideoffset></framedef>"
                           "<font name=\"plain\"><ttf name=\"Sans\" file=\"x.ttf\" size=\"100000\"/>"
                           "</font></root>"}}));
    CBitmapFrame* box = gAssetManager.findFrame("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "box");
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments. The offsets went from 4 to 6, so the later frame replaced the earlier one whole.
    EXPECT_EQ(box->getInsideOffset(), (RECT{6, 6, 6, 6}));
    EXPECT_NE(gAssetManager.findFrame("kept"), nullptr);
    CTextState* plain = gAssetManager.findFont("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getName(), "plain");
    // The second "plain" asks for size 100000, above the limit of 512, and is refused. The font
    // found above is therefore the first definition with size 12.
    EXPECT_TRUE(log.contains("Font (plain): size 100000 is larger than 512"));
    gAssetManager.reset();
    EXPECT_EQ(gAssetManager.findFrame("box"), nullptr);
    EXPECT_EQ(gAssetManager.findFont("plain"), nullptr);
}

// Follows imageupdatefolder elements from the ruleset text to the database calls that
// updateImageFolders makes.
TEST_F(DefinitionLoaderTest, ImageUpdateFoldersReachTheRegistry)
{
    // Only the first folder is complete; its folder name loses the separators at both ends.
    ASSERT_TRUE(
        load({{"base.xml", "<root><imageupdatefolder><rootnode>maps</rootnode>"
                           "<folder>/images\\maps/:</folder><field>image</field><namefield>name</namefield>"
                           "</imageupdatefolder><imageupdatefolder><rootnode>x</rootnode><folder>f</folder>"
                           "</imageupdatefolder></root>"}}));
    // Stands in for the campaign database and writes its calls into one list: a listing as
    // root/field, an added image as root+path,nameField=name.
    struct CRecorder : IImageFolderDatabase
    {
        std::vector<std::string> roots;
        std::vector<SImageFolderNode> listChildren(const std::string& root, const std::string& field) override
        {
            // The list returned is empty, so the update sees a database without any images.
            roots.push_back(root + "/" + field);
            return {};
        }
        void deleteChild(const std::string&, const std::string&) override {}
        void addImageChild(const std::string& root, const std::string&, const std::string& path,
                           const std::string& nameField, const std::string& name) override
        {
            roots.push_back(root + "+" + path + "," + nameField + "=" + name);
        }
        void announceChildUpdate(const std::string&) override {}
    } recorder;
    imageFolderDatabaseSeam().install(&recorder);
    gAssetManager.setCampaignFolder(m_dir.file("campaign/"));
    // The file makes the campaign folder exist at the trimmed path images/maps, yet it must not
    // lead to an added image.
    m_dir.write("campaign/images/maps/readme.txt", "not an image");
    // The update is run as a host with a session; the session flag is global and is cleared again
    // right after the call.
    gSession.setNetMode(kNetModeHost);
    CNetManager::setHasSession(true);
    gAssetManager.updateImageFolders(true);
    CNetManager::setHasSession(false);
    // The recorder is a local object, so the seam must let go of it before the test returns.
    imageFolderDatabaseSeam().install(nullptr);
    gAssetManager.setCampaignFolder("");
    // The single entry is the listing of root "maps" with field "image". The second folder lacks
    // its fields and is not listed, and the text file causes no entry with a plus sign.
    EXPECT_EQ(recorder.roots, std::vector<std::string>{"maps/image"});
}

// Two settings elements follow each other in one file, and the second has to win as a whole
// instead of being merged with the first.
TEST_F(DefinitionLoaderTest, CategorySelectionSettingsAreReplacedWhole)
{
    CIconHost icons;
    IWindowStackHost* previous = windowStackHostSeam().get();
    windowStackHostSeam().install(&icons);
    ASSERT_TRUE(load(
        {{"base.xml", "<root><icon name=\"tab\" file=\"none.png\"/>"
                      "<categoryselectionsettings><baseicon normal=\"old\"/></categoryselectionsettings>"
                      "<categoryselectionsettings><baseicon><normal>tab</normal><selected>gone</selected>"
                      "</baseicon><baseicon normal=\"tab2\"/><decalicon>tab</decalicon>"
                      "<decalicon name=\"nodecal\"/><other/><iconposition normal=\"5,3\" selected=\"7\"/>"
                      "</categoryselectionsettings></root>"}}));
    // The capture starts after the load, so a warning about the missing file none.png is not among
    // the compared lines.
    CLogCapture log;
    // Loading stores just the icon names; this call looks them up through the installed host and
    // logs those it cannot find.
    resolveCategorySelectionIcons();
    windowStackHostSeam().install(previous);
    const CCategorySelectionSettings& settings = gCategorySelectionSettings;
    // Both pairs come from the second element. The pair named "old" is gone, which a merge would
    // have kept as a third.
    ASSERT_EQ(settings.m_baseIcons.size(), 2u);
    EXPECT_EQ(settings.m_baseIcons[0].normalName, "tab");
    // The file of "tab" does not exist, but the name is registered with an empty bitmap, so the
    // lookup succeeds.
    EXPECT_NE(settings.m_baseIcons[0].normal, nullptr);
    EXPECT_EQ(settings.m_decalIcons.size(), 2u);
    EXPECT_EQ(settings.m_normalIconX, 5u);
    EXPECT_EQ(settings.m_normalIconY, 3u);
    // "5,3" fills both coordinates, while "7" sets x and leaves y at 0.
    EXPECT_EQ(settings.m_selectedIconX, 7u);
    EXPECT_EQ(settings.m_selectedIconY, 0u);
    // Base pairs are reported in order, then decals. The second pair names no selected icon, and
    // that absence is not logged.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Ruleset Error: categoryselectioncontrol: Could not find base selected icon (gone)",
                  "Ruleset Error: categoryselectioncontrol: Could not find base icon (tab2)",
                  "Ruleset Error: categoryselectioncontrol: Could not find decal icon (nodecal)"}));
    // An index past the end takes the first element; with none there is none.
    EXPECT_EQ(getCategoryBaseIconPair(7), &gCategorySelectionSettings.m_baseIcons[0]);
    EXPECT_EQ(getCategoryBaseIconPair(1), &gCategorySelectionSettings.m_baseIcons[1]);
    clearCategorySelectionSettings();
    EXPECT_EQ(getCategoryBaseIconPair(0), nullptr);
    EXPECT_EQ(getCategoryDecalIcon(3), nullptr);
}
