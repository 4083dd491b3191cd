#pragma once

// Which datagrams the listeners take as input. The endpoint is bound to all interfaces and hears every
// host on every network, so each listener narrows that down to its bind address's interface.

#include "dmx/artnet/endpoint.h"
#include "dmx/artnet/local_network.h"

namespace bl::dmx::artnet {

// True when the datagram was sent by this host (from any of its addresses, not only the bind address).
bool _from_this_host(const LocalNetworkSnapshot& net, const PacketSource& from);

// With no bind address selected, true; otherwise true only for datagrams that arrived on the interface
// holding the bind address (from its subnet, where the arrival interface is unknown). Datagrams of this
// host's own come in over loopback and are let through.
bool _arrived_in_scope(const BindSelection& bind, const LocalNetworkSnapshot& net, const PacketSource& from);

// With no bind address selected, true; otherwise true only when the source lies on the bind address's
// subnet.
bool _on_bind_subnet(const BindSelection& bind, const LocalNetworkSnapshot& net, const PacketSource& from);

}  // namespace bl::dmx::artnet
