// Smoothing and per-fixture offsets outside their ranges, as a project file, the tracking settings
// panel or an external mapping hands them over: the real home page drives the real DMX engine, and
// what reaches the frame must stay between the calibrated aim and the offset limit, settle, and be
// saved back in range.

#include "home_page_test_rig.h"

#include "core/sections.h"

#include <cmath>
#include <limits>

namespace bl::home {
namespace {

using namespace test_rig;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Fixture A calibrated over the whole canvas: pan follows x from 10000 to 50000, tilt follows y.
Value calibration(const Value& smoothing, const Value& offsets)
{
    Value cal = json::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
        "calib_data": {"A": {"0": [10000, 10000], "1": [50000, 10000], "2": [10000, 50000], "3": [50000, 50000]}},
        "completed_fixtures": ["A"], "tracker_positions": {"T": [0.25, 0.25]}})");
    cal["global_settings"] = Value{{"smoothing", smoothing}};
    cal["fixture_offsets"] = Value{{"A", offsets}};
    return cal;
}

struct RangesRig : StandaloneTwoHeads {
    TrackingSettingsBridge& settings_panel()
    {
        return static_cast<QmlHomeTrackingSettingsHost&>(*page.tracking_settings).settings_bridge();
    }
    TrackingSettingsHost& settings() { return *page.tracking_settings; }

    // As a file holds it: the tracking section's calibration is the zone's, saved together.
    void open(const Value& smoothing, const Value& offsets = Value::object())
    {
        open_calibration(calibration(smoothing, offsets));
    }
    void open_calibration(const Value& cal)
    {
        Value tracking{{"trackers", {"T"}}, {"assignments", {{"A", "T"}}}, {"calibration", cal}};
        Value zones = Value::array({Value{
            {"id", "stage"}, {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}}, {"calibration", cal}}});
        page.set_project_sections(patch, tracking, zones);
    }

    // A's pan and tilt in the engine's universe-1 frame.
    PanTilt output()
    {
        const auto f = engine._build_local_frames().at(1);
        return {int(f[0]) * 256 + int(f[1]), int(f[2]) * 256 + int(f[3])};
    }

    void move(double x, double y) { ASSERT_TRUE(page.apply_remote_tracker_move("T", x, y)); }
    bool ticking() { return page.drive().smooth_timer().isActive(); }
    Value saved_settings() { return page.zones().at(0).at("calibration"); }
};

TEST(HomePageTrackingRanges, SmoothingOutsideItsRangeNeitherSwingsNorRunsForever)
{
    RangesRig rig;
    rig.open(-200);
    EXPECT_EQ(rig.page.export_tracking_section()["calibration"]["global_settings"]["smoothing"], 0.0);
    EXPECT_EQ(rig.saved_settings()["global_settings"]["smoothing"], 0.0);
    const PanTilt start = rig.output();

    // -200 from the file counts as 0: the move is written at once, no tick is left running.
    rig.move(0.75, 0.75);
    const PanTilt far = rig.output();
    EXPECT_GT(far.pan, start.pan + 15000);
    EXPECT_FALSE(rig.ticking());

    // The panel reporting -200, the lowest or the highest int: the first two write at once, the last
    // is the slowest smoothing, which must close in on the target without ever overshooting and stop.
    for (const int panel : {-200, std::numeric_limits<int>::min()})
        for (const auto& [x, to] : {std::pair{0.25, start}, std::pair{0.75, far}}) {
            rig.settings_panel().onSmoothing(panel);
            rig.move(x, x);
            EXPECT_EQ(rig.output(), to) << panel;
            EXPECT_FALSE(rig.ticking()) << panel;
        }

    rig.settings_panel().onSmoothing(std::numeric_limits<int>::max());
    rig.move(0.25, 0.25);
    ASSERT_TRUE(rig.ticking());
    int previous = far.pan;
    int ticks = 0;
    while (rig.ticking() && ticks < 1000) {
        rig.page.drive()._tick_smoothing();
        const int pan = rig.output().pan;
        ASSERT_LE(pan, previous) << "tick " << ticks << " swung away from the target";
        ASSERT_GE(pan, start.pan) << "tick " << ticks << " overshot the target";
        previous = pan;
        ++ticks;
    }
    EXPECT_FALSE(rig.ticking()) << "smoothing never settled";
    EXPECT_GT(ticks, 10) << "a huge setting is the slowest smoothing, not none";
    EXPECT_EQ(rig.output(), start);

    // What the panel held is saved in range.
    emit rig.settings().offsets_changed();
    EXPECT_EQ(rig.saved_settings()["global_settings"]["smoothing"], 100.0);
    EXPECT_EQ(rig.page.tracking()["calibration"]["global_settings"]["smoothing"], 100.0);
}

