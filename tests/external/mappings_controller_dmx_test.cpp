// The mappings controller's DMX side with the real DMX engine: a console on loopback sends the
// control universe (Art-Net and sACN), DMX learn finds the channel that moved 30 or more from
// where it stood, and bound channels reach their targets scaled to 0..127 with the rising edge,
// every binding of a channel alike.

#include "external/mappings_controller.h"

#include "dmx/engine/dmx_engine.h"
#include "external/mappings_section.h"

#include "console.h"
#include "mapping_targets.h"
#include "support/event_loop.h"
#include "support/test_env.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace bl::external {
namespace {

using json::Value;
using test::wait_until;

using test::Call;
using test::DIMMER;
using test::PAN_OFFSET;
using test::PRESET;

Value dmx_binding(const Value& target, int channel)
{
    return Value{{"target", target}, {"input", {{"kind", "dmx"}, {"channel", channel}}}};
}

Value dmx_section(bool enabled, Value bindings)
{
    return Value{{"dmx_in", {{"enabled", enabled}, {"bindings", std::move(bindings)}}}};
}

class MappingsControllerDmxOnLoopback : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        protocol = GetParam();
        universe = protocol == std::string("sacn") ? 1 : 0;
        engine = std::make_unique<dmx::DmxEngine>(nullptr, [] { return fixture_catalog::FixtureCatalog{}; });
        engine->set_network_cfg(test::control_network(protocol, universe));
        console = std::make_unique<test::Console>(protocol, universe);
        controller = std::make_unique<ExternalMappingsController>(test::recording(calls), nullptr);
        controller->set_dmx_engine(engine.get());
    }
    void TearDown() override
    {
        controller.reset();
        if (engine)
            engine->close();
    }

    // Sends the level and waits until the engine holds it.
    bool move(int channel, int value)
    {
        console->set(channel, value);
        return wait_until([&] {
            const auto f = engine->get_control_frame();
            return f && (*f)[static_cast<std::size_t>(channel - 1)] == value;
        });
    }

    std::string protocol;
    int universe = 0;
    std::unique_ptr<dmx::DmxEngine> engine;
    std::unique_ptr<test::Console> console;
    std::unique_ptr<ExternalMappingsController> controller;
    std::vector<Call> calls;
};

TEST_P(MappingsControllerDmxOnLoopback, LearnBindsTheChannelThatMovedFarEnough)
{
    QSignalSpy status(controller.get(), &ExternalMappingsController::dmx_status);
    QSignalSpy captured(controller.get(), &ExternalMappingsController::dmx_learn_captured);
    QSignalSpy counts(controller.get(), &ExternalMappingsController::dmx_frames_count);
    ASSERT_TRUE(move(3, 100));
    EXPECT_FALSE(controller->dmx_polling()) << "DMX-input control is off and no learn runs";

    ASSERT_TRUE(controller->start_dmx_learn(DIMMER));
    EXPECT_TRUE(controller->dmx_polling());
    EXPECT_EQ(counts.takeFirst().at(0).toInt(), 0);
    const QString waiting = QStringLiteral("Waiting for DMX input on %1 universe %2… move a fader.")
                                .arg(QString::fromLatin1(protocol).toUpper())
                                .arg(universe);
    EXPECT_EQ(status.takeFirst().at(0).toString(), waiting);
    controller->_poll_dmx_input();
    EXPECT_EQ(status.takeFirst().at(0).toString(), "Learning… move a DMX fader now.");

    // 29 away from the snapshot is not enough; 30 is, measured from the snapshot, not the last frame.
    ASSERT_TRUE(move(3, 129));
    controller->_poll_dmx_input();
    EXPECT_EQ(captured.count(), 0);
    ASSERT_TRUE(move(3, 70));
    controller->_poll_dmx_input();
    ASSERT_EQ(captured.count(), 1);
    EXPECT_EQ(captured.at(0).at(0).value<Value>(), DIMMER);
    EXPECT_EQ(captured.at(0).at(1).value<Value>().dump(), R"({"kind":"dmx","channel":3})");
    EXPECT_EQ(status.takeLast().at(0).toString(), "Learned DMX channel 3.");
    EXPECT_FALSE(controller->dmx_polling()) << "the learn is over and DMX-input control is off";
    EXPECT_TRUE(calls.empty()) << "a learn dispatches nothing";
    ASSERT_GE(counts.count(), 1);
    EXPECT_EQ(counts.at(0).at(0).toInt(), 1) << "counted from the first frame of the learn";

    // Equal changes: the lower channel wins; a larger change wins whatever its place.
    ASSERT_TRUE(controller->start_dmx_learn(PRESET));
    controller->_poll_dmx_input();
    console->stage(10, 50);
    ASSERT_TRUE(move(4, 50));
    controller->_poll_dmx_input();
    EXPECT_EQ(captured.at(1).at(1).value<Value>()["channel"], 4);
    ASSERT_TRUE(controller->start_dmx_learn(PRESET));
    controller->_poll_dmx_input();
    console->stage(10, 90);
    ASSERT_TRUE(move(4, 85));
    controller->_poll_dmx_input();
    EXPECT_EQ(captured.at(2).at(1).value<Value>()["channel"], 10);
}

