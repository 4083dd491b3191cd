// The home page reaching the feed manager through its canvas video port: readiness from the
// manager's test when zones load, the newest picture of each zone from its real receiver (an NDI
// receiver over the test kit's worker child), and a widget preview a host embeds.

#include "support/event_loop.h"

#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/qml_shell/bridge/selected_fixture_panel_hosts.h"
#include "video/render/basic_canvas_video.h"

#include <gtest/gtest.h>

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;
using namespace std::chrono_literals;

Value ndi_feed() { return Value{{"protocol", "ndi"}, {"ndi", {{"source_name", "CAM1 (Main)"}}}}; }

TEST(BasicCanvasVideo, TheHomePageReadsReadinessAndFramesThroughThePort)
{
    VideoFeedManager manager;
    BasicCanvasVideo video(manager);
    home::HomePage page{nullptr, with_fixture_panel_hosts(home::make_basic_panel_host_factory())};
    page.set_zones(Value::array({Value{{"id", "z1"}, {"name", "Stage"}, {"video_feed", ndi_feed()}},
                                 Value{{"id", "z2"}, {"video_feed", Value{{"protocol", "ndi"}}}}}));
    EXPECT_FALSE(page.has_renderable_feeds()) << "no readiness test yet";
    EXPECT_TRUE(page.latest_video_frames().empty());

    // Zones loaded before the port came are read again with its test.
    page.set_video_manager(&video);
    const auto views = page.canvas().export_feed_views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].zone_id, "z1");
    EXPECT_TRUE(page.has_renderable_feeds());

    ASSERT_TRUE(manager.attach("z1", ndi_feed(), "home_canvas"));
    ASSERT_TRUE(test::wait_until([&] { return page.latest_video_frames().count("z1") == 1; }, 30s));
    const home::ZoneFrames frames = page.latest_video_frames();
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.at("z1").size(), QSize(64, 36));

    // The preview of the selected feed, where a host embeds one.
    EXPECT_EQ(page.video_preview(), nullptr);
    page.canvas().select_feed("z1");
    EXPECT_EQ(page.video_preview(), nullptr);
    auto widget = std::make_unique<VideoFeedPreviewWidget>();
    video.set_preview_widget("z1", widget.get());
    EXPECT_EQ(page.video_preview(), widget.get());
    widget.reset();
    EXPECT_EQ(page.video_preview(), nullptr) << "a deleted widget is forgotten";

    page.set_video_manager(nullptr);
    EXPECT_FALSE(page.has_renderable_feeds());
    EXPECT_TRUE(page.latest_video_frames().empty());
    manager.shutdown_all();
}

}  // namespace
