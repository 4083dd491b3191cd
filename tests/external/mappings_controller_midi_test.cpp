// The mappings controller's MIDI side through a scripted MIDI system: the section's port opened and
// closed, notes and control changes dispatched to every binding of their input with the rising-edge
// trigger, and MIDI learn capturing the first message on the learning port.

#include "external/mappings_controller.h"

#include "external/mappings_section.h"

#include "mapping_targets.h"
#include "scripted_midi.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace bl::external {
namespace {

using json::Value;
using test::cc;
using test::note_off;
using test::note_on;
using test::wait_until;

using test::Call;
using test::DIMMER;
using test::PAN_OFFSET;
using test::PRESET;

Value binding(const Value& target, const char* kind, int channel, int number)
{
    return Value{{"target", target}, {"input", {{"kind", kind}, {"channel", channel}, {"number", number}}}};
}

Value midi_section(bool enabled, const char* device, Value bindings)
{
    return Value{{"midi", {{"enabled", enabled}, {"device_name", device}, {"bindings", std::move(bindings)}}}};
}

struct Rig {
    test::ScriptedMidiSystem midi;
    std::vector<Call> calls;
    ExternalMappingsController controller{test::recording(calls), midi.backend()};

    // Plays the messages and waits until `n` more calls have been made.
    bool play(const std::vector<MidiBytes>& messages, std::size_t n)
    {
        const std::size_t want = calls.size() + n;
        return midi.play(messages) && wait_until([&] { return calls.size() >= want; });
    }
};

TEST(MappingsControllerMidi, TheSectionsPortOpensWhenEnabledAndClosesOtherwise)
{
    Rig rig;
    EXPECT_EQ(rig.midi.open_port(), "") << "the constructor opens nothing";
    QSignalSpy status(&rig.controller, &ExternalMappingsController::midi_status);
    rig.controller.set_runtime_section(midi_section(true, " Desk ", Value::array()));
    EXPECT_EQ(rig.midi.open_port(), "Desk");
    rig.controller.set_runtime_section(midi_section(false, "Desk", Value::array()));
    EXPECT_EQ(rig.midi.open_port(), "");
    rig.controller.set_runtime_section(midi_section(true, "", Value::array()));
    EXPECT_EQ(rig.midi.open_port(), "");
    rig.midi.refusing.insert("Pads");
    rig.controller.set_runtime_section(midi_section(true, "Pads", Value::array()));
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0).toString(), "Unable to open MIDI device 'Pads': port busy");
    rig.controller.set_runtime_section(midi_section(true, "Desk", Value::array()));
    rig.controller.set_runtime_section(Value());
    EXPECT_EQ(rig.midi.open_port(), "");
    EXPECT_NE(rig.controller.runtime_section().dump(), "") << "a fresh normalised copy";
    EXPECT_EQ(rig.controller.runtime_section()["midi"]["enabled"], false);
}

TEST(MappingsControllerMidi, EveryBindingOfAnInputGetsTheValueAndTheRisingEdge)
{
    Rig rig;
    rig.controller.set_runtime_section(midi_section(
        true, "Desk",
        Value::array({binding(PRESET, "cc", 1, 7), binding(DIMMER, "cc", 1, 7), binding(PAN_OFFSET, "note", 1, 60)})));

    // 0, 64, 100, 0, 1 on one control: the trigger rises at 64 and at 1.
    const int values[] = {0, 64, 100, 0, 1};
    const bool triggers[] = {false, true, false, false, true};
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(rig.play({cc(1, 7, values[k])}, 2));
        const Call& a = rig.calls[rig.calls.size() - 2];
        const Call& b = rig.calls.back();
        EXPECT_EQ(a.target, "preset:p1") << "list order";
        EXPECT_EQ(b.target, "fixture_attr:F1:intensity");
        EXPECT_EQ(a.value, values[k]);
        EXPECT_EQ(b.value, values[k]);
        EXPECT_EQ(a.trigger, triggers[k]) << k;
        EXPECT_EQ(b.trigger, triggers[k]) << k;
    }

    // A note: velocity is the value; a note off passes 0 without a trigger. Kind, channel and
    // number must all agree: control change 60 and note 60 on channel 2 match nothing.
    rig.calls.clear();
    ASSERT_TRUE(rig.play({cc(1, 60, 90), note_on(2, 60, 90), note_on(1, 60, 90)}, 1));
    ASSERT_TRUE(rig.play({note_off(1, 60)}, 1));
    ASSERT_TRUE(rig.play({note_on(1, 60, 0)}, 1));
    ASSERT_EQ(rig.calls.size(), 3u);
    EXPECT_EQ((std::vector<int>{rig.calls[0].value, rig.calls[1].value, rig.calls[2].value}),
              (std::vector<int>{90, 0, 0}));
    EXPECT_EQ((std::vector<bool>{rig.calls[0].trigger, rig.calls[1].trigger, rig.calls[2].trigger}),
              (std::vector<bool>{true, false, false}));
}

