/*
 * Walks the linked list that getifaddrs allocates, keeps its IPv4 entries and copies each into a
 * LocalIpv4, so nothing returned points into the freed list. Addresses are turned into host byte
 * order on the way in, which lets callers mask and compare them as plain integers. The two text
 * helpers convert between that form and dotted quads.
 */
#include "dmx/local_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <system_error>

namespace bl::dmx {

std::vector<LocalIpv4> list_local_ipv4()
{
    std::vector<LocalIpv4> out;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    // One entry comes per address, so an interface with two IPv4 addresses yields two elements
    // with the same name and index.
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        LocalIpv4 e;
        e.name = a->ifa_name ? a->ifa_name : "";
        e.index = ::if_nametoindex(e.name.c_str());
        e.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if (a->ifa_netmask)
            e.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        // On a point-to-point link the same field holds the peer's address, hence the flag test
        // first.
        if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr)
            e.broadcast = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr);
        e.up = a->ifa_flags & IFF_UP;
        e.running = a->ifa_flags & IFF_RUNNING;
        e.loopback = a->ifa_flags & IFF_LOOPBACK;
        out.push_back(std::move(e));
    }
    ::freeifaddrs(list);
    return out;
}

std::string ipv4_to_text(std::uint32_t address)
{
    in_addr a{};
    a.s_addr = htonl(address);
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

bool ipv4_from_text(const std::string& text, std::uint32_t& address)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        address = 0;
        return false;
    }
    address = ntohl(a.s_addr);
    return true;
}

}  // namespace bl::dmx
