// Tracker moves and full re-snaps: zone lookup, calibration, offsets, rise cut-back, deadzone,
// mask attenuation and when the result is written.

#include "tracker_drive_test_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bl::home::test {
namespace {

TEST(TrackerDriveTargets, OwnershipDecidesWhichFixturesAreDriven)
{
    struct Case {
        const char* ownership;  // nullptr: no entry
        bool driven;
    };
    for (const Case c :
         {Case{nullptr, true}, Case{"idle", true}, Case{"tracked", true}, Case{"manual_calibration", false}}) {
        DriveRig rig;
        rig.one_zone();
        rig.calibrate("7");
        rig.assign("7", "A");
        if (c.ownership)
            rig.st().fixture_ownership.set("7", c.ownership);
        rig.drive->_on_tracker_moved("A", 0.25, 0.5);
        EXPECT_EQ(rig.st().target_values.contains("7"), c.driven) << (c.ownership ? c.ownership : "none");
        EXPECT_EQ(rig.controls("7").has_value(), c.driven);
    }
}

TEST(TrackerDriveTargets, MoveWithoutSmoothingWritesAtOnceAndPublishes)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.calibrate("2", linear_transform(0.3, 0.3, 0.7, 0.7));
    rig.assign("1", "A");
    rig.assign("2", "A");
    rig.assign("3", "A");  // no transform: skipped
    rig.assign("4", "B");
    rig.fixture_panel.shown = "1";

    rig.drive->_on_tracker_moved("A", 0.99999, 0.5);

    // Scaling truncates toward zero: 0.99999 * 65535 = 65534.34.
    EXPECT_EQ(rig.controls("1"), (PanTilt{65534, 32767}));
    EXPECT_EQ(rig.controls("2"), (PanTilt{dmx(0.3), dmx(0.7)}));
    EXPECT_FALSE(rig.controls("3"));
    EXPECT_FALSE(rig.controls("4"));
    EXPECT_EQ(rig.st().smoothed_values.keys(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(rig.fixture_panel.displayed,
              (std::vector<std::pair<std::string, std::int64_t>>{{"pan", 65534}, {"tilt", 32767}}));

    EXPECT_EQ(rig.st().tracking["calibration"]["tracker_positions"]["A"], json::Value::array({0.99999, 0.5}));
    EXPECT_EQ(rig.page.tracking, 1);
    EXPECT_EQ(rig.engine.calls, (std::vector<std::string>{"set_fixture_controls", "set_mask_attenuation"}));
    EXPECT_EQ(rig.engine.controls["2"]["attrs"]["tilt"]["value"], dmx(0.7));
    EXPECT_FALSE(rig.timer.active);

    // The panel shows another fixture: the next move's values are shown for that one only, then for
    // none.
    rig.fixture_panel.displayed.clear();
    rig.fixture_panel.shown = "2";
    rig.drive->_on_tracker_moved("A", 0.5, 0.5);
    EXPECT_EQ(rig.fixture_panel.displayed,
              (std::vector<std::pair<std::string, std::int64_t>>{{"pan", dmx(0.3)}, {"tilt", dmx(0.7)}}));
    rig.fixture_panel.displayed.clear();
    rig.fixture_panel.shown.reset();
    rig.drive->_on_tracker_moved("A", 0.25, 0.5);
    EXPECT_TRUE(rig.fixture_panel.displayed.empty());
}

TEST(TrackerDriveTargets, ZoneIsTheFeedUnderThePointElseTheNearestElseThePanel)
{
    // Two half-width feeds; the right one's calibration maps pan to feed-local x.
    DriveRig rig;
    rig.canvas.set_zones(json::Value::parse(R"([
        {"id": "left", "canvas_rect": {"x": 0.0, "y": 0.0, "w": 0.5, "h": 0.5}},
        {"id": "right", "canvas_rect": {"x": 0.5, "y": 0.0, "w": 0.5, "h": 0.5}}])"));
    rig.calibrate("1", linear_transform(), "right");
    rig.calibrate("1", linear_transform(0.9, 0.9, 0.9, 0.9), "left");
    rig.assign("1", "A");

    rig.drive->_on_tracker_moved("A", 0.625, 0.125);  // inside "right"
    EXPECT_EQ(rig.controls("1"), (PanTilt{dmx(0.25), dmx(0.25)}));

    // Below both feeds: "right" has the nearer centre, and the point is clamped into its frame.
    rig.drive->_on_tracker_moved("A", 0.75, 0.9);
    EXPECT_EQ(rig.controls("1"), (PanTilt{dmx(0.5), 65535}));

    // No feeds at all: the calibration window's transforms, with the canvas point as feed point.
    DriveRig bare;
    bare.calibration.transforms["1"] = linear_transform();
    bare.assign("1", "A");
    bare.drive->_on_tracker_moved("A", 0.3, 0.45);
    EXPECT_EQ(bare.controls("1"), (PanTilt{dmx(0.3), dmx(0.45)}));
}

// A tracker going to and fro between zones, more of them than the drive remembers per fixture:
// each move takes the calibration of the zone it lands in, and one changed since at once.
TEST(TrackerDriveTargets, MovesBetweenZonesEachTakeTheirZonesCalibration)
{
    DriveRig rig;
    json::Value zones = json::Value::array();
    for (int z = 0; z < 6; ++z)
        zones.push_back(
            {{"id", "z" + std::to_string(z)}, {"canvas_rect", {{"x", z / 6.0}, {"y", 0}, {"w", 1 / 6.0}, {"h", 1}}}});
    rig.canvas.set_zones(zones);
    const auto level = [](int z, int round) { return 0.1 + 0.1 * z + 0.05 * round; };
    const auto calibrate_all = [&](int round) {
        for (int z = 0; z < 6; ++z) {
            const double v = level(z, round);
            rig.calibrate("1", linear_transform(v, v, v, v), "z" + std::to_string(z));
        }
    };
    calibrate_all(0);
    rig.assign("1", "A");
    const std::vector<int> order = {0, 1, 0, 1, 2, 3, 4, 5, 0, 5, 1, 1, 4, 0, 2, 3};
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            const int z = order[i];
            rig.drive->_on_tracker_moved("A", (z + 0.5) / 6.0, 0.5);
            const int want = dmx(level(z, round));
            ASSERT_EQ(rig.controls("1"), (PanTilt{want, want})) << "round " << round << ", move " << i;
        }
        calibrate_all(1);
    }
}

