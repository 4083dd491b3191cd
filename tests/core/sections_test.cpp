// The home-view sections' names, defaults and readers: the key texts are the file format, so they are
// spelt out here once against the constants.

#include "core/sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bl {
namespace {

using json::Value;

TEST(Sections, NamesAreTheFileFormat)
{
    EXPECT_EQ(sections::TRACKING, "tracking");
    EXPECT_EQ(sections::ZONES, "zones");
    EXPECT_EQ(sections::HOME_CANVAS, "home_canvas");
    EXPECT_EQ(sections::PRESETS, "presets");
    EXPECT_EQ(sections::MASK_ATTENUATION, "mask_attenuation");
    EXPECT_EQ(sections::MESH_POINTS, "mesh_points");
    EXPECT_EQ(sections::PRESET_ID, "preset_id");
    EXPECT_EQ(sections::ZONE_ID, "id");
    EXPECT_EQ(sections::CANVAS_RECT, "canvas_rect");
    EXPECT_EQ(sections::LAYOUT_MODE, "layout_mode");
    EXPECT_EQ(sections::FIXTURE_ID, "fixture_id");
}

TEST(Sections, DefaultsInOrder)
{
    // Comparing dumped text instead of values pins the member order as well, and tells an empty
    // list from an empty map.
    EXPECT_EQ(json::dump(sections::default_tracking_section(), json::compact_form()),
              R"({"trackers":[],"tracker_colors":{},"tracker_numbers":{},"tracker_visibility":{},)"
              R"("assignments":{},"topology_layout":{},"presets":[],"fixture_controls":{},"calibration":{}})");
    EXPECT_EQ(json::dump(sections::default_home_canvas_section(), json::compact_form()), R"({"layout_mode":"auto"})");
    // The zeros must be stored as floating-point numbers, because an integer zero would be written
    // as 0 and not 0.0.
    EXPECT_EQ(json::dump(sections::zero_crop(), json::compact_form()),
              R"({"left":0.0,"top":0.0,"right":0.0,"bottom":0.0})");
}

TEST(Sections, LayoutModeIsCustomOnlyForThatWord)
{
    // Letter case is ignored but spaces are not trimmed, so "cUsToM" is accepted while " custom"
    // falls back to "auto".
    EXPECT_EQ(sections::layout_mode("custom"), "custom");
    EXPECT_EQ(sections::layout_mode("cUsToM"), "custom");
    for (const char* other : {"", "auto", " custom", "custom ", "manual"})
        EXPECT_EQ(sections::layout_mode(other), "auto") << other;
}

TEST(Sections, RecordMembersAsText)
{
    EXPECT_EQ(sections::zone_id(Value{{"id", "z1"}}), "z1");
    EXPECT_EQ(sections::zone_id(Value{{"id", 7}}), "7");
    // A null that is present reads as the text "None", while a missing key reads as empty text.
    // preset_id below differs, giving empty text for both.
    EXPECT_EQ(sections::zone_id(Value{{"id", nullptr}}), "None");
    EXPECT_EQ(sections::zone_id(Value::object()), "");
    EXPECT_EQ(sections::fixture_id(Value{{"fixture_id", 2.5}}), "2.5");
    EXPECT_EQ(sections::preset_name(Value{{"name", true}}), "True");
    // A record that is not a map counts as one without a name.
    EXPECT_EQ(sections::preset_name(Value::array()), "");
    // The id is trimmed at both ends.
    EXPECT_EQ(sections::preset_id(Value{{"preset_id", "  p1 "}}), "p1");
    EXPECT_EQ(sections::preset_id(Value{{"preset_id", 7}}), "7");
    EXPECT_EQ(sections::preset_id(Value{{"preset_id", nullptr}}), "") << "a null id is none";
    EXPECT_EQ(sections::preset_id(Value::object()), "");
}

TEST(Sections, PresetListOnlyWhenAList)
{
    Value t = sections::default_tracking_section();
    ASSERT_TRUE(sections::preset_list(t));
    // The push goes through the returned handle, so it must reach the list inside t and not a
    // copy.
    sections::preset_list(t)->push_back(1);
    EXPECT_EQ(t["presets"], Value::array({1})) << "the stored list itself";
    t["presets"] = Value::object();
    EXPECT_FALSE(sections::preset_list(t));
    t.erase("presets");
    // The cast passes the section as const, so the read-only call is tried too, here with the key
    // missing altogether.
    EXPECT_FALSE(sections::preset_list(static_cast<const Value&>(t)));
    EXPECT_FALSE(sections::preset_list(Value::array()));
}

TEST(Sections, MapMemberOrEmpty)
{
    // The parentheses round the expected value are needed, because the preprocessor would
    // otherwise split the macro's arguments at the comma inside the braces.
    EXPECT_EQ(sections::map_member(Value{{"a", {{"b", 1}}}}, "a"), (Value{{"b", 1}}));
    // A member of the wrong type, a null member, a missing one and a container that is no map all
    // give an empty map.
    for (const Value& in : {Value{{"a", 1}}, Value{{"a", nullptr}}, Value::object(), Value::array(), Value()})
        EXPECT_EQ(sections::map_member(in, "a"), Value::object()) << in.dump();
}

TEST(Sections, PointPairsSkipWhatDoesNotRead)
{
    // Of the seven entries four read as pairs. The extra 9 is ignored, "0.5" reads as a number and
    // true as 1.0; [0.3] is too short, "x" is no list and null is no number.
    const Value pts = Value::parse(R"([[0.1, 0.2], [1, "0.5", 9], [0.3], "x", [null, 1], ["nan", 0], [true, 0]])");
    using Pairs = std::vector<std::pair<double, double>>;
    const Pairs all = sections::point_pairs(pts, false);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], (std::pair{0.1, 0.2}));
    EXPECT_EQ(all[1], (std::pair{1.0, 0.5}));
    // NaN is not equal to itself, so this pair cannot be checked with EXPECT_EQ like the others.
    EXPECT_TRUE(std::isnan(all[2].first));
    EXPECT_EQ(all[3], (std::pair{1.0, 0.0}));
    // With the flag set, the pair holding NaN is dropped as well, which leaves three of the four.
    EXPECT_EQ(sections::point_pairs(pts, true), (Pairs{{0.1, 0.2}, {1.0, 0.5}, {1.0, 0.0}}));
    EXPECT_TRUE(sections::point_pairs(Value::object(), false).empty());
}

