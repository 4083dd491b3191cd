// The canvas controller against fake calibration and tracking panels and the real canvas model:
// feed wiring and loading, the order of handlers on mesh edits, saving the zone being left, the
// session flags and the overlay, and zone reloads that remove the calibrated zone.

#include "ui/home/canvas/home_canvas_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace bl::home {
namespace {

using Log = std::vector<std::string>;

std::string points_text(const std::vector<MeshPoint>& pts)
{
    std::string out;
    for (const auto& [x, y] : pts)
        out += "(" + json::Value(x).dump() + "," + json::Value(y).dump() + ")";
    return out;
}

struct FakeCalibrationPanel : CalibrationPanelPort, CalibrationWindowPort {
    Log& log;
    bool mesh_editing = false;
    bool visible = false;
    explicit FakeCalibrationPanel(Log& l) : log(l) {}
    void set_active_zone(const std::string& name) override { log.push_back("cal.zone:" + name); }
    void set_mesh_points(const std::vector<MeshPoint>& p) override { log.push_back("cal.points:" + points_text(p)); }
    void on_mesh_changed(const std::vector<MeshPoint>& p) override { log.push_back("cal.changed:" + points_text(p)); }
    void on_point_clicked(int i) override { log.push_back("cal.click:" + std::to_string(i)); }
    void load_zone(const json::Value& d) override { log.push_back("cal.load:" + d.dump()); }
    bool is_mesh_editing() const override { return mesh_editing; }
    bool is_window_visible() const override { return visible; }
};

struct FakeTrackingSettings : TrackingSettingsPort {
    Log& log;
    bool beam_visible = false;
    bool beam_throws = false;
    explicit FakeTrackingSettings(Log& l) : log(l) {}
    void set_active_zone(const std::string& name) override { log.push_back("trk.zone:" + name); }
    void set_mesh_points(const std::vector<MeshPoint>& p) override { log.push_back("trk.points:" + points_text(p)); }
    void on_beam_point_clicked(int i) override { log.push_back("trk.click:" + std::to_string(i)); }
    void load_zone(const json::Value& d) override { log.push_back("trk.load:" + d.dump()); }
    bool is_beam_dialog_visible() const override
    {
        if (beam_throws)
            throw std::runtime_error("window gone");
        return beam_visible;
    }
};

struct Rig {
    Log log;
    json::Value zones = json::Value::parse(R"([
        {"id": "z1", "name": "Left", "video_feed": {"src": 1},
         "calibration": {"mesh_points": [[0.1, 0.2, 0.9], [0.5], [0.3, 0.4]]}},
        {"id": "z2", "video_feed": {"src": 1}, "calibration": {"mesh_points": [[0.7, 0.7]]}},
        {"id": "z3", "video_feed": {"src": 1}}])");
    HomeCanvasModel canvas;
    FakeCalibrationPanel cal{log};
    FakeTrackingSettings trk{log};
    HomeCanvasController ctl{canvas,
                             cal,
                             cal,
                             trk,
                             [this](const std::optional<std::string>& z) { log.push_back("save:" + z.value_or("<none>")); },
                             [this] { return zones; }};
    std::vector<std::string> feeds;
    std::vector<int> points;

    Rig()
    {
        canvas.set_source_ready_test([](const json::Value& f) { return f.contains("src"); });
        canvas.set_zones(zones);
        QObject::connect(&ctl, &HomeCanvasController::active_feed_changed,
                         [this](const FeedSelection& s) { feeds.push_back(s.zone_id()); });
        QObject::connect(&ctl, &HomeCanvasController::mesh_point_selected, [this](const MeshPointSelection& s) {
            points.push_back(s.index());
            log.push_back("emit.point:" + std::to_string(s.index()));
        });
        // As the home page does: the canvas selection drives the controller.
        QObject::connect(&canvas, &HomeCanvasModel::feed_selected, [this](const QString& id) {
            if (!id.isEmpty())
                ctl.select_feed(id.toStdString());
        });
    }
    Log take() { return std::exchange(log, {}); }
    HomeMeshProxy& mesh(const char* z) { return canvas.get_feed_item(z)->mesh; }
};

