// The image value's stored and wire forms: the XML element read and written back (grid, snap, client view,
// links, pointers), the DATAR payload's round trip and its length, file names from peers confined to
// their forms, and strokes on the wire with counts that a short or hostile payload cannot honour.
#include "database/DBPackage.h"
#include "database/DataBaseXml.h"
#include "database/ModuleImport.h"
#include "images/ImageValue.h"
#include "images/PointerInstance.h"
#include "io/DataNode.h"
#include "protocol/NetMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// Wraps the child elements in a map element, parses it and lets readXml fill a value that has no
// database node. A text that does not parse is recorded as a failure, yet a value still comes
// back, so callers can use the result without a null check.
std::unique_ptr<CImageValue> fromXml(const std::string& content, CDataBaseImportInfo* import = nullptr)
{
    auto value = std::make_unique<CImageValue>(nullptr);
    std::string xml = "<map type=\"image\">" + content + "</map>";
    CDataNodePtr element = parseXmlText(xml.c_str(), "db.xml");
    EXPECT_TRUE(element) << content;
    // EXPECT_TRUE reports and goes on, so the element needs this check of its own before it is
    // dereferenced.
    if (element)
        value->readXml(*element, import);
    return value;
}

// Writes the value under the same element name that fromXml reads, so texts in and out can be
// compared whole, tabs and line ends included.
std::string toXml(const CImageValue& value)
{
    CXmlOutput out;
    value.writeXml(out, "map", 0, nullptr, nullptr);
    return out.text();
}

// Turns a written message into one ready for reading. The work is done on a copy, and the frame is
// prepared before reading begins, which is the order a message goes through between two peers.
CNetMessage asReceived(CNetMessage& sent)
{
    CNetMessage copy(sent);
    copy.prepareFrame();
    copy.beginRead();
    return copy;
}

// Each row goes through fromXml and is compared field by field with getState. The words are
// matched exactly: "Hexrow" falls back to type 0, and a gridsnap other than "on" or "off" counts
// as not set.
TEST(ImageFormsTest, GridSnapAndClientViewReadAsStored)
{
    struct SCase
    {
        const char* xml;
        // Types are 0 for square, 1 for hexcolumn and 2 for hexrow. Snap is 0 when not set and 1
        // when off; "on" is stored as 3 on a square grid but as 2 on a hex grid, so the type has
        // to be known when snap is worked out.
        int gridType, gridSize, offsetX, offsetY, snap;
        bool viewOn;
        // Parts missing from the text are zero: "1,2" turns the view on with {1, 2, 0, 0}.
        SImageRect view;
    };
    // Offsets behave as signed 32-bit numbers before they are reduced. With size 7, 2147483648
    // becomes -2147483648, whose remainder -2 is moved up to 5, and 9 becomes 2. With size 32768,
    // 4294967295 becomes -1 and so 32767, while 32773 becomes 5. A negative size ends as 0, and
    // with no cell to reduce into, the offsets 3,4 stay as read.
    const SCase cases[] = {
        {"<gridsize>10</gridsize><gridsnap>on</gridsnap>", 0, 10, 0, 0, 3, false, {}},
        {"<gridsize>10</gridsize><gridtype>hexrow</gridtype><gridsnap>on</gridsnap>",
         2,
         10,
         0,
         0,
         2,
         false,
         {}},
        {"<gridsize>10</gridsize><gridtype>hexcolumn</gridtype><gridsnap>off</gridsnap>",
         1,
         10,
         0,
         0,
         1,
         false,
         {}},
        {"<gridsize>10</gridsize><gridtype>Hexrow</gridtype><gridsnap>yes</gridsnap>",
         0,
         10,
         0,
         0,
         0,
         false,
         {}},
        {"<gridsize>12</gridsize><gridoffset>5</gridoffset>", 0, 12, 5, 0, 0, false, {}},
        {"<gridoffset>3,4</gridoffset>", 0, 0, 3, 4, 0, false, {}},
        // Grid numbers out of range come in reduced: a size up to the longest side a picture can have, the
        // offsets into 0 .. size - 1 (a huge size once ran the overlay's grid loops past int).
        {"<gridsize>2147483647</gridsize><gridoffset>4294967295,32773</gridoffset>",
         0,
         32768,
         32767,
         5,
         0,
         false,
         {}},
        {"<gridsize>7</gridsize><gridoffset>2147483648,9</gridoffset>", 0, 7, 5, 2, 0, false, {}},
        {"<gridsize>-7</gridsize><gridoffset>3,4</gridoffset>", 0, 0, 3, 4, 0, false, {}},
        {"<clientview>1,2</clientview>", 0, 0, 0, 0, 0, true, {1, 2, 0, 0}},
        {"<clientview>1,2,30,40</clientview>", 0, 0, 0, 0, 0, true, {1, 2, 30, 40}},
    };
    for (const SCase& c : cases)
    {
        auto value = fromXml(c.xml);
        SImageState state = value->getState();
        EXPECT_EQ(state.gridType, c.gridType) << c.xml;
        EXPECT_EQ(state.gridSize, c.gridSize) << c.xml;
        EXPECT_EQ(state.gridOffsetX, c.offsetX) << c.xml;
        EXPECT_EQ(state.gridOffsetY, c.offsetY) << c.xml;
        EXPECT_EQ(state.gridSnap, c.snap) << c.xml;
        EXPECT_EQ(state.clientViewOn, c.viewOn) << c.xml;
        EXPECT_EQ(state.clientView, c.view) << c.xml;
        // The orientation count has no column because it follows from the type when no tokens
        // element is given: eight for square, six for either hex type.
        EXPECT_EQ(state.orientationCount, c.gridType == 0 ? 8 : 6) << c.xml;
    }
}

