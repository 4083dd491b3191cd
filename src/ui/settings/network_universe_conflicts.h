#pragma once

// The conflict rules of the universe-mapping table: unicast rows without a usable destination,
// spans outside their protocol's universes, two rows sending to (or receiving from) one protocol
// universe, and an Art-Net universe both sent and received. Plain logic, any thread.

#include "dmx/engine/network_config.h"
#include "dmx/engine/universe_row.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace bl {

inline constexpr std::int64_t ARTNET_UNI_MIN = dmx::engine::ARTNET_UNIVERSES.min;
inline constexpr std::int64_t ARTNET_UNI_MAX = dmx::engine::ARTNET_UNIVERSES.max;
inline constexpr std::int64_t SACN_UNI_MIN = dmx::engine::SACN_UNIVERSES.min;
inline constexpr std::int64_t SACN_UNI_MAX = dmx::engine::SACN_UNIVERSES.max;
// The most universes one row maps as the page enters it; larger amounts are refused there. A stored
// row may hold more: the conflict check then sees what the engine maps of it.
inline constexpr std::int64_t MAX_ROW_AMOUNT = 512;

struct UniverseConflicts {
    std::set<int> rows;
    std::vector<std::string> messages;
};

// Unicast and range messages per enabled row in table order, then duplicate outputs, duplicate
// inputs and Art-Net loops, each in order of the protocol universe's first appearance. Clashes are
// looked for in exactly the universes the engine maps (dmx::engine::mapped_span, in table order).
UniverseConflicts compute_universe_conflicts(const std::vector<dmx::UniverseRow>& rows);

// The valid protocol universes of "artnet" or "sacn" (trimmed, lower-cased); false for others.
bool protocol_universe_range(const std::string& protocol, std::int64_t& low, std::int64_t& high);

}  // namespace bl
