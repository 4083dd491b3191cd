#pragma once

// One row of the universe-mapping table in the form the network settings page edits it, the
// attributes show mode can allow, and the reader of universe filter texts ("0-3, 7").

#include "core/json_text.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace bl::dmx {

struct UniverseRow {
    std::string name = "Universe";
    bool enabled = true;
    bool user_enabled = true;
    std::string direction = "out";
    std::string protocol = "artnet";
    std::string mode = "broadcast";
    std::string destination_ip;
    std::int64_t local_universe = 1;
    std::int64_t amount = 1;
    std::int64_t protocol_universe = 0;
    std::int64_t priority = 100;

    bool operator==(const UniverseRow&) const = default;

    // The eleven keys in declaration order.
    json::Value to_dict() const;
    // Absent keys take the defaults; a present null is not absent. Throws DataError when `data` is
    // not a map or a number field does not read as an integer.
    static UniverseRow from_dict(const json::Value& data);
};

inline constexpr std::array<const char*, 6> SHOW_MODE_STANDARD_ATTRS = {"intensity", "pan", "tilt", "zoom", "iris", "focus"};

// Art-Net universes (0..32767) named by a filter text; parts that do not read are logged at debug.
std::set<int> parse_universe_filter(std::string_view text);

}  // namespace bl::dmx
