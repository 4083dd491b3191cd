// The calibration mesh edited on the real home canvas QML, offscreen, with the real canvas model,
// controller, home page and canvas bridge: points added, dragged and deleted with the mouse, the
// zone's stored mesh and the drawn points (item tree and picture), a drag that loses its grab, the
// questions of a feed switch during an edit, and the order of a picked point's handlers.

#include "canvas_rig.h"

#include <QColor>
#include <QImage>
#include <QQuickWindow>
#include <QSignalSpy>

#include <algorithm>
#include <string>

namespace {

using bl::json::Value;
using bl::home::MeshPoint;
using bl::test::CanvasRig;
using bl::test::near_points;
using bl::test::wait_until;

constexpr double HALF_PIXEL = 0.51;

// The feed-local point of zone A under a window pixel.
MeshPoint a_local(QPoint p)
{
    return {(p.x() / double(CanvasRig::WIDTH) - 0.05) / 0.4, (p.y() / double(CanvasRig::HEIGHT) - 0.1) / 0.8};
}

bool near_colour(QRgb px, const QColor& c, int tolerance = 48)
{
    return std::abs(qRed(px) - c.red()) <= tolerance && std::abs(qGreen(px) - c.green()) <= tolerance &&
           std::abs(qBlue(px) - c.blue()) <= tolerance;
}

// Pixels of the colour in the 10 x 10 box around a point: the disc there is drawn in it.
int disc_pixels(const QImage& img, QPointF centre, const QColor& c)
{
    const QRect box(int(centre.x()) - 5, int(centre.y()) - 5, 10, 10);
    return bl::test::count_pixels(img, box, [&](QRgb px) { return near_colour(px, c); });
}

// The canvas's confirmation is open: its accepting button is on screen.
bool confirm_shown(CanvasRig& rig)
{
    QQuickItem* button = bl::test::find_item(rig.view.get(), "canvasConfirmAccept");
    return button && button->isVisible();
}

// Every drawn point where the bridge's record puts it, and where the mesh's point is on the feed.
::testing::AssertionResult drawn_at(CanvasRig& rig, const std::vector<MeshPoint>& feed_points)
{
    const std::vector<QPointF> drawn = rig.drawn_points();
    if (drawn.size() != feed_points.size())
        return ::testing::AssertionFailure() << drawn.size() << " points drawn, want " << feed_points.size();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const auto [cx, cy] = rig.page.canvas().feed_local_to_canvas("A", feed_points[i].first, feed_points[i].second);
        const QPointF want(cx * CanvasRig::WIDTH, cy * CanvasRig::HEIGHT);
        if (std::abs(drawn[i].x() - want.x()) > HALF_PIXEL || std::abs(drawn[i].y() - want.y()) > HALF_PIXEL)
            return ::testing::AssertionFailure() << "point " << i << " drawn at (" << drawn[i].x() << ", "
                                                 << drawn[i].y() << "), want (" << want.x() << ", " << want.y() << ")";
    }
    return ::testing::AssertionSuccess();
}

// Every drawn line of the web runs from one drawn point to another, and the lines are those the
// bridge's records hold: a line placed from stale ends (a drag step, a point gone) shows here.
::testing::AssertionResult lines_on_points(CanvasRig& rig)
{
    const std::vector<QPointF> points = rig.drawn_points();
    const auto on_a_point = [&](QPointF p) {
        return std::any_of(points.begin(), points.end(), [&](QPointF q) {
            return std::abs(p.x() - q.x()) <= HALF_PIXEL && std::abs(p.y() - q.y()) <= HALF_PIXEL;
        });
    };
    const int edges = static_cast<int>(rig.bridge->meshEdges().size());
    int i = 0;
    for (;; ++i) {
        QQuickItem* line = bl::test::find_item(rig.view.get(), ("meshLine_" + std::to_string(i)).c_str());
        if (!line)
            break;
        const QPointF a = line->mapToScene(QPointF(0, line->height() / 2));
        const QPointF b = line->mapToScene(QPointF(line->width(), line->height() / 2));
        if (!on_a_point(a) || !on_a_point(b))
            return ::testing::AssertionFailure() << "line " << i << " from (" << a.x() << ", " << a.y() << ") to ("
                                                 << b.x() << ", " << b.y() << ") misses the drawn points";
    }
    if (i != edges || i == 0)
        return ::testing::AssertionFailure() << i << " lines drawn, " << edges << " in the bridge's records";
    return ::testing::AssertionSuccess();
}

