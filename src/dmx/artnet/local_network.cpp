#include "dmx/artnet/local_network.h"

namespace bl::dmx::artnet {

bool LocalNetworkSnapshot::is_local(std::uint32_t address) const
{
    return interface_with(address) != nullptr;
}

const LocalIpv4* LocalNetworkSnapshot::interface_with(std::uint32_t address) const
{
    for (const auto& iface : interfaces)
        if (iface.address == address)
            return &iface;
    return nullptr;
}

LocalNetwork::LocalNetwork(Lister lister, MonotonicClock clock, double max_age_seconds)
    : lister_(std::move(lister)), clock_(std::move(clock)), max_age_(max_age_seconds)
{
}

std::shared_ptr<LocalNetwork> LocalNetwork::host()
{
    static const auto instance = std::make_shared<LocalNetwork>();
    return instance;
}

std::shared_ptr<const LocalNetworkSnapshot> LocalNetwork::snapshot()
{
    std::lock_guard lock(mutex_);
    const double now = clock_();
    if (!current_ || now - taken_at_ >= max_age_ || now < taken_at_) {
        auto fresh = std::make_shared<LocalNetworkSnapshot>();
        fresh->interfaces = lister_();
        current_ = std::move(fresh);
        taken_at_ = now;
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
    out.selected = !bind_ip.empty() && !(out.valid && address == 0);
    return out;
}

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
    if (!iface)
        return std::nullopt;
    return ipv4_to_text(_directed_broadcast(*iface));
}

}  // namespace bl::dmx::artnet
