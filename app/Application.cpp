#include "app/Application.h"

#include "app/Console.h"
#include "app/InstallServices.h"
#include "app/ModeSwitch.h"
#include "app/ScenarioHooks.h"
#include "app/Settings.h"
#include "app/Updater.h"
#include "app/WindowProc.h"
#include "base/Globals.h"
#include "base/Log.h"
#include "base/LogRepeats.h"
#include "base/TestTrace.h"
#include "chat/DiceSceneSeam.h"
#include "content/AssetManager.h"
#include "content/ModuleInstaller.h"
#include "content/RulesetInstaller.h"
#include "database/CampaignDatabase.h"
#include "images/TokenFloater.h"
#include "images/TokenFloaterSeam.h"
#include "images/TokenLayer.h"
#include "io/FileUtil.h"
#include "platform/Clock.h"
#include "platform/ConsoleWindow.h"
#include "platform/Cursor.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/ProcessHeap.h"
#include "platform/Shell.h"
#include "platform/TabletManager.h"
#include "platform/TextCodec.h"
#include "platform/TouchGestures.h"
#include "platform/Window.h"
#include "platform/WindowSystemErrors.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "script/ScriptGarbage.h"
#include "windows/Cursor.h"
#include "windows/DesktopDrawSeam.h"
#include "windows/MouseTarget.h"
#include "windows/MouseTargetHost.h"
#include "windows/RadialMenu.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>

SDL_Window* gMainWindow = nullptr;
SAppState gAppState;
std::string gWindowTitle;
std::string gWindowClassName;

