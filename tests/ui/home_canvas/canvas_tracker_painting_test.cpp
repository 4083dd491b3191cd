// The tracker crosses of a show with more trackers than the canvas keeps items for: the ones
// beneath the last items are painted in one item, in the items' look and order, from the bridge's
// rows, and a cross under the pointer or dragged is lifted into an item of its own.

#include "canvas_rig.h"

#include <QImage>
#include <QPointer>
#include <QSignalSpy>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using bl::HomeCanvasBridge;
using bl::test::CanvasRig;
using bl::test::wait_until;

constexpr int ITEMS = HomeCanvasBridge::TRACKER_ITEMS;

std::string tracker(int i) { return "T" + std::to_string(i); }

std::vector<std::string> trackers(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(tracker(i));
    return out;
}

QImage grab(CanvasRig& rig) { return rig.view->grabWindow().convertToFormat(QImage::Format_RGB32); }

bool near(QRgb a, QColor b, int tolerance = 8)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// Whether a cross of that colour is drawn at the pixel: both arms, 12 pixels out, where neither
// the ring nor the label reaches.
bool cross_at(const QImage& img, QPoint c, QColor colour)
{
    return near(img.pixel(c.x() - 12, c.y()), colour) && near(img.pixel(c.x(), c.y() + 12), colour) &&
           near(img.pixel(c.x(), c.y() - 12), colour);
}

// Hidden, unplaced trackers fill the rows the canvas keeps as items, so the first rows, the ones
// the tests place, are painted.
struct ManyTrackers {
    CanvasRig rig;
    QQuickItem* painting = nullptr;
    QObject* crosses = nullptr;

    explicit ManyTrackers(int painted)
    {
        auto& model = rig.page.canvas();
        model.set_trackers(trackers(painted + ITEMS));
        std::vector<std::pair<std::string, bool>> hidden;
        for (int i = painted; i < painted + ITEMS; ++i)
            hidden.emplace_back(tracker(i), false);
        model.set_tracker_visibility_map(hidden);
        model.set_trackers_live(true);
    }
    ::testing::AssertionResult show()
    {
        if (auto shown = rig.show(); !shown)
            return shown;
        painting = bl::test::find_item(rig.view.get(), "trackerPainting");
        crosses = rig.view->findChild<QObject*>(QStringLiteral("trackerCrosses"));
        if (!painting || !crosses)
            return ::testing::AssertionFailure() << "no painting or no crosses";
        return ::testing::AssertionSuccess();
    }
    bool item(int i) { return bl::test::find_item(rig.view.get(), ("trackerCross_" + tracker(i)).c_str()) != nullptr; }
    int painted() const { return painting->property("count").toInt(); }
};

