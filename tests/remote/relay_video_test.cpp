// The video relay: the datagram form of a frame, and the canvas picture from the GUI thread's
// hand-off through the encoder thread to our test clients, which subscribe over TCP, join the UDP
// datagrams on 127.0.0.1 and decode the JPEG; presets, unsubscribing, disconnects and a picture the
// encoder cannot write.

#include "relay_receiver.h"
#include "remote_test_client.h"
#include "server_rig.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include "remote/relay_datagrams.h"
#include "video/feeds/canvas_composite.h"

#include <gtest/gtest.h>

#include <cstdlib>

using bl::json::Value;
using bl::test::RelayFrame;
using bl::test::RelayReceiver;
using bl::test::RemoteTestClient;
using bl::test::ServerRig;
using bl::test::wait_until;
using namespace std::chrono_literals;

namespace {

// Past the greeting (a server without password greets with the state), then subscribed.
::testing::AssertionResult subscribe(RemoteTestClient& c, int udp_port, bool greeted = true)
{
    if (!greeted && c.read_until("server_state").is_null())
        return ::testing::AssertionFailure() << "no greeting";
    c.send(Value{{"type", "video_subscribe"}, {"udp_port", udp_port}});
    const std::string want = R"({"type":"ack","message":"video:)" + std::to_string(udp_port) + "\"}";
    if (const auto line = c.read_line(); line != want)
        return ::testing::AssertionFailure() << line.value_or("(nothing)");
    return ::testing::AssertionSuccess();
}

// A running server with one client subscribed to the canvas picture.
struct OneSubscriber {
    ServerRig rig;
    std::unique_ptr<RemoteTestClient> client;
    RelayReceiver rx;

    ::testing::AssertionResult open()
    {
        if (!rig.start())
            return ::testing::AssertionFailure() << "server did not start";
        client = std::make_unique<RemoteTestClient>(rig.port);
        return subscribe(*client, rx.port(), false);
    }
};

QImage solid(int w, int h, QRgb colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

// Two 16:9 feeds side by side on a canvas of 32:9: red on the left half, blue on the right.
QImage two_feed_canvas(int out_w)
{
    const Value views = Value::array({Value{{"zone_id", "L"}, {"x", 0.0}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}},
                                      Value{{"zone_id", "R"}, {"x", 0.5}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}}});
    const bl::video::ZoneFrames frames{{"L", solid(320, 180, qRgb(220, 30, 30))},
                                       {"R", solid(320, 180, qRgb(30, 40, 210))}};
    return bl::video::composite_feed_views(out_w, out_w * 9 / 32, views, frames);
}

// Hands the picture over until a whole frame comes, as the stream timer would.
std::optional<RelayFrame> relay(ServerRig& rig, RelayReceiver& rx, const QImage& picture)
{
    std::optional<RelayFrame> got;
    wait_until([&] {
        rig.server.broadcast_video_frame(picture);
        got = rx.next_frame(100ms);
        return got.has_value();
    });
    return got;
}

::testing::AssertionResult near(QColor seen, QRgb want)
{
    const QColor w(want);
    if (std::abs(seen.red() - w.red()) <= 12 && std::abs(seen.green() - w.green()) <= 12 &&
        std::abs(seen.blue() - w.blue()) <= 12)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen.name().toStdString() << " is not " << w.name().toStdString();
}

}  // namespace

