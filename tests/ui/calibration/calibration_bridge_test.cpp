// The position calibration bridge and its window host: the mesh edit and its three-point rule,
// values carried across an edit, the session with live capture, computing the maps (a mesh with no
// triangle is a failure), the zone record read whole before anything changes, a load that ends a
// running session or edit, and a window closed in the middle of an edit.

#include "ui/calibration/calibration_test_kit.h"

#include "core/calibration/delaunay.h"
#include "core/errors.h"
#include "core/json_text.h"

#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace bl::test {
namespace {

using home::CalibState;
using home::MeshPoint;
using json::Value;

const std::vector<MeshPoint> SQUARE = {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}};

// Aims the current fixture at every point (pan 1000 * (i + 1), tilt 500 * (i + 1)) and stops.
void calibrate_all(CalibrationPanelBridge& b)
{
    b.startStopCalibration();
    for (int i = 0; i < static_cast<int>(b.mesh_points().size()); ++i) {
        b.on_point_clicked(i);
        b.on_fixture_values_changed(1000 * (i + 1), 500 * (i + 1));
    }
    b.startStopCalibration();
}

// A bridge with the square mesh and fixture "7" calibrated on it.
struct Calibrated {
    CalibrationPanelBridge b;
    Calibrated()
    {
        b.set_mesh_points(SQUARE);
        b.set_current_fixture("7", "Spot 7");
        calibrate_all(b);
    }
};

