// A burst of remote moves into the running workspace: the real main window with its canvas, the
// real remote server and DMX engine, one moving head on Art-Net to a capture node on 127.0.0.2.
// A client writes thousands of moves and rises in well under a second; the window keeps its
// tracker crosses, the last position reaches the wire and every rise is applied.

#include "remote_test_client.h"
#include "workspace_rig.h"

#include "core/sections.h"
#include "support/artnet_capture.h"
#include "support/fixture_catalogs.h"
#include "support/free_port.h"
#include "ui/home/home_page.h"
#include "ui/settings/shell_host.h"

#include <QPointer>
#include <QQuickItem>

#include <atomic>
#include <thread>

#include <optional>

using bl::test::RemoteTestClient;
using namespace workspace_test;
using namespace std::chrono_literals;

namespace {

constexpr int ARTNET_UNIVERSE = 6;

Value calibration()
{
    return bl::json::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
        "calib_data": {"A": {"0": [10000, 10000], "1": [50000, 10000], "2": [10000, 50000], "3": [50000, 50000]}},
        "completed_fixtures": ["A"]})");
}

// Fixture A, a 16-bit head, calibrated over the whole canvas: pan follows x from 10000 to 50000.
Value burst_show(int control_port)
{
    Value tracking = bl::sections::default_tracking_section();
    tracking["trackers"] = Value::array({"T", "U"});
    tracking["assignments"] = {{"A", "T"}};
    tracking["calibration"] = calibration();
    return Value{{"network", bl::test::loopback_artnet_output(ARTNET_UNIVERSE)},
                 {"fixture_library", bl::test::moving_head_library()},
                 {"patch", bl::test::moving_head_patch()},
                 {"tracking", tracking},
                 {"zones", Value::array({Value{{"id", "stage"},
                                               {"name", "Stage"},
                                               {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                               {"canvas_z", 0},
                                               {"rotation_deg", 0.0},
                                               {"calibration", calibration()}}})},
                 {"remote", bl::test::loopback_remote_section(control_port)}};
}

}  // namespace

TEST(RemoteBurstWorkspace, ThousandsOfMovesInASecondLeaveTheCrossesAndEndOnTheWire)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    TempDir tmp;
    const int port = bl::test::free_tcp_port();
    bl::test::write_show(tmp / "burst.blm", burst_show(port));
    bl::test::ArtNetCaptureNode node;
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    ASSERT_TRUE(rig.open(tmp / "burst.blm"));
    ASSERT_TRUE(rig.workspace->remote_server()->is_running());
    bl::home::HomePage& home = *rig.workspace->home();

    const auto pan = [&]() -> std::optional<int> {
        const auto f = node.latest(ARTNET_UNIVERSE);
        return f ? std::optional<int>((*f)[0] * 256 + (*f)[1]) : std::nullopt;
    };
    QObject* crosses = rig.window->findChild<QObject*>(QStringLiteral("trackerCrosses"));
    ASSERT_TRUE(crosses);
    ASSERT_TRUE(wait_until([&] { return crosses->property("count").toInt() == 2; }));
    // Guarded: a cross destroyed and made again could come back at the same address.
    const QPointer<QQuickItem> cross_t = bl::test::find_item(rig.window, "trackerCross_T");
    const QPointer<QQuickItem> cross_u = bl::test::find_item(rig.window, "trackerCross_U");
    ASSERT_TRUE(cross_t && cross_u);
    const auto crosses_kept = [&] {
        return cross_t && cross_u && bl::test::find_item(rig.window, "trackerCross_T") == cross_t.data() &&
               crosses->property("count").toInt() == 2;
    };

    RemoteTestClient client(port);
    client.send(bl::remote::make_select_tracker_message("T"));
    ASSERT_EQ(client.read_until("ack")["message"], "tracker:T");
    ASSERT_TRUE(wait_until([&] { return pan().has_value(); }));

    // 4,000 moves and 400 rises within about half a second, in small writes, while this thread
    // runs the event loop as the GUI thread does; the last move goes to (0.75, 0.5).
    std::atomic<bool> sent{false};
    std::thread writer([&] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 1; i <= 4000; ++i) {
            const double x = i == 4000 ? 0.75 : (i % 100) / 100.0;
            std::string line = bl::remote::encode_line(bl::remote::make_tracker_move_message(x, 0.5));
            if (i % 10 == 0)
                line += bl::remote::encode_line(Value{{"type", "tracker_rise"}, {"delta", 1}});
            client.send_raw(line);
            if (i % 100 == 0)
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(i / 8));
        }
        sent = true;
    });
    bool kept_all_along = true;
    while (!sent) {
        bl::test::spin(5ms);
        kept_all_along = kept_all_along && crosses_kept();
    }
    writer.join();

    const auto near = [&](int want) { return pan() && std::abs(*pan() - want) <= 1; };
    EXPECT_TRUE(wait_until([&] { return near(40000); }, 5s)) << pan().value_or(-1);
    EXPECT_TRUE(wait_until(
        [&] {
            const auto rises = home.tracker_rise_offsets();  // a copy: what find() points into must outlive it
            const auto* rise = rises.find("T");
            return rise && *rise == 400;
        },
        5s))
        << "every rise applied";
    EXPECT_EQ(home.canvas_surface()->get_tracker_positions().find("T")->first, 0.75);
    ASSERT_TRUE(kept_all_along && crosses_kept()) << "a cross was made again during the burst";
    const QPointF centre = cross_t->mapToScene(QPointF(cross_t->width() / 2, cross_t->height() / 2));
    QQuickItem* canvas = cross_t->parentItem();
    ASSERT_TRUE(canvas);
    EXPECT_NEAR(centre.x(), canvas->mapToScene(QPointF(canvas->width() * 0.75, 0)).x(), 1.0)
        << "the cross stands where the last move put it";
}
