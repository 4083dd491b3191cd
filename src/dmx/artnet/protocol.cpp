/*
 * Packs and unpacks 15-bit universe numbers by masking, so out-of-range input wraps instead of
 * being rejected, and turns address text into four bytes.
 */
#include "dmx/artnet/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace bl::dmx::artnet {

int _normalize_universe(std::int64_t universe)
{
    return static_cast<int>(universe & 0x7FFF);
}

UniverseParts _universe_parts(std::int64_t universe)
{
    const int u = _normalize_universe(universe);
    // Universe 291 (0x123) splits into net 1, sub 2, uni 3.
    return {(u >> 8) & 0x7F, (u >> 4) & 0x0F, u & 0x0F};
}

int _universe_from_parts(std::int64_t net, std::int64_t sub, std::int64_t uni)
{
    return static_cast<int>(((net & 0x7F) << 8) | ((sub & 0x0F) << 4) | (uni & 0x0F));
}

std::array<std::uint8_t, 4> _safe_ip_bytes(const std::string& ip)
{
    std::array<std::uint8_t, 4> out{};
    in_addr a{};
    // s_addr is already in network order, so its bytes are copied unswapped.
    if (::inet_aton(ip.c_str(), &a) != 0)
        std::memcpy(out.data(), &a.s_addr, 4);
    return out;
}

}  // namespace bl::dmx::artnet
