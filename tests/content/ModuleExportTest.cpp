// Module export: the archive's entries and their XML, a module that loads back with the data it was made
// from, and an export that fails leaving the old archive as it was.
#include "ModuleTestSupport.h"

#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "platform/GlRecorder.h"
#include "render/DXCore.h"
#include "support/RenderFixtures.h"

#include <algorithm>
#include <minizip/unzip.h>

namespace
{
class ModuleExportTest : public CModuleTest
{
protected:
    void SetUp() override
    {
        CModuleTest::SetUp();
        CSessionManager::setCampaignName("Camp");
        gSession.setRulesetVersion(3003);
        makeString("spells.light.name", "Light & Dark");
        makeString("spells.fog.name", "Fog");
        makeString("items.rope.name", "Rope");
        CDataBaseNode* level = gCampaignRoot->findOrCreateNode("spells.light.level", false, kValueNumber,
                                                               nullptr, kNotifyDefault);
        static_cast<CNumberValue*>(level->getValue())->setValue(3, false);
        startScripts();
    }

    static void makeString(const std::string& path, const std::string& text)
    {
        CDataBaseNode* node =
            gCampaignRoot->findOrCreateNode(path, false, kValueString, nullptr, kNotifyDefault);
        static_cast<CStringValue*>(node->getValue())->setValue(text, false);
    }

    std::vector<std::string> entryNames(const std::string& archive) const
    {
        std::vector<std::string> names = listArchiveEntryNames(m_dir.file("modules/" + archive));
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string entry(const std::string& archive, const std::string& name) const
    {
        CDataFilePtr file = openArchiveDataFile(name, m_dir.file("modules/" + archive));
        return file ? std::string(file->getText(), file->getSize()) : "<none>";
    }

    static constexpr const char* kExport = "return Module.export('Spell Book', 'Magic', 'A & B', 'book', '', "
                                           "{ ['spells'] = 'spells', ['gear.rope'] = { import = "
                                           "'items.rope', createstring = { note = 'tied' } } },"
                                           " nil, nil)";
};

TEST_F(ModuleExportTest, ExportedModuleLoadsBackWithTheSameData)
{
    ASSERT_EQ(run("ok = " + std::string(kExport).substr(7)), "");
    EXPECT_EQ(eval("ok"), "true");
    EXPECT_EQ(entryNames("book.mod"), (std::vector<std::string>{"db.xml", "definition.xml"}));
    EXPECT_EQ(entry("book.mod", "definition.xml"),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
              "\t<name>Spell Book</name>\n\t<category>Magic</category>\n\t<author>A &#38; B</author>\n"
              "\t<ruleset>Test</ruleset>\n</root>\n");
    const std::string db = entry("book.mod", "db.xml");
    const std::string archive = m_dir.read("modules/book.mod");
    EXPECT_NE(db.find("\t<gear>\n\t\t<rope>\n\t\t\t<name type=\"string\">Rope</name>\n"
                      "\t\t\t<note type=\"string\">tied</note>\n\t\t</rope>\n\t</gear>\n"),
              std::string::npos)
        << db;

    CModuleManager::discoverModules();
    ASSERT_NE(CModuleManager::findModule("Spell Book"), nullptr);
    CModuleManager::activateModule("Spell Book", true);
    EXPECT_EQ(stringAt("spells.light.name@Spell Book"), "Light & Dark");
    EXPECT_EQ(stringAt("spells.fog.name@Spell Book"), "Fog");
    EXPECT_EQ(stringAt("gear.rope.name@Spell Book"), "Rope");
    EXPECT_EQ(stringAt("gear.rope.note@Spell Book"), "tied");
    CDataBaseNode* level = findNodeByFullPath("spells.light.level@Spell Book");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(static_cast<CNumberValue*>(level->getValue())->getValue(), 3.0f);

    // A second export of the same data writes the same archive, byte for byte, over the old file: no
    // entry carries the time it was written.
    ASSERT_EQ(run("ok = " + std::string(kExport).substr(7)), "");
    EXPECT_EQ(entry("book.mod", "db.xml"), db);
    EXPECT_EQ(m_dir.read("modules/book.mod"), archive);
    unzFile zip = unzOpen64(m_dir.file("modules/book.mod").c_str());
    ASSERT_NE(zip, nullptr);
    int entries = 0;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip), ++entries)
    {
        unz_file_info64 info;
        ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
        EXPECT_EQ(info.tmu_date.tm_year, 1980u);
        EXPECT_EQ(info.tmu_date.tm_mon, 0u);
        EXPECT_EQ(info.tmu_date.tm_mday, 1u);
        EXPECT_EQ(info.tmu_date.tm_hour + info.tmu_date.tm_min + info.tmu_date.tm_sec, 0u);
    }
    unzClose(zip);
    EXPECT_EQ(entries, 2);
}

