#pragma once

// The patch and the fixture catalog turned into what the frame builder walks: one resolved fixture
// per patch row, with its attributes' names and channel offsets already read from the catalog. Built
// when the patch or the catalog is taken in, never on the tick.

#include "core/json_text.h"
#include "core/keyed_hash.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace bl::dmx::engine {

// One attribute of a mode: the name in normal form (trimmed, lower case) and its 1-based offsets.
// Only offsets in 1..512 are kept: an attribute is written and read on those alone.
struct ModeAttribute {
    std::string name;
    std::optional<std::int64_t> coarse;
    std::optional<std::int64_t> fine;
    bool wide = false;  // a fine offset given, kept or not: 16-bit
    bool is_intensity = false;
    std::int64_t max_value() const { return wide ? 65535 : 255; }
};

struct CatalogMode {
    std::string name;
    bool usable = false;  // a non-empty map
    std::vector<ModeAttribute> attributes;
    // The offsets outside 1..512 its attributes give, for the warning ("'zoom' coarse 0, ..."); empty
    // when there are none.
    std::string offsets_outside;
};

struct CatalogType {
    bool present = false;  // a non-empty map
    std::vector<std::optional<CatalogMode>> modes;  // none for entries that are not maps
};

// Fixture type id -> type.
using TypedCatalog = std::unordered_map<std::string, CatalogType, KeyedHash>;
TypedCatalog type_catalog(const std::map<std::string, json::Value, std::less<>>& raw);

// The attribute name in its normal form.
std::string normal_attr_name(const json::Value& attr);

struct PatchRow {
    std::string fixture_id;
    std::string fixture_type_id;
    std::string mode_name = "Default";
    std::int64_t patch_universe = 1;
    std::int64_t patch_channel = 1;
    bool valid = true;          // false: universe or channel does not read as an integer
    std::string invalid_reason;
};
// Rows of a patch section in list order; rows that are not maps are left out.
std::vector<PatchRow> patch_rows(const json::Value& patch);

struct ResolvedFixture {
    enum class Status { Ok, MissingType, MissingMode, BadRow };
    const PatchRow* row = nullptr;  // points into the engine's patch rows
    Status status = Status::Ok;
    std::string warn_key;           // type id, or type id ":" mode name
    std::int64_t start_ch = 0;      // frame_start(patch_channel)
    const CatalogMode* mode = nullptr;
};

// The frame index of a row's first channel, patch_channel - 1, from which an offset o addresses
// index start + o - 1. A channel from which no offset in 1..512 lands on the frame (one outside
// -510..512) gives OFF_FRAME_START instead: the stored number may be anything, and these sums then
// stay far from the integer limits while still missing the frame.
inline constexpr std::int64_t OFF_FRAME_START = 512;
inline constexpr std::int64_t frame_start(std::int64_t patch_channel)
{
    return patch_channel < -510 || patch_channel > 512 ? OFF_FRAME_START : patch_channel - 1;
}

// Resolves every row against the catalog; the results point into both.
std::vector<ResolvedFixture> resolve_fixtures(const std::vector<PatchRow>& rows, const TypedCatalog& catalog);
// The mode a row uses, by the same rules; null when there is none.
const CatalogMode* resolve_mode(const PatchRow& row, const TypedCatalog& catalog, ResolvedFixture::Status& status);

}  // namespace bl::dmx::engine
