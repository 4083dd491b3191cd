// The engine's network side on fake transports: a mistyped row amount, what a new section restarts
// when the senders keep their source ids, the sender health check with its rest, and the rebuilds
// that cancelling all fades and release control ask for in merge mode.

#include "dmx/engine/dmx_engine.h"

#include "engine_test_support.h"
#include "support/event_loop.h"
#include "support/fixture_catalogs.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <limits>

namespace {

using namespace std::chrono_literals;
using bl::dmx::DmxEngine;
using bl::dmx::Frame;
using bl::dmx::test::FakeTransports;
using bl::dmx::test::pan_tilt;
using bl::dmx::test::row;
using bl::json::Value;
using bl::test::spin;
using bl::test::wait_until;

class EngineNetwork : public bl::dmx::test::FakeEngineTest {
protected:
    static Value section(std::vector<Value> rows, Value extra = Value::object())
    {
        Value net{{"bind_ip", "127.0.0.1"}};
        net.update(extra);
        net["universes"] = Value::array();
        for (Value& r : rows)
            net["universes"].push_back(std::move(r));
        return net;
    }
    // Receivers made so far that listen on sACN.
    std::size_t sacn_receivers_made() const
    {
        std::size_t n = 0;
        for (const auto& r : transports->receivers)
            n += r->spec.protocol == "sacn";
        return n;
    }
};

// 5,000,000 universes once made a 25 s tick: the row is cut, and the cut is said once.
TEST_F(EngineNetwork, AHugeRowAmountIsCutAndReportedOnce)
{
    engine->set_network_cfg(section({row("Big", "out", "artnet", 1, 0, "unicast", "127.0.0.2", 5'000'000),
                                     row("Desk", "in", "sacn", 1, 1, "unicast", "", 5'000'000)}));
    ASSERT_EQ(engine->_sender_group_count(), 1u);
    EXPECT_EQ(engine->_output_local_universes_set().size(), 1024u);
    ASSERT_EQ(transports->discoveries.size(), 1u);
    EXPECT_EQ(transports->discoveries[0]->universes.size(), 1024u) << "discovery advertises what is sent";
    const auto desk = transports->receiver("sacn", 1);
    ASSERT_TRUE(desk);
    EXPECT_EQ(desk->spec.universes.size(), 1024u) << "and the receiver joins no more";

    engine->_tick();
    engine->_tick();
    const auto out = transports->sender("artnet");
    EXPECT_EQ(out->latest.size(), 1024u);
    EXPECT_EQ(out->latest.rbegin()->first, 1023);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "DmxEngine: skipping input universes 1025-63999 (at most 1024 input universes are mapped), "
                          "64000-5000000 (sACN valid range is 1-63999).",
                          "DmxEngine: skipping universes 1024-32767 (at most 1024 output universes are mapped), "
                          "32768-4999999 (Art-Net valid range is 0-32767).",
                      }));
}

// Rows whose local universes would run past the top 64-bit one: they map those that exist, the
// fixture patched on the top one is sent over the console's input, and the cut is said once per row.
TEST_F(EngineNetwork, RowsAtTheTopLocalUniverseMapOnlyTheUniversesThatExist)
{
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    Value patch = Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit"}]})");
    patch["fixtures"][0]["patch_universe"] = top;
    engine->set_patch(patch);
    engine->set_network_cfg(section({row("Desk", "in", "artnet", top, 5, "unicast", "", 3),
                                     row("Out", "out", "artnet", top, 6, "unicast", "127.0.0.2", 3)}));
    const auto desk = transports->receiver("artnet", 5);
    const auto out = transports->sender("artnet");
    ASSERT_TRUE(desk && out);
    EXPECT_EQ(desk->spec.universes, (std::set<int>{5}));
    EXPECT_EQ(engine->_output_local_universes_set(), (bl::dmx::engine::UniverseSet{top}));
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
    engine->set_fixture_ownership(Value{{"A", "tracked"}});
    engine->set_fixture_controls(pan_tilt("A", 0x1111, 0x2222));

    Frame data{};
    data[10] = 42;
    desk->deliver(5, data);
    ASSERT_TRUE(wait_until([&] {
        const auto it = out->latest.find(6);
        return it != out->latest.end() && it->second[10] == 42;
    }));
    const Frame& f = out->latest.at(6);
    EXPECT_EQ((std::array<int, 2>{f[0], f[1]}), (std::array<int, 2>{0x11, 0x11}));
    EXPECT_EQ(out->latest.size(), 1u) << "protocol universes 7 and 8 would be local ones past the top";
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "DmxEngine: skipping input universes 6-7 (local universes end at 9223372036854775807).",
                          "DmxEngine: skipping universes 7-8 (local universes end at 9223372036854775807).",
                      }));
}

