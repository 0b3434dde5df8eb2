// The token value: its XML and network forms, module exports, which changes mark the node, the binding
// of prototypes by setting, controls and clones, and copies between nodes.
#include "images/TokenValue.h"
#include "database/ModuleRoots.h"

#include "app/InstallServices.h"
#include "content/AssetManager.h"
#include "content/ModuleManager.h"
#include "content/TokenPrototype.h"
#include "controls/ValueHolder.h"
#include "database/DataBaseExportInfo.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "io/DataNode.h"
#include "protocol/NetMessage.h"

#include "io/DataFile.h"
#include "platform/GlRecorder.h"
#include "render/DXCore.h"
#include "support/RenderFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
class TokenValueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installServices();
        // The pictures the values name exist: prototypes are made only for pictures the host has.
        gDXCore.attachDevice(std::make_unique<qmplat::CRecordingDevice>(), 64, 64);
        CDataFile picture;
        picture.setContents(makePng(2, 2, [](int, int) { return 0xFFFFFFFFu; }));
        for (const char* path : {"tokens/shared/orc.png", "tokens/host/x.png"})
            CTokenPrototype::findOrCreate(path, &picture);
    }
    // Takes things down in the reverse order of their use: the nodes with their values first, then
    // the prototypes those values bind, then the device that holds the pictures.
    void TearDown() override
    {
        clearDatabase();
        gAssetManager.clearTokenPrototypes();
        gDXCore.releaseDevice();
        gAssetManager.reset();
    }
    // Writes at depth 1, which is where the leading tab in the expected strings comes from.
    // Without export info the path is written as stored, apart from escaping.
    static std::string toXml(const CTokenValue& value, CDataBaseExportInfo* exportInfo = nullptr)
    {
        CXmlOutput out;
        value.writeXml(out, "token", 1, exportInfo, nullptr);
        return out.text();
    }
    // Gives null when the module root can't be had, so callers assert on the result before using
    // it. The node comes with a token value whose path is empty.
    CDataBaseNode* makeNode(const char* name)
    {
        CDataBaseNode* root = CModuleRoots::getModuleRootNode("mod", true, false);
        return root ? root->createChildNode(name, kValueToken, "", kModuleFromDb, kNotifyInternal) : nullptr;
    }
};

// Answers an archive path for shared, host and campaign tokens, as a module export does.
class CStandInTokens : public IExportTokenSource
{
public:
    std::string archivePathOf(const std::string& path) override
    {
        // The prefix must stand at the very start of the path: "tokens/shared/orc.png" becomes
        // "tokens/orc.png", while "ruleset/MyRules/tokens/a.png" matches none, gets the empty
        // answer below and so keeps its path in the export.
        for (const char* prefix : {"tokens/shared/", "tokens/host/", "campaign/tokens/"})
        {
            if (path.rfind(prefix, 0) == 0)
                return "tokens/" + path.substr(std::string(prefix).size());
        }
        return {};
    }
    CDataFilePtr openToken(const std::string&) override { return nullptr; }
};

TEST_F(TokenValueTest, XmlTextIsStoredWithForwardSlashesAndWrittenEscaped)
{
    // The ampersand row shows that the two directions differ: "&amp;" is read, a bare "&" is
    // stored, and "&#38;" is written. The last row shows that an empty element is written back as
    // an opening and a closing tag, not in the short form it was read from.
    const struct
    {
        const char* element;
        const char* path;
        const char* written;
    } cases[] = {
        {"<t type=\"token\">tokens\\shared\\orc.png</t>", "tokens/shared/orc.png", "tokens/shared/orc.png"},
        {"<t type=\"token\">campaign/tokens/a&amp;b.png</t>", "campaign/tokens/a&b.png",
         "campaign/tokens/a&#38;b.png"},
        {"<t type=\"token\">tokens/host/x.png@Bestiary</t>", "tokens/host/x.png@Bestiary",
         "tokens/host/x.png@Bestiary"},
        {"<t type=\"token\"/>", "", ""},
    };
    for (const auto& c : cases)
    {
        CDataNodePtr element = parseXmlText(c.element, "db.xml");
        ASSERT_TRUE(element) << c.element;
        CTokenValue value(nullptr);
        value.readXml(*element, nullptr);
        EXPECT_EQ(value.getPrototypePath(), c.path);
        // Reading binds nothing: values from a file wait for the bind after loading.
        EXPECT_EQ(value.getPrototype(), nullptr);
        EXPECT_EQ(toXml(value), std::string("\t<token type=\"token\">") + c.written + "</token>\n");
    }
}

