#pragma once

// The network section as the DMX engine reads it, turned into typed rows once when the section is
// applied, so that the output and input paths walk plain arrays. Also the keys by which the engine
// decides what a new section restarts.

#include "core/json_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace bl::dmx::engine {

// The protocol universes each protocol allows, inclusive.
struct UniverseRange {
    std::int64_t min;
    std::int64_t max;
    const char* label;  // as the messages name the protocol
};
inline constexpr UniverseRange ARTNET_UNIVERSES{0, 32767, "Art-Net"};
inline constexpr UniverseRange SACN_UNIVERSES{1, 63999, "sACN"};
// The range of "artnet" and "sacn"; nothing for any other protocol, whose rows map nothing.
std::optional<UniverseRange> universe_range(const std::string& protocol);

// At most this many universes are mapped per direction, over all rows: a mistyped amount must not
// stretch the output tick or the receivers' joins without end.
inline constexpr std::int64_t MAX_MAPPED_UNIVERSES = 1024;

// The part of the protocol universes first .. first + amount - 1 that a row maps: the part inside
// `range`, cut to at most `budget` universes (what its direction has left); amount 0 for none.
struct MappedSpan {
    std::int64_t first = 0;
    std::int64_t amount = 0;
};
MappedSpan mapped_span(const UniverseRange& range, std::int64_t first, std::int64_t amount, std::int64_t budget);

// One enabled row of the mapping table, as the engine uses it.
struct MappingRow {
    std::string name;             // "?" when absent
    std::string protocol;         // as stored, text form
    std::string mode;
    std::string destination_ip;
    // The numbers; `valid` is false when one of them does not read as an integer, and the row then
    // maps nothing (reported once per configuration).
    std::int64_t local_universe = 1;
    std::int64_t amount = 1;
    std::int64_t protocol_universe = 0;
    bool valid = true;
    std::string invalid_reason;
    // A row is cut to the universes its protocol allows, to the local universes that exist (none past
    // the largest 64-bit integer) and to what is left of MAX_MAPPED_UNIVERSES; the numbers above are
    // then those of the part that is mapped, and the universes it maps can be counted without
    // overflow. `refusal` is the one message that tells what was cut (empty when nothing was),
    // `refused_from` the first protocol universe cut.
    std::string refusal;
    std::int64_t refused_from = 0;
    json::Value raw;              // the row's map as stored (the sACN sender start reads its priority)
};

struct NetworkConfig {
    std::string bind_ip;
    std::vector<MappingRow> out_rows;   // enabled rows with direction exactly "out", in table order
    std::vector<MappingRow> in_rows;    // enabled rows with direction exactly "in", in table order
    std::string control_protocol;
    std::int64_t control_universe = 0;
    bool control_universe_valid = true;
};

// Never fails: rows that are not maps are left out, bad numbers mark their row invalid, and rows are cut
// to their protocol's range, to the local universes that exist and to MAX_MAPPED_UNIVERSES per
// direction, in table order. A control universe outside its protocol's range (sACN: above it) leaves
// the control protocol empty, with a warning, so that no control receiver starts.
NetworkConfig parse_network_config(const json::Value& cfg);

// Canonical JSON text of [bind_ip, enabled rows of that direction sorted by their own canonical text].
std::string rows_key(const json::Value& cfg, const std::string& direction);

struct ControlKey {
    std::string bind_ip;          // canonical text of the stored values, so unlike types differ
    std::string control_protocol;
    std::int64_t control_universe = 0;
    bool operator==(const ControlKey&) const = default;
};
ControlKey control_key(const json::Value& cfg);

// (protocol, mode, destination) as text; absent keys give "".
using SenderGroupKey = std::tuple<std::string, std::string, std::string>;
SenderGroupKey sender_group_key(const MappingRow& row);

// A value of a section map, null when the map is not a map or lacks the key.
const json::Value& section_value(const json::Value& section, const char* key);

}  // namespace bl::dmx::engine