namespace
{
// The frame the window manager last drew around the main window: a borderless (maximized) window has
// none, and gets it back when it is restored.
qmplat::SRect gSeenFrame;

// The client size the main window had when this program last asked for it to be maximized.
struct SClientSize
{
    int width = 0;
    int height = 0;
};
SClientSize gSizeBeforeMaximize;

qmplat::SRect frameOf(SDL_Window* window)
{
    const qmplat::SRect frame = qmplat::getWindowFrame(window);
    if (frame.left > 0 || frame.top > 0 || frame.right > 0 || frame.bottom > 0)
        gSeenFrame = frame;
    return gSeenFrame;
}

// The interface scale the user chose ("ScaleUI", or "/scaleui" in a session): gUiScale, the scale the
// interface is drawn at, is this one but on a launcher that could not show whole at it.
float gChosenUiScale = 1.0f;

// The interface's least size: 800 x 600 units.
constexpr int kLeastUnitsWide = 800;
constexpr int kLeastUnitsHigh = 600;

// The least client size the interface asks for: 800 x 600 units at the interface scale.
int interfaceMinimumWidth()
{
    return pixelsForUiUnits(kLeastUnitsWide);
}

int interfaceMinimumHeight()
{
    return pixelsForUiUnits(kLeastUnitsHigh);
}

// The room the usable desktop of the window's monitor leaves a client area beside the window's frame, in
// the client's pixels.
void clientRoomOnMonitor(SDL_Window* window, int& width, int& height)
{
    const qmplat::SRect area = qmplat::getWindowMonitorUsableRect(window);
    const qmplat::SRect frame = frameOf(window);
    width = area.width() - frame.left - frame.right;
    height = area.height() - frame.top - frame.bottom;
    qmplat::windowPointsToPixels(window, width, height);
}

// The scale the interface is drawn at: the chosen one in a session, whose desktop follows the window's
// size. The launcher is laid out for 800 x 600 units and cut off in fewer: it is drawn at the largest
// scale in whole percents at which they fit the room the window has on its monitor with its frame, when
// that is below the chosen scale, but never below 100% for that.
float interfaceScaleForDesktop()
{
    if (!gMainWindow || sessionRulesetLoaded())
        return gChosenUiScale;
    int roomWidth = 0, roomHeight = 0;
    clientRoomOnMonitor(gMainWindow, roomWidth, roomHeight);
    const int fitPercent = std::min(roomWidth * 100 / kLeastUnitsWide, roomHeight * 100 / kLeastUnitsHigh);
    return std::min(gChosenUiScale, float(std::max(fitPercent, 100)) / 100.0f);
}

// The main window is destroyed: its placement is saved and the quit is posted by the window procedure.
void destroyMainWindow()
{
    if (!gMainWindow)
        return;
    mainWindowProc(qmplat::kWmDestroy, 0, 0);
    SDL_Window* window = gMainWindow;
    gMainWindow = nullptr;
    qmplat::forgetWindowMessages(window);
    qmplat::setQuitRequestTarget(nullptr);
    gDXCore.releaseDevice();
    qmplat::destroyWindow(window);
}

// What the window procedure leaves to the default handling of a window.
void defaultWindowProc(const qmplat::SMessage& message)
{
    switch (message.message)
    {
    case qmplat::kWmClose:
        destroyMainWindow();
        break;
    case qmplat::kWmSysCommand:
        if (!gMainWindow)
            break;
        if (gAppState.modeSwitchInProgress)
        {
            // The maximize that restores the saved placement at start-up meets the switch into a session
            // when the launcher starts one at once: it is done when the switch ends.
            if (message.wParam == qmplat::kScMaximize)
                gAppState.maximizeDeferredBySwitch = true;
            break;
        }
        // A window manager answers with the size change the window procedure acts on; without one the
        // change is the window's own, as a window's default handling makes it (the window system still
        // learns the state, so that its later size reports say maximized).
        if (message.wParam == qmplat::kScMaximize)
        {
            const bool managed = qmplat::hasWindowManager(gMainWindow);
            if (!managed)
                mainWindowProc(qmplat::kWmSize, qmplat::kSizeMaximized, 0);
            if (!qmplat::isWindowMaximized(gMainWindow))
                qmplat::getClientSize(gMainWindow, gSizeBeforeMaximize.width, gSizeBeforeMaximize.height);
            qmplat::maximizeWindow(gMainWindow);
            // The window system takes the window for maximized as it asks the window manager, and tells
            // of the answer only as a change of size: a window already as large as the work area (a scale
            // beyond the screen) would hear nothing and keep its frame, hanging off the screen.
            if (managed && qmplat::isWindowMaximized(gMainWindow))
                mainWindowProc(qmplat::kWmSize, qmplat::kSizeMaximized, 0);
        }
        else if (message.wParam == qmplat::kScRestore)
        {
            // A window manager answers only for a window it holds maximized; one that let the state go
            // (or never had it) would leave the window borderless for good. Its answer is heard as a change
            // of size: one that gives back the size the window has now (the size it had before this
            // program maximized it) says nothing, and the window is restored here, at that size.
            const bool managerHolds =
                qmplat::hasWindowManager(gMainWindow) && qmplat::isWindowMaximized(gMainWindow);
            SClientSize now;
            qmplat::getClientSize(gMainWindow, now.width, now.height);
            const bool sizeStays =
                now.width == gSizeBeforeMaximize.width && now.height == gSizeBeforeMaximize.height;
            gSizeBeforeMaximize = SClientSize();
            qmplat::restoreWindow(gMainWindow);
            if (!managerHolds || sizeStays)
                mainWindowProc(qmplat::kWmSize, qmplat::kSizeRestored, 0);
        }
        break;
    default:
        break;
    }
}

void dispatchMessage(const qmplat::SMessage& message)
{
    if (message.window && message.window == qmplat::getConsoleWindow())
    {
        dispatchConsoleMessage(message);
        return;
    }
    // A close while the content loads would pull the window from under the loader: it waits for the end.
    if (message.message == qmplat::kWmClose && gAppState.contentLoading)
    {
        gAppState.closeDeferred = true;
        return;
    }
    if (message.message == qmplat::kWmClose && !message.window)
    {
        // A quit request from outside (SIGTERM) without a main window ends the loop directly.
        if (!gMainWindow)
        {
            qmplat::postQuitMessage(0);
            return;
        }
    }
    else if (message.window != gMainWindow)
        return;
    mainWindowProc(message);
    defaultWindowProc(message);
}

// Takes the next waiting message and dispatches it; WM_QUIT is not dispatched but sets quit. False when
// nothing waits.
bool dispatchNextMessage(bool& quit)
{
    qmplat::SMessage message;
    if (!qmplat::peekMessage(message, true))
        return false;
    if (message.message == qmplat::kWmQuit)
    {
        quit = true;
        return true;
    }
    dispatchMessage(message);
    setCurrentMouseTarget(nullptr);
    return true;
}

// A close waiting in the queue is carried out once the coming reload is done; a posted quit ends the loop.
void takeWaitingClose(bool& quit)
{
    qmplat::SMessage message;
    while (qmplat::takeMessageOf(message, qmplat::kWmClose))
    {
        if (message.window == gMainWindow || !message.window)
            gAppState.closeDeferred = true;
        else
            dispatchMessage(message);
    }
    if (qmplat::takeMessageOf(message, qmplat::kWmQuit))
        quit = true;
}

void shutdownProcess()
{
    qmplat::closeConsoleWindow();
    qmplat::freeCursors();
    qmplat::gTabletManager.shutdown();
    // The content's pictures go before the device that drew them: the token pictures and the floaters
    // that show them outlive every reload, and would otherwise be destroyed after the device's core.
    CTokenFloater::destroyAll();
    gAssetManager.clearTokenPrototypes();
    gAssetManager.reset();
    if (gMainWindow)
    {
        SDL_Window* window = gMainWindow;
        gMainWindow = nullptr;
        gDXCore.releaseDevice();
        qmplat::destroyWindow(window);
    }
    qmplat::shutdownVideo();
}

// One axis of a centred window: a window larger than the desktop takes the desktop's whole span.
void centreOnAxis(int desktopStart, int desktopEnd, int size, int& start, int& end)
{
    if (size > desktopEnd - desktopStart)
    {
        start = desktopStart;
        end = desktopEnd;
    }
    else
    {
        start = desktopStart + (desktopEnd - desktopStart - size) / 2;
        end = start + size;
    }
}
} // namespace

