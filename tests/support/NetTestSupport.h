// Network fixtures: users listed by the network manager without connections (held, so that no step drops
// them), for tests that check what the host sends to whom.
#pragma once

#include <string>
#include <vector>

// Creates the manager when none exists (in the session's current mode) and makes these the listed users.
void setConnectedUsers(const std::vector<std::string>& names);
