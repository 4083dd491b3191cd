// The mask overlay of the canvas bridge on the real home page and canvas model: the mask list the
// model forwards, mask-edit mode with the interaction mode following, where a mask's rotation
// handle sits and is hit, and the masks drawn by the real canvas QML.

#include "canvas_rig.h"

#include "core/intensity_masks/intensity_masks.h"

#include <QSignalSpy>

namespace {

using bl::HomeCanvasBridge;
using bl::intensity_masks::IntensityMask;
using bl::json::Value;
using bl::test::CanvasRig;

// Only the name and centre are set. Width, height, rotation and feather keep the struct's
// defaults, and the pixel positions worked out in the tests below depend on them: in an 800 x 600
// viewport the default box is 120 x 60 pixels.
IntensityMask mask_at(double cx, double cy, const std::string& name = "m")
{
    IntensityMask m;
    m.name = name;
    m.cx = cx;
    m.cy = cy;
    return m;
}

TEST(CanvasMaskView, ListBecomesRecordsAndAFailingListLeavesTheShownOne)
{
    CanvasRig rig;
    HomeCanvasBridge& b = *rig.bridge;
    b.setViewportSize(800, 600);
    // Selected while there are no masks yet. The index is kept without a check against the list,
    // so the list set next arrives with its second record already selected.
    b.apply_runtime_event("select_mask", Value::array({1}));
    QSignalSpy changed(&b, &HomeCanvasBridge::_masksChanged);

    rig.page.canvas().set_intensity_masks({mask_at(0.5, 0.05, "top"), mask_at(0.5, 0.95, "")});
    ASSERT_EQ(changed.count(), 1);
    const Value& got = b.mask_records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["idx"], 0);
    EXPECT_EQ(got[0]["name"], "top");
    EXPECT_EQ(got[1]["name"], "") << "an empty name stays empty";
    EXPECT_EQ(got[0]["selected"], false);
    EXPECT_EQ(got[1]["selected"], true);
    EXPECT_EQ(got[0]["rotHandleBelow"], true) << "no room above";
    EXPECT_EQ(got[1]["rotHandleBelow"], false);
    EXPECT_FALSE(got[0].contains("id"));

    // Map entries: defaults for absent keys and names by position; entries that are no map skipped.
    b.apply_runtime_event("set_intensity_masks",
                          Value::array({Value::array({Value{{"cx", 0.2}}, 7, Value::object()})}));
    // The 7 is dropped, but it still uses up a position: the empty map after it is the third
    // entry, so it becomes "Mask 3" with idx 2 although it is the second record.
    ASSERT_EQ(b.mask_records().size(), 2u);
    const Value& first = b.mask_records()[0];
    EXPECT_EQ(first["name"], "Mask 1");
    EXPECT_EQ(first["cy"], 0.5);
    EXPECT_EQ(first["width"], 0.15);
    EXPECT_EQ(first["height"], 0.1);
    EXPECT_EQ(first["feather"], 0.3);
    EXPECT_EQ(b.mask_records()[1]["name"], "Mask 3");
    EXPECT_EQ(b.mask_records()[1]["idx"], 2);

    // A bad value in a later entry: the event fails and QML keeps a whole list, the previous one.
    const Value before = b.mask_records();
    changed.clear();
    // The first entry is valid and would move a mask to 0.9, so a list filled in place would
    // already be half replaced when "low" throws. Records, QML list and signal count are each
    // checked for that.
    EXPECT_THROW(b.apply_runtime_event("set_intensity_masks",
                                       Value::array({Value::array({Value{{"cx", 0.9}}, Value{{"cy", "low"}}})})),
                 std::exception);
    EXPECT_EQ(b.mask_records(), before);
    EXPECT_EQ(b.masks().size(), 2);
    EXPECT_EQ(changed.count(), 0);

    // Selection by event: no range check, always announced.
    b.apply_runtime_event("select_mask", Value::array({-1}));
    // The spy was cleared before the failing event, which added nothing, so this one signal
    // belongs to the selection.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(b.mask_records()[1]["selected"], false);
}