// Output and input rows edited together: the sACN receivers restart once, already with the new
// senders' source ids.
TEST_F(EngineNetwork, OutputAndInputRowsChangedTogetherRestartTheSacnReceiversOnce)
{
    Value net = section({row("Desk", "in", "sacn", 1, 7), row("Out", "out", "sacn", 1, 8)});
    engine->set_network_cfg(net);
    const std::size_t made = sacn_receivers_made();
    net["universes"][0]["name"] = "Desk 2";
    net["universes"][1]["name"] = "Out 2";
    engine->set_network_cfg(net);
    EXPECT_EQ(sacn_receivers_made(), made + 1);
    EXPECT_EQ(transports->receiver("sacn", 7)->spec.ignore_cids, engine->_sacn_cids());
}

// Senders that come back with the same source ids leave the receivers running; a new source
// restarts those that filter sACN, once.
TEST_F(EngineNetwork, SendersThatKeepTheirSourceIdsLeaveTheReceiversAlone)
{
    transports->stable_cids = true;
    Value net =
        section({row("Desk", "in", "sacn", 1, 7), row("Out", "out", "sacn", 1, 8), row("Lights", "in", "artnet", 2, 3)},
                Value{{"control_protocol", "sacn"}, {"control_universe", 9}});
    engine->set_network_cfg(net);
    const auto cids = engine->_sacn_cids();
    const std::size_t receivers = transports->receivers.size();
    const std::size_t senders = transports->senders.size();

    net["universes"][1]["name"] = "Out renamed";
    engine->set_network_cfg(net);
    EXPECT_EQ(transports->senders.size(), senders + 1) << "the senders restart";
    EXPECT_EQ(engine->_sacn_cids(), cids);
    EXPECT_EQ(transports->receivers.size(), receivers) << "no receiver restarts";

    net["universes"][1]["destination_ip"] = "127.0.0.9";
    engine->set_network_cfg(net);
    ASSERT_NE(engine->_sacn_cids(), cids);
    EXPECT_EQ(transports->receivers.size(), receivers + 3)
        << "the input receivers (both) and the control receiver, once";
    EXPECT_EQ(transports->receiver("sacn", 7)->spec.ignore_cids, engine->_sacn_cids());
    EXPECT_EQ(transports->receiver("sacn", 9)->spec.ignore_cids, engine->_sacn_cids());
    EXPECT_TRUE(errors.empty());
}

TEST_F(EngineNetwork, TheHealthCheckRebuildsOnceAndThenRestsTenRounds)
{
    bl::test::LogCapture logs;
    engine->set_network_cfg(section({row("A", "out", "sacn", 1, 1, "unicast", "127.0.0.2"),
                                     row("B", "out", "sacn", 1, 2, "unicast", "127.0.0.3"),
                                     row("C", "out", "artnet", 1, 3), row("Desk", "in", "sacn", 2, 4)},
                                    Value{{"control_protocol", "sacn"}, {"control_universe", 5}}));
    const auto all_sick = [&] {
        for (const auto& s : transports->senders)
            s->healthy = false;
    };
    transports->sender("artnet")->healthy = false;
    for (int i = 0; i < 3; ++i)
        engine->_check_sender_health();
    EXPECT_EQ(transports->senders.size(), 3u) << "an Art-Net sender is never examined";

    // The second sACN group alone is dead: one rebuild of senders, receivers and control receiver.
    transports->sender("sacn", "127.0.0.3")->healthy = false;
    const std::size_t receivers = transports->receivers.size();
    engine->_check_sender_health();
    EXPECT_EQ(transports->senders.size(), 6u);
    EXPECT_EQ(transports->receivers.size(), receivers + 2);
    EXPECT_EQ(engine->_health_cooldown(), 10);
    EXPECT_EQ(logs.count("DmxEngine: sACN sender unhealthy — recreating", bl::log::Level::Warning, "dmx.engine"), 1);

    // Still dead: ten rounds rest, a new section leaves the rest as it is, the eleventh rebuilds.
    all_sick();
    for (int i = 9; i >= 5; --i) {
        engine->_check_sender_health();
        EXPECT_EQ(engine->_health_cooldown(), i);
    }
    Value renamed = section({row("A", "out", "sacn", 1, 1, "unicast", "127.0.0.2"),
                             row("B", "out", "sacn", 1, 2, "unicast", "127.0.0.3"), row("C", "out", "artnet", 1, 3),
                             row("Desk 2", "in", "sacn", 2, 4)},
                            Value{{"control_protocol", "sacn"}, {"control_universe", 5}});
    engine->set_network_cfg(renamed);
    EXPECT_EQ(engine->_health_cooldown(), 5);
    for (int i = 4; i >= 0; --i)
        engine->_check_sender_health();
    EXPECT_EQ(engine->_health_cooldown(), 0);
    EXPECT_EQ(transports->senders.size(), 6u) << "resting";
    engine->_check_sender_health();
    EXPECT_EQ(transports->senders.size(), 9u);
    EXPECT_EQ(engine->_health_cooldown(), 10);
    EXPECT_EQ(logs.count("DmxEngine: sACN sender unhealthy — recreating"), 2);
}

