// Meshes too large for an item per point and line, painted as one item on the real home canvas
// QML, offscreen: the painting in the look of the items, the painted picture following the bridge's
// records through an edit (add, drag, delete: what moved is painted where it went and nothing of it
// is left where it was), and large meshes, the shown one and the other feeds', painted by default
// with no items made for them.

#include "canvas_rig.h"

#include <QColor>
#include <QImage>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using bl::HomeCanvasBridge;
using bl::json::Value;
using bl::test::CanvasRig;
using bl::test::wait_until;

const QColor PLAIN("#ef4444");
const QColor PLAIN_RING("#fca5a5");
const QColor DRAGGED("#fb923c");
const QColor DRAGGED_RING("#fed7aa");
const QColor WHITE("#ffffff");

bool near_colour(QRgb px, const QColor& c, int tolerance = 40)
{
    return std::abs(qRed(px) - c.red()) <= tolerance && std::abs(qGreen(px) - c.green()) <= tolerance &&
           std::abs(qBlue(px) - c.blue()) <= tolerance;
}

QPointF at(double cnx, double cny) { return QPointF(cnx * CanvasRig::WIDTH, cny * CanvasRig::HEIGHT); }

// Pixels of the colour in the square of that half side around a point.
int pixels_of(const QImage& img, QPointF centre, int half, const QColor& c)
{
    const QRect box(int(std::lround(centre.x())) - half, int(std::lround(centre.y())) - half, 2 * half, 2 * half);
    return bl::test::count_pixels(img, box, [&](QRgb px) { return near_colour(px, c); });
}

// How much of a web line's green the square around a point holds: the green above the other
// channels, summed (a pixel fully covered by a line gives about 100; the dark canvas, the points'
// reds and whites and the feeds' frames give none).
int line_ink(const QImage& img, QPointF centre, int half)
{
    int ink = 0;
    const int cx = int(std::lround(centre.x())), cy = int(std::lround(centre.y()));
    for (int y = cy - half; y <= cy + half; ++y)
        for (int x = cx - half; x <= cx + half; ++x)
            if (img.rect().contains(x, y)) {
                const QRgb px = img.pixel(x, y);
                ink += std::max(0, qGreen(px) - std::max(qRed(px), qBlue(px)));
            }
    return ink;
}

// The window's picture once a frame drawn after this call is on screen.
QImage picture(CanvasRig& rig)
{
    if (!bl::test::drawn(rig.view.get()))
        return {};
    return rig.view->grabWindow().convertToFormat(QImage::Format_RGB32);
}

bool has_items(CanvasRig& rig) { return bl::test::find_item(rig.view.get(), "meshPoint_0") != nullptr; }

// The picture shows what the records hold: a disc of the point's colour at every point, and the
// line's colour halfway along every line (where no point covers it).
::testing::AssertionResult shows_records(const QImage& img, const std::vector<HomeCanvasBridge::MeshPointRecord>& points,
                                         const std::vector<HomeCanvasBridge::MeshEdgeRecord>& edges)
{
    for (const auto& p : points) {
        const QColor fill = p.selected ? DRAGGED : PLAIN;
        if (pixels_of(img, at(p.x, p.y), 5, fill) < 30)
            return ::testing::AssertionFailure() << "no disc at point " << p.index << " (" << at(p.x, p.y).x() << ", "
                                                 << at(p.x, p.y).y() << ")";
    }
    for (const auto& e : edges) {
        const QPointF mid = at((e.ax + e.bx) / 2, (e.ay + e.by) / 2);
        const bool covered = std::any_of(points.begin(), points.end(), [&](const auto& p) {
            const QPointF d = at(p.x, p.y) - mid;
            return std::hypot(d.x(), d.y()) < 16;
        });
        if (!covered && line_ink(img, mid, 2) < 60)
            return ::testing::AssertionFailure() << "no line at (" << mid.x() << ", " << mid.y() << ")";
    }
    return ::testing::AssertionSuccess();
}

// The pixels of each colour of a point's drawing around it, in two pictures, agree.
::testing::AssertionResult same_look(const QImage& items, const QImage& painted, QPointF centre, bool dragged)
{
    const std::vector<std::pair<const char*, QColor>> colours{
        {"fill", dragged ? DRAGGED : PLAIN}, {"ring", dragged ? DRAGGED_RING : PLAIN_RING}, {"white", WHITE}};
    for (const auto& [name, colour] : colours) {
        const int want = pixels_of(items, centre, 13, colour);
        const int got = pixels_of(painted, centre, 13, colour);
        if (want == 0 || std::abs(got - want) > 4 + want / 5)
            return ::testing::AssertionFailure() << name << " pixels at (" << centre.x() << ", " << centre.y()
                                                 << "): items " << want << ", painted " << got;
    }
    return ::testing::AssertionSuccess();
}

