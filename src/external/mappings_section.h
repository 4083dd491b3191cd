#pragma once

// The "external_mappings" project section: whether MIDI and DMX-input control are on, the MIDI port,
// and the bindings that tie one input (a MIDI note or control change, or a channel of the DMX
// control universe) to one target (a preset, a fixture attribute, a pan or tilt offset). Wherever a
// section is taken in it goes through normalize_external_mappings_section, which rebuilds it in its
// one canonical form: known keys only, in their order, invalid entries dropped, one binding per
// target and list. Pure functions; callers are on the GUI thread.

#include "core/json_text.h"

#include <cstdint>
#include <string>

namespace bl::external {

// A new section in canonical form; null or an empty map gives the empty section (MIDI off, no
// device, DMX off, no bindings). The argument is never changed and shares nothing with the result.
// A list of key/value pairs reads as a map; any other non-map section throws DataError.
json::Value normalize_external_mappings_section(const json::Value& section);

// "preset:<id>", "preset_name:<name lower-cased>", "fixture_attr:<fixture>:<attr>",
// "fixture_offset:<fixture>:<offset>"; empty for anything else.
std::string target_id(const json::Value& target);

// "<kind>:<channel>:<number>", e.g. "cc:1:7"; channel 1 and number 0 when missing. Normalised or
// parsed inputs only: channel and number must convert to integers.
std::string input_id(const json::Value& input);

// The integer of `v` limited to 0..127; 0 (and a debug line) when it does not convert.
int clamp_midi(const json::Value& v);

// A value as text the way the section reads it: a string as it is, a number as written, missing or
// null as empty.
std::string text_of(const json::Value& v);
// The member as text_of reads it; empty when missing or `map` is no map.
std::string member_text_of(const json::Value& map, const char* key);

}  // namespace bl::external
