// Pointers: cone angles by name, the shapes drawn for each type at a zoom and origin, hit distances, and
// the pointers' XML form with the next id it leaves behind.
#include "content/DistanceSettings.h"
#include "database/DataBaseXml.h"
#include "images/ImageValue.h"
#include "images/PointerInstance.h"
#include "io/DataNode.h"

#include <gtest/gtest.h>

namespace
{
// Pointers built here share one image, while the distance settings and the pointer colours they
// depend on are global and outlive a test.
class PointerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The cone test overwrites the default cone angle and the reading test sets owner colours,
        // so both globals are put back or later tests would start from them.
        resetDistanceSettings();
        clearPointerColors();
    }
    // The id is the current pointer count plus one, under the empty owner. In a test that adds
    // only through this helper each call therefore gets a fresh id and replaces nothing.
    CPointerInstance& add(int type, SPointerPoint start, SPointerPoint end, const std::string& custom = "")
    {
        return *m_image.addOrReplace("", int32_t(m_image.pointers().size()) + 1, start.x, start.y, end.x,
                                     end.y, type, custom);
    }
    CImageValue m_image{nullptr};
};

TEST_F(PointerTest, ConeAnglesByName)
{
    struct SCase
    {
        const char* custom;
        const char* fallback;
        double radians;
    };
    // A recognised name on the pointer wins: "180" beats the setting "30". "75" is not recognised,
    // so the setting "45" applies, and with no setting the angle is 90 degrees. "5E" gives about
    // 53.13 degrees, but the lower-case "5e" in the setting falls through to 90.
    const SCase cases[] = {
        {"5E", "", 0.9272952079772949},   {"60", "", 1.0471975511965976}, {"180", "30", 3.141592653589793},
        {"75", "45", 0.7853981633974483}, {"75", "", 1.5707963267948966}, {"", "120", 2.0943951023931953},
        {"", "5e", 1.5707963267948966},
    };
    for (const SCase& c : cases)
    {
        gDistanceSettings.m_defaultConeAngle = c.fallback;
        EXPECT_DOUBLE_EQ(add(3, {0, 0}, {0, -10}, c.custom).getConeAngle(), c.radians)
            << c.custom << c.fallback;
    }
}

TEST_F(PointerTest, ShapesAtAZoomAndOrigin)
{
    SPointerView view;
    using K = SPointerStroke::EKind;
    // A square around its centre whose side midpoint is the end point.
    std::vector<SPointerStroke> square = add(4, {10, 10}, {10, 0}).buildShape(view);
    ASSERT_EQ(square.size(), 1u);
    // Centre (10,10) and end (10,0) give a half side of 10, so the corners run from 0 to 20. The
    // first corner is repeated to close the outline.
    EXPECT_EQ(square[0].points, (std::vector<SPointerPoint>{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}}));

    view.zoom = 2.0f;
    view.originX = 100;
    view.originY = 50;
    std::vector<SPointerStroke> circle = add(2, {10, 10}, {13, 14}).buildShape(view);
    ASSERT_EQ(circle.size(), 1u);
    EXPECT_EQ(circle[0].kind, K::Ellipse);
    // Points are scaled first and then shifted: 10 * 2 + 100 = 120 and 10 * 2 + 50 = 70. The
    // radius is the 3-4-5 length 5 times the zoom, and the origin does not touch it.
    EXPECT_EQ(circle[0].centreX, 120);
    EXPECT_EQ(circle[0].centreY, 70);
    EXPECT_EQ(circle[0].radius, 10);

    std::vector<SPointerStroke> arrow = add(1, {0, 0}, {10, 0}).buildShape(view);
    ASSERT_EQ(arrow.size(), 2u);
    EXPECT_EQ(arrow[0].points, (std::vector<SPointerPoint>{{100, 50}, {120, 50}}));
    EXPECT_EQ(arrow[1].kind, K::Arrowhead);
    // An arrow pointing right has the angle pi/2, not 0.
    EXPECT_NEAR(arrow[1].angle1, 1.5708f, 1e-5f);

    // A 90-degree cone pointing right: the arc and both edges from the apex.
    view = SPointerView{};
    std::vector<SPointerStroke> cone = add(3, {0, 0}, {10, 0}, "90").buildShape(view);
    ASSERT_EQ(cone.size(), 3u);
    EXPECT_EQ(cone[0].kind, K::Arc);
    // The arc spans 45 degrees either side of the pi/2 that stands for right, from pi/4 to 3pi/4.
    // The edges end at 10 * 0.7071 = 7.07, which becomes 7 in whole units.
    EXPECT_NEAR(cone[0].angle1, 0.7853982f, 1e-5f);
    EXPECT_NEAR(cone[0].angle2, 2.3561945f, 1e-5f);
    EXPECT_EQ(cone[1].points, (std::vector<SPointerPoint>{{0, 0}, {7, -7}}));
    EXPECT_EQ(cone[2].points, (std::vector<SPointerPoint>{{0, 0}, {7, 7}}));

    // The hovered pointer shows handles at both ends.
    CPointerInstance& hovered = add(1, {0, 0}, {10, 0});
    view.hovered = &hovered;
    // The shaft and arrowhead make two strokes, and the two handles bring it to four.
    EXPECT_EQ(hovered.buildShape(view).size(), 4u);
}

