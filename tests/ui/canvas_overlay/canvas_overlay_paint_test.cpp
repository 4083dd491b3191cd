// The overlay's picture, rendered with QWidget::render into an ARGB32 image and read back by pixel:
// crosses in their colours, masks only while they are edited (over the dimming), the feathered
// border, a huge mask still drawn, the area a turned mask covers on a wide canvas being the area
// the attenuation dims, and the feed decorations.

#include "overlay_rig.h"

#include "core/intensity_masks/intensity_masks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace bl::canvas_overlay::test {
namespace {

bool near_colour(QRgb px, int r, int g, int b, int a, int tolerance = 3)
{
    return std::abs(qRed(px) - r) <= tolerance && std::abs(qGreen(px) - g) <= tolerance &&
           std::abs(qBlue(px) - b) <= tolerance && std::abs(qAlpha(px) - a) <= tolerance;
}

// Mask red over the dimming, where the fill is solid.
bool mask_red(QRgb px) { return qRed(px) > 150 && qGreen(px) < 60 && qAlpha(px) > 200; }
bool dimming_only(QRgb px) { return near_colour(px, 0, 0, 0, 130, 2); }

// A cross colour over the cross's shadow, which lies under it one pixel down and right.
bool cross_colour(QRgb px, int r, int g, int b, int a)
{
    const double out_a = a + 160 * (1 - a / 255.0);
    const auto c = [&](int v) { return int(std::lround(v * a / out_a)); };
    return near_colour(px, c(r), c(g), c(b), int(std::lround(out_a)), 4);
}

TEST(CanvasOverlayPaint, CrossesInTheirColoursAtTheirPlacesAndNothingWhenSuspendedOrHidden)
{
    OverlayRig rig(400, 200);
    rig.w.set_trackers({"A", "B"});
    rig.w.set_tracker_position("A", 0.25, 0.5);
    rig.w.set_tracker_position("B", 0.75, 0.5);
    rig.w.set_tracker_color("B", {59, 130, 246});
    QImage img = rig.picture();
    EXPECT_TRUE(cross_colour(img.pixel(100 - 10, 100), 244, 63, 94, 220)) << "A's left arm, palette 0";
    EXPECT_GT(qAlpha(img.pixel(100, 100)), 200) << "its centre dot";
    EXPECT_TRUE(cross_colour(img.pixel(300 - 10, 100), 59, 130, 246, 220)) << "B's left arm";
    EXPECT_EQ(qAlpha(img.pixel(300 + 8, 100 - 8)), 0) << "between the arms";
    EXPECT_EQ(qAlpha(img.pixel(200, 40)), 0) << "nothing between them";

    rig.move(rig.px(0.75, 0.5));
    rig.w.set_trackers_live(true);
    rig.move(rig.px(0.75, 0.5));
    ASSERT_EQ(rig.w.tracker_hover(), "B");
    img = rig.picture();
    EXPECT_TRUE(cross_colour(img.pixel(300 - 16, 100), 59, 130, 246, 255)) << "hovered: longer arms, opaque";

    rig.w.set_tracker_visibility("A", false);
    EXPECT_EQ(qAlpha(rig.picture().pixel(100, 100)), 0);
    rig.w.set_runtime_suspended(true);
    EXPECT_EQ(qAlpha(rig.picture().pixel(300 - 10, 100)), 0);
}

TEST(CanvasOverlayPaint, MasksShowOnlyWhileEditedOverTheDimming)
{
    OverlayRig rig(400, 200);
    const MaskRecord m = mask_record(0.5, 0.5, 0.5, 0.5);
    rig.w.set_masks({m});
    EXPECT_EQ(qAlpha(rig.picture().pixel(200, 100)), 0) << "masks are not drawn outside mask editing";

    rig.w.set_mask_edit(true);
    QImage img = rig.picture();
    EXPECT_TRUE(mask_red(img.pixel(150, 80)));
    EXPECT_TRUE(dimming_only(img.pixel(20, 20)));

    m->cx = 0.25;  // the owner's record is the one drawn
    rig.w.update();
    img = rig.picture();
    EXPECT_TRUE(mask_red(img.pixel(60, 80)));
    EXPECT_TRUE(dimming_only(img.pixel(300, 80)));

    m->width = 0.001;  // under a pixel across: not drawn at all
    EXPECT_TRUE(dimming_only(rig.picture().pixel(100, 100)));

    rig.w.set_masks({});
    EXPECT_EQ(qAlpha(rig.picture().pixel(100, 100)), 0) << "mask editing with nothing to draw: no dimming";
}

TEST(CanvasOverlayPaint, TheFeatheredBorderFadesOutAlsoWhereTheMaskLeavesTheWidget)
{
    // Centred on the left edge: half the mask is off the widget, and the fade still runs from its
    // centre (x 0) out to its edge (x 100).
    OverlayRig rig(400, 200);
    rig.w.set_masks({mask_record(0.0, 0.5, 0.5, 1.0, 0.0, 1.0)});
    rig.w.set_mask_edit(true);
    const QImage img = rig.picture();
    const auto red = [&](int x) { return qRed(img.pixel(x, 100)); };
    EXPECT_GT(red(5), red(50));
    EXPECT_GT(red(50), red(90));
    // Fill alpha at x 50 is half of 195; over the dimming that reads as red 121.
    const double a = 195 * 0.5;
    const double total = a + 130 * (1 - a / 255);
    EXPECT_NEAR(red(50), 220 * a / total, 12);
    EXPECT_TRUE(dimming_only(img.pixel(150, 100)));

    // A mask many canvases wide: only what the widget shows is rendered, so it is drawn at all.
    rig.w.set_masks({mask_record(0.5, 0.5, 60.0, 60.0, 10.0, 0.5)});
    EXPECT_TRUE(mask_red(rig.picture().pixel(100, 50)));
}

TEST(CanvasOverlayPaint, SelectionAndHoverRedrawTheKeptMaskPicture)
{
    // A hard-edged mask over x 100..300, y 50..150. The mask picture is kept between paints; each
    // of these changes must show in the next one.
    OverlayRig rig(400, 200);
    rig.w.set_masks({mask_record(0.5, 0.5, 0.5, 0.5)});
    rig.w.set_mask_edit(true);
    const auto white = [](QRgb px) { return qRed(px) > 180 && qGreen(px) > 180 && qBlue(px) > 180; };
    QImage img = rig.picture();
    EXPECT_TRUE(dimming_only(img.pixel(94, 50))) << "no handle beside an unselected mask's corner";
    EXPECT_FALSE(white(img.pixel(150, 50))) << "its outline is red";
    // 195 over the dimming, read back unpremultiplied.
    EXPECT_TRUE(near_colour(img.pixel(150, 80), 190, 33, 33, 226, 3));

    rig.w.select_mask(0);
    img = rig.picture();
    EXPECT_TRUE(mask_red(img.pixel(102, 52))) << "the corner handle's red disc";
    EXPECT_TRUE(white(img.pixel(93, 50))) << "its white ring, out beside the corner";
    int on = 0;
    int off = 0;
    for (int x = 120; x < 280; ++x)
        (white(img.pixel(x, 50)) ? on : off)++;
    EXPECT_GT(on, 60) << "a dashed white outline along the top edge";
    EXPECT_GT(off, 10) << "with gaps";

    rig.w.select_mask(-1);
    EXPECT_TRUE(dimming_only(rig.picture().pixel(94, 50))) << "the handle goes with the selection";

    rig.move(rig.px(0.5, 0.4));
    ASSERT_EQ(rig.w.mask_hover_index(), 0);
    EXPECT_TRUE(near_colour(rig.picture().pixel(150, 80), 220, 38, 38, 255, 2)) << "hovered: opaque";
}

TEST(CanvasOverlayPaint, ATurnedMaskOnAWideCanvasDimsWhatIsDrawn)
{
    // 16:9, a hard-edged mask turned 30 degrees: every sampled point away from the outline is red
    // in the picture exactly where the attenuation at the canvas's aspect dims it.
    constexpr int W = 640;
    constexpr int H = 360;
    OverlayRig rig(W, H);
    const MaskRecord m = mask_record(0.45, 0.5, 0.4, 0.3, 30.0, 0.0);
    rig.w.set_masks({m});
    rig.w.set_mask_edit(true);
    const QImage img = rig.picture();
    const auto corners = rig.w._mask_corners_widget(*m);
    const auto near_outline = [&](double x, double y) {
        for (std::size_t i = 0; i < 4; ++i) {
            const QPointF a = corners[i];
            const QPointF b = corners[(i + 1) % 4];
            const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
            const double t =
                std::clamp(((x - a.x()) * (b.x() - a.x()) + (y - a.y()) * (b.y() - a.y())) / (len * len), 0.0, 1.0);
            if (std::hypot(x - (a.x() + t * (b.x() - a.x())), y - (a.y() + t * (b.y() - a.y()))) < 3.0)
                return true;
        }
        return false;
    };
    int inside = 0;
    int outside = 0;
    int square_disagrees = 0;
    for (int y = 8; y < H; y += 16)
        for (int x = 8; x < W; x += 16) {
            const double cx = x + 0.5;
            const double cy = y + 0.5;
            // Leave out the outline and the label at the centre.
            if (near_outline(cx, cy) || (std::abs(cx - 0.45 * W) < 44 && std::abs(cy - 0.5 * H) < 10))
                continue;
            const double att = intensity_masks::compute_mask_attenuation({*m}, cx / W, cy / H, double(W) / H);
            const bool dimmed = att > 0;
            EXPECT_EQ(mask_red(img.pixel(x, y)), dimmed) << "at " << x << ", " << y;
            EXPECT_EQ(dimming_only(img.pixel(x, y)), !dimmed) << "at " << x << ", " << y;
            (dimmed ? inside : outside)++;
            square_disagrees += (intensity_masks::compute_mask_attenuation({*m}, cx / W, cy / H) > 0) != dimmed;
        }
    EXPECT_GT(inside, 50);
    EXPECT_GT(outside, 200);
    EXPECT_GT(square_disagrees, 10) << "turning in canvas fractions dims another area";
}

TEST(CanvasOverlayPaint, FeedOutlinesByStateAndCropShadingOnlyWhileEditingTheLayout)
{
    OverlayRig rig(400, 200);
    FeedDecoration a;
    a.zone_id = "zone_a";
    a.name = "Cam A";
    a.rect_frac = QRectF(0.1, 0.1, 0.4, 0.8);  // left edge x 40, a 2 px pen covers 39 and 40
    a.selected = true;
    a.has_crop = true;
    a.visible_rect_frac = QRectF(0.2, 0.1, 0.3, 0.8);  // the left quarter cropped away
    FeedDecoration b;
    b.zone_id = "zone_b";
    b.rect_frac = QRectF(240.5 / 400, 0.1, 0.3, 0.8);  // a 1 px pen fills column 240
    rig.w.set_feed_decorations({a});
    EXPECT_EQ(qAlpha(rig.picture().pixel(40, 100)), 0) << "one feed, not editing: no decoration";

    rig.w.set_feed_decorations({a, b});
    QImage img = rig.picture();
    EXPECT_TRUE(near_colour(img.pixel(40, 100), 6, 182, 212, 255)) << "selected";
    EXPECT_TRUE(near_colour(img.pixel(240, 100), 0x33, 0x41, 0x55, 255)) << "normal";
    EXPECT_EQ(qAlpha(img.pixel(60, 100)), 0) << "no crop shading while not editing";

    rig.w.set_feed_decorations({a, b}, "", "zone_b", true);
    img = rig.picture();
    EXPECT_TRUE(near_colour(img.pixel(60, 100), 0, 0, 0, 140)) << "the cropped part is shaded";
    EXPECT_EQ(qAlpha(img.pixel(120, 100)), 0) << "the visible part is not";
    EXPECT_TRUE(near_colour(img.pixel(240, 100), 0x64, 0x74, 0x8b, 255, 40)) << "hovered";
    EXPECT_GT(qAlpha(img.pixel(40, 20)), 200) << "a corner handle of the selected feed";

    rig.w.set_layout_chrome_suppressed(true);
    EXPECT_EQ(qAlpha(rig.picture().pixel(60, 100)), 0) << "chrome suppressed: no shading";
    rig.w.set_feed_decorations_enabled(false);
    EXPECT_EQ(qAlpha(rig.picture().pixel(40, 100)), 0);
}

}  // namespace
}  // namespace bl::canvas_overlay::test