// Regression: the texts an export created were escaped for XML alone, while the reader of string values
// undoes the string values' own rule: blanks and a tab came back empty and "c:\\new\\tab" as "c:", a line
// break and "ew ab". Created and copied texts are written by one rule and load back alike, as given (a
// tab as a blank, as string values read it).
TEST_F(ModuleExportTest, CreatedAndCopiedTextsLoadBackAsGiven)
{
    const char* const texts[] = {"  ",       "\t", "c:\\new\\tab", "one\ntwo", "end\\", "R&D <1> \"q\"",
                                 "\xe9t\xe9"};
    const char* const expected[] = {"  ",       " ", "c:\\new\\tab", "one\ntwo", "end\\", "R&D <1> \"q\"",
                                    "\xe9t\xe9"};
    // Each text as a Lua literal of decimal escapes, which says every byte as it is.
    auto literal = [](const std::string& text)
    {
        std::string out = "'";
        for (unsigned char c : text)
        {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03u", unsigned(c));
            out += escape;
        }
        return out + "'";
    };
    std::string created;
    for (size_t i = 0; i < std::size(texts); ++i)
    {
        makeString("notes.copied" + std::to_string(i), texts[i]);
        created += "t" + std::to_string(i) + " = " + literal(texts[i]) + ", ";
    }
    ASSERT_EQ(run("ok = Module.export('Texts', 'Tests', 'Gm', 'texts', '', { ['notes'] = { import = 'notes', "
                  "createstring = { " +
                  created + "} } }, nil, nil)"),
              "");
    EXPECT_EQ(eval("ok"), "true");
    CModuleManager::discoverModules();
    CModuleManager::activateModule("Texts", true);
    for (size_t i = 0; i < std::size(texts); ++i)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(texts[i])));
        EXPECT_EQ(stringAt("notes.t" + std::to_string(i) + "@Texts"), expected[i]);
        EXPECT_EQ(stringAt("notes.copied" + std::to_string(i) + "@Texts"), expected[i]);
    }
}