TEST(HomePageTrackingRanges, OffsetsAreFiniteAndWithinTheLimitWhereverTheyEnter)
{
    RangesRig clean;
    clean.open(0);
    const PanTilt base = clean.output();
    ASSERT_GT(base.pan, 2500);
    ASSERT_GT(base.tilt, 2500);

    // From the project file.
    struct FileCase {
        Value offsets;
        PanTilt want;
        Value saved;
    } file_cases[] = {
        {Value{{"pan_offset", NaN}, {"tilt_offset", 1e12}},
         {base.pan, base.tilt + 2500},
         Value{{"pan_offset", 0}, {"tilt_offset", 2500}}},
        {Value{{"pan_offset", -INF}, {"tilt_offset", "abc"}},
         {base.pan - 2500, base.tilt},
         Value{{"pan_offset", -2500}, {"tilt_offset", 0}}},
        {Value{{"pan_offset", 300}, {"tilt_offset", -40}},
         {base.pan + 300, base.tilt - 40},
         Value{{"pan_offset", 300}, {"tilt_offset", -40}}},
    };
    for (const auto& c : file_cases) {
        RangesRig rig;
        rig.open(0, c.offsets);
        EXPECT_EQ(rig.output(), c.want) << c.offsets.dump();
        EXPECT_EQ(rig.saved_settings()["fixture_offsets"]["A"], c.saved) << c.offsets.dump();
        EXPECT_EQ(rig.page.export_tracking_section()["calibration"]["fixture_offsets"]["A"], c.saved)
            << c.offsets.dump();
    }

    // From the panel: driven within the limit at once, saved within it.
    RangesRig rig;
    rig.open(0);
    rig.settings().set_current_fixture("A");
    rig.settings_panel().onPanOffset(0);
    rig.settings_panel().onTiltOffset(std::numeric_limits<int>::min());
    EXPECT_EQ(rig.output(), (PanTilt{base.pan, base.tilt - 2500}));
    EXPECT_EQ(rig.saved_settings()["fixture_offsets"]["A"], (Value{{"pan_offset", 0}, {"tilt_offset", -2500}}));

    // From an external mapping: the host keeps the limit and the drive follows at once.
    EXPECT_TRUE(rig.settings().set_external_fixture_offset("A", "pan_offset", 5000));
    EXPECT_EQ(rig.output().pan, base.pan + 2500);
    EXPECT_FALSE(rig.settings().set_external_fixture_offset("A", "pan_offset", 2500)) << "unchanged after the clamp";
    const Value tilt_target{{"type", "fixture_offset"}, {"fixture_id", "A"}, {"offset", "tilt_offset"}};
    EXPECT_FALSE(rig.page.apply_external_mapping_target(tilt_target, 0, false)) << "the panel holds -2500 already";
    EXPECT_TRUE(rig.page.apply_external_mapping_target(tilt_target, 127, false));
    EXPECT_EQ(rig.output(), (PanTilt{base.pan + 2500, base.tilt + 2500}));
    EXPECT_EQ(rig.saved_settings()["fixture_offsets"]["A"], (Value{{"pan_offset", 2500}, {"tilt_offset", 2500}}));
}