TEST_P(MappingsControllerDmxOnLoopback, BoundChannelsAreScaledAndEveryBindingSeesTheRise)
{
    // The preset listed after the attribute on the same channel: it is recalled on the rise too.
    controller->set_runtime_section(
        dmx_section(true, Value::array({dmx_binding(DIMMER, 5), dmx_binding(PRESET, 5), dmx_binding(PAN_OFFSET, 6)})));
    EXPECT_TRUE(controller->dmx_polling());

    // Levels 0, 1, 2, 200, 1, 3 pass 0, 0, 1, 100, 0, 1 and rise at 2 and at 3. The poll timer runs
    // too: each step looks at every tick since its level was sent, three calls a tick.
    const int levels[] = {0, 1, 2, 200, 1, 3, 128, 254, 255};
    const int scaled[] = {0, 0, 1, 100, 0, 1, 64, 127, 127};
    const bool rises[] = {false, false, true, false, false, true, false, false, false};
    for (int k = 0; k < 9; ++k) {
        calls.clear();
        ASSERT_TRUE(move(5, levels[k]));
        controller->_poll_dmx_input();
        ASSERT_EQ(calls.size() % 3, 0u);
        bool rose = false;
        for (std::size_t t = 0; t < calls.size(); t += 3) {
            EXPECT_EQ(calls[t].target, "fixture_attr:F1:intensity");
            EXPECT_EQ(calls[t + 1].target, "preset:p1");
            EXPECT_EQ(calls[t + 2].target, "fixture_offset:F1:pan_offset") << "channel 6";
            EXPECT_EQ(calls[t].value, calls[t + 1].value);
            EXPECT_EQ(calls[t].trigger, calls[t + 1].trigger)
                << "both bindings of channel 5 alike, level " << levels[k];
            rose = rose || calls[t + 1].trigger;
        }
        EXPECT_EQ(calls.back().value, 0) << "channel 6 stays down";
        EXPECT_EQ(calls[calls.size() - 2].value, scaled[k]) << levels[k];
        EXPECT_EQ(rose, rises[k]) << "level " << levels[k];
    }
    // Unchanged levels are passed again on every tick, without a trigger.
    calls.clear();
    controller->_poll_dmx_input();
    EXPECT_EQ(calls[0].value, 127);
    EXPECT_FALSE(calls[0].trigger);

    // The memory outlives section changes: a channel still on gives no new rise.
    controller->set_runtime_section(dmx_section(false, Value::array({dmx_binding(PRESET, 5)})));
    EXPECT_FALSE(controller->dmx_polling());
    controller->set_runtime_section(dmx_section(true, Value::array({dmx_binding(PRESET, 5), dmx_binding(DIMMER, 7)})));
    calls.clear();
    ASSERT_TRUE(move(7, 255));
    controller->_poll_dmx_input();
    ASSERT_GE(calls.size(), 2u);
    bool five_rose = false;
    for (std::size_t t = 0; t < calls.size(); t += 2)
        five_rose = five_rose || calls[t].trigger;
    EXPECT_FALSE(five_rose) << "channel 5 was on before the section changed";
    bool seven_rose = false;
    for (std::size_t t = 1; t < calls.size(); t += 2)
        seven_rose = seven_rose || calls[t].trigger;
    EXPECT_TRUE(seven_rose) << "a channel never seen before rises as it comes on";

    // The timer does the same on its own.
    calls.clear();
    ASSERT_TRUE(wait_until([&] { return calls.size() >= 4; }));
}

INSTANTIATE_TEST_SUITE_P(Protocols, MappingsControllerDmxOnLoopback, ::testing::Values("artnet", "sacn"));

// Refusals and the learn that never sees a frame; no console needed.
TEST(MappingsControllerDmxOnLoopbackNoSource, RefusalsAndTheFiveSecondTimeout)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ExternalMappingsController controller([](const Value&, int, bool) { return true; }, nullptr);
    QSignalSpy status(&controller, &ExternalMappingsController::dmx_status);
    QSignalSpy cancelled(&controller, &ExternalMappingsController::dmx_learn_cancelled);
    EXPECT_FALSE(controller.start_dmx_learn(Value{{"type", "preset"}}));
    EXPECT_EQ(status.takeLast().at(0).toString(), "Invalid learn target.");
    EXPECT_FALSE(controller.start_dmx_learn(DIMMER));
    EXPECT_EQ(status.takeLast().at(0).toString(), "DMX Input is not configured.");

    dmx::DmxEngine engine(nullptr, [] { return fixture_catalog::FixtureCatalog{}; });
    controller.set_dmx_engine(&engine);
    EXPECT_FALSE(controller.start_dmx_learn(DIMMER));
    EXPECT_EQ(status.takeLast().at(0).toString(),
              "DMX receiver not running. Open Network settings → select a Control Protocol and Universe, then save.");
    EXPECT_FALSE(controller.dmx_polling());

    engine.set_network_cfg(test::control_network("artnet", 4));
    double now = 100.0;
    controller._set_clock_for_tests([&] { return now; });
    ASSERT_TRUE(controller.start_dmx_learn(DIMMER));
    now = 104.9;
    controller._poll_dmx_input();
    EXPECT_TRUE(controller.dmx_learning());
    now = 105.0;
    controller._poll_dmx_input();
    EXPECT_FALSE(controller.dmx_learning());
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(status.takeLast().at(0).toString().startsWith("No DMX frames received on control universe"));
    EXPECT_FALSE(controller.dmx_polling());

    controller.cancel_dmx_learn();
    EXPECT_EQ(cancelled.count(), 2) << "a cancel with no learn running still says so";
    EXPECT_EQ(status.takeLast().at(0).toString(), "Learn cancelled.");
    controller.set_dmx_engine(nullptr);
    engine.close();
}

}  // namespace
}  // namespace bl::external
