#pragma once

// Reading the receivers' configuration maps: a protocol's sub-map, and its texts trimmed.

#include "core/json_text.h"

#include <string>
#include <string_view>

namespace bl::video {

// The map under `key`; an empty map when it is missing, null or empty. Throws DataError for a
// present value of another kind.
json::Value config_section(const json::Value& cfg, std::string_view key);

// The text form of `map[key]`, trimmed; `fallback` when it is missing or null.
std::string config_text(const json::Value& map, std::string_view key, std::string_view fallback = "");

}  // namespace bl::video
