#include "app/ScenarioHooks.h"

#include "app/Application.h"
#include "app/ModeSwitch.h"
#include "app/ScenarioImageHooks.h"
#include "app/Settings.h"
#include "base/Log.h"
#include "base/Session.h"
#include "base/TestTrace.h"
#include "chat/ChatEntryBox.h"
#include "chat/ChatWindow.h"
#include "content/ContentCheck.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "network/SessionManager.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "protocol/Identity.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace
{
uint64_t gMainLoopWakeUps = 0;
uint64_t gMainLoopStart = 0;
// A mode switch ended; the next idle pass of the main loop says that input is taken again.
bool gReadyTracePending = false;
// Counts the scenario steps across reloads: each script state is new, the process stays.
int gScenarioStep = 0;
// SIGUSR1 (a cue to act) or SIGUSR2 (a cue to report only) arrived; the main loop hands it to the script's
// handler.
volatile std::sig_atomic_t gScenarioSignals = 0;
volatile std::sig_atomic_t gScenarioReportSignals = 0;
const char* const kSignalHandlerKey = "qm.scenario.onSignal";

void noteScenarioSignal(int signal)
{
    if (signal == SIGUSR2)
        gScenarioReportSignals = gScenarioReportSignals + 1;
    else
        gScenarioSignals = gScenarioSignals + 1;
}

// Scenario.exit: the main window is closed, which ends the program through its normal
// shutdown.
int scenarioExit(lua_State*)
{
    if (gMainWindow != nullptr)
        qmplat::postMessage(gMainWindow, qmplat::kWmClose, 0, 0);
    else
        qmplat::postQuitMessage(0);
    return 0;
}

// Scenario.chatLine (text): the text is typed into the chat entry and sent, as Enter sends it (a line
// beginning with "/" runs its command). False without a chat entry.
int scenarioChatLine(lua_State* L)
{
    const char* text = lua_tostring(L, 1);
    if (text == nullptr)
        return failScript("chatLine: Invalid parameter 1");
    const bool entry = gChatEntryBox != nullptr;
    if (entry)
    {
        gChatEntryBox->setText(text, true);
        gChatEntryBox->sendTypedLine();
    }
    lua_pushboolean(L, entry ? 1 : 0);
    return 1;
}

// Scenario.reload (ruleset, data): the reload the chat command asks for.
int scenarioReload(lua_State* L)
{
    requestReload(lua_toboolean(L, 1) != 0, lua_toboolean(L, 2) != 0);
    return 0;
}

// Scenario.returnToLauncher (): as the program menu's "Return to Launcher".
int scenarioReturnToLauncher(lua_State*)
{
    gSessionState = kSessionLeaving;
    requestReload(true, true);
    return 0;
}

// Scenario.localUser () -> "name '<name>', identities <count>, current <id or none>": what the local user
// holds, which the launcher's scripts cannot ask the User package for.
int scenarioLocalUser(lua_State* L)
{
    const std::string text = "name '" + gLocalUser.getName() + "', identities " +
                             std::to_string(gLocalUser.getIdentities().size()) + ", current " +
                             (gCurrentIdentity ? gCurrentIdentity->getId() : std::string("none"));
    lua_pushstring(L, text.c_str());
    return 1;
}

// Scenario.nextStep () -> 1, 2, ... over the whole run.
int scenarioNextStep(lua_State* L)
{
    lua_pushnumber(L, ++gScenarioStep);
    return 1;
}

// Scenario.getEnv (name) -> the value of an environment variable whose name begins with "QM_SCENARIO_"
// (the test's instructions to this process), or nil.
int scenarioGetEnv(lua_State* L)
{
    const char* name = lua_tostring(L, 1);
    const char* value = nullptr;
    if (name != nullptr && std::string(name).rfind("QM_SCENARIO_", 0) == 0)
        value = std::getenv(name);
    if (value == nullptr)
        lua_pushnil(L);
    else
        lua_pushstring(L, value);
    return 1;
}

// Scenario.onSignal (function): the function runs on the main loop each time the process gets SIGUSR1
// (the test's cue to act), for as long as this script state lives; at SIGUSR2 (a cue to report what it
// holds without acting) it runs with true as its argument.
int scenarioOnSignal(lua_State* L)
{
    if (!lua_isfunction(L, 1))
        return failScript("onSignal: Invalid parameter 1");
    lua_pushvalue(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kSignalHandlerKey);
    struct sigaction action = {};
    action.sa_handler = noteScenarioSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);
    return 0;
}

