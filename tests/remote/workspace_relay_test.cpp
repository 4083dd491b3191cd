// The relay from the running workspace: the main window's canvas, the workspace's stream timer and
// compositor, and the real remote server; our client subscribes over TCP and decodes what comes
// over UDP on 127.0.0.1. A feed is a live SRT stream from ffmpeg through the program's own worker.

#include "relay_receiver.h"
#include "remote_test_client.h"
#include "workspace_rig.h"

#include "app/worker_children.h"
#include "feed_rig.h"
#include "support/child_entry.h"
#include "support/free_port.h"
#include "ui/settings/shell_host.h"
#include "ui/workspace/workspace_remote_parts.h"
#include "ui/settings/remote_rules.h"

#include <QQuickItem>

using bl::test::RelayFrame;
using bl::test::RelayReceiver;
using bl::test::RemoteTestClient;
using namespace workspace_test;
using namespace std::chrono_literals;

namespace {

// Built at namespace scope, so the worker entry is registered before main starts any test; the
// feed test below needs it, as its stream runs through the program's own worker.
const bl::test::RegisterChildEntry workers(&bl::worker_children::run_if_worker);

// Polls until a picture of the wanted width comes, dropping those of other widths, such as ones
// still under way after a preset change. On timeout it returns the last poll's result, which may
// be empty or a frame of the wrong width, so callers check both presence and size.
std::optional<RelayFrame> frame_of_width(RelayReceiver& rx, int width)
{
    std::optional<RelayFrame> got;
    wait_until([&] {
        bl::test::spin(10ms);  // the stream timer runs on this thread
        got = rx.next_frame(5ms);
        return got && got->picture.width() == width;
    });
    return got;
}

}  // namespace

TEST(RelayWorkspace, TheCanvasPictureReachesASubscribedClientAtThePresetWidth)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    const int port = bl::test::free_tcp_port();
    Value cfg = bl::test::loopback_remote_section(port);
    cfg["video_preset"] = "low";
    // No project is opened here: the saved section alone has to start the server, and before emit
    // returns, since the running check below does not wait.
    emit rig.workspace->shell_host()->remoteSaved(cfg);
    auto* part = dynamic_cast<bl::RemoteServerPart*>(rig.workspace->remote_server());
    ASSERT_TRUE(part && part->is_running());

    RemoteTestClient client(port);
    // Reads past the lines sent on connecting, so that the next line read can be the ack.
    ASSERT_EQ(client.read_until("server_state")["type"], "server_state");
    RelayReceiver rx;
    client.send(Value{{"type", "video_subscribe"}, {"udp_port", rx.port()}});
    // Compared as raw text, so key order and spacing count too: for port 5000 the line is
    // {"type":"ack","message":"video:5000"}.
    ASSERT_EQ(client.read_line(), R"({"type":"ack","message":"video:)" + std::to_string(rx.port()) + "\"}");

    QQuickItem* canvas = bl::test::find_item(rig.window, "canvasSurface");
    ASSERT_NE(canvas, nullptr);
    const auto low = bl::remote_rules::relay_picture_size(canvas->width(), canvas->height(), 640);
    auto got = frame_of_width(rx, low.first);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->picture.size(), QSize(low.first, low.second));
    // The picture has been through a lossy video codec, hence the tolerance: red 9 passes from 3
    // to 15.
    const QColor centre = got->picture.pixelColor(low.first / 2, low.second / 2);
    EXPECT_NEAR(centre.red(), 9, 6);
    EXPECT_NEAR(centre.green(), 13, 6);
    EXPECT_NEAR(centre.blue(), 20, 6) << "a canvas without video is the backdrop";

    // A preset previewed on the settings page sizes the next pictures.
    emit rig.workspace->shell_host()->remoteVideoPresetPreview("high");
    const auto high = bl::remote_rules::relay_picture_size(canvas->width(), canvas->height(), 1280);
    got = frame_of_width(rx, high.first);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->picture.size(), QSize(high.first, high.second));

    // The client leaves: its subscription goes with it.
    client.close();
    // Polled, because the server learns of the closed connection only some time after close()
    // returns.
    ASSERT_TRUE(wait_until([&] { return part->server().video_subscribers("zone_0").empty(); }));
}

TEST(RelayWorkspace, AFeedOnTheCanvasArrivesInItsPlaceInTheClientsPicture)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    // SRT runs over UDP, so this port is picked among the UDP ones, unlike the control port.
    const int srt_port = bl::test::free_udp_port();
    // Started before the show is opened and held to the end of the test, so the feed has a stream
    // throughout.
    const auto sender = bl::test::srt_listener(srt_port, "640x360");
    TempDir tmp;
    const int port = bl::test::free_tcp_port();
    // The stream on the left half of the canvas (laid out by hand); nothing on the right.
    const Value zone{{"id", "zone_left"},
                     {"name", "Left"},
                     {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}}},
                     {"canvas_z", 0},
                     {"rotation_deg", 0.0},
                     {"calibration", Value::object()},
                     {"video_feed", bl::test::srt_feed(srt_port)}};
    bl::test::write_show(
        tmp / "relay.blm",
        Value{{"remote",
               {{"enabled", true}, {"control_port", port}, {"bind_ip", "127.0.0.1"}, {"video_preset", "mid"}}},
              {"zones", Value::array({zone})},
              {"home_canvas", {{"layout_mode", "custom"}}}});
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    ASSERT_TRUE(rig.open(tmp / "relay.blm"));
    ASSERT_TRUE(rig.workspace->remote_server()->is_running());

    RemoteTestClient client(port);
    ASSERT_EQ(client.read_until("server_state")["type"], "server_state");
    RelayReceiver rx;
    client.send(Value{{"type", "video_subscribe"}, {"udp_port", rx.port()}});
    ASSERT_EQ(client.read_line(), R"({"type":"ack","message":"video:)" + std::to_string(rx.port()) + "\"}");

    const QColor stream(0x20, 0x40, 0xc0);
    // Within 16 on each channel. The backdrop (9, 13, 20) is 172 away from the stream's blue of
    // 192, so neither colour can pass for the other.
    const auto close_to = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 16 && std::abs(a.green() - b.green()) <= 16 &&
               std::abs(a.blue() - b.blue()) <= 16;
    };
    std::optional<RelayFrame> got;
    QColor left;
    EXPECT_TRUE(wait_until(
        [&] {
            bl::test::spin(10ms);
            got = rx.next_frame(5ms);
            if (!got || got->picture.isNull())
                return false;
            // The middle of the left half: x is 240 in a picture 960 wide. Frames from before the
            // stream shows fail the colour test and polling goes on; the last colour seen stays in
            // left for the failure message.
            left = got->picture.pixelColor(got->picture.width() / 4, got->picture.height() / 2);
            return close_to(left, stream);
        },
        40s))
        << left.name().toStdString();
    // The expectation above does not end the test on a timeout, so got may still be empty here and
    // must not be read unchecked.
    ASSERT_TRUE(got && !got->picture.isNull());
    EXPECT_LE(got->picture.width(), 960);
    // Taken from the same frame that showed the stream on the left, so a feed stretched over the
    // whole canvas would fail here.
    EXPECT_TRUE(
        close_to(got->picture.pixelColor(got->picture.width() * 3 / 4, got->picture.height() / 2), QColor(9, 13, 20)))
        << "the right half holds no feed: backdrop";
}
