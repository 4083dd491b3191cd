/*
 * Checks the rules a mode and a whole fixture must meet, and the channel count worked out from
 * attributes. validate_mode and validate_library return the text of the first problem they meet,
 * or nothing when the input passes, so the tables fix both the wording and which problem is
 * reported first. The helpers below build small attribute rows that are valid except for the point
 * under test.
 */
#include "core/fixture_builder/validation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fb = bl::fixture_builder;
using fb::AttrDef;
using fb::FixtureDef;
using fb::ModeDef;

namespace {

// Stands for an absent channel or default in a row, and for "no problem" in an expected result.
constexpr std::nullopt_t none = std::nullopt;

// The default value is 0, not absent, because a missing default is a problem of its own and would
// hide the one a case is about.
AttrDef row(const char* name, std::optional<std::int64_t> coarse, std::optional<std::int64_t> fine = none,
            std::optional<std::int64_t> def = 0)
{
    return AttrDef{name, coarse, fine, def};
}

// pan and tilt on 1/2 and 3/4, then the given rows.
ModeDef mode_with(std::vector<AttrDef> extra)
{
    // These come first and hold channels 1 to 4, so an added row starts at 5 unless it is meant to
    // clash. They also satisfy the required names, letting the checks on the added row be reached.
    std::vector<AttrDef> attrs{row("pan", 1, 2), row("tilt", 3, 4)};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    return ModeDef{"Basic", 16, attrs};
}

}  // namespace

