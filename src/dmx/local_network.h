#pragma once

// This host's IPv4 interfaces as the receivers and senders need them on every datagram and tick: a
// snapshot re-read from the system at most once a second, shared by every thread; the bind address
// as the engine passes it; and the rule that tells which datagrams arrived on the chosen interface.

#include "dmx/local_interfaces.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bl::dmx {

struct LocalNetworkSnapshot {
    std::vector<LocalIpv4> interfaces;

    // True when the address (host order) is one of this host's own.
    bool is_local(std::uint32_t address) const;
    // The interface entry that holds the address, or null.
    const LocalIpv4* interface_with(std::uint32_t address) const;
};

class LocalNetwork {
public:
    // Throws when the system cannot be asked; the last list read is then kept.
    using Lister = std::function<std::vector<LocalIpv4>()>;
    using Clock = std::function<double()>;  // seconds, monotonic

    explicit LocalNetwork(Lister lister = list_local_ipv4, Clock clock = {}, double max_age_seconds = 1.0);

    // The host's real interfaces, one instance for the process.
    static std::shared_ptr<LocalNetwork> host();

    // The current snapshot, re-listed first when it is older than the maximum age. Never null and
    // never throws: a failed listing keeps the last good snapshot (empty before the first), is logged
    // once until a listing works again, and is retried once the maximum age has passed again.
    std::shared_ptr<const LocalNetworkSnapshot> snapshot();

private:
    Lister lister_;
    Clock clock_;
    double max_age_;
    std::mutex mutex_;
    std::shared_ptr<const LocalNetworkSnapshot> current_;
    double taken_at_ = 0.0;
    bool failing_ = false;
};

// A bind address as the engine passes it: empty (or 0.0.0.0) when no interface is selected.
struct BindSelection {
    std::string text;
    bool selected = false;
    bool valid = false;         // the text is a dotted quad
    std::uint32_t address = 0;  // host order, when valid

    static BindSelection parse(const std::string& bind_ip);
};

// With no bind address selected, true; otherwise true only for a datagram that arrived on the
// interface holding the bind address (`ifindex`, from IP_PKTINFO), or, where the arrival interface
// is unknown (0), that comes from its subnet. Datagrams this host sent itself come in over loopback
// and are let through: a console program on the show machine is input like any other.
bool arrived_on_bind_interface(const BindSelection& bind, const LocalNetworkSnapshot& net, std::uint32_t source,
                               unsigned ifindex);

}  // namespace bl::dmx
