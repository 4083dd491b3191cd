// The external-mappings section in its one canonical form: what the normaliser keeps, converts,
// drops and de-duplicates, the target and input ids, and the MIDI value clamp.

#include "external/mappings_section.h"

#include "core/errors.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace bl::external {
namespace {

using json::Value;

// Feeds raw sections to the normaliser and compares what comes back, mostly as dumped text, so
// member order counts as well as content. midi_kept and dmx_kept wrap one binding in an otherwise
// bare section, which lets the table tests vary a target or an input alone; an empty list back
// means the binding was dropped. A later test sends a whole section through to see bindings
// compete with each other, and the last calls the id and clamp functions directly.
const Value EMPTY = Value::parse(R"({"midi": {"enabled": false, "device_name": "", "bindings": []},
                                    "dmx_in": {"enabled": false, "bindings": []}})");

// A section holding one MIDI binding made of `target` and `input`; its normalised MIDI list.
Value midi_kept(const Value& target, const Value& input)
{
    // The section leaves out enabled and device_name, so these tests also rely on bindings being
    // kept when nothing says the input is switched on.
    Value sec{{"midi", {{"bindings", Value::array({Value{{"target", target}, {"input", input}}})}}}};
    return normalize_external_mappings_section(sec)["midi"]["bindings"];
}

// The target is fixed and valid, so only the input can decide whether the binding stays.
Value dmx_kept(const Value& input)
{
    Value sec{{"dmx_in",
               {{"bindings",
                 Value::array({Value{{"target", {{"type", "preset"}, {"preset_id", "p"}}}, {"input", input}}})}}}};
    return normalize_external_mappings_section(sec)["dmx_in"]["bindings"];
}

TEST(MappingsSection, EmptyFormsAllGiveTheEmptySection)
{
    // The forms are null, an empty map, a section lacking one bindings list, and one whose members
    // have the wrong types beside an unknown key. Wrong types inside the section fall back to
    // defaults instead of raising an error.
    for (const Value& v : {Value(), Value::object(), Value::parse(R"({"midi": {"enabled": false, "device_name": "",
                               "bindings": []}, "dmx_in": {"enabled": false}})"),
                           Value::parse(R"({"midi": [1, 2], "dmx_in": "on", "extra": 1})")})
        EXPECT_EQ(normalize_external_mappings_section(v).dump(), EMPTY.dump()) << v.dump();
    // The number 1 also has to come out as a real true.
    EXPECT_EQ(normalize_external_mappings_section(Value::parse(R"([["midi", {"enabled": 1}]])"))["midi"]["enabled"],
              true)
        << "a list of pairs reads as a map";
    // A bare text cannot be read as a map at all, so it is refused, unlike null, which counts as
    // empty.
    EXPECT_THROW(normalize_external_mappings_section(Value("midi")), DataError);
}

TEST(MappingsSection, TargetsAreRebuiltOrDropped)
{
    // Already in canonical form, so a dropped binding can only be the target's doing and the input
    // must come out as it went in.
    const Value note{{"kind", "note"}, {"channel", 1}, {"number", 60}};
    // Type, attr and offset are trimmed and lower-cased, while ids and names are trimmed but keep
    // their case. A preset needs an id or a name that is not blank: with an id, a missing name is
    // stored as "", but with a name alone no preset_id is added. The number 7 as fixture_id
    // becomes the text "7". An attr of zoom is kept, yet zoom_offset is not an accepted offset.
    const struct {
        const char* raw;
        const char* kept;  // the target as stored, or "" when the binding is dropped
    } cases[] = {
        {R"({"type": " Preset ", "preset_id": " p1 ", "name": " Verse ", "x": 1})",
         R"({"type":"preset","preset_id":"p1","name":"Verse"})"},
        {R"({"type": "preset", "preset_id": "p1"})", R"({"type":"preset","preset_id":"p1","name":""})"},
        {R"({"type": "preset", "name": "Verse"})", R"({"type":"preset","name":"Verse"})"},
        {R"({"type": "preset", "name": "  "})", ""},
        {R"({"type": "fixture_attr", "fixture_id": " Spot1 ", "attr": " Zoom "})",
         R"({"type":"fixture_attr","fixture_id":"Spot1","attr":"zoom"})"},
        {R"({"type": "fixture_attr", "fixture_id": 7, "attr": "pan"})",
         R"({"type":"fixture_attr","fixture_id":"7","attr":"pan"})"},
        {R"({"type": "fixture_attr", "fixture_id": "", "attr": "pan"})", ""},
        {R"({"type": "fixture_offset", "fixture_id": "A", "offset": " Tilt_Offset "})",
         R"({"type":"fixture_offset","fixture_id":"A","offset":"tilt_offset"})"},
        {R"({"type": "fixture_offset", "fixture_id": "A", "offset": "zoom_offset"})", ""},
        {R"({"type": "macro", "name": "x"})", ""},
    };
    for (const auto& c : cases) {
        const Value kept = midi_kept(Value::parse(c.raw), note);
        if (std::string(c.kept).empty()) {
            EXPECT_TRUE(kept.empty()) << c.raw;
        } else {
            // Has to end the test on failure, because the next lines index the first element.
            ASSERT_EQ(kept.size(), 1u) << c.raw;
            EXPECT_EQ(kept[0]["target"].dump(), c.kept);
            EXPECT_EQ(kept[0]["input"].dump(), R"({"kind":"note","channel":1,"number":60})");
        }
    }
}

