// The window reference value: its XML form and reading inside a module, its network payload (also cut
// short by a peer), record paths counted from the link's node, changes and marking, and copies.
#include "DataBaseTestSupport.h"

#include "database/DataBaseXml.h"
#include "database/ModuleImport.h"
#include "database/NodePathRemap.h"
#include "database/WindowReferenceValue.h"
#include "io/DataNode.h"
#include "protocol/NetMessage.h"

#include <memory>

namespace
{
// Each test runs on a fresh fixture in host mode. Values come from nodes in the database, reached
// through link(), or stand alone without a node, as readElement() builds them. A value without a
// node can still be read, set and sent, but it has no place to resolve relative records from.
class WindowReferenceValueTest : public CDataBaseTest
{
protected:
    void SetUp() override
    {
        CDataBaseTest::SetUp();
        // Set after the base fixture's own set-up, so that nothing done there can replace the host
        // mode.
        setMode(kNetModeHost);
    }
    // The cast is unchecked: the node must exist and must have been made with
    // kValueWindowReference. A null node, such as a failed find(), would be dereferenced here.
    static CWindowReferenceValue* link(CDataBaseNode* node)
    {
        return static_cast<CWindowReferenceValue*>(node->getValue());
    }
    // A value read from the element's text, as a file or a module's file gives it.
    static std::unique_ptr<CWindowReferenceValue> readElement(const std::string& xml,
                                                              CDataBaseImportInfo* import = nullptr)
    {
        auto value = std::make_unique<CWindowReferenceValue>(nullptr);
        CDataNodePtr element = parseXmlText(xml.c_str(), "db.xml");
        // Text that does not parse leaves the value as constructed, so the caller's comparisons
        // fail and no null element is dereferenced.
        if (element)
            value->readXml(*element, import);
        return value;
    }
};

TEST_F(WindowReferenceValueTest, XmlFormIsWrittenAndReadBack)
{
    struct SCase
    {
        const char* className;
        const char* record;
        // Null skips the comparison of the written text; the round trip is checked either way.
        const char* xml;
    };
    // Markup characters and bytes above ASCII are expected as decimal references: the byte 0xE9 is
    // 14 * 16 + 9 = 233, hence &#233;, and the quote is &#34;.
    const SCase cases[] = {
        {"npc", "npcs.id-00001@Monsters",
         "\t<l type=\"windowreference\">\n\t\t<class>npc</class>\n"
         "\t\t<recordname>npcs.id-00001@Monsters</recordname>\n\t</l>\n"},
        // An empty value still writes both elements.
        {"", "",
         "\t<l type=\"windowreference\">\n\t\t<class></class>\n\t\t<recordname></recordname>\n\t</l>\n"},
        {"item & <co>", "a\xe9.\"b\"",
         "\t<l type=\"windowreference\">\n\t\t<class>item &#38; &#60;co&#62;</class>\n"
         "\t\t<recordname>a&#233;.&#34;b&#34;</recordname>\n\t</l>\n"},
        {"url", "https://example.org/?a=1&b=2", nullptr},
    };
    for (const SCase& c : cases)
    {
        clearDatabase();
        CDataBaseNode* node = make("links.l", kValueWindowReference);
        ASSERT_TRUE(node);
        ASSERT_EQ(node->getValue()->getTypeName(), std::string("windowreference"));
        link(node)->setValue(c.className, c.record, false);
        CXmlOutput out;
        node->getValue()->writeXml(out, "l", 1, nullptr, nullptr);
        if (c.xml)
        {
            EXPECT_EQ(out.text(), c.xml);
        }
        // Read without import info, so no module suffix is added and the record must come back
        // exactly as it was set.
        auto back = readElement(out.text());
        EXPECT_EQ(back->getClassName(), c.className);
        EXPECT_EQ(back->getRecordName(), c.record);
    }
}

TEST_F(WindowReferenceValueTest, ReadingKeepsWhatTheElementLeavesOutAndPointsIntoTheModule)
{
    CDataBaseImportInfo module;
    module.setModuleName("Bestiary");
    struct SCase
    {
        const char* body;
        bool inModule;
        const char* className;
        const char* record;
    };
    // The value read into already holds "old" and "old.path".
    const SCase cases[] = {
        {"<class>npc</class><recordname>npcs.orc</recordname>", false, "npc", "npcs.orc"},
        {"<class>npc</class><recordname>npcs.orc</recordname>", true, "npc", "npcs.orc@Bestiary"},
        {"<class>npc</class><recordname>npcs.orc@Other</recordname>", true, "npc", "npcs.orc@Other"},
        {"<class>url</class><recordname>http://x.org</recordname>", true, "url", "http://x.org"},
        // An empty record stays empty: with the suffix it would name the module's root.
        {"<class>npc</class><recordname/>", true, "npc", ""},
        {"<class/><recordname/>", false, "", ""},
        {"<recordname>a.b</recordname>", true, "old", "a.b@Bestiary"},
        // Without a record element reading stops after the class.
        {"<class>npc</class>", true, "npc", "old.path"},
        {"", false, "old", "old.path"},
    };
    for (const SCase& c : cases)
    {
        CWindowReferenceValue value(nullptr);
        value.setValue("old", "old.path", true);
        CDataNodePtr element =
            parseXmlText(("<l type=\"windowreference\">" + std::string(c.body) + "</l>").c_str(), "db.xml");
        ASSERT_TRUE(element) << c.body;
        value.readXml(*element, c.inModule ? &module : nullptr);
        EXPECT_EQ(value.getClassName(), c.className) << c.body;
        EXPECT_EQ(value.getRecordName(), c.record) << c.body << (c.inModule ? " in module" : "");
    }
}

TEST_F(WindowReferenceValueTest, NetworkPayloadRoundTripsAndAShortOneStoresNothing)
{
    CWindowReferenceValue sent(nullptr);
    sent.setValue("item", "items.id-00002@Core", true);
    CNetMessage message("DATAR");
    sent.writeNetPayload(message);
    // The payload travels through a real frame into a second message, so the reader sees only what
    // was put on the wire.
    const uint8_t* frame = message.prepareFrame();
    CNetMessage received;
    ASSERT_TRUE(received.fillFrame(frame, message.getFrameSize()));
    CWindowReferenceValue got(nullptr);
    EXPECT_TRUE(got.readNetMessage(received));
    EXPECT_EQ(got.getClassName(), "item");
    EXPECT_EQ(got.getRecordName(), "items.id-00002@Core");

    // Payloads a peer may cut short: nothing is stored and the message is bad.
    const struct
    {
        const char* what;
        std::string bytes;
    } shortOnes[] = {
        {"nothing", ""},
        {"class without its end", "ite"},
        {"class only", std::string("item\0", 5)},
        {"record without its end", std::string("item\0items", 10)},
    };
    for (const auto& c : shortOnes)
    {
        CNetMessage cut("DATAR");
        // Raw bytes are written because writeString would supply the missing end. The frame's
        // length matches the cut payload, so fillFrame succeeds and the failure has to come from
        // reading the fields.
        cut.writeBytes(c.bytes.data(), uint32_t(c.bytes.size()));
        const uint8_t* bytes = cut.prepareFrame();
        CNetMessage in;
        ASSERT_TRUE(in.fillFrame(bytes, cut.getFrameSize()));
        CWindowReferenceValue value(nullptr);
        value.setValue("keep", "kept", true);
        EXPECT_FALSE(value.readNetMessage(in)) << c.what;
        EXPECT_TRUE(in.isBad()) << c.what;
        // In the "class only" case the class arrives whole and still must not be stored: both
        // strings have to be read before either replaces the old value.
        EXPECT_EQ(value.getClassName(), "keep") << c.what;
        EXPECT_EQ(value.getRecordName(), "kept") << c.what;
    }
}

TEST_F(WindowReferenceValueTest, RecordPathsCountFromTheLinksNode)
{
    make("a.c");
    CDataBaseNode* node = make("a.b.link", kValueWindowReference);
    CDataBaseNode* moduleLink = loadModuleNode("mod", "x.link", kValueWindowReference);
    loadModuleNode("mod", "x.y");
    // One leading dot is the link's own node and each further dot goes up one parent. From
    // a.b.link, "...c" climbs to a.b, then a, then down to a.c; four dots reach the root, whose
    // path is empty. A relative record that leads to no node is returned as written.
    const struct
    {
        CDataBaseNode* node;
        const char* record;
        const char* path;
    } cases[] = {
        {node, "...c", "a.c"},
        {node, "..", "a.b"},
        {node, ".", "a.b.link"},
        {node, "..missing", "..missing"},
        // Up to the root, and past it.
        {node, "....", ""},
        {node, ".....", "....."},
        {node, "other.record", "other.record"},
        {node, "", ""},
        {moduleLink, "..y", "x.y@mod"},
        // A value without a node has nothing to count from.
        {nullptr, "...c", "...c"},
    };
    for (const auto& c : cases)
    {
        CWindowReferenceValue own(nullptr);
        CWindowReferenceValue* value = c.node ? link(c.node) : &own;
        value->setValue("note", c.record, true);
        EXPECT_EQ(value->getRecordPath(), c.path) << c.record;
        // Resolving must not rewrite the stored record; it keeps its relative form.
        EXPECT_EQ(value->getRecordName(), c.record);
    }
}

TEST_F(WindowReferenceValueTest, SettingTheSameLinkReportsNoChangeAndMarksNothing)
{
    // A module's node is used because isIntact() tells whether loaded module data has been
    // changed.
    CDataBaseNode* node = loadModuleNode("mod", "x.link", kValueWindowReference);
    CWindowReferenceValue* value = link(node);
    EXPECT_FALSE(value->setValue("", "", false));
    EXPECT_TRUE(value->setValue("npc", "a.b", true));
    EXPECT_TRUE(node->isIntact()) << "noMark leaves module data intact";
    // Has to run while the node is still intact: after the marking change below, a wrongly set
    // mark could no longer be noticed.
    EXPECT_FALSE(value->setValue("npc", "a.b", false));
    EXPECT_TRUE(node->isIntact());
    EXPECT_TRUE(value->setValue("npc", "", false));
    EXPECT_FALSE(node->isIntact());
    EXPECT_EQ(value->getRecordName(), "");
    // The right side is evaluated after the call has stored the empty class, so a reported change
    // that left "npc" in place would fail here.
    EXPECT_FALSE(value->setValue("", "", false) && value->getClassName() == "npc");
    EXPECT_EQ(value->getClassName(), "");

    // The caller owns the clone. It refers to the same node, but is not the value that the node
    // holds.
    std::unique_ptr<IDataBaseValue> copy(value->clone());
    EXPECT_EQ(copy->getNode(), node);
    EXPECT_EQ(copy->getTypeId(), kValueWindowReference);
}

TEST_F(WindowReferenceValueTest, CopiesFollowTheCopyOrResolveToFullPaths)
{
    make("src.item");
    link(make("src.inside", kValueWindowReference))->setValue("item", "src.item", true);
    link(make("src.relative", kValueWindowReference))->setValue("item", "..item", true);
    link(make("src.outside", kValueWindowReference))->setValue("npc", "npcs.orc", true);
    // Asserted, since the checks below dereference the copied nodes.
    ASSERT_TRUE(copyNodeToPath(find("src"), "dst", nullptr));
    // Links into the copied subtree count from the copy.
    for (const char* copied : {"dst.inside", "dst.relative"})
    {
        // Both the full path "src.item" and the relative "..item" name a record inside the copied
        // subtree, so both end up relative. From dst.inside, two dots give dst, and the path
        // becomes dst.item.
        EXPECT_EQ(link(find(copied))->getRecordName(), "..item") << copied;
        EXPECT_EQ(link(find(copied))->getRecordPath(), "dst.item") << copied;
    }
    EXPECT_EQ(link(find("dst.outside"))->getRecordName(), "npcs.orc");
    EXPECT_EQ(link(find("dst.outside"))->getClassName(), "npc");

    // A single value copied without a remap takes the record's full path.
    CDataBaseNode* single = make("single", kValueWindowReference);
    CRecordingObserver observer;
    // Watching starts after the node is made, so only the copy's own update is counted.
    observer.watch(single);
    EXPECT_TRUE(copyNodeValue(find("src.relative"), single, nullptr));
    // Kept as "..item", the link would count from "single", whose parent is the root, and would
    // mean "item" instead of "src.item".
    EXPECT_EQ(link(single)->getRecordName(), "src.item");
    EXPECT_EQ(observer.count("updated"), 1u);
}
} // namespace
