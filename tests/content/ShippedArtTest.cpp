// The interface pictures and their definitions as the build packs them into launcher.pak and
// rulesets/Wayfarer.pak: every font, frame and icon that the definition files reachable from base.xml
// name loads through the program's own readers without a log line, frame offsets and icon sizes match what
// the pictures were drawn for, and the picture generator gives the same bytes on every run. Under a real
// OpenGL context a character sheet made of them is drawn and written beside the build for a person to
// look at.
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"

#include "content/AssetManager.h"
#include "io/ArchiveFile.h"
#include "io/DataFile.h"
#include "io/DataFileSet.h"
#include "io/DataNode.h"
#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/TextState.h"
#include "support/TestSupport.h"

#include <FreeImage.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// Reads the archive (relative to the build folder) into gArchive.
bool readArchive(const std::string& relativePath)
{
    gArchive.clear();
    const std::string path = kBinaryDir + "/" + relativePath;
    if (!archiveFileExists(path))
        return false;
    CDataFileSet set("", path);
    for (CDataFile* file = set.current(); file; set.next(), file = set.current())
        gArchive[archiveLookupKey(file->getName())] = std::string(file->getText(), file->getSize());
    return true;
}

// The definition files in the order the loader reads them: base.xml, and each included file where it is
// included.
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

// What the graphics elements of the definition files defined and used; fonts, frames and icons are
// registered as the loader registers them.
struct SGraphics
{
    std::map<std::string, std::string> frameOffsets;
    std::set<std::string> fonts;
    std::map<std::string, std::shared_ptr<CBitmap>> icons;
    std::vector<std::string> frameReferences;
    std::vector<std::string> fontReferences;
};

SGraphics loadGraphics(const std::vector<std::pair<std::string, CDataNodePtr>>& files)
{
    SGraphics out;
    for (const auto& [fileName, root] : files)
        for (CDataNodePtr child = root->firstChild(); child; child = root->nextChild())
        {
            const std::string element = child->getName() ? child->getName() : "";
            const std::string name = child->getAttribute("name") ? child->getAttribute("name") : "";
            if (element == "font")
            {
                // Registered by name as the ruleset loader does.
                std::shared_ptr<CTextState> font = parseFontElement(*child, fileName);
                EXPECT_TRUE(font) << name;
                gAssetManager.registerFont(name, font);
                out.fonts.insert(name);
            }
            else if (element == "framedef")
            {
                std::shared_ptr<CBitmapFrame> frame = parseFramedefElement(*child, fileName);
                EXPECT_TRUE(frame) << name;
                gAssetManager.registerFrame(name, frame);
                const char* offset = child->getChildText("offset");
                out.frameOffsets[name] = offset ? offset : "";
            }
            else if (element == "icon")
            {
                std::string bytes;
                std::string file = attributeOrText(*child, "file");
                auto icon = std::make_shared<CBitmap>();
                EXPECT_TRUE(serveFromArchive(file, bytes) &&
                            icon->loadFromMemory(bytes.data(), bytes.size(), false, file))
                    << name << ": " << file;
                out.icons[name] = icon;
                gAssetManager.registerIcon(name, icon);
            }
            else if (element == "desktopframe")
                out.frameReferences.push_back(child->getText() ? child->getText() : "");
            else if (element == "tooltip")
            {
                if (CDataNodePtr frame = child->getChild("frame"))
                    out.frameReferences.push_back(attributeOrText(*frame, "name"));
                out.fontReferences.push_back(child->getChildText("font") ? child->getChildText("font") : "");
            }
            else if (element == "textsettings")
            {
                if (CDataNodePtr font = child->getChild("font"))
                    for (const char* style : {"simple", "normal", "bold", "italic", "bolditalic", "title"})
                        if (const char* used = font->getChildTextOrAttribute(style))
                            out.fontReferences.push_back(used);
            }
        }
    return out;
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
        ASSERT_TRUE(readArchive(GetParam().archive)) << GetParam().archive;
        m_render.emplace();
        m_render->onOpenRulesetDataFile = serveFromArchive;
    }
    void TearDown() override
    {
        m_render.reset();
        gAssetManager.reset();
        CRecordingFixture::TearDown();
    }

    std::optional<CRenderServicesRecorder> m_render;
};

