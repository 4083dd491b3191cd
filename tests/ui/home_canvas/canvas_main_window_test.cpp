// The home canvas in the running program's main window: the workspace's canvas bridge behind the
// canvas of the home view, a mesh point added with the mouse there, and the saved show holding it.

#include "canvas_rig.h"
#include "support/test_env.h"
#include "ui/workspace/workspace_rig.h"

namespace {

using bl::json::Value;
using bl::test::TempDir;
using bl::test::WorkspaceRig;
using bl::test::wait_until;

TEST(CanvasInMainWindow, MeshPointAddedOnTheHomeCanvasIsInTheSavedShow)
{
    TempDir tmp;
    bl::test::write_show(tmp / "mesh.blm",
                         Value{{"zones",
                                Value::array({bl::test::canvas_zone("A", 0.05, 0.1, 0.4, 0.8, true,
                                                                    bl::test::points_json(bl::test::zone_a_mesh())),
                                              bl::test::canvas_zone("B", 0.55, 0.1, 0.4, 0.8, true)})},
                               {"home_canvas", {{"layout_mode", "custom"}}}});
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    ASSERT_TRUE(rig.open(tmp / "mesh.blm"));
    ASSERT_TRUE(wait_until([&] { return bl::test::find_item(rig.window, "feedTile_A") != nullptr; }));

    bl::home::HomePage& page = *rig.workspace->home();
    auto* bridge = qobject_cast<bl::HomeCanvasBridge*>(page.canvas_runtime);
    ASSERT_NE(bridge, nullptr) << "the main window's canvas runs on the canvas bridge";
    auto* calibration = dynamic_cast<bl::QmlCalibrationHost*>(page.calibration_panel);
    ASSERT_NE(calibration, nullptr) << "the main window's calibration runs on the calibration window";
    page.canvas().select_feed("A");
    calibration->panel_bridge().startMeshEdit();
    ASSERT_TRUE(wait_until([&] { return bridge->interactionMode() == "mesh_edit"; }));

    // The canvas surface of the home view is the one the bridge measures: a feed-local point of A
    // sits where the model places it on the surface.
    QQuickItem* surface = bl::test::find_item(rig.window, "canvasSurface");
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(wait_until([&] {
        return page.canvas().viewport_size() ==
               QSize(int(std::lround(surface->width())), int(std::lround(surface->height())));
    }));
    const auto [cx, cy] = page.canvas().feed_local_to_canvas("A", 0.5, 0.5);
    const QPointF at = surface->mapToScene(QPointF(cx * surface->width(), cy * surface->height()));
    QTest::mouseClick(rig.window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    ASSERT_TRUE(wait_until([&] { return page.canvas().get_feed_item("A")->mesh.point_count() == 4; }));
    QQuickItem* drawn = nullptr;
    ASSERT_TRUE(wait_until([&] { return (drawn = bl::test::find_item(rig.window, "meshPoint_3")) != nullptr; }));
    EXPECT_LE((drawn->mapToScene(QPointF(0, 0)) - at).manhattanLength(), 1.5);

    calibration->finish_mesh_edit();
    ASSERT_TRUE(rig.save_as(tmp / "saved.blm"));
    const Value doc = bl::test::read_show_independently(tmp / "saved.blm");
    ASSERT_TRUE(doc.is_object());
    const Value* zone_a = nullptr;
    for (const auto& z : doc["zones"])
        if (z.value("id", "") == "A")
            zone_a = &z;
    ASSERT_NE(zone_a, nullptr);
    const Value& mesh = (*zone_a)["calibration"]["mesh_points"];
    ASSERT_EQ(mesh.size(), 4u) << mesh.dump();
    EXPECT_NEAR(mesh[3][0].get<double>(), 0.5, 0.01);
    EXPECT_NEAR(mesh[3][1].get<double>(), 0.5, 0.01);
}

}  // namespace
