/*
 * Works out broadcast addresses from a network snapshot, as numbers in host order or as text.
 */
#include "dmx/artnet/local_network.h"

namespace bl::dmx::artnet {

std::uint32_t _directed_broadcast(const LocalIpv4& iface)
{
    if (iface.broadcast != 0)
        return iface.broadcast;
    return iface.address | ~iface.netmask;
}

std::optional<std::string> _broadcast_destination(const BindSelection& bind, const LocalNetworkSnapshot& net)
{
    if (!bind.selected)
        return std::string("255.255.255.255");
    if (!bind.valid)
        return std::nullopt;
    const LocalIpv4* iface = net.interface_with(bind.address);
    // No fallback to the limited broadcast here.
    if (!iface)
        return std::nullopt;
    return ipv4_to_text(_directed_broadcast(*iface));
}

}  // namespace bl::dmx::artnet
