/*
 * Exercises the asset registry through its global instance: registration, lookup, portrait
 * blending, script texts, image folders, network messages, load-screen resources and token folder
 * scans. Objects that a test only stores and finds are plain ints cast to the registry's pointer
 * types, whose deleters note each deletion in a vector. Bitmaps are replaced by ones carrying
 * their own pixels, reached through three access functions that the fixture installs. Since the
 * registry, session, seams and data folder are shared by the whole process, a test has to put back
 * what it changes beyond the fixture's own cleanup. Expected values are worked out by hand and
 * mostly held in tables of cases.
 */
#include "content/AssetManager.h"
#include "base/Globals.h"
#include "content/RulesetManager.h"
#include "content/TokenPrototype.h"
#include "io/DataFile.h"
#include "platform/GlRecorder.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"
#include "windows/DesktopPanel.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace
{
// Registered objects are stand-ins: an int behind the registry's forward-declared type.
template <typename T> std::shared_ptr<T> makeStandIn(int id, std::vector<int>& deleted)
{
    // The pointer never refers to a real T, so only its address may be used until the deleter
    // casts it back to the int. The deleter keeps a reference to the vector, which must therefore
    // outlive the last owner, including the registry's own copy.
    return std::shared_ptr<T>(reinterpret_cast<T*>(new int(id)),
                              [&deleted](T* p)
                              {
                                  deleted.push_back(*reinterpret_cast<int*>(p));
                                  delete reinterpret_cast<int*>(p);
                              });
}

int idOf(const void* p)
{
    return p ? *static_cast<const int*>(p) : 0;
}

// Bitmaps in these tests are stand-ins: bitmaps without a picture on any device, which carry their pixels.
// A bitmap the registry makes itself (a token prototype's copy) is a plain one, whose pixels nobody reads.
struct CStandInBitmap : CBitmap
{
    SPixelImage image;
};
// A plain CBitmap yields false and leaves image untouched; the cast works out which kind it was
// given.
bool readStandInPixels(const CBitmap* bitmap, SPixelImage& image)
{
    const auto* standIn = dynamic_cast<const CStandInBitmap*>(bitmap);
    if (standIn)
        image = standIn->image;
    return standIn != nullptr;
}
std::shared_ptr<CBitmap> createStandInBitmap(const SPixelImage& image)
{
    auto bitmap = std::make_shared<CStandInBitmap>();
    bitmap->image = image;
    return bitmap;
}
// Overwrites the picture inside the existing object, so pointers to the bitmap stay valid. The
// rebuild test depends on this when it compares icon addresses.
bool writeStandInPixels(CBitmap* bitmap, const SPixelImage& image)
{
    auto* standIn = dynamic_cast<CStandInBitmap*>(bitmap);
    if (standIn)
        standIn->image = image;
    return standIn != nullptr;
}
const SPixelImage& pixelsOf(const CBitmap* bitmap)
{
    // The function returns a reference, so the fallback has to be static; a local empty image
    // would be gone before the caller read it.
    static const SPixelImage kNone;
    const auto* standIn = dynamic_cast<const CStandInBitmap*>(bitmap);
    EXPECT_NE(standIn, nullptr) << "not a stand-in bitmap";
    return standIn ? standIn->image : kNone;
}
SPixelImage solid(int width, int height, uint32_t colour)
{
    SPixelImage image;
    image.width = width;
    image.height = height;
    // Pixels are stored row by row, so (x, y) lies at y * width + x. The cast comes first so that
    // the product is computed as size_t.
    image.pixels.assign(static_cast<size_t>(width) * height, colour);
    return image;
}

class AssetRegistry : public testing::Test
{
protected:
    void SetUp() override
    {
        gAssetManager.reset();
        gAssetManager.clearTokenPrototypes();
        // The current functions have to be saved before they are replaced, both for the teardown
        // and for the test that works on real bitmaps.
        m_bitmapAccess = getBitmapAccess();
        setBitmapAccess({readStandInPixels, createStandInBitmap, writeStandInPixels});
    }
    SBitmapAccess m_bitmapAccess;
    // Also runs after a failed assertion has ended a test early. Dropping the queue observer here
    // keeps messages sent by later tests out of gSent.
    void TearDown() override
    {
        gAssetManager.reset();
        gAssetManager.clearTokenPrototypes();
        setBitmapAccess(m_bitmapAccess);
        gSession.setNetMode(kNetModeNone);
        CNetManager::setHasSession(false);
        CNetManager::setQueueObserver(nullptr);
    }
};
} // namespace

