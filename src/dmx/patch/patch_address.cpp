/*
 * Converts universe.channel addresses to and from text, and finds room for blocks of equal
 * fixtures. The search first turns the patched rows into sorted channel intervals per universe,
 * then tries one start after another by laying the whole block out against those intervals. Spans
 * are closed (both ends are occupied) and their ends go through one saturating addition, so a
 * stored channel near the 64-bit limit compares as too large instead of wrapping. Bad text is
 * reported by throwing DataError.
 */
#include "dmx/patch/patch_address.h"

#include "core/errors.h"
#include "core/loose.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace bl::dmx {

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t SEARCH_HEADROOM = 8;

// a + b saturated at the limits of the type.
std::int64_t sat_add(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    // Two signed numbers can only overflow when they have the same sign, so the sign of b alone
    // tells which limit was passed.
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? I64_MAX : I64_MIN;
    return out;
}

// One part of the address text: white space around it, one sign, decimal digits only.
std::int64_t address_part(std::string_view part)
{
    std::string_view t = loose::strip(part);
    // Kept before the sign is cut off, so the error message quotes the part with its sign.
    const std::string_view shown = t;
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    // Checked by hand because from_chars stops quietly at the first non-digit. A lone "+", a
    // second sign or a blank between digits all end in the throw below.
    const bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::uint64_t magnitude = 0;
    if (digits) {
        const auto r = std::from_chars(t.data(), t.data() + t.size(), magnitude);
        // The magnitude is capped at I64_MAX for both signs, so the negation cannot overflow;
        // longer digit strings fail here or in from_chars.
        if (r.ec == std::errc() && r.ptr == t.data() + t.size() && magnitude <= static_cast<std::uint64_t>(I64_MAX))
            return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    }
    throw DataError("Universe and channel must be whole numbers: " + loose::repr(std::string_view(shown)));
}

}  // namespace

// The 1 comes off the count first: start 510 with 3 channels gives 512, and a count of 1 gives the
// start itself.
std::int64_t span_end(std::int64_t start, std::int64_t count) { return sat_add(start, sat_add(count, -1)); }

PatchAddress parse_u_ch(std::string_view text)
{
    const std::string_view t = loose::strip(text);
    // Splits at the first dot, so "1.2.3" leaves "2.3" as the channel, which is refused for its
    // dot. The channel is a whole number, not a fraction: "1.1" and "1.001" are the same address.
    const auto dot = t.find('.');
    if (dot == std::string_view::npos)
        throw DataError("Invalid patch format. Use universe.channel (e.g. 1.001)");
    const std::int64_t universe = address_part(t.substr(0, dot));
    const std::int64_t channel = address_part(t.substr(dot + 1));
    if (universe < 1)
        throw DataError("Universe must be >= 1");
    if (channel < 1 || channel > PATCH_CHANNELS_PER_UNIVERSE)
        throw DataError("Channel must be 1..512");
    return {universe, channel};
}

std::string fmt_u_ch(std::int64_t universe, std::int64_t channel)
{
    std::string ch = std::to_string(channel);
    const bool negative = channel < 0;
    // The sign counts as one of the three characters: -5 gives "-05".
    while (ch.size() < 3)
        ch.insert(negative ? 1 : 0, 1, '0');
    return std::to_string(universe) + "." + ch;
}

bool fixture_fits_in_universe(std::int64_t start_channel, std::int64_t channels)
{
    if (channels <= 0)
        return true;
    if (start_channel < 1 || start_channel > PATCH_CHANNELS_PER_UNIVERSE)
        return false;
    // Written as room left rather than as an end, so a huge footprint cannot overflow: the start
    // is 1..512 here, and start 510 leaves room for 3.
    return channels <= PATCH_CHANNELS_PER_UNIVERSE - start_channel + 1;
}

PatchOccupancy _occupied_intervals(const std::vector<PatchedFixture>& rows)
{
    PatchOccupancy occupied;
    for (const PatchedFixture& r : rows) {
        const std::int64_t start = r.patch_channel;
        // Rows without a usable address or footprint block nothing. A footprint that runs past
        // channel 512 is cut there and does not spill into the next universe: start 510 with 10
        // channels occupies 510..512.
        if (r.patch_universe < 1 || start < 1 || start > PATCH_CHANNELS_PER_UNIVERSE || r.channels <= 0)
            continue;
        occupied[r.patch_universe].emplace_back(start,
                                                std::min(span_end(start, r.channels), PATCH_CHANNELS_PER_UNIVERSE));
    }
    for (auto& [universe, intervals] : occupied)
        std::sort(intervals.begin(), intervals.end());
    return occupied;
}