TEST(CanvasMeshEditing, AddDragAndDeleteWithTheMouseReachTheZonesStoredMesh)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    rig.edit_mesh_of_a();
    ASSERT_TRUE(wait_until([&] { return rig.drawn_points().size() == 3; }));
    EXPECT_EQ(rig.bridge->interactionMode(), "mesh_edit");
    EXPECT_EQ(rig.bridge->meshHelperText(), "Click to add points. Drag to adjust. Right-click to remove.");
    EXPECT_TRUE(drawn_at(rig, bl::test::zone_a_mesh()));
    EXPECT_TRUE(lines_on_points(rig));

    // A left click away from every point adds one there.
    const QPoint add_at(200, 240);
    rig.click(add_at);
    ASSERT_TRUE(wait_until([&] { return rig.drawn_points().size() == 4; }));
    std::vector<MeshPoint> want = bl::test::zone_a_mesh();
    want.push_back(a_local(add_at));
    EXPECT_TRUE(near_points(rig.mesh_of("A").get_points(), want));

    // A drag follows the pointer on the canvas and reaches the mesh once, on release.
    QSignalSpy mesh_changed(&rig.mesh_of("A"), &bl::home::HomeMeshProxy::mesh_changed);
    const QPoint from = rig.feed_pixel("A", 0.25, 0.25);
    const QPoint to(150, 90);
    rig.press(from);
    rig.move(from + QPoint(10, -10));
    rig.move(to);
    std::vector<MeshPoint> live = want;
    live[0] = a_local(to);
    ASSERT_TRUE(wait_until([&] { return drawn_at(rig, live); })) << drawn_at(rig, live).message();
    EXPECT_TRUE(lines_on_points(rig)) << "the web follows the dragged point";
    EXPECT_TRUE(near_points(rig.mesh_of("A").get_points(), want)) << "not committed before the release";
    EXPECT_EQ(mesh_changed.count(), 0);
    rig.release(to);
    EXPECT_TRUE(near_points(rig.mesh_of("A").get_points(), live));
    EXPECT_EQ(mesh_changed.count(), 1);

    // A right click on a point deletes it.
    rig.click(rig.feed_pixel("A", 0.75, 0.25), Qt::RightButton);
    live.erase(live.begin() + 1);
    ASSERT_TRUE(wait_until([&] { return rig.drawn_points().size() == 3; }));
    EXPECT_TRUE(near_points(rig.mesh_of("A").get_points(), live));
    EXPECT_TRUE(drawn_at(rig, rig.mesh_of("A").get_points()));
    EXPECT_TRUE(lines_on_points(rig)) << "no line left at the deleted point";

    // The edit done, the zone keeps the edited mesh.
    rig.calibration().finish_mesh_edit();
    EXPECT_TRUE(near_points(rig.stored_mesh("A"), live));

    // The picture: each disc where the bridge put it, nothing of a disc where a point was deleted.
    ASSERT_TRUE(wait_until([&] { return rig.bridge->interactionMode() == "none"; }));
    bl::test::spin(std::chrono::milliseconds(50));
    const QImage img = rig.view->grabWindow().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    const QColor plain("#ef4444");
    for (const QPointF& p : rig.drawn_points())
        EXPECT_GT(disc_pixels(img, p, plain), 30) << "no disc at (" << p.x() << ", " << p.y() << ")";
    EXPECT_EQ(disc_pixels(img, rig.feed_pixel("A", 0.75, 0.25), plain), 0) << "the deleted point is still drawn";
}

