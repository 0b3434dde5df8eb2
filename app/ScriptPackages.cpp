#include "app/ScriptPackages.h"

#include "app/DebugManager.h"
#include "app/ScenarioHooks.h"
#include "chat/CommManager.h"
#include "content/ExtensionManager.h"
#include "content/LauncherScript.h"
#include "content/ModuleManager.h"
#include "database/DBPackage.h"
#include "images/TokenPackage.h"
#include "network/IdentityManager.h"
#include "script/ScriptEngine.h"
#include "windows/Cursor.h"
#include "windows/WindowStack.h"

#include <iterator>

namespace
{
// Publishing order: Input first, then the packages of the later subsystems (User, Interface, Module,
// Extension, Comm, Token) as they are built, then Debug, then DB in a game session or Launcher in the
// launcher.
const SScriptPackageEntry kScriptPackages[] = {
    {"Input", EScriptPackageScope::Always, [] { mouseCursor().publishScriptPackage(); }},
    {"User", EScriptPackageScope::Session, [] { gIdentityManager.publishScriptPackage(); }},
    {"Interface", EScriptPackageScope::Always, [] { gWindowStack.publishScriptPackage(); }},
    {"Module", EScriptPackageScope::Always, [] { gModuleManager.publishScriptPackage(); }},
    {"Extension", EScriptPackageScope::Always, [] { gExtensionManager.publishScriptPackage(); }},
    {"Comm", EScriptPackageScope::Always, [] { gCommManager.publishScriptPackage(); }},
    {"Token", EScriptPackageScope::Always, [] { gTokenManager.publishScriptPackage(); }},
    {"Debug", EScriptPackageScope::Always, [] { gDebugManager.publishScriptPackage(); }},
    {"DB", EScriptPackageScope::Session, [] { gDBPackage.publishScriptPackage(); }},
    {"Launcher", EScriptPackageScope::Launcher, [] { gLauncherScript.publishScriptPackage(); }},
    // Only in test runs (QM_TEST_LAUNCHER): what a test ruleset drives reloads with.
    {"Scenario", EScriptPackageScope::Always, publishScenarioPackage},
};
} // namespace

void installScriptPackages()
{
    setScriptPackageList(kScriptPackages, std::size(kScriptPackages));
}
