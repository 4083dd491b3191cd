// The output grid and its pacing: which slot a sender sends next, what the slot gate hands a pass, that
// each standalone build is flushed to its senders in the slot it was built for, the send-fault alerts,
// and the incremental intake of the fixture controls. Schedules run on given times, not on sleeps.

#include "dmx/engine/dmx_engine.h"
#include "dmx/output_clock.h"

#include "engine_test_support.h"
#include "support/fixture_catalogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using bl::dmx::DmxEngine;
using bl::dmx::Frame;
using bl::dmx::OutputClock;
using bl::dmx::SendSchedule;
using bl::dmx::SlotGate;
using bl::dmx::test::FakeTransports;
using bl::dmx::test::pan_tilt;
using bl::dmx::test::row;
using bl::json::Value;

const OutputClock grid{OutputClock::TimePoint{}};

TEST(OutputGrid, SlotsAreExactAndTheScheduleNeverSendsTwoPassesCloserThanTheMinimumGap)
{
    EXPECT_EQ(grid.slot_time(30) - grid.slot_time(0), std::chrono::seconds(1)) << "no drift over a second";
    EXPECT_EQ(grid.slot_time(3'000'000) - grid.slot_time(0), std::chrono::seconds(100'000));
    EXPECT_EQ(grid.slot_at_or_after(grid.slot_time(7)), 7);
    EXPECT_EQ(grid.slot_at_or_after(grid.slot_time(7) + 1ns), 8);
    EXPECT_EQ(grid.slot_at_or_after(grid.slot_time(7) - 1ns), 7);

    struct Case {
        const char* what;
        std::chrono::nanoseconds sent_after_slot;
        std::int64_t next;
    };
    const Case cases[] = {
        {"on time", 0ns, 11},
        {"at the end of the grace", SendSchedule::GRACE, 11},
        {"late past the next slot's gap", OutputClock::PERIOD, 12},
        {"three slots late: the missed slots are skipped", 3 * OutputClock::PERIOD + 1ms, 14},
    };
    for (const Case& c : cases) {
        SendSchedule s(grid, grid.slot_time(10) - 1ms);
        ASSERT_EQ(s.slot(), 10) << c.what;
        const auto sent_at = s.slot_time() + c.sent_after_slot;
        s.sent(sent_at);
        EXPECT_EQ(s.slot(), c.next) << c.what;
        EXPECT_GE(s.slot_time() - sent_at, SendSchedule::MIN_GAP) << c.what;
    }
}

TEST(OutputGrid, APacedGateHandsEachFlushToOnePassAndCountsWhatNoPassCarried)
{
    std::stop_source stop;
    const auto past = OutputClock::Clock::now() - 1s;  // deadlines already gone: no wait in this test

    SlotGate gate;
    ASSERT_TRUE(gate.wait_and_take(stop.get_token(), past));
    EXPECT_EQ(gate.stats().heartbeats, 0u) << "unpaced: a plain pass";

    gate.set_paced(true);
    ASSERT_TRUE(gate.wait_and_take(stop.get_token(), past));
    EXPECT_EQ(gate.stats().heartbeats, 1u) << "paced without a flush: the last frames again";

    gate.flush();
    ASSERT_TRUE(gate.wait_and_take(stop.get_token(), past));
    gate.flush();
    gate.flush();  // two builds before a slot: the first never left
    ASSERT_TRUE(gate.wait_and_take(stop.get_token(), past));
    const auto s = gate.stats();
    EXPECT_EQ(s.passes, 4u);
    EXPECT_EQ(s.flushed, 2u);
    EXPECT_EQ(s.superseded, 1u);
    EXPECT_EQ(s.heartbeats, 1u);

    // A flush from another thread ends a paced wait long before its deadline; a stop ends it too.
    std::thread engine([&] {
        std::this_thread::sleep_for(20ms);
        gate.flush();
    });
    EXPECT_TRUE(gate.wait_and_take(stop.get_token(), OutputClock::Clock::now() + 60s));
    engine.join();
    EXPECT_EQ(gate.stats().flushed, 3u);
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_FALSE(gate.wait_and_take(stop.get_token(), OutputClock::Clock::now() + 60s));
    stopper.join();
}

// Fake senders that record what each flush carried: the frame built for a slot is the one flushed
// in that slot.
class PacedEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<DmxEngine>(nullptr, bl::test::moving_head_catalog, transports);
        QObject::connect(engine.get(), &DmxEngine::send_error,
                         [this](const QString& e) { errors.push_back(e.toStdString()); });
        engine->set_patch(
            Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                           "patch_universe": 1, "patch_channel": 1}]})"));
        Value net{{"bind_ip", "127.0.0.1"}};
        net["universes"] = Value::array({row("Out", "out", "sacn", 1, 7), row("In", "in", "artnet", 1, 3)});
        engine->set_network_cfg(net);
        engine->_set_clock_for_tests([this] { return now; });
    }
    void TearDown() override { engine->close(); }

    std::shared_ptr<FakeTransports> transports = std::make_shared<FakeTransports>();
    std::unique_ptr<DmxEngine> engine;
    std::vector<std::string> errors;
    double now = 1000.0;
};

