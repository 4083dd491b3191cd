#pragma once

// This host's IPv4 interfaces as the settings pages and the workspace list them (`NicInfo`, one
// entry per address), with a process-wide cache that serves the last list for 30 seconds, and the
// interface source both the list and the NIC watcher read.

#include <memory>
#include <string>
#include <vector>

namespace bl::dmx {

// One IPv4 address of an interface, as the operating system reports it.
struct InterfaceAddress {
    std::string name;
    bool up = false;            // IFF_UP alone: an interface that is up without carrier still counts
    std::string ip;
    std::string netmask;        // empty when the system reports none
    std::string broadcast;      // empty when the system reports none
};

class InterfaceSource {
public:
    virtual ~InterfaceSource() = default;
    // Every IPv4 address entry of every interface, in the system's order. Throws when the system
    // cannot be asked (an empty list means the host has no IPv4 address).
    virtual std::vector<InterfaceAddress> list() = 0;
};

// The host's table through getifaddrs.
std::shared_ptr<InterfaceSource> host_interface_source();

struct NicInfo {
    std::string name;
    std::string ip;
    std::string netmask = "255.255.255.0";
    std::string broadcast;
    bool operator==(const NicInfo&) const = default;
};

// Interfaces that are up, one entry per IPv4 address; loopback addresses (127.*) last, otherwise by
// lower-case name, stable.
std::vector<NicInfo> fetch_nics_raw(InterfaceSource& source);
std::vector<NicInfo> fetch_nics_raw();

void update_nic_cache(const std::vector<NicInfo>& nics);
// The cached list while it is non-empty and younger than 30 s; otherwise queried now and cached. When
// that query fails, the last list stands (logged once until a query works); with none it throws.
std::vector<NicInfo> ipv4_nics();

inline constexpr double NIC_CACHE_TTL = 30.0;

// The broadcast address of ip/mask (netmask, host mask or prefix length); empty when it does not read.
std::string _calc_broadcast(const std::string& ip, const std::string& netmask);

}  // namespace bl::dmx