TEST(CalibrationBridge, FinishingTheMeshNeedsNoneOrThreePoints)
{
    const struct {
        int points;
        CalibState after;
        const char* alert;
    } cases[] = {
        {0, CalibState::IDLE, nullptr},
        {1, CalibState::MESH_EDIT,
         "You have 1 point, but at least 3 are required for calibration.\n\nAdd more points or clear the mesh."},
        {2, CalibState::MESH_EDIT,
         "You have 2 points, but at least 3 are required for calibration.\n\nAdd more points or clear the mesh."},
        {3, CalibState::MESH_LOCKED, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        CalibrationPanelBridge b;
        QSignalSpy alerts(&b, &CalibrationPanelBridge::alertRequested);
        QSignalSpy stopped(&b, &CalibrationPanelBridge::mesh_edit_stopped);
        b.startMeshEdit();
        b.on_mesh_changed(std::vector<MeshPoint>(SQUARE.begin(), SQUARE.begin() + c.points));
        b.finishMeshEdit_qml();
        EXPECT_EQ(b.state(), c.after);
        if (c.alert) {
            ASSERT_EQ(alerts.count(), 1);
            EXPECT_EQ(alerts.at(0).at(0).toString(), "Not Enough Points");
            EXPECT_EQ(alerts.at(0).at(1).toString(), QString::fromUtf8(c.alert));
            EXPECT_EQ(alerts.at(0).at(2).toString(), "warning");
            EXPECT_EQ(stopped.count(), 0);
            EXPECT_EQ(b.pointsLabel(),
                      QString::number(c.points) + QString::fromUtf8(" / 24 points  \u00b7  min. 3 required"));
        } else {
            EXPECT_EQ(alerts.count(), 0);
            EXPECT_EQ(stopped.count(), 1);
        }
    }
}

TEST(CalibrationBridge, SessionCapturesLiveValuesAndComputesTheMap)
{
    CalibrationPanelBridge b;
    b.set_mesh_points(SQUARE);
    ASSERT_EQ(b.state(), CalibState::MESH_LOCKED);
    b.set_current_fixture("7", "Spot 7");
    EXPECT_EQ(b.statusText(), QString::fromUtf8("Ready \u2014 fixture: Spot 7"));
    ASSERT_TRUE(b.canStart());

    QSignalSpy restore(&b, &CalibrationPanelBridge::restore_fixture_values);
    QSignalSpy data(&b, &CalibrationPanelBridge::calibration_data_changed);
    b.startStopCalibration();
    ASSERT_TRUE(b.is_calibrating());
    EXPECT_EQ(b.pointStatus(), "Click a point on the overlay  (0/4 done)");
    b.on_point_clicked(0);
    EXPECT_EQ(b.pointStatus(), QString::fromUtf8("Point 1  \u2014 aim fixture, values saved live  (0/4 done)"));
    b.on_fixture_values_changed(32768, 255);
    EXPECT_EQ(b.pointStatus(), QString::fromUtf8("Point 1 \u2713  pan=128  tilt=0  (1/4 done)"));
    for (int i = 1; i < 4; ++i) {
        b.on_point_clicked(i);
        b.on_fixture_values_changed(10000 * i, 20000 * i);
    }
    b.on_point_clicked(0);
    ASSERT_EQ(restore.count(), 1) << "a point with values drives the fixture back to them";
    EXPECT_EQ(restore.at(0).at(0).toInt(), 32768);
    b.on_fixture_values_changed(32768, 255);  // the page reports the fixture back where it was
    EXPECT_TRUE(b.allVisited());
    EXPECT_EQ(data.count(), 0) << "capturing saves nothing";

    b.startStopCalibration();
    EXPECT_EQ(b.state(), CalibState::COMPUTED);
    EXPECT_EQ(data.count(), 1);
    ASSERT_EQ(b.transforms().count("7"), 1u);
    EXPECT_EQ(b.transforms().at("7").dst[0], (calibration::Rows::value_type{32768 / 65535.0, 255 / 65535.0}));
    EXPECT_EQ(b.compute_status_text(), "\u2713 Computed 1 calibration map.");
    EXPECT_EQ(b.statusText(), QString::fromUtf8("Calibration ready \u2713 \u2014 Spot 7"));
    EXPECT_EQ(b.fixturesDone(), QString::fromUtf8("1 fixture calibrated \u2713"));
    EXPECT_EQ(b.get_save_data(), Value::parse(R"({"mesh_points": [[0.1, 0.1], [0.9, 0.1], [0.9, 0.9], [0.1, 0.9]],
        "calib_data": {"7": {"0": [32768, 255], "1": [10000, 20000], "2": [20000, 40000], "3": [30000, 60000]}},
        "completed_fixtures": ["7"]})"));

    // Redone and stopped early: the values from before the session come back, nothing computed.
    b.startStopCalibration();
    b.on_point_clicked(1);
    b.on_fixture_values_changed(1, 1);
    EXPECT_TRUE(b.abort_calibration());
    EXPECT_EQ(b.get_fixture_point_values("7", 1), (CalibrationPanelBridge::PanTilt{10000, 20000}));
    EXPECT_EQ(b.state(), CalibState::COMPUTED);
    EXPECT_EQ(data.count(), 1);
}

TEST(CalibrationBridge, PointIndicesOutsideTheMeshAreRefusedAndNeverCount)
{
    CalibrationPanelBridge b;
    b.set_mesh_points(SQUARE);
    b.set_current_fixture("7");
    b.startStopCalibration();
    QSignalSpy selected(&b, &CalibrationPanelBridge::selected_point_changed);
    for (int bad : {-1, 4, 17}) {
        b.on_point_clicked(bad);
        b.on_fixture_values_changed(100, 100);
    }
    EXPECT_EQ(selected.count(), 0);
    EXPECT_FALSE(b.get_fixture_point_values("7", 4));
    EXPECT_EQ(b.currentRow(), -1);

    // Stored values past the mesh (a record of a larger mesh) do not make the session complete.
    b.abort_calibration();
    b.load_save_data(Value::parse(R"({"mesh_points": [[0.1, 0.1], [0.9, 0.1], [0.9, 0.9], [0.1, 0.9]],
        "calib_data": {"7": {"0": [1, 1], "1": [2, 2], "5": [3, 3], "9": [4, 4]}}})"));
    b.set_current_fixture("7");
    b.startStopCalibration();
    EXPECT_FALSE(b.allVisited());
    EXPECT_EQ(b.pointStatus(), "Click a point on the overlay  (2/4 done)");
    b.startStopCalibration();
    EXPECT_TRUE(b.completed_fixture_ids().empty()) << "stopping with points 2 and 3 unvisited is an abort";
}

// The point table as text, a row a line: its cells, then its state.
std::vector<std::string> row_texts(const QVariantList& rows)
{
    std::vector<std::string> out;
    for (const QVariant& r : rows) {
        const QVariantMap row = r.toMap();
        out.push_back(row["cells"].toStringList().join(" ").toStdString() + " " +
                      row["state"].toString().toStdString());
    }
    return out;
}

// The table a bridge loaded afresh with b's zone record shows for b's current fixture.
std::vector<std::string> fresh_rows(const CalibrationPanelBridge& b)
{
    CalibrationPanelBridge fresh;
    fresh.load_save_data(b.get_save_data());
    fresh.set_current_fixture(b.current_fixture_id());
    return row_texts(fresh.rows());
}

TEST(CalibrationBridge, TheRowsReadAfterEveryChangeAreThoseOfItsRecordLoadedAfresh)
{
    CalibrationPanelBridge b;
    b.set_mesh_points(SQUARE);
    b.set_current_fixture("7", "Spot 7");
    ASSERT_EQ(row_texts(b.rows()), fresh_rows(b));
    const std::vector<MeshPoint> loaded = {{0.2, 0.2}, {0.8, 0.2}, {0.5, 0.8}};
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"a value captured live",
         [&] {
             b.startStopCalibration();
             b.on_point_clicked(0);
             b.on_fixture_values_changed(0x8000, 0x0200);
         }},
        {"the same point captured again", [&] { b.on_fixture_values_changed(0x9100, 0x0400); }},
        {"another point",
         [&] {
             b.on_point_clicked(2);
             b.on_fixture_values_changed(0x0300, 0x0500);
         }},
        {"the session aborted", [&] { b.abort_calibration(); }},
        {"every point calibrated", [&] { calibrate_all(b); }},
        {"another fixture", [&] { b.set_current_fixture("8", "Spot 8"); }},
        {"the first fixture again", [&] { b.set_current_fixture("7", "Spot 7"); }},
        {"a record loaded",
         [&] {
             b.load_save_data(Value::parse(R"({"mesh_points": [[0.2, 0.2], [0.8, 0.2], [0.5, 0.8]],
                 "calib_data": {"7": {"1": [4096, 8192]}, "8": {"0": [1, 1]}}, "completed_fixtures": []})"));
         }},
        {"a point added by an edit",
         [&] {
             std::vector<MeshPoint> four = loaded;
             four.push_back({0.5, 0.4});
             b.startMeshEdit();
             b.on_mesh_changed(four);
             b.finishMeshEdit_qml();
             b.set_mesh_points(four);
         }},
        {"the mesh cleared",
         [&] {
             b.clearMesh();
             b.handleConfirmAccepted();
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(row_texts(b.rows()), fresh_rows(b));
    }
}

TEST(CalibrationBridge, ValuesFollowTheirPointsAcrossAnEdit)
{
    {
        SCOPED_TRACE("point 1 deleted");
        Calibrated c;
        c.b.startMeshEdit();
        const std::vector<MeshPoint> three = {SQUARE[0], SQUARE[2], SQUARE[3]};
        c.b.on_mesh_changed(three);
        c.b.finishMeshEdit_qml();
        c.b.set_mesh_points(three);
        EXPECT_EQ(c.b.get_fixture_point_values("7", 1), (CalibrationPanelBridge::PanTilt{3000, 1500}));
        EXPECT_EQ(c.b.completed_fixture_ids(), std::vector<std::string>{"7"});
        EXPECT_EQ(c.b.state(), CalibState::COMPUTED) << "recomputed";
        EXPECT_EQ(c.b.compute_status_text(), "\u2713 Computed 1 calibration map.");
    }
    {
        SCOPED_TRACE("point added, one moved by 1e-6");
        Calibrated c;
        std::vector<MeshPoint> moved = SQUARE;
        moved[3].second += 1e-6;
        moved.push_back({0.5, 0.5});
        c.b.startMeshEdit();
        c.b.on_mesh_changed(moved);
        c.b.finishMeshEdit_qml();
        c.b.set_mesh_points(moved);
        EXPECT_FALSE(c.b.get_fixture_point_values("7", 3));
        EXPECT_TRUE(c.b.completed_fixture_ids().empty()) << "no value at the new points";
        EXPECT_EQ(c.b.state(), CalibState::MESH_LOCKED);
    }
    {
        SCOPED_TRACE("every point removed");
        Calibrated c;
        c.b.startMeshEdit();
        c.b.on_mesh_changed({});
        c.b.finishMeshEdit_qml();
        c.b.set_mesh_points({});
        EXPECT_EQ(c.b.state(), CalibState::IDLE);
        EXPECT_TRUE(c.b.completed_fixture_ids().empty()) << "an empty mesh leaves nothing completed";
        EXPECT_EQ(c.b.fixturesDone(), "");
        EXPECT_EQ(c.b.get_save_data()["completed_fixtures"], Value::array());
    }
}

TEST(CalibrationBridge, MeshWithoutATriangleGivesNoMapAndSaysWhy)
{
    const struct {
        const char* what;
        std::vector<MeshPoint> mesh;
    } cases[] = {
        {"collinear", {{0.1, 0.1}, {0.5, 0.5}, {0.9, 0.9}, {0.3, 0.3}}},
        {"coincident", {{0.4, 0.4}, {0.4, 0.4}, {0.4, 0.4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CalibrationPanelBridge b;
        QSignalSpy alerts(&b, &CalibrationPanelBridge::alertRequested);
        b.set_mesh_points(c.mesh);
        b.set_current_fixture("7", "Spot 7");
        calibrate_all(b);
        EXPECT_TRUE(b.transforms().empty());
        EXPECT_EQ(b.state(), CalibState::MESH_LOCKED);
        EXPECT_EQ(b.compute_status_text(),
                  "Calibration mapping failed. 7: points are collinear or coincide, no triangle can be formed");
        EXPECT_EQ(b.calibrationSummary(), "Calibration saved, but tracking is not ready yet.");
        EXPECT_EQ(b.statusText(), QString::fromUtf8("Calibration needs adjustment \u2014 Spot 7"));
        ASSERT_EQ(alerts.count(), 1);
        EXPECT_EQ(alerts.at(0).at(0).toString(), "Calibration Not Ready");
        EXPECT_EQ(
            alerts.at(0).at(1).toString(),
            "Calibration points were saved, but tracking could not be prepared.\n\nCalibration mapping failed. 7: "
            "points are collinear or coincide, no triangle can be formed\n\nTracking will not work until the "
            "calibration is corrected. Adjust the mesh or add more calibration points and try again.");
    }
}

TEST(CalibrationBridge, TooFewUsablePointsAndPartialFailures)
{
    CalibrationPanelBridge b;
    b.load_save_data(Value::parse(R"({"mesh_points": [[0.1, 0.1], [0.9, 0.1], [0.5, 0.9], [0.5, 0.5]],
        "calib_data": {"a": {"0": [0, 0], "1": [65535, 0], "2": [0, 65535], "3": [100, 100]},
                       "b": {"0": [1, 1], "1": [2, 2], "5": [3, 3]},
                       "c": {"0": [5, 5], "1": [6, 6], "2": [7, 7], "3": [8, 8]}},
        "completed_fixtures": ["a", "b", "c"]})"));
    EXPECT_EQ(b.state(), CalibState::COMPUTED);
    EXPECT_EQ(b.compute_status_text(), "\u2713 Computed 2 calibration maps.  Errors: b: need \u22653 pts (2 found)");
    EXPECT_EQ(b.transforms().at("a").dst[1], (calibration::Rows::value_type{1.0, 0.0}));
    // "c" shares "a"'s triangulation; its map is still exactly its own fit.
    const calibration::DelaunayTransform& c = b.transforms().at("c");
    EXPECT_EQ(c, calibration::delaunay_fit(c.src, c.dst));
    EXPECT_EQ(c.dst[3], (calibration::Rows::value_type{8 / 65535.0, 8 / 65535.0}));
}

TEST(CalibrationBridge, RecordIsReadWholeBeforeAnythingChanges)
{
    const char* bad[] = {
        R"({"mesh_points": [[0.5, 0.5], ["x", 0.2]]})",
        R"({"mesh_points": [[0.5, 0.5], 7]})",
        R"({"mesh_points": [[0.1, 0.1]], "calib_data": {"7": {"one": [1, 2]}}})",
        R"({"mesh_points": [[0.1, 0.1]], "calib_data": {"7": {"0": [1]}}})",
        R"({"mesh_points": [[0.1, 0.1]], "calib_data": {"7": {"0": ["a", 2]}}})",
        R"({"mesh_points": [[0.1, 0.1]], "calib_data": [1]})",
        R"({"mesh_points": [[0.1, 0.1]], "completed_fixtures": {"7": true}})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        Calibrated c;
        const Value before = c.b.get_save_data();
        QSignalSpy points(&c.b, &CalibrationPanelBridge::calibrated_points_changed);
        EXPECT_THROW(c.b.load_save_data(Value::parse(text)), DataError);
        EXPECT_EQ(c.b.get_save_data(), before) << "neither this record's mesh nor its values";
        EXPECT_EQ(c.b.state(), CalibState::COMPUTED);
        EXPECT_EQ(points.count(), 0);
    }

    // Short elements are skipped, longer ones give their first two; indices come back as integers.
    CalibrationPanelBridge b;
    b.set_current_fixture("7", "Spot");
    b.load_save_data(Value::parse(R"({"mesh_points": [[0.1, 0.1], [0.9], [0.9, 0.1, "z"], [0.5, 0.9]],
        "calib_data": {"7": {"0": [1, 2], "2": [3.7, "4"]}}, "completed_fixtures": []})"));
    EXPECT_EQ(b.mesh_points(), (std::vector<MeshPoint>{{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}}));
    EXPECT_EQ(b.get_fixture_point_values("", 2), (CalibrationPanelBridge::PanTilt{3, 4}));
    EXPECT_EQ(b.state(), CalibState::MESH_LOCKED);
    EXPECT_EQ(b.current_fixture_label(), "Spot") << "a fixture with values in the record stays current";
    b.load_save_data(Value::object());
    EXPECT_EQ(b.state(), CalibState::IDLE);
    EXPECT_EQ(b.current_fixture_id(), "");
}

TEST(CalibrationBridge, LoadEndsASessionOrAMeshEditThroughItsOwnSignals)
{
    const Value other = Value::parse(R"({"mesh_points": [[0.2, 0.2], [0.8, 0.2], [0.5, 0.8]]})");
    {
        SCOPED_TRACE("session");
        Calibrated c;
        c.b.startStopCalibration();
        c.b.on_point_clicked(2);
        c.b.on_fixture_values_changed(5, 5);
        QSignalSpy stopped(&c.b, &CalibrationPanelBridge::calibration_stopped);
        QSignalSpy selected(&c.b, &CalibrationPanelBridge::selected_point_changed);
        std::vector<MeshPoint> mesh_at_stop;
        QObject::connect(&c.b, &CalibrationPanelBridge::calibration_stopped, &c.b,
                         [&] { mesh_at_stop = c.b.mesh_points(); });
        c.b.load_save_data(other);
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_EQ(mesh_at_stop, SQUARE) << "the session ends on its own zone's data";
        ASSERT_GE(selected.count(), 1);
        EXPECT_EQ(selected.at(0).at(0).toInt(), -1);
        EXPECT_FALSE(c.b.is_calibrating());
    }
    {
        SCOPED_TRACE("mesh edit");
        Calibrated c;
        c.b.startMeshEdit();
        QSignalSpy stopped(&c.b, &CalibrationPanelBridge::mesh_edit_stopped);
        c.b.load_save_data(other);
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_FALSE(c.b.is_mesh_editing());
        EXPECT_EQ(c.b.state(), CalibState::MESH_LOCKED);
    }
}

TEST(CalibrationWindowHost, ClosingMidEditKeepsTheMapsAndTheWindowManagerCloseDiscardsToo)
{
    // The window's own close (title bar, window manager) and a plain hide: the window has no close
    // protocol of its own, so either just hides it.
    const struct {
        const char* way;
        void (*close)(QQuickWindow*);
    } ways[] = {
        {"its close control", [](QQuickWindow* w) { w->close(); }},
        {"a plain hide", [](QQuickWindow* w) { w->hide(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        std::vector<std::vector<MeshPoint>> restored;
        QmlCalibrationHost host(nullptr);
        host.set_restore_mesh_callback([&](const std::vector<MeshPoint>& pts) {
            restored.push_back(pts);
            host.set_mesh_points(pts);  // the page hands it back while the edit is still open
        });
        CalibrationPanelBridge& b = host.panel_bridge();
        b.set_mesh_points(SQUARE);
        b.set_current_fixture("7");
        calibrate_all(b);
        ASSERT_EQ(b.state(), CalibState::COMPUTED);

        ASSERT_TRUE(show_calibration_window(host));
        QSignalSpy finished(&host, &QmlCalibrationHost::finished);
        std::vector<std::string> order;
        QObject::connect(&host, &QmlCalibrationHost::mesh_edit_stopped, &host, [&] { order.push_back("stopped"); });
        QObject::connect(&host, &QmlCalibrationHost::finished, &host, [&] { order.push_back("finished"); });
        b.startMeshEdit();
        b.on_mesh_changed({SQUARE[0], SQUARE[1], SQUARE[2]});
        way.close(host.window_host().window());
        ASSERT_TRUE(wait_until([&] { return !host.is_window_visible() && finished.count() == 1; }));
        ASSERT_EQ(restored.size(), 1u);
        EXPECT_EQ(restored[0], SQUARE);
        EXPECT_EQ(order, (std::vector<std::string>{"stopped", "finished"})) << "discarded before the close is reported";
        EXPECT_FALSE(b.is_mesh_editing());
        EXPECT_EQ(b.mesh_points(), SQUARE);
        EXPECT_EQ(b.transforms().count("7"), 1u) << "nothing changed, so the maps stay";
        EXPECT_EQ(b.completed_fixture_ids(), std::vector<std::string>{"7"});
    }
}

TEST(CalibrationWindowHost, SwitchGuardsAskOnlyWhileTheWindowIsShown)
{
    QmlCalibrationHost host(nullptr);
    CalibrationQuestions questions(host);
    int accepted = 0;
    int cancelled = 0;
    EXPECT_FALSE(host.request_mesh_switch_guard(
        "z", [&] { ++accepted; }, [&] { ++cancelled; }));
    EXPECT_EQ(questions.asked, 0);

    ASSERT_TRUE(show_calibration_window(host));
    EXPECT_TRUE(host.request_mesh_switch_guard(
        "z", [&] { ++accepted; }, [&] { ++cancelled; }));
    EXPECT_EQ(questions.last_title, "Abort Mesh Edit");
    EXPECT_EQ(questions.last_body,
              "Mesh editing is still active on this feed.\n\nDo you want to discard the current mesh edit and switch "
              "to another feed?");
    ASSERT_TRUE(questions.answer(false));
    EXPECT_EQ(cancelled, 1);

    const struct {
        const char* id;
        const char* name;
        const char* shown;
    } labels[] = {{"F1", "Front", "Front"}, {"F2", "", "F2"}, {"", "", "current fixture"}};
    for (const auto& l : labels) {
        host.set_current_fixture(l.id, l.name);
        EXPECT_TRUE(host.request_calibration_switch_guard("z", [&] { ++accepted; }, {}));
        EXPECT_EQ(questions.last_body, QString("Calibration is still active for '") + l.shown +
                                           "'.\n\nDo you want to abort this calibration?");
        ASSERT_TRUE(questions.answer(true));
    }
    EXPECT_EQ(accepted, 3);
    ASSERT_TRUE(hide_calibration_window(host));
}

}  // namespace
}  // namespace bl::test