TEST_F(AssetRegistry, RegistrationFamilyRule)
{
    std::vector<int> deleted;
    CAssetManager& assets = gAssetManager;
    assets.registerFont("", makeStandIn<CTextState>(9, deleted));
    // The registry keeps no copy, so the temporary pointer was the only owner and the object dies
    // at once, which shows as id 9 in the list.
    EXPECT_EQ(deleted, std::vector<int>{9}) << "an empty name registers nothing";
    deleted.clear();

    assets.registerFont("title", makeStandIn<CTextState>(1, deleted));
    EXPECT_EQ(idOf(assets.findFont("title")), 1);
    assets.registerFont("title", makeStandIn<CTextState>(2, deleted));
    EXPECT_EQ(deleted, std::vector<int>{1}) << "a second font under the name deletes the first";
    EXPECT_EQ(idOf(assets.findFont("title")), 2);

    std::shared_ptr<CTextState> same = makeStandIn<CTextState>(3, deleted);
    assets.registerFont("same", same);
    assets.registerFont("same", same);
    // Leaves the registry as the only owner. Had the second registration deleted the object as a
    // replaced one, id 3 would be in the list and the lookup below would not find it.
    same.reset();
    EXPECT_EQ(idOf(assets.findFont("same")), 3) << "the very object registered again is kept";

    assets.registerFont("title", nullptr);
    EXPECT_EQ(assets.findFont("title"), nullptr);
    // Id 1 went when "title" was replaced and id 2 with the null registration. Id 3 is absent
    // because "same" is still registered.
    EXPECT_EQ(deleted, (std::vector<int>{1, 2})) << "registering null removes and deletes";
    EXPECT_EQ(assets.findFont(""), nullptr);
    EXPECT_EQ(assets.findFont("Same"), nullptr) << "names are case-sensitive";

    // Panels (the desktop's registry): same-named panel replaced; first of the name found.
    addDesktopPanel("chat", makeStandIn<CDesktopPanel>(10, deleted));
    addDesktopPanel("chat", makeStandIn<CDesktopPanel>(11, deleted));
    EXPECT_EQ(idOf(findDesktopPanel("chat")), 11);
    removeDesktopPanel("chat");
    EXPECT_EQ(findDesktopPanel("chat"), nullptr);

    // The reset deletes registered objects but keeps text resources.
    deleted.clear();
    assets.setStringResource("greeting", "Hello");
    assets.registerFrame("f", makeStandIn<CBitmapFrame>(20, deleted));
    assets.m_selectionColor = 1;
    assets.m_formattedTextFonts[2] = "x";
    assets.reset();
    // The order in which the reset walks its registries is not part of the rule, so the ids are
    // sorted before comparing. What is left at this point is font 3 and frame 20.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<int>{3, 20}));
    EXPECT_EQ(assets.getStringResource("greeting"), "Hello");
    // Plain settings return to their defaults in the same reset: the colour was set to 1 and font
    // entry 2 to "x" above.
    EXPECT_EQ(assets.m_selectionColor, 0xC0FFFFFFu);
    EXPECT_EQ(assets.m_formattedTextFonts[2], "defaultstringcontrol");
}

TEST_F(AssetRegistry, SpecialLookups)
{
    std::vector<int> deleted;
    CAssetManager& assets = gAssetManager;
    // Only d20 has its own "-" shape. A lookup of "-d6" therefore has to fall back to "d6", while
    // "-d20" must find its own entry, id -20.
    assets.registerDieShape("d6", makeStandIn<CDieShape>(6, deleted));
    assets.registerDieShape("d20", makeStandIn<CDieShape>(20, deleted));
    assets.registerDieShape("-d20", makeStandIn<CDieShape>(-20, deleted));
    // Pictures of modules and loose ones exist only with their file.
    CDataFile picture;
    picture.setContents(makePng(1, 1, [](int, int) { return 0xFFFFFFFFu; }));
    // The order is deliberate: mod2 is registered before mod1, so an "@*" lookup that went by
    // registration order would return the wrong one. "tokens/ab.png@mod0" shares the start
    // "tokens/a" and must not match "tokens/a.png@*".
    for (const char* path : {"tokens/a.png@mod2", "tokens/a.png@mod1", "tokens/a.png", "tokens/ab.png@mod0"})
    {
        CTokenPrototype::findOrCreate(path, &picture);
    }
    struct DieCase
    {
        const char* name;
        int id;
    };
    // One leading "-" is dropped at most. "--d6" would become "-d6", which is not registered, so
    // the result is 0; "-" alone leaves an empty name and also gives 0.
    const DieCase dice[] = {{"d6", 6}, {"-d6", 6}, {"-d20", -20}, {"d20", 20},
                            {"-", 0},  {"", 0},    {"--d6", 0},   {"d8", 0}};
    for (const DieCase& c : dice)
    {
        EXPECT_EQ(idOf(assets.findDieShape(c.name)), c.id) << c.name;
    }
    struct TokenCase
    {
        const char* path;
        const char* found;
    };
    // Only a lone "*" after the "@" is a wildcard. "@mod" is not taken as a prefix of "@mod1", and
    // "@**" finds nothing. A path without "@" finds just the exact entry, not one of the module
    // copies.
    const TokenCase tokens[] = {
        {"tokens/a.png@*", "tokens/a.png@mod1"},
        {"tokens/a.png@mod2", "tokens/a.png@mod2"},
        {"tokens/a.png@mod", nullptr},
        {"tokens/a.png@**", nullptr},
        {"tokens/a.png", "tokens/a.png"},
        {"tokens/b.png@*", nullptr},
        {"", nullptr},
    };
    for (const TokenCase& c : tokens)
    {
        CTokenPrototype* prototype = assets.findTokenPrototype(c.path);
        // A missing prototype and a null expectation both turn into "(none)", so one comparison
        // covers hits and misses without reading a null pointer.
        EXPECT_EQ(prototype ? prototype->getPath() : std::string("(none)"), c.found ? c.found : "(none)")
            << c.path;
    }

    assets.removeModuleTokens("mod1");
    // With mod1 gone the wildcard moves on to the next match, mod2, which shows that only the
    // named module's tokens were removed.
    EXPECT_EQ(assets.findTokenPrototype("tokens/a.png@*")->getPath(), "tokens/a.png@mod2");
    // The stand-ins report into `deleted`: delete them while it still exists.
    assets.reset();
}

