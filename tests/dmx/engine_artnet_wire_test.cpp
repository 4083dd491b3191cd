// The engine with real Art-Net senders and receivers on loopback, inside the test's private network
// namespace: standalone output on the wire, merge with a console, fades and the once-only reports.

#include "dmx/engine/dmx_engine.h"

#include "artnet_test_support.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using bl::dmx::DmxEngine;
using bl::json::Value;
namespace at = bl::dmx::artnet::test;

bl::fixture_catalog::FixtureCatalog moving_head_catalog()
{
    bl::fixture_catalog::FixtureCatalog c;
    c["mh"] = Value::parse(R"({"fixture_type_id": "mh", "manufacturer": "Acme", "model": "Head",
        "modes": [{"name": "16bit", "channels": 5, "attributes": [
          {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
          {"attr": "intensity", "coarse": 5}]}]})");
    return c;
}

Value row(const std::string& name, const std::string& direction, const std::string& protocol, Value local, int protocol_universe,
          const std::string& mode = "unicast", const std::string& dest = "127.0.0.2", int amount = 1)
{
    return Value{{"name", name},       {"enabled", true},        {"user_enabled", true},
                 {"direction", direction}, {"protocol", protocol}, {"mode", mode},
                 {"destination_ip", dest}, {"local_universe", std::move(local)}, {"amount", amount},
                 {"protocol_universe", protocol_universe}, {"priority", 100}};
}

Value pan_tilt(const std::string& id, int pan, int tilt)
{
    Value c;
    c[id]["attrs"]["pan"] = {{"value", pan}, {"invert", false}};
    c[id]["attrs"]["tilt"] = {{"value", tilt}, {"invert", false}};
    return c;
}

void pump_for(std::chrono::milliseconds d)
{
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

// Node on 127.0.0.2: keeps the newest ArtDmx data of each universe.
class Node {
public:
    Node() : socket_("127.0.0.2", bl::dmx::artnet::ARTNET_PORT) {}
    void drain()
    {
        while (auto d = socket_.recv(0ms))
            take(*d);
    }
    std::optional<bl::dmx::artnet::DmxFrame> latest(int universe)
    {
        drain();
        const auto it = frames_.find(universe);
        if (it == frames_.end())
            return std::nullopt;
        return it->second;
    }
    void forget() { drain(), frames_.clear(); }

private:
    void take(const at::Datagram& d)
    {
        if (!at::is_op(d, bl::dmx::artnet::OP_OUTPUT_DMX) || d.data.size() != 530)
            return;
        bl::dmx::artnet::DmxFrame f{};
        std::copy(d.data.begin() + 18, d.data.end(), f.begin());
        frames_[at::artdmx_universe(d)] = f;
    }
    at::UdpSocket socket_;
    std::map<int, bl::dmx::artnet::DmxFrame> frames_;
};

class EngineArtnetOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        engine = std::make_unique<DmxEngine>(nullptr, moving_head_catalog);
        QObject::connect(engine.get(), &DmxEngine::send_error, [this](const QString& e) { errors.push_back(e.toStdString()); });
    }
    void TearDown() override
    {
        if (engine)
            engine->close();
    }
    int errors_starting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : errors)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    std::unique_ptr<DmxEngine> engine;
    std::vector<std::string> errors;
};

