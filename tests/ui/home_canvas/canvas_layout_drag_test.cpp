// Layout editing on the real home canvas QML, offscreen: feeds moved, resized and cropped with the
// mouse, the model's rect, the page's zone and the drawn tile agreeing afterwards; the crop guard's
// question, a question replaced by another, a crop drag dropped by the end of layout editing, the
// corner resize's minimum size and a context action answered after the feeds were reloaded.

#include "canvas_rig.h"

#include <QSignalSpy>

namespace {

using bl::json::Value;
using bl::test::CanvasRig;
using bl::test::wait_until;

constexpr double PIXEL = 1.0 / CanvasRig::HEIGHT;

struct LayoutRig : CanvasRig {
    ::testing::AssertionResult start()
    {
        if (auto shown = show(); !shown)
            return shown;
        page.enter_layout_edit();
        if (!wait_until([&] { return bridge->interactionMode() == "layout_edit"; }))
            return ::testing::AssertionFailure() << "not in layout editing";
        return ::testing::AssertionSuccess();
    }
    QRectF rect(const std::string& zone) { return page.canvas().get_feed_item(zone)->canvas_rect_frac(); }
    bl::home::FeedCrop crop(const std::string& zone) { return page.canvas().get_feed_item(zone)->crop; }
    // The zone's rect as the page stores it for the project.
    QRectF stored_rect(const std::string& zone)
    {
        for (const auto& z : page.zones())
            if (z.value("id", std::string()) == zone) {
                const Value& r = z.at("canvas_rect");
                return QRectF(r.at("x").get<double>(), r.at("y").get<double>(), r.at("w").get<double>(),
                              r.at("h").get<double>());
            }
        return {};
    }
    // The tile as drawn, canvas-normalised.
    QRectF drawn_rect(const std::string& zone)
    {
        QQuickItem* tile = bl::test::find_item(view.get(), ("feedTile_" + zone).c_str());
        if (!tile)
            return {};
        return QRectF(tile->x() / WIDTH, tile->y() / HEIGHT, tile->width() / WIDTH, tile->height() / HEIGHT);
    }
    // Answers the canvas's open confirmation with its button.
    ::testing::AssertionResult answer(const char* button)
    {
        QQuickItem* b = bl::test::find_item(view.get(), button);
        if (!b || !wait_until([&] { return b->isVisible(); }))
            return ::testing::AssertionFailure() << button << " not shown";
        click(b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint());
        return ::testing::AssertionSuccess();
    }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mousePress(view.get(), Qt::LeftButton, mods, from);
        move(from + (to - from) / 2);
        move(to);
        QTest::mouseRelease(view.get(), Qt::LeftButton, mods, to);
    }
};

::testing::AssertionResult same_rect(QRectF got, QRectF want, double tol = 1.5 * PIXEL)
{
    if (std::abs(got.x() - want.x()) > tol || std::abs(got.y() - want.y()) > tol ||
        std::abs(got.width() - want.width()) > tol || std::abs(got.height() - want.height()) > tol)
        return ::testing::AssertionFailure()
               << "(" << got.x() << ", " << got.y() << ", " << got.width() << ", " << got.height() << ") want ("
               << want.x() << ", " << want.y() << ", " << want.width() << ", " << want.height() << ")";
    return ::testing::AssertionSuccess();
}

TEST(CanvasLayoutDrag, MoveAndCornerResizeWithTheMouseAgreeInModelZoneAndTile)
{
    LayoutRig rig;
    ASSERT_TRUE(rig.start());
    QSignalSpy layout_changed(&rig.page.canvas(), &bl::home::HomeCanvasModel::feed_layout_changed);

    // B (0.55, 0.1, 0.4, 0.8) moved 40 px left and 20 px down by its body.
    rig.drag(CanvasRig::pixel(0.75, 0.5), CanvasRig::pixel(0.75, 0.5) + QPoint(-40, 20));
    const QRectF moved(0.55 - 40.0 / CanvasRig::WIDTH, 0.1 + 20.0 / CanvasRig::HEIGHT, 0.4, 0.8);
    EXPECT_TRUE(same_rect(rig.rect("B"), moved));
    EXPECT_EQ(layout_changed.count(), 1);
    EXPECT_EQ(rig.page.canvas().selected_zone_id(), "B");
    ASSERT_TRUE(wait_until([&] { return same_rect(rig.drawn_rect("B"), rig.rect("B"), 0.5 * PIXEL); }));
    EXPECT_TRUE(same_rect(rig.stored_rect("B"), rig.rect("B"), 1e-9));

    // Its bottom-right corner dragged inwards: uniform scale about the top-left corner.
    const QRectF before = rig.rect("B");
    const QPoint corner = CanvasRig::pixel(before.right(), before.bottom());
    rig.drag(corner, corner + QPoint(-80, -45));
    const QRectF after = rig.rect("B");
    EXPECT_TRUE(same_rect(QRectF(after.topLeft(), QSizeF(0, 0)), QRectF(before.topLeft(), QSizeF(0, 0))));
    EXPECT_LT(after.width(), before.width());
    EXPECT_NEAR(after.width() / after.height(), before.width() / before.height(), 1e-9);
    EXPECT_EQ(layout_changed.count(), 2);
    ASSERT_TRUE(wait_until([&] { return same_rect(rig.drawn_rect("B"), after, 0.5 * PIXEL); }));
    EXPECT_TRUE(same_rect(rig.stored_rect("B"), after, 1e-9));

    // A right-click on B offers its actions; Bring to Front raises it above A.
    rig.page.canvas().apply_feed_z_order("B", "back");
    rig.click(CanvasRig::pixel(after.center().x(), after.center().y()), Qt::RightButton);
    QQuickItem* front = bl::test::find_item(rig.view.get(), "layoutAction_bring_front");
    ASSERT_TRUE(front && wait_until([&] { return front->isVisible(); }));
    rig.click(front->mapToScene(QPointF(front->width() / 2, front->height() / 2)).toPoint());
    ASSERT_TRUE(wait_until(
        [&] { return rig.page.canvas().get_feed_item("B")->z_order > rig.page.canvas().get_feed_item("A")->z_order; }));
}

