// Assignment cross-fades: where a fade starts, the ease-out, following the target, restarts and
// removal.

#include "tracker_drive_test_fakes.h"

#include <gtest/gtest.h>

namespace bl::home::test {
namespace {

// Checks the two halves of a cross-fade: _start_assignment_fade compares the old and new
// assignments and stores a start position, start time and duration per fixture, and
// _tick_transitions moves the output from that start towards the current target. They meet in the
// drive's state, through the fade records, target values and smoothed values. Tests start a fade,
// set targets, advance the rig's clock by hand and tick, so the elapsed time is known exactly.
// Half the duration gives three quarters of the way.
json::Value map(const char* text) { return json::Value::parse(text); }

TEST(TrackerDriveFades, NoCrossfadeTimeLeavesRecordsAlone)
{
    for (const json::Value& time : {json::Value(), json::Value(0.0), json::Value(-1.5)}) {
        DriveRig rig;
        // Null stands for a setting that was never stored, so the drive has to cope with its
        // absence.
        if (!time.is_null())
            rig.set("crossfade_time", time);
        rig.set_controls("1", 10, 20);
        rig.st().fade_state.set("2", FadeRecord{1, 2, 3.0, 4.0});
        // Fixture 1 changes tracker and fixture 2 loses its own. With a usable time the first
        // would gain a record and the second would lose its record; here neither happens.
        rig.drive->_start_assignment_fade(map(R"({"1": "A", "2": "A"})"), map(R"({"1": "B"})"));
        EXPECT_EQ(rig.st().fade_state.keys(), (std::vector<std::string>{"2"})) << time.dump();
        EXPECT_EQ(*rig.st().fade_state.find("2"), (FadeRecord{1, 2, 3.0, 4.0}));
    }
}

TEST(TrackerDriveFades, EasesOutTowardsTheMovingTarget)
{
    DriveRig rig;
    rig.set("crossfade_time", 2.0);
    rig.set_controls("1", 10000, 0);
    rig.set_controls("2", 0, 0);
    rig.drive->_start_assignment_fade(map(R"({"1": "A", "2": "A"})"), map(R"({"1": "B", "2": "B"})"));
    EXPECT_EQ(*rig.st().fade_state.find("1"), (FadeRecord{10000, 0, rig.clock, 2.0}));
    // The smoothed value is set to the start as well, so smoothing has the same position to go on
    // from as the fade.
    EXPECT_EQ(*rig.st().smoothed_values.find("1"), (PanTiltF{10000.0, 0.0}));

    // Targets arrive after the fade began and are not part of its record; the tick looks them up
    // each time.
    rig.st().target_values.set("1", PanTilt{20000, 1000});
    rig.st().target_values.set("2", PanTilt{4000, 0});
    rig.clock += 1.0;  // t = 0.5, eased 0.75
    rig.drive->_tick_transitions();
    // Pan is 10000 + 0.75 * (20000 - 10000) = 17500 and tilt is 0.75 * 1000 = 750.
    EXPECT_EQ(rig.controls("1"), (PanTilt{17500, 750}));
    EXPECT_EQ(rig.controls("2"), (PanTilt{3000, 0}));
    EXPECT_EQ(rig.page.tracking, 1);  // once for the tick, whatever the number of fades
    EXPECT_EQ(rig.engine.controls["1"]["attrs"]["pan"]["value"], 17500);

    rig.st().target_values.set("1", PanTilt{30000, 1000});  // the tracker moved on
    rig.clock += 1.0;
    rig.drive->_tick_transitions();
    // At t = 1 the output lands on the target as it is now, 30000, not on the 20000 that held
    // during the first half. The finished record is then removed.
    EXPECT_EQ(rig.controls("1"), (PanTilt{30000, 1000}));
    EXPECT_EQ(*rig.st().smoothed_values.find("1"), (PanTiltF{30000.0, 1000.0}));
    EXPECT_TRUE(rig.st().fade_state.empty());
    EXPECT_EQ(rig.page.tracking, 2);
}

TEST(TrackerDriveFades, TinyDurationDividesByAMillisecond)
{
    DriveRig rig;
    rig.set("crossfade_time", 0.0005);
    rig.set_controls("1", 0, 0);
    rig.drive->_start_assignment_fade(map("{}"), map(R"({"1": "A"})"));
    // The record keeps the duration as set; the floor applies when the tick divides by it.
    EXPECT_EQ(rig.st().fade_state.find("1")->duration, 0.0005);
    rig.st().target_values.set("1", PanTilt{4000, 0});
    rig.clock += 0.0005;  // t = 0.5 of the 1 ms floor
    rig.drive->_tick_transitions();
    // 0.0005 / 0.001 gives t = 0.5, so pan is 0.75 * 4000 = 3000. The fade is still running
    // although its nominal duration has passed.
    EXPECT_EQ(rig.controls("1")->pan, 3000);
    EXPECT_TRUE(rig.st().fade_state.contains("1"));
}

TEST(TrackerDriveFades, KeepingTheTrackerAsTextStartsNoFade)
{
    DriveRig rig;
    rig.set("crossfade_time", 1.0);
    rig.set_controls("1", 5, 5);
    rig.set_controls("2", 5, 5);
    // Fixture 2 goes from the number 5 to the text "5", which names the same tracker. Time and
    // positions are both set, so nothing but this comparison prevents a fade.
    rig.drive->_start_assignment_fade(map(R"({"1": "A", "2": 5})"), map(R"({"1": "A", "2": "5"})"));
    EXPECT_TRUE(rig.st().fade_state.empty());
}

TEST(TrackerDriveFades, EngineHandOffFadeGivesTheStartAndIsCancelled)
{
    DriveRig rig;
    rig.set("crossfade_time", 1.0);
    rig.set_controls("1", 5, 5);
    rig.engine.active_fades = {"1"};
    // While the engine fades the fixture, its output differs from the 5, 5 in the controls. The
    // fade must start from what the engine puts out, or the head would jump.
    rig.engine.logical_output["1"] = {{"pan", 111}, {"tilt", 222}, {"dimmer", 9}};
    rig.drive->_start_assignment_fade(map(R"({"1": "A"})"), map(R"({"1": "B"})"));
    EXPECT_EQ(rig.st().fade_state.find("1")->start_pan, 111);
    EXPECT_EQ(rig.st().fade_state.find("1")->start_tilt, 222);
    EXPECT_EQ(rig.controls("1"), (PanTilt{111, 222}));
    // The order matters: the start is handed over first, so the engine already holds 111, 222 when
    // its own fade is cancelled.
    EXPECT_EQ(rig.engine.calls, (std::vector<std::string>{"set_fixture_controls", "cancel_fade:1"}));
    EXPECT_EQ(rig.engine.controls["1"]["attrs"]["tilt"]["value"], 222);
    EXPECT_EQ(*rig.st().smoothed_values.find("1"), (PanTiltF{111.0, 222.0}));
}

TEST(TrackerDriveFades, OnlyANewlyTrackedFixtureStartsFromTheConsole)
{
    DriveRig rig;
    rig.set("crossfade_time", 1.0);
    rig.engine.input_logical["new"] = {{"pan", 3000}, {"tilt", 4000}};
    rig.engine.input_logical["moved"] = {{"pan", 3000}, {"tilt", 4000}};
    rig.set_controls("moved", 700, 800);
    // "new" is absent from the old map, so the console's position counts for it. "moved" was
    // tracked before, so its own 700, 800 wins over the console's 3000, 4000.
    rig.drive->_start_assignment_fade(map(R"({"moved": "A"})"), map(R"({"new": "A", "moved": "B"})"));
    EXPECT_EQ(rig.st().fade_state.find("new")->start_pan, 3000);
    EXPECT_EQ(rig.controls("new"), (PanTilt{3000, 4000}));
    EXPECT_EQ(rig.st().fade_state.find("moved")->start_pan, 700);
    EXPECT_EQ(rig.engine.calls, (std::vector<std::string>{"set_fixture_controls", "cancel_fade:new"}));
}

TEST(TrackerDriveFades, WithoutAKnownPositionTheFixtureGoesStraightToItsTarget)
{
    // Pan without tilt is no more a usable start than nothing at all, so both runs must behave
    // alike.
    for (bool pan_known : {false, true}) {
        DriveRig rig(false);
        rig.one_zone();
        rig.calibrate("1");
        rig.set("crossfade_time", 2.0);
        if (pan_known)
            rig.st().selected_fixture_controls()["1"]["attrs"]["pan"] = {{"value", 100}, {"invert", false}};
        // Copied before the new map is stored below, since the fade is decided by comparing the
        // two.
        const json::Value old_map = rig.st().tracking["assignments"];
        const json::Value new_map = map(R"({"1": "A"})");
        rig.drive->_start_assignment_fade(old_map, new_map);
        EXPECT_TRUE(rig.st().fade_state.empty());

        rig.st().tracking["assignments"] = new_map;
        rig.place("A", 0.75, 0.25);
        rig.drive->_snap_fixtures_to_trackers();
        EXPECT_EQ(rig.controls("1"), (PanTilt{dmx(0.75), dmx(0.25)}));
        EXPECT_FALSE(rig.timer.active);
    }
}

TEST(TrackerDriveFades, RestartMidFadeStartsFromTheLastWrittenOutput)
{
    DriveRig rig;
    rig.set("crossfade_time", 2.0);
    rig.set_controls("1", 10000, 0);
    rig.drive->_start_assignment_fade(map(R"({"1": "A"})"), map(R"({"1": "B"})"));
    rig.st().target_values.set("1", PanTilt{20000, 0});
    rig.clock += 1.0;
    rig.drive->_tick_transitions();
    ASSERT_EQ(rig.controls("1")->pan, 17500);

    rig.set("crossfade_time", 3.0);
    rig.drive->_start_assignment_fade(map(R"({"1": "B"})"), map(R"({"1": "C"})"));
    // The eased output had reached 17500: the new fade begins there, not at the linear 15000.
    EXPECT_EQ(*rig.st().fade_state.find("1"), (FadeRecord{17500, 0, rig.clock, 3.0}));
    // The clock has not moved, so t = 0 and the output stays at 17500: the restart itself causes
    // no step.
    rig.drive->_tick_transitions();
    EXPECT_EQ(rig.controls("1")->pan, 17500);

    // Without any output known, the old record's start stands.
    DriveRig bare;
    bare.set("crossfade_time", 2.0);
    // This rig has a running record but no controls, so 400, 500 is the sole position to go by.
    // The restart keeps it and renews the time, from 1.0 to the current clock.
    bare.st().fade_state.set("1", FadeRecord{400, 500, 1.0, 2.0});
    bare.drive->_start_assignment_fade(map(R"({"1": "A"})"), map(R"({"1": "B"})"));
    EXPECT_EQ(*bare.st().fade_state.find("1"), (FadeRecord{400, 500, bare.clock, 2.0}));
    EXPECT_TRUE(bare.st().smoothed_values.empty());
}

TEST(TrackerDriveFades, RecordsEndWithTheAssignmentOwnershipOrTarget)
{
    DriveRig rig;
    rig.set("crossfade_time", 1.0);
    for (const char* fx : {"gone", "kept", "manual", "no_target"}) {
        rig.st().fade_state.set(fx, FadeRecord{0, 0, rig.clock, 1.0});
        rig.st().target_values.set(fx, PanTilt{1000, 1000});
    }
    // Starting a fade does not look at targets, so this record survives the call below and is
    // dropped by the tick.
    rig.st().target_values.erase("no_target");
    rig.drive->_start_assignment_fade(map(R"({"gone": "A", "kept": "A", "manual": "A", "no_target": "A"})"),
                                      map(R"({"kept": "A", "manual": "A", "no_target": "A"})"));
    EXPECT_EQ(rig.st().fade_state.keys(), (std::vector<std::string>{"kept", "manual", "no_target"}));

    rig.st().fixture_ownership.set("manual", "manual_calibration");
    rig.clock += 0.5;
    rig.drive->_tick_transitions();
    EXPECT_EQ(rig.st().fade_state.keys(), (std::vector<std::string>{"kept"}));
    // The tick drops these two records without writing a position, so neither fixture gains
    // controls. "kept" is halfway in time and reaches 0.75 * 1000 = 750.
    EXPECT_FALSE(rig.controls("manual"));
    EXPECT_FALSE(rig.controls("no_target"));
    EXPECT_EQ(rig.controls("kept"), (PanTilt{750, 750}));
}

}  // namespace
}  // namespace bl::home::test
