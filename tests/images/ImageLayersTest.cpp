// Pixel results of image layers on small pictures: mask strokes revealing and hiding, ink and erasing in
// the drawing, the anti-aliased line, the overlay (host dimming, client view, grid shading), strokes that
// wait for their picture, snapshots merged into a layer, and layer files saved and read back.
#include "app/InstallServices.h"
#include "database/CampaignDatabase.h"
#include "database/DataBaseValue.h"
#include "database/ModuleRoots.h"
#include "images/ImageTestSupport.h"
#include "protocol/CampaignUsers.h"

#include <gtest/gtest.h>

namespace
{
class ImageLayersTest : public CImageFixture
{
protected:
    static CImageStroke polygon(EImageLayer layer, int mode, std::vector<SStrokePoint> points)
    {
        CImageStroke stroke;
        stroke.m_layer = int32_t(layer);
        stroke.m_shape = int32_t(EStrokeShape::Polygon);
        stroke.m_mode = mode;
        stroke.m_points = std::move(points);
        return stroke;
    }
    static CImageStroke square(EImageLayer layer, int mode, int left, int top, int right, int bottom)
    {
        return polygon(layer, mode, {{left, top}, {right, top}, {right, bottom}, {left, bottom}});
    }
};

const char* const kRevealedMiddle = "........\n"
                                    "........\n"
                                    "..####..\n"
                                    "..####..\n"
                                    "..####..\n"
                                    "..####..\n"
                                    "........\n"
                                    "........\n";

TEST_F(ImageLayersTest, MaskStrokesRevealAndHide)
{
    CImageValue* image = makeLoadedMap();
    ASSERT_NE(image->getBaseBitmap(), nullptr);
    image->applyStroke(square(EImageLayer::Mask, 0, 2, 2, 5, 5));
    EXPECT_EQ(alphaMap(image->getMaskBitmap()), kRevealedMiddle);
    EXPECT_EQ(image->getMaskName().rfind("maskedimages/", 0), 0u);
    // The host sees hidden parts dimmed; a client sees nothing of them.
    EXPECT_EQ(alphaAt(image->getOverlayBitmap(), 0, 0), 96);
    EXPECT_EQ(alphaAt(image->getOverlayBitmap(), 3, 3), 255);
    EXPECT_TRUE(image->isPointUnmasked(3, 3));
    EXPECT_FALSE(image->isPointUnmasked(0, 0));
    EXPECT_FALSE(image->isPointUnmasked(8, 3));
    gSession.setNetMode(kNetModeClient);
    image->rebuildOverlay();
    EXPECT_EQ(alphaAt(image->getOverlayBitmap(), 0, 0), 0);
    EXPECT_EQ(alphaAt(image->getOverlayBitmap(), 3, 3), 255);
    gSession.setNetMode(kNetModeHost);

    image->applyStroke(square(EImageLayer::Mask, 1, 0, 0, 7, 7));
    EXPECT_EQ(alphaMap(image->getMaskBitmap()).find_first_not_of(".\n"), std::string::npos);
    EXPECT_EQ(alphaAt(image->getOverlayBitmap(), 3, 3), 96);
    // A mode other than hide or reveal, and fewer than three points, change nothing.
    image->applyStroke(square(EImageLayer::Mask, 7, 0, 0, 7, 7));
    image->applyStroke(polygon(EImageLayer::Mask, 0, {{0, 0}, {7, 7}}));
    EXPECT_EQ(alphaAt(image->getMaskBitmap(), 3, 3), 0);
}

// Regression: a shown map's overlay (the picture as drawn) counted as a picture of its own, so one map of
// 11500 x 11500 took 252 of a budget of 256 megapixels and a second map of that size was refused.
TEST_F(ImageLayersTest, AShownMapCountsOnceAgainstTheSessionsPictureBudget)
{
    const int64_t before = sessionPixelsInUse();
    CImageValue* image = makeLoadedMap();
    ASSERT_NE(image->getOverlayBitmap(), nullptr);
    EXPECT_EQ(sessionPixelsInUse() - before, 64);
    // Room for two maps holds two.
    setSessionPictureBudget(before + 2 * 64);
    writePicture("images/second.png", 8, 8);
    CImageValue* second = makeImage("second");
    SImageState state;
    state.baseName = "images/second.png";
    second->setState(state);
    second->addView(&m_view);
    setSessionPictureBudget(kDefaultSessionPictureMegapixels << 20);
    EXPECT_NE(second->getBaseBitmap(), nullptr);
    EXPECT_NE(second->getOverlayBitmap(), nullptr);
    EXPECT_EQ(sessionPixelsInUse() - before, 2 * 64);
    // A mask is a layer of its own.
    image->applyStroke(square(EImageLayer::Mask, 0, 2, 2, 5, 5));
    EXPECT_EQ(sessionPixelsInUse() - before, 3 * 64);
}

TEST_F(ImageLayersTest, ClientViewHidesEverythingOutsideItOnClients)
{
    CImageValue* image = makeLoadedMap();
    image->toggleClientView({2, 2, 5, 5});
    EXPECT_EQ(alphaMap(image->getOverlayBitmap()).find_first_not_of("#\n"), std::string::npos);
    gSession.setNetMode(kNetModeClient);
    image->rebuildOverlay();
    EXPECT_EQ(alphaMap(image->getOverlayBitmap()), kRevealedMiddle);
    gSession.setNetMode(kNetModeHost);
}

TEST_F(ImageLayersTest, InkAndErasingInTheDrawing)
{
    CImageValue* image = makeLoadedMap();
    CImageStroke ink;
    ink.m_points = {{0, 0}, {7, 0}, {7, 7}, {0, 7}, {0, 2}};
    ink.m_weights = {100, 100, 100};
    image->applyStroke(ink);
    CBitmap* drawing = image->getDrawingBitmap();
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(image->getDrawingName().rfind("drawings/drawing_", 0), 0u);
    struct SPixel
    {
        int x, y, alpha;
    };
    // Segments without a weight of their own are drawn at full strength.
    for (const SPixel& p : {SPixel{3, 0, 99}, SPixel{7, 3, 99}, SPixel{3, 7, 99}, SPixel{0, 4, 254},
                            SPixel{0, 1, 0}, SPixel{3, 3, 0}})
        EXPECT_EQ(alphaAt(drawing, p.x, p.y), p.alpha) << p.x << "," << p.y;
    EXPECT_EQ(image->getMaskBitmap(), nullptr);
    // Freehand strokes ink the drawing whatever their layer and mode say.
    CImageStroke masked;
    masked.m_layer = int32_t(EImageLayer::Mask);
    masked.m_mode = 1;
    masked.m_points = {{1, 5}, {6, 5}};
    image->applyStroke(masked);
    EXPECT_EQ(alphaAt(drawing, 3, 5), 254);

    // Drawing with a polygon changes nothing; erasing clears what it covers.
    image->applyStroke(square(EImageLayer::Drawing, 0, 0, 0, 7, 7));
    EXPECT_EQ(alphaAt(drawing, 3, 3), 0);
    image->applyStroke(square(EImageLayer::Drawing, 1, 0, 0, 7, 3));
    for (const SPixel& p : {SPixel{3, 0, 0}, SPixel{7, 3, 0}, SPixel{3, 7, 99}, SPixel{0, 4, 254}})
        EXPECT_EQ(alphaAt(drawing, p.x, p.y), p.alpha) << p.x << "," << p.y;
}

TEST_F(ImageLayersTest, AntialiasedLinePixels)
{
    struct SCase
    {
        int x0, y0, x1, y1;
        std::vector<std::array<int, 3>> pixels; // x, y, alpha
    };
    const SCase cases[] = {
        // x-major: the weight grows along the line, the neighbour below gets the rest; the end is not
        // plotted.
        {0,
         0,
         4,
         1,
         {{0, 0, 254},
          {1, 0, 190},
          {1, 1, 63},
          {2, 0, 126},
          {2, 1, 127},
          {3, 0, 62},
          {3, 1, 191},
          {4, 1, 0}}},
        {4, 1, 0, 0, {{0, 0, 254}, {1, 0, 190}, {1, 1, 63}, {3, 1, 191}, {4, 1, 0}}},
        // y-major, and the straight and diagonal lines at full strength including their end.
        {0, 0, 1, 4, {{0, 1, 190}, {1, 1, 63}, {0, 3, 62}, {1, 3, 191}, {1, 4, 0}}},
        {1, 6, 6, 6, {{1, 6, 254}, {6, 6, 254}, {0, 6, 0}}},
        {2, 0, 2, 3, {{2, 0, 254}, {2, 3, 254}, {2, 4, 0}}},
        {5, 5, 7, 7, {{5, 5, 254}, {6, 6, 254}, {7, 7, 254}, {6, 5, 0}}},
        // Pixels outside the bitmap are skipped.
        {-3, 2, 9, 2, {{0, 2, 254}, {7, 2, 254}}},
    };
    for (const SCase& c : cases)
    {
        CBitmap bitmap;
        ASSERT_TRUE(bitmap.create(8, 8, false, false));
        drawAntialiasedLine(c.x0, c.y0, c.x1, c.y1, 255, bitmap, ELinePlot::Ink);
        EXPECT_FALSE(bitmap.isLocked());
        for (const auto& p : c.pixels)
            EXPECT_EQ(alphaAt(&bitmap, p[0], p[1]), p[2]) << "(" << c.x0 << "," << c.y0 << ")-(" << c.x1
                                                          << "," << c.y1 << ") at " << p[0] << "," << p[1];
    }
}

TEST_F(ImageLayersTest, GridLinesShadeTheOverlay)
{
    CImageValue* image = makeLoadedMap();
    ASSERT_TRUE(image->setGridSize(4));
    CBitmap* overlay = image->getOverlayBitmap();
    // Dark pixels lighten, light ones darken, crossings are shaded once, cells stay as they were.
    EXPECT_EQ(pixelAt(overlay, 1, 0), 0xFF4B4B4Bu);
    EXPECT_EQ(pixelAt(overlay, 0, 0), 0xFF4B4B4Bu);
    EXPECT_EQ(pixelAt(overlay, 0, 2), 0xFF4B4B4Bu);
    EXPECT_EQ(pixelAt(overlay, 5, 4), 0xFF969696u);
    EXPECT_EQ(pixelAt(overlay, 4, 4), 0xFF969696u);
    EXPECT_EQ(pixelAt(overlay, 1, 1), 0xFF101010u);
    EXPECT_EQ(pixelAt(overlay, 5, 5), 0xFFC8C8C8u);
    ASSERT_TRUE(image->setGridOffset(1, 2));
    EXPECT_EQ(pixelAt(overlay, 1, 0), 0xFF4B4B4Bu);
    EXPECT_EQ(pixelAt(overlay, 2, 0), 0xFF101010u);
    EXPECT_EQ(pixelAt(overlay, 2, 2), 0xFF4B4B4Bu);

    // Over transparent pixels (no picture) grid lines are black at alpha 64; hex grids draw lines too.
    CImageValue* blank = makeImage("blank");
    blank->setDefaultSize(8, 8);
    blank->addView(&m_view);
    blank->setGridSize(4);
    EXPECT_EQ(pixelAt(blank->getOverlayBitmap(), 2, 0), 0x40000000u);
    EXPECT_EQ(pixelAt(blank->getOverlayBitmap(), 2, 1), 0u);
    blank->setGridSize(16);
    blank->setGridType(EGridType::HexColumn);
    EXPECT_NE(alphaMap(blank->getOverlayBitmap()).find_first_not_of(".\n"), std::string::npos);
}

TEST_F(ImageLayersTest, PictureLessImagesTakeTheDefaultSizeAndGetADrawingOnFirstInk)
{
    CImageValue* image = makeImage("sketch");
    image->addView(&m_view);
    EXPECT_EQ(image->getSize(), (SImagePoint{200, 200}));
    EXPECT_EQ(image->getDrawingBitmap(), nullptr);
    CImageStroke ink;
    ink.m_points = {{10, 10}, {20, 10}};
    image->applyStroke(ink);
    ASSERT_NE(image->getDrawingBitmap(), nullptr);
    EXPECT_EQ(image->getDrawingBitmap()->getWidth(), 200);
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 15, 10), 254);

    // Growing it moves the ink, the client view and the grid, and names a new file.
    image->setGridSize(8);
    std::string oldName = image->getDrawingName();
    image->resizeDrawing(5, 3, 0, 1);
    EXPECT_EQ(image->getSize(), (SImagePoint{205, 204}));
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 20, 13), 254);
    EXPECT_EQ(image->getGridOffsetX(), 5);
    EXPECT_EQ(image->getGridOffsetY(), 3);
    EXPECT_NE(image->getDrawingName(), oldName);
    EXPECT_EQ(m_view.sizeChanges, 1);
}

