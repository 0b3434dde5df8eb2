#include "app/Settings.h"

#include "app/Application.h"
#include "app/Console.h"
#include "app/WindowProc.h"
#include "base/Globals.h"
#include "base/Log.h"
#include "base/ProgramDir.h"
#include "base/Util.h"
#include "content/LauncherScript.h"
#include "io/AtomicFile.h"
#include "io/FileUtil.h"
#include "io/Registry.h"
#include "io/SettingsStore.h"
#include "platform/Messages.h"
#include "platform/Window.h"
#include "protocol/NetManager.h"
#include "protocol/WebRequest.h"
#include "render/Bitmap.h"
#include "script/ScriptEngine.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

bool gFullScreenOption = false;
bool gFullRedrawOption = false;

namespace
{
// Whether the "DataDir" setting named the data directory.
bool gDataDirFromSetting = false;
// The largest interface scale, in percent, that start-up accepts from the settings.
constexpr uint32_t kMaxScalePercent = 1000;
// The longest time limit, in seconds, that start-up accepts for one call into scripts (a day).
constexpr uint32_t kMaxScriptTimeLimit = 86400;
// Megabytes.
constexpr uint32_t kMaxScriptMemoryLimit = 65536;
// Megabytes a client may download in one session (a terabyte).
constexpr uint32_t kMaxDownloadLimit = 1u << 20;
// Saved window coordinates beyond this are damaged settings, not a place on any screen.
constexpr long kMaxWindowCoordinate = 1000000;

// A "WindowPos" part as a decimal integer; false when it is out of any screen's range.
bool readWindowCoordinate(const std::string& text, int& out)
{
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < -kMaxWindowCoordinate || value > kMaxWindowCoordinate)
        return false;
    out = int(value);
    return true;
}

// The normal placement restored at start-up, kept until the window manager has framed the window: the
// saved rectangle holds the frame, which is not known before.
qmplat::SRect gRestoredPlacement;

// The restored rectangle as the main window's rectangle with its present frame, widened and heightened
// to the least window size from its left and top.
void applyRestoredPlacement()
{
    qmplat::SRect placed = gRestoredPlacement;
    int minWidth = 0, minHeight = 0;
    minimumWindowSize(gMainWindow, minWidth, minHeight);
    if (placed.width() < minWidth)
        placed.right = placed.left + minWidth;
    if (placed.height() < minHeight)
        placed.bottom = placed.top + minHeight;
    qmplat::setWindowRect(gMainWindow, placed);
}

std::string withTrailingSlash(std::string path)
{
    toForwardSlashes(path);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string currentDir()
{
    char buffer[1025];
    if (!getcwd(buffer, sizeof(buffer)))
        return {};
    return buffer;
}
// A save or an export that a crash or a kill cut short leaves its temporary file wherever it wrote: in the
// data directory (module archives, persistent tables, campaigns, the cache) or beside the settings files.
// No running program holds them any more.
void removeAbandonedTemporaryFiles()
{
    std::vector<std::string> folders = {gDataDir};
    if (std::string config = xdgConfigHome(); !config.empty())
        folders.push_back(config + "/quillmoor/");
    for (const std::string& folder : folders)
    {
        if (int removed = CAtomicFile::removeAbandonedTemporaryFiles(folder); removed > 0)
            logMessage("Removed " + std::to_string(removed) + " temporary file" + (removed == 1 ? "" : "s") +
                           " that an interrupted save left in " + folder,
                       kLogRuntime, kLogNotice);
    }
}
// A size setting (megabytes or megapixels) from 1 to most; out of range it is logged and the default used.
uint32_t readSizeSetting(const char* name, uint32_t fallback, uint32_t most)
{
    const uint32_t value = readRegistryDword(name, fallback);
    if (value >= 1 && value <= most)
        return value;
    logMessage(std::string(name) + " setting out of range (" + std::to_string(value) + "); using " +
                   std::to_string(fallback),
               kLogRuntime, kLogWarning);
    return fallback;
}
} // namespace

bool dataDirFromSetting()
{
    return gDataDirFromSetting;
}

std::string getExecutableDir()
{
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, size_t(length));
    return path.substr(0, path.rfind('/') + 1);
}