TEST_F(AssetRegistry, StringResourcesAndIconFallbacks)
{
    CAssetManager& assets = gAssetManager;
    assets.setStringResource("defined", "Text");
    // A resource that is set but blank counts as missing for the fallback lookup, as the second
    // case in the table shows.
    assets.setStringResource("blank", "");
    struct Case
    {
        const char* name;
        const char* fallback;
        const char* result;
    };
    // The text wins when it is not empty, then the fallback, then an empty string. Null is
    // accepted for either argument: a null name acts like an unknown one, and a null fallback like
    // "".
    const Case cases[] = {
        {"defined", "Fallback", "Text"},
        {"blank", "Fallback", "Fallback"},
        {"unknown", "Fallback", "Fallback"},
        {nullptr, "Fallback", "Fallback"},
        {"unknown", nullptr, ""},
        {"defined", nullptr, "Text"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(assets.getStringResourceOr(c.name, c.fallback), c.result)
            << (c.name ? c.name : "null") << " / " << (c.fallback ? c.fallback : "null");
    }
    assets.setStringResource("defined", "New");
    EXPECT_EQ(assets.getStringResource("defined"), "New");

    assets.registerIcon("second", createStandInBitmap(solid(1, 1, 0)));
    assets.registerIcon("third", createStandInBitmap(solid(1, 1, 0)));
    // Candidates are tried from left to right: "second" and "third" both exist, and the earlier
    // one wins. When none is registered the result is an empty name, not the last candidate.
    EXPECT_EQ(assets.pickExistingIcon("first", "second", "third"), "second");
    EXPECT_EQ(assets.pickExistingIcon("first", "missing", ""), "");
    EXPECT_EQ(assets.pickExistingIcon("first", "missing", "third"), "third");
}

TEST_F(AssetRegistry, PortraitBlendMatchesHandComputedPixels)
{
    // Mask 2x2 with alphas 255, 128, 0, 64; a base 10 pixels wider and 6 higher puts it at (5, 3).
    SPixelImage mask = solid(2, 2, 0);
    // Row by row these alphas belong to (0,0), (1,0), (0,1) and (1,1) of the mask, which land on
    // (5,3), (6,3), (5,4) and (6,4) of the base.
    mask.pixels = {0xFF000000, 0x80000000, 0x00000000, 0x40000000};
    SPixelImage base = solid(12, 8, 0x80102030);
    SPixelImage portrait = solid(2, 2, 0);
    portrait.pixels = {0xFFC8640A, 0xFFC8640A, 0xFFC8640A, 0xFF000000};
    SPixelImage result;
    ASSERT_TRUE(CAssetManager::composePortraitPixels(portrait, &base, mask, result));
    ASSERT_EQ(result.width, 12);
    ASSERT_EQ(result.height, 8);
    // Uses the base's width of 12 as row length and reads result by reference, so it is valid only
    // until the second blend below replaces result with a picture 2 wide.
    auto at = [&](int x, int y) { return result.pixels[static_cast<size_t>(y) * 12 + x]; };
    // a = 255: (200*255 + 16*0)/256 = 199, (100*255)/256 = 99, (10*255)/256 = 9; alpha min(255, 255+128).
    EXPECT_EQ(at(5, 3), 0xFFC76309u);
    // a = 128: (200*128 + 16*127)/256 = 107, (100*128 + 32*127)/256 = 65, (10*128 + 48*127)/256 = 28;
    // alpha 128 + 128 = 256 -> 255.
    EXPECT_EQ(at(6, 3), 0xFF6B411Cu);
    // a = 0: (16*255)/256 = 15, (32*255)/256 = 31, (48*255)/256 = 47; alpha 0 + 128.
    EXPECT_EQ(at(5, 4), 0x800F1F2Fu);
    // a = 64, black portrait: (16*191)/256 = 11, (32*191)/256 = 23, (48*191)/256 = 35; alpha 192.
    EXPECT_EQ(at(6, 4), 0xC00B1723u);
    EXPECT_EQ(at(4, 3), 0x80102030u) << "outside the mask the base stays";
    EXPECT_EQ(at(7, 4), 0x80102030u);

    // Without a base: transparent start, the mask's size.
    ASSERT_TRUE(CAssetManager::composePortraitPixels(portrait, nullptr, mask, result));
    EXPECT_EQ(result.width, 2);
    // Same value as with the base, because at a = 255 the base has weight 255 - 255 = 0. Pixel 2
    // has a = 0 and nothing beneath it, so it stays fully transparent.
    EXPECT_EQ(result.pixels[0], 0xFFC76309u);
    EXPECT_EQ(result.pixels[2], 0x00000000u);
}

TEST_F(AssetRegistry, IdentityPortraitIconsAreBuiltAndRebuiltInPlace)
{
    CAssetManager& assets = gAssetManager;
    SPixelImage mask = solid(2, 2, 0xFF000000);
    assets.registerIcon("mask", createStandInBitmap(mask));
    assets.registerIcon("frame", createStandInBitmap(solid(4, 4, 0xFF000000)));
    // The last argument decides whether a token prototype is made along with the icon: "chat" gets
    // one below and "bare" does not. The other sets cover a mask name that is not registered and a
    // set with no pictures named at all.
    assets.registerPortraitSet("chat", "frame", "mask", true);
    assets.registerPortraitSet("bare", "", "mask", false);
    assets.registerPortraitSet("nomask", "", "missingmask", false);
    assets.registerPortraitSet("empty", "", "", false);

    assets.registerIdentityPortrait("Ann", createStandInBitmap(solid(2, 2, 0xFFFFFFFF)));
    CBitmap* chatIcon = assets.findIcon("portrait_Ann_chat");
    ASSERT_NE(chatIcon, nullptr);
    EXPECT_EQ(pixelsOf(chatIcon).width, 4);
    // The 2x2 mask sits centred on the 4x4 frame at (1,1), so index 1 * 4 + 1 = 5 is its first
    // pixel. White gives 255 * 255 / 256 = 254, or 0xFE, because the blend divides by 256 and not
    // by 255.
    EXPECT_EQ(pixelsOf(chatIcon).pixels[5], 0xFFFEFEFEu);
    EXPECT_NE(assets.findIcon("portrait_Ann_bare"), nullptr);
    EXPECT_EQ(assets.findIcon("portrait_Ann_nomask"), nullptr);
    ASSERT_NE(assets.findTokenPrototype("portrait_Ann_chat"), nullptr);
    EXPECT_NE(assets.findTokenPrototype("portrait_Ann_chat")->getBitmap(), nullptr);
    EXPECT_EQ(assets.findTokenPrototype("portrait_Ann_bare"), nullptr);

    assets.registerIdentityPortrait("Ann", createStandInBitmap(solid(2, 2, 0xFF000000)));
    // The address must not change, since others may hold the icon's pointer. The new black
    // portrait then shows through the old pointer as 0 * 255 / 256 = 0 with alpha 255.
    EXPECT_EQ(assets.findIcon("portrait_Ann_chat"), chatIcon) << "rebuilt in place";
    EXPECT_EQ(pixelsOf(chatIcon).pixels[5], 0xFF000000u);

    // A null portrait removes the identity together with its derived icons and the token prototype
    // made from one of them.
    assets.registerIdentityPortrait("Ann", nullptr);
    EXPECT_EQ(assets.findIcon("portrait_Ann_chat"), nullptr);
    EXPECT_EQ(assets.findIcon("portrait_Ann_bare"), nullptr);
    EXPECT_EQ(assets.findTokenPrototype("portrait_Ann_chat"), nullptr);
}

TEST_F(AssetRegistry, PortraitIconsFromRealBitmaps)
{
    // Undoes the fixture's replacement so that blending reads and writes through the functions
    // that were installed before the test. The teardown sets the same ones again, which does no
    // harm.
    setBitmapAccess(m_bitmapAccess);
    auto makeBitmap = [](int width, int height, uint32_t word)
    {
        auto bitmap = std::make_shared<CBitmap>();
        EXPECT_TRUE(bitmap->create(width, height, true, false));
        // Pixels are reached only between lock and unlock, here and when the finished icon is read
        // below.
        bitmap->lock();
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                bitmap->setPixel(x, y, word);
            }
        }
        bitmap->unlock();
        return bitmap;
    };
    // Half-transparent 2x2 mask on an opaque black 4x2 base: centred, it starts at ((4 - 2) / 2,
    // 0) = (1, 0). Pixel (0,0) is thus untouched base and (1,0) is the first blended one. The
    // portrait is 3x3, so it does not match the mask's size, but being one solid colour its pixels
    // are the same wherever they are taken from.
    gAssetManager.registerIcon("mask", makeBitmap(2, 2, 0x80000000));
    gAssetManager.registerIcon("base", makeBitmap(4, 2, 0xFF000000));
    gAssetManager.registerPortraitSet("list", "base", "mask", false);
    gAssetManager.registerIdentityPortrait("Ann", makeBitmap(3, 3, 0xFFFFFFFF));
    CBitmap* icon = gAssetManager.findIcon("portrait_Ann_list");
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->getWidth(), 4);
    icon->lock();
    EXPECT_EQ(icon->getPixel(0, 0, true), 0xFF000000u);
    // (255 * 128 + 0 * 127) / 256 = 127; alpha 128 + 255 capped.
    EXPECT_EQ(icon->getPixel(1, 0, true), 0xFF7F7F7Fu);
    icon->unlock();
}