TEST_P(ShippedArtTest, DefinitionsLoadCleanlyAndMatchThePictures)
{
    // Folder entries would read as empty files wherever the archive's files are listed.
    for (const auto& [name, bytes] : gArchive)
        EXPECT_NE(name.back(), '/') << name;
    std::vector<std::pair<std::string, CDataNodePtr>> files;
    collectDefinitions("base.xml", files);
    ASSERT_FALSE(HasFatalFailure());
    SManifest drawn = readManifest(kBinaryDir + "/art/manifest.txt");
    // The map window's icons come from a generator of their own.
    drawn.icons.merge(readManifest(kBinaryDir + "/mapart/manifest.txt").icons);
    ASSERT_FALSE(drawn.frames.empty());

    // The archives carry no font files: the installed DejaVu faces stand in, each told once as a notice.
    CLogCapture log;
    const SGraphics loaded = loadGraphics(files);
    std::vector<std::string> unexpected;
    for (const std::string& line : log.lines())
        if (line.rfind("Ruleset Notice: Font (", 0) != 0 ||
            line.find("); the installed DejaVu ") == std::string::npos)
            unexpected.push_back(line);
    EXPECT_TRUE(unexpected.empty()) << testing::PrintToString(unexpected);
    for (const auto& [name, bytes] : gArchive)
        EXPECT_EQ(name.find(".ttf"), std::string::npos) << name << " is a font file in the archive";

    // Every frame is one the generator drew, cut where it was drawn to be cut, and has a picture.
    EXPECT_FALSE(loaded.frameOffsets.empty());
    for (const auto& [name, offset] : loaded.frameOffsets)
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
    for (const auto& [name, icon] : loaded.icons)
    {
        auto it = drawn.icons.find(name);
        ASSERT_NE(it, drawn.icons.end()) << "icon " << name << " was not drawn";
        EXPECT_EQ(std::to_string(icon->getWidth()) + "x" + std::to_string(icon->getHeight()), it->second)
            << "size of icon " << name;
    }
    for (const std::string& name : loaded.fonts)
    {
        CTextState* font = gAssetManager.findFont(name);
        ASSERT_NE(font, nullptr) << name;
        EXPECT_GT(font->getHeight(), 0) << name;
        EXPECT_NE(font->getGlyph('A'), nullptr) << name;
    }
    // Names used by the other elements are defined; the default font of every control is among them.
    EXPECT_TRUE(loaded.fonts.count("defaultstringcontrol"));
    for (const std::string& name : loaded.frameReferences)
        EXPECT_TRUE(loaded.frameOffsets.count(name)) << "frame " << name << " is used but not defined";
    for (const std::string& name : loaded.fontReferences)
        EXPECT_TRUE(loaded.fonts.count(name)) << "font " << name << " is used but not defined";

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

class ShippedArtScreenshotTest : public CGlFixture
{
protected:
    void TearDown() override
    {
        m_render.reset();
        gAssetManager.reset();
        CGlFixture::TearDown();
    }

    std::optional<CRenderServicesRecorder> m_render;
};

// A character sheet on the desktop beside the sidebar, drawn from the shipped ruleset's own fonts, frames
// and icons; written to shipped_art_preview.png.
TEST_F(ShippedArtScreenshotTest, CharacterSheetOnTheDesktop)
{
    if (!m_ready)
        return;
    constexpr int kWidth = 1024;
    constexpr int kHeight = 640;
    attach(kWidth, kHeight);
    ASSERT_TRUE(readArchive("rulesets/Wayfarer.pak"));
    m_render.emplace();
    m_render->onOpenRulesetDataFile = serveFromArchive;
    std::vector<std::pair<std::string, CDataNodePtr>> files;
    collectDefinitions("base.xml", files);
    ASSERT_FALSE(HasFatalFailure());
    loadGraphics(files);

    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    auto frame = [&](const char* name, RECT rect)
    {
        CBitmapFrame* definition = gAssetManager.findFrame(name);
        ASSERT_NE(definition, nullptr) << name;
        definition->draw(*g, rect, 0xffffffff);
    };
    auto text = [&](const char* font, int x, int y, const char* line)
    {
        CTextState* state = gAssetManager.findFont(font);
        ASSERT_NE(state, nullptr) << font;
        state->drawTextFontColor(*g, x, y, line);
    };
    auto icon = [&](const char* name, int x, int y)
    { g->drawBitmap(gAssetManager.findIcon(name), x, y, 0xffffffff); };

    frame("desktopframe", {0, 0, kWidth, kHeight});
    frame("windowframe", {40, 30, 620, 560});
    icon("button_minimize", 566, 44);
    icon("button_close", 590, 44);
    icon("window_resize", 600, 540);
    text("heading", 70, 52, "Aldric the Wayfarer");
    text("sanssmall", 72, 90, "Level 3 ranger  -  Hit points 24 / 30");
    frame("tabframe_active", {64, 116, 180, 146});
    frame("tabframe", {184, 116, 300, 144});
    frame("tabframe", {304, 116, 420, 144});
    text("sansbold", 88, 122, "Main");
    text("sans", 208, 122, "Notes");
    text("sans", 328, 122, "Items");

    frame("groupframe", {64, 150, 340, 420});
    icon("portrait_placeholder", 80, 166);
    text("sanssmall", 156, 168, "Name");
    frame("fieldframe_focus", {156, 186, 326, 212});
    text("sans", 162, 191, "Aldric");
    text("sanssmall", 156, 222, "Level");
    frame("fieldframe", {156, 240, 206, 266});
    text("mono", 162, 245, "3");
    const char* const abilities[] = {"Strength",     "Dexterity", "Constitution",
                                     "Intelligence", "Wisdom",    "Charisma"};
    const char* const scores[] = {"12", "16", "13", "10", "14", "8"};
    for (int i = 0; i < 6; ++i)
    {
        text("sans", 80, 282 + i * 22, abilities[i]);
        frame("fieldframe", {250, 280 + i * 22, 300, 300 + i * 22});
        text("mono", 262, 282 + i * 22, scores[i]);
    }

    frame("groupframe", {356, 150, 596, 420});
    text("subheading", 370, 158, "Notes");
    text("serif", 370, 190, "The road north is");
    text("serifitalic", 370, 210, "watched by crows.");
    text("chatfont", 370, 236, "Roll: 3d6 + 2 = 14");
    frame("rowhighlight", {366, 286, 570, 308});
    const char* const items[] = {"Torch", "Rope, 50 feet", "Lantern", "Bedroll"};
    for (int i = 0; i < 4; ++i)
    {
        icon(i == 1 ? "checkbox_on" : "checkbox_off", 372, 266 + i * 22);
        text("sans", 394, 264 + i * 22, items[i]);
    }
    frame("scrollbartrack", {574, 166, 586, 410});
    frame("scrollbarthumb", {574, 200, 586, 260});
    frame("progressframe", {64, 440, 596, 458});
    frame("progressfill", {64, 440, 380, 458});
    text("sanssmall", 64, 462, "Received 1.2 MB of 2.0 MB");
    frame("buttonframe", {300, 500, 400, 530});
    text("buttontext", 322, 505, "Cancel");
    frame("buttonframe_hover", {410, 500, 510, 530});
    text("buttontext", 440, 505, "Roll");
    frame("buttonframe_pressed", {520, 500, 600, 530});
    text("buttontext", 538, 506, "Save");

    frame("panelframe", {940, 30, 1000, 360});
    const char* const sidebar[] = {"sidebar_characters", "sidebar_notes", "sidebar_items", "sidebar_dice",
                                   "sidebar_maps"};
    for (int i = 0; i < 5; ++i)
    {
        frame("buttonframe", {948, 42 + i * 62, 992, 86 + i * 62});
        icon(sidebar[i], 954, 48 + i * 62);
    }
    frame("tooltipframe", {660, 380, 900, 406});
    text("tooltipfont", 668, 384, "Open the list of characters");
    text("paletext", 660, 420, "Text on the desktop reads in parchment.");
    gDXCore.endFrame();

    const std::vector<uint32_t> pixels = readPresented(kWidth, kHeight);
    savePng(pixels, kWidth, kHeight, kBinaryDir + "/shipped_art_preview.png");

    auto at = [&](int x, int y) { return pixels[size_t(y) * kWidth + x] & 0xffffff; };
    auto near = [](uint32_t colour, uint32_t expected, int tolerance)
    {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int(colour >> shift & 255) - int(expected >> shift & 255)) > tolerance)
                return false;
        return true;
    };
    EXPECT_TRUE(near(at(700, 600), 0x1f2a3a, 12)) << std::hex << at(700, 600); // the slate desktop
    EXPECT_TRUE(near(at(156, 199), 0x2f8fa3, 2)) << std::hex << at(156, 199);  // the focused field's border
    EXPECT_TRUE(near(at(480, 515), 0xf3e6c2, 2)) << std::hex << at(480, 515);  // the hovered button's face
    // The heading's letters are dark ink on the parchment.
    int ink = 0;
    for (int y = 52; y < 84; ++y)
        for (int x = 70; x < 330; ++x)
            ink += near(at(x, y), 0x2b2118, 24) ? 1 : 0;
    EXPECT_GT(ink, 200);
}

// The fudge die's icon is a plain face: the die box draws the rolled sign on it, so a sign drawn into the
// picture would show "+" over every result.
TEST(ShippedArtPictures, TheFudgeDieFaceIsPlain)
{
    const std::string path = kBinaryDir + "/art/graphics/icons/die_dF.png";
    FIBITMAP* picture = FreeImage_Load(FIF_PNG, path.c_str(), 0);
    ASSERT_NE(picture, nullptr) << path;
    RGBQUAD middle{};
    ASSERT_TRUE(FreeImage_GetPixelColor(picture, 16, 16, &middle));
    int differing = 0;
    for (unsigned y = 8; y < 24; ++y)
        for (unsigned x = 8; x < 24; ++x)
        {
            RGBQUAD seen{};
            FreeImage_GetPixelColor(picture, x, y, &seen);
            if (seen.rgbRed != middle.rgbRed || seen.rgbGreen != middle.rgbGreen ||
                seen.rgbBlue != middle.rgbBlue)
                ++differing;
        }
    FreeImage_Unload(picture);
    EXPECT_EQ(differing, 0) << "pixels of the face unlike its middle";
    EXPECT_GT(middle.rgbRed, 2 * middle.rgbBlue) << "the face is the dice's red";
}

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
