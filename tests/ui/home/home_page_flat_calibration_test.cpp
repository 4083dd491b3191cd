// A zone whose calibration points come to lie on one line (mesh points removed in the running show):
// the head over it goes to the aim of its first usable entry in stored order, its offsets and the
// tracker's rise added, and a fresh page opening the saved show sends the same frame.

#include "home_page_test_rig.h"

#include "ui/calibration/calibration_host.h"
#include "ui/calibration/calibration_panel_bridge.h"

#include <QList>
#include <QPointF>

namespace bl::home {
namespace {

using namespace test_rig;

// Five points, the centre stored first: its value is the one the head keeps once the points left
// lie on the diagonal.
Value calibration()
{
    return Value::parse(R"({
        "mesh_points": [[0.1, 0.1], [0.9, 0.1], [0.9, 0.9], [0.1, 0.9], [0.5, 0.5]],
        "calib_data": {"A": {"4": [30000, 20000], "0": [10000, 10000], "1": [50000, 10000],
                             "2": [50000, 50000], "3": [10000, 50000]}},
        "completed_fixtures": ["A"],
        "fixture_offsets": {"A": {"pan_offset": 1000, "tilt_offset": -500}}})");
}

struct Page : StandaloneTwoHeads {
    void open(const Value& tracking, const Value& zones, const Value& canvas)
    {
        page.set_project_sections(patch, tracking, zones, canvas, SectionsApply::Open);
    }
    CalibrationPanelBridge& cal() { return static_cast<QmlCalibrationHost&>(*page.calibration_panel).panel_bridge(); }
    // A's 16-bit pan and tilt in the frame the engine builds now.
    std::pair<int, int> aim()
    {
        const auto f = engine._build_local_frames().at(1);
        return {f[0] * 256 + f[1], f[2] * 256 + f[3]};
    }
};

TEST(HomePageFlatCalibration, AHeadOverAZoneWhosePointsLieOnOneLineAimsAtItsFirstEntryAliveAndReopened)
{
    Page running;
    Value tracking_cal = calibration();
    tracking_cal["global_settings"] = Value{{"deadzone", 0}, {"smoothing", 0}, {"crossfade_time", 0.0}};
    tracking_cal["tracker_positions"] = Value{{"T1", {0.3, 0.6}}};
    const Value zones = Value::array({Value{{"id", "z1"},
                                            {"name", "Zone 1"},
                                            {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                            {"canvas_z", 0},
                                            {"calibration", calibration()}}});
    running.open(Value{{"trackers", {"T1"}}, {"assignments", {{"A", "T1"}}}, {"calibration", tracking_cal}}, zones,
                 Value{{"layout_mode", "custom"}});
    ASSERT_EQ(running.page.canvas_ctrl().last_calib_zone_id(), "z1");
    running.page.apply_remote_tracker_rise("T1", Value(300));
    const std::pair<int, int> before = running.aim();
    const std::pair<int, int> flat{30000 + 1000, 20000 - 500 + 300};
    ASSERT_NE(before, flat) << "the spread calibration blends the corners";

    // Points 1 and 3 removed: (0.1, 0.1), (0.9, 0.9) and the centre are left, on one line.
    HomeMeshProxy* mesh = running.page.mesh_overlay();
    ASSERT_NE(mesh, nullptr);
    std::vector<MeshPoint> points = mesh->get_points();
    ASSERT_EQ(points.size(), 5u);
    running.cal().startMeshEdit();
    points.erase(points.begin() + 3);
    points.erase(points.begin() + 1);
    // As the canvas hands the edit over: the points, then the list the operator left.
    mesh->set_points(points);
    QList<QPointF> edited;
    for (const auto& [x, y] : points)
        edited.append(QPointF(x, y));
    emit mesh->mesh_changed(edited);
    running.cal().finishMeshEdit_qml();
    // The entries follow their points: the centre's, stored first, is now index 2.
    const Value stored = running.page.zones()[0]["calibration"];
    ASSERT_EQ(stored["completed_fixtures"], Value::array({"A"}));
    ASSERT_EQ(stored["calib_data"]["A"].begin().key(), "2") << stored.dump();

    // From the tracker's next move on, wherever it goes over the zone, the head stays on the first entry.
    for (const auto& [x, y] : std::vector<MeshPoint>{{0.7, 0.2}, {0.5, 0.5}, {0.3, 0.6}}) {
        ASSERT_TRUE(running.page.apply_remote_tracker_move("T1", Value(x), Value(y)));
        EXPECT_EQ(running.aim(), flat) << "tracker at " << x << ", " << y;
    }

    // The saved show opened in a fresh page, the rise (which the show does not keep) put back.
    Page fresh;
    fresh.open(running.page.export_tracking_section(), running.page.flush_zones_to_project(),
               running.page.export_home_canvas_section());
    fresh.page.apply_remote_tracker_rise("T1", Value(300));
    EXPECT_EQ(fresh.aim(), flat);
    EXPECT_EQ(fresh.engine._build_local_frames(), running.engine._build_local_frames());
}

}  // namespace
}  // namespace bl::home