const SScriptMethod kScenarioFunctions[] = {
    // clang-format off
    {"chatLine", scriptEntry<scenarioChatLine>},
    {"exit", scriptEntry<scenarioExit>},
    {"getEnv", scriptEntry<scenarioGetEnv>},
    {"localUser", scriptEntry<scenarioLocalUser>},
    {"nextStep", scriptEntry<scenarioNextStep>},
    {"onSignal", scriptEntry<scenarioOnSignal>},
    {"reload", scriptEntry<scenarioReload>},
    {"returnToLauncher", scriptEntry<scenarioReturnToLauncher>},
    // clang-format on
};

void publishTable(const char* name, const SScriptMethod* functions, size_t count,
                  const SScriptMethod* more = nullptr, size_t moreCount = 0)
{
    if (testLauncherFolder().empty())
        return;
    lua_State* L = gScriptState;
    lua_newtable(L);
    for (size_t i = 0; i < count; ++i)
    {
        lua_pushcfunction(L, functions[i].function);
        lua_setfield(L, -2, functions[i].name);
    }
    for (size_t i = 0; i < moreCount; ++i)
    {
        lua_pushcfunction(L, more[i].function);
        lua_setfield(L, -2, more[i].name);
    }
    registerScriptPackage(name);
    lua_pop(L, 1);
}
} // namespace

std::string testLauncherFolder()
{
    const char* folder = std::getenv("QM_TEST_LAUNCHER");
    if (folder == nullptr || *folder == '\0')
        return {};
    std::string root = folder;
    if (root.back() != '/')
        root += '/';
    return root;
}

void publishScenarioPackage()
{
    publishTable("Scenario", kScenarioFunctions, std::size(kScenarioFunctions), kScenarioImageFunctions,
                 kScenarioImageFunctionCount);
}

void startChatTrace()
{
    if (const char* path = std::getenv("QM_TEST_CHAT_TRACE"))
        CChatWindow::setTracePath(path);
}

void noteMainLoopWakeUp()
{
    if (gMainLoopWakeUps++ == 0)
        gMainLoopStart = qmplat::tickCount();
    if ((gScenarioSignals == 0 && gScenarioReportSignals == 0) || gScriptState == nullptr ||
        gAppState.modeSwitchInProgress)
        return;
    const bool reportOnly = gScenarioSignals == 0;
    if (reportOnly)
        gScenarioReportSignals = gScenarioReportSignals - 1;
    else
        gScenarioSignals = gScenarioSignals - 1;
    lua_State* L = gScriptState;
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, kSignalHandlerKey);
    if (lua_isfunction(L, -1))
    {
        lua_pushboolean(L, reportOnly);
        callScriptProtected(L, 1, 0);
    }
    lua_settop(L, top);
}

void reportMainLoopWakeUps()
{
    if (std::getenv("QM_LOOP_STATS") == nullptr)
        return;
    std::fprintf(stderr, "Main loop: %llu wake-ups in %llu ms\n",
                 static_cast<unsigned long long>(gMainLoopWakeUps),
                 static_cast<unsigned long long>(qmplat::tickCount() - gMainLoopStart));
}

void traceContentLoading()
{
    gReadyTracePending = true;
    testTrace("loading");
}

void traceIdlePass()
{
    if (!gReadyTracePending || gAppState.contentLoading)
        return;
    gReadyTracePending = false;
    testTrace("ready for input");
}

int runContentCheckCommand(const std::string& path)
{
    loadStartupSettings();
    SContentCheckResult result;
    if (!checkContent(path, result))
        return 2;
    return result.problems == 0 ? 0 : 1;
}
