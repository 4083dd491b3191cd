// The output grid and its pacing: which slot a sender sends next, what the slot gate hands a pass, that
// each standalone build is flushed to its senders in the slot it was built for, the send-fault alerts,
// and the incremental intake of the fixture controls. Schedules run on given times, not on sleeps.

#include "dmx/engine/dmx_engine.h"
#include "dmx/output_clock.h"

#include "engine_test_support.h"
#include "support/event_loop.h"
#include "support/fixture_catalogs.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
using bl::test::spin;
using bl::test::wait_until;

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
        {"a heartbeat woken a little after the grace ran out", SendSchedule::GRACE + 2ms, 11},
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

TEST(OutputGrid, ATickerLeavesOutASlotItReachesTooLateForItsSendersAndGoesOnWithTheNext)
{
    std::mutex mutex;
    std::vector<std::int64_t> prepared, served;
    std::int64_t stalled = -1;
    bl::dmx::SlotTicker ticker;
    ticker.start(
        [&](std::int64_t k) {
            std::lock_guard lock(mutex);
            served.push_back(k);
        },
        [&](std::int64_t k) {
            bool stall = false;
            {
                std::lock_guard lock(mutex);
                if (prepared.empty() || prepared.back() != k)
                    prepared.push_back(k);
                stall = stalled < 0;
                if (stall)
                    stalled = k;
            }
            if (stall)  // a thread held up far past its slot
                std::this_thread::sleep_for(3 * OutputClock::PERIOD);
        });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return served.size() >= 2;
    }));
    ticker.stop();
    std::lock_guard lock(mutex);
    for (const std::int64_t k : served) {
        EXPECT_GT(k, stalled) << "the stalled slot is left out, not served late";
        EXPECT_NE(std::find(prepared.begin(), prepared.end(), k), prepared.end()) << "slot " << k << " built ahead";
    }
}

