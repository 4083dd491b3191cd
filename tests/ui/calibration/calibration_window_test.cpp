// The position calibration window's real QML offscreen, driven with the mouse, with the real home
// page, canvas bridge and canvas QML, the selected-fixture controls and the DMX engine behind it:
// two fixtures calibrated on a 4-point and a 24-point mesh, saved through a project file, opened
// again, and a tracker on a mesh point sends the aim stored there as Art-Net captured on the
// loopback; the window's messages for too few points and for a mesh with no triangle.

#include "ui/calibration/beam_calibration_host.h"
#include "ui/calibration/calibration_test_kit.h"
#include "ui/panels/selected_fixture_rig.h"

#include "ui/home_canvas/home_canvas_bridge.h"

#include <QQuickWindow>

#include <cmath>
#include <cstdlib>

namespace bl::test {
namespace {

using home::CalibState;
using home::MeshPoint;

constexpr int CANVAS_W = 800;
constexpr int CANVAS_H = 450;

Value zone(const std::string& id, double x)
{
    return Value{{"id", id},
                 {"name", "Zone " + id},
                 {"canvas_rect", {{"x", x}, {"y", 0.1}, {"w", 0.4}, {"h", 0.8}}},
                 {"canvas_z", 0},
                 {"crop", sections::zero_crop()},
                 {"rotation_deg", 0.0},
                 {"video_feed", {{"protocol", "rtsp"}, {"rtsp", {{"url", "rtsp://127.0.0.1:9/cam"}}}}},
                 {"calibration", Value::object()}};
}

Value tracking_section()
{
    return Value{{"trackers", {"Lead", "Back"}}, {"assignments", {{"1", "Lead"}, {"2", "Back"}}}};
}

// A zone's points on a grid, feed-local, in the middle of the feed.
std::vector<MeshPoint> grid(int cols, int rows)
{
    std::vector<MeshPoint> out;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            out.emplace_back(0.15 + 0.7 * c / (cols - 1), 0.15 + 0.7 * r / (rows - 1));
    return out;
}

// The aim the test gives point i of a fixture: spread over the range, distinct per point.
std::pair<int, int> aim(int fixture, int i)
{
    return {4000 + 2100 * i + 300 * fixture, 60000 - 2300 * i - 500 * fixture};
}

// Fixture "1" at 1.001 and "2" at 1.011: pan on 2/3, tilt on 4/5 of each.
int pan16(const std::array<int, 16>& ch, int fx) { return ch[1 + 10 * (fx - 1)] * 256 + ch[2 + 10 * (fx - 1)]; }
int tilt16(const std::array<int, 16>& ch, int fx) { return ch[3 + 10 * (fx - 1)] * 256 + ch[4 + 10 * (fx - 1)]; }

struct CalibrationShow {
    home::HomePage page{nullptr,
                        with_calibration_host(with_tracker_panel_hosts(
                            with_fixture_panel_hosts(with_home_canvas_bridge(home::make_basic_panel_host_factory()),
                                                     fixture_panels_catalog),
                            make_beam_calibration_view))};
    HomeCanvasBridge* canvas = qobject_cast<HomeCanvasBridge*>(page.canvas_runtime);
    std::unique_ptr<QQuickView> canvas_view;

    QmlCalibrationHost& host() { return static_cast<QmlCalibrationHost&>(*page.calibration_panel); }
    CalibrationPanelBridge& bridge() { return host().panel_bridge(); }
    QQuickWindow* window() { return host().window_host().window(); }
    SelectedFixtureBridge& fixture() { return static_cast<SelectedFixtureBridge&>(*page.fixture_info_panel->bridge()); }
    TopologyBridge& plan() { return static_cast<TopologyBridge&>(*page.topology_panel->bridge()); }

    void load(const Value& tracking, const Value& zones)
    {
        page.canvas().set_source_ready_test([](const Value&) { return true; });
        page.set_project_sections(two_spots_patch(), tracking, zones, Value{{"layout_mode", "custom"}});
    }