TEST_F(EngineArtnetOnLoopback, StandaloneSendsSixteenBitControlsHighByteFirst)
{
    Node node;
    engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                       "patch_universe": 2, "patch_channel": 101}]})"));
    Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
    net["universes"] = Value::array({
        row("Broken", "out", "artnet", "two", 8),  // a bad row must not starve the rows after it
        row("Main", "out", "artnet", 2, 9),
        row("Wide", "out", "sacn", 2, 0),           // sACN universe 0 is out of range
    });
    engine->set_network_cfg(net);
    ASSERT_EQ(engine->_sender_group_count(), 2u);
    EXPECT_TRUE(engine->_tick_running());
    EXPECT_TRUE(engine->_health_running());
    EXPECT_TRUE(engine->_has_artnet_poller());

    engine->set_fixture_controls(pan_tilt("A", 0xABCD, 0x0102));
    ASSERT_TRUE(pump_until([&] {
        const auto f = node.latest(9);
        return f && (*f)[100] == 0xAB;
    }));
    const auto f = *node.latest(9);
    EXPECT_EQ((std::array<int, 5>{f[100], f[101], f[102], f[103], f[104]}), (std::array<int, 5>{0xAB, 0xCD, 0x01, 0x02, 0}));
    EXPECT_EQ(engine->get_logical_output("A"), (DmxEngine::LogicalValues{{"intensity", 0}, {"pan", 0xABCD}, {"tilt", 0x0102}}));

    // Many ticks later each problem has been reported exactly once.
    pump_for(400ms);
    EXPECT_EQ(errors_starting("DmxEngine: skipping universe row [Broken] – local_universe 'two' is not an integer"), 1);
    EXPECT_EQ(errors_starting("DmxEngine: skipping universe 0 (sACN valid range is 1-63999)."), 1);
    EXPECT_EQ(errors.size(), 2u);

    // A patch change re-arms the range report; the bad row stays reported until the network changes.
    engine->set_patch(Value::parse(R"({"fixtures": []})"));
    pump_for(100ms);
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors_starting("DmxEngine: skipping universe 0 "), 2);
    EXPECT_EQ(node.latest(9).value()[100], 0) << "an empty patch sends zeros";
}

TEST_F(EngineArtnetOnLoopback, MergeReplacesAllowedChannelsAndPassesTheConsoleThrough)
{
    Node node;
    at::UdpSocket console("127.0.0.3");
    engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                       "patch_universe": 1, "patch_channel": 1}]})"));
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array({row("Console", "in", "artnet", 1, 5), row("Out", "out", "artnet", 1, 6)});
    engine->set_network_cfg(net);
    ASSERT_EQ(engine->_receiver_group_count(), 1u);
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
    EXPECT_FALSE(engine->_tick_running());
    EXPECT_TRUE(engine->_merge_idle_running());
    engine->set_fixture_ownership(Value{{"A", "tracked"}});
    engine->set_fixture_controls(pan_tilt("A", 0x1111, 0x2222));

    bl::dmx::artnet::Bytes data(512, 0);
    data[0] = 0xFF;  // console pan above ours: still replaced
    data[1] = 0xFF;
    data[2] = 0x33;  // tilt is not allowed: passes
    data[4] = 200;
    data[10] = 42;
    const auto send_console = [&] { console.send_to("127.0.0.1", bl::dmx::artnet::ARTNET_PORT, at::artdmx_datagram(5, data)); };
    send_console();
    ASSERT_TRUE(pump_until([&] {
        const auto f = node.latest(6);
        return f && (*f)[10] == 42;
    }));
    auto f = *node.latest(6);
    EXPECT_EQ((std::array<int, 6>{f[0], f[1], f[2], f[3], f[4], f[10]}), (std::array<int, 6>{0x11, 0x11, 0x33, 0, 200, 42}));
    EXPECT_EQ(engine->get_input_logical("A"), (DmxEngine::LogicalValues{{"pan", 0xFFFF}}));

    // New console input is merged at once, not at the next heartbeat.
    data[10] = 43;
    send_console();
    ASSERT_TRUE(pump_until([&] { return node.latest(6).value()[10] == 43; }, 150ms));

    // Release: the console alone.
    engine->set_release_control(true);
    ASSERT_TRUE(pump_until([&] { return node.latest(6).value()[0] == 0xFF; }));
    engine->set_release_control(false);
    ASSERT_TRUE(pump_until([&] { return node.latest(6).value()[0] == 0x11; }));

    // Hand-off: the fixture fades back to the console's pan, then the heartbeat takes over again.
    engine->release_fixture("A", 0.3);
    engine->set_fixture_ownership(Value{{"A", "idle"}});
    EXPECT_TRUE(engine->has_active_fade("A"));
    EXPECT_TRUE(engine->_merge_fade_running());
    ASSERT_TRUE(pump_until([&] { return !engine->has_active_fade("A"); }, 2s));
    pump_for(50ms);
    EXPECT_TRUE(engine->_merge_idle_running());
    EXPECT_FALSE(engine->_merge_fade_running());
    node.forget();
    ASSERT_TRUE(pump_until([&] { return node.latest(6).has_value(); }));
    f = *node.latest(6);
    EXPECT_EQ((std::array<int, 2>{f[0], f[1]}), (std::array<int, 2>{0xFF, 0xFF}));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(EngineArtnetOnLoopback, AFadeOfAFixtureWithoutLocalUniverseDoesNotKeepTheFadeTimerRunning)
{
    engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_type_id": "mh", "mode_name": "16bit"}]})"));
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array({row("Out", "out", "artnet", 1, 6)});
    engine->set_network_cfg(net);
    engine->set_show_mode(Value{{"enabled", false}});
    pump_for(100ms);  // the nameless fixture is built and gets a last output
    ASSERT_FALSE(engine->get_logical_output("").empty());
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
    engine->release_fixture("", 0.2);
    pump_for(400ms);
    EXPECT_FALSE(engine->has_active_fade(""));
    EXPECT_FALSE(engine->_merge_fade_running());
    EXPECT_TRUE(engine->_merge_idle_running());
}

