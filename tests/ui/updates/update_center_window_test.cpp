// The update center through its real QML, offscreen: the window shows the manager's state, its
// buttons run a check, open the download page through the desktop's url handler and close the
// window, and bringing it up again shows the one window with the current state.

#include "manifest_server.h"
#include "quick_input.h"

#include "core/app_paths.h"
#include "core/product_identity.h"
#include "core/update_manager.h"
#include "ui/updates/update_center_host.h"

#include <QDesktopServices>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>

#include <filesystem>

namespace {

using bl::QmlUpdateCenterHost;
using bl::UpdateManager;
using bl::test::find_item;
using bl::test::HttpAnswer;
using bl::test::UrlCatcher;
using bl::test::wait_until;

// A missing item gives the text "<missing>" instead of a null access, so a comparison fails with a
// readable message and a waiting condition simply stays false until the item exists.
QString shown_text(QQuickWindow* window, const char* name)
{
    QQuickItem* item = find_item(window, name);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// Follows one window from its first showing through a check, the download page, closing and
// showing again. The steps build on each other, since the result of the check must still be there
// at the end.
TEST(UpdateCenterWindow, ChecksOpensTheDownloadPageAndCloses)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::ManifestServer server;
    ASSERT_TRUE(server.ok());
    server.answer("/m", HttpAnswer::body_of(200, R"({"version": "99.2", "release_date": "2026-05-06"})"));
    // A state file from an earlier test would be shown as the last result, and the "Never"
    // expected below would not hold.
    std::filesystem::remove(bl::app_paths::get_update_state_path());
    bl::ReleaseConfig config;
    config.update_manifest_url = server.url("/m");
    config.website_url = "https://127.0.0.1/";
    UpdateManager manager(config);
    // Must come before the check: without the server's certificate among the accepted ones the
    // request would fail in the handshake.
    manager.set_tls_configuration(server.tls());
    QmlUpdateCenterHost host(&manager);
    QQuickWindow* window = host.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Check for Updates");

    host.show_center();
    ASSERT_TRUE(bl::test::expose(window));
    EXPECT_EQ(shown_text(window, "updateCurrentVersion"), bl::APP_VERSION);
    EXPECT_EQ(shown_text(window, "updateLastChecked"), "Never");
    EXPECT_EQ(shown_text(window, "updateStatusText"), "No update check performed yet.");
    // The button is found but hidden: there is nothing to download until a check has found a newer
    // version.
    EXPECT_FALSE(find_item(window, "updateDownloadButton")->isVisible());

    ASSERT_TRUE(bl::test::click(window, "updateCheckButton"));
    // The answer comes over the network, so the text changes only while the event loop runs.
    ASSERT_TRUE(wait_until([&] { return shown_text(window, "updateStatusText") == "Version 99.2 is available."; }));
    EXPECT_EQ(shown_text(window, "updateLatestVersion"), "99.2");
    EXPECT_EQ(shown_text(window, "updateNoticeText"), "Updates: Version 99.2 is available.");
    EXPECT_NE(shown_text(window, "updateLastChecked"), "Never");

    UrlCatcher catcher;
    // Diverts https pages to the catcher, so the click records the address and no browser starts.
    // The handler is global, so it is removed straight after the click and before the assertions,
    // which could leave the test early.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    ASSERT_TRUE(bl::test::click(window, "updateDownloadButton"));
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.opened.size(), 1);
    // The configured website ends in a slash, and the page is still joined with a single one.
    EXPECT_EQ(catcher.opened[0], QUrl("https://127.0.0.1/download"));

    // Set up before the click so the signal cannot be missed. Closing by the button must report
    // one rejection, not one for the button and another for the window.
    QSignalSpy rejected(&host, &bl::QmlQuickWindowHost::rejected);
    ASSERT_TRUE(bl::test::click(window, "updateCloseButton"));
    ASSERT_TRUE(wait_until([&] { return !host.isVisible(); }));
    EXPECT_EQ(rejected.size(), 1);

    // Up again, twice: the same window, with the state as it is now.
    host.show_center();
    // The second call finds the window already up; it must neither create another one nor reset
    // the state.
    host.show_center();
    EXPECT_EQ(host.window(), window);
    ASSERT_TRUE(wait_until([&] { return host.isVisible(); }));
    EXPECT_EQ(shown_text(window, "updateStatusText"), "Version 99.2 is available.");
}

// An empty configuration sends nothing, so the reason is in the status text before any check, and
// the notice follows the click without a wait for the network.
TEST(UpdateCenterWindow, AnUnconfiguredCheckSaysSoInTheWindow)
{
    std::filesystem::remove(bl::app_paths::get_update_state_path());
    UpdateManager manager{bl::ReleaseConfig{}};
    QmlUpdateCenterHost host(&manager);
    host.show_center();
    ASSERT_TRUE(bl::test::expose(host.window()));
    EXPECT_EQ(shown_text(host.window(), "updateStatusText"), "Update manifest URL is not configured.");
    ASSERT_TRUE(bl::test::click(host.window(), "updateCheckButton"));
    EXPECT_EQ(shown_text(host.window(), "updateNoticeText"), "Updates: Update checks are not configured yet.");
    // Escape has to close the window just as the close button does.
    QTest::keyClick(host.window(), Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return !host.isVisible(); }));
}

}  // namespace