// "nan" and "inf" read as numbers: a saved tracker position made of them must not aim the fixture
// at an end stop. It places nothing, as an entry too short to read does.
TEST(HomePageTrackingRanges, ATrackerPositionThatIsNoFiniteNumberPlacesNothing)
{
    RangesRig unplaced;
    Value cal = calibration(0, Value::object());
    cal["tracker_positions"] = Value{{"T", {0.1}}};
    unplaced.open_calibration(cal);
    const PanTilt at_rest = unplaced.output();
    RangesRig placed;
    placed.open(0);
    ASSERT_NE(placed.output(), at_rest) << "the case tells a placed tracker from one left alone";

    for (const Value& bad : {Value{NaN, 0.25}, Value{0.25, -INF}, Value{"inf", 0.25}, Value{0.25, "nan"}}) {
        RangesRig rig;
        cal["tracker_positions"] = Value{{"T", bad}};
        rig.open_calibration(cal);
        EXPECT_EQ(rig.output(), at_rest) << bad.dump();
        for (const auto& [name, pos] : rig.page.canvas().get_tracker_positions())
            EXPECT_TRUE(std::isfinite(pos.first) && std::isfinite(pos.second)) << bad.dump() << " " << name;
        rig.move(0.75, 0.75);
        EXPECT_NEAR(rig.output().pan, 40000, 2) << "a later move aims as ever: " << bad.dump();
    }
}

// The deadzone (a percent, 0..100) and the cross-fade and rise-reset times (seconds, 0..10), from a
// file or the panel: NaN, negative or huge values must neither refuse the show nor hold a fixture.
TEST(HomePageTrackingRanges, DeadzoneAndFadeTimesStayInThePanelsRanges)
{
    RangesRig rig;
    Value cal = calibration(0, Value::object());
    cal["global_settings"] =
        Value{{"smoothing", 0}, {"deadzone", NaN}, {"crossfade_time", 1e6}, {"rise_reset_time", "inf"}};
    ASSERT_NO_THROW(rig.open_calibration(cal)) << "a NaN deadzone refused the show";
    EXPECT_EQ(rig.saved_settings()["global_settings"],
              (Value{{"smoothing", 0}, {"deadzone", 0.0}, {"crossfade_time", 10.0}, {"rise_reset_time", 10.0}}));
    EXPECT_EQ(rig.page.export_tracking_section()["calibration"]["global_settings"]["crossfade_time"], 10.0);

    // The fades the drive starts last at most the ten seconds the panel offers.
    auto& fades = rig.page.drive().state().fade_state;
    rig.page.drive()._start_assignment_fade(Value{{"A", "T"}}, Value{{"A", "U"}});
    ASSERT_NE(fades.find("A"), nullptr);
    EXPECT_EQ(fades.find("A")->duration, 10.0);
    fades.clear();
    rig.page.apply_remote_tracker_rise("T", 1000);
    rig.page.drive()._on_tracker_rise_reset("T");
    ASSERT_NE(fades.find("A"), nullptr);
    EXPECT_EQ(fades.find("A")->duration, 10.0);
    fades.clear();

    // From the panel: the widest deadzone still lets a move across the stage through, the
    // longest fades are ten seconds, and values below the range switch them off.
    rig.settings_panel().onDeadzone(std::numeric_limits<int>::max());
    rig.move(0.25, 0.25);
    const PanTilt start = rig.output();
    rig.move(0.75, 0.75);
    EXPECT_NEAR(rig.output().pan, 40000, 2) << "the deadzone held the tracker for good";
    EXPECT_NE(rig.output(), start);
    rig.settings_panel().onCrossfade(std::numeric_limits<int>::max());
    rig.page.drive()._start_assignment_fade(Value{{"A", "T"}}, Value{{"A", "U"}});
    ASSERT_NE(fades.find("A"), nullptr);
    EXPECT_EQ(fades.find("A")->duration, 10.0);
    fades.clear();
    rig.settings_panel().onCrossfade(-50);
    rig.page.drive()._start_assignment_fade(Value{{"A", "T"}}, Value{{"A", "U"}});
    EXPECT_EQ(fades.find("A"), nullptr);
}

}  // namespace
}  // namespace bl::home
