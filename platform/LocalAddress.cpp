/*
 * Collects IPv4 addresses from two sources, the resolver and the interface list, and puts both
 * through the same filter and duplicate check. The interfaces are read only when the name gives no
 * usable address. A failed system call yields no addresses rather than an error, so callers must
 * expect an empty result.
 */
#include "platform/LocalAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace qmplat
{
namespace
{
// 127.0.0.0/8 and 0.0.0.0 name no address that another computer could reach.
bool isUsable(const in_addr& address)
{
    uint32_t value = ntohl(address.s_addr);
    return value != 0 && (value >> 24) != 127;
}

std::string dotted(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

void addOnce(std::vector<std::string>& list, const std::string& text)
{
    // A linear search keeps the order of discovery, which decides what getLocalAddressText
    // returns.
    for (const std::string& known : list)
    {
        if (known == text)
            return;
    }
    list.push_back(text);
}
} // namespace

std::vector<std::string> getLocalAddresses()
{
    std::vector<std::string> addresses;
    char name[129] = {};
    // The last byte stays zero, so a name cut short is still terminated.
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // One socket type keeps the resolver from listing each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &found) == 0)
        {
            for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
            {
                const in_addr& address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
                if (isUsable(address))
                    addOnce(addresses, dotted(address));
            }
            freeaddrinfo(found);
        }
    }
    if (!addresses.empty())
        return addresses;
    return getInterfaceAddresses();
}

std::vector<std::string> getInterfaceAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return addresses;
    for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next)
    {
        // An interface may have no address at all, so the null test must precede the family test.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            !(entry->ifa_flags & IFF_UP))
            continue;
        const in_addr& address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (isUsable(address))
            addOnce(addresses, dotted(address));
    }
    freeifaddrs(interfaces);
    return addresses;
}

std::string getLocalAddressText()
{
    std::vector<std::string> addresses = getLocalAddresses();
    return addresses.empty() ? std::string() : addresses.front();
}
} // namespace qmplat