// Regression: tokens/shared/orc.png and tokens/host/orc.png were both written as the entry tokens/orc.png
// (and tokens/shared/campaign/x.png and the campaign's tokens/x.png both as tokens/campaign/x.png): one
// picture of each pair was lost. Each kind has a folder of its own in the archive.
TEST_F(ModuleExportTest, TokensOfOneNameInTwoFoldersBecomeTwoEntries)
{
    const struct
    {
        const char* prototype;
        const char* file;
        const char* entry;
    } tokens[] = {
        {"tokens/shared/orc.png", "tokens/shared/orc.png", "tokens/orc.png"},
        {"tokens/host/orc.png", "tokens/host/orc.png", "tokens/host/orc.png"},
        {"tokens/shared/campaign/x.png", "tokens/shared/campaign/x.png", "tokens/shared/campaign/x.png"},
        {"campaign/tokens/x.png", "campaigns/Camp/tokens/x.png", "tokens/campaign/x.png"},
        {"tokens/shared/Host/y.png", "tokens/shared/Host/y.png", "tokens/shared/Host/y.png"},
        {"tokens/shared/monsters/wolf.png", "tokens/shared/monsters/wolf.png", "tokens/monsters/wolf.png"},
    };
    // The campaign's pictures are decoded into textures: the recording backend stands in for the device.
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 64, 64);
    gAssetManager.setCampaignName("Camp");
    gAssetManager.setCampaignFolder(gSession.getCampaignFolder());
    std::vector<std::shared_ptr<CTokenPrototype>> prototypes;
    std::string list;
    std::vector<std::string> expected = {"db.xml", "definition.xml"};
    // Pictures of different sizes: each entry's bytes tell which file it holds.
    std::map<std::string, std::string> bytes;
    int size = 4;
    for (const auto& token : tokens)
    {
        bytes[token.file] = makePng(size, size, testPattern);
        ++size;
        m_dir.write(token.file, bytes[token.file]);
        prototypes.push_back(CTokenPrototype::findOrCreate(token.prototype));
        list += std::string("'") + token.prototype + "', ";
        expected.push_back(token.entry);
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(run("ok = Module.export('Pics', '', '', 'pics', '', { ['spells'] = 'spells' }, { " + list +
                  "}, nil)"),
              "");
    EXPECT_EQ(eval("ok"), "true");
    EXPECT_EQ(entryNames("pics.mod"), expected);
    for (const auto& token : tokens)
        EXPECT_EQ(entry("pics.mod", token.entry), bytes[token.file]) << token.entry;
    prototypes.clear();
    gAssetManager.clearTokenPrototypes();
    gAssetManager.setCampaignName("");
    gAssetManager.setCampaignFolder("");
    gDXCore.releaseDevice();
}

TEST_F(ModuleExportTest, FailedExportKeepsTheOldArchive)
{
    ASSERT_EQ(run(kExport), "");
    const std::string before = m_dir.read("modules/book.mod");
    EXPECT_EQ(run("return Module.export('Other', '', '', 'book.mod', 'nothing/here.png', nil, nil, nil)"),
              "export: Unable to locate thumbnail file");
    EXPECT_EQ(m_dir.read("modules/book.mod"), before);
    for (const auto& file : std::filesystem::directory_iterator(m_dir.file("modules")))
        EXPECT_EQ(file.path().filename().string().find(".tmp"), std::string::npos) << file.path();
}

TEST_F(ModuleExportTest, NamesFlagsAndOlderArgumentOrder)
{
    m_dir.write("thumb.png", "picture bytes");
    ASSERT_EQ(run("Module.export('P', '', '', 'player.mod', '" + m_dir.file("thumb.png") +
                  "', { ['a.x'] = 'spells.fog', ['a.y'] = 'items.rope' }, nil, true)"),
              "");
    EXPECT_EQ(entryNames("player.mod"),
              (std::vector<std::string>{"client.xml", "definition.xml", "thumbnail.png"}));
    EXPECT_EQ(entry("player.mod", "thumbnail.png"), "picture bytes");
    EXPECT_EQ(entry("player.mod", "client.xml"),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
              "\t<a>\n\t\t<x>\n\t\t\t<name type=\"string\">Fog</name>\n\t\t</x>\n"
              "\t\t<y>\n\t\t\t<name type=\"string\">Rope</name>\n\t\t</y>\n\t</a>\n</root>\n");

    // One child with a category puts every child into a category element.
    ASSERT_EQ(
        run("Module.export('C', '', '', 'cat', '', { ['list.one'] = { import = 'spells.fog', category = "
            "{ name = 'Mist', base = 2.7, decal = 1 } }, ['list.two'] = 'items.rope', ['list.1st'] = { "
            "static = true } },"
            " nil, nil)"),
        "");
    EXPECT_EQ(entry("cat.mod", "db.xml"),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<root version=\"3.3\">\n"
              "\t<list>\n"
              "\t\t<category name=\"\" baseicon=\"0\" decalicon=\"0\">\n"
              "\t\t\t<id-1st static=\"true\">\n\t\t\t</id-1st>\n"
              "\t\t\t<two>\n\t\t\t\t<name type=\"string\">Rope</name>\n\t\t\t</two>\n"
              "\t\t</category>\n"
              "\t\t<category name=\"Mist\" baseicon=\"2\" decalicon=\"1\">\n"
              "\t\t\t<one>\n\t\t\t\t<name type=\"string\">Fog</name>\n\t\t\t</one>\n"
              "\t\t</category>\n"
              "\t</list>\n</root>\n");

    // Before version 3.0: name, file name, author, three node tables, tokens, thumbnail.
    gSession.setRulesetVersion(2008);
    ASSERT_EQ(run("Module.export('Old', 'oldfile', 'me', { ['s'] = 'spells.fog' }, nil, nil, nil, nil)"), "");
    EXPECT_NE(entry("oldfile.mod", "db.xml"), "<none>");
    EXPECT_NE(entry("oldfile.mod", "definition.xml").find("<category></category>"), std::string::npos);
}