TEST(MappingsSection, InputsAreConvertedInRangeOrDroppedWithoutClamping)
{
    // One capture serves the whole test and its records add up, so the order of the checks below
    // matters.
    bl::test::LogCapture logs{"external.mappings"};
    const Value target{{"type", "preset"}, {"preset_id", "p"}};
    // Channels run from 1 to 16 and numbers from 0 to 127, with 1 and 0 standing in when a member
    // is missing. Conversion comes before the range check: "3" reads as 3 and 2.9 is cut to 2.
    // Members that do not belong to the input, such as value, are left out.
    const struct {
        const char* raw;
        const char* kept;
    } midi[] = {
        {R"({"kind": " CC ", "channel": "3", "number": 2.9})", R"({"kind":"cc","channel":3,"number":2})"},
        {R"({"kind": "note"})", R"({"kind":"note","channel":1,"number":0})"},
        {R"({"kind": "note", "channel": 16, "number": 127, "value": 5})",
         R"({"kind":"note","channel":16,"number":127})"},
        {R"({"kind": "note", "channel": 0})", ""},
        {R"({"kind": "note", "channel": 17})", ""},
        {R"({"kind": "cc", "number": -1})", ""},
        {R"({"kind": "cc", "number": 128})", ""},
        {R"({"kind": "pitch"})", ""},
        {R"({})", ""},
    };
    for (const auto& c : midi) {
        const Value kept = midi_kept(target, Value::parse(c.raw));
        EXPECT_EQ(kept.empty() ? std::string() : kept[0]["input"].dump(), c.kept) << c.raw;
    }
    // Must come before the channel "one" below, which does write a record.
    EXPECT_TRUE(logs.matching("Invalid").empty()) << "range and kind drops say nothing";

    // A channel that cannot be converted is dropped like one out of range, but it is also logged.
    EXPECT_TRUE(midi_kept(target, Value::parse(R"({"kind": "cc", "channel": "one"})")).empty());
    EXPECT_EQ(logs.matching("Invalid MIDI binding channel/number").size(), 1u);

    // 512 is the highest DMX channel accepted, and number has no place in a DMX input.
    EXPECT_EQ(dmx_kept(Value::parse(R"({"kind": " DMX ", "channel": "512", "number": 9})"))[0]["input"].dump(),
              R"({"kind":"dmx","channel":512})");
    EXPECT_EQ(dmx_kept(Value::parse(R"({"kind": "dmx"})"))[0]["input"]["channel"], 1);
    EXPECT_TRUE(dmx_kept(Value::parse(R"({"kind": "dmx", "channel": 513})")).empty());
    EXPECT_TRUE(dmx_kept(Value::parse(R"({"kind": "dmx", "channel": 0})")).empty());
    EXPECT_TRUE(dmx_kept(Value::parse(R"({"kind": "cc", "channel": 1})")).empty());
    EXPECT_TRUE(dmx_kept(Value::parse(R"({"kind": "dmx", "channel": [1]})")).empty());
    // A count of one shows that only the list [1] was logged; 513, 0 and the wrong kind were
    // dropped silently.
    EXPECT_EQ(logs.matching("Invalid DMX binding channel").size(), 1u);
}

