#pragma once

// This host's IPv4 interfaces as the Art-Net units need them on every datagram and tick: a snapshot
// re-read from the system at most once a second, shared by every thread.

#include "dmx/artnet/clock.h"
#include "dmx/local_interfaces.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bl::dmx::artnet {

struct LocalNetworkSnapshot {
    std::vector<LocalIpv4> interfaces;

    // True when the address (host order) is one of this host's own.
    bool is_local(std::uint32_t address) const;
    // The interface entry that holds the address, or null.
    const LocalIpv4* interface_with(std::uint32_t address) const;
};

class LocalNetwork {
public:
    using Lister = std::function<std::vector<LocalIpv4>()>;

    explicit LocalNetwork(Lister lister = list_local_ipv4, MonotonicClock clock = monotonic_seconds,
                          double max_age_seconds = 1.0);

    // The host's real interfaces, one instance for the process.
    static std::shared_ptr<LocalNetwork> host();

    // The current snapshot, re-listed first when it is older than the maximum age. Never null.
    std::shared_ptr<const LocalNetworkSnapshot> snapshot();

private:
    Lister lister_;
    MonotonicClock clock_;
    double max_age_;
    std::mutex mutex_;
    std::shared_ptr<const LocalNetworkSnapshot> current_;
    double taken_at_ = 0.0;
};

// A bind address as the engine passes it: empty (or 0.0.0.0) when no interface is selected.
struct BindSelection {
    std::string text;
    bool selected = false;
    bool valid = false;          // the text is a dotted quad
    std::uint32_t address = 0;   // host order, when valid

    static BindSelection parse(const std::string& bind_ip);
};

// The directed broadcast address of an interface: its own broadcast address, or the address with every
// host bit set when it has none (loopback).
std::uint32_t _directed_broadcast(const LocalIpv4& iface);

// Where broadcast traffic goes for this bind address: the limited broadcast 255.255.255.255 when no
// interface is selected, so that only the choice of "none" lets the system pick the card; otherwise the
// selected interface's directed broadcast, and nothing when no interface holds the address any more.
std::optional<std::string> _broadcast_destination(const BindSelection& bind, const LocalNetworkSnapshot& net);

}  // namespace bl::dmx::artnet