TEST(CanvasMeshPainting, PaintedMeshLooksAsItsItems)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    rig.edit_mesh_of_a();
    ASSERT_TRUE(wait_until([&] { return rig.drawn_points().size() == 3; }));

    // At rest, then with a point dragged (drawn as the selected one, with the selection ring).
    for (const bool dragging : {false, true}) {
        SCOPED_TRACE(dragging ? "dragged" : "at rest");
        if (dragging) {
            rig.bridge->set_mesh_item_limit(HomeCanvasBridge::MESH_ITEM_LIMIT);
            ASSERT_TRUE(wait_until([&] { return has_items(rig); }));
            rig.press(rig.feed_pixel("A", 0.25, 0.25));
            rig.move(QPoint(150, 100));
            ASSERT_TRUE(wait_until([&] { return rig.bridge->mesh_point_records()[0].selected; }));
        }
        const QImage items = picture(rig);
        rig.bridge->set_mesh_item_limit(0);
        ASSERT_TRUE(wait_until([&] { return !has_items(rig); }));
        const QImage painted = picture(rig);
        ASSERT_FALSE(items.isNull() || painted.isNull());
        for (const auto& p : rig.bridge->mesh_point_records())
            EXPECT_TRUE(same_look(items, painted, at(p.x, p.y), p.selected));
        for (const auto& e : rig.bridge->mesh_edge_records()) {
            const QPointF mid = at((e.ax + e.bx) / 2, (e.ay + e.by) / 2);
            // The items' lines come out a little thinner or thicker by their angle: the same
            // line, not one of another width or none.
            const int want = line_ink(items, mid, 3);
            const int got = line_ink(painted, mid, 3);
            EXPECT_GT(want, 100);
            EXPECT_TRUE(got >= want / 2 && got <= want * 2)
                << "line at " << mid.x() << ", " << mid.y() << ": items " << want << ", painted " << got;
        }
    }
    rig.release(QPoint(150, 100));
}

TEST(CanvasMeshPainting, PaintedMeshFollowsTheRecordsThroughAnEdit)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    rig.bridge->set_mesh_item_limit(0);
    rig.edit_mesh_of_a();
    ASSERT_TRUE(wait_until([&] { return rig.bridge->mesh_point_records().size() == 3; }));
    EXPECT_FALSE(has_items(rig));
    const auto shown = [&] {
        const QImage img = picture(rig);
        return shows_records(img, rig.bridge->mesh_point_records(), rig.bridge->mesh_edge_records());
    };
    ASSERT_TRUE(wait_until([&] { return bool(shown()); })) << shown().message();

    // A click adds a point.
    rig.click(QPoint(200, 240));
    ASSERT_TRUE(wait_until([&] { return rig.bridge->mesh_point_records().size() == 4; }));
    ASSERT_TRUE(wait_until([&] { return bool(shown()); })) << shown().message();

    // A drag: the point and its lines are painted where they go, and nothing of them stays behind.
    const QPoint from = rig.feed_pixel("A", 0.25, 0.25);
    const std::vector<HomeCanvasBridge::MeshEdgeRecord> before = rig.bridge->mesh_edge_records();
    rig.press(from);
    rig.move(from + QPoint(10, -10));
    const QPoint to(240, 200);
    rig.move(to);
    ASSERT_TRUE(wait_until([&] {
        const auto& p = rig.bridge->mesh_point_records()[0];
        return std::abs(p.x * CanvasRig::WIDTH - to.x()) < 1 && std::abs(p.y * CanvasRig::HEIGHT - to.y()) < 1;
    }));
    ASSERT_TRUE(wait_until([&] { return bool(shown()); })) << shown().message();
    rig.release(to);
    ASSERT_TRUE(wait_until([&] { return bool(shown()); })) << shown().message();
    QImage img = picture(rig);
    EXPECT_EQ(pixels_of(img, QPointF(from), 8, PLAIN), 0) << "the dragged point is still drawn where it was";
    EXPECT_EQ(pixels_of(img, QPointF(from), 8, DRAGGED), 0);
    EXPECT_GT(pixels_of(img, QPointF(to), 5, PLAIN), 30);
    // The lines the dragged point had, halfway along, away from every line it has now.
    const auto& now = rig.bridge->mesh_edge_records();
    const QPointF gone(from);
    for (const auto& e : before) {
        const QPointF a = at(e.ax, e.ay), b = at(e.bx, e.by);
        if ((a - gone).manhattanLength() > 2 && (b - gone).manhattanLength() > 2)
            continue;
        const QPointF mid = (a + b) / 2;
        const bool still_crossed = std::any_of(now.begin(), now.end(), [&](const auto& n) {
            const QPointF p = at(n.ax, n.ay), q = at(n.bx, n.by);
            const QPointF d = q - p;
            const double t = std::clamp(QPointF::dotProduct(mid - p, d) / std::max(1e-9, QPointF::dotProduct(d, d)),
                                        0.0, 1.0);
            const QPointF off = p + t * d - mid;
            return std::hypot(off.x(), off.y()) < 6;
        });
        if (!still_crossed) {
            EXPECT_LT(line_ink(img, mid, 2), 20) << "a line left at (" << mid.x() << ", " << mid.y() << ")";
        }
    }

    // A right click deletes a point.
    const QPoint second = rig.feed_pixel("A", 0.75, 0.25);
    rig.click(second, Qt::RightButton);
    ASSERT_TRUE(wait_until([&] { return rig.bridge->mesh_point_records().size() == 3; }));
    ASSERT_TRUE(wait_until([&] { return bool(shown()); })) << shown().message();
    img = picture(rig);
    EXPECT_EQ(pixels_of(img, QPointF(second), 8, PLAIN), 0) << "the deleted point is still drawn";
}

