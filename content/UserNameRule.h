// The rule a host applies to the names its players log in with, told before joining: the launcher checks on
// its own what no one in the session changes (an empty name, a long one, characters the host's rule for
// names would change) and says which part of the name is the trouble.
#pragma once

#include <string>

// Why a host would refuse the user name whoever is in its session, as a sentence that quotes the name;
// empty when it would take it.
std::string whyUserNameRefused(const std::string& name);