TEST(MappingsSection, OneBindingPerTargetAndListTheFirstWinning)
{
    // The second p1 loses to the first although its name and input differ, and VERSE loses to
    // Verse because names are compared without case. The p9 binding stays even though it shares cc
    // 3 with Verse: targets must be unique, inputs need not be. The stray text and the binding
    // without an input are dropped.
    const Value raw = Value::parse(R"({
      "midi": {"enabled": 1, "device_name": " Desk ", "bindings": [
        {"target": {"type": "preset", "preset_id": "p1", "name": "A"}, "input": {"kind": "cc", "number": 1}},
        {"target": {"type": "preset", "preset_id": "p1", "name": "B"}, "input": {"kind": "cc", "number": 2}},
        {"target": {"type": "preset", "name": "Verse"}, "input": {"kind": "cc", "number": 3}},
        {"target": {"type": "preset", "name": "VERSE"}, "input": {"kind": "cc", "number": 4}},
        {"target": {"type": "preset", "preset_id": "p9", "name": "Verse"}, "input": {"kind": "cc", "number": 3}},
        "junk",
        {"target": {"type": "fixture_attr", "fixture_id": "1", "attr": "pan"}}
      ]},
      "dmx_in": {"enabled": true, "bindings": [
        {"target": {"type": "preset", "preset_id": "p1"}, "input": {"kind": "dmx", "channel": 5}},
        {"target": {"type": "preset", "preset_id": "p1"}, "input": {"kind": "dmx", "channel": 6}}
      ]}})");
    const Value before = raw;
    const Value sec = normalize_external_mappings_section(raw);
    EXPECT_EQ(raw, before) << "the argument is never changed";
    EXPECT_EQ(sec["midi"]["enabled"], true);
    EXPECT_EQ(sec["midi"]["device_name"], "Desk");
    std::vector<std::string> kept;
    for (const auto& b : sec["midi"]["bindings"])
        kept.push_back(target_id(b["target"]) + "@" + input_id(b["input"]));
    // Comparing the whole list also fixes the order, which is that of the raw bindings.
    EXPECT_EQ(kept, (std::vector<std::string>{"preset:p1@cc:1:1", "preset_name:verse@cc:1:3", "preset:p9@cc:1:3"}));
    EXPECT_EQ(sec["midi"]["bindings"][0]["target"]["name"], "A");
    EXPECT_EQ(sec["midi"]["bindings"][1]["target"]["name"], "Verse") << "the name keeps its case";
    ASSERT_EQ(sec["dmx_in"]["bindings"].size(), 1u) << "the lists de-duplicate each on its own";
    EXPECT_EQ(sec["dmx_in"]["bindings"][0]["input"]["channel"], 5);
    EXPECT_EQ(normalize_external_mappings_section(sec), sec) << "normalising again changes nothing";
}

TEST(MappingsSection, IdsAndTheMidiClamp)
{
    // The id takes precedence over the name and keeps its case; a name is used only without an id,
    // trimmed and lower-cased.
    EXPECT_EQ(target_id(Value{{"type", "preset"}, {"preset_id", "Px"}, {"name", "Any"}}), "preset:Px");
    EXPECT_EQ(target_id(Value{{"type", "PRESET"}, {"name", " Big Finish "}}), "preset_name:big finish");
    // An empty id means the target names nothing that can be identified.
    EXPECT_EQ(target_id(Value{{"type", "preset"}}), "");
    EXPECT_EQ(target_id(Value{{"type", "fixture_attr"}, {"fixture_id", "F"}, {"attr", "Zoom"}}), "fixture_attr:F:zoom");
    EXPECT_EQ(target_id(Value{{"type", "fixture_offset"}, {"fixture_id", "F"}, {"offset", "PAN_OFFSET"}}),
              "fixture_offset:F:pan_offset");
    EXPECT_EQ(target_id(Value{{"type", "fixture_attr"}, {"attr", "pan"}}), "");
    EXPECT_EQ(target_id(Value{{"type", "macro"}}), "");
    // Missing channel and number read as 1 and 0, the same defaults the normaliser stores.
    EXPECT_EQ(input_id(Value{{"kind", "cc"}}), "cc:1:0");
    EXPECT_EQ(input_id(Value{{"kind", " NOTE "}, {"channel", 10}, {"number", 60}}), "note:10:60");

    bl::test::LogCapture logs{"external.mappings"};
    EXPECT_EQ(clamp_midi(Value(-5)), 0);
    EXPECT_EQ(clamp_midi(Value(200)), 127);
    EXPECT_EQ(clamp_midi(Value(64.7)), 64);
    EXPECT_EQ(clamp_midi(Value("12")), 12);
    // Clamping and truncation are silent; this is checked before the null below adds its record.
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(clamp_midi(Value()), 0);
    EXPECT_EQ(logs.matching("Cannot convert MIDI value to int: None").size(), 1u);
}

}  // namespace
}  // namespace bl::external
