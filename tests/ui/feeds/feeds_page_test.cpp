// The feeds page's real QML in the whole main window, over the real workspace, feed manager and SRT
// worker: a feed added through the page's prompt, made an SRT listener with a passphrase that
// ffmpeg calls on 127.0.0.1, its picture in the preview, saved with the setup view's Save, and the
// same picture in its tile on the home canvas. And the page alone: a refused feed name keeps the
// prompt open, the NDI list from our kit, and the masked secret fields.

#include "ui/feeds/video_feed_bridge.h"
#include "ui/feeds/video_feed_host.h"

#include "feeds_rig.h"
#include "feed_rig.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "ui/settings/page_view.h"
#include "ui/workspace/workspace_rig.h"

#include "video/render/painted_video_item.h"

#include <gtest/gtest.h>

namespace {

using namespace bl;
using bl::test::wait_until;
using json::Value;
using namespace std::chrono_literals;

bool near(QRgb a, QRgb b, int tolerance = 24)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

const QRgb STREAM_COLOUR = qRgb(0x20, 0x40, 0xc0);
const char* const PASSPHRASE = "stage-secret-42";

// ffmpeg calling our listener on 127.0.0.1 with a solid 0x2040c0 picture.
std::unique_ptr<test::ChildProgram> srt_caller(int port)
{
    return std::make_unique<test::ChildProgram>(std::vector<std::string>{
        "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
        "color=c=0x2040c0:s=320x180:r=15", "-c:v", "mpeg2video", "-q:v", "2", "-g", "5", "-f", "mpegts",
        "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller&pbkeylen=16&passphrase=" + PASSPHRASE});
}

QRgb centre_pixel(QQuickWindow* window, QQuickItem* item)
{
    const QImage shot = window->grabWindow();
    const QRect r = test::image_rect(window, item);
    return shot.pixel(r.center());
}

using test::at_rest;
using test::choose;
using test::type_into;

TEST(FeedsPage, AnSrtListenerFeedIsPreviewedSavedAndShownOnTheCanvas)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::LogCapture logs;
    test::WorkspaceRig rig;
    ASSERT_TRUE(test::expose(rig.window));
    QQuickWindow* w = rig.window;
    rig.workspace->openVideoFeed();
    ASSERT_TRUE(wait_until([&] { return test::find_item(w, "videoFeedPage") != nullptr; }));
    auto* host = dynamic_cast<QmlVideoFeedHost*>(rig.workspace->video_feed_host());
    ASSERT_TRUE(host);
    VideoFeedPageBridge* b = host->page_bridge();

    ASSERT_TRUE(rig.at_rest("feedAdd"));
    ASSERT_TRUE(test::click(w, "feedAdd"));
    ASSERT_TRUE(wait_until([&] { return rig.popup_visible("feedInputDialog"); }));
    ASSERT_TRUE(rig.at_rest("feedInputField"));
    ASSERT_TRUE(type_into(w, "feedInputField", "Stage"));
    ASSERT_TRUE(wait_until([&] { return !rig.popup_visible("feedInputDialog"); }));
    ASSERT_EQ(b->runtime()->zones().size(), 1u);
    const std::string zone_id = b->current_zone_id().toStdString();

    ASSERT_TRUE(choose(w, "feedProtocol", "SRT"));
    ASSERT_TRUE(wait_until([&] { return b->protocol() == "srt"; }));
    ASSERT_TRUE(choose(w, "feedSrtMode", "listener"));
    ASSERT_TRUE(wait_until([&] { return b->srtMode() == "listener"; }));
    const int port = test::free_udp_port();
    ASSERT_TRUE(type_into(w, "feedSrtPort", QString::number(port)));
    ASSERT_TRUE(type_into(w, "feedSrtPassphrase", PASSPHRASE));
    ASSERT_TRUE(wait_until([&] { return b->srtPassphrase() == PASSPHRASE; }));
    EXPECT_EQ(test::find_item(w, "feedSrtPassphrase")->property("echoMode").toInt(), 2) << "a masked field";
    ASSERT_TRUE(at_rest(w, "feedSrtConnect"));
    ASSERT_TRUE(test::click(w, "feedSrtConnect"));
    ASSERT_TRUE(wait_until([&] { return b->srtConnected() && b->runtime()->receiver(); }));

