// The interface pictures and their definitions as the build packs them into launcher.pak and
// rulesets/Wayfarer.pak: every font, frame and icon that the definition files reachable from base.xml
// name loads through the program's own readers without a log line, frame offsets and icon sizes match what
// the pictures were drawn for, and the picture generator gives the same bytes on every run.
#include "support/RenderFixtures.h"

#include "content/AssetManager.h"
#include "io/ArchiveFile.h"
#include "io/DataFile.h"
#include "io/DataFileSet.h"
#include "io/DataNode.h"
#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/RenderFiles.h"
#include "render/TextState.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace
{
const std::string kBinaryDir = QM_BINARY_DIR;

// The archive being checked, by lookup key (archive lookups ignore case and take "\" for "/").
std::map<std::string, std::string> gArchive;

bool serveFromArchive(const std::string& name, std::string& bytes)
{
    auto it = gArchive.find(archiveLookupKey(name));
    if (it == gArchive.end())
        return false;
    bytes = it->second;
    return true;
}

std::string attributeOrText(CDataNode& element, const char* attribute)
{
    const char* text = element.getTextOrAttribute(attribute);
    return text ? text : "";
}

// What the generator drew: frame name -> "l,t,r,b" and icon name -> "WxH".
struct SManifest
{
    std::map<std::string, std::string> frames;
    std::map<std::string, std::string> icons;
};

SManifest readManifest(const std::string& path)
{
    SManifest manifest;
    std::ifstream in(path);
    std::string kind, name, value;
    while (in >> kind >> name >> value)
        (kind == "frame" ? manifest.frames : manifest.icons)[name] = value;
    return manifest;
}

struct SArchiveCase
{
    const char* archive;
    bool hasLogo;
};

void PrintTo(const SArchiveCase& param, std::ostream* out)
{
    *out << param.archive;
}

class ShippedArtTest : public CRecordingFixture, public testing::WithParamInterface<SArchiveCase>
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        gArchive.clear();
        std::string path = kBinaryDir + "/" + GetParam().archive;
        ASSERT_TRUE(archiveFileExists(path)) << path;
        CDataFileSet set("", path);
        for (CDataFile* file = set.current(); file; set.next(), file = set.current())
            gArchive[archiveLookupKey(file->getName())] = std::string(file->getText(), file->getSize());
        renderServices().openRulesetDataFile = serveFromArchive;
    }
    void TearDown() override
    {
        renderServices() = SRenderServices();
        gAssetManager.reset();
        CRecordingFixture::TearDown();
    }

    // The definition files in the order the loader reads them: base.xml, and each included file where it
    // is included.
    void collectDefinitions(const std::string& name, std::vector<std::pair<std::string, CDataNodePtr>>& out)
    {
        std::string text;
        ASSERT_TRUE(serveFromArchive(name, text)) << "missing definition file " << name;
        CDataNodePtr root = parseXmlText(text.c_str(), name);
        ASSERT_TRUE(root) << name;
        out.emplace_back(name, root);
        for (CDataNodePtr child = root->firstChild(); child; child = root->nextChild())
            if (child->getName() && std::string(child->getName()) == "includefile")
                collectDefinitions(attributeOrText(*child, "source"), out);
    }
};

