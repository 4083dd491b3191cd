// Rise offsets: changes re-drive the tracker's fixtures, resets go back to 0 at once or faded.

#include "tracker_drive_test_fakes.h"

#include <gtest/gtest.h>

#include <limits>

namespace bl::home::test {
namespace {

// At A's place both fixtures pan to dmx(0.5) but tilt to dmx(0.25) and dmx(0.5), so a rise must be
// added to each fixture's own tilt to pass.
void two_fixtures_on_a(DriveRig& rig)
{
    rig.one_zone();
    rig.calibrate("1", linear_transform(0.5, 0.5, 0.25, 0.25));
    rig.calibrate("2", linear_transform(0.5, 0.5, 0.5, 0.5));
    rig.assign("1", "A");
    rig.assign("2", "A");
    rig.place("A", 0.5, 0.5);
}

TEST(TrackerDriveRise, ChangesAddUpAndReDriveTheFixtures)
{
    DriveRig rig;
    two_fixtures_on_a(rig);
    rig.set("deadzone", 50);
    // The last committed position equals A's present one, so the tracker has not moved at all; the
    // new tilts below show that a rise change gets through a deadzone of 50 regardless.
    rig.st().last_committed_pos.set("A", CanvasPos{0.5, 0.5});
    rig.drive->_on_tracker_rise_changed("A", 200);
    rig.drive->_on_tracker_rise_changed("A", 300);
    EXPECT_EQ(*rig.st().tracker_rise_offsets.find("A"), 500);
    EXPECT_EQ(rig.controls("1")->tilt, dmx(0.25) + 500);
    EXPECT_EQ(rig.controls("2")->tilt, dmx(0.5) + 500);
    EXPECT_EQ(rig.page.rises, 2);
    // The event carries the sum, 200 + 300 = 500, not the last delta.
    EXPECT_EQ(rig.sink_events.back(), (std::pair<std::string, json::Value>{"set_tracker_rise", {"A", 500}}));

    // Cancelling the sum leaves an entry holding 0 rather than removing it, as the dereferenced
    // lookup needs.
    rig.drive->_on_tracker_rise_changed("A", -500);
    EXPECT_EQ(*rig.st().tracker_rise_offsets.find("A"), 0);
    const int rises = rig.page.rises;
    rig.drive->_on_tracker_rise_reset("A");  // already 0: nothing at all
    EXPECT_EQ(rig.page.rises, rises);
}

TEST(TrackerDriveRise, TrackerWithoutFixturesStillKeepsAndShowsItsRise)
{
    DriveRig rig;
    rig.drive->_on_tracker_rise_changed("lonely", -40);
    EXPECT_EQ(*rig.st().tracker_rise_offsets.find("lonely"), -40);
    EXPECT_EQ(rig.sink_count("set_tracker_rise"), 1);
    EXPECT_EQ(rig.page.rises, 1);
}

TEST(TrackerDriveRise, HugeRemoteDeltasSaturate)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    DriveRig rig;
    rig.drive->_on_tracker_rise_changed("A", max);
    // max + max stays at max instead of overflowing; adding min afterwards is exact, since max +
    // min = -1.
    rig.drive->_on_tracker_rise_changed("A", max);
    EXPECT_EQ(*rig.st().tracker_rise_offsets.find("A"), max);
    rig.drive->_on_tracker_rise_changed("A", std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(*rig.st().tracker_rise_offsets.find("A"), -1);

    // On driven fixtures the snap cuts it back to the range, fixture by fixture.
    DriveRig driven;
    two_fixtures_on_a(driven);
    driven.drive->_on_tracker_rise_changed("A", max);
    EXPECT_EQ(driven.controls("1")->tilt, 65535);
    EXPECT_EQ(driven.controls("2")->tilt, 65535);
    // Fixture 2 sits higher and has less room, so its limit is the one that remains; fixture 1
    // alone would have allowed 65535 - dmx(0.25).
    EXPECT_EQ(*driven.st().tracker_rise_offsets.find("A"), 65535 - dmx(0.5));
}

TEST(TrackerDriveRise, ImmediateResetDropsTheOffset)
{
    DriveRig rig;
    two_fixtures_on_a(rig);
    rig.drive->_on_tracker_rise_changed("A", 1000);
    // Cleared after the rise change, so that the count covers the reset alone.
    rig.timer.starts = 0;
    rig.drive->_on_tracker_rise_reset("A");
    EXPECT_EQ(*rig.st().tracker_rise_offsets.find("A"), 0);
    EXPECT_EQ(rig.controls("1")->tilt, dmx(0.25));
    EXPECT_TRUE(rig.st().fade_state.empty());
    EXPECT_EQ(rig.timer.starts, 0);
}

TEST(TrackerDriveRise, FadedResetFadesEveryFixtureOfTheTrackerFromWhereItIs)
{
    DriveRig rig;
    two_fixtures_on_a(rig);
    // A bystander on another tracker: it must not appear among the fades below.
    rig.assign("3", "B");
    rig.calibrate("3");
    rig.set("rise_reset_time", 1.5);
    rig.drive->_on_tracker_rise_changed("A", 1000);
    // Fixture 2 is mid assignment fade: its record is replaced, starting from its present output.
    rig.set_controls("2", 31000, 33000);
    rig.st().fade_state.set("2", FadeRecord{1, 1, 50.0, 9.0});
    const int rises = rig.page.rises;

    rig.drive->_on_tracker_rise_reset("A");
    // Replacing a record keeps its place, so 2 stays ahead of the newly added 1.
    EXPECT_EQ(rig.st().fade_state.keys(), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(*rig.st().fade_state.find("1"), (FadeRecord{dmx(0.5), dmx(0.25) + 1000, rig.clock, 1.5}));
    EXPECT_EQ(*rig.st().fade_state.find("2"), (FadeRecord{31000, 33000, rig.clock, 1.5}));
    EXPECT_EQ(rig.page.rises, rises + 1);
    EXPECT_TRUE(rig.timer.active);
    // Targets are already without the rise; the output gets there through the fade.
    EXPECT_EQ(rig.st().target_values.find("1")->tilt, dmx(0.25));
    EXPECT_EQ(rig.controls("1")->tilt, dmx(0.25) + 1000);

    // The clock moves by the whole fade time, so one tick must land exactly on the targets and
    // stop the timer.
    rig.clock += 1.5;
    rig.drive->_tick_smoothing();
    EXPECT_EQ(rig.controls("1")->tilt, dmx(0.25));
    EXPECT_EQ(rig.controls("2"), (PanTilt{dmx(0.5), dmx(0.5)}));
    EXPECT_FALSE(rig.timer.active);
}

TEST(TrackerDriveRise, FadedResetWithoutAKnownPositionGoesStraightThere)
{
    DriveRig rig;
    rig.one_zone();
    rig.calibrate("1");
    rig.assign("1", "A");
    rig.place("A", 0.5, 0.5);
    rig.set("rise_reset_time", 2.0);
    // Written straight into the state, since going through a rise change would drive the fixture
    // and give it the controls this case must lack.
    rig.st().tracker_rise_offsets.set("A", 700);
    rig.st().fade_state.set("1", FadeRecord{0, 0, rig.clock, 5.0});  // stale, from 0
    rig.drive->_on_tracker_rise_reset("A");
    EXPECT_TRUE(rig.st().fade_state.empty());
    EXPECT_EQ(rig.controls("1"), (PanTilt{dmx(0.5), dmx(0.5)}));
}

}  // namespace
}  // namespace bl::home::test
