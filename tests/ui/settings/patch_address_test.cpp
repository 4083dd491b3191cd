// Patch address text, the fit inside one universe, the free-space search, the stepping of a block
// and the conflicts of a patch (footprints, overlaps, names folded in full), with values near the
// limits of the integer fields.

#include "dmx/patch/patch_address.h"
#include "dmx/patch/patch_conflicts.h"

#include "core/errors.h"

#include <gtest/gtest.h>

#include <limits>

using namespace bl::dmx;

namespace {

// Used for universes, channels and footprints, so that a plain start + channels - 1 would
// overflow.
constexpr std::int64_t BIG = std::numeric_limits<std::int64_t>::max();

// An empty name is replaced by the id as text, so rows with different ids have different names
// unless a test sets them, and no row built here has an empty name.
PatchedFixture fx(std::int64_t id, std::int64_t universe, std::int64_t channel, std::int64_t channels,
                  std::string name = "")
{
    // The struct is filled by position, with the footprint ahead of universe and channel, unlike
    // the parameter order above.
    return {id, name.empty() ? std::to_string(id) : name, "t", "m", channels, universe, channel, ""};
}

// Returns an empty text when parsing succeeds, so an unexpected success fails the comparison. An
// exception that is not a bl::DataError escapes and fails the test.
std::string parse_error(const std::string& text)
{
    try {
        parse_u_ch(text);
    } catch (const bl::DataError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PatchAddressText, ReadsAndRefusesWithTheUsersTexts)
{
    // Both sides of the dot are whole numbers, not a decimal fraction: "2.5" is channel 5, the
    // same as "2.005". Spaces around either side, a plus sign and leading zeros are accepted.
    EXPECT_EQ(parse_u_ch("1.001"), (PatchAddress{1, 1}));
    EXPECT_EQ(parse_u_ch("  2.5 "), (PatchAddress{2, 5}));
    EXPECT_EQ(parse_u_ch("01.010"), (PatchAddress{1, 10}));
    EXPECT_EQ(parse_u_ch("+1.+7"), (PatchAddress{1, 7}));
    EXPECT_EQ(parse_u_ch("1 . 007"), (PatchAddress{1, 7}));
    EXPECT_EQ(parse_u_ch("600.1"), (PatchAddress{600, 1}));

    const std::string format = "Invalid patch format. Use universe.channel (e.g. 1.001)";
    for (const char* t : {"", "1", "1,001"})
        EXPECT_EQ(parse_error(t), format) << t;
    // The universe is checked before the channel, so "0.600" reports the universe although 600 is
    // out of range too.
    for (const char* t : {"0.1", "-1.5", "0.600"})
        EXPECT_EQ(parse_error(t), "Universe must be >= 1") << t;
    for (const char* t : {"1.0", "1.513", "1.-5"})
        EXPECT_EQ(parse_error(t), "Channel must be 1..512") << t;
    // Conversion failures come before the range checks, and too large a number is one of them.
    for (const char* t : {"1.", ".5", "1.2.3", "0.abc", "1_0.1", "99999999999999999999.1"})
        EXPECT_TRUE(parse_error(t).starts_with("Universe and channel must be whole numbers")) << t;

    EXPECT_EQ(fmt_u_ch(1, 1), "1.001");
    EXPECT_EQ(fmt_u_ch(12, 45), "12.045");
    EXPECT_EQ(fmt_u_ch(3, 512), "3.512");
    EXPECT_EQ(fmt_u_ch(2, 0), "2.000");
    // The sign takes one of the three places when padding, so -5 becomes "-05". Formatting does
    // not check the range.
    EXPECT_EQ(fmt_u_ch(2, -5), "2.-05");
    for (std::int64_t ch = 1; ch <= 512; ++ch)
        ASSERT_EQ(parse_u_ch(fmt_u_ch(7, ch)), (PatchAddress{7, ch}));
}

TEST(PatchAddressFit, FootprintsInsideOneUniverseWithoutOverflow)
{
    struct Case {
        std::int64_t start, channels;
        bool fits;
    };
    // The last channel is start + channels - 1: 509 with 4 ends at 512 and fits, 510 with 4 ends
    // at 513 and does not. A footprint of zero or less fits whatever the start, even at 600.
    for (const Case c : {Case{1, 512, true},
                         {2, 512, false},
                         {509, 4, true},
                         {510, 4, false},
                         {512, 1, true},
                         {0, 4, false},
                         {513, 4, false},
                         {0, 0, true},
                         {600, -3, true},
                         {1, BIG, false},
                         {512, BIG, false}})
        EXPECT_EQ(fixture_fits_in_universe(c.start, c.channels), c.fits) << c.start << "/" << c.channels;
    // A sum beyond the integer range stops at the nearest limit, upward as well as downward.
    EXPECT_EQ(span_end(BIG, BIG), BIG);
    EXPECT_EQ(span_end(-BIG, -BIG), std::numeric_limits<std::int64_t>::min());
}

TEST(PatchAddressSearch, OccupancyOverlapAndBlockFit)
{
    // Rows with universe 0, a start outside 1 to 512 or a zero footprint occupy nothing. Spans
    // that run over are cut at 512: 510 with 8 channels would end at 517 and is kept as 510 to
    // 512.
    const auto occ = _occupied_intervals({fx(1, 0, 1, 4), fx(2, 1, 0, 4), fx(3, 1, 513, 4), fx(4, 1, 1, 0),
                                          fx(5, 1, 510, 8), fx(6, 2, 5, 10), fx(7, 2, 5, 2), fx(8, 3, 1, BIG)});
    ASSERT_EQ(occ.size(), 3u);
    EXPECT_EQ(occ.at(1), (std::vector<std::pair<std::int64_t, std::int64_t>>{{510, 512}}));
    // Intervals are sorted by start, then by end, not kept in row order, and overlapping ones are
    // not merged.
    EXPECT_EQ(occ.at(2), (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 6}, {5, 14}}));
    EXPECT_EQ(occ.at(3), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 512}}));

    // Both ends are inclusive, so sharing channel 4 is already an overlap, while 5 directly after
    // 4 is not.
    EXPECT_TRUE(_interval_overlaps({{1, 4}}, 4, 6));
    EXPECT_FALSE(_interval_overlaps({{1, 4}}, 5, 6));

    // Three fixtures of 200 go to 1.1, 1.201 and, as the third would end at 600, to 2.1. The last
    // line blocks that third place with a single channel at 2.100.
    EXPECT_TRUE(_block_fits({}, 1, 1, 200, 3));
    EXPECT_FALSE(_block_fits({}, 1, 500, 16, 1));
    EXPECT_TRUE(_block_fits({}, 1, 497, 16, 2));
    EXPECT_FALSE(_block_fits({{2, {{100, 100}}}}, 1, 1, 200, 3));
}

