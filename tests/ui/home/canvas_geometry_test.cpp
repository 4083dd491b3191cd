#include "core/errors.h"
#include "core/json_text.h"
#include "ui/home/canvas/geometry.h"

#include <QPolygonF>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace json = bl::json;
using bl::home::CanvasNormPoint;
using bl::home::FeedCrop;
using bl::home::FeedGeometry;
using bl::home::FeedNormPoint;

namespace {

void expect_rect(const QRectF& r, double x, double y, double w, double h, double eps = 1e-12)
{
    EXPECT_NEAR(r.x(), x, eps);
    EXPECT_NEAR(r.y(), y, eps);
    EXPECT_NEAR(r.width(), w, eps);
    EXPECT_NEAR(r.height(), h, eps);
}

FeedGeometry feed(QRectF rect, std::optional<double> aspect = std::nullopt, double rotation = 0.0)
{
    FeedGeometry g("zone-a");
    g.set_canvas_rect_frac(rect);
    g.set_source_aspect(aspect);
    g.rotation_deg = rotation;
    return g;
}

// Where the picture shows a feed-local point, in pane pixels: the frame is letterboxed in the tile,
// and the tile is turned about its centre in pixels, as the Qt Quick scene and the compositor's
// QPainter turn it.
QPointF drawn_pixel(const FeedGeometry& g, QSizeF vp, double flx, double fly)
{
    const QRectF r = g.canvas_rect_frac();
    const QRectF vr = g.rendered_rect_frac(vp);
    const QPointF centre((r.x() + r.width() / 2) * vp.width(), (r.y() + r.height() / 2) * vp.height());
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.rotate(g.rotation_deg);
    t.translate(-centre.x(), -centre.y());
    return t.map(QPointF((vr.x() + flx * vr.width()) * vp.width(), (vr.y() + fly * vr.height()) * vp.height()));
}

QPolygonF drawn_tile(const FeedGeometry& g, QSizeF vp)
{
    const QRectF r = g.canvas_rect_frac();
    const QRectF px(r.x() * vp.width(), r.y() * vp.height(), r.width() * vp.width(), r.height() * vp.height());
    QTransform t;
    t.translate(px.center().x(), px.center().y());
    t.rotate(g.rotation_deg);
    t.translate(-px.center().x(), -px.center().y());
    return t.map(QPolygonF(px));
}

}  // namespace

TEST(CanvasGeometry, NewFeedFillsTheCanvas)
{
    const FeedGeometry g("zone-a");
    EXPECT_EQ(g.zone_id, "zone-a");
    EXPECT_EQ(g.name, "zone-a");
    EXPECT_EQ(FeedGeometry("zone-b", "Stage left").name, "Stage left");
    expect_rect(g.canvas_rect_frac(), 0, 0, 1, 1);
    expect_rect(g.visible_rect_frac(), 0, 0, 1, 1);
    expect_rect(g.rendered_rect_frac(QSizeF(800, 600)), 0, 0, 1, 1);
    EXPECT_FALSE(g.has_crop());
    EXPECT_FALSE(g.source_aspect().has_value());
    EXPECT_EQ(g.canvas_to_feed_local(0.25, 0.75), std::make_pair(0.25, 0.75));
}

