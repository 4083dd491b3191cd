// Tracker list, colours, visibility and sensitivities mirrored into the canvas and the panel.

#include "tracker_drive_test_fakes.h"

#include <gtest/gtest.h>

namespace bl::home::test {
namespace {

// Checks what the drive passes on to the canvas sink and the fixture panel, and how edits from the
// page change its state. Each test builds its own rig, calls the drive directly and reads the
// recorded events back by position, so the order of calls and events matters. Colours go out for
// every known tracker even when the list passed in is empty, and the live flag turns true once it
// holds one.
TEST(TrackerDriveSync, TrackerListGoesOutWithEveryColourAndTheVisibility)
{
    DriveRig rig;
    rig.trackers.colors = {{"A", Rgb{255, 0, 0}}, {"B", Rgb{0, 10, 20}}};
    rig.trackers.visibility = {{"A", true}, {"B", false}};

    // Payloads are argument arrays, so an empty tracker list arrives as [[]], one argument that is
    // itself empty.
    rig.drive->_sync_overlay_trackers({});
    ASSERT_EQ(rig.sink_events.size(), 5u);
    EXPECT_EQ(rig.sink_events[0].first, "set_trackers");
    EXPECT_EQ(rig.sink_events[0].second, json::Value::parse("[[]]"));
    EXPECT_EQ(rig.sink_events[1], (std::pair<std::string, json::Value>{"set_trackers_live", {false}}));
    EXPECT_EQ(rig.sink_events[2].second, json::Value::parse(R"(["A", [255, 0, 0]])"));
    EXPECT_EQ(rig.sink_events[3].second, json::Value::parse(R"(["B", [0, 10, 20]])"));
    EXPECT_EQ(rig.sink_events[4].first, "set_tracker_visibility_map");
    EXPECT_EQ(rig.sink_events[4].second, json::Value::parse(R"([{"A": true, "B": false}])"));

    rig.sink_events.clear();
    rig.drive->_sync_overlay_trackers({"A"});
    EXPECT_EQ(rig.sink_events[0].second, json::Value::parse(R"([["A"]])"));
    EXPECT_EQ(rig.sink_events[1].second, json::Value::parse("[true]"));
}

TEST(TrackerDriveSync, SensitivitiesComeFromTheSettingsWithDefaults)
{
    // Rise goes to the sink and XY to the panel, so the rise event is still the sink's last after
    // both syncs.
    DriveRig rig;
    rig.drive->_sync_rise_sensitivity();
    rig.drive->_sync_xy_sensitivity();
    EXPECT_EQ(rig.sink_events.back(), (std::pair<std::string, json::Value>{"set_rise_sensitivity", {200}}));
    EXPECT_EQ(rig.fixture_panel.xy.back(), (std::pair<double, double>{1.0, 1.0}));

    rig.set("rise_sensitivity", 35);
    rig.set("trackpad_xy_coarse_sensitivity", 0.5);
    rig.set("trackpad_xy_fine_sensitivity", 0.25);
    rig.drive->_sync_rise_sensitivity();
    rig.drive->_sync_xy_sensitivity();
    EXPECT_EQ(rig.sink_events.back().second, json::Value::parse("[35]"));
    EXPECT_EQ(rig.fixture_panel.xy.back(), (std::pair<double, double>{0.5, 0.25}));

    // The value passed in goes out as it is: 7, not the 35 held in the settings.
    rig.drive->_sync_overlay_rise_sensitivity(7);
    rig.drive->_sync_overlay_tracker_position("A", 0.1, 0.2);
    EXPECT_EQ(rig.sink_events[rig.sink_events.size() - 2].second, json::Value::parse("[7]"));
    EXPECT_EQ(rig.sink_events.back(), (std::pair<std::string, json::Value>{"set_tracker_position", {"A", 0.1, 0.2}}));
}

TEST(TrackerDriveSync, PageEditsOfTheDriveState)
{
    // Renaming moves the entry to the end of the order: keys A, B become B, Z.
    DriveRig rig;
    rig.timer.active = true;
    rig.st().tracker_rise_offsets.set("A", 5);
    rig.st().tracker_rise_offsets.set("B", 6);
    rig.st().last_committed_pos.set("A", CanvasPos{0.1, 0.2});
    rig.drive->rename_tracker("A", "Z");
    EXPECT_EQ(rig.st().tracker_rise_offsets.keys(), (std::vector<std::string>{"B", "Z"}));
    EXPECT_EQ(*rig.st().last_committed_pos.find("Z"), (CanvasPos{0.1, 0.2}));

    for (const char* fx : {"1", "2"}) {
        rig.st().target_values.set(fx, PanTilt{1, 1});
        rig.st().fade_state.set(fx, FadeRecord{});
    }
    // Suspending drops the fixture's target; the timer stops only when no fixture is left moving.
    rig.drive->_suspend_tracker_drive_for_fixture("1");
    EXPECT_TRUE(rig.timer.active);  // fixture 2 still fades
    rig.drive->_suspend_tracker_drive_for_fixture("2");
    EXPECT_FALSE(rig.timer.active);
    EXPECT_TRUE(rig.st().target_values.empty());

    // The rise offsets of B and Z are still held here, so the reset has something to clear.
    rig.timer.active = true;
    rig.st().smoothed_values.set("3", PanTiltF{});
    rig.drive->reset_for_project_load();
    EXPECT_FALSE(rig.timer.active);
    EXPECT_TRUE(rig.st().smoothed_values.empty());
    EXPECT_TRUE(rig.st().tracker_rise_offsets.empty());
}

}  // namespace
}  // namespace bl::home::test
