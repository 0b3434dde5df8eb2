// The separate updater program. There is none on this system: asking for it says so.
#pragma once

// Shows that the updater is not available and returns false (nothing is started).
bool runUpdater(bool settingsMode, bool repairData);
