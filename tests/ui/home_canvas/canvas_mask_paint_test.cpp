// The masks the canvas paints beneath its last few mask items: the same picture as the items
// would draw for the same records, after the list changes and while the selected one among them
// is lifted into an item and dragged; and a show of few masks still all items.

#include "canvas_rig.h"

#include "core/intensity_masks/intensity_masks.h"

#include <QImage>

#include <cstdlib>
#include <sstream>

namespace {

using bl::intensity_masks::IntensityMask;
using bl::test::CanvasRig;
using bl::test::find_item;
using bl::test::wait_until;

IntensityMask mask(double cx, double cy, double w, double h, double rotation, double feather, const std::string& name)
{
    IntensityMask m;
    m.name = name;
    m.cx = cx;
    m.cy = cy;
    m.width = w;
    m.height = h;
    m.rotation = rotation;
    m.feather = feather;
    return m;
}

// Overlapping boxes at straight and odd turns, thin and wide, with and without feather and name;
// the later ones cross the earlier ones' outlines and names, so a wrong order shows.
std::vector<IntensityMask> overlapping_masks()
{
    return {
        mask(0.30, 0.35, 0.25, 0.20, 0.0, 0.3, "Stage left"),
        mask(0.36, 0.40, 0.20, 0.16, 12.0, 0.0, "Mask 2"),
        mask(0.62, 0.30, 0.18, 0.30, 45.0, 0.6, "Downstage"),
        mask(0.66, 0.36, 0.15, 0.10, 90.0, 0.3, ""),
        mask(0.50, 0.70, 0.30, 0.12, 200.0, 0.9, "Wide one"),
        mask(0.52, 0.72, 0.001, 0.20, 0.0, 0.3, "Thin"),
        mask(0.20, 0.75, 0.12, 0.12, 333.0, 1.2, "Over feathered"),
        mask(0.24, 0.72, 0.10, 0.09, 0.0, 0.3, "Top"),
    };
}

struct PaintRig : CanvasRig {
    QQuickItem* layer = nullptr;

    ::testing::AssertionResult start()
    {
        if (auto shown = show(); !shown)
            return shown;
        layer = find_item(view.get(), "maskLayer");
        if (!layer)
            return ::testing::AssertionFailure() << "no mask layer";
        return ::testing::AssertionSuccess();
    }
    // The painted runs beneath and above a lifted mask; made only while they hold masks.
    QQuickItem* below() const { return find_item(view.get(), "maskPaintBelow"); }
    QQuickItem* above() const { return find_item(view.get(), "maskPaintAbove"); }
    static int painted(QQuickItem* paint) { return paint ? paint->property("paintedCount").toInt() : 0; }
    static bool settled(QQuickItem* paint) { return !paint || paint->property("current").toBool(); }
    bool settled() const { return settled(below()) && settled(above()); }
    int lifted() const { return layer->property("liftedMask").toInt() >= 0 ? 1 : 0; }
    // The window's picture once `items` masks, the last ones, are items and the others painted.
    QImage picture(int items)
    {
        layer->setProperty("itemMasks", items);
        const int want = std::max(0, int(bridge->mask_records().size()) - items);
        EXPECT_TRUE(wait_until([&] { return settled() && painted(below()) + painted(above()) + lifted() == want; }))
            << painted(below()) << " + " << painted(above()) << " painted, want " << want;
        return view->grabWindow().convertToFormat(QImage::Format_ARGB32);
    }
};

// How many pixels differ from the reference by more than a faint shade, and the largest difference.
struct Difference {
    int pixels = 0;
    int largest = 0;
};

Difference difference(const QImage& got, const QImage& want, int shade)
{
    Difference d;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QRgb a = got.pixel(x, y);
            const QRgb b = want.pixel(x, y);
            const int diff = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                       std::abs(qBlue(a) - qBlue(b))});
            d.largest = std::max(d.largest, diff);
            if (diff > shade)
                ++d.pixels;
        }
    return d;
}

// By default for a few masks: text and smoothed edges turned by the scene graph's own matrices land
// a few pixels apart; a mask misplaced, mis-sized or out of order differs along whole outlines.
::testing::AssertionResult same_picture(const QImage& got, const QImage& want, int shade = 24, int allowed = 200)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes differ";
    const Difference d = difference(got, want, shade);
    if (d.pixels <= allowed)
        return ::testing::AssertionSuccess() << "largest difference " << d.largest;
    return ::testing::AssertionFailure() << d.pixels << " pixels differ, by up to " << d.largest;
}