// A zone's mesh as a side x side grid over the feed, feed-local.
Value grid(int side)
{
    Value out = Value::array();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            out.push_back(Value::array({0.05 + 0.9 * x / (side - 1), 0.05 + 0.9 * y / (side - 1)}));
    return out;
}

TEST(CanvasMeshPainting, LargeMeshesArePaintedWithoutItemsAndSmallOnesGetTheirItemsBack)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    const auto zones = [&](int a_side, int b_side) {
        rig.page.set_zones(Value::array({bl::test::canvas_zone("A", 0.05, 0.1, 0.4, 0.8, true, grid(a_side)),
                                         bl::test::canvas_zone("B", 0.55, 0.1, 0.4, 0.8, true, grid(b_side))}));
        rig.page.canvas().select_feed("A");
    };
    zones(10, 9);
    ASSERT_TRUE(wait_until([&] {
        return rig.bridge->mesh_point_records().size() == 100 && rig.bridge->background_mesh_point_records().size() == 81;
    }));
    EXPECT_TRUE(rig.bridge->mesh_painted());
    EXPECT_TRUE(rig.bridge->background_mesh_painted());
    const auto rows = [](QObject* model) { return qobject_cast<bl::HomeCanvasRecordModel*>(model)->count(); };
    EXPECT_EQ(rows(rig.bridge->meshPointModel()), 0);
    EXPECT_EQ(rows(rig.bridge->meshEdgeModel()), 0);
    EXPECT_EQ(rows(rig.bridge->backgroundMeshPointModel()), 0);
    EXPECT_EQ(rows(rig.bridge->backgroundMeshEdgeModel()), 0);
    EXPECT_FALSE(has_items(rig));
    EXPECT_EQ(bl::test::find_item(rig.view.get(), "backgroundMeshPoint_B"), nullptr);
    EXPECT_EQ(rig.bridge->meshPoints().size(), 100) << "the lists keep every record";

    const QImage img = picture(rig);
    EXPECT_TRUE(shows_records(img, rig.bridge->mesh_point_records(), rig.bridge->mesh_edge_records()));
    // The other feed's points, faint red on its tile, and nothing of them between them.
    const auto reddish = [](QRgb px) { return qRed(px) > qGreen(px) + 40 && qRed(px) > qBlue(px) + 40; };
    const auto red_at = [&](const QImage& picture, QPointF p) {
        return bl::test::count_pixels(picture, QRect(p.toPoint() - QPoint(3, 3), QSize(6, 6)), reddish);
    };
    const std::vector<HomeCanvasBridge::MeshPointRecord> others = rig.bridge->background_mesh_point_records();
    for (const std::size_t i : {std::size_t(10), std::size_t(40), std::size_t(80)})
        EXPECT_GT(red_at(img, at(others[i].x, others[i].y)), 10) << "background point " << i;
    EXPECT_EQ(red_at(img, (at(others[10].x, others[10].y) + at(others[20].x, others[20].y)) / 2), 0);

    // Back to small meshes: items again, and the paintings cleared.
    zones(3, 2);
    ASSERT_TRUE(wait_until([&] { return has_items(rig) && rig.drawn_points().size() == 9; }));
    EXPECT_FALSE(rig.bridge->mesh_painted());
    EXPECT_NE(bl::test::find_item(rig.view.get(), "backgroundMeshPoint_B"), nullptr);
    const QImage small = picture(rig);
    EXPECT_EQ(red_at(small, at(others[10].x, others[10].y)), 0) << "a painted background point left";
}

}  // namespace
