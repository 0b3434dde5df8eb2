// Connects the layers: every interface that a lower layer declares for a call upwards gets its
// implementation here, in one place, at start-up. Tests call it too, so that they run with the
// program's own wiring; a test may then install a recorder over one seam and put the previous back.
#pragma once

#include <string>
#include <vector>

void installServices();
// The names of the seams that have no implementation installed; empty after installServices.
std::vector<std::string> missingServices();
