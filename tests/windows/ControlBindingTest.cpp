/*
 * Checks how window controls attach to database nodes and how they report their changes and their
 * end. The fixture keeps one record node with a string child, and each test opens a window on that
 * record from a few lines of control definitions. One test follows a binding from definition to
 * node path, value type, change notice and node removal; the other follows observers through
 * hiding and destruction. The fixture clears the database before and after each test, so no node
 * carries over.
 */
#include "windows/ControlTestSupport.h"

#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"

namespace
{
class ControlBindingTest : public CWindowFixture
{
protected:
    void SetUp() override
    {
        CWindowFixture::SetUp();
        clearDatabase();
        m_record = gCampaignRoot->findOrCreateNode("sheet.one", false, 0, nullptr, kNotifyDefault);
        ASSERT_NE(m_record, nullptr);
        gCampaignRoot->findOrCreateNode("sheet.one.text", false, kValueString, nullptr, kNotifyDefault);
    }
    void TearDown() override
    {
        // Windows go before the nodes their controls are bound to, and the base fixture is taken
        // down last.
        m_windows.clear();
        clearDatabase();
        CWindowFixture::TearDown();
    }
    // The sheet text is wrapped in a class that is always called w, and the window is opened on
    // m_record. The window belongs to m_windows; the pointer returned is good until TearDown
    // clears that list.
    CWindowInstance* openOn(const std::string& sheet)
    {
        defineClass(
            "<windowclass name='w'><placement><size width='200' height='100'/></placement><sheetdata>" +
            sheet + "</sheetdata></windowclass>");
        auto window = std::make_unique<CWindowInstance>(findWindowClassShared("w"));
        window->initialize(m_record, false);
        m_windows.push_back(std::move(window));
        return m_windows.back().get();
    }
    CDataBaseNode* m_record = nullptr;
};

TEST_F(ControlBindingTest, FieldsBindBelowTheWindowNode)
{
    CLogCapture log;
    // One outcome for each definition: text binds by its name, count by its source path, clash
    // asks for a number where SetUp made a string, the unnamed field has nothing to bind by, and
    // free is a control whose tag takes no node.
    CWindowInstance* w =
        openOn("<stringfield valuetype='2' name='text'><bounds>0,0,10,10</bounds></stringfield>"
               "<stringfield valuetype='1' name='count' source='stats.count'><bounds>0,0,10,10"
               "</bounds></stringfield>"
               "<stringfield valuetype='1' name='clash' source='text'><bounds>0,0,10,10</bounds>"
               "</stringfield>"
               "<stringfield valuetype='2'><bounds>0,0,10,10</bounds></stringfield>"
               "<genericcontrol valuetype='2' name='free'><bounds>0,0,10,10</bounds>"
               "</genericcontrol>");
    CTestControl* text = control(w, "text");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->m_value, nullptr);
    EXPECT_EQ(text->getBoundNode()->getFullPath(false), "sheet.one.text");
    CTestControl* count = control(w, "count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->getBoundNode()->getFullPath(false), "sheet.one.stats.count") << "the source attribute";
    EXPECT_EQ(count->getBoundNode()->getValueType(), int(kValueNumber));

    CTestControl* clash = control(w, "clash");
    ASSERT_NE(clash, nullptr) << "a binding error leaves the control without a value";
    EXPECT_EQ(clash->m_value, nullptr);
    EXPECT_EQ(clash->getBoundNode(), nullptr);
    EXPECT_TRUE(log.contains("Ruleset Error: windowcontrol: Database type mismatch for control (clash) in "
                             "windowclass (w)"));
    EXPECT_TRUE(log.contains("Ruleset Warning: windowcontrol: Database referencing controls must have a name "
                             "attribute. Database path: 'sheet.one' in windowclass (w)"));
    EXPECT_EQ(w->controls().size(), 4u) << "the unnamed field is not created";
    EXPECT_EQ(control(w, "free")->getBoundNode(), nullptr) << "a ...control tag is not given the node";

    ASSERT_EQ(run(w, "n = text.getDatabaseNode().getPath and 'node' or 'none'"), "");
    auto* value = static_cast<CStringValue*>(text->getBoundNode()->getValue());
    // The notice is sent only if setValue reports true, and the count of one below covers both
    // calls together.
    if (value->setValue("changed", false))
        value->notifyChanged(0, kNotifyDefault);
    EXPECT_EQ(text->m_valueChanges, 1) << "the bound control hears of the change";

    text->getBoundNode()->remove(ERemoveFlags::Force, kNotifyDefault);
    EXPECT_EQ(text->getBoundNode(), nullptr) << "a deleted node is forgotten";
    EXPECT_EQ(text->getDatabaseNode(), nullptr);
}

TEST_F(ControlBindingTest, ObserversHearOfTheControlBeforeItGoes)
{
    struct CWatcher : IControlObserver
    {
        void onControlDestroyed(CWindowControl* control) override
        {
            names.push_back(control->getName());
            // The watcher leaves from inside the callback, so the control must cope with its
            // observer list shrinking while it goes through it.
            control->removeObserver(this);
        }
        void onControlVisibilityChanged(CWindowControl* control) override
        {
            names.push_back("vis " + control->getName());
        }
        std::vector<std::string> names;
    };
    CWindowInstance* w = openOn("<genericcontrol name='a'><bounds>0,0,10,10</bounds></genericcontrol>");
    CWatcher first;
    CWatcher second;
    CWindowControl* a = w->findControl("a");
    a->addObserver(&first);
    a->addObserver(&first);
    a->addObserver(&second);
    a->setVisible(false);
    ASSERT_EQ(run(w, "a.destroy()"), "");
    EXPECT_EQ(first.names, (std::vector<std::string>{"vis a", "a"})) << "no duplicates";
    EXPECT_EQ(second.names, (std::vector<std::string>{"vis a", "a"}));
}
} // namespace