TEST(Sections, SmoothingAndOffsetsComeInRange)
{
    // Each input goes through both readers: smoothing is held to 0..100 and keeps fractions, the
    // offset is held to -2500..2500 and loses them. So 150.5 gives 100.0 and 150. Infinities land
    // on the nearest limit, while NaN and input that is no number give 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Value in;
        double smoothing;
        std::int64_t offset;
    } cases[] = {
        {40, 40.0, 40},
        {-200, 0.0, -200},
        {150.5, 100.0, 150},
        {-2500.9, 0.0, -2500},
        {1e12, 100.0, 2500},
        {-1e12, 0.0, -2500},
        {nan, 0.0, 0},
        {inf, 100.0, 2500},
        {-inf, 0.0, -2500},
        {"60", 60.0, 60},
        {"abc", 0.0, 0},
        {Value(), 0.0, 0},
        {Value::array({5}), 0.0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sections::smoothing_in_range(c.in), c.smoothing) << c.in.dump();
        EXPECT_EQ(sections::fixture_offset_in_range(c.in), c.offset) << c.in.dump();
    }
}

// The deadzone as far as the panel goes (0..100), the fade times in seconds (0..10).
TEST(Sections, DeadzoneAndFadeTimesComeInRange)
{
    // One input serves both ranges, so 40 stays 40.0 as a deadzone but becomes 10.0 as a fade
    // time, and 2.5 passes through both unchanged.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Value in;
        double deadzone;
        double fade;
    } cases[] = {
        {40, 40.0, 10.0},    {2.5, 2.5, 2.5},    {-5, 0.0, 0.0},      {150.5, 100.0, 10.0},
        {1e12, 100.0, 10.0}, {nan, 0.0, 0.0},    {inf, 100.0, 10.0},  {-inf, 0.0, 0.0},
        {"0.5", 0.5, 0.5},   {"soon", 0.0, 0.0}, {Value(), 0.0, 0.0}, {Value::array({5}), 0.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sections::deadzone_in_range(c.in), c.deadzone) << c.in.dump();
        EXPECT_EQ(sections::fade_time_in_range(c.in), c.fade) << c.in.dump();
    }
}