    ::testing::AssertionResult show_canvas()
    {
        canvas_view = std::make_unique<QQuickView>();
        qml_registry::configure_engine(canvas_view->engine());
        canvas_view->rootContext()->setContextProperty("homeCanvasBridge", canvas);
        canvas_view->rootContext()->setContextProperty("uiTypography", qml_registry::typography_bridge());
        canvas_view->setResizeMode(QQuickView::SizeRootObjectToView);
        canvas_view->resize(CANVAS_W, CANVAS_H);
        if (auto r = load_and_show(canvas_view.get(),
                                   qml_registry::assets_qml_dir() + "/brightloom/home_canvas/HomeCanvasView.qml");
            !r)
            return r;
        if (!wait_until([&] { return page.canvas().viewport_size() == QSize(CANVAS_W, CANVAS_H); }))
            return ::testing::AssertionFailure() << "the canvas did not report its size";
        return ::testing::AssertionSuccess();
    }

    // Opens the window as the main window's menu does.
    ::testing::AssertionResult open_window()
    {
        page.show_calibration_dialog();
        if (!host().is_window_visible() || !expose(window()))
            return ::testing::AssertionFailure() << "the calibration window is not shown";
        return ::testing::AssertionSuccess();
    }

    // The window open on zone A, whose mesh has three points and no calibration yet.
    ::testing::AssertionResult open_on_three_points()
    {
        Value a = zone("A", 0.05);
        a["calibration"] = Value{{"mesh_points", {{0.2, 0.2}, {0.8, 0.2}, {0.5, 0.8}}}};
        load(tracking_section(), Value::array({a}));
        if (auto r = show_canvas(); !r)
            return r;
        if (auto r = open_window(); !r)
            return r;
        page.canvas().select_feed("A");
        return ::testing::AssertionSuccess();
    }

    // A click on a button or row of the calibration window.
    ::testing::AssertionResult click(const std::string& name)
    {
        QQuickItem* item = nullptr;
        if (!wait_until([&] {
                item = find_item(window(), name.c_str());
                return item && item->isVisible() && item->isEnabled() && item->width() > 0;
            }))
            return ::testing::AssertionFailure() << name << " is not there to click";
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, at);
        return ::testing::AssertionSuccess();
    }

