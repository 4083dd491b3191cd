// The engine's logic on fake transports: what it hands its senders in standalone and merge, the
// once-only reports, fades, what a network change restarts, the own-source filter of the sACN
// receivers, the sender health check and failing transports. No socket: the wire tests
// (engine_*_wire_test.cpp) put the same paths on real sockets.

#include "dmx/engine/dmx_engine.h"

#include "engine_test_support.h"
#include "support/event_loop.h"
#include "support/fixture_catalogs.h"
#include "support/log_capture.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <chrono>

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

// The tests drive the engine through its setters and then read what it handed over from the
// records that the fake transports keep. Both helpers only read, so they can be called again and
// again inside wait_until without changing what is being checked.
class EngineLogic : public bl::dmx::test::FakeEngineTest {
protected:
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a starts-with test, and each match adds 1. Callers may therefore leave off the end of a
    // message.
    int errors_starting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : errors)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    // The newest frame the sender was handed for the universe.
    static std::optional<Frame> latest(const std::shared_ptr<bl::dmx::test::FakeSenderRecord>& s, std::int64_t universe)
    {
        // A lookup with find adds no entry. Indexing would insert a blank frame into the shared
        // record and upset the checks on latest.size() and latest.empty().
        const auto it = s->latest.find(universe);
        // No value means that nothing was handed over for this universe, which callers must be
        // able to tell from a frame full of zeros.
        if (it == s->latest.end())
            return std::nullopt;
        // The frame is returned by value, so ticks that run later cannot change what a test is
        // comparing.
        return it->second;
    }
};

TEST_F(EngineLogic, StandaloneHandsSixteenBitControlsHighByteFirstAndReportsEachProblemOnce)
{
    // Patch channels count from 1 and frame slots from 0, so channel 101 is slot 100: pan takes
    // slots 100 and 101, tilt 102 and 103.
    engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                       "patch_universe": 2, "patch_channel": 101}]})"));
    Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
    // The last two numbers of a row are the local universe and the universe on the wire. Fixture A
    // sits in local universe 2, which Main maps to Art-Net universe 9, so its frames are looked up
    // under 9.
    net["universes"] = Value::array({
        row("Broken", "out", "artnet", "two", 8),  // a bad row must not starve the rows after it
        row("Main", "out", "artnet", 2, 9),
        row("Wide", "out", "sacn", 2, 0),           // sACN universe 0 is out of range
    });
    engine->set_network_cfg(net);
    // One group for Art-Net and one for sACN. The Wide row still gets its sender although its
    // universe is out of range; the range is checked when frames are handed over.
    ASSERT_EQ(engine->_sender_group_count(), 2u);
    EXPECT_TRUE(engine->_tick_running());
    EXPECT_TRUE(engine->_health_running());
    ASSERT_TRUE(engine->_has_artnet_poller());
    ASSERT_EQ(transports->discoveries.size(), 1u);
    EXPECT_EQ(transports->discoveries[0]->bind_ip, "127.0.0.1");
    EXPECT_EQ(transports->discoveries[0]->broadcast_ip, "255.255.255.255");
    EXPECT_EQ(transports->discoveries[0]->universes, (std::vector<std::int64_t>{9})) << "the bad row advertises nothing";

    const auto artnet = transports->sender("artnet");
    const auto sacn = transports->sender("sacn");
    ASSERT_TRUE(artnet && sacn);
    EXPECT_EQ(artnet->spec.bind_ip, "127.0.0.1");
    EXPECT_EQ(artnet->spec.mode, "unicast");
    EXPECT_EQ(artnet->spec.destination_ip, "127.0.0.2");
    EXPECT_EQ(sacn->spec.priority, 100);

    engine->set_fixture_controls(pan_tilt("A", 0xABCD, 0x0102));
    // Controls reach the sender on a later tick, so the test polls. The check for a missing frame
    // has to come first, as universe 9 may not have been sent yet.
    ASSERT_TRUE(wait_until([&] {
        const auto f = latest(artnet, 9);
        return f && (*f)[100] == 0xAB;
    }));
    const Frame f = *latest(artnet, 9);
    // 0xABCD is split into 0xAB and then 0xCD, and 0x0102 into 0x01 and 0x02. The fifth slot shows
    // that nothing spills past tilt.
    EXPECT_EQ((std::array<int, 5>{f[100], f[101], f[102], f[103], f[104]}), (std::array<int, 5>{0xAB, 0xCD, 0x01, 0x02, 0}));
    // The logical output holds whole 16-bit values, not their two bytes, and lists intensity as 0
    // although no control was given for it.
    EXPECT_EQ(engine->get_logical_output("A"), (DmxEngine::LogicalValues{{"intensity", 0}, {"pan", 0xABCD}, {"tilt", 0x0102}}));
    EXPECT_EQ(artnet->latest.size(), 1u) << "the bad row maps nothing";
    EXPECT_TRUE(sacn->latest.empty()) << "sACN universe 0 is never handed over";

    // Many ticks later each problem has been reported exactly once.
    spin(400ms);
    EXPECT_EQ(errors_starting("DmxEngine: skipping universe row [Broken] – local_universe 'two' is not an integer"), 1);
    EXPECT_EQ(errors_starting("DmxEngine: skipping universe 0 (sACN valid range is 1-63999)."), 1);
    // The prefix counts would not notice an unrelated message; the total does.
    EXPECT_EQ(errors.size(), 2u);

    // A patch change re-arms the range report; the bad row stays reported until the network changes.
    engine->set_patch(Value::parse(R"({"fixtures": []})"));
    spin(100ms);
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors_starting("DmxEngine: skipping universe 0 "), 2);
    // The universe is still sent once it has no fixtures, so slot 100 falls from 0xAB to 0 instead
    // of holding its last value.
    EXPECT_EQ(latest(artnet, 9).value()[100], 0) << "an empty patch sends zeros";
}

