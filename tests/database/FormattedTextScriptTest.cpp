// Formatted text as scripts see it through the DB package, with the program's own value access.
#include "DBPackageTestSupport.h"

using FormattedTextScript = CDBScriptTest;

TEST_F(FormattedTextScript, SetsReadsAndNotifies)
{
    CLogCapture log;
    ASSERT_EQ(run("updates = 0\n"
                  "DB.addHandler('n.*', 'onUpdate', function() updates = updates + 1 end)\n"
                  "DB.setValue('n.notes', 'formattedtext', '<h>Title</h><p>a <b>b</b></p>')"),
              "");
    expectCases({
        {"DB.getType('n.notes')", "\"formattedtext\""},
        {"DB.getValue('n.notes')", "\"\n<h>Title</h>\n<p>a <b>b</b></p>\""},
        {"DB.getText('n.notes')", "\"Title\na b\""},
        // Text that does not parse changes nothing, but the setter still notifies.
        {"DB.setValue('n.notes', 'formattedtext', '<p>x</b>')", ""},
        {"DB.getText('n.notes')", "\"Title\na b\""},
        {"DB.setValue('n.notes', 'formattedtext', nil)", ""},
        {"DB.getValue('n.notes')", "\"\n<p></p>\""},
        {"updates", "3"},
    });
    EXPECT_TRUE(log.contains("A XML parse error occurred"));
}
