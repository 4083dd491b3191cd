// The feeds dialog previewing real streams through the real feed manager, its receivers running
// their workers as children of this program: an RTSP camera (our test server) signed in with a
// wrong and then the right password, with the receiver's texts and the log lines masked.

#include "ui/feeds/video_feed_bridge.h"

#include "app/worker_children.h"
#include "feeds_rig.h"
#include "rig/stream_rig.h"
#include "support/child_entry.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include "video/feeds/feed_manager.h"

#include <gtest/gtest.h>

namespace {

using namespace bl;
using bl::test::wait_until;
using json::Value;
using namespace std::chrono_literals;

const bl::test::RegisterChildEntry workers(&bl::worker_children::run_if_worker);

bool near(QRgb a, QRgb b, int tolerance = 24)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST(FeedsStreams, AnRtspCameraRefusesTheWrongPasswordAndShowsItsPictureWithTheRightOne)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::LogCapture logs;
    test::RtspServer server("0xff2040c0", "320x240", "admin", "Right:pw");
    ASSERT_GT(server.port(), 0);
    test::FeedServices fs;
    video::VideoFeedManager manager;
    {
        VideoFeedPageBridge b(nullptr, fs.services());
        b.set_manager(&manager);
        b.load_zones(Value::array({test::zone("zone_a", "Door")}));
        b.setProtocol("rtsp");
        b.setRtspHost("127.0.0.1");
        b.setRtspPort(QString::number(server.port()));
        b.setRtspUser("admin");
        b.setRtspPassword("wrong:pw");
        b.setRtspStream("test");
        EXPECT_EQ(b.previewOverlayText(), "Configure the source and click Connect to preview the feed.");
        b.connectRtsp();
        EXPECT_TRUE(b.rtspConnected());
        ASSERT_TRUE(wait_until([&] { return b.sourceErrorText().startsWith("RTSP authentication failed."); }, 30s))
            << b.sourceErrorText().toStdString();
        ASSERT_TRUE(wait_until([&] { return !b.rtspConnected(); }));
        EXPECT_FALSE(b.runtime()->receiver()) << "a failed start-up drops the preview";
        EXPECT_FALSE(b.sourceErrorText().contains("wrong")) << b.sourceErrorText().toStdString();

        b.setRtspPassword("Right:pw");
        b.connectRtsp();
        ASSERT_TRUE(wait_until([&] { return b.runtime()->last_frame().has_value(); }, 30s))
            << b.sourceErrorText().toStdString();
        const QImage frame = *b.runtime()->last_frame();
        EXPECT_TRUE(near(frame.pixel(frame.width() / 2, frame.height() / 2), qRgb(0x20, 0x40, 0xc0)));
        EXPECT_TRUE(b.rtspConnected());
        EXPECT_TRUE(b.previewOverlayText().isEmpty());
        ASSERT_TRUE(wait_until([&] { return b.sourceErrorText().isEmpty(); }));

        b.release_all();
    }
    manager.prepare_shutdown();
    manager.shutdown_all();
    bool logged_status = false;
    for (const auto& r : logs.records()) {
        if (r.logger.rfind("ui.qml_shell.bridge", 0) != 0)
            continue;
        logged_status |= r.message.find("Video receiver status") != std::string::npos;
        EXPECT_EQ(r.message.find("wrong"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("Right"), std::string::npos) << r.message;
    }
    EXPECT_TRUE(logged_status);
}

}  // namespace
