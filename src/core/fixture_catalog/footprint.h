#pragma once

// The channels a patched fixture takes. Library files and embedded types are read as they are, so
// a mode may declare fewer channels than its attributes use, and a type may hold two modes of one
// name. The footprint therefore follows the mode the DMX engine drives for a patch row, and never
// ends below the highest channel that mode's attributes use.

#include "core/fixture_catalog/catalog.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace bl::fixture_catalog {

// The name of a mode map that has none.
inline constexpr std::string_view DEFAULT_MODE_NAME = "Default";

// Which of a type's modes a patch row naming `mode_name` is driven with: the first mode of that
// name, else the first entry when that is a mode; absent when there is neither. `name_of(entry)`
// gives an entry's name as a pointer to text, or null for an entry that is no mode map. One choice
// for the engine's parsed modes and for the fixture maps themselves.
template <class Modes, class NameOf>
std::optional<std::size_t> driven_mode_index(const Modes& modes, std::string_view mode_name, NameOf name_of)
{
    std::size_t i = 0;
    for (const auto& m : modes) {
        const std::string* name = name_of(m);
        if (name && *name == mode_name)
            return i;
        ++i;
    }
    if (std::begin(modes) != std::end(modes) && name_of(*std::begin(modes)))
        return 0;
    return std::nullopt;
}

// The offsets an attribute may use: the channels 1..512 counted from the fixture's start. Files are
// read as they are, so an offset may lie outside them; such an offset is neither sent nor read nor
// counted in a footprint.
inline constexpr std::int64_t FIRST_OFFSET = 1;
inline constexpr std::int64_t LAST_OFFSET = 512;

// A coarse or fine offset of a mode attribute as the engine reads it.
struct AttributeOffset {
    bool given = false;                   // an integer, whatever its value: a fine one makes the attribute 16-bit
    std::optional<std::int64_t> channel;  // the offset, when it lies in FIRST_OFFSET..LAST_OFFSET
};
AttributeOffset attribute_offset(const json::Value& attr, const char* key);

// The mode map of a fixture map that a patch row naming `mode_name` is driven with; null when
// the type offers none, or only an empty map, which the engine does not drive.
const json::Value* driven_mode(const json::Value& fixture, std::string_view mode_name);

// The declared "channels" of a mode (0 when missing or not a whole number), raised to the highest
// coarse or fine offset in 1..512 its attributes carry.
std::int64_t mode_footprint(const json::Value& mode);

// The footprint of the mode driven for a row of that type and mode name; absent when the catalog
// lacks the type or the type has no mode to drive.
std::optional<std::int64_t> patch_footprint(const FixtureCatalog& catalog, std::string_view fixture_type_id,
                                            std::string_view mode_name);

}  // namespace bl::fixture_catalog