// Follows one console frame through merge: it arrives on Art-Net universe 5, has the engine's pan
// laid over it and leaves on universe 6. Release, regained control and a fade back to the console
// come after.
TEST_F(EngineLogic, MergeReplacesAllowedChannelsAndPassesTheConsoleThrough)
{
    engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                       "patch_universe": 1, "patch_channel": 1}]})"));
    Value net{{"bind_ip", "127.0.0.1"}};
    // The shared local universe 1 is what joins the console's input on universe 5 to the output on
    // universe 6.
    net["universes"] = Value::array({row("Console", "in", "artnet", 1, 5), row("Out", "out", "artnet", 1, 6)});
    engine->set_network_cfg(net);
    ASSERT_EQ(engine->_receiver_group_count(), 1u);
    const auto console = transports->receiver("artnet", 5);
    const auto out = transports->sender("artnet");
    ASSERT_TRUE(console && out);
    EXPECT_EQ(console->spec.bind_ip, "127.0.0.1");
    EXPECT_EQ(console->spec.universes, (std::set<int>{5}));
    // With pan as the one allowed attribute, the tilt of 0x2222 set below must never reach the
    // output.
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
    // Merge does not use the steady standalone tick. It sends when something changes, and the idle
    // heartbeat covers the time between.
    EXPECT_FALSE(engine->_tick_running());
    EXPECT_TRUE(engine->_merge_idle_running());
    engine->set_fixture_ownership(Value{{"A", "tracked"}});
    engine->set_fixture_controls(pan_tilt("A", 0x1111, 0x2222));

    Frame data{};
    data[0] = 0xFF;  // console pan above ours: still replaced
    data[1] = 0xFF;
    data[2] = 0x33;  // tilt is not allowed: passes
    data[4] = 200;
    data[10] = 42;
    console->deliver(5, data);
    // Slot 10 belongs to no fixture, so 42 there proves that the frame was built from this
    // delivery and not from an earlier state.
    ASSERT_TRUE(wait_until([&] {
        const auto f = latest(out, 6);
        return f && (*f)[10] == 42;
    }));
    auto f = *latest(out, 6);
    // Slots 0 and 1 carry our pan 0x1111 in place of the console's 0xFFFF. Slot 2 keeps the
    // console's 0x33 rather than our 0x22, and slots 4 and 10 pass through as they came.
    EXPECT_EQ((std::array<int, 6>{f[0], f[1], f[2], f[3], f[4], f[10]}), (std::array<int, 6>{0x11, 0x11, 0x33, 0, 200, 42}));
    // This reads the console's side, not the merged result: bytes 0xFF and 0xFF give 0xFFFF, while
    // our own pan is 0x1111. Tilt is absent because it is not an allowed attribute.
    EXPECT_EQ(engine->get_input_logical("A"), (DmxEngine::LogicalValues{{"pan", 0xFFFF}}));

    // New console input is merged at once, not at the next heartbeat.
    data[10] = 43;
    console->deliver(5, data);
    // The short limit is the point of this check. A longer one would also pass if the frame had
    // waited for the heartbeat.
    ASSERT_TRUE(wait_until([&] { return latest(out, 6).value()[10] == 43; }, 150ms));

    // Release: the console alone.
    engine->set_release_control(true);
    ASSERT_TRUE(wait_until([&] { return latest(out, 6).value()[0] == 0xFF; }));
    engine->set_release_control(false);
    ASSERT_TRUE(wait_until([&] { return latest(out, 6).value()[0] == 0x11; }));

    // Hand-off: the fixture fades back to the console's pan, then the heartbeat takes over again.
    engine->release_fixture("A", 0.3);
    // The fade is started before the fixture is given up, and the change of ownership must not
    // cancel it, as the next two checks show.
    engine->set_fixture_ownership(Value{{"A", "idle"}});
    EXPECT_TRUE(engine->has_active_fade("A"));
    EXPECT_TRUE(engine->_merge_fade_running());
    // The fade takes 0.3 s; the limit of 2 s leaves room for a slow machine.
    ASSERT_TRUE(wait_until([&] { return !engine->has_active_fade("A"); }, 2s));
    // The end of the fade and the change of timers need not fall in the same turn of the event
    // loop, so the loop runs a little longer before the timers are checked.
    spin(50ms);
    EXPECT_TRUE(engine->_merge_idle_running());
    EXPECT_FALSE(engine->_merge_fade_running());
    // Frames left from the fade would satisfy the wait below. Clearing the record means that the
    // next frame must be a new one, sent by the heartbeat.
    out->latest.clear();
    ASSERT_TRUE(wait_until([&] { return latest(out, 6).has_value(); }));
    f = *latest(out, 6);
    EXPECT_EQ((std::array<int, 2>{f[0], f[1]}), (std::array<int, 2>{0xFF, 0xFF}));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// Merge rebuilds only the universes marked for it: an update of named fixtures marks theirs.