TEST(CanvasControllerWiring, SelectLoadsTheZoneIntoMeshAndPanels)
{
    Rig r;
    r.ctl.select_feed("z1");
    // The panels get the points the canvas shows (short entries skipped, extra items dropped), so
    // a point has the same index on the canvas and in the panels.
    EXPECT_EQ(r.take(), (Log{"cal.zone:Left", "trk.zone:Left", R"(cal.load:{"mesh_points":[[0.1,0.2],[0.3,0.4]]})",
                             R"(trk.load:{"mesh_points":[[0.1,0.2],[0.3,0.4]]})"}));
    EXPECT_EQ(r.ctl.active_mesh(), &r.mesh("z1"));
    EXPECT_EQ(r.mesh("z1").get_points(), (std::vector<MeshPoint>{{0.1, 0.2}, {0.3, 0.4}}));
    EXPECT_EQ(r.ctl.last_calib_zone_id(), "z1");
    EXPECT_EQ(r.ctl.panel_zone_id(), "z1");

    r.ctl.select_feed("z1");  // already wired: only the announcement again
    EXPECT_EQ(r.take(), Log{});
    EXPECT_EQ(r.feeds, (std::vector<std::string>{"z1", "z1"}));

    r.ctl.select_feed("z3");  // no name: the id is the label; no calibration clears the mesh
    EXPECT_EQ(r.take(), (Log{"save:z1", "cal.zone:z3", "trk.zone:z3", "cal.load:{}", "trk.load:{}"}));

    r.ctl.select_feed("");
    r.ctl.select_feed("");  // the last target is saved again each time
    EXPECT_EQ(r.take(), (Log{"save:z3", "cal.zone:", "save:z3", "cal.zone:"}));
    EXPECT_EQ(r.ctl.active_mesh(), nullptr);
    EXPECT_EQ(r.ctl.last_calib_zone_id(), "z3");
    EXPECT_EQ(r.feeds.back(), "");

    r.ctl.select_feed("gone");  // no such zone: wired to nothing, nothing loaded, still announced
    EXPECT_EQ(r.take(), (Log{"save:z3"}));
    EXPECT_EQ(r.feeds.back(), "gone");
}

TEST(CanvasControllerWiring, WiresTheMeshOfTheZoneAskedForNotTheSelectedOne)
{
    Rig r;
    r.canvas.select_feed("z1");  // the page's handler makes z1 the target
    r.take();
    r.ctl.select_feed("z2");  // while the canvas still has z1 selected
    EXPECT_EQ(r.ctl.active_mesh(), &r.mesh("z2"));
    EXPECT_EQ(r.mesh("z2").get_points(), (std::vector<MeshPoint>{{0.7, 0.7}}));
    EXPECT_EQ(r.mesh("z1").get_points(), (std::vector<MeshPoint>{{0.1, 0.2}, {0.3, 0.4}}));
}

TEST(CanvasControllerWiring, HandlerOrderAndUnwiringOnSwitch)
{
    Rig r;
    r.ctl.select_feed("z1");
    r.take();

    emit r.cal.mesh_edit_started();
    EXPECT_TRUE(r.canvas.is_mesh_edit_active());
    r.mesh("z1").set_points({{0.9, 0.8}});
    emit r.cal.mesh_edit_stopped();
    EXPECT_EQ(r.take(), (Log{"cal.points:(0.9,0.8)", "trk.points:(0.9,0.8)", "save:z1"}));
    EXPECT_FALSE(r.canvas.is_mesh_edit_active());

    emit r.mesh("z1").point_selected(2);
    EXPECT_EQ(r.take(), (Log{"cal.click:2", "emit.point:2", "trk.click:2"}));
    emit r.mesh("z1").mesh_changed({QPointF(0.25, 0.5)});
    EXPECT_EQ(r.take(), (Log{"cal.changed:(0.25,0.5)"}));

    // Points picked in either window select on the active mesh.
    emit r.cal.selected_point_changed(3);
    EXPECT_EQ(r.mesh("z1").selected_index(), 3);
    emit r.trk.beam_point_selection_requested(1);
    EXPECT_EQ(r.mesh("z1").selected_index(), 1);

    r.ctl.select_feed("z2");
    r.take();
    emit r.mesh("z1").point_selected(0);  // the old feed reaches nobody
    emit r.mesh("z1").mesh_changed({});
    EXPECT_EQ(r.take(), Log{});
    EXPECT_EQ(r.points, (std::vector<int>{2}));

    r.ctl.shutdown();
    emit r.cal.mesh_edit_started();
    emit r.mesh("z2").point_selected(0);
    EXPECT_FALSE(r.canvas.is_mesh_edit_active());
    EXPECT_EQ(r.take(), Log{});
    EXPECT_EQ(r.ctl.active_mesh(), nullptr);
}

