// Layout-edit geometry of the canvas bridge on the real canvas model (800 x 600 viewport): the shared
// rotation-handle placement, turned corners and feed-local offsets, crop-edge bands, the published
// feed records and the handle under the pointer with its tie-breaks.

#include "canvas_rig.h"
#include "ui/home/canvas/rotation_handle.h"

#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

using bl::test::CanvasRig;

constexpr double EPS = 1e-4;

struct HandleCase {
    const char* what;
    double cx, cy, half_height, rotation;
    QPointF want;
    bool below;
};

TEST(CanvasLayoutGeometry, RotationHandleGoesToTheSideWithMoreRoomTopOnATie)
{
    // Pixel cases of a feed (hh 150) and of a mask (hh 30) on 800 x 600.
    const HandleCase cases[] = {
        {"feed centred, tie", 400, 300, 150, 0, {400, 122}, false},
        {"feed turned 90, tie", 400, 300, 150, 90, {578, 300}, false},
        {"feed at the top", 400, 150, 150, 0, {400, 328}, true},
        {"feed at the bottom", 400, 450, 150, 0, {400, 272}, false},
        {"mask near the top", 400, 30, 30, 0, {400, 88}, true},
        {"mask turned 90 at the right", 760, 300, 30, 90, {702, 300}, true},
        {"mask turned 180, tie keeps its own top", 400, 300, 30, 180, {400, 358}, false},
    };
    for (const auto& c : cases) {
        const auto p = bl::home::place_rotation_handle({c.cx, c.cy}, c.half_height, c.rotation, {800, 600});
        EXPECT_EQ(p.below, c.below) << c.what;
        EXPECT_NEAR(p.pos().x(), c.want.x(), EPS) << c.what;
        EXPECT_NEAR(p.pos().y(), c.want.y(), EPS) << c.what;
    }
}

struct GeometryRig : CanvasRig {
    GeometryRig()
    {
        page.canvas().set_viewport_size(800, 600);
        page.canvas().apply_feed_rect("B", QRectF(0.25, 0.25, 0.5, 0.5));
        page.canvas().apply_feed_rect("A", QRectF(0.0, 0.0, 0.1, 0.1));
    }
    bl::home::HomeFeedItem& b() { return *page.canvas().get_feed_item("B"); }
    QVariantMap hit(double nx, double ny, bool alt = false) { return bridge->hitLayoutHandle(nx, ny, alt); }
};

TEST(CanvasLayoutGeometry, CornersOffsetsAndRotationHandleOfATurnedFeed)
{
    GeometryRig rig;
    auto corners = rig.bridge->_rotated_corners_n(rig.b());
    EXPECT_NEAR(corners[0].first, 0.25, EPS);
    EXPECT_NEAR(corners[2].second, 0.75, EPS);
    auto [lx, ly] = rig.bridge->_canvas_point_to_feed_local_axes(rig.b(), 0.75, 0.5);
    EXPECT_NEAR(lx, 200.0, EPS);
    EXPECT_NEAR(ly, 0.0, EPS);

    rig.page.canvas().apply_feed_rotation("B", 90.0);
    corners = rig.bridge->_rotated_corners_n(rig.b());
    EXPECT_NEAR(corners[0].first, 0.6875, EPS);
    EXPECT_NEAR(corners[0].second, 100.0 / 600.0, EPS);
    std::tie(lx, ly) = rig.bridge->_canvas_point_to_feed_local_axes(rig.b(), 0.5, 0.75);
    EXPECT_NEAR(lx, 150.0, EPS);
    EXPECT_NEAR(ly, 0.0, EPS);
    const auto h = rig.bridge->_rotation_handle_pos_n("B");
    ASSERT_TRUE(h);
    EXPECT_NEAR(h->first, 0.7225, EPS);
    EXPECT_NEAR(h->second, 0.5, EPS);
    EXPECT_FALSE(rig.bridge->_rotation_handle_pos_n("nope"));
    EXPECT_EQ(rig.bridge->_hit_edge_n(0.5, 0.5, "nope"), "");
}

