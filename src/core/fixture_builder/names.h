#pragma once

// Fixture type ids and attribute names, and the standard attribute names.

#include "core/json_text.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace bl::fixture_builder {

// One ASCII letter, then letters, digits, "_", "/", "\" and "-".
inline constexpr const char* ATTR_NAME_RE = "^[a-zA-Z][a-zA-Z0-9_/\\\\-]*$";
inline constexpr std::array<const char*, 2> REQUIRED_MODE_ATTRS = {"pan", "tilt"};
inline constexpr std::array<const char*, 2> DEFAULT_MODE_ATTRS = {"pan", "tilt"};
inline constexpr std::array<std::pair<const char*, const char*>, 5> ATTR_DISPLAY_NAMES = {{
    {"uv", "UV"}, {"cto", "CTO"}, {"ctb", "CTB"}, {"ctc", "CTC"}, {"color_wheel", "Color Wheel"},
}};
inline constexpr std::array<const char*, 27> PRESET_ATTR_NAMES = {
    "intensity", "pan", "tilt", "zoom", "focus", "iris", "shutter", "frost", "red", "green", "blue", "white", "amber",
    "lime", "uv", "cto", "ctb", "ctc", "cyan", "magenta", "yellow", "gobo1", "gobo2", "prism1", "prism2",
    "color_wheel", "function",
};

// White space at both ends removed, Unicode white space included (no-break space and the like):
// loose::strip, the trimming that names and ids from fixture maps go through. Names that are to
// be compared without regard to letter case compare by loose::casefold of this form.
std::string trim_text(std::string_view s);

// Whether `name` is one of REQUIRED_MODE_ATTRS, compared as given.
bool is_required_attr(std::string_view name);

// Whether the whole name matches ATTR_NAME_RE.
bool is_valid_attr_name(std::string_view name);

std::string build_fixture_id(std::string_view manufacturer, std::string_view model);
std::string clean_attr_input(std::string_view raw);
std::string _slug(std::string_view s);
std::string _norm_attr_name(std::string_view raw);
std::string _norm_attr_name(const json::Value& raw);  // absent/empty-like values give ""
std::string _safe_attr_name(std::string_view raw);

}  // namespace bl::fixture_builder
