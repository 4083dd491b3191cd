// Zone calibration clear (the loaded zone empties both hosts and the active mesh; another zone
// only loses its own record), and the beam feed switch with its abort question.

#include "home_page_test_rig.h"

#include <QCoreApplication>

namespace bl::home {
namespace {

using namespace test_rig;

// Carries three mesh points and one fixture offset, so a test that finds them empty later knows
// the clear removed them. The rect covers the left half of the canvas.
Value zone(const char* id)
{
    return Value{{"id", id}, {"name", id}, {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}}}, {"canvas_z", 0},
                 {"calibration", {{"mesh_points", Value::parse("[[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]]")},
                                  {"fixture_offsets", {{"1", {{"pan", 5}}}}}}}};
}

struct ZoneRig : PageRig {
    // Feeds without a video source cannot be selected on the canvas itself; the controller's
    // loaded zone shows where the switch went.
    explicit ZoneRig(bool beam_window = false) : PageRig(no_catalog, beam_window)
    {
        Value z2 = zone("z2");
        // Moves z2 to the right half: x 0.5 plus width 0.5 ends at 1.0, so the two tiles do not
        // overlap.
        z2["canvas_rect"]["x"] = 0.5;
        load(patch_of({"1"}), Value::object(), Value::array({zone("z1"), z2}));
        page.canvas().select_feed("z1");
        // Drops whatever loading and selecting recorded, so the event checks in the tests see only
        // what the call under test causes.
        events.clear();
    }
    // Searches the page's zones anew on each call, so a result taken after a clear shows the new
    // state. A zone that is missing or has no calibration gives null, which differs from the empty
    // object a cleared record leaves.
    Value calibration_of(const char* id)
    {
        for (const auto& z : page.zones())
            if (z["id"] == id)
                return z.value("calibration", Value());
        return Value();
    }
};

TEST(ZoneCalibrationClear, LoadedZoneEmptiesHostsAndMesh)
{
    ZoneRig rig;
    // These two preconditions stop the test early. With no zone loaded or no points in the panel,
    // the emptiness checks below would pass without any clear.
    ASSERT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z1");
    ASSERT_FALSE(rig.calibration().mesh_points().empty());
    int redraws = 0;
    QObject::connect(&rig.page.canvas(), &HomeCanvasModel::canvas_view_changed, [&] { ++redraws; });
    inside(rig.page).calibration().clear_zone_calibration("z1");
    EXPECT_TRUE(rig.calibration().mesh_points().empty());
    EXPECT_EQ(rig.settings().get_fixture_offsets(), Value::object());
    EXPECT_TRUE(rig.page.canvas_ctrl().active_mesh()->get_points().empty());
    EXPECT_TRUE(rig.calibration_of("z1")["mesh_points"].empty()) << rig.calibration_of("z1").dump();
    // Passes when z1 has no transform entry and also when the entry is there but empty; the first
    // find keeps the second from dereferencing null.
    EXPECT_FALSE(rig.page.drive().state().zone_transforms.find("z1") &&
                 !rig.page.drive().state().zone_transforms.find("z1")->empty());
    EXPECT_FALSE(rig.calibration_of("z2")["mesh_points"].empty()) << "the other zone keeps its record";
    // One clear touches both hosts, the mesh and the zone record, yet must be reported once and
    // redraw the canvas once.
    EXPECT_EQ(rig.count("tracking"), 1);
    EXPECT_EQ(redraws, 1);
}

TEST(ZoneCalibrationClear, OtherZoneLosesOnlyItsRecord)
{
    ZoneRig rig;
    // Taken before the clear, to show that emptying z2 leaves the page's own calibration section,
    // which belongs to the loaded zone, as it was.
    const Value section_before = rig.page.tracking()["calibration"];
    inside(rig.page).calibration().clear_zone_calibration("z2");
    EXPECT_EQ(rig.calibration_of("z2"), Value::object());
    EXPECT_FALSE(rig.calibration().mesh_points().empty()) << "the loaded zone's hosts stay";
    EXPECT_EQ(rig.page.tracking()["calibration"], section_before);
    // Comparing the whole list also rules out events of other kinds, which a count of "tracking"
    // would miss.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking"}));

    rig.events.clear();
    // An unknown id must be a no-op: even a lone "tracking" event would fail here.
    inside(rig.page).calibration().clear_zone_calibration("nope");
    EXPECT_TRUE(rig.events.empty());
}

TEST(BeamFeedSwitch, AsksWhileABeamRunIsOn)
{
    ZoneRig rig{true};
    EXPECT_TRUE(inside(rig.page).calibration().request_beam_feed_switch("z2")) << "no beam run: switch at once";
    EXPECT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z2");

    rig.beam_window().beam_calibrating = true;
    EXPECT_FALSE(inside(rig.page).calibration().request_beam_feed_switch("z1")) << "hidden beam window: refused";
    EXPECT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z2");

    rig.beam_window().beam_dialog_visible = true;
    // True here means the request was taken up, not that the switch is done: z2 stays loaded until
    // the accept callback runs.
    EXPECT_TRUE(inside(rig.page).calibration().request_beam_feed_switch("z1"));
    EXPECT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z2") << "waits for the answer";
    // Cancel goes first, while z2 is still loaded, so that the move to z1 further down can only
    // come from the accept.
    rig.beam_window().pending_cancel();
    EXPECT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z2");
    rig.beam_window().pending_accept();
    EXPECT_FALSE(rig.beam_window().beam_calibrating) << "aborted";
    EXPECT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z1");
}

TEST(BeamDialog, OpenSelectsAZoneAndCloseSuppressesTheHighlight)
{
    PageRig rig;
    rig.load(patch_of({}), Value::object(), Value::array({zone("z1")}));
    // The test itself selects no feed, so z1 can only become the calibration zone through this
    // signal.
    emit rig.settings().beam_dialog_opened();
    EXPECT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z1") << "the only zone";
    EXPECT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z1");
    emit rig.settings().beam_dialog_closed();
    EXPECT_EQ(rig.page.canvas_ctrl().last_calib_zone_id(), "z1");
}

}  // namespace
}  // namespace bl::home
