// The launcher's script side, in the small form the start-up needs: the saved connection history.
// The launcher subsystem grows it.
#pragma once

#include <string>
#include <vector>

class CLauncherScript
{
public:
    // Reads the saved connection history (user values "History" + index) into the launcher's list.
    static void loadConnectionHistory();
    static const std::vector<std::string>& getConnectionHistory();
};