TEST(CanvasLayoutDrag, CornerResizeOfAFeedReachingBeyondTheCanvasKeepsAMinimumSize)
{
    LayoutRig rig;
    ASSERT_TRUE(rig.start());
    // The fixed corner (bottom right) lies beyond the canvas; the dragged top-left goes far right.
    rig.page.canvas().apply_feed_rect("B", QRectF(0.8, 0.2, 0.4, 0.3));
    rig.bridge->beginLayoutDrag("B", "corner_0", 0.8, 0.2);
    rig.bridge->updateLayoutDrag(1.0, 0.2, false);
    rig.bridge->endLayoutDrag();
    const QRectF r = rig.rect("B");
    EXPECT_GE(r.width(), 0.05 - 1e-9);
    EXPECT_GE(r.height(), 0.05 - 1e-9);
    EXPECT_LE(r.right(), 1.0 + 1e-9);
}

TEST(CanvasLayoutDrag, CropOfACalibratedFeedAsksAndCancelPutsTheCropBack)
{
    LayoutRig rig;
    ASSERT_TRUE(rig.start());
    QSignalSpy asked(rig.bridge, &bl::HomeCanvasBridge::confirmRequested);
    QSignalSpy layout_changed(&rig.page.canvas(), &bl::home::HomeCanvasModel::feed_layout_changed);

    // A's left edge (x 0.05) grabbed with Alt, 3 px inside, and dragged 40 px in: 40 / 320 more crop.
    const QPoint edge = CanvasRig::pixel(0.05, 0.5) + QPoint(3, 0);
    rig.drag(edge, edge + QPoint(40, 0), Qt::AltModifier);
    EXPECT_NEAR(rig.crop("A").left, 40.0 / 320.0, 1e-9);
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toString(), "Reset Mesh?");
    EXPECT_EQ(asked.at(0).at(3).toString(), "warning");
    EXPECT_EQ(layout_changed.count(), 0) << "the zones keep the former crop until the answer";

    ASSERT_TRUE(rig.answer("canvasConfirmCancel"));
    ASSERT_TRUE(wait_until([&] { return rig.crop("A") == bl::home::FeedCrop{}; }));
    EXPECT_GE(layout_changed.count(), 1);
    const int announced = layout_changed.count();
    EXPECT_EQ(rig.stored_mesh("A").size(), 3u);

    // B has no mesh: its crop stands without a question.
    const QPoint b_edge = CanvasRig::pixel(0.95, 0.5) - QPoint(3, 0);
    rig.drag(b_edge, b_edge - QPoint(32, 0), Qt::AltModifier);
    EXPECT_NEAR(rig.crop("B").right, 32.0 / 320.0, 1e-9);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(layout_changed.count(), announced + 1);
}

TEST(CanvasLayoutDrag, AnUnansweredCropNeverStandsWhenItsQuestionOrDragIsDropped)
{
    LayoutRig rig;
    ASSERT_TRUE(rig.start());
    const QPoint edge = CanvasRig::pixel(0.05, 0.5) + QPoint(3, 0);

    // A second question replaces the crop's: the crop is taken back, not left unconfirmed.
    rig.drag(edge, edge + QPoint(40, 0), Qt::AltModifier);
    ASSERT_GT(rig.crop("A").left, 0.0);
    rig.bridge->requestContextMenuAction("A", "flip_h");
    EXPECT_EQ(rig.crop("A"), bl::home::FeedCrop{});
    ASSERT_TRUE(rig.answer("canvasConfirmCancel"));
    EXPECT_FALSE(rig.page.canvas().get_feed_item("A")->flip_h);

    // Layout editing ended mid crop drag: crop and its mesh preview go.
    QTest::mousePress(rig.view.get(), Qt::LeftButton, Qt::AltModifier, edge);
    rig.move(edge + QPoint(20, 0));
    rig.move(edge + QPoint(40, 0));
    ASSERT_GT(rig.crop("A").left, 0.0);
    rig.bridge->finishLayoutEdit();
    EXPECT_TRUE(rig.bridge->layout_drag().is_null());
    EXPECT_EQ(rig.crop("A"), bl::home::FeedCrop{});
    QTest::mouseRelease(rig.view.get(), Qt::LeftButton, Qt::AltModifier, edge + QPoint(40, 0));
    EXPECT_EQ(rig.crop("A"), bl::home::FeedCrop{});
}

TEST(CanvasLayoutDrag, AFlipAnsweredAfterTheFeedsWereReloadedActsOnTheReloadedFeed)
{
    LayoutRig rig;
    ASSERT_TRUE(rig.start());
    QSignalSpy asked(rig.bridge, &bl::HomeCanvasBridge::confirmRequested);
    rig.bridge->requestContextMenuAction("A", "flip_h");
    ASSERT_EQ(asked.count(), 1);
    // A project reload meanwhile: the canvas drops its feed records and builds new ones.
    const Value zones = rig.page.zones();
    rig.page.set_zones(Value::array());
    rig.page.set_zones(zones);
    ASSERT_FALSE(rig.page.canvas().get_feed_item("A")->flip_h);
    rig.bridge->handleConfirmAccepted();
    EXPECT_TRUE(rig.page.canvas().get_feed_item("A")->flip_h);
}

}  // namespace