TEST(CanvasGeometry, FrameRectLetterboxesTheAspect)
{
    struct Case {
        const char* name;
        QRectF rect;
        std::optional<double> aspect;
        QSizeF viewport;
        QRectF expected;
    };
    const std::vector<Case> cases = {
        {"letterbox", {0, 0, 1, 1}, 16.0 / 9.0, {800, 600}, {0, 0.125, 1, 0.75}},
        {"pillarbox", {0, 0, 1, 1}, 4.0 / 3.0, {1600, 900}, {0.125, 0, 0.75, 1}},
        {"exact fit keeps the width", {0, 0, 1, 1}, 4.0 / 3.0, {800, 600}, {0, 0, 1, 1}},
        {"half pane", {0.5, 0, 0.5, 1}, 16.0 / 9.0, {1600, 900}, {0.5, 0.25, 0.5, 0.5}},
        {"0 x 0 pane counts as 1 x 1", {0, 0, 1, 1}, 16.0 / 9.0, {0, 0}, {0, 0.21875, 1, 0.5625}},
        {"fractional pixels are cut", {0, 0, 1, 1}, 16.0 / 9.0, {800.9, 600.7}, {0, 0.125, 1, 0.75}},
        {"no aspect: the rect", {0.1, 0.2, 0.3, 0.4}, std::nullopt, {800, 600}, {0.1, 0.2, 0.3, 0.4}},
        {"rect without area", {0.1, 0.2, 0.0, 0.4}, 16.0 / 9.0, {800, 600}, {0.1, 0.2, 0.0, 0.4}},
        {"worked example", {0.2, 0.1, 0.6, 0.6}, 16.0 / 9.0, {1200, 800}, {0.2, 0.146875, 0.6, 0.50625}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedGeometry g = feed(c.rect, c.aspect);
        const QRectF e = c.expected;
        expect_rect(g.rendered_rect_frac(c.viewport), e.x(), e.y(), e.width(), e.height());
        // The crop never moves the full frame.
        g.crop = {0.1, 0.2, 0.3, 0.1};
        expect_rect(g.rendered_rect_frac(c.viewport, FeedCrop{0.5, 0, 0, 0}), e.x(), e.y(), e.width(), e.height());
    }
}

TEST(CanvasGeometry, LetterboxBarsClampToTheFrameEdge)
{
    const FeedGeometry g = feed({0, 0, 1, 1}, 16.0 / 9.0);
    const auto top = g.canvas_to_feed_local(0.5, 0.125, QSizeF(800, 600));
    EXPECT_NEAR(top.first, 0.5, 1e-12);
    EXPECT_NEAR(top.second, 0.0, 1e-12);
    EXPECT_EQ(g.canvas_to_feed_local(0.5, 0.05, QSizeF(800, 600)), std::make_pair(0.5, 0.0));
    EXPECT_EQ(g.canvas_to_feed_local(2.0, -1.0, QSizeF(800, 600)), std::make_pair(1.0, 0.0));
    // Without a viewport size the pane counts as 800 x 600.
    EXPECT_EQ(g.canvas_to_feed_local(0.3, 0.6), g.canvas_to_feed_local(0.3, 0.6, QSizeF(800, 600)));
    EXPECT_EQ(g.feed_local_to_canvas(0.3, 0.6), g.feed_local_to_canvas(0.3, 0.6, QSizeF(800, 600)));
    EXPECT_NE(g.feed_local_to_canvas(0.3, 0.6), g.feed_local_to_canvas(0.3, 0.6, QSizeF(1600, 600)));
}

TEST(CanvasGeometry, SourceAspectReportsChanges)
{
    FeedGeometry g("zone-a");
    EXPECT_TRUE(g.set_source_aspect(1.7777));
    EXPECT_FALSE(g.set_source_aspect(1.77775));
    EXPECT_EQ(g.source_aspect(), 1.77775);  // stored even when not reported as a change
    EXPECT_TRUE(g.set_source_aspect(1.7779));
    EXPECT_TRUE(g.set_source_aspect(0.0));
    EXPECT_FALSE(g.source_aspect().has_value());
    EXPECT_FALSE(g.set_source_aspect(-1.0));
    EXPECT_FALSE(g.set_source_aspect(std::nullopt));
    EXPECT_TRUE(g.set_source_aspect(2.0));
    EXPECT_TRUE(g.set_source_aspect(std::nullopt));
}

TEST(CanvasGeometry, CropTable)
{
    struct Case {
        const char* name;
        FeedCrop crop;
        bool has_crop;
        QRectF visible;
    };
    const QRectF r(0.2, 0.1, 0.6, 0.6);
    const std::vector<Case> cases = {
        {"none", {}, false, r},
        {"negative only", {-0.1, 0, -0.2, 0}, false, r},
        {"a hair on the left", {0.00001, 0, 0, 0}, true, {0.200006, 0.1, 0.599994, 0.6}},
        {"worked example", {0.1, 0, 0, 0}, true, {0.26, 0.1, 0.54, 0.6}},
        {"all sides", {0.1, 0.2, 0.3, 0.4}, true, {0.26, 0.22, 0.36, 0.24}},
        {"opposite sides overlap", {0.6, 0, 0.5, 0}, true, {0.56, 0.1, 0.006, 0.6}},
        {"negative side widens", {-0.1, 0.1, 0, 0}, true, {0.14, 0.16, 0.66, 0.54}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedGeometry g = feed(r);
        g.crop = c.crop;
        EXPECT_EQ(g.has_crop(), c.has_crop);
        expect_rect(g.visible_rect_frac(), c.visible.x(), c.visible.y(), c.visible.width(), c.visible.height());
        // An explicit crop is used instead of the feed's own, which stays as it was.
        FeedGeometry other = feed(r);
        other.crop = {0.3, 0.3, 0.3, 0.3};
        expect_rect(other.visible_rect_with_crop(c.crop), c.visible.x(), c.visible.y(), c.visible.width(),
                    c.visible.height());
        EXPECT_EQ(other.crop, (FeedCrop{0.3, 0.3, 0.3, 0.3}));
    }
    FeedGeometry whole("z");
    whole.crop = {0.6, 0, 0.5, 0};
    expect_rect(whole.visible_rect_frac(), 0.6, 0, 0.01, 1);
}

TEST(CanvasGeometry, CropMapForm)
{
    EXPECT_EQ(FeedCrop::from_json(json::parse(R"({"left": 0.1, "bottom": "0.25"})")), (FeedCrop{0.1, 0, 0, 0.25}));
    EXPECT_EQ(FeedCrop::from_json(json::Value()), FeedCrop{});
    EXPECT_EQ(json::dump(FeedCrop{0.1, 0, 0.5, 0}.to_json(), json::compact_form()),
              R"({"left":0.1,"top":0.0,"right":0.5,"bottom":0.0})");
    EXPECT_THROW(FeedCrop::from_json(json::parse("[0.1]")), bl::DataError);
    EXPECT_THROW(FeedCrop::from_json(json::parse(R"({"top": "x"})")), bl::DataError);
}

// Crop, flips and a crop preview never move a feed-local point: the tile anchors its crop window to
// the full-frame layout, and flips are part of the picture that feed-local points refer to.
TEST(CanvasGeometry, CropAndFlipsLeaveTheConversionsAlone)
{
    FeedGeometry plain = feed({0.2, 0.1, 0.6, 0.6}, 16.0 / 9.0, 30.0);
    FeedGeometry changed = plain;
    changed.crop = {0.1, 0.2, 0.05, 0.3};
    changed.flip_h = true;
    changed.flip_v = true;
    const QSizeF vp(1200, 800);
    const FeedCrop preview{0.4, 0.4, 0.1, 0.1};
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0.55, 0.45}, {0.3, 0.2}, {0.9, 0.4}}) {
        EXPECT_EQ(changed.canvas_to_feed_local(x, y, vp), plain.canvas_to_feed_local(x, y, vp));
        EXPECT_EQ(changed.canvas_to_feed_local(x, y, vp, preview), plain.canvas_to_feed_local(x, y, vp));
        EXPECT_EQ(changed.feed_local_to_canvas(x, y, vp, preview), plain.feed_local_to_canvas(x, y, vp));
    }
}