    // The listener is up once its worker runs; ffmpeg calls until it is taken.
    std::unique_ptr<test::ChildProgram> caller;
    for (int attempt = 0; attempt < 5 && !b->runtime()->last_frame(); ++attempt) {
        test::spin(1s);
        caller = srt_caller(port);
        wait_until([&] { return b->runtime()->last_frame().has_value(); }, 8s);
    }
    ASSERT_TRUE(b->runtime()->last_frame()) << b->sourceErrorText().toStdString();
    QQuickItem* preview = test::find_item(w, "feedPreview");
    ASSERT_TRUE(preview);
    ASSERT_TRUE(wait_until([&] { return near(centre_pixel(w, preview), STREAM_COLOUR); }))
        << std::hex << centre_pixel(w, preview);
    EXPECT_TRUE(b->previewOverlayText().isEmpty());

    // Preview sessions the dialog opened on the feed.
    const auto sessions = [&] { return logs.matching("begin_edit zone=" + zone_id + " owner=dialog").size(); };
    const std::size_t sessions_before_save = sessions();
    ASSERT_GE(sessions_before_save, 1u);

    ASSERT_TRUE(test::click(w, "setupPageSave"));
    const auto zones = rig.workspace->project().get_section("zones");
    ASSERT_TRUE(zones && zones->size() == 1u);
    const Value& feed = (*zones)[0]["video_feed"];
    EXPECT_EQ(feed["protocol"], "srt");
    EXPECT_EQ(feed["srt"]["mode"], "listener");
    EXPECT_EQ(feed["srt"]["passphrase"], PASSPHRASE) << "the project keeps it as the format has it";

    // After the Save the feed runs on the canvas: the page lets go of its preview and opens no
    // session of its own; the connection flag stays.
    test::spin(300ms);
    EXPECT_EQ(sessions(), sessions_before_save);
    EXPECT_FALSE(b->runtime()->receiver());
    EXPECT_TRUE(wait_until([&] { return !near(centre_pixel(w, preview), STREAM_COLOUR); }))
        << "the preview keeps no picture";
    EXPECT_TRUE(b->srtConnected());
    EXPECT_EQ(test::find_item(w, "feedSrtConnect")->property("text").toString(), "Disconnect");

    // A later Disconnect and Connect preview again.
    ASSERT_TRUE(test::click(w, "feedSrtConnect"));
    ASSERT_TRUE(wait_until([&] { return !b->srtConnected(); }));
    EXPECT_EQ(sessions(), sessions_before_save);
    ASSERT_TRUE(at_rest(w, "feedSrtConnect"));
    ASSERT_TRUE(test::click(w, "feedSrtConnect"));
    ASSERT_TRUE(wait_until([&] { return b->srtConnected() && b->runtime()->receiver(); }));
    EXPECT_EQ(sessions(), sessions_before_save + 1);
    ASSERT_TRUE(wait_until([&] { return near(centre_pixel(w, preview), STREAM_COLOUR); }, 30s))
        << std::hex << centre_pixel(w, preview);

    // Leaving the settings saves the page once more, and opens no session for it either.
    rig.workspace->goHome();
    EXPECT_EQ(sessions(), sessions_before_save + 1);
    const std::string tile_name = "feedVideo_" + zone_id;
    ASSERT_TRUE(wait_until([&] { return test::find_item(w, tile_name.c_str()) != nullptr; }));
    auto* tile = qobject_cast<video::PaintedVideoItem*>(test::find_item(w, tile_name.c_str()));
    ASSERT_TRUE(tile);
    ASSERT_TRUE(wait_until([&] { return !tile->frame().isNull(); }, 30s));
    EXPECT_TRUE(near(tile->frame().pixel(tile->frame().width() / 2, tile->frame().height() / 2), STREAM_COLOUR));

    for (const auto& r : logs.records())
        if (r.logger.rfind("ui.qml_shell.bridge", 0) == 0)
            EXPECT_EQ(r.message.find(PASSPHRASE), std::string::npos) << r.message;
}