TEST(Sections, CalibrationSettingsClampedInPlace)
{
    // The bare NaN is not standard JSON, so json::parse has to accept it for these cases to reach
    // the clamp at all.
    Value cal = json::parse(R"({"global_settings": {"smoothing": -200, "deadzone": -5, "crossfade_time": 1e6,
                                                    "rise_reset_time": NaN, "rise_sensitivity": -3},
        "fixture_offsets": {"1": {"pan_offset": NaN, "tilt_offset": 1e9, "mask_enabled": true},
                            "2": {"pan_offset": 12, "tilt_offset": -7.0}, "3": "not an entry"},
        "mesh_points": [[0.1, 0.1]]})");
    sections::clamp_tracking_settings(cal);
    // The text shows which numbers were rewritten: smoothing -200 becomes 0.0 and tilt 1e9 becomes
    // the integer 2500, while -7.0 is in range and keeps its decimal point.
    EXPECT_EQ(json::dump(cal, json::compact_form()),
              R"({"global_settings":{"smoothing":0.0,"deadzone":0.0,"crossfade_time":10.0,)"
              R"("rise_reset_time":0.0,"rise_sensitivity":-3},)"
              R"("fixture_offsets":{"1":{"pan_offset":0,"tilt_offset":2500,"mask_enabled":true},)"
              R"("2":{"pan_offset":12,"tilt_offset":-7.0},"3":"not an entry"},"mesh_points":[[0.1,0.1]]})")
        << "values in range keep their stored form; other settings are not this function's";

    Value in_range =
        json::parse(R"({"global_settings": {"deadzone": 7, "crossfade_time": 1.5, "rise_reset_time": 0}})");
    const Value kept = in_range;
    sections::clamp_tracking_settings(in_range);
    // Text tells 7 from 7.0, so this fails if an integer already in range is stored again as a
    // double.
    EXPECT_EQ(json::dump(in_range, json::compact_form()), json::dump(kept, json::compact_form()));

    Value without = Value::parse(R"({"global_settings": {}, "fixture_offsets": {"1": {}}})");
    const Value before = without;
    sections::clamp_tracking_settings(without);
    EXPECT_EQ(without, before) << "absent settings stay absent";
    Value not_a_map = Value::array();
    // A value that is not a map must come back untouched, not be turned into one.
    sections::clamp_tracking_settings(not_a_map);
    EXPECT_EQ(not_a_map, Value::array());
}

TEST(Sections, NameKeyIgnoresWhiteSpaceAndLetterCase)
{
    // Case folding has to reach beyond ASCII, here to the accented capital.
    EXPECT_EQ(sections::name_key("\u00c9t\u00e9"), sections::name_key("\u00e9t\u00e9"));
    // The no-break spaces count as white space and are trimmed at the ends.
    EXPECT_EQ(sections::name_key("\u00a0Lead\u00a0"), sections::name_key("lead"));
    // White space inside a name still matters, so these two names stay distinct.
    EXPECT_NE(sections::name_key("Lead 1"), sections::name_key("Lead1"));
}

}  // namespace
}  // namespace bl