    void click_canvas(const std::string& zone_id, const MeshPoint& p)
    {
        const auto [cx, cy] = page.canvas().feed_local_to_canvas(zone_id, p.first, p.second);
        QTest::mouseClick(canvas_view.get(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(int(std::lround(cx * CANVAS_W)), int(std::lround(cy * CANVAS_H))));
    }

    // Lays the mesh on the zone with the canvas's mesh edit, started and finished in the window.
    ::testing::AssertionResult lay_mesh(const std::string& zone_id, const std::vector<MeshPoint>& points)
    {
        page.canvas().select_feed(zone_id);
        if (auto r = click("meshButton"); !r)
            return r;
        if (!bridge().is_mesh_editing())
            return ::testing::AssertionFailure() << "no mesh edit";
        for (const auto& p : points) {
            const int before = page.canvas().get_feed_item(zone_id)->mesh.point_count();
            click_canvas(zone_id, p);
            if (!wait_until([&] { return page.canvas().get_feed_item(zone_id)->mesh.point_count() == before + 1; }))
                return ::testing::AssertionFailure() << "the canvas took no point " << before;
        }
        return click("meshButton");
    }

    // Aims the fixture at every point from the selected-fixture controls, picking each point in
    // the window's table, and stops.
    ::testing::AssertionResult calibrate(const std::string& fx_id, int fixture_no, ArtNetWire* wire = nullptr)
    {
        plan().selectFixtureId(QString::fromStdString(fx_id));
        if (bridge().current_fixture_id() != fx_id)
            return ::testing::AssertionFailure() << "the window has fixture '" << bridge().current_fixture_id() << "'";
        if (auto r = click("startStopButton"); !r)
            return r;
        if (!bridge().is_calibrating())
            return ::testing::AssertionFailure() << "no session";
        for (int i = 0; i < static_cast<int>(bridge().mesh_points().size()); ++i) {
            // The row scrolled into view first, as the operator scrolls the table, and aimed only
            // once it is the current point.
            if (auto r = bl::test::click_row(window(), "pointTable", i); !r)
                return r;
            if (!wait_until([&] { return bridge().currentRow() == i; }))
                return ::testing::AssertionFailure()
                       << "row " << i << " clicked, the current point is " << bridge().currentRow();
            const auto [pan, tilt] = aim(fixture_no, i);
            fixture().onSliderMoved("pan", pan);
            fixture().onSliderMoved("tilt", tilt);
            if (bridge().get_fixture_point_values(fx_id, i) != std::pair<int, int>{pan, tilt})
                return ::testing::AssertionFailure() << "point " << i << " holds no aim";
            // While aiming, the controls drive the real output.
            std::optional<std::array<int, 16>> seen;
            // Bindings copied in by name: clang 14 cannot capture structured bindings.
            if (wire && !wait_until([&, pan = pan, tilt = tilt] {
                    seen = wire->channels<16>(1);
                    return seen && pan16(*seen, fixture_no) == pan && tilt16(*seen, fixture_no) == tilt;
                }))
                return ::testing::AssertionFailure()
                       << "point " << i << ": the wire shows " << ::testing::PrintToString(seen);
        }
        if (auto r = click("startStopButton"); !r)
            return r;
        if (bridge().is_calibrating())
            return ::testing::AssertionFailure() << "the session did not stop";
        return ::testing::AssertionSuccess();
    }
};

class CalibrationWindowOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_F(CalibrationWindowOnLoopback, TwoFixturesCalibratedSavedReopenedAndTracked)
{
    const std::vector<MeshPoint> four = grid(2, 2);
    const std::vector<MeshPoint> twenty_four = grid(6, 4);
    const TempDir tmp;
    const auto file = tmp / "calibrated.blm";
    const Value zones = Value::array({zone("A", 0.05), zone("B", 0.55)});
    {
        CalibrationShow show;
        ArtNetWire wire(two_spots_patch());
        show.page.set_dmx_engine(&wire.adapter);
        show.load(tracking_section(), zones);
        ASSERT_TRUE(show.show_canvas());
        ASSERT_TRUE(show.open_window());

        ASSERT_TRUE(show.lay_mesh("A", four));
        EXPECT_EQ(show.bridge().pointsLabel(), "4 / 24 points");
        ASSERT_TRUE(show.calibrate("1", 1, &wire));

        ASSERT_TRUE(show.lay_mesh("B", twenty_four));
        EXPECT_EQ(show.bridge().pointsLabel(), "24 / 24 points");
        // The canvas refuses a 25th point.
        show.page.canvas().select_feed("B");
        ASSERT_TRUE(show.click("meshButton"));
        show.click_canvas("B", {0.5, 0.95});
        EXPECT_EQ(show.page.canvas().get_feed_item("B")->mesh.point_count(), 24);
        ASSERT_TRUE(show.click("meshButton"));
        ASSERT_TRUE(show.calibrate("2", 2, &wire));
        EXPECT_EQ(show.bridge().statusText(), QString::fromUtf8("Calibration ready \u2713 \u2014 Right"));
        EXPECT_EQ(show.bridge().fixturesDone(), QString::fromUtf8("1 fixture calibrated \u2713")) << "one per zone";

        ASSERT_TRUE(show.click("closeButton"));
        ASSERT_TRUE(wait_until([&] { return !show.host().is_window_visible(); }));
        Project project = Project::new_empty();
        project.set_section("patch", two_spots_patch());
        project.set_section("tracking", show.page.export_tracking_section());
        project.set_section("zones", show.page.zones());
        project.save(file);
        show.page.set_dmx_engine(nullptr);
    }

