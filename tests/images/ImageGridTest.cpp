// Grid geometry of image values: hex element sizes, snapping on square and hex grids with offsets,
// measuring by the square (diagonal multiplier) and hex rules, distance labels, and the grid setters.
#include "content/DistanceSettings.h"
#include "images/ImageValue.h"
#include "images/PointerInstance.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
std::unique_ptr<CImageValue> gridImage(EGridType type, int size, int offsetX, int offsetY, int snap)
{
    auto image = std::make_unique<CImageValue>(nullptr);
    SImageState state;
    state.gridType = int(type);
    state.gridSize = size;
    state.gridOffsetX = offsetX;
    state.gridOffsetY = offsetY;
    state.gridSnap = snap;
    image->setState(state);
    return image;
}

class ImageGridTest : public ::testing::Test
{
protected:
    void TearDown() override { resetDistanceSettings(); }
};

TEST_F(ImageGridTest, HexElementDimensions)
{
    struct SCase
    {
        int size, a, b;
    };
    for (const SCase& c :
         {SCase{64, 18, 32}, SCase{3, 0, 1}, SCase{4, 1, 2}, SCase{100, 28, 50}, SCase{-8, -2, -4}})
    {
        SHexDimensions hex = computeHexElementDimensions(c.size);
        EXPECT_EQ(hex.a, c.a) << c.size;
        EXPECT_EQ(hex.b, c.b) << c.size;
    }
}

TEST_F(ImageGridTest, SnapsPointsToTheGrid)
{
    struct SCase
    {
        EGridType type;
        int size, offsetX, offsetY, snap;
        SImagePoint in, out;
    };
    const SCase cases[] = {
        // Square, half cells: remainders between S/4 and 3S/4 go to the half cell, above to the next line.
        {EGridType::Square, 10, 0, 0, 3, {15, 7}, {16, 6}},
        {EGridType::Square, 10, 0, 0, 3, {9, 9}, {11, 11}},
        {EGridType::Square, 10, 0, 0, 3, {2, 2}, {1, 1}},
        // Square, cell centres; offsets move the origin.
        {EGridType::Square, 10, 0, 0, 2, {15, 7}, {16, 6}},
        {EGridType::Square, 10, 0, 0, 2, {3, 3}, {6, 6}},
        {EGridType::Square, 10, 4, 2, 2, {12, 12}, {10, 8}},
        // Snap off or not set, and grids too small, leave the point alone.
        {EGridType::Square, 10, 0, 0, 1, {15, 7}, {15, 7}},
        {EGridType::Square, 10, 0, 0, 0, {15, 7}, {15, 7}},
        {EGridType::Square, -10, 0, 0, 2, {15, 7}, {15, 7}},
        {EGridType::HexColumn, 3, 0, 0, 2, {15, 7}, {15, 7}},
        // Hex columns (a 18, b 32): vertices and centres, cell centres.
        {EGridType::HexColumn, 64, 0, 0, 3, {20, 5}, {37, 1}},
        {EGridType::HexColumn, 64, 0, 0, 3, {11, 40}, {19, 33}},
        {EGridType::HexColumn, 64, 0, 0, 3, {19, 5}, {19, 33}},
        {EGridType::HexColumn, 64, 0, 0, 3, {11, 5}, {1, 1}},
        {EGridType::HexColumn, 64, 0, 0, 2, {11, 11}, {19, 33}},
        {EGridType::HexColumn, 64, 0, 0, 2, {41, 11}, {73, 1}},
        {EGridType::HexColumn, 64, 0, 0, 2, {41, 41}, {19, 33}},
        // Hex rows: the same with the axes exchanged.
        {EGridType::HexRow, 64, 0, 0, 3, {11, 11}, {1, 1}},
        {EGridType::HexRow, 64, 0, 0, 3, {11, 31}, {1, 37}},
        {EGridType::HexRow, 64, 0, 0, 2, {11, 11}, {33, 19}},
        {EGridType::HexRow, 64, 5, 5, 2, {16, 16}, {38, 24}},
    };
    for (const SCase& c : cases)
    {
        auto image = gridImage(c.type, c.size, c.offsetX, c.offsetY, c.snap);
        SImagePoint snapped = image->snapToGrid(c.in);
        EXPECT_EQ(snapped, c.out) << int(c.type) << " size " << c.size << " snap " << c.snap << " at ("
                                  << c.in.x << "," << c.in.y << ") gave (" << snapped.x << "," << snapped.y
                                  << ")";
    }
}

