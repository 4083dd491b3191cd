// The widget-based mesh overlay on the offscreen platform: its modes and mouse pass-through, the
// mapping to and from its content rectangle, editing with real mouse events, and its picture.

#include "ui/mesh_overlay/mesh_overlay_widget.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using bl::home::MeshPoint;
using bl::mesh_overlay::MeshOverlayWidget;

std::vector<MeshPoint> from_signal(const QList<QVariant>& args)
{
    std::vector<MeshPoint> out;
    for (const QPointF& p : args.at(0).value<QList<QPointF>>())
        out.emplace_back(p.x(), p.y());
    return out;
}

bool passes_mouse_through(const MeshOverlayWidget& w) { return w.testAttribute(Qt::WA_TransparentForMouseEvents); }

TEST(MeshOverlayWidget, ModesSwitchEachOtherOffAndDecideTheMousePassThrough)
{
    MeshOverlayWidget w;
    EXPECT_TRUE(passes_mouse_through(w));
    EXPECT_EQ(w.point_count(), 0);
    EXPECT_EQ(w.selected_index(), -1);

    w.set_calibrating(true);
    w.set_selected_index(3);
    w.set_mesh_edit(true);
    EXPECT_FALSE(w.is_calibrating());
    EXPECT_EQ(w.selected_index(), -1) << "entering mesh edit drops the selection";
    EXPECT_FALSE(passes_mouse_through(w));

    w.set_qml_controlled(true);
    EXPECT_TRUE(passes_mouse_through(w)) << "a QML layer owns the mesh";
    w.set_qml_controlled(false);
    EXPECT_FALSE(passes_mouse_through(w));
    EXPECT_TRUE(w.is_mesh_edit());

    w.set_mesh_edit(false);
    w.set_selected_index(2);
    w.set_calibrating(true);
    EXPECT_EQ(w.selected_index(), 2) << "entering calibrating keeps a selection set before";
    w.set_calibrating(false);
    EXPECT_TRUE(passes_mouse_through(w));
    EXPECT_EQ(w.selected_index(), 2);

    w.set_preview(true);
    EXPECT_TRUE(passes_mouse_through(w)) << "preview shows, it does not edit";

    QSignalSpy changed(&w, &MeshOverlayWidget::mesh_changed);
    std::vector<MeshPoint> pts{{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}};
    w.set_calibrated_points({0, 1});
    w.set_points(pts);
    pts[0] = {0.9, 0.9};
    EXPECT_EQ(w.get_points(), (std::vector<MeshPoint>{{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}}));
    EXPECT_TRUE(w.calibrated_points().empty());
    EXPECT_EQ(changed.count(), 0) << "set_points announces nothing";
    w.clear_points();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(from_signal(changed.at(0)).empty());
}

TEST(MeshOverlayWidget, MapsToAndFromTheContentRectangle)
{
    MeshOverlayWidget w;
    w.resize(400, 300);
    w.set_content_rect(QRect(10, 20, 200, 100));
    const struct {
        double nx, ny, px, py;
    } to_widget[] = {{0.5, 0.5, 110, 70}, {1, 1, 210, 120}, {1.5, 0, 310, 20}};
    for (const auto& c : to_widget)
        EXPECT_EQ(w._to_widget(c.nx, c.ny), QPointF(c.px, c.py)) << c.nx << "," << c.ny;
    const struct {
        double px, py, nx, ny;
    } to_norm[] = {{5, 20, 0.0, 0.0}, {310, 70, 1.0, 0.5}, {110, 70, 0.5, 0.5}, {500, 500, 1.0, 1.0}};
    for (const auto& c : to_norm)
        EXPECT_EQ(w._to_norm(c.px, c.py), MeshPoint(c.nx, c.ny)) << c.px << "," << c.py;

    w.set_points({{0.5, 0.5}});
    EXPECT_EQ(w._hit_test(QPointF(124, 70)), 0) << "14 pixels away still hits";
    EXPECT_EQ(w._hit_test(QPointF(124.5, 70)), -1);
    w.set_points({{0.5, 0.5}, {0.5, 0.5}});
    EXPECT_EQ(w._hit_test(QPointF(110, 70)), 1) << "the later of equal points";

    // An invalid content rectangle maps over the whole widget; a zero-sized widget divides by one.
    w.set_content_rect(QRect(0, 0, 0, 10));
    EXPECT_EQ(w._effective_content_rect(), QRect(0, 0, 400, 300));
    MeshOverlayWidget tiny;
    tiny.resize(0, 0);
    EXPECT_EQ(tiny._to_norm(0.4, 3), MeshPoint(0.4, 1.0));
    EXPECT_EQ(tiny._to_widget(0.7, 0.2), QPointF(0, 0));
}