TEST(OutputGrid, APacedGateHandsEachFlushToOnePassAndCountsWhatNoPassCarried)
{
    std::stop_source stop;
    const auto past = OutputClock::Clock::now() - 1s;  // deadlines already gone: no wait in this test

    SlotGate gate;
    ASSERT_TRUE(gate.wait_and_take(stop.get_token(), 1, past));
    EXPECT_EQ(gate.stats().heartbeats, 0u) << "unpaced: a plain pass";

    gate.set_paced(true);
    ASSERT_TRUE(gate.wait_and_take(stop.get_token(), 2, past));
    EXPECT_EQ(gate.stats().heartbeats, 1u) << "paced without a flush: the last frames again";

    gate.flush(3);
    ASSERT_TRUE(gate.wait_and_take(stop.get_token(), 3, past));
    gate.flush(4);
    gate.flush(4);  // two builds before a slot: the first never left
    ASSERT_TRUE(gate.wait_and_take(stop.get_token(), 4, past));
    const auto s = gate.stats();
    EXPECT_EQ(s.passes, 4u);
    EXPECT_EQ(s.flushed, 2u);
    EXPECT_EQ(s.superseded, 1u);
    EXPECT_EQ(s.heartbeats, 1u);

    // A flush from another thread ends a paced wait long before its deadline; a stop ends it too.
    const auto later = [](std::function<void()> act) {
        return std::jthread([act = std::move(act)] {
            std::this_thread::sleep_for(20ms);
            act();
        });
    };
    {
        const auto engine = later([&] { gate.flush(5); });
        EXPECT_TRUE(gate.wait_and_take(stop.get_token(), 5, OutputClock::Clock::now() + 60s));
    }
    EXPECT_EQ(gate.stats().flushed, 3u);

    // A build that came after its slot was sent does not stand in for the next slot's: that slot still
    // waits for its own, which ends the wait, and the late one counts as never sent.
    gate.flush(5);
    {
        const auto engine = later([&] { gate.flush(6); });
        EXPECT_TRUE(gate.wait_and_take(stop.get_token(), 6, OutputClock::Clock::now() + 60s));
    }
    EXPECT_EQ(gate.stats().flushed, 4u);
    EXPECT_EQ(gate.stats().superseded, 2u);

    const auto stopper = later([&] { stop.request_stop(); });
    EXPECT_FALSE(gate.wait_and_take(stop.get_token(), 7, OutputClock::Clock::now() + 60s));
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

// A pacer the test steps by hand: the build made ahead of a slot, then the slot itself.
struct SteppedSlots {
    bl::dmx::engine::OutputPacer::SlotFn on_slot, prepare;
    bool running = false;
};
class SteppedTransports final : public FakeTransports {
public:
    std::shared_ptr<SteppedSlots> steps = std::make_shared<SteppedSlots>();
    std::unique_ptr<bl::dmx::engine::OutputPacer> make_pacer() override
    {
        struct Pacer final : bl::dmx::engine::OutputPacer {
            std::shared_ptr<SteppedSlots> s;
            explicit Pacer(std::shared_ptr<SteppedSlots> steps) : s(std::move(steps)) {}
            void start(SlotFn on_slot, SlotFn prepare) override
            {
                s->on_slot = std::move(on_slot);
                s->prepare = std::move(prepare);
                s->running = true;
            }
            void stop() noexcept override { s->running = false; }
            bool running() const noexcept override { return s->running; }
        };
        return std::make_unique<Pacer>(steps);
    }
};

TEST(SteppedPacer, ASlotSendsTheBuildMadeAheadOnlyWhenNothingChangedSinceAndNoFadeRuns)
{
    auto transports = std::make_shared<SteppedTransports>();
    DmxEngine engine(nullptr, bl::test::moving_head_catalog, transports);
    engine.set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                                    "patch_universe": 1, "patch_channel": 1}]})"));
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array({row("Out", "out", "sacn", 1, 7)});
    engine.set_network_cfg(net);
    const auto out = transports->sender("sacn");
    ASSERT_TRUE(out);
    SteppedSlots& steps = *transports->steps;
    ASSERT_TRUE(steps.running && steps.prepare) << "the grid's pacer builds ahead";
    const auto step = [&](std::int64_t ahead_for, std::int64_t slot, const std::function<void()>& between = {}) {
        steps.prepare(ahead_for);
        if (between)
            between();
        steps.on_slot(slot);
        return out->at_flush.back().at(7)[0];
    };

    engine.set_fixture_controls(pan_tilt("A", 0x1100, 0));
    EXPECT_EQ(step(10, 10), 0x11);
    EXPECT_EQ(out->flushed_slot, 10);
    EXPECT_EQ(engine._prebuilt_count(), 1u) << "nothing changed: the slot sent the build made ahead";

    // A move between the build ahead and its slot is carried by that slot, not the next.
    EXPECT_EQ(step(11, 11, [&] { engine.update_fixture_controls(pan_tilt("A", 0x2200, 0), {"A"}); }), 0x22);
    EXPECT_EQ(engine._prebuilt_count(), 1u);
    // A build made ahead of another slot does not stand in for this one.
    EXPECT_EQ(step(12, 13), 0x22);
    EXPECT_EQ(engine._prebuilt_count(), 1u);
    EXPECT_EQ(step(14, 14), 0x22);
    EXPECT_EQ(engine._prebuilt_count(), 2u);
    // Made again before the slot, the build ahead takes in a move made since and is with the senders at
    // once, so the slot only flushes it.
    steps.prepare(15);
    engine.update_fixture_controls(pan_tilt("A", 0x3300, 0), {"A"});
    steps.prepare(15);
    EXPECT_EQ(out->latest.at(7)[0], 0x33) << "handed over when built, before its slot";
    EXPECT_EQ(out->flushed_slot, 14) << "but not flushed";
    EXPECT_EQ(step(15, 15), 0x33);
    EXPECT_EQ(engine._prebuilt_count(), 3u);

    // While a fade runs, its frame depends on when it is built: each slot builds for itself.
    engine.set_show_mode(Value{{"enabled", true}, {"mode", "standalone"}, {"allowed_attrs", {"pan", "tilt"}}});
    engine.set_fixture_ownership(Value{{"A", "tracked"}});
    EXPECT_EQ(step(16, 16), 0x33);
    engine.release_fixture("A", 600.0);
    ASSERT_TRUE(engine.has_active_fade("A"));
    const auto before = engine._prebuilt_count();
    EXPECT_EQ(step(17, 17), 0x33) << "the fade starts where the fixture was";
    EXPECT_EQ(engine._prebuilt_count(), before);
    EXPECT_EQ(out->at_flush.size(), 7u) << "one flush per slot";
    engine.close();
}