TEST(TrackerDriveTargets, ZoneWithoutTransformsChangesNothing)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibration.transforms["1"] = linear_transform();  // not used: a zone is present
    rig.assign("1", "A");
    rig.set("deadzone", 10);
    rig.drive->_on_tracker_moved("A", 0.5, 0.5);
    EXPECT_TRUE(rig.st().target_values.empty());
    EXPECT_TRUE(rig.st().last_committed_pos.empty());
    EXPECT_EQ(rig.page.tracking, 0);
}

TEST(TrackerDriveTargets, DeadzoneHoldsSmallMovesBack)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.assign("1", "A");
    rig.set("deadzone", 10);  // radius 0.003

    rig.drive->_on_tracker_moved("A", 0.5, 0.5);  // the first move always goes through
    ASSERT_EQ(rig.page.tracking, 1);
    rig.drive->_on_tracker_moved("A", 0.502, 0.5);
    EXPECT_EQ(rig.page.tracking, 1);
    EXPECT_EQ(rig.st().tracking["calibration"]["tracker_positions"]["A"], json::Value::array({0.5, 0.5}));
    EXPECT_EQ(rig.controls("1")->pan, dmx(0.5));

    rig.drive->_on_tracker_moved("A", 0.504, 0.5);
    EXPECT_EQ(rig.page.tracking, 2);
    EXPECT_EQ(*rig.st().last_committed_pos.find("A"), (CanvasPos{0.504, 0.5}));

    // Re-snaps: held back per tracker unless the deadzone is ignored, which never touches it.
    rig.place("A", 0.505, 0.5);
    rig.drive->_snap_fixtures_to_trackers();
    EXPECT_EQ(rig.controls("1")->pan, dmx(0.504));
    rig.drive->_snap_fixtures_to_trackers(true);
    EXPECT_EQ(rig.controls("1")->pan, dmx(0.505));
    EXPECT_EQ(*rig.st().last_committed_pos.find("A"), (CanvasPos{0.504, 0.5}));

    DriveRig off;
    off.one_zone();
    off.calibrate("1");
    off.assign("1", "A");
    off.drive->_on_tracker_moved("A", 0.5, 0.5);
    off.drive->_on_tracker_moved("A", 0.5001, 0.5);
    EXPECT_TRUE(off.st().last_committed_pos.empty());
    EXPECT_EQ(off.page.tracking, 2);
}

