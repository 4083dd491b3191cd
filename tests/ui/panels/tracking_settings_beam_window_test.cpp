// The beam calibration window's real QML, offscreen, on a real home page driving the real DMX engine:
// three points recorded through the window for an iris fixture and a zoom fixture, then a tracker
// moved between them puts the interpolated iris and zoom bytes (worked out here by hand) into the
// Art-Net packets a capture node on 127.0.0.2 receives, inside the test's private network namespace;
// the show saved and opened again evaluates the same. A fixture change during a session, and every
// way the window goes away, end the session without writing one fixture's values into another.

#include "tracker_panels_rig.h"

#include "dmx/engine/dmx_engine.h"
#include "support/artnet_capture.h"
#include "ui/home/home_page_engine.h"
#include "ui/calibration/beam_calibration_bridge.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/panels/tracker_list_panel_hosts.h"

#include <QQuickWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace bl::test {
namespace {

// A head with an 8-bit iris and a 16-bit zoom: pan 1/2, tilt 3/4, iris 5, zoom 6/7, dimmer 8.
fixture_catalog::FixtureCatalog beam_catalog()
{
    fixture_catalog::FixtureCatalog c;
    c["bh"] = Value::parse(R"({"fixture_type_id": "bh", "manufacturer": "Acme", "model": "Beam",
        "modes": [{"name": "std", "channels": 8, "attributes": [
          {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
          {"attr": "iris", "coarse": 5, "fine": null, "default": 0},
          {"attr": "zoom", "coarse": 6, "fine": 7, "default": 0},
          {"attr": "intensity", "coarse": 8, "fine": null, "default": 255}]}]})");
    return c;
}

const Value PATCH = Value::parse(R"({"fixtures": [
    {"fixture_id": "A", "name": "Iris head", "fixture_type_id": "bh", "mode_name": "std", "patch_universe": 1, "patch_channel": 1},
    {"fixture_id": "B", "name": "Zoom head", "fixture_type_id": "bh", "mode_name": "std", "patch_universe": 1, "patch_channel": 11}]})");
constexpr int ARTNET_UNIVERSE = 2;
constexpr int A_IRIS_SLOT = 4;   // channel 5
constexpr int B_ZOOM_SLOT = 15;  // channels 16/17

using Mesh = std::array<std::array<double, 2>, 3>;
const Mesh MESH{{{0.1, 0.1}, {0.9, 0.2}, {0.3, 0.9}}};

// The zone fills the right half of the canvas, so feed-local and canvas positions differ.
Value show_zones(const Value& beam = Value())
{
    Value cal = Value::parse(R"({"mesh_points": [[0.1, 0.1], [0.9, 0.2], [0.3, 0.9]],
        "calib_data": {"A": {"0": [10000, 10000], "1": [50000, 10000], "2": [10000, 50000]},
                       "B": {"0": [20000, 20000], "1": [40000, 20000], "2": [20000, 40000]}},
        "completed_fixtures": ["A", "B"]})");
    if (!beam.is_null())
        cal["beam_compensation"] = beam;
    return Value::array({Value{{"id", "stage"},
                               {"name", "Stage"},
                               {"canvas_rect", {{"x", 0.5}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}}},
                               {"calibration", cal}}});
}

Value show_tracking()
{
    return Value::parse(R"({"trackers": ["T"], "assignments": {"A": "T", "B": "T"},
        "calibration": {"tracker_positions": {"T": [0.75, 0.5]}}})");
}

// Barycentric weights of (x, y) in the mesh triangle, solved directly.
std::array<double, 3> weights(double x, double y)
{
    const auto& [a, b, c] = MESH;
    const double d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
    const double w0 = ((b[1] - c[1]) * (x - c[0]) + (c[0] - b[0]) * (y - c[1])) / d;
    const double w1 = ((c[1] - a[1]) * (x - c[0]) + (a[0] - c[0]) * (y - c[1])) / d;
    return {w0, w1, 1.0 - w0 - w1};
}

int blend(const std::array<int, 3>& values, const std::array<double, 3>& w, double max)
{
    double norm = 0.0;
    for (int i = 0; i < 3; ++i)
        norm += w[i] * values[i] / max;
    return static_cast<int>(std::nearbyint(norm * max));
}

