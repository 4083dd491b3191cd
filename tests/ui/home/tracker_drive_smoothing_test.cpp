// The smoothing tick: jump-adaptive factor, arrival, rounding, what is written and when the
// timer stops; beam attributes; one run on the real 33 ms timer.

#include "tracker_drive_test_fakes.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace bl::home::test {
namespace {

TEST(TrackerDriveSmoothing, OutputRoundsHalfToEvenAndClamps)
{
    struct Case {
        double in;
        int out;
    };
    for (const Case c : {Case{1000.5, 1000}, Case{1001.5, 1002}, Case{1000.49, 1000}, Case{-3.0, 0},
                         Case{70000.0, 65535}, Case{NAN, 65535}, Case{-INFINITY, 0}})
        EXPECT_EQ(round_clamp_dmx16(c.in), c.out) << c.in;
    // Scaling of calibration values truncates instead.
    EXPECT_EQ(scale_to_dmx16(1.0), 65535);
    EXPECT_EQ(scale_to_dmx16(0.99999), 65534);
    EXPECT_EQ(scale_to_dmx16(-0.2), 0);
    EXPECT_EQ(scale_to_dmx16(NAN), 65535);
}

TEST(TrackerDriveSmoothing, FactorGrowsWithTheJumpButNeverBelowTheBase)
{
    struct Case {
        double smoothing;
        int jump;
        double factor;
    };
    const Case cases[] = {
        {100, 1150, 0.325}, {100, 2000, 0.6}, {100, 5000, 0.6}, {100, 300, 0.05},
        {150, 300, 0.05},  // clamped at the 0.05 floor
        {20, 1150, 0.81},  {20, 5000, 0.81}, {50, 100, 0.525},
    };
    for (const Case& c : cases) {
        DriveRig rig;
        rig.set("smoothing", c.smoothing);
        rig.st().target_values.set("1", PanTilt{c.jump, 0});
        rig.st().smoothed_values.set("1", PanTiltF{0.0, 0.0});
        rig.timer.active = true;
        rig.drive->_tick_smoothing();
        const double expected = c.factor * c.jump;
        EXPECT_NEAR(rig.st().smoothed_values.find("1")->pan, expected, 1e-9) << c.smoothing << " " << c.jump;
        EXPECT_EQ(rig.controls("1")->pan, round_clamp_dmx16(expected));
        EXPECT_TRUE(rig.timer.active);
        EXPECT_EQ(rig.page.tracking, 1);
    }
}

TEST(TrackerDriveSmoothing, ArrivalSnapsOntoTheTargetAndStopsTheTimer)
{
    DriveRig rig;
    rig.set("smoothing", 100);
    rig.st().target_values.set("1", PanTilt{1000, 500});
    rig.st().smoothed_values.set("1", PanTiltF{999.6, 500.0});
    rig.timer.active = true;
    rig.drive->_tick_smoothing();
    EXPECT_EQ(*rig.st().smoothed_values.find("1"), (PanTiltF{1000.0, 500.0}));
    EXPECT_FALSE(rig.timer.active);
    // 999.6 and 1000 round alike: nothing new to write.
    EXPECT_FALSE(rig.controls("1"));
    EXPECT_EQ(rig.page.tracking, 0);
}

TEST(TrackerDriveSmoothing, SubUnitProgressAccumulatesWithoutWrites)
{
    DriveRig rig;
    rig.set("smoothing", 100);
    rig.set_controls("1", 1000, 0);
    rig.st().target_values.set("1", PanTilt{1003, 0});
    rig.st().smoothed_values.set("1", PanTiltF{1000.2, 0.0});
    rig.timer.active = true;
    rig.drive->_tick_smoothing();
    EXPECT_NEAR(rig.st().smoothed_values.find("1")->pan, 1000.34, 1e-9);
    EXPECT_EQ(rig.page.tracking, 0);
    EXPECT_TRUE(rig.timer.active);
    for (int i = 0; i < 400 && rig.timer.active; ++i)
        rig.drive->_tick_smoothing();
    EXPECT_FALSE(rig.timer.active);
    EXPECT_EQ(rig.controls("1")->pan, 1003);
}

TEST(TrackerDriveSmoothing, FirstTickStartsFromTheCurrentControls)
{
    DriveRig rig;
    rig.set("smoothing", 100);
    rig.set_controls("1", 1000, 2000);
    rig.st().target_values.set("1", PanTilt{1100, 2000});
    rig.drive->_tick_smoothing();
    EXPECT_EQ(rig.controls("1"), (PanTilt{1005, 2000}));
}

TEST(TrackerDriveSmoothing, SkippedFixturesDoNotHoldTheTimer)
{
    DriveRig rig;
    rig.set("smoothing", 100);
    // Under manual calibration: its smoothed state goes, nothing is written.
    rig.st().fixture_ownership.set("1", "manual_calibration");
    rig.st().target_values.set("1", PanTilt{5000, 5000});
    rig.st().smoothed_values.set("1", PanTiltF{0.0, 0.0});
    rig.st().target_beam_values.set("1", json::Value::parse(R"({"iris": 10})"));
    rig.st().smoothed_beam_values["1"].set("iris", 0.0);
    // Left behind by a re-snap that has not run yet: not visited, kept.
    rig.st().smoothed_values.set("2", PanTiltF{1.0, 2.0});
    rig.timer.active = true;
    rig.drive->_tick_smoothing();
    EXPECT_FALSE(rig.st().smoothed_values.contains("1"));
    EXPECT_FALSE(rig.st().smoothed_beam_values.contains("1"));
    EXPECT_TRUE(rig.st().smoothed_values.contains("2"));
    EXPECT_FALSE(rig.controls("1"));
    EXPECT_FALSE(rig.timer.active);
}

// Smoothing turned off while a fixture is on its way: it arrives on the next tick and the timer
// stops, unless a fade runs, which goes on moving it.
TEST(TrackerDriveSmoothing, SmoothingOffBringsWhatIsOnItsWayAndStopsUnlessAFadeRuns)
{
    DriveRig rig;
    rig.st().target_values.set("1", PanTilt{5000, 5000});
    rig.st().smoothed_values.set("1", PanTiltF{0.0, 0.0});
    rig.timer.active = true;
    rig.drive->_tick_smoothing();
    EXPECT_FALSE(rig.timer.active);
    EXPECT_EQ(rig.controls("1"), (PanTilt{5000, 5000}));
    rig.st().smoothed_values.set("1", PanTiltF{0.0, 0.0});

    rig.timer.active = true;
    rig.st().fade_state.set("1", FadeRecord{0, 0, rig.clock, 2.0});
    rig.clock += 1.0;
    rig.drive->_tick_smoothing();
    EXPECT_TRUE(rig.timer.active);
    EXPECT_EQ(rig.controls("1"), (PanTilt{3750, 3750}));  // the fade moved it, nothing else
}

TEST(TrackerDriveSmoothing, BeamsFollowAtTheBaseRateAlsoDuringAFade)
{
    DriveRig rig;
    rig.set("smoothing", 100);
    rig.set_controls("1", 0, 0);
    rig.st().target_values.set("1", PanTilt{10000, 0});
    rig.st().fade_state.set("1", FadeRecord{0, 0, rig.clock, 10.0});
    rig.st().target_beam_values.set("1", json::Value::parse(R"({"iris": 4000, "zoom": "wide"})"));
    rig.st().smoothed_beam_values["1"].set("iris", 0.0);
    rig.drive->_tick_smoothing();
    // No jump adaptation for beams: 0.05 of 4000.
    EXPECT_EQ(rig.st().selected_fixture_controls()["1"]["attrs"]["iris"]["value"], 200);
    EXPECT_FALSE(rig.st().selected_fixture_controls()["1"]["attrs"].contains("zoom"));
    // Pan belongs to the fade (t = 0 on this tick), not to smoothing.
    EXPECT_EQ(rig.controls("1"), (PanTilt{0, 0}));
}

TEST(TrackerDriveSmoothing, NewBeamAttributeReachesTheControlsAtOnce)
{
    DriveRig rig;
    rig.set("smoothing", 50);
    rig.st().selected_fixture_controls()["1"]["attrs"]["iris"] = {{"value", 100}, {"invert", false}};
    rig.st().target_beam_values.set("1", json::Value::parse(R"({"iris": 100, "zoom": 40})"));
    rig.st().smoothed_beam_values["1"].set("iris", 100.0);
    rig.timer.active = true;
    rig.drive->_tick_smoothing();
    EXPECT_EQ(rig.st().selected_fixture_controls()["1"]["attrs"]["zoom"]["value"], 40);
    EXPECT_EQ(rig.page.tracking, 1);
    // It counts as arrived: nothing keeps the timer running.
    EXPECT_FALSE(rig.timer.active);

    // Seeded without any control for the attribute: written on the first tick too.
    DriveRig fresh;
    fresh.set("smoothing", 50);
    fresh.st().target_beam_values.set("1", json::Value::parse(R"({"focus": 70})"));
    fresh.drive->_tick_smoothing();
    EXPECT_EQ(fresh.st().selected_fixture_controls()["1"]["attrs"]["focus"]["value"], 70);
}

TEST(TrackerDriveSmoothing, VanishedBeamTargetDropsItsSmoothedState)
{
    DriveRig rig;
    rig.set("smoothing", 50);
    rig.st().smoothed_beam_values["1"].set("iris", 10.0);
    rig.drive->_tick_smoothing();
    EXPECT_TRUE(rig.st().smoothed_beam_values.empty());
}

TEST(TrackerDriveSmoothing, RealTimerConvergesAndStopsItself)
{
    DriveRig rig(true, true);
    rig.one_zone();
    rig.calibrate("1");
    rig.assign("1", "A");
    rig.set_controls("1", 0, 0);
    rig.set("smoothing", 60);
    rig.drive->_on_tracker_moved("A", 0.75, 0.25);
    ASSERT_TRUE(rig.drive->smooth_timer().isActive());

    EXPECT_TRUE(bl::test::wait_until([&] { return !rig.drive->smooth_timer().isActive(); }));
    EXPECT_EQ(rig.controls("1"), (PanTilt{dmx(0.75), dmx(0.25)}));
    EXPECT_EQ(*rig.st().smoothed_values.find("1"), (PanTiltF{double(dmx(0.75)), double(dmx(0.25))}));
    EXPECT_GT(rig.page.tracking, 1);
}

}  // namespace
}  // namespace bl::home::test