// A drag whose grab goes away (taken by another item, or the window hidden) is dropped: the mesh
// keeps its points, the drawn point goes back, and no later release commits it.
TEST(CanvasMeshEditing, DragThatLosesItsGrabIsDroppedUncommitted)
{
    const char* ways[] = {"grab taken", "window hidden"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        CanvasRig rig;
        ASSERT_TRUE(rig.show());
        rig.edit_mesh_of_a();
        ASSERT_TRUE(wait_until([&] { return rig.drawn_points().size() == 3; }));
        QSignalSpy mesh_changed(&rig.mesh_of("A"), &bl::home::HomeMeshProxy::mesh_changed);

        const QPoint from = rig.feed_pixel("A", 0.25, 0.25);
        const QPoint to(160, 100);
        rig.press(from);
        rig.move(to);
        std::vector<MeshPoint> live = bl::test::zone_a_mesh();
        live[0] = a_local(to);
        ASSERT_TRUE(wait_until([&] { return drawn_at(rig, live); }));

        if (std::string(way) == "grab taken") {
            bl::test::find_item(rig.view.get(), "canvasPointer")->ungrabMouse();
        } else {
            rig.view->hide();
            ASSERT_TRUE(wait_until([&] { return !rig.view->isVisible(); }));
            ASSERT_TRUE(bl::test::expose(rig.view.get()));
        }
        ASSERT_TRUE(wait_until([&] { return drawn_at(rig, bl::test::zone_a_mesh()); }))
            << drawn_at(rig, bl::test::zone_a_mesh()).message();
        rig.release(to);

        // A press and release that does nothing of its own.
        rig.click(QPoint(300, 420), Qt::RightButton);
        bl::test::spin(std::chrono::milliseconds(30));
        EXPECT_TRUE(near_points(rig.mesh_of("A").get_points(), bl::test::zone_a_mesh()));
        EXPECT_EQ(mesh_changed.count(), 0);
        EXPECT_TRUE(drawn_at(rig, bl::test::zone_a_mesh()));
    }
}

// A press on another feed during a mesh edit asks first. Accepting discards the edit and switches:
// the zone that was edited keeps its mesh as it was saved. Cancelling leaves the edit running.
TEST(CanvasMeshEditing, FeedSwitchDuringAnEditAsksAndADiscardLeavesTheSavedZoneAsItWas)
{
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "cancelled");
        CanvasRig rig;
        ASSERT_TRUE(rig.show());
        rig.edit_mesh_of_a();
        ASSERT_TRUE(wait_until([&] { return rig.drawn_points().size() == 3; }));
        rig.click(QPoint(200, 240));
        ASSERT_TRUE(wait_until([&] { return rig.drawn_points().size() == 4; }));
        QSignalSpy asked(rig.bridge, &bl::HomeCanvasBridge::confirmRequested);

        rig.click(rig.pixel(0.75, 0.5));
        ASSERT_TRUE(wait_until([&] { return asked.count() == 1 && confirm_shown(rig); }));
        EXPECT_EQ(asked.at(0).at(0).toString(), "Abort Mesh Edit");
        EXPECT_EQ(asked.at(0).at(1).toString(),
                  "Mesh editing is still active on this feed.\n\n"
                  "Do you want to discard the current mesh edit and switch to another feed?");
        EXPECT_EQ(asked.at(0).at(2).toString(), "Discard edits");
        EXPECT_EQ(asked.at(0).at(3).toString(), "warning");
        ASSERT_TRUE(bl::test::click(rig.view.get(), accept ? "canvasConfirmAccept" : "canvasConfirmCancel"));

        if (accept) {
            ASSERT_TRUE(wait_until([&] { return rig.page.canvas().selected_zone_id() == "B"; }));
            EXPECT_FALSE(rig.calibration().is_mesh_editing());
            EXPECT_TRUE(near_points(rig.stored_mesh("A"), bl::test::zone_a_mesh()));
            EXPECT_TRUE(near_points(rig.mesh_of("A").get_points(), bl::test::zone_a_mesh()));
            EXPECT_EQ(rig.controller().last_calib_zone_id(), "B");
            EXPECT_EQ(rig.bridge->interactionMode(), "none");
        } else {
            bl::test::spin(std::chrono::milliseconds(30));
            EXPECT_EQ(rig.page.canvas().selected_zone_id(), "A");
            EXPECT_TRUE(rig.calibration().is_mesh_editing());
            EXPECT_EQ(rig.mesh_of("A").point_count(), 4);
            EXPECT_EQ(rig.bridge->interactionMode(), "mesh_edit");
        }
    }
}