TEST(TrackerDriveTargets, OffsetsClampOnlyWhenSet)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.calibrate("2");
    rig.calibrate("3");
    rig.assign("1", "A");
    rig.assign("2", "A");
    rig.assign("3", "A");
    // Offsets go no further than 2500 steps either way; NaN counts as none.
    rig.settings.offsets = json::parse(R"({"1": {"pan_offset": 2500, "tilt_offset": -1000},
                                           "2": {"pan_offset": 0},
                                           "3": {"pan_offset": 40000, "tilt_offset": NaN}})");
    rig.drive->_on_tracker_moved("A", 0.99, 0.01);
    EXPECT_EQ(rig.controls("1"), (PanTilt{65535, 0}));
    EXPECT_EQ(rig.controls("2"), (PanTilt{dmx(0.99), dmx(0.01)}));
    rig.drive->_on_tracker_moved("A", 0.5, 0.5);
    EXPECT_EQ(rig.controls("3"), (PanTilt{dmx(0.5 + 2500 / 65535.0), dmx(0.5)}));
}

TEST(TrackerDriveTargets, RiseIsCutBackToWhatTheFirstFixtureCanTake)
{
    struct Case {
        double tilt_n;
        std::int64_t rise;
        int first_tilt;
        std::int64_t stored;
    };
    // tilt 60000 + 10000 -> 65535 (5535 taken); tilt 3000 - 5000 -> 0 (-3000 taken).
    // Calibrated tilts sit half a unit above 60000 and 3000, so truncation lands on them.
    for (const Case c : {Case{60000.5 / 65535.0, 10000, 65535, 5535}, Case{3000.5 / 65535.0, -5000, 0, -3000}}) {
        DriveRig rig;
        rig.one_zone();
        rig.calibrate("1", linear_transform(0.5, 0.5, c.tilt_n, c.tilt_n));
        rig.calibrate("2", linear_transform(0.5, 0.5, 0.5, 0.5));
        rig.assign("1", "A");
        rig.assign("2", "A");
        rig.st().tracker_rise_offsets.set("A", c.rise);
        rig.drive->_on_tracker_moved("A", 0.5, 0.5);

        EXPECT_EQ(rig.controls("1")->tilt, c.first_tilt);
        EXPECT_EQ(*rig.st().tracker_rise_offsets.find("A"), c.stored);
        // The later fixture of the same pass already uses the reduced rise.
        EXPECT_EQ(rig.controls("2")->tilt, dmx(0.5) + c.stored);
        ASSERT_EQ(rig.sink_count("set_tracker_rise"), 1);
        EXPECT_EQ(rig.sink_events.back().second, json::Value::array({"A", c.stored}));
    }
}

TEST(TrackerDriveTargets, SmoothingOrAFadeLeavesTheOutputToTheTick)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.assign("1", "A");
    rig.set_controls("1", 100, 200);
    rig.set("smoothing", 50);
    rig.drive->_on_tracker_moved("A", 0.5, 0.5);
    EXPECT_EQ(*rig.st().target_values.find("1"), (PanTilt{dmx(0.5), dmx(0.5)}));
    EXPECT_FALSE(rig.st().smoothed_values.contains("1"));
    EXPECT_EQ(rig.controls("1"), (PanTilt{100, 200}));
    EXPECT_TRUE(rig.timer.active);
    EXPECT_EQ(rig.page.tracking, 0);

    DriveRig fading;
    fading.one_zone();
    fading.calibrate("1");
    fading.assign("1", "A");
    fading.set_controls("1", 100, 200);
    fading.st().fade_state.set("1", FadeRecord{100, 200, fading.clock, 2.0});
    fading.drive->_on_tracker_moved("A", 0.5, 0.5);
    EXPECT_TRUE(fading.st().target_values.contains("1"));
    EXPECT_EQ(fading.controls("1"), (PanTilt{100, 200}));
    EXPECT_FALSE(fading.st().tracking.contains("mask_attenuation"));
    EXPECT_EQ(fading.page.tracking, 0);
    EXPECT_TRUE(fading.timer.active);
}