// First the short forms, where elements must be left out, then one text with nearly everything
// set, which has to come back byte for byte.
TEST(ImageFormsTest, WritesOnlyWhatIsSetAndReadsItBack)
{
    // Grid size 0 writes no grid elements whatever the type and offsets; snap 0 writes no gridsnap. A hex
    // type still gives tokens six orientations, which the tokens element keeps.
    EXPECT_EQ(toXml(*fromXml("<gridtype>hexrow</gridtype><gridoffset>3,4</gridoffset>")),
              "<map type=\"image\">\n\t<tokens>\n\t\t<idcounter>0</idcounter>\n"
              "\t\t<orientationcount>6</orientationcount>\n\t</tokens>\n</map>\n");
    // A square grid has the usual eight orientations, so here even the tokens element is left out
    // and only the empty map element remains.
    EXPECT_EQ(toXml(*fromXml("<gridtype>square</gridtype>")), "<map type=\"image\">\n</map>\n");
    // Once there is a size, the offset is written even when it is zero and was not in the text
    // read. The square type is not written, since reading without a type gives square anyway.
    EXPECT_EQ(toXml(*fromXml("<gridsize>10</gridsize>")),
              "<map type=\"image\">\n\t<gridsize>10</gridsize>\n\t<gridoffset>0,0</gridoffset>\n</map>\n");

    // The elements stand in the order and with the indentation that writeXml uses, because the
    // comparison is on the whole text. The offsets 5,7 are below the size 64, so reading does not
    // reduce them, and snap "on" is held as 2 for this hex type but must be written as "on" again.
    // One shortcut is public and one is not, to cover both forms.
    const std::string full = "<map type=\"image\">\n"
                             "\t<bitmap>images/a b.png</bitmap>\n"
                             "\t<mask>maskedimages/123.png</mask>\n"
                             "\t<drawing>drawings/drawing_124.png</drawing>\n"
                             "\t<gridtype>hexcolumn</gridtype>\n"
                             "\t<gridsize>64</gridsize>\n"
                             "\t<gridoffset>5,7</gridoffset>\n"
                             "\t<gridsnap>on</gridsnap>\n"
                             "\t<tokenorientationmode>facing</tokenorientationmode>\n"
                             "\t<clientview>1,2,300,400</clientview>\n"
                             "\t<shortcuts>\n"
                             "\t\t<shortcut>\n"
                             "\t\t\t<public />\n"
                             "\t\t\t<x>10</x>\n"
                             "\t\t\t<y>20</y>\n"
                             "\t\t\t<class>npc</class>\n"
                             "\t\t\t<recordname>npc.id-00001</recordname>\n"
                             "\t\t</shortcut>\n"
                             "\t\t<shortcut>\n"
                             "\t\t\t<x>1</x>\n"
                             "\t\t\t<y>2</y>\n"
                             "\t\t\t<class>url</class>\n"
                             "\t\t\t<recordname>http://example.org/</recordname>\n"
                             "\t\t</shortcut>\n"
                             "\t</shortcuts>\n"
                             "\t<tokens>\n"
                             "\t\t<idcounter>0</idcounter>\n"
                             "\t\t<orientationcount>6</orientationcount>\n"
                             "\t</tokens>\n"
                             "\t<pointers>\n"
                             "\t\t<pointer>\n"
                             "\t\t\t<id>3</id>\n"
                             "\t\t\t<type>5</type>\n"
                             "\t\t\t<customtype>blast</customtype>\n"
                             "\t\t\t<startx>1</startx>\n"
                             "\t\t\t<starty>2</starty>\n"
                             "\t\t\t<endx>3</endx>\n"
                             "\t\t\t<endy>4</endy>\n"
                             "\t\t\t<owner>id-00002</owner>\n"
                             "\t\t\t<color>ff00ff</color>\n"
                             "\t\t</pointer>\n"
                             "\t</pointers>\n"
                             "</map>\n";
    // Parsed directly instead of through fromXml, because this text already has its map element.
    CDataNodePtr element = parseXmlText(full.c_str(), "db.xml");
    ASSERT_TRUE(element);
    CImageValue value(nullptr);
    value.readXml(*element, nullptr);
    EXPECT_EQ(toXml(value), full);
    std::set<std::string> linked;
    value.collectLinkedPaths(linked);
    // The link of class url is not a record path and must stay out of the set; only the npc record
    // is collected.
    EXPECT_EQ(linked, std::set<std::string>{"npc.id-00001"});
    // The call takes no value, so these colours are kept outside the image. Clearing them keeps
    // the pointer colour read above from reaching later tests.
    clearPointerColors();
}

