/*
 * Keeps two maps keyed by bind address, each behind its own mutex. Universes marked for output
 * accumulate until the address is dropped, while the remote addresses per universe are replaced as
 * a whole. Universe numbers are masked to 15 bits both when stored and when subscribers are looked
 * up, so 32768 and 0 name the same entry. The two locks are never held together, so there is no
 * lock order to keep.
 */
#include "dmx/artnet/registries.h"

#include "dmx/artnet/protocol.h"

#include <mutex>

namespace bl::dmx::artnet {

namespace {

using SubscriberMap = std::map<int, std::set<std::string>>;

// Function-local statics so the registries exist before any static object of another unit uses them.
std::mutex& active_lock()
{
    static std::mutex m;
    return m;
}
std::map<std::string, std::set<int>>& active_universes()
{
    static std::map<std::string, std::set<int>> m;
    return m;
}
std::mutex& subscribers_lock()
{
    static std::mutex m;
    return m;
}
std::map<std::string, SubscriberMap>& subscribers()
{
    static std::map<std::string, SubscriberMap> m;
    return m;
}

}  // namespace

void _mark_active_output_universe(const std::string& bind_ip, std::int64_t universe)
{
    std::lock_guard lock(active_lock());
    active_universes()[bind_ip].insert(_normalize_universe(universe));
}

std::set<int> _get_active_output_universes(const std::string& bind_ip)
{
    std::lock_guard lock(active_lock());
    const auto& all = active_universes();
    const auto it = all.find(bind_ip);
    // The returned set is copied before the lock is released, so a later mark cannot change it
    // under the caller.
    return it == all.end() ? std::set<int>{} : it->second;
}

void _set_subscribers(const std::string& bind_ip, const std::map<std::int64_t, std::set<std::string>>& mapping)
{
    // Built before the lock is taken, so a sender never sees a half-built entry.
    SubscriberMap fresh;
    for (const auto& [universe, addresses] : mapping) {
        std::set<std::string> clean;
        for (const auto& ip : addresses)
            if (!ip.empty())
                clean.insert(ip);
        const int uni = _normalize_universe(universe);
        if (clean.empty())
            continue;
        // Keys that normalise alike replace each other: if 0 and 32768 both have addresses, 32768
        // comes later in the map and its set is kept.
        fresh[uni] = std::move(clean);
    }
    std::lock_guard lock(subscribers_lock());
    // An empty mapping still leaves an entry for the address, which _has_subscriber_entry reports
    // as present.
    subscribers()[bind_ip] = std::move(fresh);
}

std::set<std::string> _get_subscribers(const std::string& bind_ip, std::int64_t universe)
{
    const int uni = _normalize_universe(universe);
    std::lock_guard lock(subscribers_lock());
    const auto& all = subscribers();
    const auto entry = all.find(bind_ip);
    if (entry == all.end())
        return {};
    const auto it = entry->second.find(uni);
    return it == entry->second.end() ? std::set<std::string>{} : it->second;
}

void _drop_bind_ip_registries(const std::string& bind_ip)
{
    {
        std::lock_guard lock(active_lock());
        active_universes().erase(bind_ip);
    }
    // The first lock is already released here, so another thread can briefly find the universes
    // gone and the subscribers still present.
    std::lock_guard lock(subscribers_lock());
    subscribers().erase(bind_ip);
}

bool _has_subscriber_entry(const std::string& bind_ip)
{
    std::lock_guard lock(subscribers_lock());
    return subscribers().count(bind_ip) != 0;
}

}  // namespace bl::dmx::artnet
