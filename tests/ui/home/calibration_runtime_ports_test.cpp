// The calibration runtime on its own: the in-memory panel hosts, and recording stand-ins for the
// canvas and the page, so that what a session start, stop and save ask of them shows in order.

#include "core/sections.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/calibration_runtime.h"
#include "ui/calibration/calibration_host.h"
#include "ui/panels/selected_fixture_host.h"
#include "ui/panels/tracking_settings_host.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace bl::home {
namespace {

using json::Value;
using Log = std::vector<std::string>;

// Commands are written to the log, with "canvas." or "ctrl." in front to keep apart calls such as
// the two feed selections. Queries log nothing and answer from the public fields, which a test
// sets beforehand.
struct FakeCanvas final : CalibrationCanvas {
    // A reference to the log that the page also writes to, so calls on both fall into one sequence
    // and their relative order can be compared.
    Log& log;
    std::string selected;
    std::string last;
    bool beam = false;
    HomeMeshProxy mesh{nullptr};
    bool has_mesh = false;
    TrackerPositions positions;
    explicit FakeCanvas(Log& l) : log(l) {}
    std::string selected_zone_id() const override { return selected; }
    std::string last_calibration_zone_id() const override { return last; }
    // Only logged: `selected` keeps what the test gave it, so a selection made by the runtime does
    // not show in selected_zone_id().
    void select_canvas_feed(const std::string& z) override { log.push_back("canvas.select:" + z); }
    void select_calibration_feed(const std::string& z) override { log.push_back("ctrl.select:" + z); }
    void deselect_all() override { log.push_back("canvas.deselect"); }
    void set_calibration_mode(bool a) override { log.push_back(std::string("canvas.mode:") + (a ? "on" : "off")); }
    void set_selection_highlight_suppressed(bool s) override
    {
        log.push_back(std::string("canvas.suppress:") + (s ? "1" : "0"));
    }
    void redraw() override { log.push_back("canvas.redraw"); }
    void redraw_later() override { log.push_back("canvas.redraw_later"); }
    void set_position_calibration_active(bool a) override
    {
        log.push_back(std::string("ctrl.position:") + (a ? "on" : "off"));
    }
    void set_beam_calibration_active(bool a) override
    {
        // Kept as well as logged because beam_calibration_active() answers from it; the position
        // mode has no such query here.
        beam = a;
        log.push_back(std::string("ctrl.beam:") + (a ? "on" : "off"));
    }
    bool beam_calibration_active() const override { return beam; }
    void refresh_overlay_mode() override { log.push_back("ctrl.overlay"); }
    // Null until a test sets has_mesh, which plays a canvas with no active mesh. The cast is
    // needed because the method is const but hands out a mesh that can be changed.
    HomeMeshProxy* active_mesh() const override { return has_mesh ? const_cast<HomeMeshProxy*>(&mesh) : nullptr; }
    TrackerPositions tracker_positions() const override { return positions; }
};

struct FakePage final : CalibrationPage {
    Log& log;
    Value section = sections::default_tracking_section();
    Value zone_list = Value::array();
    explicit FakePage(Log& l) : log(l) {}
    Value& tracking() override { return section; }
    const Value& zones() const override { return zone_list; }
    // Returns a reference into zone_list, so what the runtime writes to a zone can be read back by
    // the test. An unknown id gets a shared null value, reset on each miss so that a write through
    // an earlier miss does not show up in the next one.
    Value& zone(const std::string& id) override
    {
        static Value none;
        for (auto& z : zone_list)
            if (z.value("id", "") == id)
                return z;
        none = Value();
        return none;
    }
    void rebuild_zone_transforms(const std::string& id) override { log.push_back("transforms:" + id); }
    void drop_zone_transforms(const std::string& id) override { log.push_back("drop_transforms:" + id); }
    void take_fixture_for_session(const std::string& fx) override { log.push_back("take:" + fx); }
    void rebuild_fixture_ownership() override { log.push_back("ownership"); }
    void forget_smoothed_position(const std::string& fx) override { log.push_back("forget:" + fx); }
    void snap_fixtures_to_trackers(bool ignore_deadzone) override
    {
        log.push_back(std::string("snap:") + (ignore_deadzone ? "1" : "0"));
    }
    void ensure_calibration_fixture_context() override { log.push_back("fixture_context"); }
    void publish_tracking() override { log.push_back("publish"); }
};

// Member order matters: the log comes before the two fakes that refer to it, and the runtime comes
// last because it is given pointers to the five members before it. Destruction runs the other way,
// so the runtime goes first.
struct Rig {
    Log log;
    FakeCanvas canvas{log};
    FakePage page{log};
    bl::QmlCalibrationHost panel;
    bl::QmlHomeTrackingSettingsHost settings{bl::make_beam_calibration_view};
    bl::QmlHomeSelectedFixtureHost fixture{nullptr, [] { return fixture_catalog::FixtureCatalog{}; }};
    CalibrationRuntime runtime{CalibrationRuntimePorts{&canvas, &panel, &settings, &fixture, &page}};
    // Empties the log as it returns it, so each expectation sees just the calls made since the
    // previous take().
    Log take() { return std::exchange(log, {}); }
};

TEST(CalibrationRuntimePorts, PositionSessionHoldsTheWindowsFixtureUntilItStops)
{
    Rig rig;
    rig.panel.set_current_fixture("7");
    rig.runtime.on_position_calibration_started();
    EXPECT_EQ(rig.take(), (Log{"ctrl.position:on", "take:7"}));
    EXPECT_EQ(rig.runtime.position_session_fixture(), "7");

    rig.runtime.on_position_calibration_stopped();
    // There is no "transforms:" entry because the page has no zones, so the save reaches only the
    // section. The snap is asked for with the deadzone ignored.
    EXPECT_EQ(rig.take(), (Log{"ctrl.position:off", "publish", "ownership", "forget:7", "snap:1"}))
        << "the state is saved before the ownership is rebuilt";
    EXPECT_EQ(rig.runtime.position_session_fixture(), "");
}

TEST(CalibrationRuntimePorts, BeamSessionHoldsTheSettingsFixtureAndEndsWithoutSaving)
{
    Rig rig;
    rig.panel.set_current_fixture("7");
    // A different fixture from the panel's "7", so the "8" expected below can only have come from
    // the settings host.
    rig.settings.set_current_fixture("8");
    rig.runtime.on_beam_calibration_started();
    EXPECT_EQ(rig.runtime.beam_session_fixture(), "8");
    EXPECT_EQ(rig.take(), (Log{"ctrl.beam:on", "take:8"}));
    rig.runtime.on_beam_calibration_stopped();
    EXPECT_EQ(rig.take(), (Log{"ctrl.beam:off", "ownership"}));

    rig.settings.set_current_fixture("");
    rig.runtime.on_beam_calibration_started();
    EXPECT_EQ(rig.take(), (Log{"ctrl.beam:on"})) << "no fixture: nothing held";
    // The beam session is still on at this point. The reset switches both modes off, the position
    // mode included though it was never started, and asks for neither a save nor an ownership
    // rebuild.
    rig.runtime.reset_for_project_load();
    EXPECT_EQ(rig.take(), (Log{"ctrl.position:off", "ctrl.beam:off"}));
}

TEST(CalibrationRuntimePorts, SaveGoesToTheSectionAndTheOnlyZone)
{
    Rig rig;
    // Neither `selected` nor `last` is set, so z1 can be found only by being the single zone there
    // is.
    rig.page.zone_list = Value::parse(R"([{"id": "z1"}])");
    rig.canvas.positions.set("Lead", {0.25, 0.5});
    rig.canvas.has_mesh = true;
    // The panel is given no points in this test, so the ones found in the section afterwards must
    // have come from the canvas mesh.
    rig.canvas.mesh.set_points({{0.1, 0.2}});
    rig.runtime.save_state();
    EXPECT_EQ(rig.take(), (Log{"transforms:z1", "publish"}));
    const Value& cal = rig.page.section["calibration"];
    EXPECT_EQ(cal["mesh_points"], Value::parse("[[0.1, 0.2]]")) << "the window takes the mesh it lacked";
    EXPECT_EQ(cal["tracker_positions"], Value::parse(R"({"Lead": [0.25, 0.5]})"));
    EXPECT_EQ(rig.page.zone_list[0]["calibration"], cal);

    // The choice is now ambiguous, and no zone's transforms may be rebuilt. Naming z2 as the last
    // calibrated zone settles it: the next save logs "transforms:z2" before the publish.
    rig.page.zone_list.push_back(Value{{"id", "z2"}});
    rig.runtime.save_state();
    EXPECT_EQ(rig.take(), (Log{"publish"})) << "two zones and none chosen: only the section";
    rig.canvas.last = "z2";
    rig.runtime.save_state();
    EXPECT_EQ(rig.take(), (Log{"transforms:z2", "publish"}));
}

TEST(CalibrationRuntimePorts, ShowWindowPicksTheZoneAndAFixture)
{
    Rig rig;
    rig.page.zone_list = Value::parse(R"([{"id": "z1"}])");
    rig.runtime.show_window();
    // The zone is selected on both the canvas and the controller before the fixture context and
    // the calibration mode are set, and the redraw is the deferred one. Nothing was selected
    // beforehand, so z1 is again picked as the only zone.
    EXPECT_EQ(rig.take(),
              (Log{"canvas.select:z1", "ctrl.select:z1", "fixture_context", "canvas.mode:on", "canvas.redraw_later"}));
    EXPECT_TRUE(rig.panel.is_window_visible());
}

}  // namespace
}  // namespace bl::home