namespace
{
// The display went away under the program (its X server ended): nothing may ask it for anything again, so
// the ordinary exit, which closes the windows and the device, cannot run. What a close saves is saved
// here, and the process ends at once.
void endAfterTheDisplayWasLost(const char* cause)
{
    logMessage(std::string("The display went away (") + cause +
                   "): the campaign and its state are saved, and Quillmoor exits",
               kLogRuntime, kLogError);
    const bool saved = saveWithoutTheDisplay();
    flushRepeatedLogLines(true);
    logMessage(saved ? "Quillmoor exiting: the display was lost"
                     : "Quillmoor exiting: the display was lost, and the campaign could not be saved",
               kLogRuntime, saved ? kLogNotice : kLogError);
    std::fflush(nullptr);
    _exit(saved ? 0 : 1);
}
} // namespace

[[noreturn]] void endProcess(int exitCode)
{
    releaseLoadedData();
    shutdownProcess();
    std::fflush(nullptr);
    std::exit(exitCode);
}

void invalidateMainWindow()
{
    gDXCore.invalidateAll();
}

void checkUpdaterReplaced()
{
    if (!fileExists("Patchrunner.exe.new"))
        return;
    qmplat::showMessageBox(
        nullptr,
        "The Quillmoor Updater program has been updated.\nIt will be restarted to make sure "
        "the main Quillmoor\napplication and ruleset files are up to date.",
        "Updater Executable Updated", qmplat::kMbOk | qmplat::kMbIconInformation);
    runUpdater(false, false);
    endProcess(0);
}

void seedRandomGenerator()
{
    std::random_device entropy;
    std::srand(entropy());
}

void initProcess()
{
    seedRandomGenerator();
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_COLLATE, "");
    gWindowTitle = "Quillmoor";
    gWindowClassName = "VANTOR";
}

