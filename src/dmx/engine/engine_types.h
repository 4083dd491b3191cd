#pragma once

// The small value types every part of the DMX engine shares: the frames of a set of local universes
// (each a dmx::Frame) and universe sets.

#include "dmx/frame.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace bl::dmx::engine {

// Local universe (as the patch numbers it) -> frame.
using LocalFrames = std::map<std::int64_t, Frame>;
using UniverseSet = std::set<std::int64_t>;
// Absent: every universe.
using TargetUniverses = std::optional<UniverseSet>;

inline constexpr Frame zero_frame() { return Frame{}; }

}  // namespace bl::dmx::engine
