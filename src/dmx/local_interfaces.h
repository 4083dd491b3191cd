#pragma once

// The IPv4 addresses of this host's network interfaces, read from the operating system each call.

#include <cstdint>
#include <string>
#include <vector>

namespace bl::dmx {

struct LocalIpv4 {
    std::string name;        // interface name, e.g. "eth0"
    unsigned index = 0;      // interface index (if_nametoindex)
    std::uint32_t address = 0;    // host byte order
    std::uint32_t netmask = 0;    // host byte order
    std::uint32_t broadcast = 0;  // host byte order; 0 when the interface has none
    bool up = false;         // IFF_UP
    bool running = false;    // IFF_RUNNING
    bool loopback = false;   // IFF_LOOPBACK
};

// Throws std::system_error when the system cannot be asked: that is no proof that the host has no
// interface, and callers keep what they knew.
std::vector<LocalIpv4> list_local_ipv4();

// Dotted text of a host-order address, and back (0 and false for text that is not an IPv4 address).
std::string ipv4_to_text(std::uint32_t address);
bool ipv4_from_text(const std::string& text, std::uint32_t& address);

}  // namespace bl::dmx
