// Calibration sessions on the home page: the fixture held under manual_calibration for the whole
// session (also across ownership rebuilds), its drive state dropped without freezing the other
// fixtures' smoothing, what each session's end does, the beam session's jump to a calibrated
// point, the window's mesh clear and discard; and zone loads that keep the incoming calibration.

#include "home_page_test_rig.h"
#include "ui/calibration/calibration_test_kit.h"

namespace bl::home {
namespace {

using namespace test_rig;

// Two fixtures on the same tracker "Lead", with "1" as the calibration window's fixture. Fixture
// "2" is the bystander that shows whether a session touches more than its own fixture.
struct SessionRig : PageRig {
    SessionRig()
    {
        load(patch_of({"1", "2"}), Value{{"assignments", {{"1", "Lead"}, {"2", "Lead"}}}});
        calibration().set_current_fixture("1");
    }
    TrackerDriveState& drive() { return page.drive().state(); }
    bool timer_running() { return page.drive().smooth_timer().isActive(); }
    // A fixture missing from the last ownership reads as "-", so a missing entry fails a
    // comparison with an owner name instead of throwing.
    std::string owner(const char* fx) { return last_ownership.value(fx, std::string("-")); }
};

// Starting a session drops the target, smoothed value and fade of its own fixture, then the shared
// timer may stop only if no other fixture needs it.
TEST(CalibrationSessions, SuspendKeepsTheSharedTimerWhileOthersStillMove)
{
    struct Case {
        const char* what;
        bool other_smoothing;
        bool other_fading;
        bool running_after;
    };
    for (const auto& c : std::vector<Case>{{"other fixture still smoothing", true, false, true},
                                           {"other fixture still fading", false, true, true},
                                           {"nothing left", false, false, false}}) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        auto& s = rig.drive();
        // Fixture 1 is itself in motion, at 50 with a target of 100 and a fade under way. In the
        // "nothing left" case the timer must stop all the same, which shows that the dropped
        // fixture no longer counts.
        s.target_values.set("1", {100, 100});
        s.smoothed_values.set("1", {50.0, 50.0});
        s.fade_state.set("1", FadeRecord{0, 0, 0.0, 1.0});
        s.target_values.set("2", {1000, 1000});
        // At 400 with a target of 1000 fixture 2 still has way to go; at 1000 it has arrived, and
        // then only a fade can keep the timer running.
        s.smoothed_values.set("2", c.other_smoothing ? PanTiltF{400.0, 400.0} : PanTiltF{1000.0, 1000.0});
        if (c.other_fading)
            s.fade_state.set("2", FadeRecord{0, 0, 0.0, 1.0});
        // Started by hand, so that its state after the signal tells whether the session start
        // stopped it.
        rig.page.drive().smooth_timer().start();

        // Emitting the signal runs the page's handling of a session start without putting the
        // panel itself into a session.
        emit rig.calibration().calibration_started();
        EXPECT_EQ(rig.timer_running(), c.running_after);
        EXPECT_FALSE(s.target_values.find("1"));
        EXPECT_FALSE(s.smoothed_values.find("1"));
        EXPECT_FALSE(s.fade_state.find("1"));
        EXPECT_TRUE(s.target_values.find("2"));
        EXPECT_EQ(rig.owner("1"), "manual_calibration");
    }
}

TEST(CalibrationSessions, OverrideSurvivesRebuildsUntilTheSessionEnds)
{
    SessionRig rig;
    emit rig.calibration().calibration_started();
    // Fixture 1 is missing from the new assignments, so a rebuild that looked at assignments alone
    // would not leave it under manual_calibration.
    inside(rig.page).on_assignments_changed(Value{{"2", "Lead"}});
    EXPECT_EQ(rig.owner("1"), "manual_calibration") << "an assignment change must not hand the fixture back";
    EXPECT_EQ(rig.owner("2"), "tracked");
    inside(rig.page).on_tracker_deleted("Lead");
    EXPECT_EQ(rig.owner("1"), "manual_calibration");

    // Deleting the tracker took its assignments along, so fixture 1 is assigned anew here; that
    // gives it a tracker to go back to, and "tracked" can be expected after the stop.
    inside(rig.page).on_assignments_changed(Value{{"1", "Lead"}});
    rig.events.clear();
    // A leftover that the stop has to forget, so that smoothing does not go on from a position
    // older than the session.
    rig.drive().smoothed_values.set("1", {5.0, 5.0});
    emit rig.calibration().calibration_stopped();
    EXPECT_EQ(rig.owner("1"), "tracked");
    EXPECT_EQ(rig.count("cancel_fade:") + rig.count("release:"), 0);
    // Guards the two index reads below: with fewer events the test ends here instead of reading
    // past the end of the vector.
    ASSERT_GE(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[0], "tracking") << "the zone is saved before ownership is rebuilt";
    // rfind with position 0 is a starts-with check: it gives 0 when the text begins with
    // "ownership:" and npos otherwise.
    EXPECT_EQ(rig.events[1].rfind("ownership:", 0), 0u);
    EXPECT_FALSE(rig.drive().smoothed_values.find("1"));
    EXPECT_FALSE(rig.page.canvas_ctrl().calibration_mode().position_active());
}

TEST(CalibrationSessions, BeamSessionsHoldTheSettingsFixtureAndEndWithoutSaving)
{
    SessionRig rig;
    // Not the calibration window's fixture, which is "1". The owners checked below show that the
    // beam session goes by the settings host and leaves "1" to its tracker.
    rig.settings().set_current_fixture("2");
    emit rig.settings().beam_calibration_started();
    EXPECT_TRUE(rig.page.canvas_ctrl().calibration_mode().beam_active());
    EXPECT_EQ(rig.owner("2"), "manual_calibration");
    EXPECT_EQ(rig.owner("1"), "tracked");
    rig.events.clear();
    emit rig.settings().beam_calibration_stopped();
    EXPECT_EQ(rig.owner("2"), "tracked");
    EXPECT_EQ(rig.count("tracking"), 0) << "no save, no snap";
    EXPECT_FALSE(rig.page.canvas_ctrl().calibration_mode().beam_active());
}

TEST(CalibrationSessions, NoFixtureMeansNoOverride)
{
    SessionRig rig;
    rig.calibration().set_current_fixture("");
    // Seeded so that a wrongly dropped drive state would show: without a fixture the position mode
    // still switches on, but ownership is not rebuilt and this target must survive.
    rig.drive().target_values.set("1", {1, 1});
    emit rig.calibration().calibration_started();
    EXPECT_TRUE(rig.page.canvas_ctrl().calibration_mode().position_active());
    EXPECT_EQ(rig.count("ownership:"), 0);
    EXPECT_TRUE(rig.drive().target_values.find("1"));
}

TEST(CalibrationSessions, BeamPointPickJumpsToTheCalibratedAim)
{
    SessionRig rig;
    // The outer key is the fixture and the inner key the mesh point, so point 2 of fixture 1 is
    // calibrated at pan 30000 and tilt 12000. Fixture 2 has no entry at all.
    rig.calibration().load_save_data(Value::parse(R"({"calib_data": {"1": {"2": [30000, 12000]}}})"));
    rig.fixture_panel().set_fixture(Value{{"fixture_id", "1"}});
    inside(rig.page).calibration().on_mesh_point_selected(2);
    EXPECT_FALSE(rig.page.drive().state().selected_fixture_controls().contains("1")) << "no beam session: nothing";

    rig.settings().set_current_fixture("2");
    emit rig.settings().beam_calibration_started();
    // With the beam session on, an index below zero and a point without a stored aim must both
    // leave the controls alone. Only then does point 2 show that a valid pick writes them.
    inside(rig.page).calibration().on_mesh_point_selected(-1);
    inside(rig.page).calibration().on_mesh_point_selected(3);
    EXPECT_FALSE(rig.page.drive().state().selected_fixture_controls().contains("1"));
    inside(rig.page).calibration().on_mesh_point_selected(2);
    const Value& attrs = rig.page.drive().state().selected_fixture_controls()["1"]["attrs"];
    EXPECT_EQ(attrs["pan"]["value"], 30000) << "the shown fixture, not the beam session's";
    EXPECT_EQ(attrs["tilt"]["value"], 12000);
}

Value zone(const char* id, const char* mesh)
{
    Value z{{"id", id}, {"name", id}, {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}}, {"canvas_z", 0}};
    // A null mesh leaves the calibration key out altogether, which plays a zone that was never
    // calibrated, not one with an empty mesh.
    if (mesh)
        z["calibration"] = Value{{"mesh_points", Value::parse(mesh)}};
    return z;
}