TEST_F(AssetRegistry, ScriptTextsAreFetchedOnceAndMissingOnesReported)
{
    CTempDir dir;
    std::string oldDataDir = gDataDir;
    gDataDir = dir.path();
    dir.write("rulesets/rs/a.lua", "ruleset a");
    dir.write("extensions/ext/a.lua", "extension a");
    dir.write("extensions/ext/Sub/B.lua", "extension b");
    // Stands in for an empty ruleset argument: the second case passes "" and still reads "ruleset
    // a".
    gRulesetManager.setSessionRulesetName("rs");
    CLogCapture log;
    struct Case
    {
        const char* ruleset;
        const char* extension;
        const char* file;
        const char* text; // null: not found
        const char* logged;
    };
    // Both folders hold an a.lua, so the texts prove that an extension name switches the folder.
    // "sub/b.lua" finds Sub/B.lua, so case is ignored even on a case-sensitive disk. The warning
    // shows the ruleset argument as passed, hence the empty "(Ruleset: )". A path with ".." is
    // refused although it would lead back to an existing file.
    const Case cases[] = {
        {"rs", "", "a.lua", "ruleset a", nullptr},
        {"", "", "a.lua", "ruleset a", nullptr},
        {"rs", "ext", "a.lua", "extension a", nullptr},
        {"rs", "ext", "sub/b.lua", "extension b", nullptr},
        {"", "", "", nullptr, nullptr},
        {"", "", "none.lua", nullptr, "Ruleset Warning: Could not load script file (Ruleset: ) (none.lua)"},
        {"rs", "ext", "none.lua", nullptr,
         "Ruleset Warning: Could not load script file (Extension: ext) (none.lua)"},
        {"rs", "", "../rs/a.lua", nullptr, "Refused unsafe path (../rs/a.lua)"},
    };
    for (const Case& c : cases)
    {
        // Clearing the log first keeps a warning from an earlier case from satisfying this one. A
        // null logged field means the log is not checked, not that it must be empty.
        log.clear();
        std::string text;
        EXPECT_EQ(gAssetManager.getScriptText(c.ruleset, c.extension, c.file, text), c.text != nullptr)
            << c.file;
        if (c.text)
        {
            EXPECT_EQ(text, c.text) << c.file;
        }
        if (c.logged)
        {
            EXPECT_TRUE(log.contains(c.logged)) << c.file;
        }
    }
    // With the file gone, only a kept copy can answer the next call; after the reset the same call
    // has to go to the disk and fails.
    std::filesystem::remove(dir.file("rulesets/rs/a.lua"));
    std::string text;
    EXPECT_TRUE(gAssetManager.getScriptText("rs", "", "a.lua", text)) << "cached";
    gAssetManager.reset();
    EXPECT_FALSE(gAssetManager.getScriptText("rs", "", "a.lua", text)) << "the reset empties the cache";
    gRulesetManager.setSessionRulesetName("");
    gDataDir = oldDataDir;
}