TEST(PatchAddressSearch, SuggestsTheFirstFreeStart)
{
    struct Case {
        std::vector<PatchedFixture> rows;
        std::int64_t channels, qty, start_universe;
        PatchAddress expected;
    };
    // A start universe of 0 or 1 lets the search begin at the patched universe 3, while 2 is taken
    // literally. The quantity matters: three fixtures of 200 from 1.101 spill over to 2.1, so
    // channels 1 to 50 in use there push the whole block to 2.51. Footprints of 0 or 513 skip the
    // search and give channel 1 of the start universe.
    const std::vector<Case> cases = {
        {{}, 10, 1, 1, {1, 1}},
        {{}, 10, 1, 5, {5, 1}},
        {{fx(1, 3, 1, 10)}, 10, 1, 1, {3, 11}},
        {{fx(1, 3, 1, 10)}, 10, 1, 2, {2, 1}},
        {{fx(1, 3, 1, 10)}, 10, 1, 0, {3, 11}},
        {{fx(1, 1, 1, 10), fx(2, 1, 21, 10)}, 10, 1, 1, {1, 11}},
        {{fx(1, 1, 1, 10), fx(2, 1, 21, 10)}, 12, 1, 1, {1, 31}},
        {{fx(1, 1, 1, 500)}, 16, 1, 1, {2, 1}},
        {{fx(1, 1, 1, 510)}, 2, 1, 1, {1, 511}},
        {{fx(1, 1, 1, 510)}, 4, 1, 1, {2, 1}},
        {{fx(1, 1, 1, 100)}, 200, 3, 1, {1, 101}},
        {{fx(1, 1, 1, 100), fx(2, 2, 1, 50)}, 200, 3, 1, {2, 51}},
        {{fx(1, 1, 1, 10)}, 0, 1, 1, {1, 1}},
        {{fx(1, 1, 1, 10)}, 513, 1, 4, {4, 1}},
        {{fx(1, 1, 1, 0)}, 4, 1, 1, {1, 1}},
        // A stored universe at the top of the range neither overflows nor runs away.
        {{fx(1, BIG, 1, 512)}, 4, 1, 1, {BIG, 1}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(suggest_patch_start(c.rows, c.channels, c.qty, c.start_universe), c.expected) << "case " << i;
    }
}

TEST(PatchAddressSearch, StepsABlockOnToTheNextUniverse)
{
    // The step moves on when the next fixture would not fit: from 497 it would start at 513, so it
    // goes to 2.1. Zeros are first raised to 1.1, and a footprint of 0 stays put.
    EXPECT_EQ(_advance_patch_address(1, 1, 16), (PatchAddress{1, 17}));
    EXPECT_EQ(_advance_patch_address(1, 481, 16), (PatchAddress{1, 497}));
    EXPECT_EQ(_advance_patch_address(1, 497, 16), (PatchAddress{2, 1}));
    EXPECT_EQ(_advance_patch_address(0, 0, 16), (PatchAddress{1, 17}));
    EXPECT_EQ(_advance_patch_address(3, 40, 0), (PatchAddress{3, 40}));
    // There is no universe after the largest number, so the result stays in it.
    EXPECT_EQ(_advance_patch_address(BIG, 1, BIG), (PatchAddress{BIG, 1}));
}

TEST(PatchConflicts, FootprintsAndOverlapsInTheirOrder)
{
    auto address = [](const std::vector<PatchedFixture>& rows) { return compute_patch_address_conflicts(rows); };

    auto c = address({fx(12, 1, 510, 4)});
    EXPECT_EQ(c.messages,
              (std::vector<std::string>{"Fixture 12: patch 1.510 does not fit 4 channels within one universe."}));
    c = address({fx(7, 2, 0, 2)});
    EXPECT_EQ(c.messages,
              (std::vector<std::string>{"Fixture 7: patch 2.000 does not fit 2 channels within one universe."}));

    // Footprint 0 covers its start channel in the overlap test.
    c = address({fx(1, 1, 1, 0), fx(2, 1, 1, 4)});
    // The set holds positions in the list, whereas the messages use fixture ids.
    EXPECT_EQ(c.rows, (std::set<std::size_t>{0, 1}));
    EXPECT_EQ(c.messages, (std::vector<std::string>{"Fixtures 1 and 2: patch overlap on universe 1."}));
    EXPECT_TRUE(address({fx(1, 1, 1, 4), fx(2, 1, 5, 2)}).rows.empty());
    EXPECT_TRUE(address({fx(1, 1, 1, 4), fx(2, 2, 1, 2)}).rows.empty());
    // The earlier row is named first, whatever the channels.
    EXPECT_EQ(address({fx(2, 1, 10, 1), fx(1, 1, 1, 12)}).messages,
              (std::vector<std::string>{"Fixtures 2 and 1: patch overlap on universe 1."}));
    // Every pair, by its rows; "does not fit" before every overlap; universes in order of appearance.
    c = address({fx(9, 4, 1, 1), fx(5, 3, 10, 1), fx(6, 3, 10, 1), fx(8, 4, 1, 2), fx(7, 3, 10, 1), fx(1, 1, 510, 4),
                 fx(2, 1, 511, 1)});
    // Universes follow their first appearance, 4, 3, 1, and the three rows sharing 3.010 give
    // three pairs.
    EXPECT_EQ(c.messages,
              (std::vector<std::string>{
                  "Fixture 1: patch 1.510 does not fit 4 channels within one universe.",
                  "Fixtures 9 and 8: patch overlap on universe 4.", "Fixtures 5 and 6: patch overlap on universe 3.",
                  "Fixtures 5 and 7: patch overlap on universe 3.", "Fixtures 6 and 7: patch overlap on universe 3.",
                  "Fixtures 1 and 2: patch overlap on universe 1."}));
    EXPECT_EQ(c.rows.size(), 7u);

    // Spans at the limits neither overflow nor wrap into overlaps.
    c = address({fx(1, 1, BIG, BIG), fx(2, 1, 1, 4)});
    // The huge span's end stops at the limit and stays above channel 4, so just the misfit of row
    // 0 is reported.
    EXPECT_EQ(c.rows, (std::set<std::size_t>{0}));
    EXPECT_EQ(c.messages.size(), 1u);
}

TEST(PatchConflicts, NamesCompareTrimmedAndFullyCaseFolded)
{
    auto names = [](const std::vector<std::string>& list) {
        std::vector<PatchedFixture> rows;
        // Each row gets its own id and universe, so nothing but the names can clash.
        for (std::size_t i = 0; i < list.size(); ++i)
            rows.push_back(fx(static_cast<std::int64_t>(i) + 1, static_cast<std::int64_t>(i) + 1, 1, 1, list[i]));
        return compute_patch_name_conflicts(rows);
    };
    auto c = names({"Spot", " spot", "SPOT ", "Wash"});
    EXPECT_EQ(c.rows, (std::set<std::size_t>{0, 1, 2}));
    EXPECT_EQ(c.messages, (std::vector<std::string>{"Duplicate fixture name \"Spot\"."}));

    // Full folding turns the sharp s into "ss", which plain lower-casing would not. The message
    // quotes the spelling of the first row in the group.
    c = names({"Stra\u00dfe", "STRASSE", "Wash", "wash"});
    EXPECT_EQ(c.rows, (std::set<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(c.messages, (std::vector<std::string>{"Duplicate fixture name \"Stra\u00dfe\".",
                                                    "Duplicate fixture name \"Wash\"."}));
    // Names left blank by trimming, the no-break space included, do not count as duplicates of
    // each other.
    EXPECT_TRUE(names({"", "  ", "", "\u00a0"}).rows.empty());
    // Folding changes the case and keeps the accent.
    EXPECT_EQ(patch_name_key("  \u00c9TOILE "), "\u00e9toile");
}