TEST(TrackerDriveTargets, MaskAttenuationFollowsTheTrackerAndTheParticipationFlag)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.calibrate("2");
    rig.assign("1", "A");
    rig.assign("2", "A");
    rig.settings.mask_enabled = {"1"};
    intensity_masks::IntensityMask mask;
    mask.cx = 0.5;
    mask.cy = 0.5;
    mask.width = 0.5;
    mask.height = 0.5;
    mask.feather = 0.5;
    rig.drive->set_intensity_masks({mask});
    rig.st().mask_attenuation.set("2", 0.9);  // participation off: dropped
    rig.st().selected_fixture_controls()["1"]["attrs"]["intensity"] = {{"value", 200}, {"invert", false}};
    rig.fixture_panel.shown = "1";

    rig.drive->_on_tracker_moved("A", 0.6875, 0.5);  // half-way through the feathered band
    EXPECT_DOUBLE_EQ(*rig.st().mask_attenuation.find("1"), 0.5);
    EXPECT_FALSE(rig.st().mask_attenuation.contains("2"));
    EXPECT_EQ(rig.engine.attenuation, json::Value::parse(R"({"1": 0.5})"));
    ASSERT_FALSE(rig.fixture_panel.visual.empty());
    EXPECT_EQ(rig.fixture_panel.visual.back(), (std::pair<std::string, std::int64_t>{"intensity", 100}));
    // The stored intensity itself is not dimmed.
    EXPECT_EQ(rig.st().selected_fixture_controls()["1"]["attrs"]["intensity"]["value"], 200);

    // Participation turned over between moves, and a factor put in through the state: each move
    // leaves exactly the participants dimmed.
    struct Step {
        const char* what;
        std::set<std::string> taking_part;
        std::function<void(DriveRig&)> also;
        const char* attenuation;
    };
    const std::vector<Step> steps = {
        {"2 instead of 1", {"2"}, nullptr, R"({"2": 0.5})"},
        {"1 instead of 2", {"1"}, nullptr, R"({"1": 0.5})"},
        {"2 again", {"2"}, nullptr, R"({"2": 0.5})"},
        {"a factor for 1 through the state",
         {"2"},
         [](DriveRig& r) { r.st().mask_attenuation.set("1", 0.25); },
         R"({"2": 0.5})"},
        {"neither", {}, nullptr, R"({})"},
    };
    double x = 0.6875;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        rig.settings.mask_enabled = step.taking_part;
        if (step.also)
            step.also(rig);
        x = x == 0.6875 ? 0.3125 : 0.6875;  // the band's other side: as deep, a move all the same
        rig.drive->_on_tracker_moved("A", x, 0.5);
        // Read as the page's listeners read it: taking the state to edit would tell the drive more.
        const auto& held = std::as_const(*rig.drive).state().mask_attenuation;
        EXPECT_EQ(held.size(), step.taking_part.size());
        for (const std::string& fx : step.taking_part)
            EXPECT_TRUE(held.contains(fx)) << fx;
        EXPECT_EQ(rig.engine.attenuation, json::Value::parse(step.attenuation));
    }
}