TEST(RelayDatagrams, AFileIsCutIntoNumberedChunksOf1188Bytes)
{
    const struct {
        std::size_t length;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {1, {13}},
        {1188, {1200}},
        {1189, {1200, 13}},
        {2377, {1200, 1200, 13}},
        {0, {}},
        {65535 * 1188, std::vector<std::size_t>(65535, 1200)},
        {65535 * 1188 + 1, {}},
    };
    for (const auto& k : cases) {
        std::string file(k.length, '\0');
        for (std::size_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<char>(i * 7 + 3);
        const auto d = bl::remote::relay_datagrams(0xfffffffeu, file);
        ASSERT_EQ(d.size(), k.sizes.size()) << k.length;
        std::string joined;
        for (std::size_t i = 0; i < d.size(); ++i) {
            ASSERT_EQ(d[i].size(), k.sizes[i]) << k.length << " chunk " << i;
            const auto h = bl::test::read_relay_header(d[i]);
            ASSERT_EQ(h.magic, "BLV1");
            ASSERT_EQ(h.frame_id, 0xfffffffeu);
            ASSERT_EQ(h.index, i);
            ASSERT_EQ(h.count, d.size());
            joined += d[i].substr(12);
        }
        EXPECT_EQ(joined, d.empty() ? std::string() : file) << k.length;
    }
    // Big-endian on the wire, whatever the host.
    const auto d = bl::remote::relay_datagrams(0x01020304u, std::string(1189, 'x'));
    EXPECT_EQ(d[1].substr(0, 12), std::string("BLV1\x01\x02\x03\x04\x00\x01\x00\x02", 12));
}

// The stream timer hands each picture back for the next: painted over, it shows the new layout only;
// while the relay still holds it (not yet encoded), it is left as it is and a new one is made.
TEST(RelayVideo, APictureIsPaintedOverOnlyWhenNobodyElseHoldsIt)
{
    const bl::video::ZoneFrames frames{{"L", solid(320, 180, qRgb(220, 30, 30))},
                                       {"R", solid(320, 180, qRgb(30, 40, 210))}};
    const Value left = Value::array({Value{{"zone_id", "L"}, {"x", 0.0}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}}});
    const Value right = Value::array({Value{{"zone_id", "R"}, {"x", 0.25}, {"y", 0.0}, {"w", 0.5}, {"h", 0.5}}});
    const auto fresh = [&](const Value& views) { return bl::video::composite_feed_views(640, 180, views, frames); };

    QImage mine = fresh(left);
    const uchar* pixels = mine.constBits();
    QImage next = bl::video::composite_feed_views(640, 180, right, frames, std::move(mine));
    EXPECT_EQ(next, fresh(right)) << "nothing of the last layout is left";
    EXPECT_EQ(next.constBits(), pixels) << "painted over, not made anew";

    const QImage held = next;
    const QImage after = bl::video::composite_feed_views(640, 180, left, frames, next);
    EXPECT_EQ(held, fresh(right)) << "a picture someone holds is never painted over";
    EXPECT_EQ(after, fresh(left));

    // Another size: a new picture of the size asked for.
    const QImage wider = bl::video::composite_feed_views(960, 270, left, frames, after);
    EXPECT_EQ(wider, bl::video::composite_feed_views(960, 270, left, frames));
}

TEST(RelayVideo, SubscribedClientsGetTheCanvasPictureWithEachFeedInItsPlace)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    RemoteTestClient a(rig.port), b(rig.port);
    RelayReceiver rx_a, rx_b;
    ASSERT_TRUE(subscribe(a, rx_a.port(), false));
    ASSERT_TRUE(subscribe(b, rx_b.port(), false));

    const QImage canvas = two_feed_canvas(960);
    ASSERT_EQ(canvas.size(), QSize(960, 270));
    const auto got = relay(rig, rx_a, canvas);
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->picture.isNull()) << "the joined chunks are one JPEG file";
    EXPECT_EQ(got->picture.size(), QSize(960, 270));
    EXPECT_TRUE(near(got->picture.pixelColor(240, 135), qRgb(220, 30, 30))) << "left feed";
    EXPECT_TRUE(near(got->picture.pixelColor(720, 135), qRgb(30, 40, 210))) << "right feed";
    EXPECT_TRUE(near(got->picture.pixelColor(5, 5), qRgb(220, 30, 30)));
    EXPECT_TRUE(near(got->picture.pixelColor(955, 265), qRgb(30, 40, 210)));

    // One encoding for both: the other client gets the same file under the same frame id.
    std::optional<RelayFrame> other;
    ASSERT_TRUE(wait_until([&] {
        other = rx_b.next_frame(100ms);
        return other && other->frame_id == got->frame_id;
    }));
    EXPECT_EQ(other->jpeg, got->jpeg);
}

