// This computer's IPv4 addresses as dotted text: those its name is registered under, without loopback
// addresses (Debian lists the name under 127.0.1.1), else those of the interfaces that are up.
#pragma once

#include <string>
#include <vector>

namespace qmplat
{
std::vector<std::string> getLocalAddresses();
// Those of the interfaces that are up, without loopback addresses (no name is looked up).
std::vector<std::string> getInterfaceAddresses();
// The first of them, or the empty text.
std::string getLocalAddressText();
} // namespace qmplat