// Both shows use the zone id "z1". A late save of the outgoing zone would therefore find a match
// in the new show and put the old mesh there.
TEST(CalibrationZones, ProjectLoadDoesNotSaveTheOutgoingZoneIntoTheNewShow)
{
    PageRig rig;
    const char* mesh_a = "[[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]]";
    rig.load(patch_of({}), Value{{"calibration", {{"mesh_points", Value::parse(mesh_a)}}}}, Value::array({zone("z1", mesh_a)}));
    rig.page.canvas().select_feed("z1");
    // Makes sure there is an outgoing zone that could be saved; without it the checks below would
    // pass for the wrong reason.
    ASSERT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z1");

    rig.load(patch_of({}), Value::object(), Value::array({zone("z1", nullptr)}));
    const Value t = rig.page.export_tracking_section();
    const Value pts = t["calibration"].value("mesh_points", Value::array());
    EXPECT_TRUE(pts.empty()) << "the old show's mesh leaked into the new one: " << pts.dump();
    const Value z = rig.page.zones()[0];
    EXPECT_TRUE(z.value("calibration", Value::object()).value("mesh_points", Value::array()).empty()) << z.dump();
}

// A load must end a running session or mesh edit the way a user's stop does, with exactly one
// stopped signal, so that listeners tidy up and the held fixture is let go.
TEST(CalibrationZones, ProjectLoadEndsASessionAndAMeshEditThroughTheirSignals)
{
    const char* mesh = "[[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]]";
    const Value tracking{{"assignments", {{"1", "Lead"}, {"2", "Lead"}}}};
    {
        SCOPED_TRACE("session");
        SessionRig rig;
        rig.load(patch_of({"1", "2"}), tracking, Value::array({zone("z1", mesh)}));
        rig.page.canvas().select_feed("z1");
        rig.calibration().set_current_fixture("1");
        // Goes through the panel, unlike a bare emit of the started signal, because the load has
        // to find a panel that is really calibrating before it can end that session.
        ASSERT_TRUE(bl::test::start_calibration_session(rig.calibration()));
        ASSERT_EQ(rig.owner("1"), "manual_calibration");
        int stopped = 0;
        QObject::connect(&rig.calibration(), &QmlCalibrationHost::calibration_stopped, [&] { ++stopped; });
        // The new zone has another id and no mesh, so points found in the exported section could
        // only stem from the old show.
        rig.load(patch_of({"1", "2"}), tracking, Value::array({zone("z2", nullptr)}));
        EXPECT_EQ(stopped, 1);
        EXPECT_FALSE(rig.calibration().is_calibrating());
        EXPECT_EQ(inside(rig.page).calibration().position_session_fixture(), "");
        EXPECT_EQ(rig.owner("1"), "tracked") << "the fixture goes back to its tracker";
        EXPECT_FALSE(rig.page.canvas_ctrl().calibration_mode().position_active());
        const Value cal = rig.page.export_tracking_section()["calibration"];
        EXPECT_TRUE(cal.value("mesh_points", Value::array()).empty()) << "the old zone's session saved into the new show";
    }
    {
        SCOPED_TRACE("mesh edit");
        PageRig rig;
        rig.load(patch_of({}), Value::object(), Value::array({zone("z1", mesh)}));
        rig.page.canvas().select_feed("z1");
        rig.calibration().panel_bridge().startMeshEdit();
        ASSERT_TRUE(rig.page.canvas().is_mesh_edit_active());
        int stopped = 0;
        QObject::connect(&rig.calibration(), &QmlCalibrationHost::mesh_edit_stopped, [&] { ++stopped; });
        rig.load(patch_of({}), Value::object(), Value::array({zone("z1", nullptr)}));
        EXPECT_EQ(stopped, 1);
        EXPECT_FALSE(rig.calibration().is_mesh_editing());
        EXPECT_FALSE(rig.page.canvas().is_mesh_edit_active()) << "the canvas left mesh-edit mode";
    }
}

