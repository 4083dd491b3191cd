#pragma once

// The one 512-slot frame of a universe that every part of the DMX layer hands on: the engine's
// builds, the Art-Net and sACN senders and receivers and the E1.31 packets.

#include <array>
#include <cstddef>
#include <cstdint>

namespace bl::dmx {

inline constexpr std::size_t FRAME_SLOTS = 512;

// Index i is DMX slot (channel) i + 1.
using Frame = std::array<std::uint8_t, FRAME_SLOTS>;

}  // namespace bl::dmx
