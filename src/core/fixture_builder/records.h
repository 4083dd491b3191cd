#pragma once

// The model of a fixture type: its DMX modes and their attributes with the channels that carry
// them, and the fixture map (the plain-map form in which fixture types travel through the system).

#include "core/json_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bl::fixture_builder {

struct AttrDef {
    std::string attr;
    std::optional<std::int64_t> coarse;   // channel offset from the start address, counted from 1
    std::optional<std::int64_t> fine;     // present: 16-bit, this channel carries the low byte
    std::optional<std::int64_t> default_; // 8-bit level (the high byte for a 16-bit attribute)

    bool operator==(const AttrDef&) const = default;
};

struct ModeDef {
    std::string name;
    std::int64_t channels = 1;  // footprint
    std::vector<AttrDef> attrs;

    bool operator==(const ModeDef&) const = default;
};

struct FixtureDef {
    std::string fixture_type_id;
    std::string manufacturer;
    std::string model;
    std::vector<ModeDef> modes;

    bool operator==(const FixtureDef&) const = default;

    // {"fixture_type_id", "manufacturer", "model", "modes": [{"name", "channels", "attributes":
    // [{"attr", "coarse", "fine", "default"}]}]}; absent values as null.
    json::Value to_dict() const;
    // Reads a fixture map with its defaults and repairs; throws DataError when the structure or a
    // number cannot be read.
    static FixtureDef from_dict(const json::Value& raw);
};

}  // namespace bl::fixture_builder