TEST_P(ShippedArtTest, DefinitionsLoadCleanlyAndMatchThePictures)
{
    // Folder entries would read as empty files wherever the archive's files are listed.
    for (const auto& [name, bytes] : gArchive)
        EXPECT_NE(name.back(), '/') << name;
    std::vector<std::pair<std::string, CDataNodePtr>> files;
    collectDefinitions("base.xml", files);
    ASSERT_FALSE(HasFatalFailure());
    const SManifest drawn = readManifest(kBinaryDir + "/art/manifest.txt");
    ASSERT_FALSE(drawn.frames.empty());

    CLogCapture log;
    std::map<std::string, std::string> frameOffsets;
    std::set<std::string> fonts;
    std::map<std::string, std::shared_ptr<CBitmap>> icons;
    std::vector<std::string> frameReferences;
    std::vector<std::string> fontReferences;
    for (auto& [fileName, root] : files)
        for (CDataNodePtr child = root->firstChild(); child; child = root->nextChild())
        {
            const std::string element = child->getName() ? child->getName() : "";
            const std::string name = child->getAttribute("name") ? child->getAttribute("name") : "";
            if (element == "font")
            {
                EXPECT_TRUE(parseFontElement(*child, fileName)) << name;
                fonts.insert(name);
            }
            else if (element == "framedef")
            {
                EXPECT_TRUE(parseFramedefElement(*child, fileName)) << name;
                const char* offset = child->getChildText("offset");
                frameOffsets[name] = offset ? offset : "";
            }
            else if (element == "icon")
            {
                std::string bytes;
                std::string file = attributeOrText(*child, "file");
                auto icon = std::make_shared<CBitmap>();
                EXPECT_TRUE(serveFromArchive(file, bytes) &&
                            icon->loadFromMemory(bytes.data(), bytes.size(), false, file))
                    << name << ": " << file;
                icons[name] = icon;
            }
            else if (element == "desktopframe")
                frameReferences.push_back(child->getText() ? child->getText() : "");
            else if (element == "tooltip")
            {
                if (CDataNodePtr frame = child->getChild("frame"))
                    frameReferences.push_back(attributeOrText(*frame, "name"));
                fontReferences.push_back(child->getChildText("font") ? child->getChildText("font") : "");
            }
            else if (element == "textsettings")
            {
                if (CDataNodePtr font = child->getChild("font"))
                    for (const char* style : {"simple", "normal", "bold", "italic", "bolditalic", "title"})
                        if (const char* used = font->getChildTextOrAttribute(style))
                            fontReferences.push_back(used);
            }
        }
    EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());

    // Every frame is one the generator drew, cut where it was drawn to be cut, and has a picture.
    EXPECT_FALSE(frameOffsets.empty());
    for (const auto& [name, offset] : frameOffsets)
    {
        auto it = drawn.frames.find(name);
        ASSERT_NE(it, drawn.frames.end()) << "frame " << name << " was not drawn";
        EXPECT_EQ(offset, it->second) << "offset of frame " << name;
        CBitmapFrame* frame = gAssetManager.findFrame(name);
        ASSERT_NE(frame, nullptr) << name;
        ASSERT_NE(frame->getBitmap(), nullptr) << name;
        const RECT& middle = frame->getPart(CBitmapFrame::kMiddle);
        EXPECT_GT(middle.right - middle.left, 0) << name;
        EXPECT_GT(middle.bottom - middle.top, 0) << name;
    }
    for (const auto& [name, icon] : icons)
    {
        auto it = drawn.icons.find(name);
        ASSERT_NE(it, drawn.icons.end()) << "icon " << name << " was not drawn";
        EXPECT_EQ(std::to_string(icon->getWidth()) + "x" + std::to_string(icon->getHeight()), it->second)
            << "size of icon " << name;
    }
    for (const std::string& name : fonts)
    {
        CTextState* font = gAssetManager.findFont(name);
        ASSERT_NE(font, nullptr) << name;
        EXPECT_GT(font->getHeight(), 0) << name;
        EXPECT_NE(font->getGlyph('A'), nullptr) << name;
    }
    // Names used by the other elements are defined; the default font of every control is among them.
    EXPECT_TRUE(fonts.count("defaultstringcontrol"));
    for (const std::string& name : frameReferences)
        EXPECT_TRUE(frameOffsets.count(name)) << "frame " << name << " is used but not defined";
    for (const std::string& name : fontReferences)
        EXPECT_TRUE(fonts.count(name)) << "font " << name << " is used but not defined";

    if (GetParam().hasLogo)
    {
        std::string bytes;
        CBitmap logo;
        ASSERT_TRUE(serveFromArchive("logo.png", bytes));
        EXPECT_TRUE(logo.loadFromMemory(bytes.data(), bytes.size(), false, "logo.png"));
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ShippedArtTest,
                         testing::Values(SArchiveCase{"launcher.pak", false},
                                         SArchiveCase{"rulesets/Wayfarer.pak", true}),
                         [](const testing::TestParamInfo<SArchiveCase>& param)
                         { return param.param.hasLogo ? "Wayfarer" : "Launcher"; });

// A second run of the generator gives the very bytes the build packed.
TEST(ShippedArtGenerator, DrawsTheSamePicturesOnEveryRun)
{
    CTempDir out;
    std::string command =
        "python3 '" + std::string(QM_SOURCE_DIR) + "/tools/make_art.py' '" + out.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out.path()))
    {
        if (!entry.is_regular_file())
            continue;
        std::string relative = std::filesystem::relative(entry.path(), out.path()).generic_string();
        EXPECT_EQ(readFileBytes(entry.path().string()), readFileBytes(kBinaryDir + "/art/" + relative))
            << relative;
        ++compared;
    }
    EXPECT_GT(compared, 20);
}
} // namespace