// New masks dim every fixture driven at that moment where its tracker stands, whatever holds its
// aim back, and aim nothing: not at the tracker's next move, which may never come. A fixture not
// driven keeps its factor, as it keeps its aim; masks of the same shapes change no factor.
TEST(TrackerDriveTargets, NewMasksDimTheDrivenFixturesAtOnceAndAimNothing)
{
    DriveRig rig;
    rig.one_zone();
    rig.set("smoothing", 40);
    rig.set("deadzone", 10);  // holds back moves under 0.003
    for (const char* fx : {"1", "2", "3", "4", "5", "7"})
        rig.calibrate(fx);
    rig.assign("1", "A");  // on its way to its target
    rig.assign("2", "B");  // in the mask's core
    rig.assign("3", "A");  // takes no part in masking
    rig.assign("4", "A");  // aimed by hand
    rig.assign("5", "C");  // its tracker has no position
    rig.assign("6", "A");  // no calibration in the zone
    rig.assign("7", "B");  // cross-fading to its tracker
    rig.settings.mask_enabled = {"1", "2", "4", "5", "6", "7"};
    for (const char* fx : {"1", "2", "3", "4", "5", "6", "7"})
        rig.set_controls(fx, 1000, 2000);
    rig.st().selected_fixture_controls()["1"]["attrs"]["intensity"] = {{"value", 201}, {"invert", false}};
    rig.fixture_panel.shown = "1";
    rig.place("A", 0.6875, 0.5);
    rig.place("B", 0.5, 0.5);
    rig.drive->_snap_fixtures_to_trackers();
    rig.st().fade_state.set("7", FadeRecord{1000, 2000, rig.clock, 2.0});
    rig.st().fixture_ownership.set("4", OWNERSHIP_MANUAL_CALIBRATION);
    rig.st().mask_attenuation.set("4", 0.9);  // of the masks before
    // A stands a little further out now; the deadzone held the move back, so nothing was aimed there.
    rig.place("A", 0.6895, 0.5);
    rig.drive->_on_tracker_moved("A", 0.6895, 0.5);
    ASSERT_EQ(*rig.st().last_committed_pos.find("A"), (CanvasPos{0.6875, 0.5}));

    const auto targets = rig.st().target_values;
    const auto smoothed = rig.st().smoothed_values;
    const auto committed = rig.st().last_committed_pos;
    const auto fades = rig.st().fade_state;
    const json::Value controls = rig.st().selected_fixture_controls();
    rig.engine.calls.clear();

    intensity_masks::IntensityMask mask = rect_mask(0.5, 0.5, 0.5, 0.5);
    mask.feather = 0.5;
    rig.drive->set_intensity_masks({mask});

    // At 0.6895 the feathered band has 0.484 of its way left to the edge. 4, aimed by hand, keeps
    // the factor it had.
    const auto& att = std::as_const(*rig.drive).state().mask_attenuation;
    EXPECT_EQ(att.keys(), (std::vector<std::string>{"4", "1", "2", "7"}));
    EXPECT_EQ(att.find("4") ? *att.find("4") : -1.0, 0.9);
    ASSERT_TRUE(att.contains("1"));
    EXPECT_NEAR(*att.find("1"), 0.484, 1e-9);
    EXPECT_EQ(att.find("2") ? *att.find("2") : -1.0, 1.0);
    EXPECT_EQ(att.find("7") ? *att.find("7") : -1.0, 1.0);
    ASSERT_FALSE(rig.fixture_panel.visual.empty());
    EXPECT_EQ(rig.fixture_panel.visual.back(), (std::pair<std::string, std::int64_t>{"intensity", 103}))
        << "the slider shows the dimmed intensity at once";

    EXPECT_EQ(rig.st().target_values, targets);
    EXPECT_EQ(rig.st().smoothed_values, smoothed);
    EXPECT_EQ(rig.st().last_committed_pos, committed);
    EXPECT_EQ(rig.st().fade_state, fades);
    EXPECT_EQ(rig.st().selected_fixture_controls(), controls);

    // A moves on, under the deadzone again; the same mask under another id and name, as the masks
    // window's OK hands it back, is no new mask: 1 keeps the factor of where it stands.
    rig.place("A", 0.6855, 0.5);
    rig.drive->_on_tracker_moved("A", 0.6855, 0.5);
    ASSERT_EQ(*rig.st().last_committed_pos.find("A"), (CanvasPos{0.6875, 0.5}));
    const auto before = std::as_const(*rig.drive).state().mask_attenuation;
    intensity_masks::IntensityMask renamed = mask;
    renamed.id = "ffffffff";
    renamed.name = "Renamed";
    rig.drive->set_intensity_masks({renamed});
    EXPECT_EQ(std::as_const(*rig.drive).state().mask_attenuation, before);

    // No masks: no factor left, the slider shows the stored intensity.
    rig.drive->set_intensity_masks({});
    EXPECT_TRUE(rig.st().mask_attenuation.empty());
    EXPECT_EQ(rig.fixture_panel.visual.back(), (std::pair<std::string, std::int64_t>{"intensity", 201}));
}

TEST(TrackerDriveTargets, UntrackedFixtureIsNoLongerDimmed)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.calibrate("2");
    rig.assign("1", "A");
    rig.assign("2", "A");
    rig.settings.mask_enabled = {"1", "2"};
    intensity_masks::IntensityMask mask;
    mask.width = 1.0;
    mask.height = 1.0;
    mask.feather = 0.0;
    rig.drive->set_intensity_masks({mask});
    rig.place("A", 0.5, 0.5);
    rig.drive->_snap_fixtures_to_trackers();
    ASSERT_EQ(rig.engine.attenuation, json::Value::parse(R"({"1": 1.0, "2": 1.0})"));

    // Fixture 2 loses its tracker, with smoothing on (nothing else would publish).
    rig.set("smoothing", 40);
    rig.st().tracking["assignments"].erase("2");
    rig.drive->_snap_fixtures_to_trackers();
    EXPECT_FALSE(rig.st().target_values.contains("2"));
    EXPECT_EQ(rig.engine.attenuation, json::Value::parse(R"({"1": 1.0})"));

    // Fixture 1 loses its transform: the last assignment left has none.
    rig.st().zone_transforms.clear();
    rig.calibrate("9");
    rig.drive->_snap_fixtures_to_trackers();
    EXPECT_EQ(rig.engine.attenuation, json::Value::object());

    // And when the assignments empty out entirely.
    DriveRig last;
    last.one_zone();
    last.calibrate("1");
    last.assign("1", "A");
    last.settings.mask_enabled = {"1"};
    last.drive->set_intensity_masks({mask});
    last.drive->_on_tracker_moved("A", 0.5, 0.5);
    ASSERT_TRUE(last.st().mask_attenuation.contains("1"));
    last.st().tracking["assignments"] = json::Value::object();
    last.drive->_snap_fixtures_to_trackers();
    EXPECT_TRUE(last.st().mask_attenuation.empty());
    EXPECT_EQ(last.engine.attenuation, json::Value::object());
}