// Clicks the item once it is shown, enabled and has stopped moving: a window shown for the first
// time lays itself out on the event loop.
::testing::AssertionResult click_settled(QQuickWindow* window, const char* name)
{
    QPointF last(-1, -1);
    int still = 0;
    const bool settled = wait_until([&] {
        QQuickItem* item = find_item(window, name);
        if (!item || !item->isVisible() || !item->isEnabled() || item->width() <= 0) {
            still = 0;
            return false;
        }
        const QPointF now = item->mapToScene(QPointF(0, 0));
        still = now == last ? still + 1 : 0;
        last = now;
        spin(std::chrono::milliseconds(20));
        return still >= 3;
    });
    if (!settled)
        return ::testing::AssertionFailure() << name << " never came to rest shown and enabled";
    return click(window, name);
}

struct BeamPage {
    TempDir dir;
    home::HomePage page{nullptr, with_calibration_host(with_tracker_panel_hosts(
                                     with_fixture_panel_hosts(home::make_basic_panel_host_factory(), beam_catalog),
                                     make_beam_calibration_view))};

    TrackingSettingsBridge& settings()
    {
        return static_cast<TrackingSettingsBridge&>(*page.tracking_settings->bridge());
    }
    QmlBeamCalibrationHost& host() { return static_cast<QmlBeamCalibrationHost&>(settings().beam_view()); }
    BeamCalibrationBridge& bridge() { return host().bridge(); }
    QQuickWindow* window() { return host().window_host().window(); }

    void open(const Value& beam = Value()) { page.set_project_sections(PATCH, show_tracking(), show_zones(beam)); }

    // The fixture chosen in the plan view, its beam mode in the panel, then the window opened.
    ::testing::AssertionResult open_window(const std::string& fx, const char* mode_label)
    {
        page.topology_panel->set_selected_fixture(fx, true);
        const QVariantList modes = settings().beamModes();
        const int index = static_cast<int>(modes.indexOf(QString::fromLatin1(mode_label)));
        if (index < 0)
            return ::testing::AssertionFailure() << mode_label << " not offered for " << fx;
        settings().onBeamModeActivated(index);
        settings().openBeamDialog();
        if (!wait_until([&] { return host().isVisible() && window()->isExposed(); }))
            return ::testing::AssertionFailure() << "the beam window did not open";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult click(const char* name) { return click_settled(window(), name); }
    // A click on the row the list shows for point i, done once that row is the current point.
    ::testing::AssertionResult click_row(int i)
    {
        if (auto r = bl::test::click_row(window(), "beamRowList", i); !r)
            return r;
        if (!wait_until([&] { return bridge().currentRow() == i; }))
            return ::testing::AssertionFailure()
                   << "row " << i << " clicked, the current point is " << bridge().currentRow();
        return ::testing::AssertionSuccess();
    }
    QString text(const char* name) { return find_item(window(), name)->property("text").toString(); }

    // A whole session through the window: each row clicked and the fixture's attribute set there
    // as the operator would on the fixture panel, then Finish, Compute and Close.
    void record(const std::string& fx, const char* mode_label, const char* attr, const std::array<int, 3>& values)
    {
        ASSERT_TRUE(open_window(fx, mode_label));
        ASSERT_TRUE(click("beamStartButton"));
        ASSERT_TRUE(bridge().is_beam_calibrating());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(click_row(i));
            ASSERT_EQ(bridge().currentRow(), i);
            page.fixture_info_panel->set_attr_values(Value{{attr, values[static_cast<std::size_t>(i)]}});
        }
        ASSERT_TRUE(wait_until([&] { return text("beamStartButton") == "Finish Calibration"; }));
        ASSERT_TRUE(click("beamStartButton"));
        ASSERT_FALSE(bridge().is_beam_calibrating());
        ASSERT_TRUE(click("beamComputeButton"));
        ASSERT_TRUE(bridge().isComputed());
        ASSERT_TRUE(click("beamCloseButton"));
        ASSERT_TRUE(wait_until([&] { return !host().isVisible(); }));
    }
    Value saved_beam()
    {
        return page.flush_zones_to_project().at(0).at("calibration").value("beam_compensation", Value());
    }
};

class BeamWindowOnLoopback : public PanelsOnLoopback {};

