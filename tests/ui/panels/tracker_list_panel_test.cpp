// The real tracker list QML on its bridge, on a real home page: a tracker is added, renamed through
// the input dialog, dragged to the top and deleted through the confirmation, each by mouse and keys
// on the window; after each step the home page's tracking section holds the change, and so does the
// project saved to a file and opened in a second home page.

#include "tracker_panels_rig.h"

namespace bl::test {
namespace {

const Value PATCH = Value::parse(R"({"fixtures": [{"fixture_id": "1", "fixture_type_id": "mh", "mode_name": "16bit",
                                                   "patch_universe": 1, "patch_channel": 1}]})");

struct ListPanelRig {
    TempDir dir;
    PanelPage home;
    PanelView panel;

    ListPanelRig()
    {
        home.page.set_project_sections(PATCH, Value::parse(R"({"trackers": ["Lead", "Follow"],
            "tracker_colors": {"Lead": [249, 115, 22]}, "assignments": {"1": "Follow"}})"));
    }

    QString shown_name(int row)
    {
        QQuickItem* item = panel.item("trackerName_" + std::to_string(row));
        return item ? item->property("text").toString() : QString();
    }

    // What the page holds, and what a second page reads from the saved file, agree with `names`
    // (in order, numbered from 1) and the fixture's assignment.
    ::testing::AssertionResult holds(const std::vector<std::string>& names, const Value& assignments)
    {
        Value list = Value::array();
        Value numbers = Value::object();
        for (std::size_t i = 0; i < names.size(); ++i) {
            list.push_back(names[i]);
            numbers[names[i]] = static_cast<int>(i) + 1;
        }
        if (home.model().names() != names)
            return ::testing::AssertionFailure() << "model: " << ::testing::PrintToString(home.model().names());
        for (std::size_t i = 0; i < names.size(); ++i)
            if (shown_name(static_cast<int>(i)).toStdString() != names[i])
                return ::testing::AssertionFailure() << "row " << i << " shows " << shown_name(int(i)).toStdString();
        if (!json::equal(home.tracking("trackers"), list) || !json::equal(home.tracking("tracker_numbers"), numbers) ||
            !json::equal(home.tracking("assignments"), assignments))
            return ::testing::AssertionFailure() << "page: " << home.page.export_tracking_section().dump();

        const Project saved = save_and_reopen(home.page, PATCH, dir / "show.blm");
        PanelPage reopened;
        open_project(reopened.page, saved);
        if (reopened.model().names() != names)
            return ::testing::AssertionFailure() << "reopened: " << ::testing::PrintToString(reopened.model().names());
        if (reopened.model().colors() != home.model().colors())
            return ::testing::AssertionFailure() << "reopened colours differ";
        if (!json::equal(reopened.tracking("assignments"), assignments))
            return ::testing::AssertionFailure() << "reopened: " << reopened.page.export_tracking_section().dump();
        return ::testing::AssertionSuccess();
    }

    // Presses a dialog's button once the dialog is up.
    ::testing::AssertionResult answer(const char* button)
    {
        if (!panel.shown(button))
            return ::testing::AssertionFailure() << button << " never shown";
        return panel.click(button);
    }
};