TEST(CanvasMaskView, MaskEditModeMovesTheInteractionModeAndEndsFreeMove)
{
    CanvasRig rig;
    auto& model = rig.page.canvas();
    HomeCanvasBridge& b = *rig.bridge;
    model.set_trackers({"A"});
    model.set_trackers_live(true);
    EXPECT_TRUE(b.trackersInteractive());
    b.toggleFreeMove("A");
    ASSERT_TRUE(b.freeMoveActive());
    // There is no mask to select here, only an index to hold, so that the checks can tell entering
    // mask edit, which keeps it, from leaving, which resets it to -1.
    model.select_mask(0);

    QSignalSpy edit(&b, &HomeCanvasBridge::_maskEditActiveChanged);
    QSignalSpy mode(&b, &HomeCanvasBridge::_interactionModeChanged);
    model.set_mask_edit(true);
    EXPECT_EQ(b.interactionMode(), "mask_edit");
    EXPECT_FALSE(b.trackersInteractive());
    EXPECT_FALSE(b.freeMoveActive()) << "another mode ends free move";
    EXPECT_EQ(b.mask_selected(), 0) << "entering keeps the selection";
    // A repeated call with the same value must stay silent: the counts of 1 below cover both
    // calls.
    model.set_mask_edit(true);
    EXPECT_EQ(edit.count(), 1);
    EXPECT_EQ(mode.count(), 1);

    model.set_mask_edit(false);
    EXPECT_EQ(b.interactionMode(), "none");
    EXPECT_TRUE(b.trackersInteractive());
    EXPECT_EQ(b.mask_selected(), -1);

    // Layout editing outranks mask editing.
    model.set_layout_editing(true);
    // The change to layout_edit has to be finished before the spy is cleared, so that the zero
    // below speaks for the mask-edit call alone.
    b.refresh();
    mode.clear();
    model.set_mask_edit(true);
    EXPECT_TRUE(b.maskEditActive());
    EXPECT_EQ(b.interactionMode(), "layout_edit");
    EXPECT_EQ(mode.count(), 0);
}

TEST(CanvasMaskView, RotationHandleTakesTheSideWithMoreRoomAndIsHitWithinItsRadius)
{
    CanvasRig rig;
    HomeCanvasBridge& b = *rig.bridge;
    b.setViewportSize(800, 600);
    // The handle lies 28 px beyond the edge. A default mask at the centre has its top edge at 300
    // - 30 = 270, so the handle is at 242. With cy 0.05 the centre is at y 30 and the handle goes
    // below, to 30 + 30 + 28 = 88. Turned by 90 at cx 0.95, "above" points right to 760 + 58 =
    // 818, outside the canvas, so it goes to the other side, at 702. Turned by 180, both sides
    // have equal room and "above" points down, to 358.
    const struct {
        Value m;
        double x, y;
        bool below;
    } cases[] = {
        {Value{{"cx", 0.5}, {"cy", 0.5}, {"height", 0.1}}, 400, 242, false},  // tie: above
        {Value::object(), 400, 242, false},
        {Value{{"cy", 0.05}}, 400, 88, true},
        {Value{{"cy", 0.95}}, 400, 512, false},
        {Value{{"cx", 0.95}, {"rotation", 90}}, 702, 300, true},
        {Value{{"rotation", 180}}, 400, 358, false},
    };
    for (const auto& c : cases) {
        const auto [x, y] = b._rotation_handle_px(c.m);
        EXPECT_NEAR(x, c.x, 1e-9) << bl::json::dump(c.m);
        EXPECT_NEAR(y, c.y, 1e-9) << bl::json::dump(c.m);
        EXPECT_EQ(b._rotation_handle_below(c.m), c.below) << bl::json::dump(c.m);
    }

    rig.page.canvas().set_intensity_masks({mask_at(0.5, 0.5)});  // handle at (400, 242)
    // The radius is 22 px and the limit itself still hits; a hundredth of a pixel more misses.
    EXPECT_TRUE(b._hit_test_rotation_handle(0, 400.0 / 800, (242.0 + 22.0) / 600));
    EXPECT_FALSE(b._hit_test_rotation_handle(0, 400.0 / 800, (242.0 + 22.01) / 600));
    EXPECT_FALSE(b._hit_test_rotation_handle(-1, 0.5, 242.0 / 600));
    EXPECT_FALSE(b._hit_test_rotation_handle(1, 0.5, 242.0 / 600));

    // The corners run clockwise on a canvas whose y grows downwards. The order matters: the same
    // square reversed rejects its own middle. An empty list has no side that could rule a point
    // out, so it accepts any point.
    const std::vector<std::pair<double, double>> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(HomeCanvasBridge::_point_in_quad(5, 5, square));
    EXPECT_TRUE(HomeCanvasBridge::_point_in_quad(10, 5, square)) << "edge";
    EXPECT_TRUE(HomeCanvasBridge::_point_in_quad(0, 0, square)) << "corner";
    EXPECT_FALSE(HomeCanvasBridge::_point_in_quad(11, 5, square));
    const std::vector<std::pair<double, double>> reversed(square.rbegin(), square.rend());
    EXPECT_FALSE(HomeCanvasBridge::_point_in_quad(5, 5, reversed));
    EXPECT_TRUE(HomeCanvasBridge::_point_in_quad(99, 99, {}));
}

