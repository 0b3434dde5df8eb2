// DB.getValue and DB.setValue for the value classes of other subsystems, reached through their hooks
// (stand-in dice and token values), and for the window reference value.
#include "DBPackageTestSupport.h"

#include "database/DataBaseValue.h"
#include "support/SeamRecorders.h"

#include <vector>

namespace
{
// A value that only holds texts: dice names, or a token prototype.
class CStandInValue : public IDataBaseValue
{
public:
    CStandInValue(CDataBaseNode* node, int type) : IDataBaseValue(node), m_type(type) {}
    IDataBaseValue* clone() const override
    {
        // The constructor takes just the node and the type, so the texts must be copied
        // separately; without that a clone would read as empty. The caller receives a new object
        // to own.
        auto* copy = new CStandInValue(getNode(), m_type);
        copy->texts = texts;
        return copy;
    }
    int getTypeId() const override { return m_type; }
    // Any type other than dice is called "token", which holds because the factories below create
    // these two types alone.
    const char* getTypeName() const override { return m_type == kValueDice ? "dice" : "token"; }
    std::vector<std::string> texts;

private:
    int m_type;
};

CStandInValue& standIn(IDataBaseValue& value)
{
    // The cast is unchecked, so the value must really be a CStandInValue. That is true while dice
    // and token values come from this fixture's factories.
    return static_cast<CStandInValue&>(value);
}

const std::vector<std::string>& textsOf(const IDataBaseValue& value)
{
    return static_cast<const CStandInValue&>(value).texts;
}

// Reads and sets the stand-in values as their subsystems would; formatted text and images stay out.
class CStandInAccess : public IValueScriptAccess
{
public:
    bool formattedTextXml(const IDataBaseValue&, std::string&) override { return false; }
    bool formattedTextPlain(const IDataBaseValue&, std::string&) override { return false; }
    void setFormattedTextXml(IDataBaseValue&, const std::string&) override {}
    bool imageFields(const IDataBaseValue&, SImageValueFields&) override { return false; }
    void diceNames(const IDataBaseValue& v, std::vector<std::string>& out) override { out = textsOf(v); }
    bool removeAllDice(IDataBaseValue& v) override
    {
        // Noted before the clear, since the result tells whether there was anything to remove:
        // true for two dice, false for a second call.
        bool any = !standIn(v).texts.empty();
        standIn(v).texts.clear();
        return any;
    }
    void addDie(IDataBaseValue& v, const std::string& die) override { standIn(v).texts.push_back(die); }
    bool tokenPrototype(const IDataBaseValue& v, std::string& prototype) override
    {
        // A token that was never set reads as an empty prototype and still counts as a success.
        prototype = textsOf(v).empty() ? std::string() : textsOf(v)[0];
        return true;
    }
    bool setTokenPrototype(IDataBaseValue& v, const std::string& prototype) override
    {
        // Replaces the whole list, so a token holds one text at most. The result is true even when
        // the same text is set again.
        standIn(v).texts = {prototype};
        return true;
    }
};

class DBPackageValues : public CDBScriptTest
{
protected:
    void SetUp() override
    {
        // The base goes first because it starts the script state. The factories are needed from
        // the first dice or token node on, which a test body creates.
        CDBScriptTest::SetUp();
        setValueFactory(kValueDice,
                        [](CDataBaseNode* node) -> IDataBaseValue*
                        { return new CStandInValue(node, kValueDice); });
        setValueFactory(kValueToken,
                        [](CDataBaseNode* node) -> IDataBaseValue*
                        { return new CStandInValue(node, kValueToken); });
    }
    void TearDown() override
    {
        for (int type : {kValueDice, kValueToken})
            setValueFactory(type, nullptr);
        CDBScriptTest::TearDown();
    }

    CStandInAccess m_access;
    // Declared after m_access, so it is destroyed before the object it points to. Both members
    // outlive TearDown, which keeps the access in place while the base cleans up.
    CSeamOverride<IValueScriptAccess> m_installed{valueScriptAccessSeam(), &m_access};
};
} // namespace

TEST_F(DBPackageValues, DiceTokenAndWindowReference)
{
    // The handler is added before the first write, so the setup calls can count as well. Both
    // checks of updates rest on every write before them: adding, removing or moving a case changes
    // the expected totals.
    ASSERT_EQ(run("updates = 0\n"
                  "DB.addHandler('v.*', 'onUpdate', function() updates = updates + 1 end)\n"
                  "DB.setValue('v.dice', 'dice', nil)\n"
                  "DB.setValue('v.token', 'token', nil)\n"
                  "DB.setValue('v.ref', 'windowreference')"),
              "");
    // A missing or numeric dice argument leaves the dice alone, while nil clears them. The list
    // {'d4', true} fails as a whole and keeps d6 and d20. The backslashes pass through C++ and Lua
    // escaping, so the path holds single ones, which read back as slashes. From v.ref, '..dice'
    // climbs to v and finds v.dice. Four link writes lie between the two counts, yet updates rises
    // by three, from 6 to 9, because the repeated '..dice' changes nothing.
    expectCases({
        // A dice node without dice gives the default.
        {"DB.getValue('v.dice', 'none')", "\"none\""},
        {"DB.setValue('v.dice', 'dice', {'d6', 'd20'})", ""},
        {"DB.getValue('v.dice')", "{1=\"d6\", 2=\"d20\"}"},
        {"DB.setValue('v.dice', 'dice')", ""},
        {"DB.setValue('v.dice', 'dice', 5)", ""},
        {"DB.getValue('v.dice')", "{1=\"d6\", 2=\"d20\"}"},
        {"DB.setValue('v.dice', 'dice', {'d4', true})",
         "error: [string \"test\"]:1: bad argument #3 to 'setValue' (string expected at [2], got boolean)"},
        {"DB.getValue('v.dice')", "{1=\"d6\", 2=\"d20\"}"},
        {"DB.setValue('v.dice', 'dice', nil)", ""},
        {"DB.getValue('v.dice')", "nil"},
        {"DB.setValue('v.token', 'token', 'tokens\\\\shared\\\\orc.png')", ""},
        {"DB.getValue('v.token')", "\"tokens/shared/orc.png\""},
        {"DB.setValue('v.token', 'token')",
         "error: [string \"test\"]:1: bad argument #3 to 'setValue' (string expected, got no value)"},
        {"DB.setValue('v.ref', 'windowreference', 'npc', 'npcs.id-00001')", ""},
        {"DB.getValue('v.ref')", "\"npc\", \"npcs.id-00001\""},
        {"DB.setValue('v.ref', 'windowreference', 'item')", ""},
        {"DB.getValue('v.ref')", "\"item\", \"\""},
        {"DB.setValue('v.ref', 'windowreference', 'item', {})",
         "error: [string \"test\"]:1: bad argument #4 to 'setValue' (string expected, got table)"},
        {"DB.getType('v.ref')", "\"windowreference\""},
        {"updates", "6"},
        // A record counted from the link's node reads as the full path of what it finds, else as written.
        {"DB.setValue('v.ref', 'windowreference', 'item', '..dice')", ""},
        {"DB.getValue('v.ref')", "\"item\", \"v.dice\""},
        {"DB.setValue('v.ref', 'windowreference', 'item', '..dice')", ""},
        {"DB.setValue('v.ref', 'windowreference', 'item', '..missing')", ""},
        {"DB.getValue('v.ref')", "\"item\", \"..missing\""},
        {"DB.setValue('v.ref', 'windowreference', nil, 5)", ""},
        {"DB.getValue('v.ref')", "\"\", \"5\""},
        {"updates", "9"},
    });
}