namespace
{
// An in-memory image folder that both records the calls and applies them to its list. The second
// point matters: the update runs several times, and a run must see what the previous one added or
// deleted. Database and parent arguments are ignored, so all folders share one list.
class CFakeImageNodes : public IImageFolderDatabase
{
public:
    std::vector<SImageFolderNode> listChildren(const std::string&, const std::string&) override
    {
        return m_children;
    }
    void deleteChild(const std::string&, const std::string& childName) override
    {
        m_deleted.push_back(childName);
        std::erase_if(m_children, [&](const SImageFolderNode& n) { return n.name == childName; });
    }
    void addImageChild(const std::string&, const std::string&, const std::string& imagePath,
                       const std::string&, const std::string& nameText) override
    {
        // The id is made from the new length of the list, so with four nodes left the next one
        // becomes "id-5".
        m_children.push_back({"id-" + std::to_string(m_children.size() + 1), imagePath});
        m_added.push_back(imagePath + "|" + nameText);
    }
    void announceChildUpdate(const std::string&) override { ++m_announced; }

    std::vector<SImageFolderNode> m_children;
    std::vector<std::string> m_deleted;
    std::vector<std::string> m_added;
    int m_announced = 0;
};

// Writes a 2x2 picture and creates the folders on the way to it. It returns void because gtest's
// fatal assertions can only be used in such functions; a failure ends this helper, not the calling
// test.
void writePng(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FIBITMAP* bitmap = FreeImage_Allocate(2, 2, 32);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}
} // namespace