TEST_F(BeamWindowOnLoopback, PointsRecordedInTheWindowInterpolateIrisAndZoomOnTheWire)
{
    ArtNetCaptureNode node;
    start_engine(beam_catalog, PATCH, ARTNET_UNIVERSE);
    BeamPage rig;
    drive_with(rig.page);
    rig.open();

    const std::array<int, 3> iris{40, 250, 120};
    const std::array<int, 3> zoom{1000, 64000, 30000};
    rig.record("A", "Iris", "iris", iris);
    EXPECT_EQ(rig.text("beamStatusText"), "Calibrated \u2713 \u2014 Iris mode");
    rig.record("B", "Zoom only", "zoom", zoom);
    const Value beam = rig.saved_beam();
    EXPECT_EQ(beam["A"], Value::parse(R"({"mode": "iris", "attr_max": {"iris": 255},
        "calib_data": {"0": {"iris": 40}, "1": {"iris": 250}, "2": {"iris": 120}}, "completed": true})"));
    EXPECT_EQ(beam["B"]["attr_max"], Value::parse(R"({"zoom": 65535})")) << "a fine channel gives the 16-bit range";

    const auto on_wire = [&]() -> std::optional<std::array<int, 3>> {
        const auto f = node.latest(ARTNET_UNIVERSE);
        if (!f)
            return std::nullopt;
        return std::array<int, 3>{(*f)[A_IRIS_SLOT], (*f)[B_ZOOM_SLOT], (*f)[B_ZOOM_SLOT + 1]};
    };
    // Feed-local points inside the mesh, reached by the canvas point over them.
    const std::array<double, 2> targets[] = {{0.4, 0.4}, {0.7, 0.25}, {0.3, 0.7}};
    for (const auto& [flx, fly] : targets) {
        const auto [cx, cy] = rig.page.canvas().feed_local_to_canvas("stage", flx, fly);
        ASSERT_TRUE(rig.page.apply_remote_tracker_move("T", Value(cx), Value(cy)));
        const auto [fx, fy] = rig.page.canvas().canvas_to_feed_local("stage", cx, cy);
        const auto w = weights(fx, fy);
        const int want_iris = blend(iris, w, 255.0);
        const int want_zoom = blend(zoom, w, 65535.0);
        const std::array<int, 3> want{want_iris, want_zoom >> 8, want_zoom & 0xff};
        EXPECT_TRUE(wait_until([&] { return on_wire() == want; }))
            << "at (" << fx << ", " << fy << "): want " << ::testing::PrintToString(want) << ", on the wire "
            << ::testing::PrintToString(on_wire());
    }

    // Saved and opened again: the same values at the same place, the fits rebuilt from the file.
    const Project saved = save_and_reopen(rig.page, PATCH, rig.dir / "show.blm");
    BeamPage reopened;
    open_project(reopened.page, saved);
    EXPECT_EQ(reopened.settings().get_save_data()["beam_compensation"], beam);
    for (const auto& [flx, fly] : targets) {
        const auto w = weights(flx, fly);
        EXPECT_EQ(reopened.page.tracking_settings->evaluate_beam_values("A", flx, fly),
                  (Value{{"iris", blend(iris, w, 255.0)}}));
        EXPECT_EQ(reopened.page.tracking_settings->evaluate_beam_values("B", flx, fly),
                  (Value{{"zoom", blend(zoom, w, 65535.0)}}));
    }
}

TEST(BeamWindow, AFixtureChangeDuringASessionEndsItAndWritesNothingIntoTheOtherFixture)
{
    const Value beam = Value::parse(R"({
        "A": {"mode": "iris", "attr_max": {"iris": 255}, "calib_data": {"0": {"iris": 1}, "1": {"iris": 2}, "2": {"iris": 3}}, "completed": true},
        "B": {"mode": "iris", "attr_max": {"iris": 255}, "calib_data": {"1": {"iris": 77}}, "completed": false}})");
    BeamPage rig;
    rig.open(beam);
    ASSERT_EQ(rig.settings().get_save_data()["beam_compensation"], beam);
    std::vector<std::string> log;
    QObject::connect(&rig.page, &home::HomePage::fixture_ownership_changed, [&] { log.push_back("ownership"); });
    QObject::connect(&rig.host(), &BeamCalibrationView::beam_calibration_stopped, [&] { log.push_back("stopped"); });

    ASSERT_TRUE(rig.open_window("B", "Iris"));
    ASSERT_TRUE(rig.click("beamStartButton"));
    ASSERT_TRUE(rig.click_row(0));
    rig.page.fixture_info_panel->set_attr_values(Value{{"iris", 200}});
    ASSERT_EQ(rig.settings().get_save_data()["beam_compensation"]["B"]["calib_data"]["0"]["iris"], 200);
    EXPECT_TRUE(wait_until([&] { return rig.text("beamStatusText") == "Calibrating: Zoom head"; }));

    // The operator picks the other fixture in the plan view while the session runs.
    log.clear();
    rig.page.topology_panel->set_selected_fixture("A", true);
    EXPECT_FALSE(rig.bridge().is_beam_calibrating());
    EXPECT_EQ(std::count(log.begin(), log.end(), "stopped"), 1);
    EXPECT_TRUE(wait_until([&] { return rig.text("beamFixtureName") == "Iris head"; }));
    EXPECT_EQ(rig.text("beamStatusText"), "Calibrated \u2713 \u2014 Iris mode");
    EXPECT_EQ(rig.saved_beam(), beam) << "B is back as it was and A is untouched";
    // A's values set now are not recorded anywhere.
    rig.page.fixture_info_panel->set_attr_values(Value{{"iris", 9}});
    EXPECT_EQ(rig.saved_beam(), beam);
}