TEST(FeedsPage, ClosingSettingsAsksBeforeAFeedThatCannotBeSavedIsLost)
{
    test::WorkspaceRig rig;
    ASSERT_TRUE(test::expose(rig.window));
    QQuickWindow* w = rig.window;
    rig.workspace->openVideoFeed();
    ASSERT_TRUE(wait_until([&] { return test::find_item(w, "videoFeedPage") != nullptr; }));
    VideoFeedPageBridge* b = dynamic_cast<QmlVideoFeedHost*>(rig.workspace->video_feed_host())->page_bridge();
    ASSERT_TRUE(b->do_add_zone("Stage"));  // an NDI feed with no source yet

    ASSERT_TRUE(at_rest(w, "setupClose"));
    ASSERT_TRUE(test::click(w, "setupClose"));
    ASSERT_TRUE(wait_until([&] { return rig.popup_visible("confirmDialog"); }));
    EXPECT_TRUE(rig.popup("confirmDialog")->property("body").toString().startsWith("Video feeds has conflicts"));
    ASSERT_TRUE(rig.answer("confirmDialog", "confirmCancelButton"));
    EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "setup") << "staying keeps the edits";
    EXPECT_EQ(b->runtime()->zones().size(), 1u);
    EXPECT_FALSE(rig.workspace->project().get_section("zones") &&
                 !rig.workspace->project().get_section("zones")->empty());
}

TEST(FeedsPage, TheDialogsOwnPromptsAndTheNdiList)
{
    test::FeedServices fs;
    using video::ndi::Source;
    fs.kit->sources = {Source{"STUDIO (Cam 1)", ""}, Source{"STUDIO (Cam 2)", ""}};
    VideoFeedPageBridge bridge(nullptr, fs.services());
    test::PageView page;
    ASSERT_TRUE(page.load("feeds/VideoFeedPage.qml", &bridge));
    QQuickWindow* w = page.view.get();
    EXPECT_TRUE(page.prop("feedPreviewOverlay", "text").toString() == "Add a feed to configure a video source.");

    ASSERT_TRUE(page.click("feedAdd"));
    ASSERT_TRUE(wait_until([&] {
        QQuickItem* f = page.item("feedInputField");
        return f && f->isVisible() && f->width() > 0;
    }));
    test::spin(200ms);
    ASSERT_TRUE(page.type_into("feedInputField", "   "));
    ASSERT_TRUE(wait_until([&] { return w->findChild<QObject*>("feedAlertDialog")->property("visible").toBool(); }));
    EXPECT_TRUE(w->findChild<QObject*>("feedInputDialog")->property("visible").toBool()) << "a refused name stays";
    EXPECT_EQ(w->findChild<QObject*>("feedAlertDialog")->property("title").toString(), "Invalid Feed Name");
    ASSERT_TRUE(at_rest(w, "feedAlertOk"));
    ASSERT_TRUE(page.click("feedAlertOk"));
    ASSERT_TRUE(wait_until([&] { return !w->findChild<QObject*>("feedAlertDialog")->property("visible").toBool(); }));
    EXPECT_TRUE(w->findChild<QObject*>("feedInputDialog")->property("visible").toBool());
    ASSERT_TRUE(type_into(w, "feedInputField", "Wide"));
    ASSERT_TRUE(wait_until([&] { return bridge.hasZones(); }));
    ASSERT_TRUE(wait_until([&] { return !w->findChild<QObject*>("feedInputDialog")->property("visible").toBool(); }));
    EXPECT_EQ(page.prop("feedTab_0", "text").toString(), "Wide");

    // The feed is NDI: adding it asked for the sources; the page offers them.
    ASSERT_TRUE(wait_until([&] { return bridge.ndiClients().toStringList() == QStringList{"STUDIO"}; }));
    ASSERT_TRUE(choose(w, "feedNdiClient", "STUDIO"));
    ASSERT_TRUE(wait_until([&] { return bridge.currentNdiClientIndex() == 0; }));
    ASSERT_TRUE(choose(w, "feedNdiStream", "Cam 2"));
    ASSERT_TRUE(wait_until([&] { return bridge.currentNdiStreamIndex() == 1; }));
    EXPECT_EQ(bridge.current_cfg()["ndi"]["source_name"], "STUDIO (Cam 2)");

    ASSERT_TRUE(choose(w, "feedProtocol", "RTSP"));
    ASSERT_TRUE(
        wait_until([&] { return page.item("feedRtspPassword") && page.item("feedRtspPassword")->isVisible(); }));
    EXPECT_EQ(page.prop("feedRtspPassword", "echoMode").toInt(), 2);
    ASSERT_TRUE(at_rest(w, "feedRtspConnect"));
    ASSERT_TRUE(page.click("feedRtspConnect"));
    EXPECT_EQ(page.prop("feedSourceError", "text").toString(), "Enter the RTSP camera IP first.");
    bridge.release_all();
}

}  // namespace