TEST(CalibrationZones, SavingMergesIntoTheZoneRecord)
{
    SessionRig rig;
    Value z = zone("z1", "[[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]]");
    // A key from outside the panels' own data. It would be lost if a save replaced the zone's
    // calibration as a whole instead of merging into it.
    z["calibration"]["lens_profile"] = Value{{"k1", 0.02}};
    rig.load(patch_of({"1", "2"}), Value{{"assignments", {{"1", "Lead"}}}}, Value::array({z}));
    rig.page.canvas().select_feed("z1");
    rig.calibration().set_current_fixture("1");
    ASSERT_TRUE(bl::test::start_calibration_session(rig.calibration()));
    CalibrationPanelBridge& b = rig.calibration().panel_bridge();
    // One value pair for each of the three mesh points: pan 1000 and tilt 2000 at row 0, up to
    // 3000 and 6000 at row 2. The row is clicked first so that the values arriving next belong to
    // it. With every point filled, fixture 1 is listed as completed below.
    for (int i = 0; i < 3; ++i) {
        b.onRowClicked(i);
        b.on_fixture_values_changed(1000 * (i + 1), 2000 * (i + 1));
    }
    // The same call starts and stops; with a session running it stops it, and that is what saves
    // into the zone.
    b.startStopCalibration();
    const Value stored = rig.page.zones()[0]["calibration"];
    EXPECT_EQ(stored["completed_fixtures"], Value::array({"1"}));
    EXPECT_EQ(stored.value("lens_profile", Value()), (Value{{"k1", 0.02}})) << "a key the panels do not write stays";
    ASSERT_TRUE(stored.contains("fixture_offsets"));
}

