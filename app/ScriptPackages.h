// The system's script packages: the one list, in publishing order, that the script engine publishes
// from when a script state starts.
#pragma once

// Installs the list in the script engine; at start-up, before any script state exists.
void installScriptPackages();