TEST_F(EngineLogic, MergeSendsAnUpdateOfNamedFixturesAtOnce)
{
    // A and B lie in different local universes, so a rebuild of one can be seen apart from the
    // other, on wire universes 6 and 7.
    engine->set_patch(Value::parse(R"({"fixtures": [
        {"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": "B", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 2, "patch_channel": 1}]})"));
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array({row("Console", "in", "artnet", 1, 5), row("One", "out", "artnet", 1, 6),
                                     row("Two", "out", "artnet", 2, 7)});
    // No console frame is delivered in this test, so whatever reaches the outputs comes from the
    // engine's own controls.
    engine->set_network_cfg(net);
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
    engine->set_fixture_ownership(Value{{"A", "tracked"}, {"B", "tracked"}});
    Value controls = pan_tilt("A", 0x1111, 0);
    controls.update(pan_tilt("B", 0x2222, 0));
    engine->set_fixture_controls(controls);
    const auto out = transports->sender("artnet");
    ASSERT_TRUE(out);
    // Joins the two pan bytes again, for example 0xAB and 0xCD to 0xABCD. The -1 for a missing
    // frame lies outside 0..65535 and cannot be taken for a pan value.
    const auto pan_of = [&](std::int64_t universe) {
        const auto f = latest(out, universe);
        return f ? ((*f)[0] << 8) | (*f)[1] : -1;
    };
    // Both universes must show their first values before the update, or the later checks could not
    // tell a kept value from one that had not arrived.
    ASSERT_TRUE(wait_until([&] { return pan_of(6) == 0x1111 && pan_of(7) == 0x2222; }));

    controls["A"]["attrs"]["pan"]["value"] = 0xABCD;
    controls["B"]["attrs"]["pan"]["value"] = 0x3333;  // not named: B keeps its pan
    // The whole set of controls is passed, with new values for both fixtures; the list of names
    // decides which of them are taken over.
    engine->update_fixture_controls(controls, {"A"});
    EXPECT_TRUE(wait_until([&] { return pan_of(6) == 0xABCD; })) << "merge never rebuilt A's universe";
    spin(250ms);  // past an idle heartbeat
    // Had B's 0x3333 been stored without a rebuild, the heartbeat would have sent it by now.
    EXPECT_EQ(pan_of(7), 0x2222);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// Such a fade has no universe to be marked for a rebuild, yet it must still run out. Otherwise the