// In merge mode only what is marked is rebuilt; the heartbeat re-sends the last frames as they were.
class EngineMergeRebuilds : public EngineNetwork {
protected:
    void SetUp() override
    {
        EngineNetwork::SetUp();
        engine->set_patch(Value::parse(R"({"fixtures": [
            {"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 1},
            {"fixture_id": "B", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 11}]})"));
        engine->set_network_cfg(section({row("Console", "in", "artnet", 1, 5), row("Out", "out", "artnet", 1, 6)}));
        engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
        engine->set_fixture_ownership(Value{{"A", "tracked"}, {"B", "tracked"}});
        Value controls = pan_tilt("A", 0x1111, 0);
        controls.update(pan_tilt("B", 0x2222, 0));
        engine->set_fixture_controls(controls);
        Frame console{};
        console[0] = console[1] = console[10] = console[11] = 0xFF;
        transports->receiver("artnet", 5)->deliver(5, console);
        out = transports->sender("artnet");
        ASSERT_TRUE(wait_until([&] { return pans() == std::make_pair(0x1111, 0x2222); }));
    }
    // Pan of A and of B in the newest frame of output universe 6.
    std::pair<int, int> pans() const
    {
        const auto it = out->latest.find(6);
        if (it == out->latest.end())
            return {-1, -1};
        const Frame& f = it->second;
        return {f[0] << 8 | f[1], f[10] << 8 | f[11]};
    }

    std::shared_ptr<bl::dmx::test::FakeSenderRecord> out;
};

TEST_F(EngineMergeRebuilds, CancellingAllFadesPutsTheConsoleBackAtOnce)
{
    engine->release_fixture("A", 30.0);
    engine->release_fixture("B", 30.0);
    engine->set_fixture_ownership(Value{{"A", "idle"}, {"B", "idle"}});
    ASSERT_TRUE(engine->has_active_fade("A") && engine->has_active_fade("B"));
    EXPECT_TRUE(engine->_merge_fade_running());
    spin(100ms);
    EXPECT_LT(pans().first, 0x8000) << "early in a 30 s fade";

    engine->cancel_all_fades();
    EXPECT_FALSE(engine->has_active_fade("A") || engine->has_active_fade("B"));
    EXPECT_FALSE(engine->_merge_fade_running());
    EXPECT_TRUE(engine->_merge_idle_running());
    // Without a rebuild the heartbeat would keep sending the frame frozen mid-fade.
    EXPECT_TRUE(wait_until([&] { return pans() == std::make_pair(0xFFFF, 0xFFFF); }, 2s));
    EXPECT_TRUE(errors.empty());
}

TEST_F(EngineMergeRebuilds, ReleaseControlRebuildsEveryOutputUniverse)
{
    spin(300ms);  // idle: only the heartbeat sends
    engine->set_release_control(true);
    EXPECT_TRUE(wait_until([&] { return pans() == std::make_pair(0xFFFF, 0xFFFF); }, 2s)) << "the console alone";
    engine->set_release_control(false);
    EXPECT_TRUE(wait_until([&] { return pans() == std::make_pair(0x1111, 0x2222); }, 2s));
}

}  // namespace