bool _interval_overlaps(const std::vector<std::pair<std::int64_t, std::int64_t>>& intervals, std::int64_t start,
                        std::int64_t end)
{
    for (const auto& [a, b] : intervals) {
        // The early exit needs the list sorted by start. The intervals may overlap each other, so
        // their ends are in no order and cannot be used to stop.
        if (a > end)
            return false;
        if (start <= b && end >= a)
            return true;
    }
    return false;
}

bool _block_fits(const PatchOccupancy& occupied, std::int64_t start_universe, std::int64_t start_channel,
                 std::int64_t channels_per_fixture, std::int64_t qty)
{
    static const std::vector<std::pair<std::int64_t, std::int64_t>> none;
    std::int64_t universe = start_universe;
    std::int64_t channel = start_channel;
    // A quantity of 0 or less is tested as one fixture.
    const std::int64_t total = std::max<std::int64_t>(1, qty);
    for (std::int64_t i = 0; i < total; ++i) {
        const std::int64_t end = span_end(channel, channels_per_fixture);
        if (channel < 1 || end > PATCH_CHANNELS_PER_UNIVERSE)
            return false;
        const auto it = occupied.find(universe);
        if (_interval_overlaps(it == occupied.end() ? none : it->second, channel, end))
            return false;
        channel = sat_add(channel, channels_per_fixture);
        // Same step as _advance_patch_address: with 10 channels from channel 1, the 51st fixture
        // ends at 510, and the 52nd would start at 511 and end at 520, so it goes to channel 1 of
        // the next universe.
        if (span_end(channel, channels_per_fixture) > PATCH_CHANNELS_PER_UNIVERSE) {
            universe = sat_add(universe, 1);
            channel = 1;
        }
    }
    return true;
}

PatchAddress suggest_patch_start(const std::vector<PatchedFixture>& rows, std::int64_t channels_per_fixture,
                                 std::int64_t qty, std::int64_t start_universe)
{
    if (channels_per_fixture <= 0 || channels_per_fixture > PATCH_CHANNELS_PER_UNIVERSE)
        return {std::max<std::int64_t>(1, start_universe), 1};
    const PatchOccupancy occupied = _occupied_intervals(rows);
    std::int64_t universe0 = std::max<std::int64_t>(1, start_universe);
    // A start universe of 1 counts as no preference: with fixtures only on universes 5 and 7 the
    // search begins at 5.
    if (!occupied.empty() && universe0 == 1)
        universe0 = occupied.begin()->first;
    const std::int64_t max_used = occupied.empty() ? universe0 : occupied.rbegin()->first;
    const std::int64_t headroom = std::max(SEARCH_HEADROOM, sat_add(std::max<std::int64_t>(qty, 0), SEARCH_HEADROOM));
    // The second bound matters when the start lies above every patched universe: with 4 as the
    // highest, a quantity of 1 and a start of 100, the first gives 13 and the second 108, without
    // which the loop would not run.
    const std::int64_t max_search = std::max(sat_add(max_used, headroom), sat_add(universe0, SEARCH_HEADROOM));
    // Universes above every patched one are free, so the scan ends there at the latest.
    for (std::int64_t universe = universe0; universe <= max_search; ++universe) {
        for (std::int64_t channel = 1; channel <= PATCH_CHANNELS_PER_UNIVERSE; ++channel)
            if (_block_fits(occupied, universe, channel, channels_per_fixture, qty))
                return {universe, channel};
        // When max_search is saturated, the loop condition stays true at the limit and the
        // increment would overflow.
        if (universe == I64_MAX)
            break;
    }
    return {sat_add(max_search, 1), 1};
}

PatchAddress _advance_patch_address(std::int64_t universe, std::int64_t channel, std::int64_t channels)
{
    universe = std::max<std::int64_t>(1, universe);
    channel = std::max<std::int64_t>(1, channel);
    if (channels <= 0)
        return {universe, channel};
    channel = sat_add(channel, channels);
    // Tests the end of the next fixture, not of the current one: 10 channels at 491 step to 501
    // (ends at 510), but at 501 the step to 511 would end at 520, so the universe changes.
    if (span_end(channel, channels) > PATCH_CHANNELS_PER_UNIVERSE)
        return {sat_add(universe, 1), 1};
    return {universe, channel};
}

}  // namespace bl::dmx
