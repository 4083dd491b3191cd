// A mask dragged on the canvas in mask-edit mode: the body moves it, a corner resizes it about its
// centre, the rotation handle turns it with the 45-degree snap, and every step and the end reach
// the canvas model's listeners as whole mask lists. Through the real canvas QML with the mouse,
// and the drag maths on the bridge against worked cases.

#include "canvas_rig.h"

#include "core/intensity_masks/intensity_masks.h"
#include "ui/home_canvas/home_canvas_bridge_internal.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using bl::HomeCanvasBridge;
using bl::intensity_masks::IntensityMask;
using bl::json::Value;
using bl::test::CanvasRig;
using bl::test::wait_until;

IntensityMask mask_at(double cx, double cy, const std::string& name, double rotation = 0.0)
{
    IntensityMask m;
    m.name = name;
    m.cx = cx;
    m.cy = cy;
    m.rotation = rotation;
    return m;
}

// The canvas model's masks_changed payloads, in order.
struct Payloads {
    explicit Payloads(bl::home::HomeCanvasModel& model)
    {
        QObject::connect(&model, &bl::home::HomeCanvasModel::masks_changed, &model,
                         [this](const std::vector<IntensityMask>& masks) { lists.push_back(masks); });
    }
    std::vector<std::vector<IntensityMask>> lists;
};

TEST(CanvasMaskDrag, MouseMovesResizesAndTurnsAMaskAndTheMasksWindowHearsEachStep)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    auto& model = rig.page.canvas();
    model.set_intensity_masks({mask_at(0.25, 0.5, "left"), mask_at(0.7, 0.4, "right")});
    model.set_mask_edit(true);
    ASSERT_EQ(rig.bridge->interactionMode(), "mask_edit");
    Payloads payloads(model);
    QSignalSpy selected(&model, &bl::home::HomeCanvasModel::mask_selected);

    // The body of "right" pressed and dragged 80 px right, 45 px down: it selects and moves it.
    const QPoint grab = CanvasRig::pixel(0.7, 0.4);
    rig.press(grab);
    ASSERT_TRUE(rig.bridge->mask_drag_active());
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 1);
    rig.move(grab + QPoint(40, 20));
    rig.move(grab + QPoint(80, 45));
    rig.release(grab + QPoint(80, 45));
    EXPECT_FALSE(rig.bridge->mask_drag_active());
    ASSERT_EQ(payloads.lists.size(), 3u) << "two steps and the end";
    for (const auto& list : payloads.lists) {
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].name, "left");
        EXPECT_DOUBLE_EQ(list[0].cx, 0.25) << "the other mask is sent unchanged";
        EXPECT_EQ(list[1].name, "right");
    }
    const IntensityMask& moved = payloads.lists.back()[1];
    EXPECT_NEAR(moved.cx, 0.8, 1e-9);
    EXPECT_NEAR(moved.cy, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(moved.width, 0.15);
    EXPECT_NE(payloads.lists[1][1].id, payloads.lists[2][1].id) << "every list carries new ids";
    // The box is drawn where the payload says.
    QQuickItem* box = bl::test::find_item(rig.view.get(), "maskBox_1");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(wait_until([&] {
        const QPointF c = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
        return std::abs(c.x() - 0.8 * CanvasRig::WIDTH) < 1.0 && std::abs(c.y() - 0.5 * CanvasRig::HEIGHT) < 1.0;
    }));

    // Its bottom-right corner, now at (0.875, 0.55), pulled out to (0.9, 0.6): twice the offset
    // from the centre in each direction.
    payloads.lists.clear();
    const QPoint corner = CanvasRig::pixel(0.875, 0.55);
    rig.press(corner);
    rig.move(CanvasRig::pixel(0.9, 0.6));
    rig.release(CanvasRig::pixel(0.9, 0.6));
    ASSERT_EQ(payloads.lists.size(), 2u);
    const IntensityMask& grown = payloads.lists.back()[1];
    EXPECT_NEAR(grown.width, 0.2, 1.0 / CanvasRig::WIDTH);
    EXPECT_NEAR(grown.height, 0.2, 1.0 / CanvasRig::HEIGHT);
    EXPECT_NEAR(grown.cx, 0.8, 1e-9) << "the centre stays";
    EXPECT_EQ(selected.count(), 1) << "the selected mask is not announced again";

    // The rotation handle (top side, 28 px above the top edge) swung to straight right of the
    // centre: a quarter turn clockwise, snapped to 90.
    const double top = 0.5 * CanvasRig::HEIGHT - 0.1 * CanvasRig::HEIGHT - 28;
    const QPoint handle(int(std::lround(0.8 * CanvasRig::WIDTH)), int(std::lround(top)));
    ASSERT_EQ(rig.bridge->maskHitAt(handle.x() / double(CanvasRig::WIDTH), handle.y() / double(CanvasRig::HEIGHT)),
              "1:rot");
    payloads.lists.clear();
    rig.press(handle);
    rig.move(handle + QPoint(60, 40));
    const QPoint right(int(std::lround(0.8 * CanvasRig::WIDTH + 120)), int(std::lround(0.5 * CanvasRig::HEIGHT + 2)));
    rig.move(right);
    rig.release(right);
    ASSERT_FALSE(payloads.lists.empty());
    EXPECT_DOUBLE_EQ(payloads.lists.back()[1].rotation, 90.0);
    ASSERT_TRUE(wait_until([&] { return std::abs(box->rotation() - 90.0) < 1e-9; }));

    // A press beside every mask clears the selection and drags nothing.
    payloads.lists.clear();
    rig.click(CanvasRig::pixel(0.05, 0.05));
    EXPECT_EQ(rig.bridge->mask_selected(), -1);
    EXPECT_TRUE(payloads.lists.empty());
}