TEST(CanvasLayoutGeometry, CropEdgeBandsFollowTheVisibleAreaBoundsIncluded)
{
    GeometryRig rig;
    // Visible left edge at lx = -200, top at ly = -150 (feed-local pixels from the centre 400, 300).
    const auto at = [](double lx, double ly) { return std::pair{(400 + lx) / 800.0, (300 + ly) / 600.0}; };
    struct Case {
        double lx, ly;
        const char* want;
    } cases[] = {{-208, -154, "left"}, {-208, -160, ""},   {0, -150, "top"},
                 {199, 0, "right"},    {0, 155, "bottom"}, {0, 0, ""}};
    for (const auto& c : cases) {
        const auto [nx, ny] = at(c.lx, c.ly);
        EXPECT_EQ(rig.bridge->_hit_edge_n(nx, ny, "B"), c.want) << c.lx << ", " << c.ly;
    }
    // A left crop of a quarter moves the band a quarter of the width in; the corners stay.
    rig.page.canvas().apply_feed_crop("B", bl::home::FeedCrop{0.25, 0.0, 0.0, 0.0});
    const auto [nx, ny] = at(-100, 0);
    EXPECT_EQ(rig.bridge->_hit_edge_n(nx, ny, "B"), "left");
    EXPECT_NEAR(rig.bridge->_rotated_corners_n(rig.b())[0].first, 0.25, EPS);
    // Three pixels inside the visible left edge: a crop handle only with the modifier.
    const auto [ix, iy] = at(-97, 0);
    EXPECT_EQ(rig.hit(ix, iy, true).value("handle").toString(), "crop_left");
    EXPECT_EQ(rig.hit(ix, iy, false).value("handle").toString(), "body");
}

TEST(CanvasLayoutGeometry, HandleHitRadiiOrderAndPublishedRecords)
{
    GeometryRig rig;
    // Corner 0 of B at pixel (200, 150): just within 14 pixels hits, 14.01 misses (then the body).
    EXPECT_EQ(rig.hit((200 + 13.999) / 800.0, 150 / 600.0).value("handle").toString(), "corner_0");
    EXPECT_EQ(rig.hit((200 + 14.01) / 800.0, 150 / 600.0).value("handle").toString(), "body");
    EXPECT_EQ(rig.hit(0.9, 0.9).value("zone_id").toString(), "");
    // Not a number is tested at 0, beyond the canvas at its border: A's corner 0 is at (0, 0).
    EXPECT_EQ(rig.hit(std::numeric_limits<double>::quiet_NaN(), -3.0).value("handle").toString(), "corner_0");

    rig.page.enter_layout_edit();
    ASSERT_EQ(rig.bridge->interactionMode(), "layout_edit");
    QVariantMap rec = rig.bridge->getLayoutEditFeed("B").toMap();
    EXPECT_FALSE(rec.value("rotation_handle_visible").toBool());
    EXPECT_EQ(rec.value("rotation_handle_x").toDouble(), 0.0);

    rig.page.canvas().select_feed("B");
    rec = rig.bridge->getLayoutEditFeed("B").toMap();
    ASSERT_TRUE(rec.value("rotation_handle_visible").toBool());
    EXPECT_NEAR(rec.value("rotation_handle_y").toDouble(), 122.0 / 600.0, EPS);
    EXPECT_FALSE(rec.value("rotation_handle_below").toBool());
    EXPECT_NEAR(rec.value("corner_2_x").toDouble(), 0.75, EPS);
    // The handle at exactly 22 pixels wins over everything.
    EXPECT_EQ(rig.hit(400 / 800.0, (122 + 22) / 600.0).value("handle").toString(), "rotation");
    // Moved to the top the handle goes below, and record and position agree.
    rig.page.canvas().apply_feed_rect("B", QRectF(0.25, 0.0, 0.5, 0.5));
    rec = rig.bridge->getLayoutEditFeed("B").toMap();
    EXPECT_TRUE(rec.value("rotation_handle_below").toBool());
    EXPECT_NEAR(rec.value("rotation_handle_y").toDouble(), 328.0 / 600.0, EPS);
    EXPECT_TRUE(rig.bridge->getLayoutEditFeed("nope").isNull());
}

}  // namespace