TEST_F(EngineArtnetOnLoopback, NetworkChangesRestartOnlyWhatTheyConcern)
{
    Value net{{"bind_ip", "127.0.0.1"}, {"control_protocol", "artnet"}, {"control_universe", 0}};
    net["universes"] = Value::array({row("In", "in", "artnet", 1, 5), row("Out", "out", "artnet", 1, 6),
                                     row("Spare", "out", "artnet", 3, 7)});
    net["universes"][2]["enabled"] = false;
    engine->set_network_cfg(net);
    EXPECT_EQ(engine->get_control_receiver_info()["active"], true);
    EXPECT_TRUE(engine->_health_running());

    // A disabled row and a reorder change nothing: the receivers keep what they got.
    at::UdpSocket console("127.0.0.3");
    console.send_to("127.0.0.1", bl::dmx::artnet::ARTNET_PORT, at::artdmx_datagram(0, bl::dmx::artnet::Bytes(512, 9)));
    ASSERT_TRUE(pump_until([&] { return engine->get_control_frame().has_value(); }));
    Value reordered = net;
    reordered["universes"] = Value::array({net["universes"][1], net["universes"][0], net["universes"][2]});
    reordered["universes"][2]["local_universe"] = 30;
    reordered["nic_name"] = "lo";
    engine->set_network_cfg(reordered);
    EXPECT_TRUE(engine->get_control_frame().has_value()) << "the control receiver was not rebuilt";
    EXPECT_EQ(engine->get_control_receiver_info(),
              Value::parse(R"({"active": true, "universe": 0, "protocol": "artnet", "universes_received": [0]})"));

    // The control universe alone restarts the control receiver alone.
    reordered["control_universe"] = 4;
    engine->set_network_cfg(reordered);
    EXPECT_FALSE(engine->get_control_frame().has_value());
    EXPECT_EQ(engine->get_control_receiver_info()["universe"], 4);
    EXPECT_EQ(engine->_sender_group_count(), 1u);

    // No interface: no sender, no timer; receivers still run.
    reordered["bind_ip"] = "";
    engine->set_network_cfg(reordered);
    EXPECT_EQ(engine->_sender_group_count(), 0u);
    EXPECT_FALSE(engine->_tick_running());
    EXPECT_FALSE(engine->_health_running());
    EXPECT_EQ(engine->_receiver_group_count(), 1u);
    engine->set_network_cfg(Value::object());
    EXPECT_EQ(engine->_receiver_group_count(), 0u);
    EXPECT_EQ(engine->get_control_receiver_info(), Value::parse(R"({"active": false, "reason": "not created"})"));
    EXPECT_TRUE(errors.empty());
}

}  // namespace
