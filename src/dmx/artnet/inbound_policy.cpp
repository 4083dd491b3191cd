#include "dmx/artnet/inbound_policy.h"

namespace bl::dmx::artnet {

bool _from_this_host(const LocalNetworkSnapshot& net, const PacketSource& from)
{
    return net.is_local(from.address);
}

bool _arrived_in_scope(const BindSelection& bind, const LocalNetworkSnapshot& net, const PacketSource& from)
{
    if (!bind.selected)
        return true;
    if (_from_this_host(net, from))
        return true;
    const LocalIpv4* iface = bind.valid ? net.interface_with(bind.address) : nullptr;
    if (!iface)
        return false;
    // Without the arrival interface (a platform without IP_PKTINFO) the bind subnet is the nearest scope.
    if (from.ifindex == 0)
        return (from.address & iface->netmask) == (iface->address & iface->netmask);
    return from.ifindex == iface->index;
}

bool _on_bind_subnet(const BindSelection& bind, const LocalNetworkSnapshot& net, const PacketSource& from)
{
    if (!bind.selected)
        return true;
    const LocalIpv4* iface = bind.valid ? net.interface_with(bind.address) : nullptr;
    return iface && (from.address & iface->netmask) == (iface->address & iface->netmask);
}

}  // namespace bl::dmx::artnet