TEST(CanvasTrackerPainting, ASmallShowHasEveryCrossAnItemAndPaintsNothing)
{
    CanvasRig rig;
    rig.page.canvas().set_trackers(trackers(ITEMS));
    ASSERT_TRUE(rig.show());
    QObject* crosses = rig.view->findChild<QObject*>(QStringLiteral("trackerCrosses"));
    QQuickItem* painting = bl::test::find_item(rig.view.get(), "trackerPainting");
    ASSERT_TRUE(crosses && painting);
    EXPECT_EQ(crosses->property("count").toInt(), ITEMS);
    EXPECT_EQ(painting->property("count").toInt(), 0);
    EXPECT_FALSE(painting->flags() & QQuickItem::ItemHasContents) << "no texture for an empty painting";
    EXPECT_TRUE(bl::test::find_item(rig.view.get(), "trackerCross_T0"));

    // A move of one of them touches no painting.
    auto* painted = qobject_cast<QAbstractItemModel*>(rig.bridge->trackerPaintedModel());
    ASSERT_TRUE(painted);
    QSignalSpy repaint(painted, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(painted, &QAbstractItemModel::modelReset);
    rig.page.canvas().set_tracker_position("T0", 0.3, 0.3);
    EXPECT_EQ(repaint.count() + reset.count(), 0);
}

// Each painted cross where its row has it and in its colour, after moves, colour changes, hiding
// and showing; a later row is drawn over an earlier one and the items over the painting.
TEST(CanvasTrackerPainting, ThePaintedCrossesFollowTheirRecords)
{
    ManyTrackers show(3);
    auto& model = show.rig.page.canvas();
    model.set_tracker_position("T0", 0.25, 0.5);
    model.set_tracker_color("T0", {250, 20, 20});
    model.set_tracker_position("T1", 0.75, 0.5);
    model.set_tracker_color("T1", {20, 240, 20});
    model.set_tracker_position("T2", 0.75, 0.5);
    model.set_tracker_color("T2", {20, 20, 250});
    model.set_tracker_visibility("T2", false);
    ASSERT_TRUE(show.show());
    EXPECT_EQ(show.crosses->property("count").toInt(), ITEMS);
    EXPECT_EQ(show.painted(), 3);
    EXPECT_FALSE(show.item(0) || show.item(1) || show.item(2)) << "the first rows are painted";
    EXPECT_TRUE(show.item(3) && show.item(3 + ITEMS - 1));

    const QPoint a = CanvasRig::pixel(0.25, 0.5);
    const QPoint b = CanvasRig::pixel(0.75, 0.5);
    const QPoint c = CanvasRig::pixel(0.5, 0.3);
    const QColor red(250, 20, 20), green(20, 240, 20), blue(20, 20, 250), yellow(240, 220, 10);
    const QImage before = grab(show.rig);
    EXPECT_FALSE(cross_at(before, c, red)) << "nothing drawn where T0 goes";

    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::pair<QPoint, QColor>> drawn;
        std::vector<std::pair<QPoint, QColor>> gone;
    } steps[] = {
        {"as loaded: T2 hidden over T1", [] {}, {{a, red}, {b, green}}, {{b, blue}}},
        {"T2 shown: the later row on top", [&] { model.set_tracker_visibility("T2", true); }, {{a, red}, {b, blue}},
         {{b, green}}},
        {"T0 moved", [&] { model.set_tracker_position("T0", 0.5, 0.3); }, {{c, red}}, {{a, red}}},
        {"T0 recoloured", [&] { model.set_tracker_color("T0", {240, 220, 10}); }, {{c, yellow}}, {{c, red}}},
        {"an item over the painting", [&] {
             model.set_tracker_visibility(tracker(3), true);
             model.set_tracker_position(tracker(3), 0.5, 0.3);
             model.set_tracker_color(tracker(3), {20, 240, 20});
         },
         {{c, green}}, {{c, yellow}}},
        {"the painted rows dropped: nothing painted", [&] {
             std::vector<std::string> kept = trackers(3 + ITEMS);
             kept.erase(kept.begin(), kept.begin() + 3);
             model.set_trackers(kept);
         },
         {{c, green}}, {{b, blue}, {c, yellow}}},
    };
    for (const auto& step : steps) {
        step.change();
        const auto drawn_as_told = [&] {
            const QImage img = grab(show.rig);
            for (const auto& [at, colour] : step.drawn)
                if (!cross_at(img, at, colour))
                    return false;
            for (const auto& [at, colour] : step.gone)
                if (cross_at(img, at, colour))
                    return false;
            return true;
        };
        EXPECT_TRUE(wait_until(drawn_as_told)) << step.what;
    }
}