TEST(CanvasMaskView, MasksAreDrawnWhereTheyLieWithTheHandleInEditMode)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    // The rig's window is 800 x 450, so this mask is 45 px high with its centre at y 27. A handle
    // above would be at 27 - 22.5 - 28 = -23.5, outside the window; below it is at 77.5.
    rig.page.canvas().set_intensity_masks({mask_at(0.25, 0.06)});
    rig.page.canvas().select_mask(0);
    rig.page.canvas().set_mask_edit(true);

    QQuickItem* box = nullptr;
    ASSERT_TRUE(bl::test::wait_until([&] { return (box = bl::test::find_item(rig.view.get(), "maskBox_0")); }));
    const QPointF centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
    EXPECT_NEAR(centre.x(), 0.25 * CanvasRig::WIDTH, 1.0);
    EXPECT_NEAR(centre.y(), 0.06 * CanvasRig::HEIGHT, 1.0);
    QQuickItem* handle = bl::test::find_item(rig.view.get(), "maskRotHandle_0");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->isVisible());
    const QPointF h = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    const auto [hx, hy] = rig.bridge->_rotation_handle_px(rig.bridge->mask_records()[0]);
    EXPECT_NEAR(h.x(), hx, 1.0);
    EXPECT_NEAR(h.y(), hy, 1.0) << "drawn below, where the bridge hit-tests it";
}

TEST(CanvasMaskView, HitStringsPutTheSelectedMasksHandlesFirst)
{
    CanvasRig rig;
    HomeCanvasBridge& b = *rig.bridge;
    b.setViewportSize(800, 600);
    // Mask 0: 120 x 60 pixels about (400, 300), corners (340, 270) .. (460, 330), handle (400, 242).
    // Mask 1 over its right half.
    rig.page.canvas().set_intensity_masks({mask_at(0.5, 0.5), mask_at(0.6, 0.5)});
    EXPECT_EQ(b.maskHitAt(0.5, 0.5), "") << "only in mask-edit mode";
    rig.page.canvas().set_mask_edit(true);
    // Mask 1 spans x 420 to 540, so 400 lies in mask 0 alone and 470 in both. The point (345, 275)
    // is inside mask 0 and near its corner, while (330, 270) is 10 px left of that corner and
    // outside the outline.
    const struct {
        double x, y;
        const char* hit;
    } unselected[] = {
        {400, 300, "0:body"}, {470, 300, "1:body"},  // the later mask wins where they overlap
        {345, 275, "0:tl"},   {330, 270, ""},        // a corner's reach outside the outline is not searched
        {900, 300, ""},                              // clamped to the right edge: no mask there
    };
    for (const auto& c : unselected)
        EXPECT_EQ(b.maskHitAt(c.x / 800, c.y / 600), c.hit) << c.x << ", " << c.y;

    QSignalSpy selected(&rig.page.canvas(), &bl::home::HomeCanvasModel::mask_selected);
    // Selecting the same mask twice is announced twice, and index 5 is ignored, which gives the
    // count of 2.
    b.maskSelectAt(0);
    b.maskSelectAt(0);
    b.maskSelectAt(5);
    EXPECT_EQ(selected.count(), 2) << "every valid call, none out of range";
    EXPECT_EQ(b.mask_records()[0]["selected"], true);
    // This point hit nothing while no mask was selected. Selection makes the mask's handles
    // searched first, without the need to be inside its outline.
    EXPECT_EQ(b.maskHitAt(330.0 / 800, 270.0 / 600), "0:tl") << "the selected mask's corner reaches outside";
    EXPECT_EQ(b.maskHitAt(400.0 / 800, 242.0 / 600), "0:rot");
    EXPECT_EQ(b.maskHitAt(460.0 / 800, 330.0 / 600), "0:br") << "before mask 1 on top of it";
    // Unlike a repeated selection, a repeated clearing is announced once, so the total rises from
    // 2 to 3.
    b.maskSelectAt(-1);
    b.maskSelectAt(-1);
    EXPECT_EQ(selected.count(), 3);
    EXPECT_EQ(selected.last()[0].toInt(), -1);
}

TEST(CanvasMaskView, APressOnTheCanvasSelectsTheMaskUnderIt)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    rig.page.canvas().set_intensity_masks({mask_at(0.3, 0.5), mask_at(0.7, 0.5)});
    rig.page.canvas().set_mask_edit(true);
    QSignalSpy selected(&rig.page.canvas(), &bl::home::HomeCanvasModel::mask_selected);
    // The click goes through the QML to the bridge, and press and release together must announce
    // the selection once.
    rig.click(CanvasRig::pixel(0.7, 0.5));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.last()[0].toInt(), 1);
    EXPECT_EQ(rig.bridge->mask_selected(), 1);
    // Clear of both boxes, which span y 0.45 to 0.55, and of the selected mask's rotation handle
    // above x 0.7, so the press finds nothing and clears the selection.
    rig.click(CanvasRig::pixel(0.5, 0.1));
    EXPECT_EQ(rig.bridge->mask_selected(), -1);
    EXPECT_EQ(selected.last()[0].toInt(), -1);
}

}  // namespace