TEST(MeshOverlayWidget, MouseAddsDragsAndDeletesInMeshEditAndSelectsWhenCalibrating)
{
    MeshOverlayWidget w;
    w.resize(220, 140);
    w.set_content_rect(QRect(10, 20, 200, 100));
    w.set_mesh_edit(true);
    QSignalSpy changed(&w, &MeshOverlayWidget::mesh_changed);
    QSignalSpy selected(&w, &MeshOverlayWidget::point_selected);

    // A click outside the picture adds a point on its border.
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(5, 70));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(from_signal(changed.takeFirst()), (std::vector<MeshPoint>{{0.0, 0.5}}));

    // A drag moves the point on every move, clamped to the picture; the release adds nothing.
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(12, 70));
    EXPECT_EQ(w.drag_index(), 0);
    QTest::mouseMove(&w, QPoint(60, 45));
    QTest::mouseMove(&w, QPoint(215, 45));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(215, 45));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(from_signal(changed.at(0)), (std::vector<MeshPoint>{{0.25, 0.25}}));
    EXPECT_EQ(from_signal(changed.at(1)), (std::vector<MeshPoint>{{1.0, 0.25}}));
    EXPECT_EQ(w.drag_index(), -1);
    changed.clear();

    // 24 points: a click on empty space adds nothing; a press on a point still drags it.
    std::vector<MeshPoint> full;
    for (int i = 0; i < 24; ++i)
        full.emplace_back((i % 6) / 5.0, (i / 6) / 3.0);
    w.set_points(full);
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(changed.count(), 0);
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(10, 20));
    EXPECT_EQ(w.drag_index(), 0);
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(10, 20));

    // A right click deletes and renumbers the marks and the selection.
    w.set_points({{0.0, 0.0}, {0.25, 0.0}, {0.5, 0.0}, {0.75, 0.0}, {1.0, 0.0}});
    w.set_calibrated_points({0, 2, 3});
    w.set_selected_index(3);
    QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(110, 20));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(from_signal(changed.takeFirst()),
              (std::vector<MeshPoint>{{0.0, 0.0}, {0.25, 0.0}, {0.75, 0.0}, {1.0, 0.0}}));
    EXPECT_EQ(w.calibrated_points(), (std::set<int>{0, 2}));
    EXPECT_EQ(w.selected_index(), 2);
    QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(120, 100));
    EXPECT_EQ(changed.count(), 0) << "a right click on nothing changes nothing";

    // Calibrating: a left click on a point selects it once; a miss and a right click do nothing.
    w.set_calibrating(true);
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(60, 22));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 1);
    EXPECT_EQ(w.selected_index(), 1);
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(160, 20));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(w.selected_index(), 1);
    EXPECT_EQ(w.point_count(), 4);
    EXPECT_EQ(changed.count(), 0);
}

// The overlay painted onto a grey picture: the veil, the web and the point colours.
QImage paint(MeshOverlayWidget& w)
{
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(QColor(128, 128, 128));
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

bool near(QRgb px, int r, int g, int b, int tolerance = 12)
{
    return std::abs(qRed(px) - r) <= tolerance && std::abs(qGreen(px) - g) <= tolerance &&
           std::abs(qBlue(px) - b) <= tolerance;
}

TEST(MeshOverlayWidget, PaintsTheVeilTheWebAndThePointStates)
{
    MeshOverlayWidget w;
    w.resize(200, 100);
    w.set_points({{0.2, 0.5}, {0.8, 0.5}});

    // Idle without preview, and QML-controlled in any mode: nothing.
    EXPECT_TRUE(near(paint(w).pixel(100, 10), 128, 128, 128));
    w.set_mesh_edit(true);
    w.set_qml_controlled(true);
    EXPECT_TRUE(near(paint(w).pixel(100, 10), 128, 128, 128));
    w.set_qml_controlled(false);

    // Mesh edit: the veil darkens the whole widget; the web joins the two points; plain discs red.
    QImage img = paint(w);
    const int veiled = 128 * (255 - 130) / 255;
    EXPECT_TRUE(near(img.pixel(100, 10), veiled, veiled, veiled)) << std::hex << img.pixel(100, 10);
    EXPECT_TRUE(near(img.pixel(100, 50), 34, 197, 94, 50)) << "web line";
    EXPECT_TRUE(near(img.pixel(40 - 4, 50), 0xef, 0x44, 0x44, 30)) << "plain disc";

    // Calibrating: no veil; the selected and calibrated point is blue, a calibrated one amber.
    w.set_calibrating(true);
    w.set_selected_index(0);
    w.set_calibrated_points({0, 1});
    img = paint(w);
    EXPECT_TRUE(near(img.pixel(100, 10), 128, 128, 128));
    EXPECT_TRUE(near(img.pixel(40 - 4, 50), 0x3b, 0x82, 0xf6, 30)) << "selected and calibrated";
    EXPECT_TRUE(near(img.pixel(160 - 4, 50), 0xf5, 0x9e, 0x0b, 30)) << "calibrated";
    EXPECT_TRUE(near(img.pixel(40, 50 - 12), 255, 255, 255, 60)) << "the selection halo";

    // Mesh edit with no points: the veil alone.
    w.set_mesh_edit(true);
    w.set_points({});
    img = paint(w);
    EXPECT_TRUE(near(img.pixel(100, 50), veiled, veiled, veiled));
}

}  // namespace
