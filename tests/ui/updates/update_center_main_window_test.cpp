// The update center reached from the running program's main window: the menu's "Check for updates"
// brings the window up, transient for the main window, and the check that follows tells its
// outcome there.

#include "ui/workspace/workspace_rig.h"

#include "ui/updates/update_center_host.h"

namespace bl::test {
namespace {

TEST(UpdateCenterInTheMainWindow, TheMenuShowsTheWindowThenChecks)
{
    ScopedEnv no_manifest("BRIGHTLOOM_UPDATE_MANIFEST_URL", "");
    WorkspaceRig rig;
    ASSERT_TRUE(rig.window);
    rig.window->resize(1280, 800);
    ASSERT_TRUE(expose(rig.window));
    auto* host = dynamic_cast<QmlUpdateCenterHost*>(rig.workspace->update_center());
    ASSERT_NE(host, nullptr) << "the program runs on the update center";
    ASSERT_FALSE(host->isVisible());

    ASSERT_TRUE(click(rig.window, "menuButton"));
    // The menu opens animated: its entry takes input once it has its size.
    ASSERT_TRUE(wait_until([&] {
        QQuickItem* entry = find_item(rig.window, "menuCheckForUpdates");
        return entry && entry->isVisible() && entry->width() > 0;
    }));
    ASSERT_TRUE(click(rig.window, "menuCheckForUpdates"));
    ASSERT_TRUE(wait_until([&] { return host->isVisible(); }));

    QQuickWindow* window = host->window();
    EXPECT_EQ(window->transientParent(), rig.window);
    QQuickItem* notice = find_item(window, "updateNoticeText");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->property("text").toString(), "Updates: Update checks are not configured yet.");
    ASSERT_TRUE(click(window, "updateCloseButton"));
    EXPECT_TRUE(wait_until([&] { return !host->isVisible(); }));
}

}  // namespace
}  // namespace bl::test
