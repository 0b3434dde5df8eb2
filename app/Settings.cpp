#include "app/Settings.h"

#include "app/FileUtil.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Registry.h"
#include "app/Util.h"
#include "content/LauncherScript.h"
#include "platform/Registry.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

bool gFullScreenOption = false;
bool gFullRedrawOption = false;

namespace
{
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
} // namespace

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
    if (dataDir.empty())
    {
        // Without the setting the data lives in the user's XDG data folder, never in "/".
        std::string xdg = qmplat::xdgDataHome();
        dataDir = xdg.empty() ? currentDir() + "/quillmoor-data" : xdg + "/quillmoor";
    }
    gDataDir = withTrailingSlash(dataDir);
    createDirectoriesForPath(gDataDir);

    std::string current = currentDir();
    if (!current.empty() && fileExists(withTrailingSlash(current) + "launcher.pak"))
        gProgramDir = withTrailingSlash(current);
    else
    {
        std::string executableDir = getExecutableDir();
        gProgramDir = executableDir.empty() ? withTrailingSlash(current) : executableDir;
    }

    deleteConsoleLog();
    gUiScale = float(readRegistryDword("ScaleUI", 100)) / 100.0f;
    CLauncherScript::loadConnectionHistory();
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
            if (end == digits || errno == ERANGE || port > INT_MAX || port < INT_MIN)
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
