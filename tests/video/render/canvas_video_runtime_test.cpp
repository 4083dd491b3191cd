// The canvas bridge's video consumers over the real feed manager: one receiver per canvas feed (NDI
// receivers over the test kit's worker child), each tile fed its zone's newest frame, the copies
// for the remote relay, flips, feeds leaving the canvas or losing their source, destroyed tiles and
// shutdown; and a live SRT stream from ffmpeg visible in its tile on the real canvas QML.

#include "feed_rig.h"
#include "support/event_loop.h"
#include "support/test_env.h"
#include "ui/home_canvas/canvas_rig.h"

#include "video/feeds/feed_manager.h"
#include "video/render/home_video_tile.h"

#include <gtest/gtest.h>

namespace {

using namespace bl;
using bl::test::wait_until;
using json::Value;
using video::FeedManagerTestAccess;
using video::HomeVideoTile;
using namespace std::chrono_literals;

Value ndi_feed(const std::string& source) { return Value{{"protocol", "ndi"}, {"ndi", {{"source_name", source}}}}; }

Value zone(const std::string& id, double x, const Value& feed)
{
    Value z = test::canvas_zone(id, x, 0.1, 0.4, 0.8, true);
    z["video_feed"] = feed;
    return z;
}

QVariant item(QObject* o) { return QVariant::fromValue(o); }

bool has_consumer(const video::VideoFeedManager& m, const std::string& zone_id)
{
    const auto h = FeedManagerTestAccess::handle(m, zone_id);
    return h && h->consumers.count(video::_consumer_key(zone_id, video::CONSUMER_HOME_CANVAS)) == 1;
}

TEST(CanvasVideoRuntime, EachFeedGetsOneReceiverAndItsTileTheNewestFrame)
{
    test::CanvasRig rig;
    HomeCanvasBridge& b = *rig.bridge;
    rig.page.set_zones(
        Value::array({zone("z1", 0.05, ndi_feed("CAM1 (Main)")), zone("z2", 0.55, ndi_feed("CAM2 (Main)"))}));
    // A tile registered before the manager arrives gets the frames once it does.
    HomeVideoTile tile;
    b.registerVideoTile(item(&tile), "z1");
    video::VideoFeedManager manager;
    b.set_video_manager(&manager);
    rig.page.set_video_manager(&b);
    EXPECT_TRUE(has_consumer(manager, "z1"));
    EXPECT_TRUE(has_consumer(manager, "z2"));
    EXPECT_EQ(manager.zone_receivers().size(), 2u);

    ASSERT_TRUE(wait_until([&] { return tile.frame().size() == QSize(64, 36); }, 30s));
    ASSERT_TRUE(wait_until([&] { return rig.page.latest_video_frames().size() == 2; }, 30s));
    EXPECT_TRUE(b.canvas_ar_locked());
    EXPECT_DOUBLE_EQ(b.canvasAspectRatio(), 16.0 / 9.0) << "64 x 36 is the ratio already held";
    // The relay's copies are its own: later frames leave them alone.
    const QImage copy = rig.page.latest_video_frames().at("z1");
    const QRgb first = copy.pixel(0, 0);
    ASSERT_TRUE(wait_until([&] { return b.latest_video_frames().at("z1").pixel(0, 0) != first; }, 30s));
    EXPECT_EQ(copy.pixel(0, 0), first);

    // Flips reach the tile.
    rig.page.canvas().set_feed_flip("z1", true, false);
    EXPECT_TRUE(tile.flipH());
    EXPECT_FALSE(tile.flipV());

    // The feed dialog points z1 at another source: the manager replaces the receiver, and the
    // new one, handed over in a later turn of the loop, feeds the tile.
    const auto z1 = [&] { return b.video_states().at("z1"); };
    test::FeedEvents events(manager);
    manager.update_config("z1", ndi_feed("CAM2 (Main)"));
    ASSERT_TRUE(events.last_replacement);
    EXPECT_NE(z1()->receiver, events.last_replacement);
    ASSERT_TRUE(wait_until([&] { return z1()->receiver == events.last_replacement; }));
    tile.clearFrame();
    EXPECT_TRUE(wait_until([&] { return !tile.frame().isNull(); }, 30s));

    // A second tile for z1 that QML destroys: frames go on, never through the dead item.
    auto* doomed = new HomeVideoTile;
    b.registerVideoTile(item(doomed), "z1");
    delete doomed;
    ASSERT_TRUE(wait_until([&] { return b.latest_video_frames().at("z1").pixel(0, 0) != first; }, 30s));
    EXPECT_TRUE(z1()->tile.isNull());
    b.registerVideoTile(item(&tile), "z1");
    // Unregistering with another item leaves the zone's tile; without one it goes.
    HomeVideoTile other;
    b.unregisterVideoTile("z1", item(&other));
    EXPECT_EQ(z1()->tile.data(), &tile);

    // z2 leaves the canvas: its consumer goes back.
    Value zones = rig.page.zones();
    zones.erase(1);
    rig.page.set_zones(zones);
    EXPECT_EQ(b.video_states().count("z2"), 0u);
    EXPECT_FALSE(has_consumer(manager, "z2"));

    // z1's source becomes unusable: the picture is cleared, the receiver goes back, and the tile
    // stays with the zone, so it shows the feed again once the source is back.
    zones[0]["video_feed"] = ndi_feed("");
    rig.page.set_zones(zones);
    EXPECT_TRUE(tile.frame().isNull());
    EXPECT_FALSE(has_consumer(manager, "z1"));
    ASSERT_EQ(b.video_states().count("z1"), 1u);
    EXPECT_EQ(z1()->receiver, nullptr);
    EXPECT_EQ(z1()->tile.data(), &tile);
    zones[0]["video_feed"] = ndi_feed("CAM1 (Main)");
    rig.page.set_zones(zones);
    EXPECT_TRUE(has_consumer(manager, "z1"));
    EXPECT_TRUE(wait_until([&] { return !tile.frame().isNull(); }, 30s));

    // Shutdown gives every consumer back and turns the aspect lock off.
    rig.page.shutdown_canvas();
    EXPECT_TRUE(b.video_states().empty());
    EXPECT_FALSE(has_consumer(manager, "z1"));
    EXPECT_FALSE(b.canvas_ar_locked());
    EXPECT_TRUE(b.latest_video_frames().empty());
    manager.shutdown_all();
}

TEST(CanvasVideoRuntime, ALiveSrtStreamShowsInItsTileOnTheCanvas)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const int port = test::free_udp_port();
    // 4:3, so the canvas takes its ratio from the first frame.
    const auto sender = test::srt_listener(port, "640x480");
    test::CanvasRig rig;
    rig.page.set_zones(Value::array({zone("S", 0.1, test::srt_feed(port))}));
    video::VideoFeedManager manager;
    rig.bridge->set_video_manager(&manager);
    rig.page.set_video_manager(rig.bridge);
    ASSERT_TRUE(rig.show());

    QQuickItem* tile = bl::test::find_item(rig.view.get(), "feedVideo_S");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(rig.bridge->video_states().at("S")->tile.data(), tile) << "the canvas registered its tile";
    const QColor stream(0x20, 0x40, 0xc0);
    const auto centre = [&] { return tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint(); };
    const auto near_stream = [&](QColor c) {
        return std::abs(c.red() - stream.red()) <= 14 && std::abs(c.green() - stream.green()) <= 14 &&
               std::abs(c.blue() - stream.blue()) <= 14;
    };
    QColor seen;
    EXPECT_TRUE(wait_until(
        [&] {
            seen = rig.view->grabWindow().pixelColor(centre());
            return near_stream(seen);
        },
        40s))
        << seen.name().toStdString();
    EXPECT_NEAR(rig.bridge->canvasAspectRatio(), 4.0 / 3.0, 1e-12);
    // The surface follows the ratio: 600 x 450 in the 800 x 450 view.
    QQuickItem* surface = bl::test::find_item(rig.view.get(), "canvasSurface");
    ASSERT_TRUE(surface && wait_until([&] { return std::abs(surface->width() - 600.0) < 1.0; }));

    rig.page.shutdown_canvas();
    manager.shutdown_all();
}

}  // namespace