TEST(RelayVideo, ThePresetSetsTheWidthAndQualityOfTheNextFrames)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    OneSubscriber one;
    ASSERT_TRUE(one.open());
    // References, not a structured binding: clang 14 cannot capture bindings in lambdas.
    ServerRig& rig = one.rig;
    RelayReceiver& rx = one.rx;
    // A picture with detail, so that the quality shows in the file size.
    QImage canvas = two_feed_canvas(1920);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); x += 3)
            canvas.setPixel(x, y, qRgb((x * 13 + y * 7) & 0xff, (x * y) & 0xff, (y * 29) & 0xff));

    const struct {
        int quality;
        int width;
        QSize arrives;
    } presets[] = {{60, 640, {640, 180}},   {78, 960, {960, 270}},   {86, 1280, {1280, 360}},
                   {92, 1600, {1600, 450}}, {92, 4000, {1920, 540}}, {92, 100, {320, 90}}};
    for (const auto& p : presets) {
        rig.server.set_video_stream_params(Value(p.quality), Value(p.width));
        std::optional<RelayFrame> got;
        ASSERT_TRUE(wait_until([&] {
            got = relay(rig, rx, canvas);
            return got && got->picture.size() == p.arrives;
        })) << p.width;
    }
    // Higher quality, a bigger file. The widths mark the frames encoded after each change; the
    // second frame of a width also has the quality set with it.
    const auto settled = [&](int quality, int width) {
        rig.server.set_video_stream_params(Value(quality), Value(width));
        std::optional<RelayFrame> got;
        int seen = 0;
        // Each frame is a full-size encode: slow under the sanitizers, so a long wait, and none on timeout.
        const bool two = wait_until(
            [&] {
                got = relay(rig, rx, canvas);
                seen += got && got->picture.width() == width ? 1 : 0;
                return seen == 2;
            },
            60s);
        return two ? got : std::nullopt;
    };
    const auto low = settled(30, 960);
    const auto high = settled(95, 961);
    ASSERT_TRUE(low && high);
    EXPECT_EQ(high->picture.size(), QSize(961, 270));
    EXPECT_GT(high->jpeg.size(), low->jpeg.size() * 2);
}

TEST(RelayVideo, UnsubscribedOrDisconnectedClientsLeaveTheTableAndStopTheirFrames)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    RemoteTestClient stays(rig.port);
    auto leaves = std::make_unique<RemoteTestClient>(rig.port);
    RelayReceiver rx_stays, rx_leaves;
    ASSERT_TRUE(subscribe(stays, rx_stays.port(), false));
    ASSERT_TRUE(subscribe(*leaves, rx_leaves.port(), false));
    ASSERT_EQ(rig.server.video_subscribers("zone_0").size(), 2u);
    const QImage canvas = two_feed_canvas(640);
    ASSERT_TRUE(relay(rig, rx_leaves, canvas));

    // The connection ends: its destination goes from the table, the other stays.
    leaves.reset();
    ASSERT_TRUE(wait_until([&] { return rig.server.video_subscribers("zone_0").size() == 1; }));
    EXPECT_EQ(rig.server.video_subscribers("zone_0"),
              (std::vector<std::pair<std::string, int>>{{"127.0.0.1", rx_stays.port()}}));
    ASSERT_TRUE(relay(rig, rx_stays, canvas));

    // The last subscriber turns the relay off: nothing is filed or encoded any more.
    ASSERT_TRUE(wait_until([&] { return rig.server.pending_frame_count() == 0; })) << "the encoder took the last one";
    stays.send(Value{{"type", "video_subscribe"}, {"enabled", false}, {"udp_port", rx_stays.port()}});
    ASSERT_EQ(stays.read_line(), R"({"type":"ack","message":"video:off"})");
    rig.server.broadcast_video_frame(canvas);
    EXPECT_EQ(rig.server.pending_frame_count(), 0u);

    // Subscribed again it receives again; stop empties the table, and a restarted server files
    // nothing until a client subscribes anew.
    ASSERT_TRUE(subscribe(stays, rx_stays.port()));
    ASSERT_TRUE(relay(rig, rx_stays, canvas));
    rig.server.stop();
    EXPECT_TRUE(rig.server.video_subscribers("zone_0").empty());
    ASSERT_TRUE(rig.start());
    rig.server.broadcast_video_frame(canvas);
    EXPECT_EQ(rig.server.pending_frame_count(), 0u);
}

TEST(RelayVideo, APictureTheEncoderCannotWriteIsReportedOnceAndTheRelayGoesOn)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::LogCapture log({"remote.relay"});
    OneSubscriber one;
    ASSERT_TRUE(one.open());
    ServerRig& rig = one.rig;
    RelayReceiver& rx = one.rx;

    // Taller than a JPEG file can be: the library refuses it.
    const QImage too_tall = solid(1, 70000, qRgb(1, 2, 3));
    for (int i = 0; i < 3; ++i) {
        rig.server.broadcast_video_frame(too_tall);
        ASSERT_TRUE(wait_until([&] { return log.matching("not sent").size() == static_cast<std::size_t>(i + 1); }));
    }
    const auto failures = log.matching("Video frame for zone_0 not sent");
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].level, bl::log::Level::Error);
    EXPECT_TRUE(failures[0].has_error);
    EXPECT_EQ(failures[1].level, bl::log::Level::Debug) << "the same failure again is not reported again";
    EXPECT_EQ(failures[2].level, bl::log::Level::Debug);

    const auto got = relay(rig, rx, two_feed_canvas(640));
    ASSERT_TRUE(got) << "the encoder thread lives on";
    EXPECT_EQ(got->picture.size(), QSize(640, 180));
}
