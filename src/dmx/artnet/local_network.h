#pragma once

// This host's interfaces as the Art-Net units see them (the shared snapshot and bind selection of
// dmx/local_network.h), and where broadcast output goes for a bind address.

#include "dmx/artnet/clock.h"
#include "dmx/local_network.h"

#include <cstdint>
#include <optional>
#include <string>

namespace bl::dmx::artnet {

using dmx::BindSelection;
using dmx::LocalNetwork;
using dmx::LocalNetworkSnapshot;

// The directed broadcast address of an interface: its own broadcast address, or the address with every
// host bit set when it has none (loopback).
std::uint32_t _directed_broadcast(const LocalIpv4& iface);

// Where broadcast traffic goes for this bind address: the limited broadcast 255.255.255.255 when no
// interface is selected, so that only the choice of "none" lets the system pick the card; otherwise the
// selected interface's directed broadcast, and nothing when no interface holds the address any more.
std::optional<std::string> _broadcast_destination(const BindSelection& bind, const LocalNetworkSnapshot& net);

}  // namespace bl::dmx::artnet
