#include "content/LauncherScript.h"

#include "io/Registry.h"

namespace
{
std::vector<std::string> gConnectionHistory;
}

void CLauncherScript::loadConnectionHistory()
{
    gConnectionHistory.clear();
    for (int index = 0;; ++index)
    {
        std::string entry = readUserRegistryString("History" + std::to_string(index), "");
        if (entry.empty())
            break;
        gConnectionHistory.push_back(entry);
    }
}

const std::vector<std::string>& CLauncherScript::getConnectionHistory()
{
    return gConnectionHistory;
}