    // Opened again: the maps come from the file alone.
    const Project project = Project::load(file);
    CalibrationShow show;
    ArtNetWire wire(two_spots_patch());
    show.page.set_dmx_engine(&wire.adapter);
    show.load(project.get_section("tracking", Value::object()), project.get_section("zones", Value::array()));
    // The mesh points as the canvas placed them (pixel-rounded clicks), from the opened file.
    const Value saved_zones = project.get_section("zones", Value::array());
    ASSERT_EQ(saved_zones.size(), 2u);
    ASSERT_EQ(saved_zones[1]["calibration"]["mesh_points"].size(), 24u);
    auto stored_point = [&](int zone_index, int i) {
        const Value& p = saved_zones[zone_index]["calibration"]["mesh_points"][i];
        return MeshPoint{p[0].get<double>(), p[1].get<double>()};
    };
    const struct {
        const char* tracker;
        const char* zone;
        int fixture;
        MeshPoint point;
        int index;
    } checks[] = {{"Lead", "A", 1, stored_point(0, 2), 2},
                  {"Back", "B", 2, stored_point(1, 13), 13},
                  {"Back", "B", 2, stored_point(1, 23), 23}};
    for (const auto& c : checks) {
        SCOPED_TRACE(std::string(c.zone) + " point " + std::to_string(c.index));
        const auto [cx, cy] = show.page.canvas().feed_local_to_canvas(c.zone, c.point.first, c.point.second);
        ASSERT_TRUE(show.page.apply_remote_tracker_move(c.tracker, cx, cy));
        const auto [pan, tilt] = aim(c.fixture, c.index);
        std::optional<std::array<int, 16>> seen;
        EXPECT_TRUE(wait_until([&, pan = pan, tilt = tilt] {
            seen = wire.channels<16>(1);
            return seen && std::abs(pan16(*seen, c.fixture) - pan) <= 1 &&
                   std::abs(tilt16(*seen, c.fixture) - tilt) <= 1;
        })) << "want pan "
            << pan << " tilt " << tilt << ", wire " << ::testing::PrintToString(seen);
    }
    show.page.set_dmx_engine(nullptr);
}

TEST(CalibrationWindow, TooFewPointsAndAMeshWithoutATriangleAreReportedInTheWindow)
{
    CalibrationShow show;
    show.load(tracking_section(), Value::array({zone("A", 0.05)}));
    ASSERT_TRUE(show.show_canvas());
    ASSERT_TRUE(show.open_window());

    // Two points and Finish: the alert in the window, the edit stays open.
    show.page.canvas().select_feed("A");
    ASSERT_TRUE(show.click("meshButton"));
    show.click_canvas("A", {0.2, 0.2});
    show.click_canvas("A", {0.8, 0.2});
    ASSERT_TRUE(wait_until(
        [&] { return show.bridge().pointsLabel() == QString::fromUtf8("2 / 24 points  \u00b7  min. 3 required"); }));
    ASSERT_TRUE(show.click("meshButton"));
    QQuickItem* ok = nullptr;
    ASSERT_TRUE(wait_until([&] {
        ok = find_item(show.window(), "canvasAlertOk");
        return ok && ok->isVisible();
    }));
    QObject* dialog = show.window()->findChild<QObject*>("canvasAlertDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), "Not Enough Points");
    EXPECT_EQ(dialog->property("body").toString(),
              "You have 2 points, but at least 3 are required for calibration.\n\nAdd more points or clear the mesh.");
    EXPECT_TRUE(show.bridge().is_mesh_editing());
    ASSERT_TRUE(show.click("canvasAlertOk"));
    ASSERT_TRUE(wait_until([&] { return !ok->isVisible(); }));

    // A third point on the same line: the mesh locks, the calibration gives no map.
    show.click_canvas("A", {0.5, 0.2});
    ASSERT_TRUE(wait_until([&] { return show.page.canvas().get_feed_item("A")->mesh.point_count() == 3; }));
    ASSERT_TRUE(show.click("meshButton"));
    ASSERT_EQ(show.bridge().state(), CalibState::MESH_LOCKED);
    ASSERT_TRUE(show.calibrate("1", 1));
    ASSERT_TRUE(wait_until([&] { return ok->isVisible(); }));
    EXPECT_EQ(dialog->property("title").toString(), "Calibration Not Ready");
    EXPECT_TRUE(dialog->property("body").toString().contains(
        "Calibration mapping failed. 1: points are collinear or coincide, no triangle can be formed"));
    EXPECT_TRUE(show.bridge().transforms().empty());
    EXPECT_EQ(show.bridge().statusText(), QString::fromUtf8("Calibration needs adjustment \u2014 Left"));
    QQuickItem* summary = find_item(show.window(), "calibrationSummary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->property("text").toString(), "Calibration saved, but tracking is not ready yet.");
    const Value stored = show.page.zones()[0]["calibration"];
    EXPECT_EQ(stored["completed_fixtures"], Value::array({"1"}));
    // The zone keeps the map all the same, one without triangles: the fixture goes to its first
    // entry wherever the tracker is, as it does when the show is opened again.
    const auto* zone_maps = show.page.drive().state().zone_transforms.find("A");
    ASSERT_TRUE(zone_maps && zone_maps->count("1"));
    EXPECT_TRUE(zone_maps->at("1").triangles.empty());
}

// A busy program takes the clicks the window system queued meanwhile back to back: the window
// neither lays out nor draws between them. The second click on the mesh button finishes the edit
// the first started; it must not reach Reset Mesh, which the first click made visible.
TEST(CalibrationWindow, TwoClicksOnTheMeshButtonTakenAtOnceStartAndFinishTheEdit)
{
    CalibrationShow show;
    ASSERT_TRUE(show.open_on_three_points());
    ASSERT_EQ(show.bridge().state(), CalibState::MESH_LOCKED);
    ASSERT_TRUE(drawn(show.window()));
    CalibrationQuestions questions(show.host());

    QQuickItem* button = find_item(show.window(), "meshButton");
    const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    for (int i = 0; i < 2; ++i) {
        QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;  // two clicks, not a double click
        qt_handleMouseEvent(show.window(), at, show.window()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                            QEvent::MouseButtonPress, Qt::NoModifier, QTest::lastMouseTimestamp);
        qt_handleMouseEvent(show.window(), at, show.window()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                            QEvent::MouseButtonRelease, Qt::NoModifier, QTest::lastMouseTimestamp);
        if (i == 0) {
            ASSERT_TRUE(show.bridge().is_mesh_editing());
        }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(questions.asked, 0) << questions.last_title.toStdString();
    EXPECT_EQ(show.bridge().state(), CalibState::MESH_LOCKED);
    EXPECT_EQ(show.page.canvas().get_feed_item("A")->mesh.point_count(), 3);
}

// A pan value that reaches the window between the press on a point's row and its release (from a
// mapping, or the operator's own control as they reach for the row) is stored at the point still
// picked, and changes its row; the row under the press stays all the same: the click picks its
// point, and the aim that follows lands there instead of overwriting the point picked before.
TEST(CalibrationWindow, APanValueArrivingDuringAClickOnAPointRowLeavesTheClickOnThatPoint)
{
    CalibrationShow show;
    ASSERT_TRUE(show.open_on_three_points());
    show.plan().selectFixtureId("1");
    ASSERT_TRUE(show.click("startStopButton"));
    ASSERT_TRUE(show.bridge().is_calibrating());
    ASSERT_TRUE(click_row(show.window(), "pointTable", 0));
    ASSERT_TRUE(wait_until([&] { return show.bridge().currentRow() == 0; }));
    show.fixture().onSliderMoved("pan", 11111);
    show.fixture().onSliderMoved("tilt", 22222);

    const struct {
        const char* from;
        std::function<void()> arrive;
        int arriving_pan;
        std::pair<int, int> aim;
    } cases[] = {
        // The top level on a 16-bit pan.
        {"a mapping",
         [&] {
             ASSERT_TRUE(show.page.apply_external_mapping_target(
                 Value{{"type", "fixture_attr"}, {"fixture_id", "1"}, {"attr", "pan"}}, 127, false));
         },
         65535, {44444, 33333}},
        {"the panel's control", [&] { show.fixture().onSliderMoved("pan", 30000); }, 30000, {5555, 6666}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const int tilt_before = show.bridge().get_fixture_point_values("1", row)->second;
        ++row;
        ASSERT_TRUE(click_row_during(show.window(), "pointTable", row, c.arrive));
        EXPECT_TRUE(wait_until([&] { return show.bridge().currentRow() == row; }))
            << "row " << row << " clicked, the current point is " << show.bridge().currentRow();
        show.fixture().onSliderMoved("pan", c.aim.first);
        show.fixture().onSliderMoved("tilt", c.aim.second);
        EXPECT_EQ(show.bridge().get_fixture_point_values("1", row), c.aim);
        EXPECT_EQ(show.bridge().get_fixture_point_values("1", row - 1), (std::pair<int, int>{c.arriving_pan, tilt_before}))
            << "the point picked before";
        // The row shows the aim it took (the coarse bytes).
        EXPECT_TRUE(wait_until([&] {
            QQuickItem* shown = shown_row(show.window(), "pointTable", row);
            return shown && shown_texts(shown) == QStringList{QString::number(row + 1), QString::number(c.aim.first >> 8),
                                                              QString::number(c.aim.second >> 8)};
        }));
        if (HasFailure())
            break;
    }
}

}  // namespace
}  // namespace bl::test