// A load hands every tracker the colour it already shows: no row changes, yet the painting and
// the list's readers hear of it as of any colour, painted cross or item alike.
TEST(CanvasTrackerPainting, AColourATrackerAlreadyHasChangesNoRowButIsAnnounced)
{
    ManyTrackers show(2);
    auto& model = show.rig.page.canvas();
    HomeCanvasBridge& b = *show.rig.bridge;
    auto* rows = qobject_cast<QAbstractItemModel*>(b.trackerModel());
    auto* items = qobject_cast<QAbstractItemModel*>(b.trackerItemModel());
    auto* painted = qobject_cast<QAbstractItemModel*>(b.trackerPaintedModel());
    ASSERT_TRUE(rows && items && painted);
    const struct {
        const char* what;
        int tracker;
        bool is_painted;
    } cases[] = {{"a painted cross", 0, true}, {"an item", 2, false}};
    for (const auto& c : cases) {
        const std::string name = tracker(c.tracker);
        model.set_tracker_color(name, {20, 240, 20});
        const QVariantList before = b.property("trackers").toList();
        QSignalSpy row_data(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy item_data(items, &QAbstractItemModel::dataChanged);
        QSignalSpy repaint(painted, &QAbstractItemModel::dataChanged);
        QSignalSpy listed(&b, &HomeCanvasBridge::_trackersChanged);

        model.set_tracker_color(name, {20, 240, 20});

        EXPECT_EQ(row_data.count() + item_data.count(), 0) << c.what;
        ASSERT_EQ(repaint.count(), c.is_painted ? 1 : 0) << c.what;
        if (c.is_painted)
            EXPECT_EQ(repaint.first()[0].value<QModelIndex>().row(), c.tracker) << c.what;
        EXPECT_EQ(listed.count(), 1) << c.what;
        EXPECT_EQ(b.property("trackers").toList(), before) << c.what;

        // Another colour still reaches the row.
        model.set_tracker_color(name, {250, 20, 20});
        EXPECT_EQ(rows->data(rows->index(c.tracker, 0), rows->roleNames().key("color")).toString(), "#fa1414")
            << c.what;
    }
}

// The pointer over a painted cross lifts it into an item, which a drag then moves without the
// painting of the others being made again; off it, the cross goes back into the painting where
// it was dropped. Free move lifts its cross too.
TEST(CanvasTrackerPainting, ACrossUnderThePointerOrDraggedIsAnItem)
{
    ManyTrackers show(2);
    auto& model = show.rig.page.canvas();
    HomeCanvasBridge& b = *show.rig.bridge;
    model.set_tracker_position("T0", 0.25, 0.5);
    model.set_tracker_color("T0", {250, 20, 20});
    model.set_tracker_position("T1", 0.75, 0.5);
    ASSERT_TRUE(show.show());
    ASSERT_EQ(show.painted(), 2);
    const std::vector<int> last_rows = b.tracker_item_rows();

    show.rig.move(QPoint(205, 225));
    ASSERT_TRUE(wait_until([&] { return show.item(0); })) << "hovered, T0 is an item";
    EXPECT_EQ(show.painted(), 1);
    EXPECT_EQ(b.tracker_item_rows().front(), 0);
    const QPointer<QQuickItem> lifted = bl::test::find_item(show.rig.view.get(), "trackerCross_T0");

    auto* painted = qobject_cast<QAbstractItemModel*>(b.trackerPaintedModel());
    ASSERT_TRUE(painted);
    QSignalSpy repaint(painted, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(painted, &QAbstractItemModel::modelReset);
    QSignalSpy moved(&model, &bl::home::HomeCanvasModel::tracker_moved);
    show.rig.press(QPoint(205, 225));
    for (int i = 1; i <= 10; ++i)
        show.rig.move(QPoint(205 + 10 * i, 225 - 5 * i));
    EXPECT_EQ(moved.count(), 10);
    EXPECT_EQ(repaint.count() + reset.count(), 0) << "the drag moves the item alone";
    EXPECT_TRUE(lifted && bl::test::find_item(show.rig.view.get(), "trackerCross_T0") == lifted.data())
        << "one item all through the drag";
    show.rig.release(QPoint(305, 175));
    EXPECT_TRUE(show.item(0)) << "still under the pointer";

    // Off every cross: back into the painting, drawn where it was dropped.
    show.rig.move(QPoint(600, 400));
    ASSERT_TRUE(wait_until([&] { return !show.item(0); }));
    EXPECT_EQ(b.tracker_item_rows(), last_rows);
    EXPECT_EQ(show.painted(), 2);
    const QPoint dropped(305, 175);
    EXPECT_TRUE(wait_until([&] { return cross_at(grab(show.rig), dropped, QColor(250, 20, 20)); }));

    // Free move: its cross is an item until it ends, wherever the pointer is.
    b.toggleFreeMove("T1");
    b.setTrackerHover("");
    EXPECT_TRUE(wait_until([&] { return show.item(1); }));
    b.exitFreeMove();
    EXPECT_TRUE(wait_until([&] { return !show.item(1); }));
}

// A cross looks the same painted as it does as an item: arms, ring and label on the same pixels,
// to within the edges that the two ways of drawing smooth differently, at a whole pixel and between.
TEST(CanvasTrackerPainting, APaintedCrossLooksAsItsItem)
{
    const QColor red(250, 20, 20);
    for (const double nx : {0.5, 0.5 + 0.3 / CanvasRig::WIDTH}) {
        SCOPED_TRACE(nx);
        ManyTrackers show(1);
        show.rig.page.canvas().set_tracker_position("T0", nx, 0.5);
        show.rig.page.canvas().set_tracker_color("T0", {250, 20, 20});
        ASSERT_TRUE(show.show());
        const QPoint centre = CanvasRig::pixel(nx, 0.5);
        ASSERT_TRUE(wait_until([&] { return cross_at(grab(show.rig), centre, red); }));
        const QImage painted = grab(show.rig);
        show.rig.bridge->setTrackerHover("T0");
        ASSERT_TRUE(wait_until([&] { return show.item(0) && show.painted() == 0; }));
        const QImage item = grab(show.rig);
        // The cross's box and its label's, right of it and above.
        const QRect box(centre.x() - 20, centre.y() - 40, 100, 60);
        int both = 0;
        int either = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const bool p = near(painted.pixel(x, y), red, 60);
                const bool q = near(item.pixel(x, y), red, 60);
                both += p && q;
                either += p || q;
            }
        EXPECT_GT(either, 150) << "a cross and a label drawn";
        EXPECT_GE(both, either * 85 / 100) << both << " of " << either << " pixels drawn by both";
    }
}

}  // namespace