TEST_F(PacedEngine, EachStandaloneBuildIsFlushedInItsSlotAndMergeLeavesTheSendersToTheGrid)
{
    const auto out = transports->sender("sacn");
    ASSERT_TRUE(out);
    EXPECT_TRUE(engine->_tick_running());
    EXPECT_TRUE(out->paced) << "standalone: the senders wait for the engine's builds";

    const int flushes = out->flushes;
    engine->set_fixture_controls(pan_tilt("A", 0x1234, 0));
    engine->_tick();
    ASSERT_EQ(out->flushes, flushes + 1);
    EXPECT_EQ(out->at_flush.back()[7][0], 0x12) << "the flush carries this slot's build";
    engine->set_fixture_controls(pan_tilt("A", 0x5678, 0));
    engine->_tick();
    EXPECT_EQ(out->at_flush.back()[7][0], 0x56);
    EXPECT_EQ(engine->_tick_count(), 2u);

    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
    EXPECT_FALSE(engine->_tick_running());
    EXPECT_FALSE(out->paced) << "merge hands frames when they change; the senders send them at the next slot";
    engine->set_show_mode(Value{{"enabled", false}});
    EXPECT_TRUE(engine->_tick_running());
    EXPECT_TRUE(out->paced);
    engine->close();
    EXPECT_FALSE(engine->_tick_running());
}

TEST_F(PacedEngine, ASendFaultIsAlertedAtMostOnceAMinuteWhileItLastsAndItsEndIsSaid)
{
    const auto out = transports->sender("sacn");
    out->failing = {7};
    const std::string alert = "DmxEngine: send error on sacn universe 7 – wire down";
    struct Step {
        double at;
        bool failing;
        std::vector<std::string> said;
    };
    const Step steps[] = {
        {1000.0, true, {alert}}, {1030.0, true, {}},
        {1059.9, true, {}},      {1060.0, true, {alert + " (still failing)"}},
        {1100.0, true, {}},      {1101.0, false, {"DmxEngine: send on sacn universe 7 works again"}},
        {1102.0, false, {}},     {1103.0, true, {alert}},  // a new fault is alerted at once
    };
    for (const Step& s : steps) {
        now = s.at;
        out->failing = s.failing ? std::set<std::int64_t>{7} : std::set<std::int64_t>{};
        errors.clear();
        engine->_tick();
        EXPECT_EQ(errors, s.said) << "at " << s.at;
    }
}

TEST_F(PacedEngine, ControlsOfTheSameShapeApplyInPlaceAndEveryOtherShapeRebindsTheWholeMap)
{
    const auto out = transports->sender("sacn");
    auto sent = [&] {
        engine->_tick();
        const Frame& f = out->latest.at(7);
        return std::vector<int>{f[0], f[1], f[2], f[3], f[4]};  // pan hi/lo, tilt hi/lo, intensity
    };
    Value c = pan_tilt("A", 0x0102, 0x0304);
    c["A"]["attrs"]["intensity"] = {{"value", 9}};
    c["B"]["attrs"]["pan"] = {{"value", 5}};  // a fixture that is not patched
    engine->set_fixture_controls(c);
    EXPECT_EQ(sent(), (std::vector<int>{1, 2, 3, 4, 9}));

    struct Case {
        const char* what;
        std::function<void(Value&)> change;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"a changed value", [](Value& v) { v["A"]["attrs"]["pan"]["value"] = 0xAABB; }, {0xAA, 0xBB, 3, 4, 9}},
        {"above the attribute's range",
         [](Value& v) { v["A"]["attrs"]["intensity"]["value"] = 999; },
         {0xAA, 0xBB, 3, 4, 255}},
        {"a fraction and text",
         [](Value& v) {
             v["A"]["attrs"]["intensity"]["value"] = 7.9;
             v["A"]["attrs"]["tilt"]["value"] = "258";
         },
         {0xAA, 0xBB, 1, 2, 7}},
        {"an attribute removed", [](Value& v) { v["A"]["attrs"].erase("tilt"); }, {0xAA, 0xBB, 0, 0, 7}},
        {"an entry without value",
         [](Value& v) {
             v["A"]["attrs"]["pan"] = {{"invert", true}};
         },
         {0, 0, 0, 0, 7}},
        {"fixtures in another order",
         [](Value& v) {
             Value r = Value::object();
             r["B"] = v["B"];
             r["A"] = v["A"];
             r["A"]["attrs"]["pan"] = {{"value", 0x0A0B}};
             v = r;
         },
         {0x0A, 0x0B, 0, 0, 7}},
        {"the fixture's attrs not a map", [](Value& v) { v["A"]["attrs"] = 3; }, {0, 0, 0, 0, 0}},
        {"the whole map gone", [](Value& v) { v = Value(); }, {0, 0, 0, 0, 0}},
        {"back again", [](Value& v) { v = pan_tilt("A", 0x0102, 0x0304); }, {1, 2, 3, 4, 0}},
    };
    for (const Case& k : cases) {
        k.change(c);
        engine->set_fixture_controls(c);
        EXPECT_EQ(sent(), k.expect) << k.what;
    }

    // A new patch binds the names again: the same map now drives the fixture at its new address.
    engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                       "patch_universe": 1, "patch_channel": 3}]})"));
    engine->set_fixture_controls(c);
    EXPECT_EQ(sent(), (std::vector<int>{0, 0, 1, 2, 3}));
}

}  // namespace
