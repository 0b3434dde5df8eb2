#include "base/Globals.h"

std::string gDataDir;
std::string gProgramDir;
float gUiScale = 1.0f;
int gGamePort = 1802;
