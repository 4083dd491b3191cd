#pragma once

// The orders in which a project's tracker and preset lists are loaded: entries with a positive
// number first, by number (equal numbers keep list order), then the rest in list order. A number
// that is a boolean or does not read as an integer counts as none.

#include "core/json_text.h"

#include <string>
#include <vector>

namespace bl::home {

// tracker_numbers: name -> number.
std::vector<std::string> ordered_trackers(const std::vector<std::string>& trackers, const json::Value& tracker_numbers);

// presets: list of maps, each numbered by its "number"; by_id: trimmed preset id -> record. The
// by_id records in preset order, each id once; records without an id, or whose id by_id lacks,
// are left out.
json::Value ordered_presets(const json::Value& presets, const json::Value& by_id);

}  // namespace bl::home