void startNetworkAndImageLibraries()
{
    startImageLibrary();
}

void checkDataDirectoryWritable()
{
    std::string path = gDataDir + "QMAccessTest.txt";
    if (std::FILE* file = std::fopen(path.c_str(), "w"))
    {
        std::fclose(file);
        std::remove(path.c_str());
        return;
    }
    gDataDirWritable = false;
    logMessage("Unable to write to data directory (" + gDataDir + ")", kLogRuntime, kLogError);
    // There is no updater on this system to repair the folder: the user learns which it is and how to give
    // the program one it can write to, and the start goes on without a repair.
    const std::string elsewhere = dataDirFromSetting()
                                      ? "or name another folder in the DataDir setting"
                                      : "or set XDG_DATA_HOME to a folder you can write to (the data "
                                        "then lives in its quillmoor folder)";
    qmplat::showMessageBox(gMainWindow,
                           "Unable to write to data directory:\n" + qmplat::pathForDisplay(gDataDir) +
                               "\n\nMake this folder one you can write to, " + elsewhere +
                               ", and start Quillmoor again. Until then nothing can be saved.",
                           "Permissions error", qmplat::kMbOk | qmplat::kMbIconError);
}

void centerMainWindow()
{
    centreMainWindowIn(qmplat::getDesktopRect());
}

void centreMainWindowIn(const qmplat::SRect& desktop)
{
    if (!gMainWindow)
        return;
    qmplat::SRect window = qmplat::getWindowRect(gMainWindow);
    qmplat::SRect placed;
    centreOnAxis(desktop.left, desktop.right, window.width(), placed.left, placed.right);
    centreOnAxis(desktop.top, desktop.bottom, window.height(), placed.top, placed.bottom);
    qmplat::setWindowRect(gMainWindow, placed);
}

void minimumClientSize(SDL_Window* window, int& width, int& height)
{
    width = interfaceMinimumWidth();
    height = interfaceMinimumHeight();
    if (!window)
        return;
    // A window never needs to be larger than the usable desktop of its monitor, frame included: a window
    // system keeps a window at its least size, so a larger one would put the window's edges, and what the
    // interface lays out along them, off the screen for good (maximized too).
    int roomWidth = 0, roomHeight = 0;
    clientRoomOnMonitor(window, roomWidth, roomHeight);
    width = std::max(1, std::min(width, roomWidth));
    height = std::max(1, std::min(height, roomHeight));
}

void minimumWindowSize(SDL_Window* window, int& width, int& height)
{
    minimumClientSize(window, width, height);
    if (!window)
        return;
    const qmplat::SRect frame = frameOf(window);
    width += frame.left + frame.right;
    height += frame.top + frame.bottom;
}

void setChosenUiScale(float scale)
{
    gChosenUiScale = scale;
    gUiScale = interfaceScaleForDesktop();
}

bool updateInterfaceScale()
{
    const float scale = interfaceScaleForDesktop();
    if (scale == gUiScale)
        return false;
    gUiScale = scale;
    applyMinimumWindowSize();
    // The back buffer, the desktop's layout and the mouse's units follow at the next pass.
    gAppState.resizePending = true;
    return true;
}

void applyMinimumWindowSize()
{
    if (!gMainWindow)
        return;
    int width = 0, height = 0;
    minimumClientSize(gMainWindow, width, height);
    qmplat::setMinimumClientSize(gMainWindow, width, height);
}

void fitMainWindowOnMonitor(SDL_Window* window)
{
    const qmplat::SRect monitor = qmplat::getWindowMonitorUsableRect(window);
    const qmplat::SRect current = qmplat::getWindowRect(window);
    qmplat::SRect placed = current;
    auto fitAxis = [](int areaStart, int areaEnd, int& start, int& end)
    {
        const int size = std::min(end - start, areaEnd - areaStart);
        start = std::clamp(start, areaStart, areaEnd - size);
        end = start + size;
    };
    fitAxis(monitor.left, monitor.right, placed.left, placed.right);
    fitAxis(monitor.top, monitor.bottom, placed.top, placed.bottom);
    if (placed.left != current.left || placed.top != current.top || placed.right != current.right ||
        placed.bottom != current.bottom)
        qmplat::setWindowRect(window, placed);
}

