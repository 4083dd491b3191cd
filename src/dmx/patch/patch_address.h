#pragma once

// Patched fixtures and their DMX addresses: the "universe.channel" text the patch page reads and
// writes, whether a fixture's footprint stays inside one universe, the first free start for a block
// of equal fixtures, and the address stepping from one fixture of a block to the next.
//
// Fields are 64-bit and every span end is computed saturated, so stored values near the limits
// never overflow.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bl::dmx {

inline constexpr std::int64_t PATCH_CHANNELS_PER_UNIVERSE = 512;

struct PatchedFixture {
    std::int64_t fixture_id = 0;
    std::string name;
    std::string fixture_type_id;
    std::string mode_name;
    std::int64_t channels = 0;
    std::int64_t patch_universe = 1;
    std::int64_t patch_channel = 1;
    // A stored id that is not a whole number ("F1"), kept as written; fixture_id is 0 then.
    std::string text_id;
    bool operator==(const PatchedFixture&) const = default;

    // The id as messages and the rest of the system name the fixture.
    std::string id_text() const { return text_id.empty() ? std::to_string(fixture_id) : text_id; }
};

struct PatchAddress {
    std::int64_t universe = 1;
    std::int64_t channel = 1;
    bool operator==(const PatchAddress&) const = default;
};

// Throws DataError with the text shown to the user: "Invalid patch format. Use universe.channel
// (e.g. 1.001)", a part that is not a whole number, "Universe must be >= 1", "Channel must be 1..512".
PatchAddress parse_u_ch(std::string_view text);
// The channel padded to three digits: 1.001, 12.045.
std::string fmt_u_ch(std::int64_t universe, std::int64_t channel);

// A footprint of 0 or less fits anywhere.
bool fixture_fits_in_universe(std::int64_t start_channel, std::int64_t channels);

// start + count - 1, saturated at the limits of the type.
std::int64_t span_end(std::int64_t start, std::int64_t count);

// Universe to its occupied closed channel intervals, each list sorted by start then end.
using PatchOccupancy = std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>>;

PatchOccupancy _occupied_intervals(const std::vector<PatchedFixture>& rows);
bool _interval_overlaps(const std::vector<std::pair<std::int64_t, std::int64_t>>& intervals, std::int64_t start,
                        std::int64_t end);
bool _block_fits(const PatchOccupancy& occupied, std::int64_t start_universe, std::int64_t start_channel,
                 std::int64_t channels_per_fixture, std::int64_t qty);

// First fit, lowest universe then lowest channel, from the lowest patched universe (or from
// `start_universe` when that is 2 or more).
PatchAddress suggest_patch_start(const std::vector<PatchedFixture>& rows, std::int64_t channels_per_fixture,
                                 std::int64_t qty = 1, std::int64_t start_universe = 1);

// The next fixture's address in a block of equal footprints: channel 1 of the next universe when a
// further fixture would cross channel 512.
PatchAddress _advance_patch_address(std::int64_t universe, std::int64_t channel, std::int64_t channels);

}  // namespace bl::dmx
