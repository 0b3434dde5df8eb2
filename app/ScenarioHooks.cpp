#include "app/ScenarioHooks.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "content/ContentCheck.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>

namespace
{
uint64_t gMainLoopWakeUps = 0;
uint64_t gMainLoopStart = 0;

// Launcher.exit: the main window is closed, which ends the program through its normal shutdown.
int launcherExit(lua_State*)
{
    if (gMainWindow != nullptr)
        qmplat::postMessage(gMainWindow, qmplat::kWmClose, 0, 0);
    else
        qmplat::postQuitMessage(0);
    return 0;
}

} // namespace

void publishTestLauncherPackage()
{
    const char* folder = std::getenv("QM_TEST_LAUNCHER");
    if (folder == nullptr || *folder == '\0')
        return;
    lua_State* L = gScriptState;
    lua_newtable(L);
    lua_pushcfunction(L, launcherExit);
    lua_setfield(L, -2, "exit");
    registerScriptPackage("Launcher");
    lua_pop(L, 1);
}

namespace
{
// One script element: its file, read from the folder, runs with the new package as its environment.
void loadTestScriptPackage(CDataNode& element, const std::string& folder)
{
    lua_State* L = gScriptState;
    const char* name = element.getAttribute("name");
    const char* file = element.getAttribute("file");
    std::string path;
    CDataFile source;
    if (name == nullptr || file == nullptr || !joinSafePath(folder, file, path, kLogRuleset) ||
        !source.readFile(path))
    {
        logMessage(std::string("Could not load script file (") + (file ? file : "") + ")", kLogRuleset,
                   kLogWarning);
        return;
    }
    lua_newtable(L);
    if (loadScriptChunk(L, source.getText(), source.getSize(), file) != 0)
    {
        logMessageSz(lua_tostring(L, -1), kLogScript, kLogError);
        lua_pop(L, 2);
        return;
    }
    lua_pushvalue(L, -2);
    lua_setfenv(L, -2);
    callScriptProtected(L, 0, 0);
    if (void* key = registerScriptPackage(name))
        gScriptPackageOrder.push_back(key);
    lua_pop(L, 1);
}
} // namespace

void runTestLauncher()
{
    const char* folder = std::getenv("QM_TEST_LAUNCHER");
    if (folder == nullptr || *folder == '\0')
        return;
    std::string root = folder;
    if (root.back() != '/')
        root += '/';
    CDataFile base;
    if (!base.readFile(root + "base.xml"))
    {
        logMessage("Test launcher not found (" + root + "base.xml)", kLogRuntime, kLogError);
        return;
    }
    CDataNodePtr definition = parseXmlText(base.getText(), root + "base.xml");
    if (!definition)
        return;
    logMessage("Running the test launcher " + root, kLogRuntime, kLogNotice);
    createScriptState();
    publishScriptPackages();
    for (CDataNodePtr script = definition->getChild("script"); script; script = definition->nextNamedChild())
        loadTestScriptPackage(*script, root);
    initScriptPackages();
}

void noteMainLoopWakeUp()
{
    if (gMainLoopWakeUps++ == 0)
        gMainLoopStart = qmplat::tickCount();
}

void reportMainLoopWakeUps()
{
    if (std::getenv("QM_LOOP_STATS") == nullptr)
        return;
    std::fprintf(stderr, "Main loop: %llu wake-ups in %llu ms\n",
                 static_cast<unsigned long long>(gMainLoopWakeUps),
                 static_cast<unsigned long long>(qmplat::tickCount() - gMainLoopStart));
}

int runContentCheckCommand(const std::string& path)
{
    loadStartupSettings();
    SContentCheckResult result;
    if (!checkContent(path, result))
        return 2;
    return result.problems == 0 ? 0 : 1;
}
