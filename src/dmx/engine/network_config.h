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

// One enabled row of the mapping table, as the engine uses it.
struct MappingRow {
    std::string name;             // "?" when absent
    std::string protocol;         // as stored, text form
    std::string mode;
    std::string destination_ip;
    json::Value priority;         // read only by the sACN sender start (a bad value fails that group)
    // The numbers; `valid` is false when one of them does not read as an integer, and the row then
    // maps nothing (reported once per configuration).
    std::int64_t local_universe = 1;
    std::int64_t amount = 1;
    std::int64_t protocol_universe = 0;
    bool valid = true;
    std::string invalid_reason;
    json::Value raw;              // the row's map as stored
};

struct NetworkConfig {
    std::string bind_ip;
    std::vector<MappingRow> out_rows;   // enabled rows with direction exactly "out", in table order
    std::vector<MappingRow> in_rows;    // enabled rows with direction exactly "in", in table order
    std::string control_protocol;
    std::int64_t control_universe = 0;
    bool control_universe_valid = true;
};

// Never fails: rows that are not maps are left out, bad numbers mark their row invalid.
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