// Four shortcuts go in and three come out: the first has no y and is dropped whole rather than
// placed at zero.
TEST(ImageFormsTest, LinksNeedAllFourFieldsAndKeepPointingIntoTheirModule)
{
    // The import info names the module being read, which is what readXml appends to record names
    // that carry no module.
    CDataBaseImportInfo import;
    import.setModuleName("Bestiary");
    auto value =
        fromXml("<shortcuts>"
                "<shortcut><x>1</x><class>npc</class><recordname>npc.a</recordname></shortcut>"
                "<shortcut><x>1</x><y>2</y><class>npc</class><recordname>npc.b</recordname></shortcut>"
                "<shortcut><x>1</x><y>2</y><class>npc</class><recordname>npc.c@Other</recordname>"
                "</shortcut>"
                "<shortcut><x>1</x><y>2</y><class>url</class><recordname>http://x/</recordname></shortcut>"
                "</shortcuts>",
                &import);
    // An assertion rather than an expectation, since the lines below index the three links.
    ASSERT_EQ(value->getLinks().size(), 3u);
    // A bare name gets the module appended, a name that already has one keeps it, and a url is
    // left as it stands even though it has no module.
    EXPECT_EQ(value->getLinks()[0].m_recordName, "npc.b@Bestiary");
    EXPECT_EQ(value->getLinks()[1].m_recordName, "npc.c@Other");
    EXPECT_EQ(value->getLinks()[2].m_recordName, "http://x/");
    EXPECT_FALSE(value->getLinks()[0].m_public);
    std::set<std::string> linked;
    value->collectLinkedPaths(linked);
    // Names with a module suffix are not collected, nor is the url. The bare npc.id-00001 of the
    // test before, read without an import, was.
    EXPECT_TRUE(linked.empty());
}