// A target the canvas does not select (a feed whose source is not ready) leaves the controller on
// the edited zone, whether the switch was asked about or the edit had ended by then.
TEST(CanvasMeshEditing, SwitchToAFeedTheCanvasDeclinesLeavesTheControllerOnTheEditedZone)
{
    for (const bool editing : {true, false}) {
        SCOPED_TRACE(editing ? "asked during the edit" : "edit ended before the decision");
        CanvasRig rig;
        ASSERT_TRUE(rig.show());
        rig.edit_mesh_of_a();
        ASSERT_TRUE(wait_until([&] { return rig.bridge->interactionMode() == "mesh_edit"; }));
        const QPoint on_c = rig.pixel(0.5, 0.95);
        ASSERT_EQ(rig.page.canvas().feed_at_point(0.5, 0.95), std::optional<std::string>("C"));
        if (editing) {
            rig.click(on_c);
            ASSERT_TRUE(wait_until([&] { return confirm_shown(rig); }));
            ASSERT_TRUE(bl::test::click(rig.view.get(), "canvasConfirmAccept"));
            ASSERT_TRUE(wait_until([&] { return !rig.calibration().is_mesh_editing(); }));
        } else {
            // The press's request, with the edit ending before the event loop runs the decision.
            rig.bridge->_request_mesh_edit_switch("C");
            rig.calibration().finish_mesh_edit();
        }
        bl::test::spin(std::chrono::milliseconds(30));
        EXPECT_EQ(rig.page.canvas().selected_zone_id(), "A");
        EXPECT_EQ(rig.controller().last_calib_zone_id(), "A");
        EXPECT_EQ(rig.controller().active_mesh(), &rig.mesh_of("A"));
        EXPECT_EQ(rig.bridge->mesh_point_records().size(), 3u);
    }
}

// In position calibration a click on a point selects it; the page's handler of the selection (the
// fixture's recorded aim restored) runs before the canvas redraws.
TEST(CanvasMeshEditing, PickedPointReachesThePageBeforeTheCanvasRedraws)
{
    CanvasRig rig;
    Value zones = rig.page.zones();
    zones[0]["calibration"]["calib_data"] = Value{{"F1", {{"0", {100, 200}}}}};
    rig.page.set_zones(zones);
    ASSERT_TRUE(rig.show());
    rig.page.fixture_info_panel->set_fixture(Value{{"fixture_id", "F1"}, {"name", "Front"}});
    rig.page.canvas().select_feed("A");
    rig.calibration().set_current_fixture("F1", "Front", false);
    rig.controller().set_position_calibration_active(true);
    rig.controller().set_beam_calibration_active(true);
    ASSERT_TRUE(wait_until([&] { return rig.bridge->interactionMode() == "position_calibration"; }));
    ASSERT_EQ(rig.bridge->mesh_point_records().size(), 3u);
    EXPECT_TRUE(rig.bridge->mesh_point_records()[0].calibrated);

    std::vector<std::string> trail;
    QObject::connect(rig.page.fixture_info_panel, &bl::home::SelectedFixtureHost::state_changed,
                     [&] { trail.push_back("page"); });
    QObject::connect(rig.bridge, &bl::HomeCanvasBridge::_meshPointsChanged, [&] { trail.push_back("canvas"); });
    const QPoint point0 = rig.feed_pixel("A", 0.25, 0.25);
    rig.click(point0);
    ASSERT_TRUE(wait_until([&] { return trail.size() >= 2; }));
    EXPECT_EQ(trail[0], "page");
    EXPECT_EQ(trail[1], "canvas");
    EXPECT_EQ(rig.mesh_of("A").selected_index(), 0);
    EXPECT_TRUE(rig.bridge->mesh_point_records()[0].selected);

    // Selected and calibrated: drawn blue.
    bl::test::spin(std::chrono::milliseconds(50));
    const QImage img = rig.view->grabWindow().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(disc_pixels(img, QPointF(point0), QColor("#3b82f6")), 30);
}

}  // namespace