// A change made in several calls inside an operation reaches the output whole: the pacer's slots
// inside it send what was published before, the publication hook hears once, when the outermost
// ends, and the slot it runs there carries everything. Senders made inside send nothing before that
// slot. A merge flush asked for inside waits for the end.
TEST(EngineOperation, TheOutputSeesAnOperationWholeAndSendersMadeInsideNothingBeforeItsEnd)
{
    auto transports = std::make_shared<FakeTransports>();
    transports->timed_pacer = false;
    DmxEngine engine(nullptr, bl::test::moving_head_catalog, transports);
    int hooked = 0;
    engine.set_publication_hook([&] {
        ++hooked;
        transports->run_slot();
    });
    const auto patch_at = [](int channel) {
        return Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                              "patch_universe": 1, "patch_channel": )" +
                            std::to_string(channel) + "}]}");
    };
    const auto network = [](int artnet_universe) {
        Value net{{"bind_ip", "127.0.0.1"}};
        net["universes"] = Value::array({row("Out", "out", "artnet", 1, artnet_universe)});
        return net;
    };
    engine.set_network_cfg(network(3));
    engine.set_patch(patch_at(1));
    engine.set_fixture_controls(pan_tilt("A", 0x1100, 0x2200));
    const auto out = transports->sender("artnet");
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->at_flush.empty()) << "each publication outside an operation is heard at once";
    const Frame before = out->at_flush.back().at(3);
    EXPECT_EQ(before[0], 0x11);

    const int hooked_before = hooked;
    {
        const DmxEngine::Operation op(&engine);
        engine.set_patch(patch_at(101));
        {
            const DmxEngine::Operation inner(&engine);
            engine.set_fixture_controls(pan_tilt("A", 0x3300, 0x4400));
        }
        engine.set_mask_attenuation(Value::object());
        EXPECT_EQ(hooked, hooked_before) << "nothing is published inside";
        ASSERT_TRUE(transports->run_slot());
        EXPECT_EQ(out->at_flush.back().at(3), before) << "the pacer sends what was published before";
        EXPECT_EQ(engine._fixture_universe_for_id("A"), (bl::dmx::engine::UniverseSet{1}));
    }
    EXPECT_EQ(hooked, hooked_before + 1) << "one publication, heard once the operation ended";
    const Frame after = out->at_flush.back().at(3);
    EXPECT_EQ(after[0], 0) << "the old address is left";
    EXPECT_EQ((std::vector<int>{after[100], after[102]}), (std::vector<int>{0x33, 0x44}));

    // Senders made inside: nothing reaches them before the state the operation leaves.
    {
        const DmxEngine::Operation op(&engine);
        engine.set_network_cfg(network(4));
        engine.set_fixture_controls(pan_tilt("A", 0x5500, 0x6600));
        EXPECT_FALSE(transports->run_slot()) << "no slot runs for the new senders inside";
        const auto made = transports->sender("artnet");
        ASSERT_TRUE(made && made != out);
        EXPECT_EQ(made->sends, 0);
    }
    const auto made = transports->sender("artnet");
    EXPECT_TRUE(engine._tick_running());
    EXPECT_TRUE(made->paced);
    ASSERT_EQ(made->at_flush.size(), 1u) << "the slot the end of the operation ran";
    EXPECT_EQ(made->at_flush.front().at(4)[100], 0x55);

    // Merge: a flush inside waits; the end asks for it again, and it carries the whole state.
    engine.set_fixture_ownership(Value{{"A", "tracked"}});
    engine.set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan", "tilt"}}});
    ASSERT_TRUE(wait_until([&] { return made->latest.count(4) && made->latest.at(4)[100] == 0x55; }));
    {
        const DmxEngine::Operation op(&engine);
        engine.set_fixture_controls(pan_tilt("A", 0x7700, 0x0100));
        const int sends = made->sends;
        engine._flush_merge_dirty_universes();
        EXPECT_EQ(made->sends, sends) << "no build of the inputs from before, nor of half of them";
    }
    ASSERT_TRUE(wait_until([&] { return made->latest.at(4)[100] == 0x77; }));
    engine.close();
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

// The grid's real pacer thread in front of senders that keep what they are handed under a lock: the
// standalone build is made and handed over on the pacer's thread, so frames leave while the main
// thread does not come back to its event loop; what the pacer has to say arrives on the main thread.
class PacerThreadEngine : public ::testing::Test {
protected:
    struct Handed {
        std::mutex mutex;
        std::map<std::int64_t, Frame> latest;  // guarded by mutex
        int flushes = 0;                       // guarded by mutex
        std::thread::id flushed_on;            // guarded by mutex
        bool failing = false;                  // guarded by mutex
    };
    class LockedSender final : public bl::dmx::engine::FrameSender {
    public:
        explicit LockedSender(std::shared_ptr<Handed> h) : h_(std::move(h)) {}
        void send(std::int64_t universe, const Frame& frame) override
        {
            std::lock_guard lock(h_->mutex);
            if (h_->failing)
                throw std::runtime_error("wire down");
            h_->latest[universe] = frame;
        }
        void flush(std::int64_t) override
        {
            std::lock_guard lock(h_->mutex);
            ++h_->flushes;
            h_->flushed_on = std::this_thread::get_id();
        }
        void close() override {}

