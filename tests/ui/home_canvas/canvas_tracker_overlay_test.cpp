// The tracker overlay of the canvas bridge on the real home page and canvas model: the view records
// the tracker drive feeds through the model's runtime events, the positions the model reads back,
// the wheel rise and free move, and the crosses drawn, hit, dragged and raised through the real
// canvas QML with mouse input.

#include "canvas_rig.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include <QPointer>
#include <QSignalSpy>
#include <QWheelEvent>

namespace {

using bl::HomeCanvasBridge;
using bl::json::Value;
using bl::test::CanvasRig;
using bl::test::wait_until;

const Value* record(const HomeCanvasBridge& b, const std::string& name)
{
    for (const auto& r : b.tracker_records())
        if (r.value("name", "") == name)
            return &r;
    return nullptr;
}

TEST(CanvasTrackerOverlay, RuntimeEventsBuildTheViewAndPositionsReadBack)
{
    CanvasRig rig;
    auto& model = rig.page.canvas();
    HomeCanvasBridge& b = *rig.bridge;
    QSignalSpy changed(&b, &HomeCanvasBridge::_trackersChanged);

    model.set_trackers({"A", "B"});
    model.set_tracker_color("B", {1, 2, 255});
    model.set_tracker_position("A", 0.25, 0.75);
    model.set_tracker_rise("A", 900);
    model.set_tracker_visibility_map({{"B", false}});
    EXPECT_EQ(changed.count(), 5);
    ASSERT_EQ(b.trackers().size(), 2);
    EXPECT_EQ(b.trackers()[0].toMap()["color"].toString(), "#f43f5e") << "palette entry 0";

    // Reordered with a new name: the known ones keep what they had, the new one gets defaults.
    model.set_trackers({"B", "A", "C"});
    const Value* a = record(b, "A");
    const Value* bb = record(b, "B");
    const Value* c = record(b, "C");
    ASSERT_TRUE(a && bb && c);
    EXPECT_EQ((*a)["nx"], 0.25);
    EXPECT_EQ((*a)["rise"], 900);
    EXPECT_EQ((*bb)["color"], "#0102ff");
    EXPECT_EQ((*bb)["visible"], false);
    EXPECT_EQ((*c)["color"], "#eab308") << "palette entry of position 2";
    EXPECT_EQ((*c)["nx"], 0.5);

    // The model answers position requests from the bridge; hidden trackers included.
    const auto positions = model.get_tracker_positions();
    ASSERT_TRUE(positions.find("A"));
    EXPECT_DOUBLE_EQ(positions.find("A")->first, 0.25);
    EXPECT_DOUBLE_EQ(positions.find("A")->second, 0.75);
    EXPECT_TRUE(positions.find("B"));

    // A visibility map that changes nothing is silent; one that hides two notifies once.
    changed.clear();
    model.set_tracker_visibility_map({{"B", false}});
    EXPECT_EQ(changed.count(), 0);
    model.set_tracker_visibility_map({{"A", false}, {"C", false}});
    EXPECT_EQ(changed.count(), 1);

    // Bad values raise (the model logs them), and the records stay as they were.
    changed.clear();
    EXPECT_THROW(b.apply_runtime_event("set_tracker_color", Value::array({"A", Value::array({1, 2})})), std::exception);
    EXPECT_THROW(b.apply_runtime_event("set_trackers", Value::array({"not a list"})), std::exception);
    EXPECT_THROW(b.apply_runtime_event("set_tracker_position", Value::array({"A", "left", 0.1})), std::exception);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ((*record(b, "A"))["nx"], 0.25);
    EXPECT_EQ(b.trackers().size(), 3) << "a failing list leaves the old one";

    // Sensitivity is at least 1 and truncated; short and unknown events are dropped.
    b.apply_runtime_event("set_rise_sensitivity", Value::array({0}));
    EXPECT_EQ(b.rise_sensitivity(), 1);
    b.apply_runtime_event("set_rise_sensitivity", Value::array({350.7}));
    EXPECT_EQ(b.rise_sensitivity(), 350);
    b.apply_runtime_event("set_tracker_color", Value::array({"A"}));
    b.apply_runtime_event("no_such_event", Value::array({1}));
    EXPECT_EQ(changed.count(), 0);

    b.shutdown();
    EXPECT_TRUE(b.trackers().isEmpty());
}

// The crosses stand on the row model: it follows every change of the records, and a move changes
// the two position roles of one row, nothing else, while the list's readers still hear of it.
TEST(CanvasTrackerOverlay, TheRowModelFollowsTheRecordsAndAMoveChangesOneRow)
{
    CanvasRig rig;
    auto& model = rig.page.canvas();
    HomeCanvasBridge& b = *rig.bridge;
    auto* rows = qobject_cast<QAbstractItemModel*>(b.trackerModel());
    ASSERT_TRUE(rows);
    model.set_trackers({"A", "B", "C"});
    model.set_tracker_color("B", {1, 2, 255});
    model.set_tracker_visibility_map({{"C", false}});
    model.set_tracker_rise("A", 900);
    const QHash<int, QByteArray> names = rows->roleNames();
    const auto role = [&](const char* key) { return names.key(key, -1); };
    const auto cell = [&](int row, const char* key) { return rows->data(rows->index(row, 0), role(key)); };
    ASSERT_EQ(rows->rowCount(), 3);
    for (const char* key : {"name", "nx", "ny", "color", "visible", "rise", "free_move"})
        EXPECT_GE(role(key), 0) << key;
    EXPECT_EQ(cell(1, "color").toString(), "#0102ff");
    EXPECT_EQ(cell(2, "visible").toBool(), false);
    EXPECT_EQ(cell(0, "rise").toLongLong(), 900);

    QSignalSpy data(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    QSignalSpy listed(&b, &HomeCanvasBridge::_trackersChanged);
    model.set_tracker_position("B", 0.125, 0.875);
    ASSERT_EQ(data.count(), 1);
    EXPECT_EQ(data[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(data[0][1].value<QModelIndex>().row(), 1);
    QList<int> moved_roles = data[0][2].value<QList<int>>();
    std::sort(moved_roles.begin(), moved_roles.end());
    EXPECT_EQ(moved_roles, (QList<int>{role("nx"), role("ny")}));
    EXPECT_EQ(cell(1, "nx").toDouble(), 0.125);
    EXPECT_EQ(cell(1, "ny").toDouble(), 0.875);
    EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0);
    EXPECT_EQ(listed.count(), 1) << "the list's readers still hear of the move";

    // A reorder moves rows and keeps them; a name that goes takes its row.
    model.set_trackers({"C", "B"});
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(cell(0, "name").toString(), "C");
    EXPECT_EQ(cell(1, "nx").toDouble(), 0.125);
}

// What one tracker's event changes is that tracker's row alone: one announcement of that row with
// the roles that changed, no row made, dropped or moved. A repeated name is its first record's, and
// after a new order a name finds its new row.
TEST(CanvasTrackerOverlay, AnEventOfOneTrackerChangesOnlyItsRow)
{
    CanvasRig rig;
    auto& model = rig.page.canvas();
    HomeCanvasBridge& b = *rig.bridge;
    auto* rows = qobject_cast<QAbstractItemModel*>(b.trackerModel());
    ASSERT_TRUE(rows);
    model.set_trackers({"A", "B", "C", "B"});
    const QHash<int, QByteArray> names = rows->roleNames();
    const auto role = [&](const char* key) { return names.key(key, -1); };
    const auto cell = [&](int row, const char* key) { return rows->data(rows->index(row, 0), role(key)); };

    const struct {
        const char* what;
        std::function<void()> event;
        int row;
        const char* role;
        QVariant value;
    } cases[] = {
        {"colour", [&] { model.set_tracker_color("C", {1, 2, 255}); }, 2, "color", "#0102ff"},
        {"colour of a repeated name", [&] { model.set_tracker_color("B", {255, 0, 0}); }, 1, "color", "#ff0000"},
        {"rise", [&] { model.set_tracker_rise("A", 900); }, 0, "rise", 900},
        {"visibility", [&] { model.set_tracker_visibility("C", false); }, 2, "visible", false},
        {"wheel notch", [&] { b.adjustTrackerRise("B", 120); }, 1, "rise", 200},
        {"rise reset", [&] { b.resetTrackerRise("A"); }, 0, "rise", 0},
        {"new order, then a colour",
         [&] {
             model.set_trackers({"C", "A", "B"});
             model.set_tracker_color("A", {0, 0, 16});
         },
         1, "color", "#000010"},
    };
    for (const auto& c : cases) {
        QSignalSpy data(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
        QSignalSpy listed(&b, &HomeCanvasBridge::_trackersChanged);
        const bool reorders = std::string(c.what).starts_with("new order");
        c.event();
        // The reorder itself moves and drops rows: the colour after it is the last announcement.
        ASSERT_GE(data.count(), 1) << c.what;
        if (!reorders) {
            EXPECT_EQ(data.count(), 1) << c.what;
            EXPECT_EQ(inserted.count() + removed.count() + moved.count() + reset.count(), 0) << c.what;
        }
        EXPECT_GE(listed.count(), 1) << c.what << ": the list's readers hear of it";
        const QList<QVariant>& last = data.last();
        EXPECT_EQ(last[0].value<QModelIndex>().row(), c.row) << c.what;
        EXPECT_EQ(last[1].value<QModelIndex>().row(), c.row) << c.what;
        EXPECT_EQ(last[2].value<QList<int>>(), QList<int>{role(c.role)}) << c.what;
        EXPECT_EQ(cell(c.row, c.role), c.value) << c.what;
    }
    EXPECT_EQ(cell(0, "color").toString(), "#0102ff") << "C, moved to the front, kept its colour";
}

// A show's load hands the canvas every tracker's colour and place one by one; the crosses show
// them all once the load is over, though the rows announced them together, not once per tracker.
TEST(CanvasTrackerOverlay, AShowsLoadDrawsEveryCrossInItsColourAndPlace)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    constexpr int TRACKERS = 12;
    Value tracking{{"trackers", Value::array()}, {"tracker_colors", Value::object()}};
    Value positions = Value::object();
    for (int t = 0; t < TRACKERS; ++t) {
        const std::string name = "T" + std::to_string(t);
        tracking["trackers"].push_back(name);
        tracking["tracker_colors"][name] = Value::array({16 * t, 255 - 16 * t, 7});
        positions[name] = Value::array({0.05 + 0.075 * t, 0.9 - 0.07 * t});
    }
    tracking["calibration"] = Value{{"tracker_positions", positions}};
    auto* rows = qobject_cast<QAbstractItemModel*>(rig.bridge->trackerModel());
    ASSERT_TRUE(rows);
    QSignalSpy data(rows, &QAbstractItemModel::dataChanged);

    rig.page.set_project_sections(Value::object(), tracking);

    EXPECT_LT(data.count(), TRACKERS) << "the rows' changes of the load go out together";
    for (int t = 0; t < TRACKERS; ++t) {
        const std::string name = "T" + std::to_string(t);
        QQuickItem* cross = bl::test::find_item(rig.view.get(), ("trackerCross_" + name).c_str());
        ASSERT_TRUE(cross) << name;
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x07", 16 * t, 255 - 16 * t);
        EXPECT_EQ(cross->property("color").toString().toStdString(), colour) << name;
        const QPointF centre = cross->mapToScene(QPointF(cross->width() / 2, cross->height() / 2));
        EXPECT_NEAR(centre.x(), (0.05 + 0.075 * t) * CanvasRig::WIDTH, 1.0) << name;
        EXPECT_NEAR(centre.y(), (0.9 - 0.07 * t) * CanvasRig::HEIGHT, 1.0) << name;
    }
}

TEST(CanvasTrackerOverlay, WheelStepsBecomeRiseDeltasPerNotch)
{
    CanvasRig rig;
    auto& model = rig.page.canvas();
    HomeCanvasBridge& b = *rig.bridge;
    model.set_trackers({"A", "B"});
    QSignalSpy rise(&model, &bl::home::HomeCanvasModel::tracker_rise_changed);
    const auto deltas = [&] {
        std::vector<int> out;
        for (const auto& args : rise)
            out.push_back(args[1].toInt());
        rise.clear();
        return out;
    };

    b.adjustTrackerRise("A", 120);
    EXPECT_EQ(deltas(), std::vector<int>{200});
    for (int i = 0; i < 8; ++i)
        b.adjustTrackerRise("A", 15);
    EXPECT_EQ(deltas(), std::vector<int>{200}) << "eight steps of 15 make one notch";
    b.adjustTrackerRise("A", -240);
    EXPECT_EQ(deltas(), std::vector<int>{-400});
    EXPECT_EQ((*record(b, "A"))["rise"], 0);

    // Pixel deltas: 30 pixels a notch, remainder kept with its sign; the angle of the same step ignored.
    b.adjustTrackerRise("A", 0, 20);
    b.adjustTrackerRise("A", 0, 20);
    EXPECT_EQ(deltas(), std::vector<int>{200});
    b.adjustTrackerRise("A", 120, 5);
    EXPECT_EQ(deltas(), std::vector<int>{}) << "15 pixels: no notch";
    b.adjustTrackerRise("A", 0, 15);
    EXPECT_EQ(deltas(), std::vector<int>{200});

    // Another tracker discards the partial notch; fractions of an angle unit never add up.
    b.adjustTrackerRise("A", 100);
    b.adjustTrackerRise("B", 100);
    for (int i = 0; i < 200; ++i)
        b.adjustTrackerRise("B", 0.9);
    EXPECT_EQ(deltas(), std::vector<int>{});
    b.adjustTrackerRise("NOBODY", 120);
    EXPECT_EQ(deltas(), std::vector<int>{200}) << "a name without a record still reaches the drive";

    QSignalSpy reset(&model, &bl::home::HomeCanvasModel::tracker_rise_reset);
    QSignalSpy changed(&b, &HomeCanvasBridge::_trackersChanged);
    b.resetTrackerRise("B");
    EXPECT_EQ(changed.count(), 0) << "B's rise is 0 already";
    EXPECT_EQ(reset.count(), 1);
    b.resetActiveTrackerRise();  // active: the last wheel owner is not; nothing hovered or dragged
    EXPECT_EQ(reset.count(), 1);
    b.setTrackerHover("A");
    model.reset_active_tracker_rise();
    EXPECT_EQ((*record(b, "A"))["rise"], 0);
    ASSERT_EQ(reset.count(), 2);
    EXPECT_EQ(reset.last()[0].toString(), "A");
}

TEST(CanvasTrackerOverlay, FreeMoveSendsThePositionAtTheTickOnly)
{
    CanvasRig rig;
    auto& model = rig.page.canvas();
    HomeCanvasBridge& b = *rig.bridge;
    model.set_trackers({"A", "B"});
    model.set_tracker_position("A", 0.3, 0.7);
    QSignalSpy moved(&model, &bl::home::HomeCanvasModel::tracker_moved);
    QSignalSpy active(&b, &HomeCanvasBridge::_freeMoveActiveChanged);

    b.toggleFreeMove("A");
    EXPECT_TRUE(b.freeMoveActive());
    EXPECT_EQ(b.active_tracker(), "A");
    EXPECT_EQ((*record(b, "A"))["free_move"], true);
    EXPECT_EQ((*record(b, "B"))["free_move"], false);
    EXPECT_EQ(moved.count(), 0);
    b.tickFreeMove();
    ASSERT_EQ(moved.count(), 1);
    EXPECT_DOUBLE_EQ(moved.last()[1].toDouble(), 0.3);

    b.updateFreeMovePosition(0.1, 0.2);
    b.updateFreeMovePosition(1.5, -0.3);
    EXPECT_EQ(moved.count(), 1) << "positions go out with the tick";
    b.tickFreeMove();
    ASSERT_EQ(moved.count(), 2);
    EXPECT_DOUBLE_EQ(moved.last()[1].toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(moved.last()[2].toDouble(), 0.0);

    // A drag of the free-move tracker is what the next tick sends.
    b.updateTrackerDrag("A", 0.4, 0.6);
    b.tickFreeMove();
    EXPECT_DOUBLE_EQ(moved.last()[1].toDouble(), 0.4);

    // Toggling another tracker ends free move without starting it for that one.
    b.toggleFreeMove("B");
    EXPECT_FALSE(b.freeMoveActive());
    EXPECT_EQ(b.free_move_pos(), std::make_pair(0.4, 0.6)) << "kept after the end";

    // Hiding or dropping the free-move tracker ends it; a hidden one cannot enter.
    b.toggleFreeMove("A");
    model.set_tracker_visibility("A", false);
    EXPECT_FALSE(b.freeMoveActive());
    b.toggleFreeMove("A");
    EXPECT_FALSE(b.freeMoveActive());
    b.toggleFreeMove("B");
    model.set_trackers({"A"});
    EXPECT_FALSE(b.freeMoveActive());
    EXPECT_EQ(active.count(), 6);

    // Free move ends when the canvas goes into another mode.
    b.toggleFreeMove("A");
    model.set_tracker_visibility("A", true);
    b.toggleFreeMove("A");
    ASSERT_TRUE(b.freeMoveActive());
    rig.calibration().show_window();
    b.refresh();
    EXPECT_FALSE(b.freeMoveActive());
}

TEST(CanvasTrackerOverlay, HitTestIsACircleOfSixteenViewportPixels)
{
    CanvasRig rig;
    auto& model = rig.page.canvas();
    HomeCanvasBridge& b = *rig.bridge;
    EXPECT_EQ(b.hitTrackerAt(0.5, 0.5), "") << "no trackers";
    b.setViewportSize(1024, 768);
    model.set_trackers({"A", "B", "H"});
    model.set_tracker_position("B", 0.5, 0.5);
    model.set_tracker_position("H", 0.51, 0.5);
    model.set_tracker_visibility("H", false);
    EXPECT_EQ(b.hitTrackerAt(0.515625, 0.5), "B") << "16 pixels: hit; nearer hidden H ignored";
    EXPECT_EQ(b.hitTrackerAt(0.517578125, 0.5), "");
    model.set_tracker_position("A", 0.5, 0.5);
    model.set_trackers({"B", "A"});
    EXPECT_EQ(b.hitTrackerAt(0.5, 0.5), "A") << "same distance: the later one";
    b.setViewportSize(800, 600);
    EXPECT_EQ(b.hitTrackerAt(0.525, 0.5), "") << "20 pixels";
    EXPECT_EQ(b.hitTrackerAt(0.5, 0.525), "A") << "15 pixels";
    model.set_tracker_position("A", 1.0, 0.5);
    EXPECT_EQ(b.hitTrackerAt(1.3, 0.5), "A") << "a point beyond the edge is tested at the edge";
}

// A wheel step on the view at a window pixel.
void wheel(QQuickView* view, QPoint at, int angle_y)
{
    QWheelEvent ev(QPointF(at), view->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, angle_y), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &ev);
}

TEST(CanvasTrackerOverlay, CrossesAreDrawnDraggedAndRaisedOnTheCanvas)
{
    CanvasRig rig;
    auto& model = rig.page.canvas();
    HomeCanvasBridge& b = *rig.bridge;
    model.set_trackers({"A", "B"});
    model.set_trackers_live(true);
    model.set_tracker_position("A", 0.25, 0.5);
    model.set_tracker_position("B", 0.75, 0.5);
    ASSERT_TRUE(rig.show());

    QQuickItem* cross = bl::test::find_item(rig.view.get(), "trackerCross_A");
    ASSERT_TRUE(cross);
    const QPointF centre = cross->mapToScene(QPointF(cross->width() / 2, cross->height() / 2));
    EXPECT_NEAR(centre.x(), 200.0, 1.0);
    EXPECT_NEAR(centre.y(), 225.0, 1.0);

    const QPointer<QQuickItem> kept = cross;
    QSignalSpy moved(&model, &bl::home::HomeCanvasModel::tracker_moved);
    // A press off every cross starts nothing.
    rig.press(CanvasRig::pixel(0.5, 0.2));
    rig.move(CanvasRig::pixel(0.52, 0.25));
    rig.release(CanvasRig::pixel(0.52, 0.25));
    EXPECT_EQ(moved.count(), 0);

    // A press 10 pixels off A's centre grabs it; every move goes out, none throttled.
    rig.press(QPoint(210, 225));
    EXPECT_EQ(b.drag_tracker(), "A");
    const int steps = 20;
    for (int i = 1; i <= steps; ++i)
        rig.move(QPoint(210 + 10 * i, 225 - 5 * i));
    rig.release(QPoint(410, 125));
    EXPECT_EQ(b.drag_tracker(), "");
    EXPECT_EQ(moved.count(), steps);
    EXPECT_EQ(moved.last()[0].toString(), "A");
    EXPECT_NEAR(moved.last()[1].toDouble(), 410.0 / CanvasRig::WIDTH, 1e-9);
    EXPECT_NEAR(moved.last()[2].toDouble(), 125.0 / CanvasRig::HEIGHT, 1e-9);
    EXPECT_TRUE(wait_until([&] {
        if (!kept)
            return false;
        const QPointF c = kept->mapToScene(QPointF(kept->width() / 2, kept->height() / 2));
        return std::abs(c.x() - 410.0) < 1.0 && std::abs(c.y() - 125.0) < 1.0;
    })) << "the cross is drawn where it was dropped";
    EXPECT_TRUE(kept && bl::test::find_item(rig.view.get(), "trackerCross_A") == kept.data())
        << "the cross was moved, not made again";
    EXPECT_EQ(model.get_tracker_positions().find("A")->first, moved.last()[1].toDouble());

    // The wheel over B raises B; off every cross it raises nothing.
    QSignalSpy rise(&model, &bl::home::HomeCanvasModel::tracker_rise_changed);
    wheel(rig.view.get(), QPoint(600, 225), 240);
    ASSERT_EQ(rise.count(), 1);
    EXPECT_EQ(rise.last()[0].toString(), "B");
    EXPECT_EQ(rise.last()[1].toInt(), 400);
    wheel(rig.view.get(), QPoint(500, 400), 120);
    EXPECT_EQ(rise.count(), 1);

    // Double-click on B: free move; the pointer carries B and the tick sends it.
    QTest::mouseDClick(rig.view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 225));
    ASSERT_TRUE(wait_until([&] { return b.freeMoveActive(); }));
    EXPECT_EQ(b.free_move_tracker(), "B");
    moved.clear();
    rig.move(QPoint(700, 300));
    ASSERT_TRUE(wait_until([&] {
        return !moved.isEmpty() && moved.last()[0].toString() == "B" &&
               std::abs(moved.last()[1].toDouble() - 700.0 / CanvasRig::WIDTH) < 1e-9;
    }));
    QTest::mouseDClick(rig.view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(700, 300));
    EXPECT_TRUE(wait_until([&] { return !b.freeMoveActive(); }));
}

}  // namespace