TEST_F(TokenValueTest, ModuleExportRewritesOnlyTokensKeptOutsideModulesAndRulesets)
{
    CStandInTokens tokens;
    CDataBaseExportInfo exportInfo(&tokens);
    exportInfo.m_name = "Beasts & Co";
    // Rewritten rows take the archive path, then "@" and the export's name, whose "&" is escaped
    // like the rest of the text. The "@Other" row starts with a prefix the source would answer
    // for, yet stays as it is, because a path that already names a module is not rewritten.
    const struct
    {
        const char* path;
        const char* written;
    } cases[] = {
        {"tokens/shared/orc.png", "tokens/orc.png@Beasts &#38; Co"},
        {"campaign/tokens/a.png", "tokens/a.png@Beasts &#38; Co"},
        {"ruleset/MyRules/tokens/a.png", "ruleset/MyRules/tokens/a.png"},
        {"tokens/host/b.png@Other", "tokens/host/b.png@Other"},
        {"portrait_x_token", "portrait_x_token"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        CTokenValue value(nullptr);
        // Of these paths only orc.png has a registered picture. The others are stored and written
        // all the same, so a missing prototype does not lose the path.
        value.setPrototype(c.path);
        EXPECT_EQ(toXml(value, &exportInfo),
                  std::string("\t<token type=\"token\">") + c.written + "</token>\n")
            << c.path;
    }
}

TEST_F(TokenValueTest, NetworkPayloadRoundTripsAndACutOneKeepsThePath)
{
    CTokenValue sent(nullptr);
    sent.setPrototype("tokens/shared/orc.png");
    CNetMessage message("DATAR");
    sent.writeNetPayload(message);
    const uint8_t* frame = message.prepareFrame();
    // Unlike reading XML, reading from the network binds at once, so the receiving value must have
    // its prototype without any further call.
    CNetMessage received;
    ASSERT_TRUE(received.fillFrame(frame, message.getFrameSize()));
    CTokenValue got(nullptr);
    EXPECT_TRUE(got.readNetMessage(received));
    EXPECT_EQ(got.getPrototypePath(), "tokens/shared/orc.png");
    EXPECT_NE(got.getPrototype(), nullptr);

    // A message with no payload has no string to read. The value reports failure and keeps the
    // path from the read before, rather than ending up empty.
    CNetMessage empty("DATAR");
    const uint8_t* emptyFrame = empty.prepareFrame();
    CNetMessage cut;
    ASSERT_TRUE(cut.fillFrame(emptyFrame, empty.getFrameSize()));
    EXPECT_FALSE(got.readNetMessage(cut));
    EXPECT_EQ(got.getPrototypePath(), "tokens/shared/orc.png");
}

TEST_F(TokenValueTest, SettingMarksTheNodeOnlyForAChangeAndBindsTheNewPrototype)
{
    CDataBaseNode* node = makeNode("token");
    ASSERT_TRUE(node);
    auto* value = dynamic_cast<CTokenValue*>(node->getValue());
    ASSERT_TRUE(value);
    // The path is empty already, so this is no change: the call returns false and no pristine copy
    // is made.
    EXPECT_FALSE(value->setPrototype(""));
    EXPECT_EQ(node->getPristineValue(), nullptr);

    EXPECT_TRUE(value->setPrototype("tokens/shared/orc.png"));
    ASSERT_NE(node->getPristineValue(), nullptr);
    // The pristine value is the state before the first change, here the empty path, not the one
    // just set.
    EXPECT_EQ(static_cast<CTokenValue*>(node->getPristineValue())->getPrototypePath(), "");
    ASSERT_NE(value->getPrototype(), nullptr);
    EXPECT_EQ(value->getPrototype(), gAssetManager.findTokenPrototype("tokens/shared/orc.png"));
    EXPECT_FALSE(value->setPrototype("tokens/shared/orc.png"));

    // Clearing the path counts as a change too, and lets go of the prototype.
    EXPECT_TRUE(value->setPrototype(""));
    EXPECT_EQ(value->getPrototype(), nullptr);
}

TEST_F(TokenValueTest, ControlsAndClonesHoldTheirOwnBinding)
{
    // The count covers every live value in the process, so the test compares against a starting
    // figure instead of zero.
    const size_t before = CTokenValue::liveCount();
    {
        CTokenValue value(nullptr);
        value.setPrototype("tokens/shared/orc.png");
        std::unique_ptr<IDataBaseValue> copy(value.clone());
        auto& clone = static_cast<CTokenValue&>(*copy);
        EXPECT_EQ(CTokenValue::liveCount(), before + 2);
        EXPECT_EQ(clone.getPrototypePath(), "tokens/shared/orc.png");
        // A clone takes the path only. It starts unbound and with no controls, even though the
        // original is bound.
        EXPECT_EQ(clone.getPrototype(), nullptr);
        EXPECT_EQ(clone.getControlCount(), 0);

        // Unbinds the original first, so that a prototype seen from here on can only come from the
        // clone's own controls.
        value.releasePrototype();
        clone.attachControl();
        clone.attachControl();
        ASSERT_NE(clone.getPrototype(), nullptr);
        // Two controls were attached, so the first detach takes the count from 2 to 1 and the
        // binding stays. The second takes it to 0 and releases the prototype.
        clone.detachControl();
        EXPECT_NE(clone.getPrototype(), nullptr);
        clone.detachControl();
        EXPECT_EQ(clone.getPrototype(), nullptr);
        // The clone's controls have bound and released without touching the original.
        EXPECT_EQ(value.getPrototype(), nullptr);

        // After a reload every value binds again, to the prototype now registered under its path.
        CTokenValue::bindAllPrototypes();
        ASSERT_NE(value.getPrototype(), nullptr);
        EXPECT_EQ(value.getPrototype(), clone.getPrototype());
        CTokenValue::forgetAllPrototypes();
        EXPECT_EQ(value.getPrototype(), nullptr);
    }
    EXPECT_EQ(CTokenValue::liveCount(), before);
}

// A control's value holder going from a free value to a node's and back: each free value is deleted once
// (a second delete fails under the sanitizers), the node's stays with the node, and each value is counted
// as shown while held.
TEST_F(TokenValueTest, ControlHolderFreesOwnedValuesOnceAndLeavesTheNodesValue)
{
    CDataBaseNode* node = makeNode("held");
    ASSERT_NE(node, nullptr);
    auto* borrowed = static_cast<CTokenValue*>(node->getValue());
    borrowed->setPrototype("tokens/shared/orc.png");
    // Setting the path has bound the value. Releasing it here means that a binding seen later
    // comes from the holder.
    borrowed->releasePrototype();
    // Taken after the node was made, so the node's own value is already in this figure and only
    // free values move the count.
    const size_t before = CTokenValue::liveCount();
    // Makes a value with a path but no node and no binding. Having no node is what makes the
    // holder its owner.
    auto freeValue = []
    {
        auto* value = new CTokenValue(nullptr);
        value->setPrototype("tokens/shared/orc.png");
        value->releasePrototype();
        return value;
    };
    {
        CValueHolder<CTokenValue> holder;
        ASSERT_TRUE(holder.hold(freeValue()));
        EXPECT_TRUE(holder.isOwned());
        EXPECT_EQ(holder->getControlCount(), 1);
        EXPECT_NE(holder->getPrototype(), nullptr);

        ASSERT_TRUE(holder.hold(borrowed));
        EXPECT_FALSE(holder.isOwned());
        EXPECT_EQ(holder.node(), node);
        // The free value held before is gone: the count was one higher while the holder had it.
        EXPECT_EQ(CTokenValue::liveCount(), before);
        EXPECT_EQ(borrowed->getControlCount(), 1);
        EXPECT_NE(borrowed->getPrototype(), nullptr);

        ASSERT_TRUE(holder.hold(freeValue()));
        // Moving on from the node's value detaches the control and drops the binding, but the node
        // still has the same object.
        EXPECT_EQ(node->getValue(), borrowed);
        EXPECT_EQ(borrowed->getControlCount(), 0);
        EXPECT_EQ(borrowed->getPrototype(), nullptr);
        EXPECT_EQ(CTokenValue::liveCount(), before + 1);

        // A value of another class is refused, and a free one deleted with it.
        EXPECT_FALSE(holder.hold(new CNumberValue(nullptr)));
        // The refusal leaves the holder empty instead of keeping the earlier value, so both the
        // refused number and the free token value are gone and the count is back at its start.
        EXPECT_FALSE(holder);
        EXPECT_EQ(CTokenValue::liveCount(), before);
        // Leaves an owned value in the holder at the end of the scope, so the count after it
        // checks that the destructor deletes it.
        ASSERT_TRUE(holder.hold(freeValue()));
    }
    EXPECT_EQ(CTokenValue::liveCount(), before);
    EXPECT_EQ(node->getValue(), borrowed);
}

TEST_F(TokenValueTest, CopyingANodeCopiesThePathAndScriptsReadIt)
{
    CDataBaseNode* from = makeNode("from");
    CDataBaseNode* to = makeNode("to");
    ASSERT_TRUE(from && to);
    static_cast<CTokenValue*>(from->getValue())->setPrototype("tokens/host/x.png");
    EXPECT_TRUE(copyNodeValue(from, to, nullptr));
    auto* copied = static_cast<CTokenValue*>(to->getValue());
    EXPECT_EQ(copied->getPrototypePath(), "tokens/host/x.png");
    // Copying into a node binds the target right away, whereas a clone waits for a control or for
    // the bind of all values.
    EXPECT_NE(copied->getPrototype(), nullptr);
}
} // namespace
