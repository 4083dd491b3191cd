/*
 * Keeps a short-lived, shared copy of the interface list and uses it to decide whether a datagram
 * belongs to the chosen bind interface. snapshot() hands out an immutable list and replaces it as
 * a whole, so a caller can go on reading the one it holds while another thread refreshes.
 * BindSelection::parse turns the bind text into flags once, and arrived_on_bind_interface combines
 * them with a snapshot for each datagram.
 */
#include "dmx/local_network.h"

#include "core/log.h"

#include <chrono>

namespace bl::dmx {

namespace {

log::Logger& logger() { return log::get_logger("dmx.interfaces"); }

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool LocalNetworkSnapshot::is_local(std::uint32_t address) const { return interface_with(address) != nullptr; }

const LocalIpv4* LocalNetworkSnapshot::interface_with(std::uint32_t address) const
{
    for (const auto& iface : interfaces)
        if (iface.address == address)
            return &iface;
    return nullptr;
}

LocalNetwork::LocalNetwork(Lister lister, Clock clock, double max_age_seconds)
    : lister_(std::move(lister)), clock_(clock ? std::move(clock) : Clock(steady_seconds)), max_age_(max_age_seconds)
{}

std::shared_ptr<LocalNetwork> LocalNetwork::host()
{
    static const auto instance = std::make_shared<LocalNetwork>();
    return instance;
}

std::shared_ptr<const LocalNetworkSnapshot> LocalNetwork::snapshot()
{
    // Held across the listing too: threads that find the list expired together wait for one query
    // and then share its result.
    std::lock_guard lock(mutex_);
    const double now = clock_();
    // A clock reading before taken_at_ counts as expired, as the negative age would otherwise pass
    // for fresh.
    if (current_ && now - taken_at_ < max_age_ && now >= taken_at_)
        return current_;
    // A failed query is no proof that the interfaces went: taking it as "none" would refuse all input
    // and hold broadcast output until the next listing. The next try comes one age later.
    taken_at_ = now;
    try {
        auto fresh = std::make_shared<LocalNetworkSnapshot>();
        fresh->interfaces = lister_();
        // Reached only when the lister returned, so a throw leaves the previous list in place.
        current_ = std::move(fresh);
        if (failing_) {
            failing_ = false;
            logger().info("Interface query works again");
        }
    } catch (...) {
        if (!current_)
            current_ = std::make_shared<LocalNetworkSnapshot>();
        if (!failing_) {
            failing_ = true;
            logger().log_error(log::Level::Warning, std::current_exception(),
                               "Interface query failed — keeping the last list (%d address(es))",
                               current_->interfaces.size());
        }
    }
    return current_;
}

BindSelection BindSelection::parse(const std::string& bind_ip)
{
    BindSelection out;
    out.text = bind_ip;
    std::uint32_t address = 0;
    out.valid = ipv4_from_text(bind_ip, address);
    out.address = address;
    // Unreadable text still counts as a selection: "abc" gives selected without valid, which later
    // matches no interface instead of opening the input to all of them.
    out.selected = !bind_ip.empty() && !(out.valid && address == 0);
    return out;
}

bool arrived_on_bind_interface(const BindSelection& bind, const LocalNetworkSnapshot& net, std::uint32_t source,
                               unsigned ifindex)
{
    if (!bind.selected)
        return true;
    if (net.is_local(source))
        return true;
    const LocalIpv4* iface = bind.valid ? net.interface_with(bind.address) : nullptr;
    // Covers unreadable bind text and an address no interface holds at present; only this host's
    // own datagrams pass then.
    if (!iface)
        return false;
    // Without the arrival interface (a platform without IP_PKTINFO) the bind subnet is the nearest scope.
    if (ifindex == 0)
        return (source & iface->netmask) == (iface->address & iface->netmask);
    return ifindex == iface->index;
}

}  // namespace bl::dmx