TEST(CanvasControllerModes, SessionFlagsAndOverlayTable)
{
    struct Case {
        bool position, beam, mesh_editing, cal_visible, beam_visible, beam_throws;
        bool calibrating, canvas_mode;
    };
    const std::vector<Case> cases = {
        {false, false, false, false, false, false, false, false},
        {false, false, false, true, false, false, false, true},
        {false, false, false, false, true, false, false, true},
        {false, false, false, false, true, true, false, false},  // an unanswered question is a hidden window
        {false, false, true, false, false, false, false, true},
        {true, false, false, false, false, false, true, true},
        {false, true, false, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        Rig r;
        r.ctl.select_feed("z1");
        r.cal.mesh_editing = c.mesh_editing;
        r.cal.visible = c.cal_visible;
        r.trk.beam_visible = c.beam_visible;
        r.trk.beam_throws = c.beam_throws;
        r.ctl.set_position_calibration_active(c.position);
        r.ctl.set_beam_calibration_active(c.beam);
        EXPECT_EQ(r.canvas.is_calibration_mode_active(), c.canvas_mode) << &c - cases.data();
        EXPECT_EQ(r.ctl.calibration_mode(), CalibrationMode(c.position, c.beam));
    }

    Rig r;
    std::vector<CalibrationMode> modes;
    QObject::connect(&r.ctl, &HomeCanvasController::calibration_mode_changed,
                     [&](const CalibrationMode& m) { modes.push_back(m); });
    r.ctl.set_position_calibration_active(true);
    r.ctl.set_position_calibration_active(true);
    r.ctl.set_beam_calibration_active(true);  // no selection and no last target: nothing selected
    r.ctl.set_beam_calibration_active(false);
    EXPECT_EQ(modes, (std::vector<CalibrationMode>{{true, false}, {true, false}, {true, true}, {true, false}}));
    EXPECT_EQ(r.take(), Log{});
}

TEST(CanvasControllerModes, BeamSessionBringsTheLastZoneBackAndKeepsBeamData)
{
    Rig r;
    r.canvas.select_feed("z2");  // wires z2 through the page's handler
    r.canvas.deselect_all();
    r.take();
    r.ctl.prepare_for_zone_reload({"z1", "z2", "z3"});  // survives: still wired
    EXPECT_EQ(r.ctl.active_mesh(), &r.mesh("z2"));
    r.ctl.select_feed("");  // unwired, last target stays z2
    r.take();
    std::vector<CalibrationMode> modes;
    QObject::connect(&r.ctl, &HomeCanvasController::calibration_mode_changed, [&](const CalibrationMode& m) {
        modes.push_back(m);
        r.log.push_back("emit.mode");
    });
    r.ctl.set_beam_calibration_active(true);
    EXPECT_EQ(r.take(), (Log{"save:z2", "cal.zone:z2", "trk.zone:z2", R"(cal.load:{"mesh_points":[[0.7,0.7]]})",
                             "emit.mode"}));
    EXPECT_EQ(r.canvas.selected_zone_id(), "z2");
    EXPECT_EQ(r.ctl.active_mesh(), &r.mesh("z2"));
}

TEST(CanvasControllerReload, RemovingTheCalibratedZoneClearsThePanels)
{
    Rig r;
    r.ctl.select_feed("z1");
    r.take();
    r.ctl.prepare_for_zone_reload({"z2", "z3"});
    EXPECT_EQ(r.take(), (Log{"cal.zone:", "cal.load:{}", "trk.zone:", "trk.load:{}"}));
    EXPECT_EQ(r.ctl.active_mesh(), nullptr);
    EXPECT_EQ(r.ctl.last_calib_zone_id(), "");
    EXPECT_EQ(r.ctl.panel_zone_id(), "");

    // The zone goes from the canvas; an edit that ends now saves into no other zone.
    r.zones.erase(0);
    r.canvas.set_zones(r.zones);
    emit r.cal.mesh_edit_stopped();
    r.ctl.prepare_for_zone_reload({});  // nothing left to forget
    EXPECT_EQ(r.take(), Log{});

    r.ctl.select_feed("z2");  // nothing to save: the last target was forgotten
    EXPECT_EQ(r.take().front(), "cal.zone:z2");
    EXPECT_EQ(r.ctl.panel_zone_id(), "z2");
}

TEST(CanvasControllerReload, AWiredFeedDroppedWithoutWarningIsLetGo)
{
    Rig r;
    r.ctl.select_feed("z1");
    r.canvas.set_zones(json::Value::parse(R"([{"id": "z2", "video_feed": {"src": 1}}])"));
    EXPECT_EQ(r.ctl.active_mesh(), nullptr);
    r.take();
    emit r.cal.mesh_edit_started();  // reaches no freed mesh
    emit r.cal.calibrated_points_changed({0});
    r.ctl.refresh_overlay_mode();
    EXPECT_EQ(r.take(), Log{});
    EXPECT_FALSE(r.canvas.is_calibration_mode_active());
}

}  // namespace
}  // namespace bl::home
