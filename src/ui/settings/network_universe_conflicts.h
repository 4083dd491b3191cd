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
// row may hold more: the conflict check then holds no more universes than the engine sends.
inline constexpr std::int64_t MAX_ROW_AMOUNT = 512;

struct UniverseConflicts {
    std::set<int> rows;
    std::vector<std::string> messages;
};

// Unicast and range messages per enabled row in table order, then duplicate outputs, duplicate
// inputs and Art-Net loops, each in order of the protocol universe's first appearance. Each enabled
// row maps every universe of its span, "out" rows as outputs and any other direction as inputs,
// whatever its protocol text. Against a hostile amount at most dmx::engine::MAX_MAPPED_UNIVERSES
// universes are held per direction, taken in table order (the engine sends no more); past that a
// span only joins those held, and a clash on a universe beyond them goes unreported.
UniverseConflicts compute_universe_conflicts(const std::vector<dmx::UniverseRow>& rows);

// The valid protocol universes of "artnet" or "sacn" (trimmed, lower-cased); false for others.
bool protocol_universe_range(const std::string& protocol, std::int64_t& low, std::int64_t& high);

}  // namespace bl
