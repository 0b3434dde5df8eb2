// The usage report's content as the session host fills it: the loaded modules by their folder or archive
// file name, in the module manager's order, and nothing of the modules that are not loaded.
#include "app/LauncherInstall.h"
#include "content/ModuleTestSupport.h"
#include "protocol/NetSessionHost.h"
#include "protocol/SessionReport.h"

namespace
{
class UsageReportTest : public CModuleTest
{
};
} // namespace

TEST_F(UsageReportTest, ModulesAreTheLoadedOnesByFileOrFolderName)
{
    installLauncherServices();
    const std::string db = moduleDb("<note type=\"string\">x</note>");
    writeFolderModule("atlas", {{"definition.xml", moduleDefinition("Atlas")}, {"db.xml", db}});
    writeFolderModule("bestiary", {{"definition.xml", moduleDefinition("Bestiary")}, {"db.xml", db}});
    writeArchiveModule("Crypt Maps.mod", {{"definition.xml", moduleDefinition("Crypt")}, {"db.xml", db}});
    CModuleManager::discoverModules();
    startScripts();
    EXPECT_EQ(run("Module.activate('Crypt') Module.activate('Atlas')"), "");

    SSessionReport report;
    report.ruleset = "Test";
    netSessionHostSeam().get()->addSessionReportContent(report);
    EXPECT_EQ(report.modules, (std::vector<std::string>{"atlas", "Crypt Maps.mod"}));
    const std::string path = report.buildPath();
    EXPECT_NE(path.find("&modules=atlas%7cCrypt%20Maps.mod"), std::string::npos) << path;

    EXPECT_EQ(run("Module.deactivate('Atlas') Module.deactivate('Crypt')"), "");
    SSessionReport none;
    netSessionHostSeam().get()->addSessionReportContent(none);
    EXPECT_TRUE(none.modules.empty());
}
