// The topology panel's real QML offscreen with the home page behind it: a fixture dragged onto a
// tracker follows it in the page's tracking section and in the saved project; a dragged node keeps
// its new place across a save; a click selects for the selected-fixture panel; Esc cancels a drag;
// nodes wear their tracker's colour.

#include "selected_fixture_rig.h"

#include <QColor>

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

}  // namespace
}  // namespace bl::test