// The check of how a rotated feed is drawn: the picture turns in pane pixels, so on a pane that is not
// square the conversions must turn pixel-scaled offsets, or a stored mesh point, a tracker and the
// picture under them part ways. Turning normalised offsets is shown to miss by many pixels.
TEST(CanvasGeometry, RotatedFeedMatchesThePictureOnANonSquarePane)
{
    const QSizeF vp(1200, 800);
    for (double rotation : {30.0, 90.0, -45.0, 135.0, 200.0}) {
        SCOPED_TRACE(rotation);
        const FeedGeometry g = feed({0.2, 0.1, 0.6, 0.6}, 16.0 / 9.0, rotation);
        for (const auto& [fx, fy] : std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {0.6138, 0.5362}, {1, 1}, {0.25, 0.9}}) {
            const QPointF px = drawn_pixel(g, vp, fx, fy);
            const auto [cx, cy] = g.feed_local_to_canvas(fx, fy, vp);
            EXPECT_NEAR(cx * vp.width(), px.x(), 1e-9);
            EXPECT_NEAR(cy * vp.height(), px.y(), 1e-9);
            const auto [bx, by] = g.canvas_to_feed_local(px.x() / vp.width(), px.y() / vp.height(), vp);
            EXPECT_NEAR(bx, fx, 1e-9);
            EXPECT_NEAR(by, fy, 1e-9);
        }
    }

    // The frame's top-left corner at 90 degrees, against the plain normalised turn.
    const FeedGeometry g = feed({0.2, 0.1, 0.6, 0.6}, 16.0 / 9.0, 90.0);
    const QPointF px = drawn_pixel(g, vp, 0, 0);
    const QRectF vr = g.rendered_rect_frac(vp);
    const double dx = vr.x() - 0.5, dy = vr.y() - 0.4;
    const QPointF normalised_turn((0.5 - dy) * vp.width(), (0.4 + dx) * vp.height());
    EXPECT_GT(QLineF(px, normalised_turn).length(), 50.0);

    // Un-turning at 90 degrees on 800 x 600: 0.1 pane widths (80 px) right of the centre lies 80 px
    // above it in the feed's own frame, which is 0.1333 pane heights.
    const FeedGeometry quarter = feed({0.25, 0.25, 0.5, 0.5}, std::nullopt, 90.0);
    const auto [ux, uy] = quarter.canvas_to_feed_local(0.6, 0.5, QSizeF(800, 600));
    EXPECT_NEAR(ux, 0.5, 1e-12);
    EXPECT_NEAR(uy, 0.5 - (0.1 * 800.0 / 600.0) / 0.5, 1e-12);
}

