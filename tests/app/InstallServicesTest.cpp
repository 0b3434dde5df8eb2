// The start-up wiring leaves no seam empty, and an empty one is reported by name.
#include "app/InstallServices.h"
#include "app/WindowProc.h"
#include "base/Log.h"
#include "chat/DiceSceneSeam.h"
#include "chat/TokenFaceSeam.h"
#include "content/AssetManager.h"
#include "content/ContentLoadHost.h"
#include "content/LauncherAppSeam.h"
#include "content/LauncherContentSeam.h"
#include "content/LauncherNetworkSeam.h"
#include "controls/FormattedTextControlHost.h"
#include "controls/PortraitSelectionSeam.h"
#include "controls/TypingState.h"
#include "database/CampaignDatabase.h"
#include "database/DBPackage.h"
#include "database/DataBaseHost.h"
#include "database/FormattedTextHost.h"
#include "images/TokenFloaterSeam.h"
#include "io/DataFile.h"
#include "network/IdentityColourSeam.h"
#include "network/ImageSessionSeam.h"
#include "network/SessionArrivalSeam.h"
#include "network/UserStateSeam.h"
#include "protocol/IdentityLookup.h"
#include "protocol/IdentitySwitchSeam.h"
#include "protocol/NetFiles.h"
#include "render/DXCore.h"
#include "render/RenderFiles.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFileSource.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DesktopDrawSeam.h"
#include "windows/DesktopInputSeam.h"
#include "windows/DiceInputSeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/TokenDragPictureSeam.h"
#include "windows/WindowStack.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Empties a seam; the returned call puts its implementation back.
template <class I> std::function<void()> emptySeam(CSeam<I>& seam)
{
    // Installing null hands back the implementation that was there, which is the only hold this
    // helper keeps on it.
    I* previous = seam.install(nullptr);
    // The seam is captured by reference, so it must outlive the returned call; the previous
    // pointer is captured by value because this function's local is gone by then.
    return [&seam, previous] { seam.install(previous); };
}
} // namespace

TEST(InstallServicesTest, StartUpFillsEverySeam)
{
    installServices();
    // Comparing whole lists, not just their size, makes a failure print the names of the empty
    // seams.
    EXPECT_EQ(missingServices(), std::vector<std::string>{});
}