TEST(TrackerDriveTargets, SnapPrunesFixturesWithoutTransformOrUnderManualCalibration)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.calibrate("2");
    rig.calibrate("3");
    for (const char* fx : {"1", "2", "3"})
        rig.assign(fx, "A");
    rig.settings.beam["2"] = json::Value::parse(R"({"iris": 40})");
    rig.place("A", 0.5, 0.5);
    rig.drive->_snap_fixtures_to_trackers();
    ASSERT_EQ(rig.st().target_values.size(), 3u);
    ASSERT_TRUE(rig.st().smoothed_beam_values.contains("2"));

    rig.st().zone_transforms["zone_a"].erase("2");
    rig.st().fixture_ownership.set("3", "manual_calibration");
    rig.st().fade_state.set("3", FadeRecord{0, 0, 0.0, 1.0});
    rig.drive->_snap_fixtures_to_trackers();
    EXPECT_EQ(rig.st().target_values.keys(), (std::vector<std::string>{"1"}));
    EXPECT_EQ(rig.st().smoothed_values.keys(), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(rig.st().target_beam_values.empty());
    EXPECT_TRUE(rig.st().smoothed_beam_values.empty());
    EXPECT_TRUE(rig.st().fade_state.empty());
}

// A load keeps the show's factors until its first snap, which drops those of the fixtures it does
// not drive (no tracker) and of the driven ones that take no part in masking: what is left, and
// what the engine and the section are handed, are the others in the file's order.
TEST(TrackerDriveTargets, TheFirstSnapAfterALoadKeepsOnlyTheDimmedFixturesFactorsInTheirOrder)
{
    DriveRig rig;
    rig.one_zone();
    intensity_masks::IntensityMask everywhere;
    everywhere.width = 1.0;
    everywhere.height = 1.0;
    everywhere.feather = 0.0;
    rig.drive->set_intensity_masks({everywhere});
    // f0, f3, ...: no tracker; f1, f4, ...: dimmed; f2, f5, ...: driven, not taking part. Ids of no
    // fixture among them.
    OrderedMap<std::string, double> saved;
    std::vector<std::string> dimmed;
    for (int i = 0; i < 30; ++i) {
        const std::string fx = "f" + std::to_string(i);
        rig.calibrate(fx);
        saved.set(fx, 0.25);
        if (i % 3 == 0)
            saved.set("gone " + std::to_string(i), 0.25);
        else
            rig.assign(fx, "A");
        if (i % 3 == 1) {
            rig.settings.mask_enabled.insert(fx);
            dimmed.push_back(fx);
        }
    }
    rig.place("A", 0.5, 0.5);
    rig.drive->take_saved_attenuation(std::move(saved));
    rig.engine.calls.clear();

    rig.drive->_snap_fixtures_to_trackers();
    const auto keys = [](const json::Value& section) {
        std::vector<std::string> out;
        for (const auto& [fx, factor] : section.items()) {
            EXPECT_EQ(factor, 1.0) << fx;
            out.push_back(fx);
        }
        return out;
    };
    const auto& held = std::as_const(*rig.drive).state().mask_attenuation;
    EXPECT_EQ(held.keys(), dimmed);
    for (const std::string& fx : dimmed) {
        ASSERT_NE(held.find(fx), nullptr) << fx;
        EXPECT_EQ(*held.find(fx), 1.0) << fx;
    }
    EXPECT_FALSE(held.contains("f2"));
    EXPECT_FALSE(held.contains("gone 0"));
    EXPECT_EQ(keys(rig.engine.attenuation), dimmed);
    EXPECT_EQ(rig.st().tracking["mask_attenuation"], rig.engine.attenuation);
    EXPECT_EQ(std::count(rig.engine.calls.begin(), rig.engine.calls.end(), "set_mask_attenuation"), 1);

    // A fixture that takes part from the next move on comes last; the others keep their places.
    rig.settings.mask_enabled.insert("f2");
    dimmed.push_back("f2");
    rig.place("A", 0.4, 0.5);
    rig.drive->_on_tracker_moved("A", 0.4, 0.5);
    EXPECT_EQ(held.keys(), dimmed);
    EXPECT_EQ(keys(rig.engine.attenuation), dimmed);
}

