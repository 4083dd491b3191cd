#pragma once

// The small value types every part of the DMX engine shares: a universe's 512 slots, the frames of a
// set of local universes, and universe sets.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace bl::dmx::engine {

// 512 slots; index i is DMX channel i + 1.
using Frame = std::array<std::uint8_t, 512>;
// Local universe (as the patch numbers it) -> frame.
using LocalFrames = std::map<std::int64_t, Frame>;
using UniverseSet = std::set<std::int64_t>;
// Absent: every universe.
using TargetUniverses = std::optional<UniverseSet>;

inline constexpr Frame zero_frame() { return Frame{}; }

}  // namespace bl::dmx::engine