// An iris value that reaches the window between the press on a point's row and its release (from a
// mapping, or the fixture panel) is stored at the point still picked, and changes its row; the row
// under the press stays all the same: the click picks its point, and the value set next lands
// there instead of overwriting the point picked before.
TEST(BeamWindow, AValueArrivingDuringAClickOnAPointRowLeavesTheClickOnThatPoint)
{
    BeamPage rig;
    rig.open();
    ASSERT_TRUE(rig.open_window("A", "Iris"));
    ASSERT_TRUE(rig.click("beamStartButton"));
    ASSERT_TRUE(rig.click_row(0));
    rig.page.fixture_info_panel->set_attr_values(Value{{"iris", 40}});
    const auto iris_at = [&](int i) { return rig.saved_beam()["A"]["calib_data"].value(std::to_string(i), Value()); };
    ASSERT_EQ(iris_at(0), (Value{{"iris", 40}}));

    const struct {
        const char* from;
        std::function<void()> arrive;
        int arriving;
        int set_next;
    } cases[] = {
        // The top level on an 8-bit iris.
        {"a mapping",
         [&] {
             ASSERT_TRUE(rig.page.apply_external_mapping_target(
                 Value{{"type", "fixture_attr"}, {"fixture_id", "A"}, {"attr", "iris"}}, 127, false));
         },
         255, 120},
        {"the fixture panel", [&] { rig.page.fixture_info_panel->set_attr_values(Value{{"iris", 77}}); }, 77, 200},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        ++row;
        ASSERT_TRUE(click_row_during(rig.window(), "beamRowList", row, c.arrive));
        EXPECT_TRUE(wait_until([&] { return rig.bridge().currentRow() == row; }))
            << "row " << row << " clicked, the current point is " << rig.bridge().currentRow();
        rig.page.fixture_info_panel->set_attr_values(Value{{"iris", c.set_next}});
        EXPECT_EQ(iris_at(row), (Value{{"iris", c.set_next}}));
        EXPECT_EQ(iris_at(row - 1), (Value{{"iris", c.arriving}})) << "the point picked before";
        EXPECT_TRUE(wait_until([&] {
            QQuickItem* shown = shown_row(rig.window(), "beamRowList", row);
            return shown && shown_texts(shown) == QStringList{QString::number(row + 1), QString::number(c.set_next)};
        }));
        if (HasFailure())
            break;
    }
}