// A snap the deadzone holds for every tracker aims nothing new, but what the moves before set
// on its way goes on arriving; the timer stops once it has.
TEST(TrackerDriveTargets, ASnapTheDeadzoneHoldsLetsTheFixturesOnTheirWayArrive)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.assign("1", "A");
    rig.set("smoothing", 50);
    rig.set("deadzone", 10);
    rig.set_controls("1", 0, 0);
    rig.place("A", 0.5, 0.5);
    rig.drive->_snap_fixtures_to_trackers();
    ASSERT_TRUE(rig.timer.active);
    const PanTilt target = *rig.st().target_values.find("1");
    rig.place("A", 0.501, 0.5);
    rig.drive->_snap_fixtures_to_trackers();
    EXPECT_TRUE(rig.timer.active) << "the fixture is still on its way";
    for (int i = 0; i < 1000 && rig.timer.active; ++i)
        rig.drive->_tick_smoothing();
    EXPECT_FALSE(rig.timer.active);
    EXPECT_EQ(rig.controls("1"), target);
    rig.drive->_snap_fixtures_to_trackers();
    EXPECT_FALSE(rig.timer.active) << "nothing on its way: the held snap stops nothing and starts nothing";
}

TEST(TrackerDriveTargets, BeamTargetsAreWrittenWithThePosition)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.assign("1", "A");
    rig.settings.beam["1"] = json::Value::parse(R"({"iris": 120, "zoom": "30", "focus": "wide"})");
    rig.drive->_on_tracker_moved("A", 0.5, 0.5);
    EXPECT_EQ(*rig.st().target_beam_values.find("1"), json::Value::parse(R"({"iris": 120, "zoom": 30})"));
    const json::Value& attrs = rig.st().selected_fixture_controls()["1"]["attrs"];
    EXPECT_EQ(attrs["iris"]["value"], 120);
    EXPECT_EQ(attrs["zoom"]["value"], 30);
    EXPECT_FALSE(attrs.contains("focus"));
}

TEST(TrackerDriveTargets, BeamDataChangedWithItsVersionIsFollowedByTheNextMove)
{
    DriveRig rig;
    rig.one_zone();
    for (const char* fx : {"1", "2", "3"}) {
        rig.calibrate(fx);
        rig.assign(fx, "A");
    }
    struct Step {
        const char* what;
        std::map<std::string, json::Value> beam;
        const char* targets;
    };
    const std::vector<Step> steps = {
        {"1 has beam data", {{"1", {{"iris", 120}}}}, R"({"1": {"iris": 120}})"},
        {"2 instead", {{"2", {{"iris", 40}}}}, R"({"2": {"iris": 40}})"},
        {"1 and 3", {{"1", {{"zoom", 7}}}, {"3", {{"iris", 9}}}}, R"({"1": {"zoom": 7}, "3": {"iris": 9}})"},
        {"none", {}, R"({})"},
    };
    double x = 0.4;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        rig.settings.beam = step.beam;
        ++rig.settings.beam_version;
        x += 0.05;
        rig.drive->_on_tracker_moved("A", x, 0.5);
        json::Value targets = json::Value::object();
        for (const auto& [fx, values] : std::as_const(*rig.drive).state().target_beam_values)
            targets[fx] = values;
        EXPECT_EQ(targets, json::Value::parse(step.targets));
        const json::Value& controls = std::as_const(*rig.drive).state().selected_fixture_controls();
        for (const auto& [fx, values] : step.beam)
            for (const auto& [attr, v] : values.items())
                EXPECT_EQ(
                    controls.value(json::Value::json_pointer("/" + fx + "/attrs/" + attr + "/value"), json::Value()), v)
                    << fx << " " << attr;
    }
}