TEST_F(ImageLayersTest, StrokesWaitForTheirPicture)
{
    CImageValue* image = makeImage("late");
    SImageState state;
    state.baseName = "images/late.png";
    {
        CLogCapture log;
        image->setState(state);
        image->addView(&m_view);
        EXPECT_TRUE(log.contains("image: Invalid file (images/late.png)"));
    }
    image->applyStroke(square(EImageLayer::Mask, 0, 2, 2, 5, 5));
    CImageStroke ink;
    ink.m_points = {{0, 7}, {7, 7}};
    image->applyStroke(ink);
    EXPECT_EQ(image->getMaskBitmap(), nullptr);
    EXPECT_EQ(image->getDrawingBitmap(), nullptr);
    writePicture("images/late.png", 8, 8);
    image->onBaseImageLoaded();
    EXPECT_EQ(alphaMap(image->getMaskBitmap()), kRevealedMiddle);
    ASSERT_NE(image->getDrawingBitmap(), nullptr);
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 3, 7), 254);
}

// A snapshot is the host's layer whole: it takes the place of what the layer held.
TEST_F(ImageLayersTest, ASnapshotReplacesTheLayer)
{
    CImageValue* image = makeLoadedMap();
    image->applyStroke(square(EImageLayer::Mask, 0, 0, 0, 1, 7));
    std::string rightHalf =
        makePng(8, 8, [](int x, int) -> uint32_t { return x >= 4 ? 0xFFFF0000u : 0xFF000000u; });
    auto bytes = reinterpret_cast<const uint8_t*>(rightHalf.data());
    image->mergeLayerSnapshot(EImageLayer::Mask, "campaign/temp/mask_snapshot_x_1", bytes, rightHalf.size());
    std::string expected;
    for (int y = 0; y < 8; ++y)
        expected += "....####\n";
    EXPECT_EQ(alphaMap(image->getMaskBitmap()), expected);
    EXPECT_EQ(alphaAt(image->getOverlayBitmap(), 6, 1), 255);

    std::string small = makePng(4, 4, [](int, int) -> uint32_t { return 0xFFFFFFFFu; });
    CLogCapture log;
    image->mergeLayerSnapshot(EImageLayer::Mask, "campaign/temp/mask_snapshot_x_2",
                              reinterpret_cast<const uint8_t*>(small.data()), small.size());
    EXPECT_TRUE(log.contains("image: Snapshot size (4,4) does not match base size (8,8)"));
    EXPECT_EQ(alphaMap(image->getMaskBitmap()), expected);
}