// fade timer would never hand over to the heartbeat.
TEST_F(EngineLogic, AFadeOfAFixtureWithoutLocalUniverseDoesNotKeepTheFadeTimerRunning)
{
    // The entry has neither an id nor a universe, so the calls below address the fixture by an
    // empty name.
    engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_type_id": "mh", "mode_name": "16bit"}]})"));
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array({row("Out", "out", "artnet", 1, 6)});
    engine->set_network_cfg(net);
    // With show mode off the standalone tick runs, and it is this tick that builds the fixture
    // before merge begins.
    engine->set_show_mode(Value{{"enabled", false}});
    spin(100ms);  // the nameless fixture is built and gets a last output
    ASSERT_FALSE(engine->get_logical_output("").empty());
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
    engine->release_fixture("", 0.2);
    // Twice the length of the 0.2 s fade, so by then it must have ended and the timers must have
    // changed over.
    spin(400ms);
    EXPECT_FALSE(engine->has_active_fade(""));
    EXPECT_FALSE(engine->_merge_fade_running());
    EXPECT_TRUE(engine->_merge_idle_running());
}

TEST_F(EngineLogic, NetworkChangesRestartOnlyWhatTheyConcern)
{
    Value net{{"bind_ip", "127.0.0.1"}, {"control_protocol", "artnet"}, {"control_universe", 0}};
    net["universes"] = Value::array({row("In", "in", "artnet", 1, 5), row("Out", "out", "artnet", 1, 6),
                                     row("Spare", "out", "artnet", 3, 7)});
    net["universes"][2]["enabled"] = false;
    engine->set_network_cfg(net);
    EXPECT_EQ(engine->get_control_receiver_info()["active"], true);
    EXPECT_TRUE(engine->_health_running());
    const auto control = transports->receiver("artnet", 0);
    ASSERT_TRUE(control);
    // Control frames are not pushed to the engine; they are fetched through get_control_frame().
    EXPECT_FALSE(control->callback) << "the control receiver reports no frames";

    // A disabled row and a reorder change nothing: the receivers keep what they got.
    control->deliver(0, Frame{});
    // The stored frame serves as a marker: a rebuilt control receiver starts without one, as the
    // change of control universe further down shows.
    ASSERT_TRUE(engine->get_control_frame().has_value());
    // The lists keep every transport ever made, closed ones included, so an unchanged size proves
    // that nothing was replaced.
    const std::size_t receivers_made = transports->receivers.size();
    const std::size_t senders_made = transports->senders.size();
    Value reordered = net;
    reordered["universes"] = Value::array({net["universes"][1], net["universes"][0], net["universes"][2]});
    // This is the disabled Spare row, now moved by the reorder together with its two neighbours;
    // its local universe goes from 3 to 30 without effect.
    reordered["universes"][2]["local_universe"] = 30;
    reordered["nic_name"] = "lo";
    engine->set_network_cfg(reordered);
    EXPECT_TRUE(engine->get_control_frame().has_value()) << "the control receiver was not rebuilt";
    EXPECT_EQ(transports->receivers.size(), receivers_made) << "no receiver was rebuilt";
    EXPECT_EQ(transports->senders.size(), senders_made) << "no sender was rebuilt";
    EXPECT_EQ(engine->get_control_receiver_info(),
              Value::parse(R"({"active": true, "universe": 0, "protocol": "artnet", "universes_received": [0]})"));

    // The control universe alone restarts the control receiver alone.
    reordered["control_universe"] = 4;
    engine->set_network_cfg(reordered);
    EXPECT_FALSE(engine->get_control_frame().has_value());
    EXPECT_EQ(engine->get_control_receiver_info()["universe"], 4);
    EXPECT_EQ(engine->_sender_group_count(), 1u);
    EXPECT_EQ(transports->receivers.size(), receivers_made + 1);
    EXPECT_TRUE(transports->receiver("artnet", 4));
    EXPECT_EQ(transports->senders.size(), senders_made);

    // No interface: no sender, no timer; receivers still run.
    reordered["bind_ip"] = "";
    engine->set_network_cfg(reordered);
    EXPECT_EQ(engine->_sender_group_count(), 0u);
    EXPECT_FALSE(engine->_tick_running());
    EXPECT_FALSE(engine->_health_running());
    EXPECT_FALSE(engine->_has_artnet_poller());
    EXPECT_EQ(engine->_receiver_group_count(), 1u);
    EXPECT_EQ(transports->receiver("artnet", 5)->spec.bind_ip, "");
    // An empty configuration closes the input receiver and the control receiver alike, so no open
    // one may remain.
    engine->set_network_cfg(Value::object());
    EXPECT_EQ(engine->_receiver_group_count(), 0u);
    EXPECT_EQ(transports->open_receivers(), 0u);
    EXPECT_EQ(engine->get_control_receiver_info(), Value::parse(R"({"active": false, "reason": "not created"})"));
    EXPECT_TRUE(errors.empty());
}

