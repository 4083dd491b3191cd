#pragma once

// What the controller tests drive: a few targets, the bindings that tie them to inputs, and the
// calls the controller makes to carry a value out.

#include "core/json_text.h"
#include "external/mappings_section.h"

#include <string>
#include <vector>

namespace bl::test {

inline const json::Value PRESET{{"type", "preset"}, {"preset_id", "p1"}, {"name", "Verse"}};
inline const json::Value DIMMER{{"type", "fixture_attr"}, {"fixture_id", "F1"}, {"attr", "intensity"}};
inline const json::Value PAN_OFFSET{{"type", "fixture_offset"}, {"fixture_id", "F1"}, {"offset", "pan_offset"}};

// One value carried out: the target's id, the value 0..127 and the trigger.
struct Call {
    std::string target;
    int value;
    bool trigger;
};

// An applier that records its calls.
inline auto recording(std::vector<Call>& calls)
{
    return [&calls](const json::Value& target, int value, bool trigger) {
        calls.push_back({external::target_id(target), value, trigger});
        return true;
    };
}

}  // namespace bl::test