TEST_F(ImageLayersTest, LayersAreSavedWhenTheLastViewClosesAndAFailedSaveKeepsTheOldFile)
{
    CImageValue* image = makeLoadedMap();
    image->applyStroke(square(EImageLayer::Mask, 0, 2, 2, 5, 5));
    image->removeView(&m_view);
    EXPECT_EQ(image->getMaskBitmap(), nullptr);
    std::string file = gSession.getCampaignFolder() + image->getMaskName();
    std::string saved = readFileBytes(file);
    ASSERT_FALSE(saved.empty());
    image->addView(&m_view);
    EXPECT_EQ(alphaMap(image->getMaskBitmap()), kRevealedMiddle);

    image->applyStroke(square(EImageLayer::Mask, 1, 0, 0, 7, 7));
    CLogCapture log;
    {
        CFileSizeLimit limit(16);
        EXPECT_FALSE(image->saveMaskFile());
    }
    EXPECT_TRUE(log.contains("the previous file is kept"));
    EXPECT_EQ(readFileBytes(file), saved);
    EXPECT_TRUE(leftTemporaries(gSession.getCampaignFolder() + "maskedimages/").empty());
}

// Every file of the campaign folder but the map's picture, and its bytes.
std::map<std::string, std::string> campaignFiles()
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(gSession.getCampaignFolder()))
        if (entry.is_regular_file() && entry.path().filename() != "map.png")
            files[entry.path().string()] = readFileBytes(entry.path().string());
    return files;
}