// Each seam emptied in turn is named, and only it: a seam left out of the start-up check would pass
// StartUpFillsEverySeam while empty.
TEST(InstallServicesTest, AnEmptySeamIsNamed)
{
    installServices();
    struct SCase
    {
        // Must match the reported name exactly, since it is compared as text.
        const char* name;
        // Calling this empties the seam and returns a second call that undoes it, so a case needs
        // no state of its own between the two steps.
        std::function<std::function<void()>()> empty;
    };
    // The table is kept by hand: nothing here compares it with the seams the start-up check knows,
    // so a new seam needs its own row to be covered.
    const SCase cases[] = {
        {"contentFileSource", [] { return emptySeam(contentFileSourceSeam()); }},
        {"logDisplay", [] { return emptySeam(logDisplaySeam()); }},
        {"scriptFileSource", [] { return emptySeam(scriptFileSourceSeam()); }},
        {"dataBaseHost", [] { return emptySeam(dataBaseHostSeam()); }},
        {"cursorOwner", [] { return emptySeam(cursorOwnerSeam()); }},
        {"controlContentSource", [] { return emptySeam(controlContentSourceSeam()); }},
        {"windowStackHost", [] { return emptySeam(windowStackHostSeam()); }},
        {"portraitSelectionHost", [] { return emptySeam(portraitSelectionHostSeam()); }},
        {"scriptPackages",
         []
         {
             // The package list is a pointer with a length instead of a CSeam, so emptySeam cannot
             // serve it and this row does the same work by hand.
             size_t count = 0;
             // Fills count as well as returning the pointer; both have to be read before the list
             // is cleared, as the restoring call needs the pair.
             const SScriptPackageEntry* previous = scriptPackageList(count);
             setScriptPackageList(nullptr, 0);
             // The pointer and count are copied into the closure, because it runs after this
             // lambda has returned.
             return std::function<void()>([previous, count] { setScriptPackageList(previous, count); });
         }},
        {"contentLoadHost", [] { return emptySeam(contentLoadHostSeam()); }},
        {"typingState", [] { return emptySeam(typingStateSeam()); }},
        {"launcherNetwork", [] { return emptySeam(launcherNetworkSeam()); }},
        {"launcherApp", [] { return emptySeam(launcherAppSeam()); }},
        {"launcherContent", [] { return emptySeam(launcherContentSeam()); }},
        {"formattedTextControlHost", [] { return emptySeam(formattedTextControlHostSeam()); }},
        {"desktopDraw", [] { return emptySeam(desktopDrawSeam()); }},
        {"diceScene", [] { return emptySeam(diceSceneSeam()); }},
        {"sceneRenderer", [] { return emptySeam(sceneRendererSeam()); }},
        {"tokenFloaters", [] { return emptySeam(tokenFloaterSeam()); }},
        {"tokenDragPicture", [] { return emptySeam(tokenDragPictureSeam()); }},
        {"tokenFaces", [] { return emptySeam(tokenFaceSeam()); }},
        {"imageSession", [] { return emptySeam(imageSessionSeam()); }},
        {"sessionArrival", [] { return emptySeam(sessionArrivalSeam()); }},
        {"userState", [] { return emptySeam(userStateSeam()); }},
        {"identityLookup", [] { return emptySeam(identityLookupSeam()); }},
        {"identitySwitch", [] { return emptySeam(identitySwitchSeam()); }},
        {"desktopInput", [] { return emptySeam(desktopInputSeam()); }},
        {"diceInput", [] { return emptySeam(diceInputSeam()); }},
        {"identityColours", [] { return emptySeam(identityColoursSeam()); }},
        {"inputHost", [] { return emptySeam(inputHostSeam()); }},
        {"mainWindowServices", [] { return emptySeam(mainWindowServicesSeam()); }},
        {"campaignData", [] { return emptySeam(campaignDataSeam()); }},
        {"dbPackageServices", [] { return emptySeam(dbPackageServicesSeam()); }},
        {"valueScriptAccess", [] { return emptySeam(valueScriptAccessSeam()); }},
        {"formattedTextHost", [] { return emptySeam(formattedTextHostSeam()); }},
        {"renderServices", [] { return emptySeam(renderServicesSeam()); }},
        {"portraitSource", [] { return emptySeam(portraitSourceSeam()); }},
        {"netFiles", [] { return emptySeam(netFilesSeam()); }},
    };
    for (const SCase& c : cases)
    {
        std::function<void()> restore = c.empty();
        // Taken while exactly one seam is empty, and kept as a copy so that the comparison can
        // wait until the seam is filled again.
        std::vector<std::string> missing = missingServices();
        // Restoring comes before the next case: a seam left empty would add its name to every
        // later result, and those cases would fail too.
        restore();
        // The expected list has one element, so both an unreported seam and an extra name fail the
        // case.
        EXPECT_EQ(missing, std::vector<std::string>{c.name});
    }
    // Shows that the restoring calls worked, including that of the last row, which no later case
    // would notice.
    EXPECT_EQ(missingServices(), std::vector<std::string>{});
}

// A package of the list without its publisher is named by the package.
TEST(InstallServicesTest, APackageWithoutPublisherIsNamed)
{
    installServices();
    // The first entry's publisher does nothing but is not null, so it counts as present; only the
    // null one is to be reported. The list itself is filled, so the result is the package's name
    // and not "scriptPackages".
    const SScriptPackageEntry list[] = {
        {"Input", EScriptPackageScope::Always, [] {}},
        {"Broken", EScriptPackageScope::Always, nullptr},
    };
    size_t count = 0;
    const SScriptPackageEntry* previous = scriptPackageList(count);
    // The length is passed separately and has to equal the number of entries above.
    setScriptPackageList(list, 2);
    std::vector<std::string> missing = missingServices();
    // The test's list is a local array, so the program's own list goes back before the function
    // ends; otherwise later tests could read a dangling pointer.
    setScriptPackageList(previous, count);
    EXPECT_EQ(missing, std::vector<std::string>{"Broken"});
}