TEST_F(AssetRegistry, ImageFoldersFollowTheCampaignFolder)
{
    CTempDir campaign;
    CTempDir elsewhere;
    writePng(campaign.file("images/maps/town.png"));
    writePng(campaign.file("images/hall.png"));
    writePng(campaign.file("images/.hidden.png"));
    writePng(campaign.file("images/Keep/Tower.png"));
    campaign.write("images/notes.txt", "not an image");
    CFakeImageNodes nodes;
    // Compared with the disk, only id-b points at nothing and is deleted. id-d has an empty path
    // and is left alone. id-e matches images/Keep/Tower.png once slashes and case are evened out.
    // That leaves hall.png as the one picture without a node; the dot file and the text file get
    // none.
    nodes.m_children = {
        {"id-a", "images/maps/town.png"},
        {"id-b", "images/gone.png"},
        {"id-c", "images/notes.txt"}, // on disk in the campaign folder, though not an image
        {"id-d", ""},
        // Regression: a path stored on Windows lost its node and gained a duplicate.
        {"id-e", "Images\\keep\\TOWER.png"},
    };
    gAssetManager.setCampaignFolder(campaign.path());
    imageFolderDatabaseSeam().install(&nodes);
    // The second entry points outside the campaign folder and must be refused with a log line,
    // without stopping the first from being handled.
    gAssetManager.setImageUpdateFolders(
        {{"image", "images", "image", "name"}, {"other", "../..", "image", ""}});
    gSession.setNetMode(kNetModeHost);
    CNetManager::setHasSession(true);
    // Regression: the existence test must look in the campaign folder, not the current directory.
    std::string oldCwd = std::filesystem::current_path();
    // The working directory now holds none of the pictures, so a test for existence relative to it
    // would delete every node that has a path. It belongs to the whole process and is put back at
    // the end.
    std::filesystem::current_path(elsewhere.path());
    CLogCapture log;
    gAssetManager.updateImageFolders(false);
    EXPECT_TRUE(log.contains("Refused unsafe path (../..)"));
    EXPECT_EQ(nodes.m_deleted, std::vector<std::string>{"id-b"});
    EXPECT_EQ(nodes.m_added, std::vector<std::string>{"images/hall.png|hall"});
    // One deletion and one addition are announced together as a single update. The second run
    // finds nothing to change and announces nothing.
    EXPECT_EQ(nodes.m_announced, 1);

    gAssetManager.updateImageFolders(false);
    EXPECT_EQ(nodes.m_added.size(), 1u) << "an unchanged folder creates nothing";
    EXPECT_EQ(nodes.m_announced, 1);

    std::filesystem::remove(campaign.file("images/maps/town.png"));
    gAssetManager.setImageCheckEnabled(false);
    gAssetManager.updateImageFolders(false);
    // town.png is already gone, yet its node id-a stays until the forced run, which ignores the
    // switch and deletes it.
    EXPECT_EQ(nodes.m_deleted.size(), 1u) << "switched off: nothing happens unless forced";
    gAssetManager.updateImageFolders(true);
    EXPECT_EQ(nodes.m_deleted, (std::vector<std::string>{"id-b", "id-a"}));
    std::filesystem::current_path(oldCwd);
    gAssetManager.setImageCheckEnabled(true);
    // The seam holds a plain pointer to the local nodes object, so it has to be cleared before the
    // test returns.
    imageFolderDatabaseSeam().install(nullptr);
}

namespace
{
// Captured messages as pairs of receiver and complete frame bytes, header included. Shared between
// calls, so a test clears it before each step it wants to count.
std::vector<std::pair<std::string, std::string>> gSent;
void captureSend(const CNetMessage& sent, const std::string& user)
{
    // The observer gets a const message, while preparing the frame changes it, so the work is done
    // on a copy.
    CNetMessage message(sent);
    message.prepareFrame();
    gSent.emplace_back(
        user, std::string(reinterpret_cast<const char*>(message.getBuffer()), message.getFrameSize()));
}
// Knows a picture for "Ann" only and fills in the 20 bytes 1 to 20. False means there is no
// portrait file, and digest is left unwritten.
bool fakeDigest(const std::string& identity, uint8_t* digest)
{
    if (identity != "Ann")
    {
        return false;
    }
    for (int i = 0; i < 20; ++i)
    {
        digest[i] = static_cast<uint8_t>(i + 1);
    }
    return true;
}
std::string payloadOf(const std::string& frame)
{
    return frame.substr(CNetMessage::kHeaderSize);
}
} // namespace