// The program's own services: a save reaches the layers, the module changes and the users through them.
class ImageLayerSaveTest : public ImageLayersTest
{
protected:
    void SetUp() override
    {
        ImageLayersTest::SetUp();
        installServices();
    }
    void TearDown() override
    {
        finishCampaignSave();
        CModuleRoots::clearModuleDatabases();
        ImageLayersTest::TearDown();
    }
};

// Regression: a save of the campaign (/save, the autosave) encoded and wrote the open maps' layers, the
// module changes and the list of users in the main loop's step, which held the table for seconds at large
// maps. The step now copies what they hold and a worker writes them: the files are byte for byte those a
// save in one step writes, they hold what the maps held when the save was asked for, and the callers hear
// of the save once every file is written. A layer written outside the save meanwhile (its map closed) is
// never put back by the save's older copy.
TEST_F(ImageLayerSaveTest, ASaveOffTheMainLoopWritesTheFilesOfASaveInOneStep)
{
    CImageValue* image = makeLoadedMap();
    image->applyStroke(square(EImageLayer::Mask, 0, 2, 2, 5, 5));
    CImageStroke ink;
    ink.m_points = {{0, 7}, {7, 7}};
    image->applyStroke(ink);
    CDataBaseNode* note = CModuleRoots::getModuleRootNode("Book", true, false)
                              ->createChild("note", kValueString, kNotifyInternal);
    static_cast<CStringValue*>(note->getValue())->setValue("Changed here", true);
    note->markModified();
    CNetManager::campaignUsers()->load(gSession.getCampaignFolder());
    CNetUser::findOrCreate("bob")->markKnownToCampaign();
    ASSERT_TRUE(saveCampaignDatabase(false));
    const std::map<std::string, std::string> inOneStep = campaignFiles();
    for (const char* name : {"db.xml", "moduledb/Book.xml", "users.xml"})
        EXPECT_TRUE(inOneStep.count(gSession.getCampaignFolder() + name)) << name;
    EXPECT_TRUE(inOneStep.count(gSession.getCampaignFolder() + image->getMaskName()));
    EXPECT_TRUE(inOneStep.count(gSession.getCampaignFolder() + image->getDrawingName()));
    for (const auto& [path, bytes] : inOneStep)
        std::filesystem::remove(path);
    // The list of users is written when it changed: it is, once more.
    CNetManager::campaignUsers()->noteLogin("bob", 1);

    std::vector<bool> heard;
    saveCampaignDatabaseInBackground([&](bool ok) { heard.push_back(ok); });
    // What the save took is what the maps held when it was asked for.
    image->applyStroke(square(EImageLayer::Mask, 1, 0, 0, 7, 7));
    finishCampaignSave();
    EXPECT_EQ(heard, std::vector<bool>{true});
    std::map<std::string, std::string> offTheLoop = campaignFiles();
    const std::string users = gSession.getCampaignFolder() + "users.xml";
    EXPECT_NE(offTheLoop[users].find("<user seen=\"1\">bob</user>"), std::string::npos) << offTheLoop[users];
    offTheLoop.erase(users);
    std::map<std::string, std::string> expected = inOneStep;
    expected.erase(users);
    EXPECT_EQ(offTheLoop, expected);

    saveCampaignDatabaseInBackground([&](bool ok) { heard.push_back(ok); });
    image->applyStroke(square(EImageLayer::Mask, 0, 0, 0, 7, 7));
    ASSERT_TRUE(image->saveMaskFile());
    const std::string mask = gSession.getCampaignFolder() + image->getMaskName();
    const std::string newest = readFileBytes(mask);
    finishCampaignSave();
    EXPECT_EQ(heard, (std::vector<bool>{true, true}));
    EXPECT_EQ(readFileBytes(mask), newest);
    EXPECT_TRUE(leftTemporaries(gSession.getCampaignFolder()).empty());
}