// Sends a state from one value without a node to another, once without and once with a client
// view, and compares what arrives with what was set.
TEST(ImageFormsTest, NetworkFormRoundTripsAndReadsSafelyWithoutNode)
{
    struct SCase
    {
        bool viewOn;
        // Bytes the client view adds to the payload: four ints of four bytes, or nothing when the
        // view is off.
        uint32_t payloadLength;
    };
    for (const SCase& c : {SCase{false, 0}, SCase{true, 16}})
    {
        CImageValue sender(nullptr);
        SImageState state;
        state.baseName = "images/map.png";
        state.digest.fill(7);
        state.maskName = "maskedimages/1.png";
        state.drawingName = "drawings/drawing_2.png";
        state.gridType = 2;
        state.gridSize = 50;
        state.gridOffsetX = 3;
        state.gridOffsetY = 4;
        state.gridSnap = 2;
        state.orientationMode = 1;
        state.orientationCount = 6;
        state.clientViewOn = c.viewOn;
        if (c.viewOn)
            state.clientView = {5, 6, 70, 80};
        sender.setState(state);
        CNetMessage message("DATAR");
        sender.writeNetPayload(message);
        // Three names (with their terminators), the digest and eight ints; four more with the client view.
        uint32_t names =
            uint32_t(state.baseName.size() + state.maskName.size() + state.drawingName.size() + 3);
        // The names are 14, 18 and 22 characters, 57 bytes with their terminators. With 20 for the
        // digest and 32 for the ints that makes 109, or 125 with the client view.
        EXPECT_EQ(message.getPayloadLength(), names + 20 + 8 * 4 + c.payloadLength);
        CNetMessage received = asReceived(message);
        CImageValue receiver(nullptr);
        ASSERT_TRUE(receiver.readNetMessage(received));
        // Bytes left over would mean that writer and reader disagree about the layout, even if the
        // fields happened to match.
        EXPECT_TRUE(received.isAtEnd());
        SImageState got = receiver.getState();
        EXPECT_EQ(got.baseName, state.baseName);
        EXPECT_EQ(got.digest, state.digest);
        EXPECT_EQ(got.maskName, state.maskName);
        EXPECT_EQ(got.drawingName, state.drawingName);
        EXPECT_EQ(got.gridType, 2);
        EXPECT_EQ(got.gridSize, 50);
        EXPECT_EQ(got.gridOffsetX, 3);
        EXPECT_EQ(got.gridOffsetY, 4);
        EXPECT_EQ(got.gridSnap, 2);
        EXPECT_EQ(got.orientationMode, 1);
        EXPECT_EQ(got.orientationCount, 6);
        EXPECT_EQ(got.clientViewOn, c.viewOn);
        EXPECT_EQ(got.clientView, state.clientView);
    }
}

