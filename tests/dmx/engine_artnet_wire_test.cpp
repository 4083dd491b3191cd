// The engine with real Art-Net senders, receivers and discovery on loopback, inside the test's
// private network namespace: standalone output on the wire, a console's input merged and sent on at
// once, and updates of single fixtures in both. The logic behind them (reports, fades, restarts) is tested on fakes in engine_logic_test.

#include "dmx/engine/dmx_engine.h"

#include "artnet_test_support.h"
#include "engine_test_support.h"
#include "support/artnet_capture.h"
#include "support/event_loop.h"
#include "support/fixture_catalogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;
using bl::dmx::DmxEngine;
using bl::dmx::test::pan_tilt;
using bl::dmx::test::row;
using bl::json::Value;
using bl::test::wait_until;
namespace at = bl::dmx::artnet::test;

// Runs a real DmxEngine against Art-Net sockets on loopback and checks the frames a capture node
// receives. Each test patches fixtures, maps patch universes to wire universes through the network
// rows, sets controls and then polls the node, because sending is asynchronous. In standalone
// output the engine's own tick is running; in merge it is stopped and the output builds on the
// console's frame. Errors signalled by the engine collect in a list that each test expects to be
// empty at its end.
class EngineArtnetOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        engine = std::make_unique<DmxEngine>(nullptr, bl::test::moving_head_catalog);
        QObject::connect(engine.get(), &DmxEngine::send_error, [this](const QString& e) { errors.push_back(e.toStdString()); });
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even if SetUp ended early, when there is no engine to close.
        if (engine)
            engine->close();
    }

    std::unique_ptr<DmxEngine> engine;
    std::vector<std::string> errors;
};

