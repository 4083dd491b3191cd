// Remote moves and rises on the wire: clients of our own move a calibrated tracker and change its
// rise through the real remote server, the real home page applies them on the main thread and the
// real DMX engine sends the fixture's pan and tilt as Art-Net to a capture node on 127.0.0.2, inside
// the test's namespace.

#include "dmx/engine/dmx_engine.h"
#include "remote/server.h"
#include "remote_test_client.h"
#include "support/artnet_capture.h"
#include "support/event_loop.h"
#include "support/fixture_catalogs.h"
#include "support/free_port.h"
#include "support/test_env.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/home/home_page_engine.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/panels/tracker_list_panel_hosts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace {

using bl::json::Value;
using bl::test::wait_until;

constexpr int ARTNET_UNIVERSE = 4;

const Value PATCH = Value::parse(R"({"fixtures": [{"fixture_id": "A", "name": "Spot A", "fixture_type_id": "mh",
                                                   "mode_name": "16bit", "patch_universe": 1, "patch_channel": 1}]})");

// Fixture A calibrated over the whole canvas: pan follows x from 10000 to 50000, tilt follows y
// from `tilt_top` to `tilt_bottom`.
Value calibration(int tilt_top = 10000, int tilt_bottom = 50000)
{
    Value c = Value::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
        "completed_fixtures": ["A"], "tracker_positions": {"T": [0.25, 0.25]}})");
    c["calib_data"]["A"] = Value{
        {"0", {10000, tilt_top}}, {"1", {50000, tilt_top}}, {"2", {10000, tilt_bottom}}, {"3", {50000, tilt_bottom}}};
    return c;
}

// The real home page and DMX engine sending to a capture node, and the server wired to the page
// as the workspace wires it: queued, on to the page's remote entries.
class RemoteMovesOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }
    void TearDown() override
    {
        if (engine)
            engine->close();
    }

    void start_show(const Value& calib)
    {
        node = std::make_unique<bl::test::ArtNetCaptureNode>();
        engine = std::make_unique<bl::dmx::DmxEngine>(nullptr, bl::test::moving_head_catalog);
        engine->set_patch(PATCH);
        engine->set_network_cfg(bl::test::loopback_artnet_output(ARTNET_UNIVERSE));
        engine->set_show_mode(Value{{"enabled", false}});
        adapter = std::make_unique<bl::home::DmxHomePageEngine>(*engine);
        page = std::make_unique<bl::home::HomePage>(
            nullptr,
            bl::with_calibration_host(bl::with_tracker_panel_hosts(
                bl::with_fixture_panel_hosts(bl::home::make_basic_panel_host_factory(), bl::test::moving_head_catalog),
                bl::make_beam_calibration_view)));
        page->set_dmx_engine(adapter.get());
        page->set_project_sections(
            PATCH, Value{{"trackers", {"T"}}, {"assignments", {{"A", "T"}}}, {"calibration", calib}},
            Value::array({Value{{"id", "stage"},
                                {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                {"calibration", calib}}}));

        server = std::make_unique<bl::remote::RemoteTrackerServer>([this] { return page->tracker_names(); });
        QObject::connect(
            server.get(), &bl::remote::RemoteTrackerServer::tracker_move_received, page.get(),
            [this](const QString&, const QString& t, double x, double y) {
                page->apply_remote_tracker_move(t.toStdString(), x, y);
            },
            Qt::QueuedConnection);
        QObject::connect(
            server.get(), &bl::remote::RemoteTrackerServer::tracker_rise_received, page.get(),
            [this](const QString&, const QString& t, int delta) {
                page->apply_remote_tracker_rise(t.toStdString(), delta);
            },
            Qt::QueuedConnection);
        port = bl::test::free_tcp_port();
        ASSERT_TRUE(server->start("127.0.0.1", Value(port)));
    }

    // Fixture A's (pan, tilt) in the latest frame on the wire.
    std::optional<std::pair<int, int>> on_wire() const
    {
        const auto f = node->latest(ARTNET_UNIVERSE);
        if (!f)
            return std::nullopt;
        return std::pair((*f)[0] * 256 + (*f)[1], (*f)[2] * 256 + (*f)[3]);
    }

    std::unique_ptr<bl::test::ArtNetCaptureNode> node;
    std::unique_ptr<bl::dmx::DmxEngine> engine;
    std::unique_ptr<bl::home::DmxHomePageEngine> adapter;
    std::unique_ptr<bl::home::HomePage> page;
    std::unique_ptr<bl::remote::RemoteTrackerServer> server;
    int port = 0;
};

TEST_F(RemoteMovesOnLoopback, AClientsMovesReachTheWireAsPanAndTilt)
{
    start_show(calibration());
    ASSERT_TRUE(wait_until([&] { return on_wire() == std::pair(20000, 20000); }));

    bl::test::RemoteTestClient client(port);
    client.send(bl::remote::make_select_tracker_message("T"));
    ASSERT_EQ(client.read_until("ack")["message"], "tracker:T");
    // A second of moves at 30 Hz towards (0.75, 0.5); the last one stands.
    for (int step = 1; step <= 30; ++step) {
        client.send(bl::remote::make_tracker_move_message(0.25 + 0.5 * step / 30.0, 0.25 + 0.25 * step / 30.0));
        bl::test::spin(std::chrono::milliseconds(33));
    }
    // Within one 16-bit step: the drive truncates.
    const auto near = [&](std::pair<int, int> want) {
        const auto got = on_wire();
        return got && std::abs(got->first - want.first) <= 1 && std::abs(got->second - want.second) <= 1;
    };
    EXPECT_TRUE(wait_until([&] {
        return near({40000, 30000});
    })) << on_wire().value_or(std::pair(-1, -1)).first
        << ", " << on_wire().value_or(std::pair(-1, -1)).second;
    EXPECT_EQ(page->canvas_surface()->get_tracker_positions().find("T")->first, 0.75);
}

// Rises near the top of the tilt range, in one write: each is applied on its own, so the first is
// cut back to what the fixture could take (+535 of +1000) before the second comes (-465 from there).
// Summed they would cancel and leave the tilt at 65000.
TEST_F(RemoteMovesOnLoopback, RisesInOneWriteAreAppliedOneByOneAndCutBackAtTheTopOfTheTilt)
{
    start_show(calibration(65000, 65000));
    ASSERT_TRUE(wait_until([&] { return on_wire() == std::pair(20000, 65000); }))
        << on_wire().value_or(std::pair(-1, -1)).second;

    bl::test::RemoteTestClient client(port);
    client.send(bl::remote::make_select_tracker_message("T"));
    ASSERT_EQ(client.read_until("ack")["message"], "tracker:T");
    ASSERT_TRUE(client.send_raw(bl::remote::encode_line(Value{{"type", "tracker_rise"}, {"delta", 1000}}) +
                                bl::remote::encode_line(Value{{"type", "tracker_rise"}, {"delta", -1000}})));
    EXPECT_TRUE(wait_until([&] { return on_wire() == std::pair(20000, 64535); }, std::chrono::seconds(5)))
        << on_wire().value_or(std::pair(-1, -1)).second;
    const auto rises = page->tracker_rise_offsets();  // a copy: what find() points into must outlive it
    ASSERT_TRUE(rises.find("T"));
    EXPECT_EQ(*rises.find("T"), -465);
}

}  // namespace