    private:
        std::shared_ptr<Handed> h_;
    };
    class Transports final : public FakeTransports {
    public:
        std::shared_ptr<Handed> handed = std::make_shared<Handed>();
        std::unique_ptr<bl::dmx::engine::FrameSender> make_sender(const bl::dmx::engine::SenderSpec&) override
        {
            return std::make_unique<LockedSender>(handed);
        }
        std::unique_ptr<bl::dmx::engine::OutputPacer> make_pacer() override { return bl::dmx::engine::grid_pacer(); }
    };

    void SetUp() override
    {
        engine = std::make_unique<DmxEngine>(nullptr, bl::test::moving_head_catalog, transports);
        QObject::connect(engine.get(), &DmxEngine::send_error, [this](const QString& e) {
            errors.push_back(e.toStdString());
            said_on_main = said_on_main && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        engine->set_patch(Value::parse(R"({"fixtures": [
            {"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 1},
            {"fixture_id": "B", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 6}]})"));
        Value net{{"bind_ip", "127.0.0.1"}};
        net["universes"] = Value::array({row("Out", "out", "sacn", 1, 7)});
        engine->set_network_cfg(net);
    }
    void TearDown() override { engine->close(); }

    // Universe 7 as last handed over, read without running the event loop.
    std::optional<Frame> handed(std::chrono::milliseconds within, const std::function<bool(const Frame&)>& done)
    {
        const auto until = std::chrono::steady_clock::now() + within;
        for (;;) {
            {
                std::lock_guard lock(transports->handed->mutex);
                const auto it = transports->handed->latest.find(7);
                if (it != transports->handed->latest.end() && done(it->second))
                    return it->second;
            }
            if (std::chrono::steady_clock::now() > until)
                return std::nullopt;
            std::this_thread::sleep_for(2ms);
        }
    }

    std::shared_ptr<Transports> transports = std::make_shared<Transports>();
    std::unique_ptr<DmxEngine> engine;
    std::vector<std::string> errors;
    bool said_on_main = true;
};

TEST_F(PacerThreadEngine, FramesAreBuiltOnThePacerThreadAndLeaveWhileTheMainThreadIsBusy)
{
    ASSERT_TRUE(engine->_tick_running());
    engine->set_fixture_controls(pan_tilt("A", 0x1234, 0x0506));
    // No event loop from here: the main thread is as busy as it gets.
    const auto f = handed(20s, [](const Frame& f) { return f[0] == 0x12; });
    ASSERT_TRUE(f) << "the build waited for the main thread";
    EXPECT_EQ((std::vector<int>{(*f)[0], (*f)[1], (*f)[2], (*f)[3]}), (std::vector<int>{0x12, 0x34, 0x05, 0x06}));
    {
        std::lock_guard lock(transports->handed->mutex);
        EXPECT_NE(transports->handed->flushed_on, std::this_thread::get_id());
    }

    // Every input changes while the pacer builds from the last published ones; the last of each wins.
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "standalone"}, {"allowed_attrs", {"pan", "intensity"}}});
    engine->set_fixture_ownership(Value{{"A", "tracked"}, {"B", "tracked"}});
    for (int i = 0; i < 300; ++i) {
        Value c = pan_tilt("A", i, 0);
        c["B"]["attrs"]["intensity"] = {{"value", 200}};
        engine->set_fixture_controls(c);
        engine->set_mask_attenuation(Value{{"B", i % 2 ? 0.5 : 0.0}});
        if (i % 50 == 0) {
            engine->release_fixture("B", 0.05);
            engine->get_logical_output("A");
            engine->set_patch(Value::parse(R"({"fixtures": [
                {"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 1},
                {"fixture_id": "B", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 6}]})"));
        }
        std::this_thread::sleep_for(200us);
    }
    engine->set_mask_attenuation(Value{{"B", 0.5}});
    const auto last = handed(20s, [](const Frame& f) { return f[0] == 0x01 && f[1] == 0x2B && f[9] == 100; });
    ASSERT_TRUE(last) << "the last inputs never went out";
    EXPECT_EQ((*last)[2], 0) << "tilt is not allowed";
    EXPECT_EQ(engine->get_logical_output("B").at("intensity"), 200) << "recorded before attenuation";
    ASSERT_TRUE(wait_until([&] { return !engine->has_active_fade("B"); })) << "a build on the pacer ends the fade";

    // A send fault on the pacer's thread is said on the main thread, once the event loop runs.
    {
        std::lock_guard lock(transports->handed->mutex);
        transports->handed->failing = true;
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(errors.empty()) << "said only through the main thread's event loop";
    ASSERT_TRUE(wait_until([&] { return !errors.empty(); }));
    spin(100ms);
    EXPECT_EQ(errors, std::vector<std::string>{"DmxEngine: send error on sacn universe 7 – wire down"});
    EXPECT_TRUE(said_on_main);
}

}  // namespace
