// What the launcher asks of the application shell: reloading into a session, the main window and the
// separate updater program. app/ installs the implementation.
#pragma once

#include "base/Seam.h"

#include <string>

class ILauncherApp
{
public:
    virtual ~ILauncherApp() = default;
    // Asks the main loop to reload the ruleset and the data (the mode switch enters the session).
    virtual void requestReload(bool reloadRuleset, bool reloadData) = 0;
    // Restores the main window from the minimised or maximised state.
    virtual void restoreMainWindow() = 0;
    // Closes the main window, which ends the program through its normal shutdown.
    virtual void closeMainWindow() = 0;
    // Starts the updater in its settings or update mode; false when it did not start.
    virtual bool runUpdater(bool settingsMode) = 0;
    // Ends the process at once with exit code 0 (after the updater took over).
    virtual void exitProcess() = 0;
    // Shows a local document (the licence page written to the temporary folder).
    virtual void openDocument(const std::string& path) = 0;
};

CSeam<ILauncherApp>& launcherAppSeam();