TEST(TrackerListPanel, AddRenameReorderAndDeleteReachTheHomePageAndTheSavedProject)
{
    ListPanelRig rig;
    ASSERT_TRUE(rig.panel.load("TrackerListPanel.qml", "homeTrackersBridge", rig.home.page.trackers_panel->bridge(),
                               QSize(360, 420)));
    ASSERT_TRUE(rig.holds({"Lead", "Follow"}, Value{{"1", "Follow"}}));

    // Add: the name typed in the field, then Add; the first palette colour nobody uses.
    ASSERT_TRUE(rig.panel.click("trackerNameField"));
    rig.panel.type("  Extra ");
    EXPECT_EQ(rig.home.trackers().draftName(), "  Extra ");
    ASSERT_TRUE(rig.panel.click("trackerAddButton"));
    EXPECT_EQ(rig.home.trackers().draftName(), "");
    ASSERT_TRUE(wait_until([&] { return rig.shown_name(2) == "Extra"; }));
    EXPECT_TRUE(rig.holds({"Lead", "Follow", "Extra"}, Value{{"1", "Follow"}}));
    EXPECT_EQ(rig.home.tracking("tracker_colors")["Extra"], Value::parse("[244, 63, 94]"));
    EXPECT_EQ(rig.panel.item("trackerNameField")->property("text").toString(), "");
    // The row shows the colour the canvas will draw the tracker in.
    const QImage picture = rig.panel.view->grabWindow();
    const QRect swatch = image_rect(rig.panel.view.get(), rig.panel.item("trackerColor_2"));
    EXPECT_EQ(QColor(picture.pixel(swatch.center())), QColor(244, 63, 94));

    // A name already taken: the alert, and nothing added.
    ASSERT_TRUE(rig.panel.click("trackerNameField"));
    rig.panel.type("lead");
    rig.panel.key(Qt::Key_Return);
    ASSERT_TRUE(rig.answer("canvasAlertOk"));
    EXPECT_EQ(rig.home.model().rowCount(), 3);

    // Rename through the input dialog: the assignment follows the tracker.
    ASSERT_TRUE(rig.panel.click("trackerRename_1"));
    ASSERT_TRUE(rig.panel.shown("canvasInputField"));
    EXPECT_EQ(rig.panel.item("canvasInputField")->property("text").toString(), "Follow");
    rig.panel.key(Qt::Key_A, Qt::ControlModifier);
    rig.panel.type("Spot");
    ASSERT_TRUE(rig.answer("canvasInputOk"));
    ASSERT_TRUE(wait_until([&] { return rig.shown_name(1) == "Spot"; }));
    EXPECT_TRUE(rig.holds({"Lead", "Spot", "Extra"}, Value{{"1", "Spot"}}));

    // Reorder: Extra's handle dragged onto the first row.
    const QPoint from = rig.panel.centre("trackerDragHandle_2");
    const QPoint to = rig.panel.centre("trackerDragHandle_0");
    QTest::mousePress(rig.panel.view.get(), Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(rig.panel.view.get(), from + (to - from) * step / 6);
    QTest::mouseRelease(rig.panel.view.get(), Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_TRUE(wait_until([&] { return rig.shown_name(0) == "Extra"; }));
    EXPECT_EQ(rig.panel.item("trackerNumber_0")->property("text").toString(), "1");
    EXPECT_TRUE(rig.holds({"Extra", "Lead", "Spot"}, Value{{"1", "Spot"}}));

    // A drag given up with Esc moves nothing.
    const QPoint lead = rig.panel.centre("trackerDragHandle_1");
    QTest::mousePress(rig.panel.view.get(), Qt::LeftButton, Qt::NoModifier, lead);
    QTest::mouseMove(rig.panel.view.get(), to);
    rig.panel.key(Qt::Key_Escape);
    QTest::mouseRelease(rig.panel.view.get(), Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(rig.home.model().names(), (std::vector<std::string>{"Extra", "Lead", "Spot"}));

    // Delete after the confirmation: the fixture loses its tracker.
    ASSERT_TRUE(rig.panel.click("trackerDelete_2"));
    ASSERT_TRUE(rig.answer("canvasConfirmAccept"));
    ASSERT_TRUE(wait_until([&] { return rig.home.model().rowCount() == 2; }));
    EXPECT_TRUE(rig.holds({"Extra", "Lead"}, rig.home.tracking("assignments")));
    EXPECT_FALSE(rig.home.tracking("assignments").contains("1")) << rig.home.tracking("assignments").dump();

    // Hide: the flag reaches the page and the file.
    ASSERT_TRUE(rig.panel.click("trackerVisible_1"));
    EXPECT_EQ(rig.home.tracking("tracker_visibility"), Value::parse(R"({"Extra": true, "Lead": false})"));
    EXPECT_EQ(rig.panel.item("trackerVisible_1")->property("hint").toString(), "Show");
    EXPECT_TRUE(rig.holds({"Extra", "Lead"}, rig.home.tracking("assignments")));
}

TEST(TrackerListPanel, CtrlClickedRowsAreDeletedTogetherAfterOneQuestion)
{
    ListPanelRig rig;
    rig.home.page.set_project_sections(PATCH, Value::parse(R"({"trackers": ["A", "B", "C", "D"]})"));
    ASSERT_TRUE(rig.panel.load("TrackerListPanel.qml", "homeTrackersBridge", rig.home.page.trackers_panel->bridge(),
                               QSize(360, 420)));
    std::vector<std::string> deleted;
    QObject::connect(rig.home.page.trackers_panel, &home::TrackersHost::tracker_deleted,
                     [&](const QString& n) { deleted.push_back(n.toStdString()); });

    QTest::mouseClick(rig.panel.view.get(), Qt::LeftButton, Qt::NoModifier, rig.panel.centre("trackerName_0"));
    QTest::mouseClick(rig.panel.view.get(), Qt::LeftButton, Qt::ControlModifier, rig.panel.centre("trackerName_2"));
    rig.panel.key(Qt::Key_Delete);
    ASSERT_TRUE(rig.answer("canvasConfirmAccept"));
    ASSERT_TRUE(wait_until([&] { return rig.home.model().rowCount() == 2; }));
    EXPECT_EQ(deleted, (std::vector<std::string>{"C", "A"}));
    EXPECT_TRUE(rig.holds({"B", "D"}, Value::object()));
}

}  // namespace
}  // namespace bl::test