// sACN receivers fix their own-source filter when made: new senders (new CIDs) restart them.
TEST_F(EngineLogic, NewSacnSendersRestartTheSacnReceiversWithTheirSourceIds)
{
    Value net{{"bind_ip", "127.0.0.1"}, {"control_protocol", "sacn"}, {"control_universe", 0}};
    // Out and Loop send to different destinations and so form two groups, each with its own CID.
    // Loop sends on universe 7, where Console listens, so without the filter the engine would take
    // its own output for console input.
    net["universes"] = Value::array({row("Console", "in", "sacn", 1, 7), row("Out", "out", "sacn", 1, 8),
                                     row("Loop", "out", "sacn", 1, 7, "unicast", "127.0.0.1")});
    engine->set_network_cfg(net);
    ASSERT_EQ(engine->_sender_group_count(), 2u);
    const auto cids = engine->_sacn_cids();
    ASSERT_EQ(cids.size(), 2u);
    const auto input = transports->receiver("sacn", 7);
    // The configuration asks for universe 0, but sACN universes start at 1, so the receiver is
    // made for 1 and reports that number.
    const auto control = transports->receiver("sacn", 1);
    ASSERT_TRUE(input && control) << "the control receiver listens on universe 1 at the least";
    EXPECT_EQ(input->spec.ignore_cids, cids);
    EXPECT_EQ(control->spec.ignore_cids, cids);
    EXPECT_EQ(engine->get_control_receiver_info()["universe"], 1);

    // Only an output row changes: the senders restart, and every sACN receiver with them.
    net["universes"][1]["name"] = "Out renamed";
    engine->set_network_cfg(net);
    // The checks below mean something only if the ids have really changed; with equal ids,
    // receivers that were never restarted would pass them too.
    ASSERT_NE(engine->_sacn_cids(), cids);
    EXPECT_TRUE(input->closed);
    EXPECT_TRUE(control->closed);
    EXPECT_EQ(transports->receiver("sacn", 7)->spec.ignore_cids, engine->_sacn_cids());
    EXPECT_EQ(transports->receiver("sacn", 1)->spec.ignore_cids, engine->_sacn_cids());
    // Two in all: the replaced receivers were closed and not left listening beside the new ones.
    EXPECT_EQ(transports->open_receivers(), 2u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(EngineLogic, AnUnhealthySacnSenderIsRebuiltAndTheCheckThenRestsTenRounds)
{
    bl::test::LogCapture logs;
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array({row("A", "out", "sacn", 1, 1), row("B", "out", "artnet", 1, 2)});
    engine->set_network_cfg(net);
    const auto sick = transports->sender("sacn");
    ASSERT_TRUE(sick);
    transports->sender("artnet")->healthy = false;  // Art-Net senders are never examined
    // The check is called directly, so the test controls the number of rounds and need not wait
    // for the health timer.
    engine->_check_sender_health();
    EXPECT_EQ(transports->senders.size(), 2u);

    sick->healthy = false;
    engine->_check_sender_health();
    // The test's own pointer keeps the old record alive, so it can still be inspected after the
    // engine has replaced the sender.
    EXPECT_TRUE(sick->closed);
    ASSERT_NE(transports->sender("sacn"), sick) << "rebuilt";
    EXPECT_EQ(engine->_health_cooldown(), 10);
    EXPECT_EQ(logs.count("DmxEngine: sACN sender unhealthy — recreating", bl::log::Level::Warning, "dmx.engine"), 1);

    transports->sender("sacn")->healthy = false;
    const std::size_t made = transports->senders.size();
    // During the rest a round just counts down, here from 10 to 9, even though the new sender is
    // unhealthy as well. A sender that stays broken is thus not rebuilt every round.
    engine->_check_sender_health();
    EXPECT_EQ(engine->_health_cooldown(), 9);
    EXPECT_EQ(transports->senders.size(), made) << "resting";

    // An interface change hands the names on and, with a dead sender, restarts at once.
    engine->force_network_restart({"eth1"}, {}, {}, {});
    // The restart does not wait for the nine rounds still left: the count goes back to 0 and new
    // senders are made immediately.
    ASSERT_EQ(transports->nic_changes.size(), 1u);
    EXPECT_EQ(transports->nic_changes[0], std::vector<std::string>{"eth1"});
    EXPECT_EQ(engine->_health_cooldown(), 0);
    EXPECT_GT(transports->senders.size(), made);
}

TEST_F(EngineLogic, TransportsThatFailAreReportedAndTheOthersRun)
{
    // Creating any Art-Net transport now fails, which strikes a sender group, a receiver and the
    // control receiver in one configuration.
    transports->refuse = {"artnet"};
    Value net{{"bind_ip", "127.0.0.1"}, {"control_protocol", "artnet"}};
    net["universes"] = Value::array({row("Main", "out", "artnet", 1, 1), row("Side", "out", "artnet", 2, 2),
                                     row("Wide", "out", "sacn", 1, 3), row("Desk", "in", "artnet", 1, 4)});
    engine->set_network_cfg(net);
    // Main and Side share one sender, so a single report names both rows.
    EXPECT_EQ(errors_starting("DmxEngine: failed to start sender for [Main, Side] – no artnet here"), 1);
    EXPECT_EQ(errors_starting("DmxEngine: failed to start receiver for [Desk] – no artnet here"), 1);
    EXPECT_EQ(errors_starting("DmxEngine: failed to start control receiver – no artnet here"), 1);
    EXPECT_EQ(engine->_sender_group_count(), 1u);
    EXPECT_FALSE(engine->_has_artnet_poller()) << "no Art-Net output, no discovery";
    EXPECT_FALSE(engine->_has_control_receiver());

    // A universe whose send fails is reported once per configuration; the others go on.
    errors.clear();
    const auto sacn = transports->sender("sacn");
    sacn->failing = {3};
    // Two ticks with the same failure must leave one report, because the universe is remembered
    // after the first.
    engine->_tick();
    engine->_tick();
    EXPECT_EQ(errors, std::vector<std::string>{"DmxEngine: send error on sacn universe 3 – wire down"});
    // Wide moves to universe 5 and the new Narrow row takes over 3, so the same wire universe
    // fails again, but under a new configuration.
    net["universes"][2]["protocol_universe"] = 5;
    net["universes"].push_back(row("Narrow", "out", "sacn", 2, 3));
    engine->set_network_cfg(net);
    // The failure has to be set again, on the sender that now serves the new configuration.
    transports->sender("sacn")->failing = {3};
    engine->_tick();
    // The earlier send error, the Art-Net group's second failure to start and the new send error.
    // Only output rows changed, so the receivers' failures are not reported again.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[1], "DmxEngine: failed to start sender for [Main, Side] – no artnet here") << "a new configuration";
    EXPECT_EQ(errors[2], "DmxEngine: send error on sacn universe 3 – wire down") << "reported once more";
    EXPECT_TRUE(transports->sender("sacn")->latest.count(5));

    // A bad sACN priority fails that sender group alone.
    transports->refuse.clear();
    errors.clear();
    // Wide and Narrow share a sender, so the bad priority of one stops both. Art-Net is no longer
    // refused, and its group is the one counted below.
    net["universes"][2]["priority"] = "high";
    engine->set_network_cfg(net);
    EXPECT_EQ(errors, std::vector<std::string>{"DmxEngine: failed to start sender for [Wide, Narrow] – invalid priority 'high'"});
    EXPECT_EQ(engine->_sender_group_count(), 1u) << "the Art-Net group";
}

// Offsets outside 1..512 in a type read as it is: each type and mode is reported once, naming its
// attributes and offsets, whatever number of rows drive it and builds run, and again after the patch
// or the catalog is replaced; nothing is written outside the valid offsets.
TEST(EngineOffsets, OffsetsOutsideTheChannelsAreReportedOncePerTypeAndMode)
{
    bl::test::LogCapture logs;
    // The odd type joins a copy of the usual catalog, so one patch can mix it with a type whose
    // offsets are all valid.
    bl::fixture_catalog::FixtureCatalog catalog = bl::test::moving_head_catalog();
    // The iris offset is the largest unsigned 64-bit number, 2^64 - 1. It must be reported in full
    // and not wrap round to -1, which the Alt mode uses as a separate case.
    catalog["odd"] = Value::parse(R"({"modes": [
        {"name": "Std", "channels": 3, "attributes": [{"attr": "pan", "coarse": 1}, {"attr": "tilt", "coarse": 2},
         {"attr": "Intensity", "coarse": 3}, {"attr": "zoom", "coarse": 0, "fine": 513},
         {"attr": "iris", "coarse": 18446744073709551615}]},
        {"name": "Alt", "channels": 2, "attributes": [{"attr": "pan", "coarse": 1}, {"attr": "tilt", "coarse": 2},
         {"attr": "intensity", "coarse": -1}]}]})");
    // The engine gets a function that refers to the local catalog, so the catalog must outlive it;
    // being declared first, it is destroyed last.
    DmxEngine engine(
        nullptr, [&] { return catalog; }, std::make_shared<FakeTransports>());
    // A, B and C name no universe and land in universe 1. C's unknown mode is built like Std and
    // adds no report of its own, and E shows that a type with valid offsets stays unreported.
    const Value patch = Value::parse(R"({"fixtures": [
        {"fixture_id": "A", "fixture_type_id": "odd", "mode_name": "Std", "patch_channel": 1},
        {"fixture_id": "B", "fixture_type_id": "odd", "mode_name": "Std", "patch_channel": 4},
        {"fixture_id": "C", "fixture_type_id": "odd", "mode_name": "no such mode", "patch_channel": 7},
        {"fixture_id": "D", "fixture_type_id": "odd", "mode_name": "Alt", "patch_universe": 2, "patch_channel": 3},
        {"fixture_id": "E", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 2, "patch_channel": 5}]})");
    engine.set_patch(patch);
    // Fixture f's attribute k is 0x40 + 8f + k.
    const char* const attrs[] = {"pan", "tilt", "intensity", "zoom", "iris"};
    Value controls = Value::object();
    // The values run from 0x40 to 0x64, so each fits one byte and no two are equal; a byte written
    // to the wrong slot shows up.
    for (const char* id : {"A", "B", "C", "D", "E"})
        for (int k = 0; k < 5; ++k)
            controls[id]["attrs"][attrs[k]]["value"] = 0x40 + (id[0] - 'A') * 8 + k;
    engine.set_fixture_controls(controls);
    const auto v = [&](const char* id, const char* attr) { return controls[id]["attrs"][attr]["value"].get<int>(); };

    const std::vector<std::string> reports = {
        "Fixture type 'odd' mode 'Std': offsets outside 1..512 are neither sent nor read ('zoom' coarse 0, 'zoom' "
        "fine 513, 'iris' coarse 18446744073709551615)",
        "Fixture type 'odd' mode 'Alt': offsets outside 1..512 are neither sent nor read ('intensity' coarse -1)"};
    // The first round follows the initial patch, the second the same patch set again, the third a
    // catalog reload.
    for (int replaced = 0; replaced < 3; ++replaced) {
        SCOPED_TRACE(replaced);
        bl::dmx::engine::LocalFrames frames;
        // Three builds in a row must add no more reports than one.
        for (int i = 0; i < 3; ++i)
            frames = engine._build_local_frames();
        Frame one{};
        for (const char* id : {"A", "B", "C"})
            for (std::size_t k = 0; k < 3; ++k)
                one[static_cast<std::size_t>(id[0] - 'A') * 3 + k] = static_cast<std::uint8_t>(v(id, attrs[k]));
        EXPECT_EQ(frames.at(1), one);
        // D starts at channel 3, so offset 1 is slot 2. Counting on in the same way, offset -1
        // would be slot 0, which is why the two slots before D are checked.
        EXPECT_EQ((std::array<int, 4>{frames.at(2)[0], frames.at(2)[1], frames.at(2)[2], frames.at(2)[3]}),
                  (std::array<int, 4>{0, 0, v("D", "pan"), v("D", "tilt")}))
            << "D's intensity at -1 writes nothing before D";
        std::vector<std::string> expected;
        // The log is not cleared between rounds, so both reports are expected once for each round
        // so far: two messages, then four, then six.
        for (int k = 0; k <= replaced; ++k)
            expected.insert(expected.end(), reports.begin(), reports.end());
        EXPECT_EQ(logs.messages(bl::log::Level::Warning, "dmx.engine"), expected);
        if (replaced == 0)
            engine.set_patch(patch);
        else
            engine.reload_catalog();
    }
    engine.close();
}

}  // namespace
