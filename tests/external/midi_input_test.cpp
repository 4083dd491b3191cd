// The MIDI input service over a scripted MIDI system: parsing of channel-voice messages, one port
// open at a time with what was queued for an old port never emitted, the failure texts; and RtMidi
// as the default back end, which on a machine without a MIDI system says so once and goes on.

#include "external/midi_input.h"

#include "scripted_midi.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace bl::external {
namespace {

using json::Value;
using test::ScriptedMidiSystem;

TEST(MidiInput, ChannelVoiceMessagesBecomeEvents)
{
    const struct {
        MidiBytes msg;
        const char* event;  // "" for none
    } cases[] = {
        {{0x90, 60, 100}, R"({"kind":"note","channel":1,"number":60,"value":100,"on":true})"},
        {{0x9F, 60, 0}, R"({"kind":"note","channel":16,"number":60,"value":0,"on":false})"},
        {{0x8F, 60, 99}, R"({"kind":"note","channel":16,"number":60,"value":0,"on":false})"},
        {{0xB3, 7, 0}, R"({"kind":"cc","channel":4,"number":7,"value":0,"on":false})"},
        {{0xB3, 7, 1}, R"({"kind":"cc","channel":4,"number":7,"value":1,"on":true})"},
        {{0xC0, 5}, ""},           // program change
        {{0xE0, 0, 64}, ""},       // pitch bend
        {{0xA0, 60, 10}, ""},      // aftertouch
        {{0xD0, 10}, ""},          // channel pressure
        {{0xF8}, ""},              // clock
        {{0xF0, 1, 2, 0xF7}, ""},  // system exclusive
    };
    for (const auto& c : cases) {
        const auto event = MidiInputService::parse_message(c.msg);
        EXPECT_EQ(event ? event->dump() : std::string(), c.event) << int(c.msg[0]);
    }
}

TEST(MidiInput, OnePortAtATimeAndItsQueueGoesWithIt)
{
    ScriptedMidiSystem midi;
    MidiInputService service(midi.backend());
    QSignalSpy events(&service, &MidiInputService::message_received);
    QSignalSpy errors(&service, &MidiInputService::error);

    EXPECT_EQ(service.list_inputs(), (std::vector<std::string>{"Desk", "Pads"}));
    EXPECT_FALSE(midi.play({test::cc(1, 1, 1)})) << "nothing is open yet";
    ASSERT_TRUE(service.open(" Desk "));
    EXPECT_EQ(service.current_device(), "Desk");
    ASSERT_TRUE(service.open("Desk"));
    EXPECT_EQ(midi.opens(), 1) << "the open port is not opened again";

    // Ten messages within one drain period all arrive, in order.
    std::vector<MidiBytes> burst;
    for (int k = 0; k < 10; ++k)
        burst.push_back(test::cc(2, 7, k + 1));
    ASSERT_TRUE(midi.play(burst));
    ASSERT_TRUE(test::wait_until([&] { return events.count() == 10; }));
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(events.at(k).at(0).value<Value>()["value"], k + 1);

    // Queued for Desk, then a switch to a port that refuses: nothing of Desk is ever emitted.
    midi.refusing.insert("Pads");
    ASSERT_TRUE(midi.play({test::note_on(1, 60, 90), test::note_on(1, 61, 90)}));
    EXPECT_FALSE(service.open("Pads"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "Unable to open MIDI device 'Pads': port busy");
    EXPECT_EQ(service.current_device(), "");
    EXPECT_EQ(midi.open_port(), "") << "a failed switch does not bring the old port back";
    test::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(events.count(), 10);

    EXPECT_FALSE(service.open("Nowhere"));
    EXPECT_TRUE(errors.at(1).at(0).toString().startsWith("Unable to open MIDI device 'Nowhere': "));

    ASSERT_TRUE(service.open("Desk"));
    EXPECT_FALSE(service.open("   ")) << "a blank name closes";
    EXPECT_EQ(midi.open_port(), "");
    EXPECT_EQ(errors.count(), 2);
    service.close();
    EXPECT_EQ(errors.count(), 2);
}

TEST(MidiInput, WithoutAMidiSystemOpenSaysWhatIsMissing)
{
    ScriptedMidiSystem midi;
    midi.available = false;
    test::LogCapture logs;
    MidiInputService service(midi.backend());
    QSignalSpy errors(&service, &MidiInputService::error);
    EXPECT_FALSE(service.available());
    EXPECT_TRUE(service.list_inputs().empty());
    EXPECT_FALSE(service.open("Desk"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("MIDI backend not available"));
    EXPECT_TRUE(logs.records().empty());

    midi.available = true;
    midi.failing_list = true;
    EXPECT_TRUE(service.list_inputs().empty());
    EXPECT_EQ(logs.matching("Failed to list MIDI inputs").size(), 1u);
}

// RtMidi is the default. Here there is no MIDI system: it is said once, and the service goes on.
TEST(MidiInput, RtMidiIsTheDefaultBackEnd)
{
    test::LogCapture logs;
    MidiInputService first;
    MidiInputService second;
    QSignalSpy errors(&second, &MidiInputService::error);
    if (second.available()) {
        EXPECT_FALSE(second.open("no port has this name"));
        EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("Unable to open MIDI device"));
        return;
    }
    EXPECT_FALSE(first.available());
    EXPECT_TRUE(second.list_inputs().empty());
    EXPECT_FALSE(second.open("Desk"));
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("MIDI backend not available"));
    const auto said = logs.matching("no MIDI system");
    EXPECT_EQ(said.size(), 1u) << "once for the whole run";
    for (const auto& r : said)
        EXPECT_EQ(r.level, log::Level::Warning);
}

}  // namespace
}  // namespace bl::external