TEST_F(AssetRegistry, TokenLibraryAndPortraitMessages)
{
    gSent.clear();
    CNetManager::setQueueObserver(captureSend);
    gSession.setNetMode(kNetModeHost);
    CNetManager::setHasSession(true);
    // Ann's portrait is known to the identities.
    class CFakePortraits : public IPortraitSource
    {
    public:
        bool portraitDigest(const std::string& identity, uint8_t* digest) override
        {
            return fakeDigest(identity, digest);
        }
        void loadPortrait(const std::string&, const std::string&, bool) override {}
    } portraits;
    CSeamOverride<IPortraitSource> installed(portraitSourceSeam(), &portraits);
    // The host registers pictures it has.
    CDataFile picture;
    picture.setContents(makePng(1, 1, [](int, int) { return 0xFFFFFFFFu; }));
    // Registered as b, then a, but expected in the order a, b: the library goes out sorted by
    // path. The picture under tokens/host is not sent, so clients never learn of it.
    CTokenPrototype::findOrCreate("tokens/shared/b.png", &picture);
    CTokenPrototype::findOrCreate("tokens/shared/a.png", &picture);
    CTokenPrototype::findOrCreate("tokens/host/c.png", &picture);
    sendTokenLibraryToClient("bob");
    ASSERT_EQ(gSent.size(), 2u);
    // The five-letter message type starts at byte 4 of the frame. payloadOf cuts off the whole
    // header, type included.
    EXPECT_EQ(gSent[0].second.substr(4, 5), "TLIBR");
    // The explicit length keeps the final zero byte: 19 characters plus the terminator make 20.
    // Each path travels in a message of its own.
    EXPECT_EQ(payloadOf(gSent[0].second), std::string("tokens/shared/a.png\0", 20));
    EXPECT_EQ(payloadOf(gSent[1].second), std::string("tokens/shared/b.png\0", 20));
    EXPECT_EQ(gSent[0].first, "bob");

    gSent.clear();
    gAssetManager.registerIdentityPortrait("Ann", createStandInBitmap(solid(1, 1, 0)));
    gAssetManager.registerIdentityPortrait("Cid", createStandInBitmap(solid(1, 1, 0)));
    sendPortraitsToClient("bob");
    // Both identities have a registered portrait, but the source gives a digest for Ann alone, so
    // Cid is left out.
    ASSERT_EQ(gSent.size(), 1u) << "only portraits whose file exists";
    std::string digest;
    for (int i = 1; i <= 20; ++i)
    {
        digest += static_cast<char>(i);
    }
    EXPECT_EQ(gSent[0].second.substr(4, 5), "CHPRR");
    // Name with its terminator, then the raw digest: 4 + 20 = 24 bytes.
    EXPECT_EQ(payloadOf(gSent[0].second), std::string("Ann\0", 4) + digest);

    // A client asks for a missing portrait; the host answers the request.
    gSent.clear();
    gSession.setNetMode(kNetModeClient);
    CNetManager::setHasSession(true);
    gAssetManager.requestIdentityPortrait("Ann");
    EXPECT_TRUE(gSent.empty()) << "registered already";
    gAssetManager.requestIdentityPortrait("Dee");
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].second.substr(4, 5), "CHPRQ");
    EXPECT_EQ(payloadOf(gSent[0].second), std::string("Dee\0", 4));

    CNetMessage asked("CHPRQ");
    asked.writeString("Ann");
    std::string askedFrame(reinterpret_cast<const char*>(asked.prepareFrame()), asked.getFrameSize());
    CNetMessage request;
    // Refills a fresh message from raw bytes, so the handler reads it from the start as it would
    // one that came over the network.
    request.fillFrame(reinterpret_cast<const uint8_t*>(askedFrame.data()),
                      static_cast<uint32_t>(askedFrame.size()));
    gSent.clear();
    handlePortraitRequestMessage(request, "bob");
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].first, "bob");

    // The client side of "TLIBR", and a malformed one.
    CNetMessage library("TLIBR");
    library.writeString("tokens/shared/new.png");
    std::string frame(reinterpret_cast<const char*>(library.prepareFrame()), library.getFrameSize());
    CNetMessage received;
    received.fillFrame(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()));
    // Dispatching may use up the message's read position, so the host attempt gets a copy and the
    // client attempt below still has an unread one.
    CNetMessage copy(received);
    gSession.setNetMode(kNetModeHost);
    EXPECT_FALSE(CNetManager::dispatchMessage(copy, "bob")) << "a host takes no TLIBR";
    EXPECT_EQ(gAssetManager.findTokenPrototype("tokens/shared/new.png"), nullptr);
    gSession.setNetMode(kNetModeClient);
    EXPECT_TRUE(CNetManager::dispatchMessage(received, ""));
    // The client accepts the path even though no picture of that name was supplied here.
    EXPECT_NE(gAssetManager.findTokenPrototype("tokens/shared/new.png"), nullptr);
    CLogCapture log;
    // No path is written, so the payload is empty and the handler has to drop the message with a
    // log line.
    CNetMessage empty("TLIBR");
    std::string emptyFrame(reinterpret_cast<const char*>(empty.prepareFrame()), empty.getFrameSize());
    CNetMessage bad;
    bad.fillFrame(reinterpret_cast<const uint8_t*>(emptyFrame.data()),
                  static_cast<uint32_t>(emptyFrame.size()));
    handleTokenLibraryMessage(bad);
    EXPECT_TRUE(log.contains("Bad token library message dropped"));
}