TEST(TrackerDriveTargets, AFailingTransformSkipsOnlyItsFixture)
{
    DriveRig rig;
    rig.one_zone();
    calibration::DelaunayTransform broken = linear_transform();
    broken.triangles = {{0, 1, 9}};
    rig.calibrate("1", broken);
    rig.calibrate("2");
    rig.assign("1", "A");
    rig.assign("2", "A");
    rig.drive->_on_tracker_moved("A", 0.5, 0.5);
    EXPECT_FALSE(rig.controls("1"));
    EXPECT_EQ(rig.controls("2"), (PanTilt{dmx(0.5), dmx(0.5)}));
    EXPECT_EQ(rig.page.tracking, 1);
}

// A move remembers what it shares between fixtures (the search of a mesh, the masks at the tracker):
// whatever changed since the last move to the same point, the second move aims and dims as a drive
// that never saw the first would.
TEST(TrackerDriveTargets, WhatChangedSinceTheLastMoveToThePointCounts)
{
    const auto setup = [](DriveRig& rig) {
        rig.one_zone();
        rig.canvas.set_viewport_size(800, 800);
        rig.calibrate("1");
        rig.calibrate("2", linear_transform(0.2, 0.6, 0.3, 0.9));  // same mesh points as "1"
        rig.calibrate("3", linear_transform(0.1, 0.9, 0.1, 0.9));
        for (const char* fx : {"1", "2", "3"})
            rig.assign(fx, "A");
        rig.settings.mask_enabled = {"1", "2", "3"};
        rig.settings.offsets = json::parse(R"({"2": {"pan_offset": 100}})");
        intensity_masks::IntensityMask mask;
        mask.cx = 0.56;
        mask.cy = 0.52;
        mask.width = 0.3;
        mask.height = 0.1;
        mask.rotation = 30.0;
        mask.feather = 1.0;
        rig.drive->set_intensity_masks({mask});
    };
    struct Case {
        const char* what;
        std::function<void(DriveRig&)> change;
    };
    const std::vector<Case> cases = {
        {"another fit on the same mesh points",
         [](DriveRig& r) { r.calibrate("1", linear_transform(0.5, 0.7, 0.0, 0.2)); }},
        {"a mesh point moved in place",
         [](DriveRig& r) {
             r.st().zone_transforms["zone_a"]["2"].src[2] = {0.55, 0.52};
         }},
        {"a target value changed in place",
         [](DriveRig& r) {
             r.st().zone_transforms["zone_a"]["3"].dst[2] = {0.95, 0.05};
         }},
        {"a fixture's fit dropped, then made again",
         [](DriveRig& r) {
             r.st().zone_transforms["zone_a"].erase("2");
             r.calibrate("2", linear_transform(0.1, 0.5, 0.2, 0.8));
         }},
        {"the zones' fits replaced by a copy with another fit",
         [](DriveRig& r) {
             ZoneTransforms copy = r.st().zone_transforms;
             copy["zone_a"]["3"] = linear_transform(0.3, 0.4, 0.5, 0.6);
             r.st().zone_transforms = copy;
         }},
        {"the zones' fits replaced by new ones, as a zone reload does",
         [](DriveRig& r) {
             ZoneTransforms fresh;
             for (const char* fx : {"1", "2", "3"})
                 fresh["zone_a"][fx] = linear_transform(0.2, 0.8, 0.1, 0.7);
             r.st().zone_transforms = std::move(fresh);
         }},
        {"offsets", [](DriveRig& r) { r.settings.offsets = json::parse(R"({"1": {"tilt_offset": -700}})"); }},
        {"masks", [](DriveRig& r) { r.drive->set_intensity_masks({rect_mask(0.6, 0.5, 0.5, 0.5)}); }},
        {"the canvas's aspect", [](DriveRig& r) { r.canvas.set_viewport_size(1920, 800); }},
        {"participation", [](DriveRig& r) { r.settings.mask_enabled = {"3"}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveRig twice;
        setup(twice);
        twice.drive->_on_tracker_moved("A", 0.6, 0.55);
        const json::Value before = twice.st().tracking;
        c.change(twice);
        twice.drive->_on_tracker_moved("A", 0.6, 0.55);

        DriveRig once;
        setup(once);
        c.change(once);
        once.drive->_on_tracker_moved("A", 0.6, 0.55);

        EXPECT_NE(twice.st().tracking, before);
        EXPECT_EQ(twice.st().tracking, once.st().tracking);
        EXPECT_EQ(twice.engine.controls, once.engine.controls);
        EXPECT_EQ(twice.engine.attenuation, once.engine.attenuation);
    }
}

}  // namespace
}  // namespace bl::home::test