// A project file with such points is refused before anything is applied; zones handed over
// directly (the zone editor) skip the bad points instead of stopping half-way.
TEST(CalibrationZones, UnreadableMeshPointsAreSkippedWhenZonesAreSet)
{
    PageRig rig;
    rig.load(patch_of({}), Value::object(), Value::array({zone("z0", nullptr)}));
    // Of the five points two are kept: the plain [0.1, 0.1], and [0.5, "0.5"], whose text reads as
    // a number. "x" and null are not readable as coordinates, and [0.9] lacks its second one.
    EXPECT_NO_THROW(rig.page.set_zones(Value::array({zone("z1", R"([[0.1, 0.1], ["x", 0.2], [0.5, "0.5"], [null, 1], [0.9]])"),
                                                     zone("z2", "[[0.3, 0.3]]")})));
    HomeFeedItem* item = rig.page.canvas().get_feed_item("z1");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->mesh.get_points(), (std::vector<MeshPoint>{{0.1, 0.1}, {0.5, 0.5}}));
    ASSERT_TRUE(rig.page.canvas().get_feed_item("z2")) << "the zones after the bad point still load";
    EXPECT_EQ(rig.page.canvas().get_feed_item("z2")->mesh.get_points(), (std::vector<MeshPoint>{{0.3, 0.3}}));
}

// Follows one mesh through a clear, a restore and the closing of the window, checking that the
// canvas, the window and the settings agree on its points.
TEST(CalibrationWindow, MeshClearDiscardAndClose)
{
    PageRig rig;
    const char* mesh = "[[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]]";
    rig.load(patch_of({}), Value::object(), Value::array({zone("z1", mesh)}));
    rig.page.canvas().select_feed("z1");
    ASSERT_TRUE(rig.page.canvas_ctrl().active_mesh());
    // Gives the clear something to remove: fixture offsets must go together with the mesh, and the
    // whole clear may save only once.
    rig.settings().set_external_fixture_offset("1", "pan_offset", 3);
    rig.events.clear();
    emit rig.calibration().mesh_cleared();
    EXPECT_TRUE(rig.page.canvas_ctrl().active_mesh()->get_points().empty());
    EXPECT_TRUE(rig.settings().mesh_points().empty());
    EXPECT_EQ(rig.settings().get_fixture_offsets(), Value::object());
    EXPECT_EQ(rig.count("tracking"), 1);

    const std::vector<MeshPoint> before = {{0.2, 0.2}, {0.8, 0.2}, {0.5, 0.8}};
    // The points handed in replace the cleared mesh in all three places that hold it. Had one been
    // left out, it would still be empty when compared with `before`.
    inside(rig.page).calibration().restore_mesh_points_before_close(before);
    EXPECT_EQ(rig.page.canvas_ctrl().active_mesh()->get_points(), before);
    EXPECT_EQ(rig.calibration().mesh_points(), before);
    EXPECT_EQ(rig.settings().mesh_points(), before);

    rig.events.clear();
    // Closing saves once and also drops the feed selection on the canvas.
    emit rig.calibration().finished(0);
    EXPECT_EQ(rig.count("tracking"), 1) << "closing saves";
    EXPECT_TRUE(rig.page.canvas().selected_zone_id().isEmpty());
}

}  // namespace
}  // namespace bl::home