TEST(CanvasGeometry, SquarePaneTurnsLikeNormalisedUnits)
{
    // On a square pane the pixel turn is the plain turn: (0.6, 0.5) un-turns to (0.5, 0.4).
    const FeedGeometry quarter = feed({0.25, 0.25, 0.5, 0.5}, std::nullopt, 90.0);
    const auto [ux, uy] = quarter.canvas_to_feed_local(0.6, 0.5, QSizeF(700, 700));
    EXPECT_NEAR(ux, (0.5 - 0.25) / 0.5, 1e-12);
    EXPECT_NEAR(uy, (0.4 - 0.25) / 0.5, 1e-12);
    // The feed-local origin of an unframed feed turned by 90 lands at the top-right corner.
    const auto [ox, oy] = quarter.feed_local_to_canvas(0, 0, QSizeF(700, 700));
    EXPECT_NEAR(ox, 0.75, 1e-12);
    EXPECT_NEAR(oy, 0.25, 1e-12);
    // Unrotated feeds need no pane at all: exact on any pane.
    const FeedGeometry flat = feed({0.25, 0.25, 0.5, 0.5});
    EXPECT_EQ(flat.canvas_to_feed_local(0.6, 0.5, QSizeF(1920, 300)), std::make_pair(0.7, 0.5));
}

// Points beyond the frame land on its border in feed-local space; converting back gives the border
// point of the turned frame, which converts forward to itself.
TEST(CanvasGeometry, PointsBeyondTheFrameLandOnItsBorder)
{
    const QSizeF vp(1200, 800);
    const FeedGeometry g = feed({0.2, 0.1, 0.6, 0.6}, 16.0 / 9.0, 30.0);
    // A canvas point beyond the turned frame's right edge, half-way down it.
    const auto [px, py] = g.feed_local_to_canvas(1.3, 0.5, vp);
    const auto local = g.canvas_to_feed_local(px, py, vp);
    EXPECT_EQ(local.first, 1.0);
    EXPECT_NEAR(local.second, 0.5, 1e-12);
    const auto [bx, by] = g.feed_local_to_canvas(local.first, local.second, vp);
    EXPECT_GT(std::hypot(bx - px, by - py), 0.05);
    const auto again = g.canvas_to_feed_local(bx, by, vp);
    EXPECT_NEAR(again.first, 1.0, 1e-12);
    EXPECT_NEAR(again.second, local.second, 1e-12);
}

