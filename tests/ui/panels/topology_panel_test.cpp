// The topology panel's real QML offscreen with the home page behind it: a fixture dragged onto a
// tracker follows it in the page's tracking section and in the saved project; a dragged node keeps
// its new place across a save; a click selects for the selected-fixture panel; Esc cancels a drag;
// nodes wear their tracker's colour; a plan of more nodes than it makes items of draws the rest and
// lets them be dragged alike.

#include "selected_fixture_rig.h"

#include <QColor>
#include <QImage>

#include <cmath>

namespace bl::test {
namespace {

class TopologyPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        p.page.set_project_sections(two_spots_patch(), Value::parse(R"({"trackers": ["Lead", "Back"]})"));
        ASSERT_TRUE(ui.load("TopologyPanel.qml", {{"homeTopologyBridge", &p.plan()}}, QSize(400, 700)));
        ASSERT_TRUE(ui.wait_item("fixtureNode_1"));
        ASSERT_TRUE(ui.wait_item("trackerNode_Lead"));
    }

    Value assignments() const { return p.page.export_tracking_section().value("assignments", Value::object()); }

    FixturePanelsPage p;
    FixturePanelView ui;
    TempDir dir;
};

TEST_F(TopologyPanel, DraggingAFixtureOntoATrackerAssignsItInThePageAndTheSavedShow)
{
    ui.drag(ui.at("fixtureNode_1"), ui.at("trackerNode_Lead"));
    ASSERT_TRUE(wait_until([&] { return assignments() == Value{{"1", "Lead"}}; })) << assignments().dump();
    EXPECT_EQ(p.plan().model().data(p.plan().model().index(0, 0), HomeTopologyModel::TrackerRole), "Lead");
    EXPECT_EQ(p.plan().selectedFixtureId(), "1") << "the pressed fixture is the selected one";
    EXPECT_EQ(p.fixture().fixtureName(), "Left") << "and the selected-fixture panel shows it";

    // Onto the other tracker: it follows that one instead, never two.
    ASSERT_TRUE(ui.wait_item("fixtureNode_1"));
    ui.drag(ui.at("fixtureNode_1"), ui.at("trackerNode_Back"));
    ASSERT_TRUE(wait_until([&] { return assignments() == Value{{"1", "Back"}}; })) << assignments().dump();
    ui.drag(ui.at("fixtureNode_2"), ui.at("trackerNode_Back"));
    ASSERT_TRUE(wait_until([&] { return assignments().size() == 2; }));

    const Project saved = saved_project(p.page, two_spots_patch(), dir / "show.blm");
    EXPECT_EQ(saved.get_section("tracking", Value::object())["assignments"], (Value{{"1", "Back"}, {"2", "Back"}}));

    // The reopened show has the plan as it was left.
    FixturePanelsPage reopened;
    reopened.page.set_project_sections(*saved.get_section("patch"), *saved.get_section("tracking"));
    EXPECT_EQ(reopened.plan().assignments(), (Value{{"1", "Back"}, {"2", "Back"}}));

    // Unassign from the panel.
    ASSERT_TRUE(click(ui.view.get(), "unassignButton"));
    ASSERT_TRUE(wait_until([&] { return assignments() == Value{{"1", "Back"}}; })) << assignments().dump();
}