TEST_F(ImageGridTest, MeasuresByEachDistanceRule)
{
    struct SCase
    {
        EGridType type;
        int size;
        float diagonal;
        std::vector<SImagePoint> vectors;
        float expected;
    };
    const SCase cases[] = {
        {EGridType::Square, 10, 1.5f, {{30, 40}}, 5.5f},
        {EGridType::Square, 10, 1.0f, {{30, 40}}, 4.0f},
        {EGridType::Square, 10, 1.0f, {{-30, 0}, {0, 20}}, 5.0f},
        {EGridType::Square, 0, 1.0f, {{30, 40}}, 0.0f},
        // Hex columns are 3a = 54 apart; a row is 2b = 64 high.
        {EGridType::HexColumn, 64, 1.0f, {{54, 0}}, 1.0f},
        {EGridType::HexColumn, 64, 1.0f, {{0, 128}}, 2.0f},
        {EGridType::HexColumn, 64, 1.0f, {{54, 32}}, 1.0f},
        {EGridType::HexColumn, 64, 1.0f, {{108, 64}, {-54, 0}}, 3.0f},
        {EGridType::HexRow, 64, 1.0f, {{64, 0}}, 1.0f},
        {EGridType::HexRow, 64, 1.0f, {{0, 54}}, 1.0f},
        {EGridType::HexRow, 3, 1.0f, {{64, 0}}, 0.0f},
    };
    for (const SCase& c : cases)
    {
        gDistanceSettings.m_diagonalMultiplier = c.diagonal;
        auto image = gridImage(c.type, c.size, 0, 0, 0);
        EXPECT_FLOAT_EQ(image->measureDistance(c.vectors), c.expected) << int(c.type) << " size " << c.size;
    }
}

TEST_F(ImageGridTest, DistanceLabels)
{
    auto image = gridImage(EGridType::Square, 10, 0, 0, 0);
    gDistanceSettings.m_baseUnit = 5.0f;
    gDistanceSettings.m_suffix = " ft";
    CImageValue& holder = *image;
    auto pointer = [&holder](EPointerType type, int endX, const std::string& custom = "")
    {
        CPointerInstance* p =
            holder.addOrReplace("", int(holder.pointers().size()) + 1, 0, 0, endX, 0, int32_t(type), custom);
        return holder.formatPointerDistance(*p);
    };
    // A square pointer two cells from its centre to its side is four cells wide.
    EXPECT_EQ(pointer(EPointerType::Rectangle, 20), "20 ft");
    EXPECT_EQ(pointer(EPointerType::Arrow, 6), "");
    EXPECT_EQ(pointer(EPointerType::Arrow, 18), "10 ft");
    gDistanceSettings.m_pointerMultipliers["cone"] = 0.5f;
    EXPECT_EQ(pointer(EPointerType::Cone, 40), "10 ft");
    gDistanceSettings.m_pointerMultipliers["blast"] = 3.0f;
    EXPECT_EQ(pointer(EPointerType::Custom, 10, "blast"), "15 ft");
    EXPECT_EQ(image->formatDistance({0, 0}, {19, 0}), "5 ft");
    EXPECT_EQ(image->formatPathDistance({{10, 0}, {0, 15}}), "10 ft");
    gDistanceSettings.m_baseUnit = 1.5f;
    EXPECT_EQ(image->formatDistance({0, 0}, {30, 0}), "4.5 ft");
}

TEST_F(ImageGridTest, GridSettersKeepOffsetsInsideACellAndFollowTheType)
{
    auto image = gridImage(EGridType::Square, 8, 0, 0, 1);
    EXPECT_TRUE(image->setGridOffset(-1, 10));
    EXPECT_EQ(image->getGridOffsetX(), 7);
    EXPECT_EQ(image->getGridOffsetY(), 2);
    EXPECT_FALSE(image->setGridOffset(-1, 10));
    EXPECT_FALSE(image->setGridSize(8));
    // Hex grids turn snapping on with their own value and give tokens six orientations.
    EXPECT_TRUE(image->setGridType(EGridType::HexRow));
    EXPECT_EQ(image->getGridSnap(), 2);
    EXPECT_EQ(image->getOrientationCount(), 6);
    EXPECT_FALSE(image->setGridType(EGridType::HexRow));
    EXPECT_TRUE(image->setGridType(EGridType::Square));
    EXPECT_EQ(image->getGridSnap(), 3);
    EXPECT_EQ(image->getOrientationCount(), 8);
    image->setGridSnapOn(false);
    EXPECT_EQ(image->getGridSnap(), 1);
}
} // namespace
