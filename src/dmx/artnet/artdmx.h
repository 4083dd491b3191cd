#pragma once

// The ArtDmx packet (OpCode 0x5000) as this system writes and reads it: an 18-byte header and the DMX
// data. The sender always writes 512 data bytes (530 bytes in all).

#include "dmx/artnet/protocol.h"

#include <cstdint>
#include <optional>
#include <span>

namespace bl::dmx::artnet {

inline constexpr std::size_t ARTDMX_PACKET_LEN = ARTNET_HEADER_LEN + MAX_DMX_LEN;

// Writes the whole packet for a full frame into `out` (530 bytes).
void _write_artdmx(std::uint8_t* out, std::uint8_t sequence, int universe, const std::uint8_t* frame512);

// What a received ArtDmx carries, with `data` pointing into the datagram.
struct ArtDmxView {
    int universe;                      // masked to 15 bits
    std::span<const std::uint8_t> data;  // Length bytes, 2..512 and even
};

// The ArtDmx in a datagram, or nothing when it is too short, foreign, another OpCode, of a Length that
// is odd or outside 2..512, or shorter than its Length says. ProtVer, Sequence and Physical are not read.
std::optional<ArtDmxView> _parse_artdmx(std::span<const std::uint8_t> datagram);

// True when the datagram starts with the Art-Net ID and carries the OpCode (read little-endian at 8).
bool _has_opcode(std::span<const std::uint8_t> datagram, std::uint16_t opcode);

}  // namespace bl::dmx::artnet
