/*
 * Builds the list of usable IPv4 interfaces and serves it from a process-wide cache. The host
 * source renders the system's entries as text; fetch_nics_raw drops those that are down, fills in
 * missing masks and broadcast addresses and sorts the rest. ipv4_nics returns the cached list
 * while it is fresh and otherwise queries and stores a new one. The cache variables are shared by
 * all threads and are touched only under cache_lock, which is not held during the query itself.
 */
#include "dmx/nic/nic_info.h"

#include "core/log.h"
#include "core/loose.h"
#include "dmx/local_interfaces.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace bl::dmx {

namespace {

log::Logger& logger() { return log::get_logger("ui.shared.network_config"); }

class HostInterfaceSource final : public InterfaceSource {
public:
    std::vector<InterfaceAddress> list() override
    {
        std::vector<InterfaceAddress> out;
        for (const LocalIpv4& e : list_local_ipv4()) {
            InterfaceAddress a;
            a.name = e.name;
            a.up = e.up;
            a.ip = ipv4_to_text(e.address);
            // Zero stands for "not reported" here and becomes empty text, which fetch_nics_raw
            // takes as the cue to fill the value in.
            a.netmask = e.netmask ? ipv4_to_text(e.netmask) : "";
            a.broadcast = e.broadcast ? ipv4_to_text(e.broadcast) : "";
            out.push_back(std::move(a));
        }
        return out;
    }
};

double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::mutex cache_lock;
std::vector<NicInfo> nic_cache;
double nic_cache_time = 0.0;
bool nic_query_failing = false;  // logged once until a query works again

// The mask as a prefix length: a netmask first, then a host mask; -1 when it is neither.
int prefix_of(const std::string& mask)
{
    const std::string_view m = loose::strip(mask);
    // Digits alone are a prefix length: "24" gives 24, while "33" gives -1.
    if (!m.empty() && std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto v = loose::to_int(m);
        return v && *v >= 0 && *v <= 32 ? static_cast<int>(*v) : -1;
    }
    std::uint32_t bits = 0;
    if (!ipv4_from_text(std::string(m), bits))
        return -1;
    for (int len = 0; len <= 32; ++len) {
        const std::uint32_t net = len == 0 ? 0u : ~std::uint32_t{0} << (32 - len);
        if (bits == net)
            return len;
    }
    for (int len = 0; len <= 32; ++len) {
        const std::uint32_t host = len == 32 ? 0u : ~std::uint32_t{0} >> len;
        if (bits == host)
            return len;
    }
    return -1;
}

}  // namespace

std::shared_ptr<InterfaceSource> host_interface_source()
{
    static const std::shared_ptr<InterfaceSource> source = std::make_shared<HostInterfaceSource>();
    return source;
}

std::string _calc_broadcast(const std::string& ip, const std::string& netmask)
{
    std::uint32_t address = 0;
    const int prefix = prefix_of(netmask);
    if (!ipv4_from_text(ip, address) || prefix < 0) {
        logger().debug("Cannot compute broadcast for %s/%s", ip, netmask);
        return "";
    }
    const std::uint32_t host = prefix == 32 ? 0u : ~std::uint32_t{0} >> prefix;
    return ipv4_to_text(address | host);
}

std::vector<NicInfo> fetch_nics_raw(InterfaceSource& source)
{
    std::vector<NicInfo> out;
    for (const InterfaceAddress& a : source.list()) {
        if (!a.up)
            continue;
        NicInfo n;
        n.name = a.name;
        n.ip = a.ip;
        // The mask is settled before the broadcast address, which may be computed from it.
        n.netmask = a.netmask.empty() ? "255.255.255.0" : a.netmask;
        n.broadcast = a.broadcast.empty() ? _calc_broadcast(n.ip, n.netmask) : a.broadcast;
        out.push_back(std::move(n));
    }
    // Stable, so several addresses of one interface keep the order the source gave them.
    std::stable_sort(out.begin(), out.end(), [](const NicInfo& x, const NicInfo& y) {
        const bool lx = x.ip.starts_with("127."), ly = y.ip.starts_with("127.");
        if (lx != ly)
            return !lx;
        return loose::lower(x.name) < loose::lower(y.name);
    });
    return out;
}

std::vector<NicInfo> fetch_nics_raw() { return fetch_nics_raw(*host_interface_source()); }

void update_nic_cache(const std::vector<NicInfo>& nics)
{
    std::lock_guard lock(cache_lock);
    nic_cache = nics;
    nic_cache_time = monotonic_seconds();
}

std::vector<NicInfo> ipv4_nics()
{
    {
        std::lock_guard lock(cache_lock);
        // An empty list is never served from the cache, so a host without interfaces is queried on
        // each call.
        if (!nic_cache.empty() && monotonic_seconds() - nic_cache_time < NIC_CACHE_TTL)
            return nic_cache;
    }
    std::vector<NicInfo> fresh;
    try {
        fresh = fetch_nics_raw();
    } catch (...) {
        // A failed query is no proof that the interfaces went: the last list stands (the next call
        // asks again). With none known yet the failure reaches the caller.
        std::lock_guard lock(cache_lock);
        // The lock was released for the query, so the list checked here may be one that another
        // thread stored meanwhile. Its timestamp is left alone, which keeps an expired list
        // expired.
        if (nic_cache.empty())
            throw;
        if (!nic_query_failing) {
            nic_query_failing = true;
            logger().log_error(log::Level::Warning, std::current_exception(),
                               "Interface query failed — keeping the last interface list");
        }
        return nic_cache;
    }
    {
        std::lock_guard lock(cache_lock);
        nic_query_failing = false;
    }
    // Takes cache_lock itself, and the mutex is not recursive, so the block above must have
    // released it first.
    update_nic_cache(fresh);
    return fresh;
}

}  // namespace bl::dmx