void createMainWindow()
{
    std::string error;
    if (!qmplat::initVideo(error))
    {
        logStartupFailure("Unable to open a display: " + error);
        return;
    }
    qmplat::setDisplayLostHandler(&endAfterTheDisplayWasLost);
    gMainWindow = qmplat::createWindow(gWindowTitle, 0, 0, int(1024 * gUiScale), int(768 * gUiScale),
                                       qmplat::kWindowOpenGl | qmplat::kWindowResizable, false, error);
    if (!gMainWindow)
    {
        logStartupFailure("Unable to create the main window: " + error);
        return;
    }
    qmplat::setQuitRequestTarget(gMainWindow);
    installMainWindowInput(gMainWindow);
    qmplat::setCursorShape(155);
    // The launcher comes first: at the scale the monitor holds it at.
    gUiScale = interfaceScaleForDesktop();
    applyMinimumWindowSize();
    centerMainWindow();
}

namespace
{
void showDeviceError(const std::string& caption, const std::string& text)
{
    logMessage(caption + ": " + text, kLogRuntime, kLogError);
    qmplat::showMessageBox(nullptr, text, caption, qmplat::kMbOk | qmplat::kMbIconError);
}
} // namespace

void initGraphicsAndCom(SDL_Window* window)
{
    CDXCore::setErrorReporter(&showDeviceError);
    gDXCore.setFullScreen(gFullScreenOption);
    gDXCore.setFullRedraw(gFullRedrawOption);
    if (!window || gDXCore.createDevice(window) != 0)
    {
        qmplat::showMessageBox(nullptr, "Could not initialize graphics system!", "Error!",
                               qmplat::kMbOk | qmplat::kMbIconError);
        endProcess(-1);
    }
    // What runs in place of Direct3D and COM: the OpenGL device and the platform layer's services.
    logMessage("OpenGL device started: " + gDXCore.describeDevice(), kLogRuntime, kLogNotice);
    const std::string opener = qmplat::findDesktopOpener();
    logMessage(
        "Platform services started: " + qmplat::describeVideo() +
            "; windows, input, timers, message boxes and the clipboard through SDL, links and folders " +
            (opener.empty() ? "logged to be opened by hand (no xdg-open found)" : "through " + opener),
        kLogRuntime, kLogNotice);
    // A pen tablet where the display has one; otherwise it stays absent without a word.
    qmplat::gTabletManager.init(window);
}

void showMainWindow(SDL_Window* window)
{
    if (!window)
        return;
    gAppState.gesturesAvailable = qmplat::gesturesAvailable();
    qmplat::showWindow(window);
    qmplat::raiseWindow(window);
    if (gFullScreenOption)
    {
        qmplat::maximizeWindow(window);
        qmplat::setWindowBorderlessFull(window, true);
        return;
    }
    placeMainWindowOnDesktop(window);
}

void placeMainWindowOnDesktop(SDL_Window* window)
{
    qmplat::SRect desktop = qmplat::getDesktopRect();
    qmplat::SRect frame = frameOf(window);
    int minWidth = frame.left + frame.right + interfaceMinimumWidth();
    int minHeight = frame.top + frame.bottom + interfaceMinimumHeight();
    if (!(desktop.width() >= minWidth && desktop.height() >= minHeight))
    {
        // Through the window procedure, as the program menu asks: without a window manager nobody else
        // would make the window cover the work area.
        qmplat::postMessage(window, qmplat::kWmSysCommand, qmplat::kScMaximize, 0);
        return;
    }
    fitMainWindowOnMonitor(window);
}

