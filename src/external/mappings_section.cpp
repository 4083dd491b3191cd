/*
 * Turns a loosely typed project section into a freshly built one, so unknown keys and malformed
 * entries fall away instead of being repaired. The normalising function splits the section into
 * its MIDI and DMX halves, and both run through one binding loop: the target is checked first,
 * then the input by the rule of that half, then repeats are dropped by target id. A null value is
 * the internal sign for "not valid". No state is held between calls, so the id functions and the
 * clamp also work on values that never belonged to a section.
 */
#include "external/mappings_section.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"

#include <QString>

#include <optional>
#include <set>

namespace bl::external {

namespace {

using json::Value;

log::Logger& logger() { return log::get_logger("external.mappings"); }

// A pair list [[key, value], ...] as a map; anything else refused.
Value as_map(const Value& v)
{
    if (v.is_object())
        return v;
    if (v.is_array()) {
        Value out = Value::object();
        for (const auto& pair : v) {
            // One malformed pair refuses the whole list, unlike a malformed binding further down,
            // which is dropped alone.
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
                throw DataError("external_mappings section is not a map");
            // A key that comes twice keeps its last value: [["midi", a], ["midi", b]] gives
            // {"midi": b}.
            out[pair[0].get<std::string>()] = pair[1];
        }
        return out;
    }
    throw DataError("external_mappings section is not a map");
}

// The member, with a value whose truth is false counting as `empty`.
Value member_or_empty(const Value& map, const char* key, const Value& empty)
{
    if (!map.is_object())
        return empty;
    const auto it = map.find(key);
    // Only false values are replaced here. A true value of the wrong type, such as a text where a
    // list belongs, comes through as it is, so callers still check the type.
    return it == map.end() || !loose::truthy(*it) ? empty : *it;
}

std::string trimmed_member(const Value& map, const char* key) { return loose::strip_copy(member_text_of(map, key)); }

// The integer of a member, `fallback` when missing; absent when it does not convert.
std::optional<std::int64_t> member_integer(const Value& map, const char* key, std::int64_t fallback)
{
    // Missing and unconvertible are kept apart: the first takes the fallback, the second gives no
    // integer and leaves the refusal to the caller.
    const auto it = map.find(key);
    if (it == map.end())
        return fallback;
    return loose::to_int(*it);
}

// The target rebuilt in canonical form, or null when it is not a valid target.
Value normal_target(const Value& raw)
{
    // Trimmed and lower-cased before the comparison, so " Preset " is accepted and stored as
    // "preset".
    const std::string type = loose::lower(trimmed_member(raw, "type"));
    Value out{{"type", type}};
    if (type == "preset") {
        const std::string preset_id = trimmed_member(raw, "preset_id");
        const std::string name = trimmed_member(raw, "name");
        // Either of the two is enough to name a preset. The id is written only when there is one,
        // the name even when empty.
        if (preset_id.empty() && name.empty())
            return Value();
        if (!preset_id.empty())
            out["preset_id"] = preset_id;
        out["name"] = name;
    } else if (type == "fixture_attr") {
        const std::string fixture = trimmed_member(raw, "fixture_id");
        const std::string attr = loose::lower(trimmed_member(raw, "attr"));
        // Any non-empty attribute name passes, whereas an offset must be one of two fixed names.
        // Fixture ids keep their case; attribute and offset names are lower-cased.
        if (fixture.empty() || attr.empty())
            return Value();
        out["fixture_id"] = fixture;
        out["attr"] = attr;
    } else if (type == "fixture_offset") {
        const std::string fixture = trimmed_member(raw, "fixture_id");
        const std::string offset = loose::lower(trimmed_member(raw, "offset"));
        if (fixture.empty() || (offset != "pan_offset" && offset != "tilt_offset"))
            return Value();
        out["fixture_id"] = fixture;
        out["offset"] = offset;
    } else {
        return Value();
    }
    return out;
}

Value midi_input(const Value& raw)
{
    const std::string kind = loose::lower(trimmed_member(raw, "kind"));
    if (kind != "note" && kind != "cc")
        return Value();
    // A bare {"kind": "cc"} is valid and becomes channel 1, number 0.
    const auto channel = member_integer(raw, "channel", 1);
    const auto number = member_integer(raw, "number", 0);
    if (!channel || !number) {
        logger().debug("Invalid MIDI binding channel/number");
        return Value();
    }
    // Values out of range drop the binding instead of being clamped, since a clamped channel 17
    // would listen to channel 16. Channels count from 1, as in the events of parse_message.
    if (*channel < 1 || *channel > 16 || *number < 0 || *number > 127)
        return Value();
    return Value{{"kind", kind}, {"channel", *channel}, {"number", *number}};
}

// The result carries no number, so input_id fills in 0: channel 5 becomes "dmx:5:0".
Value dmx_input(const Value& raw)
{
    if (loose::lower(trimmed_member(raw, "kind")) != "dmx")
        return Value();
    const auto channel = member_integer(raw, "channel", 1);
    if (!channel) {
        logger().debug("Invalid DMX binding channel");
        return Value();
    }
    if (*channel < 1 || *channel > 512)
        return Value();
    return Value{{"kind", "dmx"}, {"channel", *channel}};
}

// The part's bindings, valid ones only, the first binding of each target kept.
template <typename InputRule>
Value normal_bindings(const Value& part, InputRule input_rule)
{
    Value out = Value::array();
    const Value raw = member_or_empty(part, "bindings", Value::array());
    if (!raw.is_array())
        return out;
    // Lives for one list only, so the same target may be bound once under MIDI and once under DMX.
    std::set<std::string> seen;
    for (const auto& b : raw) {
        if (!b.is_object())
            continue;
        const Value target = member_or_empty(b, "target", Value::object());
        const Value input = member_or_empty(b, "input", Value::object());
        if (!target.is_object() || !input.is_object())
            continue;
        Value t = normal_target(target);
        if (t.is_null())
            continue;
        Value i = input_rule(input);
        if (i.is_null())
            continue;
        // The target is noted only after its input has passed. With preset 7 bound first to MIDI
        // channel 17 and then to channel 3, the first is dropped and the second still counts.
        // Inputs are not compared, so one input may drive several targets.
        if (!seen.insert(target_id(t)).second)
            continue;
        out.push_back(Value{{"target", std::move(t)}, {"input", std::move(i)}});
    }
    return out;
}

}  // namespace

std::string text_of(const Value& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return {};
    // A fixture_id of 7 and one of "7" therefore read as the same text and lead to the same target
    // id.
    return loose::text_form(v);
}

std::string member_text_of(const Value& map, const char* key)
{
    if (!map.is_object())
        return {};
    const auto it = map.find(key);
    return it == map.end() ? std::string() : text_of(*it);
}

Value normalize_external_mappings_section(const Value& section)
{
    const Value sec = loose::truthy(section) ? as_map(section) : Value::object();

    Value midi_part = member_or_empty(sec, "midi", Value::object());
    // A half of the wrong type becomes an empty one, switched off and without bindings. The
    // pair-list form is accepted for the whole section only, not for a half.
    if (!midi_part.is_object())
        midi_part = Value::object();
    Value dmx_part = member_or_empty(sec, "dmx_in", Value::object());
    if (!dmx_part.is_object())
        dmx_part = Value::object();

    Value out = Value::object();
    out["midi"] = Value{{"enabled", loose::member_truthy(midi_part, "enabled", false)},
                        {"device_name", trimmed_member(midi_part, "device_name")},
                        {"bindings", normal_bindings(midi_part, midi_input)}};
    out["dmx_in"] = Value{{"enabled", loose::member_truthy(dmx_part, "enabled", false)},
                          {"bindings", normal_bindings(dmx_part, dmx_input)}};
    return out;
}

std::string target_id(const Value& target)
{
    const std::string type = loose::lower(trimmed_member(target, "type"));
    if (type == "preset") {
        const std::string preset_id = trimmed_member(target, "preset_id");
        // The id wins over the name, so {"preset_id": "7", "name": "Blue"} gives "preset:7", while
        // the name alone gives "preset_name:blue"; the two count as different targets.
        if (!preset_id.empty())
            return "preset:" + preset_id;
        const std::string name = trimmed_member(target, "name");
        return name.empty() ? std::string() : "preset_name:" + loose::lower(name);
    }
    if ((type == "fixture_attr" || type == "fixture_offset") && trimmed_member(target, "fixture_id").empty())
        return {};
    if (type == "fixture_attr")
        return "fixture_attr:" + trimmed_member(target, "fixture_id") + ":" +
               loose::lower(trimmed_member(target, "attr"));
    if (type == "fixture_offset")
        return "fixture_offset:" + trimmed_member(target, "fixture_id") + ":" +
               loose::lower(trimmed_member(target, "offset"));
    return {};
}

std::string input_id(const Value& input)
{
    const std::string kind = loose::lower(trimmed_member(input, "kind"));
    const auto channel = member_integer(input, "channel", 1);
    const auto number = member_integer(input, "number", 0);
    if (!channel || !number)
        throw DataError("MIDI input channel or number is not an integer");
    return kind + ":" + std::to_string(*channel) + ":" + std::to_string(*number);
}

int clamp_midi(const Value& v)
{
    const auto i = loose::to_int(v);
    if (!i) {
        logger().debug("Cannot convert MIDI value to int: %r", v);
        return 0;
    }
    // Limited before the cast to int: 300 gives 127 and -5 gives 0, and a number too large for int
    // cannot wrap into the range.
    return *i < 0 ? 0 : *i > 127 ? 127 : static_cast<int>(*i);
}

}  // namespace bl::external