// An empty list is reported first, then missing required names, then the rows in order. Required
// names are compared trimmed and without regard to case, but the name check is stricter: " Pan "
// counts as present and is then refused for its spaces.
TEST(FixtureValidation, ValidateModeMessages)
{
    struct Case {
        const char* what;
        ModeDef mode;
        std::optional<std::string> expected;
    };
    // For a channel clash the message names the earlier holder first. With iris on 6 and zoom on 5
    // and 6, iris has already taken 6 when zoom's fine channel is checked. A row whose own coarse
    // and fine are equal gets its own message instead of a clash with itself.
    const Case cases[] = {
        {"no attributes, though pan and tilt are missing too", ModeDef{"M", 1, {}}, "At least one attribute is required."},
        {"both required missing", ModeDef{"M", 1, {row("zoom", 1)}}, "Missing required attributes: pan, tilt"},
        {"tilt missing", ModeDef{"M", 1, {row("pan", 1)}}, "Missing required attributes: tilt"},
        {"required names are trimmed and case-blind",
         ModeDef{"M", 4, {row(" Pan ", 1), row("TILT", 2)}}, "Invalid attribute name:  Pan "},
        {"Pan/Tilt pass; a Tilt row with only fine passes the coarse rule",
         ModeDef{"M", 4, {row("Pan", 1), row("Tilt", none, 2)}}, none},
        {"pan without coarse", ModeDef{"M", 4, {row("pan", none, 1), row("tilt", 2)}}, "pan: Coarse channel is required."},
        {"zoom with only fine is fine", mode_with({row("zoom", none, 5)}), none},
        {"invalid name", mode_with({row("3d", 5)}), "Invalid attribute name: 3d"},
        {"no channel at all", mode_with({row("zoom", none, none)}), "zoom: assign at least Coarse or Fine channel."},
        {"no default", mode_with({row("iris", 5, none, none)}), "Default value required for: iris"},
        {"default out of 8 bits is not checked", mode_with({row("iris", 5, none, 300)}), none},
        {"offsets 1 and 512 pass", ModeDef{"M", 512, {row("pan", 1), row("tilt", 512)}}, none},
        {"coarse 0", mode_with({row("zoom", 0)}), "zoom: Coarse out of range (1..512)"},
        {"coarse 513", mode_with({row("zoom", 513)}), "zoom: Coarse out of range (1..512)"},
        {"fine 0", mode_with({row("zoom", 5, 0)}), "zoom: Fine out of range (1..512)"},
        {"fine 513", mode_with({row("zoom", 5, 513)}), "zoom: Fine out of range (1..512)"},
        {"fine equals coarse, not a conflict", mode_with({row("zoom", 5, 5)}), "zoom: Fine cannot equal Coarse"},
        {"same name on distinct channels", mode_with({row("dimmer", 7), row("dimmer", 8)}), none},
        {"same name on one channel", mode_with({row("dimmer", 7), row("dimmer", 7)}),
         "Channel 7 used by both 'dimmer' and 'dimmer'"},
        {"fine conflict names the first holder, who took it as coarse", mode_with({row("iris", 6), row("zoom", 5, 6)}),
         "Channel 6 used by both 'iris' and 'zoom'"},
        {"fine conflict with an earlier fine", mode_with({row("iris", 5, 6), row("zoom", 7, 6)}),
         "Channel 6 used by both 'iris' and 'zoom'"},
        {"conflict with pan's fine", mode_with({row("zoom", 2)}), "Channel 2 used by both 'pan' and 'zoom'"},
        // Every check of one row runs before the next row: the second row's bad name is never reached.
        {"first row's problem wins", ModeDef{"M", 4, {row("pan", 1, none, none), row("tilt", 1), row("3d", 1)}},
         "Default value required for: pan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares optionals, so an unexpected message fails the case just as a missing one does.
        EXPECT_EQ(fb::validate_mode(c.mode), c.expected);
    }
}

// The label is manufacturer and model, then the mode name if the problem lies in a mode. An empty
// manufacturer leaves no stray space, and "Fixture" stands in when both are blank. Mode names are
// not trimmed, which is why " Odd " shows double spaces.
TEST(FixtureValidation, ValidateLibraryLabelsTheMessage)
{
    const ModeDef good = mode_with({});
    // Both rows sit on channel 1, so validate_mode has a message for the label to be put in front
    // of.
    const ModeDef clash{"Basic", 4, {row("pan", 1), row("tilt", 1)}};
    struct Case {
        FixtureDef fixture;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {FixtureDef{"x", "Acme", "Spot", {clash}}, "Acme Spot / Basic: Channel 1 used by both 'pan' and 'tilt'"},
        {FixtureDef{"x", "", "Spot", {good, ModeDef{" Odd ", 1, {}}}}, "Spot /  Odd : At least one attribute is required."},
        {FixtureDef{"x", "", "   ", {good}}, "Fixture: fixture model is required."},
        {FixtureDef{"x", "Acme", "", {good}}, "Acme: fixture model is required."},
        {FixtureDef{"x", "Acme", "Spot", {}}, "Acme Spot: must have at least one mode."},
        {FixtureDef{"x", "Acme", "Spot", {good, ModeDef{"Basic 2", 4, good.attrs}}}, none},
        // Left to the attribute editor and to the footprint every record is given.
        {FixtureDef{"x", "Acme", "Spot", {good, good}}, none},
        {FixtureDef{"x", "Acme", "Spot", {mode_with({row("dimmer", 7), row("dimmer", 8), row("DIMMER", 9)})}}, none},
        {FixtureDef{"x", "Acme", "Spot", {ModeDef{"Basic", 4, {row("pan", 1), row("tilt", 3, 5)}}}}, none},
        {FixtureDef{"x", "Acme", "Spot", {ModeDef{"Basic", 4, {row("pan", 1), row("tilt", 4, none, 99999)}}}}, none},
    };
    for (const auto& c : cases) {
        // A passing case has no message, so a fixed text stands in for it in the trace.
        SCOPED_TRACE(c.expected.value_or("(valid)"));
        EXPECT_EQ(fb::validate_library(c.fixture), c.expected);
    }
}

TEST(FixtureValidation, FootprintFromAttributes)
{
    // With no channels in use the result is 0. The minimum of 1 is added only by
    // effective_footprint.
    EXPECT_EQ(fb::_compute_channels_from_attrs({}), 0);
    EXPECT_EQ(fb::_compute_channels_from_attrs({row("a", none, none), row("b", none, none)}), 0);
    // Coarse and fine count alike: the highest of 3, 9 and 5 is 9, found in the first row's fine
    // channel.
    EXPECT_EQ(fb::_compute_channels_from_attrs({row("a", 3, 9), row("b", 5)}), 9);
    EXPECT_EQ(fb::_compute_channels_from_attrs({row("a", none, 4), row("b", 2)}), 4);

    // The footprint a mode occupies never lies below what its attributes drive.
    EXPECT_EQ(fb::effective_footprint(0, {}), 1);
    // The larger of the declared count and the highest offset wins: 4 against 9 gives 9, while 24
    // against 9 stays 24.
    EXPECT_EQ(fb::effective_footprint(4, {row("pan", 1, 9)}), 9);
    EXPECT_EQ(fb::effective_footprint(24, {row("pan", 1, 9)}), 24);
}