// A bad row has just one name that is not empty, so a refusal can be put down to that name.
TEST(ImageFormsTest, PeerFileNamesAreConfinedToTheirForms)
{
    struct SCase
    {
        const char* base;
        const char* mask;
        const char* drawing;
        bool accepted;
    };
    // Empty names are accepted. The picture's name may not climb out with "..", start at the root
    // or use backslashes to do so. A mask must lie directly in maskedimages/ with something before
    // .png, and a drawing must start with drawings/drawing_ and end in .png.
    const SCase cases[] = {
        {"images/map.png", "maskedimages/20260101.png", "drawings/drawing_20260101.png", true},
        {"", "", "", true},
        {"../../secret.png", "", "", false},
        {"/etc/passwd", "", "", false},
        {"images\\..\\..\\x.png", "", "", false},
        {"", "maskedimages/../db.xml", "", false},
        {"", "maskedimages/a/b.png", "", false},
        {"", "maskedimages/.png", "", false},
        {"", "drawings/other.png", "", false},
        {"", "", "maskedimages/1.png", false},
        {"", "", "drawings/drawing_x.png.txt", false},
    };
    for (const SCase& c : cases)
    {
        // The payload is laid out by hand in the order readNetMessage takes it: picture name,
        // digest, mask name, drawing name, then the ints.
        CNetMessage message("DATAR");
        message.writeString(c.base);
        uint8_t digest[20] = {};
        message.writeDigest(digest);
        message.writeString(c.mask);
        message.writeString(c.drawing);
        // These complete the fixed part of the payload. The client view flag is among them, and
        // being zero it announces no further four ints, so accepted rows are complete.
        for (int i = 0; i < 8; ++i)
            message.writeInt(0);
        CNetMessage received = asReceived(message);
        CImageValue value(nullptr);
        EXPECT_EQ(value.readNetMessage(received), c.accepted) << c.base << " " << c.mask << " " << c.drawing;
        if (!c.accepted)
        {
            // The value started empty, so empty names here show that a refused picture or mask
            // name was not stored.
            EXPECT_TRUE(value.getBaseName().empty() && value.getMaskName().empty());
        }
    }
}

// The one name sent is valid and readable, but the rest of the payload is missing. The value must
// take over the fields together or not at all.
TEST(ImageFormsTest, ShortPayloadStoresNothing)
{
    CNetMessage message("DATAR");
    message.writeString("images/map.png");
    CNetMessage received = asReceived(message);
    CImageValue value(nullptr);
    EXPECT_FALSE(value.readNetMessage(received));
    EXPECT_TRUE(value.getBaseName().empty());
}

// Writes a freehand stroke and a polygon and reads each into a fresh stroke. The end check matters
// as the two forms differ in length: only the freehand one carries weights.
TEST(ImageFormsTest, StrokesRoundTripOnTheWire)
{
    CImageStroke freehand;
    freehand.m_layer = 0;
    freehand.m_shape = 0;
    freehand.m_mode = 0;
    // Three points make two segments, hence two weights below. The -5 checks that negative
    // coordinates keep their sign.
    freehand.m_points = {{1, 2}, {3, 4}, {-5, 6}};
    freehand.m_weights = {10, 200};
    CImageStroke polygon;
    polygon.m_layer = 1;
    polygon.m_shape = 1;
    polygon.m_mode = 1;
    polygon.m_points = {{0, 0}, {9, 0}, {9, 9}};
    polygon.m_weights = {77}; // not sent for a polygon
    for (const CImageStroke* stroke : {&freehand, &polygon})
    {
        CNetMessage message("IMSTQ");
        stroke->write(message);
        CNetMessage received = asReceived(message);
        CImageStroke got;
        ASSERT_TRUE(got.read(received));
        EXPECT_TRUE(received.isAtEnd());
        EXPECT_EQ(got.m_layer, stroke->m_layer);
        EXPECT_EQ(got.m_shape, stroke->m_shape);
        EXPECT_EQ(got.m_mode, stroke->m_mode);
        EXPECT_EQ(got.m_points, stroke->m_points);
        EXPECT_EQ(got.m_weights, stroke->isFreehand() ? stroke->m_weights : std::vector<int32_t>{});
    }
}