TEST_F(AssetRegistry, LoadScreenResourcesSurviveTheReset)
{
    std::vector<int> deleted;
    CAssetManager& assets = gAssetManager;
    assets.registerFrame("loadframe", makeStandIn<CBitmapFrame>(1, deleted));
    assets.registerFrame("loadbar", makeStandIn<CBitmapFrame>(2, deleted));
    assets.registerFrame("other", makeStandIn<CBitmapFrame>(3, deleted));
    assets.registerFont("loadfont", makeStandIn<CTextState>(4, deleted));
    EXPECT_EQ(pickLoadingText(), "");
    // Ownership moves from the registry to the three load-screen globals. That is why the reset
    // below deletes only frame 3, the one that was not named here.
    assets.keepLoadResources("loadframe", "loadbar", "loadfont", {"Rolling dice", "Sharpening quills"});
    EXPECT_EQ(assets.findFrame("loadframe"), nullptr) << "taken out of the registry";
    EXPECT_EQ(idOf(gLoadScreenFrame1.get()), 1);
    EXPECT_EQ(idOf(gLoadScreenFrame2.get()), 2);
    EXPECT_EQ(idOf(gLoadScreenFont.get()), 4);
    assets.reset();
    EXPECT_EQ(deleted, std::vector<int>{3}) << "the reset does not reach the load-screen resources";

    // Globals already held are kept; the texts are replaced.
    assets.registerFrame("loadframe", makeStandIn<CBitmapFrame>(5, deleted));
    assets.keepLoadResources("loadframe", "", "", {"Only"});
    EXPECT_EQ(idOf(gLoadScreenFrame1.get()), 1);
    // The global still holds id 1, so the new "loadframe" is not taken and stays registered as id
    // 5.
    EXPECT_NE(assets.findFrame("loadframe"), nullptr);
    EXPECT_EQ(pickLoadingText(), "Only");
    assets.keepLoadResources("", "", "", {"Rolling dice", "Sharpening quills"});
    // The choice may differ from call to call, so each draw is only checked to be one of the two
    // texts; nothing requires both to turn up.
    for (int i = 0; i < 8; ++i)
    {
        std::string text = pickLoadingText();
        EXPECT_TRUE(text == "Rolling dice" || text == "Sharpening quills") << text;
    }
    assets.keepLoadResources("", "", "", {});
    assets.reset();
    // The globals outlive the test, but their deleters write to the local vector, so they must be
    // emptied before it goes out of scope.
    gLoadScreenFrame1.reset();
    gLoadScreenFrame2.reset();
    gLoadScreenFont.reset();
}

TEST_F(AssetRegistry, TokenFoldersAreRescannedOnTheHost)
{
    CTempDir dir;
    std::string oldDataDir = gDataDir;
    gDataDir = dir.path();
    writePng(dir.file("tokens/shared/monsters/orc.png"));
    writePng(dir.file("tokens/host/secret.png"));
    writePng(dir.file("campaigns/camp/tokens/hero.png"));
    dir.write("tokens/shared/readme.txt", "not an image");
    // Pictures are decoded into textures: the recording backend stands in for the device.
    gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 64, 64);
    CDataFile picture;
    picture.setContents(makePng(1, 1, [](int, int) { return 0xFFFFFFFFu; }));
    // Has a picture handed to it but no file on disk, which makes it the entry the rescan should
    // drop. The module token below also has no file but must survive, since modules are not part
    // of the scanned folders.
    CTokenPrototype::findOrCreate("tokens/shared/gone.png", &picture);
    CTokenPrototype::findOrCreate("tokens/shared/monsters/orc.png");
    CTokenPrototype::findOrCreate("tokens/a.png@mod", &picture);
    gAssetManager.setCampaignName("camp");
    gSession.setCampaign("camp", "camp");

    // No session is running yet, so this call must leave the registry alone, stale entry included.
    gAssetManager.rescanTokenFolders();
    EXPECT_NE(gAssetManager.findTokenPrototype("tokens/shared/gone.png"), nullptr) << "only on the host";

    gSession.setNetMode(kNetModeHost);
    CNetManager::setHasSession(true);
    gAssetManager.rescanTokenFolders();
    std::vector<std::string> paths;
    for (const auto& entry : gAssetManager.getTokenPrototypes())
    {
        paths.push_back(entry.first);
    }
    // The list comes out sorted by path. gone.png has been dropped, secret.png and hero.png were
    // found on disk, and readme.txt was passed over. Files of the current campaign are listed
    // under "campaign/" in place of their real folder, campaigns/camp.
    EXPECT_EQ(paths, (std::vector<std::string>{"campaign/tokens/hero.png", "tokens/a.png@mod",
                                               "tokens/host/secret.png", "tokens/shared/monsters/orc.png"}));
    gAssetManager.setCampaignName("");
    gSession.setCampaign("", "");
    gDXCore.releaseDevice();
    gDataDir = oldDataDir;
}
