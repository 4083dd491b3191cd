#pragma once

// Art-Net 4 as this system speaks it: the protocol and timing constants, the configuration records the
// DMX engine hands in, and the small universe and address helpers that every Art-Net unit shares.
//
// Universes here are Art-Net Port-Addresses: 15 bits made of a 7-bit Net, a 4-bit Sub-Net and a 4-bit
// Universe, used as they are (universe 0 is Net 0, Sub-Net 0, Universe 0).

#include "dmx/frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace bl::dmx::artnet {

inline constexpr std::uint16_t ARTNET_PORT = 6454;
inline constexpr std::array<std::uint8_t, 8> ARTNET_ID = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
inline constexpr std::uint16_t OP_POLL = 0x2000;
inline constexpr std::uint16_t OP_POLL_REPLY = 0x2100;
inline constexpr std::uint16_t OP_OUTPUT_DMX = 0x5000;
inline constexpr std::uint16_t PROT_VER = 14;

inline constexpr std::size_t ARTNET_HEADER_LEN = 18;
inline constexpr std::size_t MAX_DMX_LEN = FRAME_SLOTS;
inline constexpr std::size_t POLL_REPLY_SIZE = 239;
inline constexpr double POLL_INTERVAL_SECONDS = 2.5;
inline constexpr double REMOTE_NODE_TIMEOUT_SECONDS = 8.0;
inline constexpr std::uint16_t ARTNET_OEM_CODE = 0xFFFF;
inline constexpr std::uint16_t ARTNET_ESTA_CODE = 0;
inline constexpr double DMX_FIXED_HZ = 30.0;
inline constexpr double DMX_FIXED_INTERVAL_S = 1.0 / DMX_FIXED_HZ;

// Bounds against a crowded or hostile network: the node table stops growing at this size, and one
// source gets at most one reply set to its polls per interval.
inline constexpr std::size_t MAX_REMOTE_NODES = 512;
inline constexpr double POLL_REPLY_MIN_INTERVAL_SECONDS = 0.5;

using Bytes = std::vector<std::uint8_t>;

// One ArtDmx sender: the network interface it belongs to (dotted quad, or empty for none), its addressing
// mode ("unicast" or another value such as "broadcast"), an optional destination and the universe used
// when a call names none.
struct ArtNetConfig {
    std::string bind_ip;
    std::string mode;
    std::string dest_ip;
    std::int64_t universe;
    bool operator==(const ArtNetConfig&) const = default;
};

// One ArtDmx receiver: the universes whose frames it keeps (empty keeps every universe).
struct ArtNetReceiverConfig {
    std::string bind_ip;
    std::set<int> universes;
    bool operator==(const ArtNetReceiverConfig&) const = default;
};

// What the poller knows of one remote node: the universes it announced and when it is forgotten
// (seconds on the monotonic clock).
struct RemoteNodeState {
    std::set<int> universes;
    double expires_at;
    bool operator==(const RemoteNodeState&) const = default;
};

struct UniverseParts {
    int net;
    int sub;
    int uni;
    bool operator==(const UniverseParts&) const = default;
};

// The universe masked (not clamped) to 15 bits: 32768 gives 0, -1 gives 32767.
int _normalize_universe(std::int64_t universe);
UniverseParts _universe_parts(std::int64_t universe);
// Each part masked to its own width before joining.
int _universe_from_parts(std::int64_t net, std::int64_t sub, std::int64_t uni);

// The address in network byte order by inet_aton's rules ("10.1" is 10.0.0.1); 0.0.0.0 for anything else.
std::array<std::uint8_t, 4> _safe_ip_bytes(const std::string& ip);

}  // namespace bl::dmx::artnet