TEST(CanvasMaskDrag, DragMathsFollowsTheWorkedCases)
{
    CanvasRig rig;
    HomeCanvasBridge& b = *rig.bridge;
    b.setViewportSize(800, 600);
    auto& model = rig.page.canvas();
    Payloads payloads(model);
    const auto one = [&](double rotation) { model.set_intensity_masks({mask_at(0.5, 0.5, "m", rotation)}); };
    const auto rec = [&] { return b.mask_records()[0]; };
    const auto drag = [&](const char* handle, double sx, double sy, double tx, double ty) {
        b.maskBeginDrag(0, handle, sx, sy);
        b.maskUpdateDrag(tx, ty);
        b.maskEndDrag();
    };

    struct Case {
        double rotation;
        const char* handle;
        double sx, sy, tx, ty;
        const char* key;
        double want;
    };
    const Case cases[] = {
        {0, "body", 0.5, 0.5, 0.9, 0.5, "cx", 0.9},
        {0, "body", 0.2, 0.5, 1.0, 0.5, "cx", 1.0},  // the centre stops at the border
        {0, "br", 0.5, 0.5, 0.6, 0.55, "width", 0.2},
        {0, "br", 0.5, 0.5, 0.6, 0.55, "height", 0.1},
        {0, "tl", 0.5, 0.5, 0.6, 0.55, "width", 0.02},  // across the centre: the smallest size
        {0, "tl", 0.5, 0.5, 0.6, 0.55, "height", 0.02},
        {90, "tr", 0.5375, 0.6, 0.5375, 0.6, "width", 0.15},
        {90, "tr", 0.5375, 0.6, 0.55, 0.65, "width", 0.225},
        {90, "tr", 0.5375, 0.6, 0.55, 0.65, "height", 80.0 / 600.0},
        {90, "tr", 0.5375, 0.6, 0.5, 0.6, "height", 0.02},
        {0, "rot", 0.7, 0.5, 0.5, 0.8, "rotation", 90.0},
        {0, "sideways", 0.5, 0.5, 0.9, 0.9, "cx", 0.5},  // an unknown handle changes nothing
    };
    for (const Case& c : cases) {
        one(c.rotation);
        drag(c.handle, c.sx, c.sy, c.tx, c.ty);
        EXPECT_NEAR(rec()[c.key].get<double>(), c.want, 1e-9) << c.handle << " " << c.key;
    }

    // The snap: within 5 degrees of a multiple of 45 (5 included), stored in 0 <= r < 360. The
    // boundaries on the one snap feeds and masks share; a few turns through the drag itself, whose
    // rotation handle starts straight right of the centre, so the pointer's angle is the turn.
    const std::pair<double, double> snaps[] = {{3.0, 0.0},   {5.0, 0.0},   {5.1, 5.1},     {40.0, 45.0},
                                               {50.0, 45.0}, {50.1, 50.1}, {354.9, 354.9}, {355.0, 0.0},
                                               {357.0, 0.0}, {-3.0, 0.0},  {-10.0, 350.0}, {400.0, 45.0}};
    for (const auto& [turn, stored] : snaps)
        EXPECT_DOUBLE_EQ(bl::home_canvas_internal::snap_rotation(turn), stored) << turn;
    for (const auto& [turn, stored] : {std::pair{40.0, 45.0}, {-10.0, 350.0}, {120.0, 120.0}, {-93.0, 270.0}}) {
        one(0.0);
        const double r = turn * std::numbers::pi / 180.0;
        // Viewport pixels around the centre (400, 300), 200 px out.
        drag("rot", 0.75, 0.5, (400 + 200 * std::cos(r)) / 800.0, (300 + 200 * std::sin(r)) / 600.0);
        EXPECT_NEAR(rec()["rotation"].get<double>(), stored, 1e-6) << turn;
    }

    // Begin and end without a step: one list, unchanged, and no masks notify; a step where the
    // begin was still announces both.
    one(0.0);
    payloads.lists.clear();
    QSignalSpy changed(&b, &HomeCanvasBridge::_masksChanged);
    b.maskSelectAt(0);
    changed.clear();
    b.maskBeginDrag(0, "body", 0.5, 0.5);
    b.maskEndDrag();
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(payloads.lists.size(), 1u);
    EXPECT_DOUBLE_EQ(payloads.lists[0][0].cx, 0.5);
    b.maskBeginDrag(0, "body", 0.5, 0.5);
    b.maskUpdateDrag(0.5, 0.5);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(payloads.lists.size(), 2u);

    // A list from the masks window during the drag is dropped; leaving mask-edit mode ends the
    // drag without a last list, so a late end sends nothing.
    model.set_intensity_masks({mask_at(0.1, 0.1, "other"), mask_at(0.2, 0.2, "more")});
    EXPECT_EQ(b.mask_records().size(), 1u);
    model.set_mask_edit(true);
    model.set_mask_edit(false);
    EXPECT_FALSE(b.mask_drag_active());
    b.maskEndDrag();
    b.maskUpdateDrag(0.9, 0.9);
    EXPECT_EQ(payloads.lists.size(), 2u);
    // Out-of-range begins do nothing; a pointer that is not a number counts as 0.
    b.maskBeginDrag(1, "body", 0.5, 0.5);
    b.maskBeginDrag(-1, "body", 0.5, 0.5);
    EXPECT_FALSE(b.mask_drag_active());
    b.maskBeginDrag(0, "body", 0.5, 0.5);
    b.maskUpdateDrag(std::numeric_limits<double>::quiet_NaN(), 0.5);
    EXPECT_DOUBLE_EQ(rec()["cx"].get<double>(), 0.0);
    b.maskEndDrag();
}

TEST(CanvasBridgeClamp, LimitsToTheCanvasAndCountsNotANumberAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {{0.25, 0.25}, {-0.5, 0.0}, {1.5, 1.0},
                                               {nan, 0.0},   {inf, 1.0},  {-inf, 0.0}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(HomeCanvasBridge::_clamp(in), out) << in;

    // Through a slot: a tracker at the left border is hit by a pointer whose x is not a number.
    CanvasRig rig;
    rig.bridge->setViewportSize(800, 600);
    rig.page.canvas().set_trackers({"L", "R"});
    rig.page.canvas().set_trackers_live(true);
    rig.page.canvas().set_tracker_position("L", 0.0, 0.5);
    rig.page.canvas().set_tracker_position("R", 1.0, 0.5);
    EXPECT_EQ(rig.bridge->hitTrackerAt(nan, 0.5), "L");
}

}  // namespace