void placeMainWindowOnceFramed()
{
    // A window manager tells the size of its frame some moments after the window is shown; the window is
    // placed again once, with its frame, so that it lies whole on the desktop as the first placing meant.
    if (gAppState.mainWindowFramed || !gMainWindow || qmplat::isWindowMinimized(gMainWindow))
        return;
    // A window shown maximized has its place; restored later, it goes where the user puts it.
    if (gFullScreenOption || qmplat::isWindowMaximized(gMainWindow))
    {
        gAppState.mainWindowFramed = true;
        testTrace("window placed");
        return;
    }
    const qmplat::SRect frame = qmplat::getWindowFrame(gMainWindow);
    if (frame.left <= 0 && frame.top <= 0 && frame.right <= 0 && frame.bottom <= 0)
        return;
    gAppState.mainWindowFramed = true;
    // The least size, and the launcher's scale, left room for the frame before it was known.
    if (!updateInterfaceScale())
        applyMinimumWindowSize();
    placeRestoredWindowWithFrame();
    fitMainWindowOnMonitor(gMainWindow);
    testTrace("window placed");
    // Where the window's client area now lies: until the window manager has moved it there, a point taken
    // on the window lands off by the distance still to go.
    const qmplat::SRect placed = qmplat::getWindowRect(gMainWindow);
    const qmplat::SRect around = qmplat::getWindowFrame(gMainWindow);
    testTrace("main window placed with its frame at " + std::to_string(placed.left + around.left) + "," +
              std::to_string(placed.top + around.top));
}

void runDeferredUpdates()
{
    placeMainWindowOnceFramed();
    if (!gAppState.resizePending)
        return;
    int width = 0, height = 0;
    qmplat::getClientSize(gMainWindow, width, height);
    gDXCore.onWindowResized(width, height);
    desktopDrawSeam()->refreshLayout();
    diceSceneSeam()->returnAllDiceToRest();
    gAppState.resizePending = false;
}

bool renderFrame()
{
    if (!gMainWindow || qmplat::isWindowMinimized(gMainWindow))
        return false;
    CGraphics* graphics = gDXCore.beginFrame();
    if (!graphics)
        return false;
    RECT client = gDXCore.uiClientRect();
    IDesktopDraw* desktop = desktopDrawSeam().get();
    desktop->drawDesktopFrame(*graphics, client);
    desktop->drawHotKeyBar(*graphics);
    desktop->drawPanels(*graphics);
    tokenFloaterSeam()->drawFloaters(*graphics);
    desktop->drawWindows(*graphics);
    // No three-dimensional dice over a modal window; the tooltip, drag label and menu stay on top.
    if (!hostModalWindowShown())
        gDXCore.renderScene();
    drawInputOverlays(*graphics);
    gDXCore.endFrame();
    return true;
}

namespace
{
// The share of an idle pass that a requested sweep of the script state's garbage may take.
constexpr uint32_t kGarbageStepMs = 2;

// How often an idle pass gives the heap's free pages back: a session's drawing, chat and saves free many
// small blocks among long-lived ones, and without it the program's memory keeps their high water.
constexpr uint64_t kHeapReturnMs = 30000;

void returnFreeHeapNowAndThen()
{
    static uint64_t gLastReturn = qmplat::tickCount();
    const uint64_t now = qmplat::tickCount();
    if (now - gLastReturn < kHeapReturnMs)
        return;
    gLastReturn = now;
    qmplat::returnFreeHeapPages();
}
} // namespace

void pumpWindowMessages()
{
    bool quit = false;
    while (!quit && dispatchNextMessage(quit))
    {
    }
    if (quit)
        gAppState.quitRequested = true;
}