// The close button, Esc, the window's own close and a plain hide all end a running session first
// and then announce the close, once per showing.
TEST(BeamWindow, EveryWayTheWindowGoesAwayEndsTheSessionFirst)
{
    QmlBeamCalibrationHost host;
    std::vector<std::string> log;
    QObject::connect(&host, &BeamCalibrationView::selected_point_changed,
                     [&](int i) { log.push_back("point:" + std::to_string(i)); });
    QObject::connect(&host, &BeamCalibrationView::beam_calibration_started, [&] { log.push_back("started"); });
    QObject::connect(&host, &BeamCalibrationView::beam_calibration_stopped, [&] { log.push_back("stopped"); });
    QObject::connect(&host, &BeamCalibrationView::beam_dialog_opened, [&] { log.push_back("opened"); });
    // The canvas asks the window's visibility when it hears of the close: it must be hidden by then.
    QObject::connect(&host, &BeamCalibrationView::beam_dialog_closed,
                     [&] { log.push_back(host.isVisible() ? "closed while shown" : "closed"); });
    QObject::connect(&host.window_host(), &QmlQuickWindowHost::finished,
                     [&](int r) { log.push_back("finished:" + std::to_string(r)); });
    std::vector<std::string> alerts;
    QObject::connect(&host.bridge(), &BeamCalibrationBridge::alertRequested,
                     [&](const QString& t, const QString& b, const QString& s) {
                         alerts.push_back((t + "|" + b + "|" + s).toStdString());
                     });
    EXPECT_FALSE(host.isVisible());

    // Nothing without a fixture; an alert and no window while its mode is off.
    host.open_for_fixture();
    host.set_mesh_points({{0, 0}, {1, 0}, {0, 1}});
    host.set_active_fixture("A", "Spot", Value{{"iris", 255}});
    host.open_for_fixture();
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "Beam Compensation|Select a mode (Iris, Zoom, or Zoom + Focus) before calibration.|info"});
    EXPECT_FALSE(host.isVisible());
    host.set_mode("iris");
    log.clear();

    QQuickWindow* window = host.window_host().window();
    const auto start_session = [&] {
        host.open_for_fixture();
        ASSERT_TRUE(wait_until([&] { return host.isVisible() && window->isExposed(); }));
        ASSERT_TRUE(click_settled(window, "beamStartButton"));
        host.on_point_clicked(1);
        host.on_fixture_values_changed(Value{{"A", {{"attrs", {{"iris", {{"value", 55}}}}}}}});
        ASSERT_EQ(host.get_save_data()["A"]["calib_data"], Value::parse(R"({"1": {"iris": 55}})"));
    };
    const std::vector<std::string> want{"opened", "started", "point:1", "point:-1", "stopped", "closed", "finished:0"};
    const struct {
        const char* way;
        std::function<void()> close;
    } ways[] = {
        {"the close button", [&] { ASSERT_TRUE(click_settled(window, "beamCloseButton")); }},
        {"Esc", [&] { QTest::keyClick(window, Qt::Key_Escape); }},
        // Its own close control (the title bar's close): the request made while the close is
        // being handled must not be lost.
        {"its close control", [&] { window->close(); }},
        // Before, a hide past the close protocol left the session running and told nobody.
        {"a plain hide", [&] { window->hide(); }},
    };
    for (const auto& w : ways) {
        log.clear();
        start_session();
        w.close();
        EXPECT_TRUE(wait_until([&] { return !host.isVisible() && !log.empty() && log.back() == "finished:0"; }))
            << w.way;
        EXPECT_EQ(log, want) << w.way;
        EXPECT_FALSE(host.is_beam_calibrating()) << w.way;
        EXPECT_EQ(host.get_save_data()["A"]["calib_data"], Value::object()) << w.way << ": the session's value stays";
    }

    // The feed-switch question is asked only in a shown window, and only its answer runs an action.
    int accepted = 0;
    EXPECT_FALSE(host.request_feed_switch_guard("z", [&] { ++accepted; }, {}));
    host.open_for_fixture();
    ASSERT_TRUE(wait_until([&] { return host.isVisible() && window->isExposed(); }));
    EXPECT_TRUE(host.request_feed_switch_guard("z", [&] { ++accepted; }, {}));
    ASSERT_TRUE(wait_until([&] {
        QObject* dialog = window->findChild<QObject*>(QStringLiteral("beamConfirmDialog"));
        return dialog && dialog->property("opened").toBool();
    }));
    EXPECT_EQ(accepted, 0);
    ASSERT_TRUE(click_settled(window, "beamConfirmAcceptButton"));
    EXPECT_TRUE(wait_until([&] { return accepted == 1; }));
}

// Without a mesh the window says so once, not in the status line and again under Compute.
TEST(BeamWindow, AMissingMeshIsSaidOnce)
{
    QmlBeamCalibrationHost host;
    host.set_mesh_points({{0, 0}, {1, 0}});
    host.set_active_fixture("A", "Spot", Value{{"iris", 255}});
    host.set_mode("iris");
    host.open_for_fixture();
    QQuickWindow* window = host.window_host().window();
    ASSERT_TRUE(wait_until([&] { return host.isVisible() && window->isExposed(); }));
    spin(std::chrono::milliseconds(50));
    int said = 0;
    QList<QQuickItem*> queue{window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        if (item->isVisible() && item->property("text").toString().startsWith("Create and lock a calibration mesh"))
            ++said;
        if (item->isVisible())
            queue += item->childItems();
    }
    EXPECT_EQ(said, 1);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return !host.isVisible(); }));
}

}  // namespace
}  // namespace bl::test