TEST_F(PointerTest, HitDistances)
{
    struct SCase
    {
        int type;
        SPointerPoint start, end, probe;
        int distance;
    };
    // Past either end, a line measures to that end point: (13,4) is 5 from (10,0). A line of no
    // length measures to its single point. A circle takes the nearer of rim and centre, so (0,7)
    // is 3 from the rim and (1,1) is 1 from the centre. Points inside the square give 0, and type
    // 6 gives 10000 even on its own start.
    const SCase cases[] = {
        {1, {0, 0}, {10, 0}, {5, 3}, 3},     {1, {0, 0}, {10, 0}, {-3, 4}, 5},
        {1, {0, 0}, {10, 0}, {13, 4}, 5},    {1, {4, 4}, {4, 4}, {7, 8}, 5},
        {2, {0, 0}, {10, 0}, {0, 7}, 3},     {2, {0, 0}, {10, 0}, {1, 1}, 1},
        {3, {0, 0}, {0, -10}, {0, -12}, 2},  {3, {0, 0}, {0, -10}, {0, 12}, 12},
        {4, {10, 10}, {10, 0}, {11, 2}, 0},  {4, {10, 10}, {10, 0}, {10, 10}, 0},
        {6, {0, 0}, {10, 0}, {0, 0}, 10000},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(add(c.type, c.start, c.end).hitDistance(c.probe), c.distance)
            << c.type << " at " << c.probe.x << "," << c.probe.y;
    EXPECT_EQ(segmentDistance({0, 0}, {0, 10}, {3, 5}), 3);
}

TEST_F(PointerTest, ReadingSetsTheNextIdFromTheHostsPointers)
{
    struct SCase
    {
        const char* xml;
        int nextId;
        size_t count;
    };
    // Only pointers without an owner count towards the next id: 7 leads to 8 although id-1 holds a
    // 9. The entry with no id is dropped, hence three of four. With owned pointers alone the next
    // id stays 1.
    const SCase cases[] = {
        {"<pointer><id>2</id></pointer><pointer><id>7</id></pointer>"
         "<pointer><id>9</id><owner>id-1</owner></pointer><pointer><type>1</type></pointer>",
         8, 3},
        {"<pointer><id>4</id><owner>id-1</owner></pointer>", 1, 1},
    };
    for (const SCase& c : cases)
    {
        CImageValue image(nullptr);
        std::string xml = std::string("<pointers>") + c.xml + "</pointers>";
        CDataNodePtr element = parseXmlText(xml.c_str(), "db.xml");
        ASSERT_TRUE(element);
        image.readPointersXml(*element);
        EXPECT_EQ(image.getNextId(), c.nextId) << c.xml;
        EXPECT_EQ(image.pointers().size(), c.count) << c.xml;
    }
    // An owner's colour is taken from the file only when it has none yet.
    setPointerColor(0x0000FF, "id-1", true);
    CImageValue image(nullptr);
    CDataNodePtr element =
        parseXmlText("<pointers><pointer><id>1</id><owner>id-1</owner><color>ff00</color></pointer>"
                     "<pointer><id>2</id><owner>id-3</owner><color>ff00</color></pointer></pointers>",
                     "db.xml");
    ASSERT_TRUE(element);
    image.readPointersXml(*element);
    EXPECT_EQ(getPointerColor("id-1"), 0x0000FFu);
    // The file's "ff00" is read as hexadecimal without needing leading zeros.
    EXPECT_EQ(getPointerColor("id-3"), 0x00FF00u);
}

// A pointer is identified by owner and id together, so deleting one owner's 3 must leave the
// other's in place.
TEST_F(PointerTest, TwoOwnersMayUseTheSameId)
{
    m_image.addOrReplace("id-1", 3, 0, 0, 1, 1, 1, "");
    m_image.addOrReplace("id-2", 3, 0, 0, 2, 2, 1, "");
    m_image.deletePointer("id-1", 3, true);
    EXPECT_EQ(m_image.find("id-1", 3), nullptr);
    ASSERT_NE(m_image.find("id-2", 3), nullptr);
    EXPECT_EQ(m_image.find("id-2", 3)->m_endX, 2);
    // Deleting for an owner with no such pointer changes nothing, even though the id exists under
    // id-2.
    m_image.deletePointer("id-9", 3, true);
    EXPECT_EQ(m_image.pointers().size(), 1u);
}
} // namespace
