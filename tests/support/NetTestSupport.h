// Network fixtures: users listed by the network manager without connections (held, so that no step drops
// them), for tests that check what the host sends to whom; the file token of a login's answer.
#pragma once

#include <string>
#include <vector>

class CNetMessage;

// Creates the manager when none exists (in the session's current mode) and makes these the listed users.
void setConnectedUsers(const std::vector<std::string>& names);
// The token an accepted login's answer ("CONNR") hands out for file requests; empty in any other answer.
std::string fileTokenOfLoginAnswer(const CNetMessage& answer);
// The key its reconnections carry, which an accepted login's answer ("CONNR") hands out; empty without one.
std::string reconnectKeyOfLoginAnswer(const CNetMessage& answer);