// A layer file the worker could not write keeps the old file, is logged with the layer's name, and makes
// the save report failure; the other files are written all the same.
TEST_F(ImageLayerSaveTest, ALayerTheWorkerCouldNotWriteKeepsTheOldFileAndFailsTheSave)
{
    CImageValue* image = makeLoadedMap();
    image->applyStroke(square(EImageLayer::Mask, 0, 2, 2, 5, 5));
    ASSERT_TRUE(image->saveMaskFile());
    const std::string mask = gSession.getCampaignFolder() + image->getMaskName();
    const std::string old = readFileBytes(mask);
    image->applyStroke(square(EImageLayer::Mask, 1, 0, 0, 7, 7));
    std::vector<bool> heard;
    CLogCapture log;
    {
        CFileSizeLimit limit(16);
        saveCampaignDatabaseInBackground([&](bool ok) { heard.push_back(ok); });
        finishCampaignSave();
    }
    EXPECT_EQ(heard, std::vector<bool>{false});
    EXPECT_TRUE(log.contains("image: Could not save layer (" + image->getMaskName() +
                             "); the previous file is kept"));
    EXPECT_EQ(readFileBytes(mask), old);
    EXPECT_TRUE(leftTemporaries(gSession.getCampaignFolder()).empty());
}

} // namespace

// Regression: strokes past the number that may wait for the picture were dropped on the host, whose map
// window was closed, and so from every snapshot. The host loads its layers then, and keeps them all.
TEST_F(ImageLayersTest, AHostLoadsItsLayersOnceTooManyStrokesWaitForThePicture)
{
    CImageValue* image = makeLoadedMap();
    image->removeView(&m_view);
    CImageStroke ink;
    ink.m_points = {{0, 7}, {7, 7}};
    for (size_t i = 0; i < CImageValue::kMaxQueuedStrokes; ++i)
        image->applyStroke(ink);
    EXPECT_EQ(image->getDrawingBitmap(), nullptr);
    CImageStroke last;
    last.m_points = {{0, 0}, {7, 0}};
    image->applyStroke(last);
    ASSERT_NE(image->getDrawingBitmap(), nullptr);
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 3, 7), 255);
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 3, 0), 254);
}