int runApplication(const std::string& commandLine)
{
    installServices();
    checkUpdaterReplaced();
    initProcess();
    startNetworkAndImageLibraries();
    loadStartupSettings();
    startChatTrace();
    checkDataDirectoryWritable();
    parseCommandLine(commandLine);
    // "r" also makes tokens on maps and in the bag hit anywhere in their rectangle.
    CTokenLayer::setRectangleHits(gFullRedrawOption);
    createMainWindow();
    initGraphicsAndCom(gMainWindow);
    // Before the launcher lists the rulesets, so that a first start already offers the shipped ones.
    CRulesetInstaller::installShipped(gProgramDir + "rulesets/", gDataDir + "rulesets/");
    CModuleInstaller::installShipped(gProgramDir + "modules/", gDataDir + "modules/");
    switchMode(kModeSwitchStart, false, false);
    if (gAppState.closeDeferred && gMainWindow)
    {
        gAppState.closeDeferred = false;
        qmplat::postMessage(gMainWindow, qmplat::kWmClose, 0, 0);
    }
    showMainWindow(gMainWindow);
    // The first idle pass draws the whole window.
    invalidateMainWindow();
    runMainLoop();
    reportMainLoopWakeUps();

    switchMode(kModeSwitchExit, false, false);
    stopImageLibrary();
    flushRepeatedLogLines(true);
    shutdownProcess();
    // Whoever ended the program (a person, a session manager, a service) learns that its changes are
    // lost: console.log alone is read by nobody at that moment.
    if (gAppState.exitSaveFailed)
    {
        std::fprintf(stderr,
                     "Quillmoor: the campaign could not be saved on the way out; the changes of this "
                     "session since the last save are lost (console.log in %s says why).\n",
                     gDataDir.c_str());
        return 1;
    }
    return 0;
}

void runMainLoop()
{
    while (!gAppState.quitRequested)
    {
        if (gMainWindow)
            qmplat::setTimer(gMainWindow, kTimerTick, 30);
        qmplat::SMessage message;
        bool sawQuit = qmplat::peekMessage(message, false) && message.message == qmplat::kWmQuit;
        // A quit taken from the queue by pumpWindowMessages (a long step inside a message) also ends
        // the pass; otherwise the loop would go on without a window.
        while (!sawQuit && !gAppState.quitRequested)
        {
            if (gAppState.reloadRulesetPending || gAppState.reloadDataPending)
            {
                // A ruleset that asks for a reload each time it loads would keep the queue waiting for
                // ever: a close (the window's button, SIGTERM) or a quit is taken from behind the reload.
                takeWaitingClose(sawQuit);
                break;
            }
            noteMainLoopWakeUp();
            if (!dispatchNextMessage(sawQuit))
            {
                runDeferredUpdates();
                stepCampaignSave();
                stepScriptGarbageSweep(kGarbageStepMs);
                diceSceneSeam()->update();
                flushRepeatedLogLines(false);
                qmplat::updateConsoleWindow();
                qmplat::reapChildProcesses();
                returnFreeHeapNowAndThen();
                for (const std::string& error : qmplat::takeWindowSystemErrors())
                    logMessage(error, kLogRuntime, kLogWarning);
                if (!renderFrame())
                    qmplat::waitForEvents(30);
                traceIdlePass();
            }
        }
        if (sawQuit)
            gAppState.quitRequested = true;
        if (gAppState.reloadRulesetPending || gAppState.reloadDataPending)
        {
            bool ruleset = gAppState.reloadRulesetPending;
            bool data = gAppState.reloadDataPending;
            gAppState.reloadRulesetPending = gAppState.reloadDataPending = false;
            switchMode(kModeSwitchReload, ruleset, data);
            if (gAppState.maximizeDeferredBySwitch && gMainWindow)
                qmplat::postMessage(gMainWindow, qmplat::kWmSysCommand, qmplat::kScMaximize, 0);
            gAppState.maximizeDeferredBySwitch = false;
        }
        // The close that waited for the reload is carried out now, not posted behind a reload the switch
        // may have asked for again; without its main window the program ends.
        if (gAppState.closeDeferred)
        {
            gAppState.closeDeferred = false;
            if (gMainWindow)
            {
                qmplat::SMessage close;
                close.window = gMainWindow;
                close.message = qmplat::kWmClose;
                dispatchMessage(close);
            }
            if (!gMainWindow)
                gAppState.quitRequested = true;
        }
    }
}