// The payloads are written by hand so that the counts can disagree with the data: layer, shape and
// mode, the point count, the points, then the weight count and the weights. Shape 0 is freehand,
// so weights are expected after the points.
TEST(ImageFormsTest, HostileStrokeCountsDropTheWholeStroke)
{
    struct SCase
    {
        const char* name;
        // The counts announced in the message stand apart from the numbers of entries really
        // written after them.
        int32_t points;
        int pointsWritten;
        int32_t weights;
        int weightsWritten;
    };
    // The huge counts also test the size arithmetic: 0x40000000 weights of four bytes are 2^32
    // bytes, which would wrap to 0 in 32 bits and seem to fit. "Points cut short" announces 5
    // points, 40 bytes, and carries 32.
    const SCase cases[] = {
        {"negative count", -1, 0, 0, 0},
        {"count above the cap", int32_t(CImageStroke::kMaxPoints) + 1, 0, 0, 0},
        {"huge count, short payload", 0x7fffffff, 2, 0, 0},
        {"points cut short", 5, 4, 0, 0},
        {"weights cut short", 2, 2, 3, 2},
        {"huge weight count", 2, 2, 0x40000000, 1},
    };
    for (const SCase& c : cases)
    {
        CNetMessage message("IMSTQ");
        message.writeInt(0);
        message.writeInt(0);
        message.writeInt(0);
        message.writeInt(c.points);
        for (int i = 0; i < c.pointsWritten; ++i)
        {
            message.writeInt(i);
            message.writeInt(i);
        }
        // Rows without weights get no weight count either, so its bytes cannot stand in for part
        // of a missing point.
        if (c.weights || c.weightsWritten)
        {
            message.writeInt(c.weights);
            for (int i = 0; i < c.weightsWritten; ++i)
                message.writeInt(100);
        }
        CNetMessage received = asReceived(message);
        CImageStroke stroke;
        // A point put in beforehand shows whether a failed read touches the stroke: it must still
        // be the single one afterwards, with nothing replaced or appended.
        stroke.m_points = {{42, 42}};
        EXPECT_FALSE(stroke.read(received)) << c.name;
        EXPECT_EQ(stroke.m_points.size(), 1u) << c.name;
    }
    // Coordinates far beyond any picture, and more ink than any gesture (each step costs a loop pass).
    std::vector<SStrokePoint> zigzag;
    // The x swings between 0 and 60000, so the 199 segments together run over about 11.9 million
    // pixels.
    for (int i = 0; i < 200; ++i)
        zigzag.push_back({i % 2 ? 60000 : 0, i});
    for (const auto& points : {std::vector<SStrokePoint>{{0, 0}, {70000, 5}}, zigzag})
    {
        // These strokes go through write with honest counts, so the refusal has to come from the
        // coordinates or the total length.
        CImageStroke hostile;
        hostile.m_points = points;
        CNetMessage message("IMSTQ");
        hostile.write(message);
        CNetMessage received = asReceived(message);
        CImageStroke stroke;
        EXPECT_FALSE(stroke.read(received)) << points.size();
    }
}

// What DB.getValue gives scripts of an image: the token lock, and the token scale only while it is locked.
TEST(ImageFormsTest, ScriptFieldsCarryTheTokenLockAndScale)
{
    struct SCase
    {
        int tokenLock, scaleLock;
        float scale;
        bool hasScale;
    };
    // The two locks are independent: the token lock alone brings no scale, and the scale lock
    // brings one with or without the token lock.
    const SCase cases[] = {
        {0, 0, 1.0f, false},
        {1, 0, 1.0f, false},
        {0, 1, 2.5f, true},
        {1, 1, 0.5f, true},
    };
    for (const SCase& c : cases)
    {
        CImageValue value(nullptr);
        value.setTokenLock(c.tokenLock);
        value.setScaleLock(c.scaleLock, c.scale);
        SImageValueFields fields;
        ASSERT_TRUE(valueScriptAccessSeam()->imageFields(value, fields));
        EXPECT_EQ(fields.tokenLock, c.tokenLock != 0) << c.tokenLock << c.scaleLock;
        EXPECT_EQ(fields.hasTokenScale, c.hasScale) << c.tokenLock << c.scaleLock;
        // Without the scale lock the scale field is not offered, so its content is not compared.
        if (c.hasScale)
        {
            EXPECT_FLOAT_EQ(fields.tokenScale, c.scale);
        }
    }
}
} // namespace