TEST_F(EngineArtnetOnLoopback, StandaloneSendsSixteenBitControlsHighByteFirst)
{
    bl::test::ArtNetCaptureNode node;
    // Channel 101 is index 100 in the captured frame. The row below sends patch universe 2 out as
    // Art-Net universe 9, the number the node is asked for.
    engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                       "patch_universe": 2, "patch_channel": 101}]})"));
    Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
    net["universes"] = Value::array({row("Main", "out", "artnet", 2, 9)});
    engine->set_network_cfg(net);
    ASSERT_EQ(engine->_sender_group_count(), 1u);
    EXPECT_TRUE(engine->_tick_running());
    EXPECT_TRUE(engine->_has_artnet_poller());

    engine->set_fixture_controls(pan_tilt("A", 0xABCD, 0x0102));
    // Frames sent before the controls were set may arrive first, so this waits for pan's high byte
    // and not for just any frame.
    ASSERT_TRUE(wait_until([&] {
        const auto f = node.latest(9);
        return f && (*f)[100] == 0xAB;
    }));
    const auto f = *node.latest(9);
    // Pan 0xABCD goes out as 0xAB, 0xCD and tilt 0x0102 as 0x01, 0x02; the fifth slot was given no
    // value and stays 0.
    EXPECT_EQ((std::array<int, 5>{f[100], f[101], f[102], f[103], f[104]}), (std::array<int, 5>{0xAB, 0xCD, 0x01, 0x02, 0}));
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i < 100 || i > 104) {
            ASSERT_EQ(f[i], 0) << "slot " << i + 1;
        }
    }

    // An empty patch sends zeros.
    engine->set_patch(Value::parse(R"({"fixtures": []})"));
    ASSERT_TRUE(wait_until([&] { return node.latest(9).value()[100] == 0; }));
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A tracker move hands over only the fixtures it moved, with the caller's whole map as it stands.
TEST_F(EngineArtnetOnLoopback, AnUpdateOfNamedFixturesReachesTheWireAndLeavesTheOthers)
{
    bl::test::ArtNetCaptureNode node;
    engine->set_patch(Value::parse(R"({"fixtures": [
        {"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": "B", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 11},
        {"fixture_id": "C", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 2, "patch_channel": 1}]})"));
    Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
    // Patch universe 1 is read from wire universe 5 and sent on 6; patch universe 2 is sent on 7.
    // A and B therefore share a frame, and C has its own.
    net["universes"] = Value::array({row("Console", "in", "artnet", 1, 5), row("One", "out", "artnet", 1, 6),
                                     row("Two", "out", "artnet", 2, 7)});
    engine->set_network_cfg(net);
    ASSERT_EQ(engine->_sender_group_count(), 1u);
    Value controls = pan_tilt("A", 0x1111, 0x2222);
    controls.update(pan_tilt("B", 0x3333, 0x4444));
    controls.update(pan_tilt("C", 0x5555, 0x6666));
    engine->set_fixture_controls(controls);
    using Slots = std::array<int, 4>;
    // Gives no value until the universe's first frame arrives. An empty optional compares unequal
    // to any Slots, so the waits below simply keep polling.
    const auto four = [&](int universe, std::size_t first) -> std::optional<Slots> {
        const auto f = node.latest(universe);
        if (!f)
            return std::nullopt;
        return Slots{(*f)[first], (*f)[first + 1], (*f)[first + 2], (*f)[first + 3]};
    };
    // The full map must be on the wire first, or the later checks on C could run before its values
    // had gone out.
    ASSERT_TRUE(wait_until([&] { return four(7, 0) == Slots{0x55, 0x55, 0x66, 0x66}; }));

    // The map moved on at A and B; only A is named, so B keeps what the engine had.
    const auto move = [&](int pan_a) {
        // B gets a different pan in the caller's map, so a leak would show: for 0xABCD, B's slots
        // would turn from 0x33, 0x33 to 0xAB, 0xCE.
        controls["A"]["attrs"]["pan"]["value"] = pan_a;
        controls["B"]["attrs"]["pan"]["value"] = pan_a + 1;
        engine->update_fixture_controls(controls, {"A"});
        const Slots a{pan_a >> 8, pan_a & 255, 0x22, 0x22};
        // Order matters: once A's new pan is seen on universe 6, the same universe is checked for
        // B at index 10, its channel 11. Checked first, B would pass before the update had any
        // effect.
        return wait_until([&] { return four(6, 0) == a; }) && four(6, 10) == Slots{0x33, 0x33, 0x44, 0x44}
               && four(7, 0) == Slots{0x55, 0x55, 0x66, 0x66};
    };
    EXPECT_TRUE(move(0xABCD)) << "standalone: A " << ::testing::PrintToString(four(6, 0)) << ", B "
                              << ::testing::PrintToString(four(6, 10));
    // Confirms that the engine's own state kept B's old pan, not only the frame.
    EXPECT_EQ(engine->get_logical_output("B"),
              (DmxEngine::LogicalValues{{"intensity", 0}, {"pan", 0x3333}, {"tilt", 0x4444}}));

    // In merge.
    engine->set_fixture_ownership(Value{{"A", "tracked"}, {"B", "tracked"}, {"C", "tracked"}});
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan", "tilt"}}});
    // With the tick stopped, the second move has to reach the wire without it.
    ASSERT_FALSE(engine->_tick_running());
    // A keeps the pan of the first move across the change of mode. Waiting for it makes the next
    // move start from a merged frame.
    ASSERT_TRUE(wait_until([&] { return four(6, 0) == Slots{0xAB, 0xCD, 0x22, 0x22}; }));
    EXPECT_TRUE(move(0x0102)) << "merge: A " << ::testing::PrintToString(four(6, 0)) << ", B "
                              << ::testing::PrintToString(four(6, 10));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(EngineArtnetOnLoopback, MergeTakesTheConsoleFromTheWireAndSendsItOnAtOnce)
{
    bl::test::ArtNetCaptureNode node;
    at::UdpSocket console("127.0.0.3");
    engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                       "patch_universe": 1, "patch_channel": 1}]})"));
    Value net{{"bind_ip", "127.0.0.1"}, {"control_protocol", "artnet"}, {"control_universe", 0}};
    net["universes"] = Value::array({row("Console", "in", "artnet", 1, 5), row("Out", "out", "artnet", 1, 6)});
    engine->set_network_cfg(net);
    ASSERT_EQ(engine->_receiver_group_count(), 1u);
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
    engine->set_fixture_ownership(Value{{"A", "tracked"}});
    engine->set_fixture_controls(pan_tilt("A", 0x1111, 0x2222));

    bl::dmx::artnet::Bytes data(512, 0);
    // Pan at full would win if the higher value took precedence; 0x1111 on the output shows that a
    // tracked fixture's allowed attribute replaces the console's.
    data[0] = 0xFF;  // console pan above ours: still replaced
    data[1] = 0xFF;
    data[2] = 0x33;  // tilt is not allowed: passes
    data[4] = 200;
    data[10] = 42;
    const auto send_console = [&] { console.send_to("127.0.0.1", bl::dmx::artnet::ARTNET_PORT, at::artdmx_datagram(5, data)); };
    send_console();
    // Index 10 lies outside the fixture, so its 42 can only come from the console and marks a
    // frame built from this input.
    ASSERT_TRUE(wait_until([&] {
        const auto f = node.latest(6);
        return f && (*f)[10] == 42;
    }));
    const auto f = *node.latest(6);
    EXPECT_EQ((std::array<int, 6>{f[0], f[1], f[2], f[3], f[4], f[10]}), (std::array<int, 6>{0x11, 0x11, 0x33, 0, 200, 42}));
    // Reads the console's pan as received, before the engine's value replaces it. Tilt is absent
    // because only pan is allowed.
    EXPECT_EQ(engine->get_input_logical("A"), (DmxEngine::LogicalValues{{"pan", 0xFFFF}}));

    // New console input is merged at once, not at the next heartbeat.
    data[10] = 43;
    send_console();
    // The short limit is the point of this check: a longer wait could also be met by a later
    // periodic send.
    ASSERT_TRUE(wait_until([&] { return node.latest(6).value()[10] == 43; }, 150ms));

    // The control receiver hears its universe on the same port.
    console.send_to("127.0.0.1", bl::dmx::artnet::ARTNET_PORT, at::artdmx_datagram(0, bl::dmx::artnet::Bytes(512, 9)));
    ASSERT_TRUE(wait_until([&] { return engine->get_control_frame().has_value(); }));
    EXPECT_EQ(engine->get_control_frame().value()[0], 9);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