void loadStartupSettings()
{
    std::string dataDir = readRegistryString("DataDir");
    gDataDirFromSetting = !dataDir.empty();
    if (dataDir.empty())
    {
        // Without the setting the data lives in the user's XDG data folder, never in "/".
        std::string xdg = xdgDataHome();
        dataDir = xdg.empty() ? currentDir() + "/quillmoor-data" : xdg + "/quillmoor";
    }
    gDataDir = withTrailingSlash(dataDir);
    createDirectoriesForPath(gDataDir);
    // The folders a user puts pictures into exist from the first start, to be found where they are named.
    for (const char* folder : {"portraits/", "tokens/host/"})
        createDirectoriesForPath(gDataDir + folder);

    gProgramDir = findProgramDir(currentDir(), getExecutableDir());

    deleteConsoleLog();
    removeAbandonedTemporaryFiles();
    // 0 would size the window to nothing and divide by zero; a huge value overflows the pixel sizes.
    uint32_t scale = readRegistryDword("ScaleUI", 100);
    if (scale < 1 || scale > kMaxScalePercent)
    {
        logMessage("ScaleUI setting out of range (" + std::to_string(scale) + "); using 100", kLogRuntime,
                   kLogWarning);
        scale = 100;
    }
    setChosenUiScale(float(scale) / 100.0f);
    uint32_t scriptTimeLimit = readRegistryDword("ScriptTimeLimit", 10);
    if (scriptTimeLimit < 1 || scriptTimeLimit > kMaxScriptTimeLimit)
    {
        logMessage("ScriptTimeLimit setting out of range (" + std::to_string(scriptTimeLimit) + "); using 10",
                   kLogRuntime, kLogWarning);
        scriptTimeLimit = 10;
    }
    setScriptTimeLimit(scriptTimeLimit);
    uint32_t scriptMemoryLimit = readRegistryDword("ScriptMemoryLimit", 1024);
    if (scriptMemoryLimit < 16 || scriptMemoryLimit > kMaxScriptMemoryLimit)
    {
        logMessage("ScriptMemoryLimit setting out of range (" + std::to_string(scriptMemoryLimit) +
                       "); using 1024",
                   kLogRuntime, kLogWarning);
        scriptMemoryLimit = 1024;
    }
    setScriptMemoryLimit(uint64_t(scriptMemoryLimit) << 20);
    const uint32_t defaultDownloadLimit = uint32_t(CNetManager::kDefaultDownloadLimit >> 20);
    CNetManager::setDownloadLimit(
        uint64_t(readSizeSetting("JoinDownloadLimit", defaultDownloadLimit, kMaxDownloadLimit)) << 20);
    setPictureDecodeBudget(
        int64_t(readSizeSetting("PictureMaxMegapixels", uint32_t(kDefaultPictureMegapixels),
                                uint32_t(kMaxPictureMegapixels)))
        << 20);
    const uint32_t sessionMegapixels =
        readSizeSetting("PictureSessionMegapixels", uint32_t(kDefaultSessionPictureMegapixels),
                        uint32_t(kMaxSessionPictureMegapixels));
    setSessionPictureBudget(int64_t(sessionMegapixels) << 20);
    // Empty unless the user sets it: then no web service is asked anything.
    CWebRequest::setServiceAddress(readRegistryString(CWebRequest::kAddressSetting));
    gLauncherScript.loadConnectionHistory();
}

void parseCommandLine(const std::string& commandLine)
{
    std::string text = commandLine;
    std::string extra = readRegistryString("CommandLineParameters");
    if (!extra.empty())
        text += " " + extra;

    for (const std::string& token : splitString(text, " ", "-/"))
    {
        if (token.empty())
            continue;
        switch (token[0])
        {
        case 'p':
        {
            const char* digits = token.c_str() + 1;
            char* end = nullptr;
            errno = 0;
            long port = std::strtol(digits, &end, 10);
            // Beyond the TCP port range the listener would quietly take the number modulo 65536.
            if (end == digits || errno == ERANGE || port > 65535 || port < INT_MIN)
                break;
            if (port >= 1)
                gGamePort = int(port);
            break;
        }
        case 'f':
            gFullScreenOption = true;
            break;
        case 'r':
            gFullRedrawOption = true;
            break;
        case 'c':
            setConsoleAlwaysShow(true);
            break;
        default:
            break;
        }
    }
}

void restoreWindowPlacement()
{
    if (!gMainWindow)
        return;
    qmplat::SRect saved;
    std::vector<std::string> parts = splitString(readRegistryString("WindowPos"), ",", nullptr);
    if (parts.size() == 4 &&
        !(readWindowCoordinate(parts[0], saved.left) && readWindowCoordinate(parts[1], saved.top) &&
          readWindowCoordinate(parts[2], saved.right) && readWindowCoordinate(parts[3], saved.bottom)))
        saved = qmplat::SRect();
    bool fullScreen = readRegistryDword("WindowFullScreen", 0) != 0;

    if (fullScreen)
    {
        if (!saved.isEmpty())
        {
            int monitor = qmplat::getNearestMonitor(saved);
            if (monitor != 0)
            {
                qmplat::SRect area = qmplat::getMonitorRect(monitor);
                qmplat::SRect window = qmplat::getWindowRect(gMainWindow);
                qmplat::SRect placed;
                placed.left = window.width() > area.width() ? area.left
                                                            : area.left + (area.width() - window.width()) / 2;
                placed.right = window.width() > area.width() ? area.right : placed.left + window.width();
                placed.top = window.height() > area.height()
                                 ? area.top
                                 : area.top + (area.height() - window.height()) / 2;
                placed.bottom = window.height() > area.height() ? area.bottom : placed.top + window.height();
                qmplat::setWindowRect(gMainWindow, placed);
            }
        }
        qmplat::postMessage(gMainWindow, qmplat::kWmSysCommand, qmplat::kScMaximize, 0);
        return;
    }
    if (saved.isEmpty())
        return;
    qmplat::SRect screen = qmplat::getVirtualScreenRect();
    if (screen.width() < saved.width() || screen.height() < saved.height())
        return;
    qmplat::SRect placed = saved;
    if (placed.left < screen.left)
    {
        placed.right += screen.left - placed.left;
        placed.left = screen.left;
    }
    if (placed.top < screen.top)
    {
        placed.bottom += screen.top - placed.top;
        placed.top = screen.top;
    }
    qmplat::restoreWindow(gMainWindow);
    gRestoredPlacement = placed;
    applyRestoredPlacement();
}

bool placeRestoredWindowWithFrame()
{
    if (!gMainWindow || gRestoredPlacement.isEmpty())
        return false;
    applyRestoredPlacement();
    gRestoredPlacement = qmplat::SRect();
    return true;
}

void saveWindowPlacement()
{
    if (!gMainWindow)
        return;
    writeRegistryDword("WindowFullScreen", gAppState.windowMaximized ? 1 : 0, 0);
    qmplat::SRect rect = qmplat::getWindowRect(gMainWindow);
    writeRegistryString("WindowPos", std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                                         std::to_string(rect.right) + "," + std::to_string(rect.bottom));
}
