// Every way out of the setup view on the real main window: the top bar's Home and Fixture builder,
// the file commands by button and by shortcut, closing the window. Each saves what the settings close saves (a feed
// renamed on the Video feeds page is the canvas's name at home), and a page that cannot be saved
// stops each of them with the close's question.

#include "workspace_rig.h"

#include "ui/shell/server_workspace_bridge.h"

#include <QQuickItem>
#include <QTest>

#include <functional>

namespace {

using namespace workspace_test;
using namespace std::chrono_literals;

bool shown(QQuickWindow* w, const char* name)
{
    QQuickItem* i = bl::test::find_item(w, name);
    return i && i->isVisible() && i->width() > 0;
}

std::string zone_name(const WorkspaceRig& rig)
{
    const auto zones = rig.workspace->project().get_section("zones");
    return zones && !zones->empty() ? (*zones)[0].value("name", std::string()) : std::string();
}

struct Road {
    const char* name;
    std::function<void(WorkspaceRig&)> take;
    const char* view;           // where the road ends
    bool asks_unsaved = false;  // a file command asks about the changes the close just stored
    bool quits = false;         // answered to the end, the road ends the program
};

const Road ROADS[] = {
    {"Home button", [](WorkspaceRig& r) { ASSERT_TRUE(bl::test::click(r.window, "view_home")); }, "home"},
    {"Fixture builder button", [](WorkspaceRig& r) { ASSERT_TRUE(bl::test::click(r.window, "view_fixture_builder")); },
     "fixture_builder"},
    {"New button", [](WorkspaceRig& r) { ASSERT_TRUE(bl::test::click(r.window, "fileNew")); }, "home", true},
    {"Ctrl+N", [](WorkspaceRig& r) { QTest::keyClick(r.window, Qt::Key_N, Qt::ControlModifier); }, "home", true},
    {"Ctrl+O", [](WorkspaceRig& r) { QTest::keyClick(r.window, Qt::Key_O, Qt::ControlModifier); }, "home", true},
    {"Closing the window", [](WorkspaceRig& r) { r.window->close(); }, "home", true, true},
};

TEST(LeavingSetup, EveryRoadSavesTheRenamedFeed)
{
    TempDir tmp;
    bl::test::write_show(tmp / "show.blm",
                         Value{{"zones", Value::array({bl::test::srt_zone("zone_0000000a", "Stage left", 0.05)})}});
    for (const Road& road : ROADS) {
        SCOPED_TRACE(road.name);
        WorkspaceRig rig;
        QQuickWindow* w = rig.window;
        ASSERT_TRUE(bl::test::expose(w));
        ASSERT_TRUE(rig.open(tmp / "show.blm"));
        ASSERT_TRUE(wait_until([&] { return shown(w, "feedName_zone_0000000a"); }));

        ASSERT_TRUE(bl::test::click(w, "view_setup"));
        ASSERT_TRUE(rig.settled("setupPage_network", "setupPage_video"));
        ASSERT_TRUE(bl::test::click(w, "setupPage_video"));
        ASSERT_TRUE(wait_until([&] { return shown(w, "feedRename"); }));
        ASSERT_TRUE(rig.at_rest("feedRename"));
        ASSERT_TRUE(bl::test::click(w, "feedRename"));
        ASSERT_TRUE(wait_until([&] { return shown(w, "feedInputField"); }));
        ASSERT_TRUE(rig.at_rest("feedInputField"));
        ASSERT_TRUE(bl::test::click(w, "feedInputField"));
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        for (const char c : std::string("Wide"))
            QTest::keyClick(w, c);
        QTest::keyClick(w, Qt::Key_Return);
        ASSERT_TRUE(wait_until([&] { return !shown(w, "feedInputField"); }));
        ASSERT_EQ(zone_name(rig), "Stage left") << "renamed on the page only";

        road.take(rig);
        if (road.asks_unsaved) {
            ASSERT_TRUE(wait_until([&] { return rig.popup_visible("choiceDialog"); }))
                << "the stored rename is an unsaved change";
            ASSERT_TRUE(rig.answer("choiceDialog", "choiceCancelButton"));
        }
        EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), road.view);
        EXPECT_EQ(zone_name(rig), "Wide");
        if (std::string(road.view) == "home") {
            ASSERT_TRUE(wait_until([&] { return shown(w, "feedName_zone_0000000a"); }));
            EXPECT_EQ(bl::test::find_item(w, "feedName_zone_0000000a")->property("text").toString(), "Wide");
        }
    }
}

// A feed that cannot be saved: each road asks the close's question; declining stays in Setup with
// nothing done, discarding goes on to where the road leads.
TEST(LeavingSetup, APageThatCannotBeSavedStopsEveryRoadWithTheQuestion)
{
    for (const Road& road : ROADS) {
        SCOPED_TRACE(road.name);
        bl::WorkspaceParts parts;
        bl::test::TestFeedHost* feeds = nullptr;
        parts.make_video_feed_host = [&feeds](QObject* parent) {
            feeds = new bl::test::TestFeedHost(parent);
            feeds->refusal = "Enter a stream address.";
            return feeds;
        };
        WorkspaceRig rig(true, std::move(parts));
        ASSERT_TRUE(bl::test::expose(rig.window));
        rig.workspace->openVideoFeed();
        ASSERT_TRUE(rig.at_rest("view_home"));

        road.take(rig);
        ASSERT_TRUE(wait_until([&] { return rig.popup_visible("confirmDialog"); }));
        EXPECT_EQ(rig.popup("confirmDialog")->property("title").toString(), "Unresolved Conflicts");
        EXPECT_EQ(rig.popup("confirmDialog")->property("confirmLabel").toString(), "Discard and Close");
        ASSERT_TRUE(rig.answer("confirmDialog", "confirmCancelButton"));
        EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "setup");
        EXPECT_TRUE(rig.dialogs->asked.empty()) << "no file command ran";
        EXPECT_EQ(feeds->saves, 0);
        if (road.quits)
            continue;  // discarding would end this test program

        road.take(rig);
        ASSERT_TRUE(rig.answer("confirmDialog", "confirmAcceptButton"));
        EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), road.view);
        EXPECT_EQ(feeds->saves, 1) << "the close asks the dialog, which declines by itself";
    }
}

}  // namespace