// Hit test and conversions share one turn: inside the drawn tile exactly when inside the rect.
TEST(CanvasGeometry, HitTestMatchesTheDrawnTile)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const QSizeF vp(1280, 540);
    for (double rotation : {0.0, 25.0, 90.0, 150.0}) {
        const FeedGeometry g = feed({0.3, 0.2, 0.4, 0.5}, 16.0 / 9.0, rotation);
        const QPolygonF tile = drawn_tile(g, vp);
        int hits = 0;
        for (int i = 0; i < 2000; ++i) {
            const double x = u(rng), y = u(rng);
            const bool inside = tile.containsPoint(QPointF(x * vp.width(), y * vp.height()), Qt::OddEvenFill);
            ASSERT_EQ(g.contains_canvas_point(x, y, vp), inside) << rotation << ": " << x << ", " << y;
            hits += inside;
        }
        EXPECT_GT(hits, 100);
    }
    const FeedGeometry edge = feed({0.25, 0.25, 0.5, 0.5});
    EXPECT_TRUE(edge.contains_canvas_point(0.75, 0.75));
    EXPECT_TRUE(edge.contains_canvas_point(0.25, 0.5));
    EXPECT_FALSE(edge.contains_canvas_point(0.7500001, 0.5));
}

// canvas -> feed -> canvas gives the point back for every canvas point whose feed-local image lies
// inside the frame, over random placements, turns, aspects and pane sizes.
TEST(CanvasGeometry, RoundTripOnRandomInFramePoints)
{
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int checked = 0;
    for (int round = 0; round < 300; ++round) {
        const double w = 0.1 + 0.9 * u(rng), h = 0.1 + 0.9 * u(rng);
        const QRectF rect((1 - w) * u(rng), (1 - h) * u(rng), w, h);
        const std::optional<double> aspect = round % 4 == 0 ? std::nullopt : std::optional<double>(0.4 + 2.5 * u(rng));
        const FeedGeometry g = feed(rect, aspect, round % 3 == 0 ? 0.0 : -180.0 + 360.0 * u(rng));
        const QSizeF vp(std::floor(200 + 1800 * u(rng)), std::floor(200 + 1000 * u(rng)));
        for (int i = 0; i < 20; ++i) {
            const double cx = u(rng), cy = u(rng);
            const auto [fx, fy] = g.canvas_to_feed_local(cx, cy, vp);
            if (fx <= 0.0 || fx >= 1.0 || fy <= 0.0 || fy >= 1.0)
                continue;  // clamped: not an in-frame point
            const auto [bx, by] = g.feed_local_to_canvas(fx, fy, vp);
            ASSERT_NEAR(bx, cx, 1e-9) << "round " << round;
            ASSERT_NEAR(by, cy, 1e-9) << "round " << round;
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);
}

namespace {

// A canvas that knows one zone and hands unknown zones back unchanged, as the canvas model does.
struct OneZoneCanvas {
    FeedGeometry item = feed({0.5, 0.0, 0.5, 1.0}, 16.0 / 9.0);
    std::pair<double, double> canvas_to_feed_local(const std::string& zone, double x, double y) const
    {
        return zone == item.zone_id ? item.canvas_to_feed_local(x, y, QSizeF(1600, 900)) : std::make_pair(x, y);
    }
    std::pair<double, double> feed_local_to_canvas(const std::string& zone, double x, double y) const
    {
        return zone == item.zone_id ? item.feed_local_to_canvas(x, y, QSizeF(1600, 900)) : std::make_pair(x, y);
    }
};

}  // namespace

TEST(CanvasGeometry, ZoneLevelWrappersOnlyRetype)
{
    const OneZoneCanvas canvas;
    const FeedNormPoint local = bl::home::canvas_to_feed(canvas, std::string("zone-a"), CanvasNormPoint{0.75, 0.5});
    EXPECT_NEAR(local.x, 0.5, 1e-12);
    EXPECT_NEAR(local.y, 0.5, 1e-12);
    EXPECT_EQ(bl::home::canvas_to_feed(canvas, std::string("zone-a"), CanvasNormPoint{0.75, 0.1}).y, 0.0);
    const CanvasNormPoint back = bl::home::feed_to_canvas(canvas, std::string("zone-a"), FeedNormPoint{0.5, 0.0});
    EXPECT_NEAR(back.x, 0.75, 1e-12);
    EXPECT_NEAR(back.y, 0.25, 1e-12);
    EXPECT_EQ(bl::home::canvas_to_feed(canvas, std::string("nope"), CanvasNormPoint{0.3, 1.7}), (FeedNormPoint{0.3, 1.7}));
    EXPECT_EQ(bl::home::feed_to_canvas(canvas, std::string("nope"), FeedNormPoint{-2, 0.4}), (CanvasNormPoint{-2, 0.4}));
}