TEST(MappingsControllerMidi, UnboundAndSwitchedOffInputs)
{
    Rig rig;
    QSignalSpy seen(&rig.controller, &ExternalMappingsController::midi_message);
    rig.controller.set_runtime_section(midi_section(true, "Desk", Value::array()));
    // An input no binding uses still leaves its value behind: bound later, it starts from there.
    ASSERT_TRUE(rig.midi.play({cc(3, 1, 80)}));
    ASSERT_TRUE(wait_until([&] { return seen.count() == 1; }));
    rig.controller.set_runtime_section(midi_section(true, "Desk", Value::array({binding(PRESET, "cc", 3, 1)})));
    ASSERT_TRUE(rig.play({cc(3, 1, 90)}, 1));
    EXPECT_FALSE(rig.calls.back().trigger);

    // A learn keeps its port through a section change; the capture is seen, not dispatched.
    ASSERT_TRUE(rig.controller.start_learn(DIMMER, "Pads"));
    rig.controller.set_runtime_section(midi_section(false, "Desk", Value::array({binding(PRESET, "cc", 3, 1)})));
    EXPECT_EQ(rig.midi.open_port(), "Pads");
    const std::size_t before = rig.calls.size();
    ASSERT_TRUE(rig.midi.play({cc(3, 1, 0)}));
    ASSERT_TRUE(wait_until([&] { return seen.count() == 3; }));
    EXPECT_EQ(rig.calls.size(), before);
    EXPECT_EQ(rig.midi.open_port(), "") << "after the capture the section's choice holds: MIDI off";
}

TEST(MappingsControllerMidi, LearnCapturesTheFirstMessageAndGivesThePortBack)
{
    Rig rig;
    QSignalSpy status(&rig.controller, &ExternalMappingsController::midi_status);
    QSignalSpy started(&rig.controller, &ExternalMappingsController::learn_started);
    QSignalSpy captured(&rig.controller, &ExternalMappingsController::learn_captured);
    QSignalSpy cancelled(&rig.controller, &ExternalMappingsController::learn_cancelled);
    rig.controller.set_runtime_section(midi_section(true, "Desk", Value::array({binding(PRESET, "note", 1, 60)})));

    EXPECT_FALSE(rig.controller.start_learn(Value{{"type", "macro"}}, "Pads"));
    EXPECT_EQ(status.takeLast().at(0).toString(), "Invalid learn target.");
    EXPECT_FALSE(rig.controller.start_learn(DIMMER, ""));
    EXPECT_EQ(status.count(), 0) << "an empty device name says nothing";
    EXPECT_EQ(rig.midi.open_port(), "") << "and leaves the port closed";

    ASSERT_TRUE(rig.controller.start_learn(DIMMER, " Pads "));
    EXPECT_EQ(rig.midi.open_port(), "Pads");
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).value<Value>(), DIMMER);
    EXPECT_EQ(status.takeLast().at(0).toString(), "Learning... move a MIDI control now.");

    // A note off is captured like anything else, and not dispatched.
    ASSERT_TRUE(rig.midi.play({note_off(10, 60), cc(1, 1, 5)}));
    ASSERT_TRUE(wait_until([&] { return captured.count() == 1; }));
    EXPECT_EQ(captured.at(0).at(0).value<Value>(), DIMMER);
    EXPECT_EQ(captured.at(0).at(1).value<Value>().dump(), R"({"kind":"note","channel":10,"number":60})");
    EXPECT_EQ(status.takeLast().at(0).toString(), "Learned NOTE ch10 #60.");
    EXPECT_EQ(rig.midi.open_port(), "Desk") << "the section's port replaces the learning port";
    EXPECT_FALSE(rig.controller.midi_learning());
    test::spin(std::chrono::milliseconds(60));
    EXPECT_TRUE(rig.calls.empty()) << "neither the capture nor what was queued on Pads reached a target";

    // Cancel, also with no learn running, says so and re-applies the section's port.
    rig.controller.set_runtime_section(midi_section(false, "Desk", Value::array()));
    ASSERT_TRUE(rig.controller.start_learn(PRESET, "Pads"));
    rig.controller.cancel_learn();
    rig.controller.cancel_learn();
    EXPECT_EQ(cancelled.count(), 2);
    EXPECT_EQ(status.takeLast().at(0).toString(), "Learn cancelled.");
    EXPECT_EQ(rig.midi.open_port(), "") << "MIDI control is off in the section";
}

// A target call that fails ends that one message; the next is handled as usual.
TEST(MappingsControllerMidi, AFailingTargetCallSpoilsOnlyItsMessage)
{
    test::ScriptedMidiSystem midi;
    int calls = 0;
    ExternalMappingsController controller(
        [&](const Value&, int value, bool) {
            ++calls;
            if (value == 13)
                throw std::runtime_error("home page refused");
            return true;
        },
        midi.backend());
    test::LogCapture logs;
    controller.set_runtime_section(
        midi_section(true, "Desk", Value::array({binding(PRESET, "cc", 1, 1), binding(DIMMER, "cc", 1, 1)})));
    ASSERT_TRUE(midi.play({cc(1, 1, 13), cc(1, 1, 14)}));
    ASSERT_TRUE(wait_until([&] { return calls == 3; }));
    EXPECT_EQ(logs.messages(log::Level::Critical, "brightloom.crash"),
              (std::vector<std::string>{"Unhandled exception"}));
}

}  // namespace
}  // namespace bl::external
