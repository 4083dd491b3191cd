/*
 * Answers the listeners' questions about a datagram's origin, using a network snapshot and bind
 * selection the caller passes in.
 */
#include "dmx/artnet/inbound_policy.h"

namespace bl::dmx::artnet {

bool _from_this_host(const LocalNetworkSnapshot& net, const PacketSource& from)
{
    return net.is_local(from.address);
}

bool _arrived_in_scope(const BindSelection& bind, const LocalNetworkSnapshot& net, const PacketSource& from)
{
    return arrived_on_bind_interface(bind, net, from.address, from.ifindex);
}

bool _on_bind_subnet(const BindSelection& bind, const LocalNetworkSnapshot& net, const PacketSource& from)
{
    if (!bind.selected)
        return true;
    const LocalIpv4* iface = bind.valid ? net.interface_with(bind.address) : nullptr;
    return iface && (from.address & iface->netmask) == (iface->address & iface->netmask);
}

}  // namespace bl::dmx::artnet
