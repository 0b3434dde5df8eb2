/*
 * Writes the same notice to the log, as a warning, and to a message box; neither argument changes
 * the outcome.
 */
#include "app/Updater.h"

#include "base/Log.h"
#include "platform/Dialog.h"

bool runUpdater(bool settingsMode, bool repairData)
{
    (void)settingsMode;
    (void)repairData;
    logMessage("The Quillmoor Updater is not available on this system.", kLogRuntime, kLogWarning);
    qmplat::showMessageBox(nullptr, "The Quillmoor Updater is not available on this system.", "Quillmoor",
                           qmplat::kMbOk | qmplat::kMbIconInformation);
    return false;
}