// Names that are no element names as they stand ("9s", a blank, a leading digit in an entry path) are
// written as the node names the same texts reach, so the module parses and loads back with every record;
// a created value without a name is logged and left out. Written as given, "<9s" made the whole module
// unreadable.
TEST_F(ModuleExportTest, NamesThatNeedMappingLoadBack)
{
    CLogCapture log;
    ASSERT_EQ(
        run("ok = Module.export('Odd Names', '', '', 'odd', '', { ['lore.7'] = { import = 'spells.fog', "
            "createstring = { ['9s'] = 'q', ['hero one'] = 'h', [''] = 'lost' } }, ['lore.8'] = "
            "{ createstring = { ['9s'] = 'r' } }, [''] = 'spells.fog', ['q..r'] = 'spells.fog', "
            "['t.'] = 'spells.fog', ['.u'] = 'spells.fog' }, nil, nil)"),
        "");
    EXPECT_EQ(eval("ok"), "true");
    EXPECT_TRUE(log.contains("Export value with an empty name skipped"));
    // An entry path with an empty name names no node: it is left out, and the log says so.
    for (const char* path : {"''", "'q..r'", "'t.'", "'.u'"})
        EXPECT_TRUE(log.contains(std::string("Export entry ") + path + " skipped: it has an empty name"))
            << path;
    const std::string db = entry("odd.mod", "db.xml");
    for (const char* element : {"<q>", "<r>", "<t>", "<u>"})
        EXPECT_EQ(db.find(element), std::string::npos) << element << "\n" << db;
    EXPECT_NE(db.find("<id-9s type=\"string\">q</id-9s>"), std::string::npos) << db;
    EXPECT_EQ(db.find("<9s"), std::string::npos) << db;

    CModuleManager::discoverModules();
    ASSERT_NE(CModuleManager::findModule("Odd Names"), nullptr);
    CModuleManager::activateModule("Odd Names", true);
    EXPECT_EQ(stringAt("lore.7.name@Odd Names"), "Fog");
    EXPECT_EQ(stringAt("lore.7.9s@Odd Names"), "q");
    EXPECT_EQ(stringAt("lore.id-7.hero one@Odd Names"), "h");
    EXPECT_EQ(stringAt("lore.8.9s@Odd Names"), "r");
    EXPECT_EQ(eval("DB.getValue('lore.7.9s@Odd Names')"), "q");
}

// The file name comes from a script: an export writes into the modules folder or nowhere.
TEST_F(ModuleExportTest, FileNamesThatLeaveTheModulesFolderAreRefused)
{
    for (const char* name : {"../outside", "sub/inner", "/tmp/absolute", "..\\\\back", ""})
    {
        CLogCapture log;
        ASSERT_EQ(run(std::string("ok = Module.export('B', '', '', '") + name + "', '', nil, nil, nil)"), "")
            << name;
        EXPECT_EQ(eval("ok"), "false") << name;
        EXPECT_TRUE(log.contains("Module export refused: unusable file name (")) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("outside.mod")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("modules/sub")));
}
} // namespace