TEST(CanvasMaskPaint, PaintedMasksLookAsTheirItemsAfterEveryChange)
{
    PaintRig rig;
    ASSERT_TRUE(rig.start());
    auto& model = rig.page.canvas();
    std::vector<IntensityMask> masks = overlapping_masks();
    model.set_intensity_masks(masks);

    // A show of few masks: every one an item, nothing painted.
    ASSERT_TRUE(wait_until([&] { return find_item(rig.view.get(), "maskBox_7"); }));
    EXPECT_EQ(rig.below(), nullptr);
    EXPECT_EQ(rig.above(), nullptr);

    const auto check = [&](int items, const char* what) {
        const QImage want = rig.picture(64);
        EXPECT_TRUE(same_picture(rig.picture(items), want)) << what << ", " << items << " items";
    };
    check(0, "all painted");
    EXPECT_EQ(find_item(rig.view.get(), "maskBox_0"), nullptr) << "a painted mask has no item";
    check(3, "the last three items");

    // The list as the masks window sends it after edits: one moved and turned, one renamed, one
    // grown, one gone.
    masks[1].cx = 0.45;
    masks[1].rotation = 30.0;
    masks[0].name = "Renamed";
    masks[2].width = 0.3;
    masks.erase(masks.begin() + 4);
    model.set_intensity_masks(masks);
    check(3, "after edits");
    // Selected outside mask-edit mode: drawn as any other.
    model.select_mask(1);
    check(3, "selected, not editing");
}

TEST(CanvasMaskPaint, TheSelectedPaintedMaskIsLiftedInItsPlaceAndDragged)
{
    PaintRig rig;
    ASSERT_TRUE(rig.start());
    auto& model = rig.page.canvas();
    model.set_intensity_masks(overlapping_masks());
    model.set_mask_edit(true);
    rig.layer->setProperty("itemMasks", 2);
    ASSERT_TRUE(wait_until([&] { return rig.painted(rig.below()) == 6; }));

    // A press on "Downstage" (painted, index 2) selects it and lifts it between the paintings.
    const QPoint grab = CanvasRig::pixel(0.62, 0.22);
    ASSERT_EQ(rig.bridge->maskHitAt(0.62, 0.22), "2:body");
    rig.press(grab);
    ASSERT_TRUE(rig.bridge->mask_drag_active());
    QQuickItem* box = nullptr;
    ASSERT_TRUE(wait_until([&] { return (box = find_item(rig.view.get(), "maskBox_2")); }));
    EXPECT_TRUE(wait_until([&] { return rig.settled() && rig.painted(rig.below()) == 2 && rig.painted(rig.above()) == 3; }))
        << rig.painted(rig.below()) << " below, " << rig.painted(rig.above()) << " above";
    QQuickItem* handle = find_item(rig.view.get(), "maskRotHandle_2");
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->isVisible());

    rig.move(grab + QPoint(30, 10));
    rig.move(grab + QPoint(60, 20));
    ASSERT_TRUE(wait_until([&] {
        const QPointF c = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
        return std::abs(c.x() - (0.62 * CanvasRig::WIDTH + 60)) < 1.0;
    }));
    // Mid-drag, the picture is that of all items: the masks after it still cover it.
    {
        const QImage mixed = rig.view->grabWindow().convertToFormat(QImage::Format_ARGB32);
        const QImage want = rig.picture(64);
        EXPECT_TRUE(same_picture(mixed, want)) << "mid-drag";
        rig.layer->setProperty("itemMasks", 2);
        ASSERT_TRUE(wait_until([&] { return rig.painted(rig.below()) == 2; }));
    }
    rig.release(grab + QPoint(60, 20));
    EXPECT_FALSE(rig.bridge->mask_drag_active());
    EXPECT_NEAR(rig.bridge->mask_records()[2]["cx"].get<double>(), 0.62 + 60.0 / CanvasRig::WIDTH, 1e-9);

    // Still selected: still lifted. A press beside every mask drops the selection, and the mask is
    // painted again where it was left.
    EXPECT_NE(find_item(rig.view.get(), "maskBox_2"), nullptr);
    rig.click(CanvasRig::pixel(0.95, 0.05));
    ASSERT_TRUE(wait_until([&] { return rig.painted(rig.below()) == 6; }));
    EXPECT_EQ(find_item(rig.view.get(), "maskBox_2"), nullptr);
    const QImage painted = rig.view->grabWindow().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(same_picture(painted, rig.picture(64))) << "after the drag";
}

TEST(CanvasMaskPaint, HundredsOfMasksArePaintedOffTheFrameAndThenShown)
{
    PaintRig rig;
    ASSERT_TRUE(rig.start());
    // More than a frame paints itself: the picture comes from the painting thread.
    std::vector<IntensityMask> masks;
    for (int m = 0; m < 400; ++m)
        masks.push_back(mask(0.05 + 0.9 * ((m * 37) % 101) / 101.0, 0.05 + 0.9 * ((m * 17) % 89) / 89.0, 0.1, 0.08,
                             12.0 * (m % 30), 0.3, "Mask " + std::to_string(m + 1)));
    rig.page.canvas().set_intensity_masks(masks);
    // Hundreds of names overlapping: their small differences from the items add up, so only what
    // stands out counts, on at most 1% of the window.
    const int allowed = CanvasRig::WIDTH * CanvasRig::HEIGHT / 100;
    const QImage want = rig.picture(400);
    EXPECT_TRUE(same_picture(rig.picture(0), want, 64, allowed));
    ASSERT_NE(rig.below(), nullptr);
    EXPECT_TRUE(rig.below()->property("current").toBool());
    // A new list while it shows: the same painted item paints it and shows it.
    masks.resize(300);
    rig.page.canvas().set_intensity_masks(masks);
    const QImage shorter = rig.picture(0);
    EXPECT_TRUE(same_picture(shorter, rig.picture(300), 64, allowed)) << "after a shorter list";
}

}  // namespace