TEST_F(TopologyPanel, ADraggedNodeKeepsItsPlaceAndEscapeCancelsADrag)
{
    QQuickItem* plan = ui.wait_item("topologyPlan");
    ASSERT_TRUE(plan);
    const QPointF origin = plan->mapToScene(QPointF(0, 0));
    const auto plan_point = [&](double x, double y) {
        return (origin + QPointF(x * plan->width(), y * plan->height())).toPoint();
    };

    // Tracker Back to the plan's middle.
    ui.drag(ui.at("trackerNode_Back"), plan_point(0.5, 0.3));
    ASSERT_TRUE(wait_until([&] { return p.page.tracking()["topology_layout"]["trackers"]["Back"][1] != 0.16; }));
    const Value back = p.page.tracking()["topology_layout"]["trackers"]["Back"];
    EXPECT_NEAR(back[0].get<double>(), 0.5, 0.02);
    EXPECT_NEAR(back[1].get<double>(), 0.3, 0.02);
    EXPECT_TRUE(assignments().empty()) << "a move is no assignment";

    const Project saved = saved_project(p.page, two_spots_patch(), dir / "moved.blm");
    EXPECT_EQ(saved.get_section("tracking", Value::object())["topology_layout"]["trackers"]["Back"], back);

    // Esc during a drag of fixture 2 onto Lead: nothing assigned, nothing moved.
    const Value layout_before = p.page.tracking()["topology_layout"];
    const QPoint from = ui.at("fixtureNode_2");
    const QPoint to = ui.at("trackerNode_Lead");
    QTest::mousePress(ui.view.get(), Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(ui.view.get(), from + (to - from) * i / 6);
    QTest::keyClick(ui.view.get(), Qt::Key_Escape);
    QTest::mouseRelease(ui.view.get(), Qt::LeftButton, Qt::NoModifier, to);
    spin(std::chrono::milliseconds(100));
    EXPECT_TRUE(assignments().empty());
    EXPECT_EQ(p.page.tracking()["topology_layout"], layout_before);

    // A click on the empty plan clears the selection, and the selected-fixture panel with it.
    ASSERT_TRUE(p.fixture().hasFixture());
    QTest::mouseClick(ui.view.get(), Qt::LeftButton, Qt::NoModifier, plan_point(0.95, 0.97));
    ASSERT_TRUE(wait_until([&] { return p.plan().selectedFixtureId().isEmpty(); }));
    EXPECT_FALSE(p.fixture().hasFixture());
}

// Nodes placed at the plan's corners are drawn whole inside its border, labels and all.
TEST_F(TopologyPanel, NodesAtThePlansEdgesStayInsideIt)
{
    p.plan().setFixtureNodePos("1", 0.0, 0.0);
    p.plan().setFixtureNodePos("2", 1.0, 1.0);
    p.plan().setTrackerNodePos("Lead", 1.0, 0.0);
    p.plan().setTrackerNodePos("Back", 0.0, 1.0);
    p.plan().commitPositions();
    QQuickItem* plan = ui.wait_item("topologyPlan");
    ASSERT_TRUE(plan);
    spin(std::chrono::milliseconds(100));
    const QRectF inside = plan->mapRectToScene(QRectF(0, 0, plan->width(), plan->height())).adjusted(1, 1, -1, -1);
    for (const char* name : {"fixtureNode_1", "fixtureNode_2", "trackerNode_Lead", "trackerNode_Back"}) {
        QQuickItem* node = ui.wait_item(name);
        ASSERT_TRUE(node) << name;
        const QRectF r = node->mapRectToScene(QRectF(0, 0, node->width(), node->height()));
        EXPECT_TRUE(inside.contains(r)) << name << " cut by the border";
    }
}

// A node's border is its tracker's colour, and follows a colour change with nothing else pushed:
// on the plan and on the fixture's row below it.
TEST_F(TopologyPanel, AFixtureNodeTakesItsTrackersColourAsItChanges)
{
    p.plan().assignFixture("1", "Lead");
    QQuickItem* node = ui.wait_item("fixtureNode_1");
    ASSERT_TRUE(node);
    const auto border = [&] { return node->property("border").value<QObject*>()->property("color").value<QColor>(); };
    EXPECT_EQ(border(), QColor(200, 200, 200)) << "no colour stored: the default";

    p.plan().set_tracker_colors({{"Lead", {250, 40, 10}}, {"Back", {0, 200, 90}}});
    ASSERT_TRUE(wait_until([&] { return (node = ui.wait_item("fixtureNode_1")) && border() == QColor(250, 40, 10); }))
        << border().name().toStdString();
    QQuickItem* unassigned = ui.wait_item("fixtureNode_2");
    EXPECT_EQ(unassigned->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#2a2f3a"))
        << "a fixture that follows no tracker keeps the plain border";
    // The row's dot beside the tracker's name.
    QQuickItem* row = ui.wait_item("topologyFixtureRow_1");
    ASSERT_TRUE(row);
    QColor dot;
    QList<QQuickItem*> queue{row};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        if (item->width() == 8 && item->height() == 8 && item->isVisible())
            dot = item->property("color").value<QColor>();
        queue += item->childItems();
    }
    EXPECT_EQ(dot, QColor(250, 40, 10));
}

// More fixtures and trackers than the plan makes items of: the first ones of each kind are
// painted beneath the items, and behave as items do.
class LargeTopologyPanel : public ::testing::Test {
protected:
    static constexpr int FIXTURES = 80;
    static constexpr int TRACKERS = 70;

    void SetUp() override
    {
        Value fixtures = Value::array();
        for (int i = 0; i < FIXTURES; ++i)
            fixtures.push_back(Value{{"fixture_id", "F" + std::to_string(i)},
                                     {"name", i == 5 ? "Spot 5 on the far truss" : "Spot " + std::to_string(i)},
                                     {"fixture_type_id", "spot"},
                                     {"mode_name", "Default"},
                                     {"patch_universe", 1 + i / 80},
                                     {"patch_channel", 1 + (i % 80) * 6}});
        Value trackers = Value::array();
        for (int t = 0; t < TRACKERS; ++t)
            trackers.push_back("T" + std::to_string(t));
        p.page.set_project_sections(Value{{"fixtures", fixtures}}, Value{{"trackers", trackers}});
        ASSERT_TRUE(ui.load("TopologyPanel.qml", {{"homeTopologyBridge", &p.plan()}}, QSize(400, 700)));
        plan = ui.wait_item("topologyPlan");
        ASSERT_TRUE(plan);
        ASSERT_TRUE(ui.wait_item("fixtureNode_F79")) << "the last fixture is an item";
        ASSERT_EQ(ui.item("fixtureNode_F0"), nullptr) << "the first fixture is painted";
        ASSERT_EQ(ui.item("trackerNode_T0"), nullptr) << "the first tracker is painted";
    }

    Value assignments() const { return p.page.export_tracking_section().value("assignments", Value::object()); }
    Value layout() { return p.page.tracking()["topology_layout"]; }
    QPoint plan_point(double x, double y) const
    {
        return plan->mapToScene(QPointF(x * plan->width(), y * plan->height())).toPoint();
    }
    // Where a node's centre is drawn: its item's, or the plan point the bridge has for it.
    QPoint centre(const std::string& kind, const std::string& name)
    {
        if (QQuickItem* item = ui.item(kind + "Node_" + name))
            return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        const QVariantList nodes = kind == "fixture" ? p.plan().fixtureNodeList() : p.plan().trackerNodeList();
        for (const QVariant& n : nodes) {
            const QVariantMap node = n.toMap();
            if (node[kind == "fixture" ? "fixtureId" : "name"].toString().toStdString() == name)
                return plan_point(node["x"].toDouble(), node["y"].toDouble());
        }
        return {-1, -1};
    }
    QColor pixel(QPoint at) const { return ui.view->grabWindow().pixelColor(at); }
    // Waits for the picture to show that colour there, each look a freshly rendered frame.
    bool shows(QPoint at, const QColor& want, int tolerance = 0) const
    {
        return wait_until([&] {
            const QColor got = pixel(at);
            return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
                   std::abs(got.blue() - want.blue()) <= tolerance;
        }, std::chrono::seconds(5));
    }

    FixturePanelsPage p;
    FixturePanelView ui;
    QQuickItem* plan = nullptr;
};

const QColor BACKGROUND("#0f1115");
const QColor FIXTURE_FILL("#1c222d");
const QColor FIXTURE_BORDER("#2a2f3a");
const QColor SELECTED_FILL("#3b82f6");
// The default tracker grey at 0.9 over the plan's background.
const QColor TRACKER_FILL(181, 181, 182);

TEST_F(LargeTopologyPanel, PaintedAndItemNodesAssignByDragAlike)
{
    const struct {
        const char* fixture;
        const char* tracker;
    } drags[] = {{"F0", "T0"}, {"F79", "T1"}, {"F1", "T6"}};
    Value want = Value::object();
    for (const auto& d : drags) {
        SCOPED_TRACE(std::string(d.fixture) + " onto " + d.tracker);
        ui.drag(centre("fixture", d.fixture), centre("tracker", d.tracker));
        want[d.fixture] = d.tracker;
        ASSERT_TRUE(wait_until([&] { return assignments() == want; })) << assignments().dump();
        EXPECT_EQ(p.plan().selectedFixtureId().toStdString(), d.fixture) << "the pressed fixture is the selected one";
    }

    // The painted F0 is drawn where it stands, its border in its tracker's colour as that changes.
    const QPoint f0 = centre("fixture", "F0");
    const QPoint f0_top_border(f0.x(), static_cast<int>(std::floor(0.64 * plan->height() - 14)) + 1);
    EXPECT_TRUE(shows(f0_top_border, QColor(200, 200, 200))) << pixel(f0_top_border).name().toStdString();
    p.plan().set_tracker_colors({{"T0", {250, 40, 10}}});
    EXPECT_TRUE(shows(f0_top_border, QColor(250, 40, 10))) << pixel(f0_top_border).name().toStdString();
    EXPECT_TRUE(shows(f0 - QPoint(24, 0), FIXTURE_FILL)) << "F1 was pressed last, F0 is not selected";

    // F6 moved onto the wider F5: once its old place is empty, F6 is drawn on top and F5 still shows
    // around it.
    const QPoint f6_before = centre("fixture", "F6") - QPoint(24, 0);
    p.plan().setFixtureNodePos("F6", 0.9, 0.64);
    p.plan().commitPositions();
    ASSERT_TRUE(shows(f6_before, BACKGROUND)) << pixel(f6_before).name().toStdString();
    const QImage picture = ui.view->grabWindow();
    const QPoint f6 = plan_point(0.9, 0.64) - QPoint(24, 0);
    EXPECT_EQ(picture.pixelColor(f6), FIXTURE_FILL) << picture.pixelColor(f6).name().toStdString();
    // Between F3 and F4, which F5 lies over, and clear of F6.
    const QPoint f5_top_border(plan_point(0.66, 0).x(), static_cast<int>(std::floor(0.64 * plan->height() - 14)) + 1);
    EXPECT_EQ(picture.pixelColor(f5_top_border), FIXTURE_BORDER) << picture.pixelColor(f5_top_border).name().toStdString();
}

TEST_F(LargeTopologyPanel, APaintedNodeIsDraggedWholeMovesSelectsAndEscapeCancelsIt)
{
    // T2 dragged to an empty spot: while it is held, its old place is empty and it is under the hand.
    const QPoint from = centre("tracker", "T2");
    const QPoint to = plan_point(0.5, 0.55);
    QTest::mousePress(ui.view.get(), Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(ui.view.get(), from + (to - from) * i / 8);
    EXPECT_TRUE(shows(from - QPoint(14, 0), BACKGROUND)) << pixel(from - QPoint(14, 0)).name().toStdString();
    EXPECT_TRUE(shows(to - QPoint(14, 0), TRACKER_FILL, 2)) << pixel(to - QPoint(14, 0)).name().toStdString();
    EXPECT_EQ(p.plan().selectedTrackerName(), "T2");
    EXPECT_TRUE(wait_until([&] { return ui.view->cursor().shape() == Qt::ClosedHandCursor; }, std::chrono::seconds(5)))
        << "the hand closes on the node it holds";
    QTest::mouseRelease(ui.view.get(), Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_TRUE(wait_until([&] { return layout()["trackers"]["T2"][1] != 0.16; }));
    EXPECT_NEAR(layout()["trackers"]["T2"][0].get<double>(), 0.5, 0.02);
    EXPECT_NEAR(layout()["trackers"]["T2"][1].get<double>(), 0.55, 0.02);
    ASSERT_TRUE(wait_until([&] { return ui.item("trackerNode_T2") == nullptr; })) << "the stand-in is put away";
    EXPECT_TRUE(shows(to - QPoint(14, 0), TRACKER_FILL, 2)) << "painted at its new place";
    EXPECT_TRUE(shows(from - QPoint(14, 0), BACKGROUND));
    EXPECT_TRUE(assignments().empty()) << "a move is no assignment";

    // Esc during a drag of the painted F2 onto T0: nothing assigned, nothing moved, F2 back in place.
    const Value layout_before = layout();
    const QPoint f2 = centre("fixture", "F2");
    const QPoint t0 = centre("tracker", "T0");
    QTest::mousePress(ui.view.get(), Qt::LeftButton, Qt::NoModifier, f2);
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(ui.view.get(), f2 + (t0 - f2) * i / 6);
    QTest::keyClick(ui.view.get(), Qt::Key_Escape);
    QTest::mouseRelease(ui.view.get(), Qt::LeftButton, Qt::NoModifier, t0);
    EXPECT_TRUE(shows(f2 - QPoint(24, 0), SELECTED_FILL)) << "back where it was, selected by the press";
    EXPECT_TRUE(assignments().empty());
    EXPECT_EQ(layout(), layout_before);

    // The pointer is the hand over a node, painted or an item, and plain elsewhere.
    const struct {
        QPoint at;
        Qt::CursorShape cursor;
    } hovers[] = {{centre("fixture", "F4"), Qt::OpenHandCursor}, {centre("tracker", "T3"), Qt::OpenHandCursor},
                  {centre("fixture", "F70"), Qt::OpenHandCursor}, {centre("tracker", "T69"), Qt::OpenHandCursor},
                  {plan_point(0.95, 0.97), Qt::ArrowCursor}, {centre("tracker", "T4"), Qt::OpenHandCursor}};
    for (const auto& h : hovers) {
        QTest::mouseMove(ui.view.get(), h.at);
        EXPECT_TRUE(wait_until([&] { return ui.view->cursor().shape() == h.cursor; }, std::chrono::seconds(5)))
            << h.at.x() << "," << h.at.y() << ": " << ui.view->cursor().shape();
    }

    // A click on a painted fixture selects it; one on the empty plan clears the selection.
    const QPoint f3 = centre("fixture", "F3");
    QTest::mouseClick(ui.view.get(), Qt::LeftButton, Qt::NoModifier, f3);
    ASSERT_TRUE(wait_until([&] { return p.plan().selectedFixtureId() == "F3"; }));
    EXPECT_EQ(ui.item("topologySelection")->property("text").toString(), "Spot 3");
    EXPECT_TRUE(shows(f3 - QPoint(24, 0), SELECTED_FILL));
    EXPECT_TRUE(shows(f2 - QPoint(24, 0), FIXTURE_FILL));
    QTest::mouseClick(ui.view.get(), Qt::LeftButton, Qt::NoModifier, plan_point(0.95, 0.97));
    ASSERT_TRUE(wait_until([&] { return p.plan().selectedFixtureId().isEmpty(); }));
}

}  // namespace
}  // namespace bl::test
