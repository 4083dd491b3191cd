/*
 * Builds the default home-view sections and reads or repairs the loosely typed JSON found in them.
 * The readers check the shape of what they are given and answer with an empty value, a null
 * pointer or a default where it does not fit, so a damaged project file need not stop a load. The
 * range functions each turn one stored value into a usable number, and clamp_tracking_settings
 * applies them in place to a whole calibration map.
 */
#include "core/sections.h"

#include "core/loose.h"

#include <algorithm>
#include <cmath>

namespace bl::sections {

using json::Value;

Value default_tracking_section()
{
    Value t = Value::object();
    t[TRACKERS] = Value::array();
    t[TRACKER_COLORS] = Value::object();
    t[TRACKER_NUMBERS] = Value::object();
    t[TRACKER_VISIBILITY] = Value::object();
    t[ASSIGNMENTS] = Value::object();
    t[TOPOLOGY_LAYOUT] = Value::object();
    t[PRESETS] = Value::array();
    t[FIXTURE_CONTROLS] = Value::object();
    t[CALIBRATION] = Value::object();
    return t;
}

Value default_home_canvas_section()
{
    Value v = Value::object();
    v[LAYOUT_MODE] = LAYOUT_AUTO;
    return v;
}

// A braced list whose entries are all pairs starting with a string becomes a JSON object, not an
// array of arrays.
Value zero_crop() { return Value{{"left", 0.0}, {"top", 0.0}, {"right", 0.0}, {"bottom", 0.0}}; }

std::string_view layout_mode(std::string_view mode)
{
    // Returns one of the two constants, not a view of the argument or of the lowered temporary, so
    // the result stays valid after the call.
    return loose::lower(mode) == LAYOUT_CUSTOM ? LAYOUT_CUSTOM : LAYOUT_AUTO;
}

namespace {

double percent_or_seconds_in_range(const Value& value, double max)
{
    const auto v = loose::to_float(value);
    // NaN has to be caught before the clamp: it compares false with both bounds, so std::clamp
    // would hand it back unchanged.
    if (!v || std::isnan(*v))
        return 0.0;
    return std::clamp(*v, 0.0, max);
}

}  // namespace

double smoothing_in_range(const Value& smoothing) { return percent_or_seconds_in_range(smoothing, SMOOTHING_MAX); }

double deadzone_in_range(const Value& deadzone) { return percent_or_seconds_in_range(deadzone, DEADZONE_MAX); }

double fade_time_in_range(const Value& seconds) { return percent_or_seconds_in_range(seconds, FADE_TIME_MAX); }

std::int64_t fixture_offset_in_range(const Value& offset)
{
    // Read per fixture and move: an integer, as offsets mostly are, is clamped as it is.
    if (const auto* i = offset.get_ptr<const Value::number_integer_t*>())
        return std::clamp<std::int64_t>(*i, -FIXTURE_OFFSET_LIMIT, FIXTURE_OFFSET_LIMIT);
    const auto v = loose::to_float(offset);
    if (!v || std::isnan(*v))
        return 0;
    const auto limit = static_cast<double>(FIXTURE_OFFSET_LIMIT);
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined. So 1e300 gives 2500, and -12.7 gives -12.
    return static_cast<std::int64_t>(std::trunc(std::clamp(*v, -limit, limit)));
}

namespace {

// Rewrites the member only when its stored value is not already the in-range one, so that a
// clean file loads and saves unchanged.
template <typename Clamp>
void clamp_member(Value& map, std::string_view key, Clamp in_range)
{
    const auto it = map.find(key);
    if (it == map.end())
        return;
    const auto clean = in_range(*it);
    // The comparison is by numeric value, so a stored integer 50 is left an integer although the
    // clean value is 50.0. A number stored as text is replaced even when it is in range, and so is
    // NaN, which equals nothing.
    if (!(it->is_number() && it->get<double>() == static_cast<double>(clean)))
        *it = clean;
}

}  // namespace

// Changes only members that exist; a missing setting is not added. Parts that are not maps, be it
// the calibration itself, its global settings or a single fixture's entry, are passed over and
// left as they are.
void clamp_tracking_settings(Value& calibration)
{
    if (!calibration.is_object())
        return;
    if (auto g = calibration.find(GLOBAL_SETTINGS); g != calibration.end() && g->is_object()) {
        clamp_member(*g, SMOOTHING, smoothing_in_range);
        clamp_member(*g, DEADZONE, deadzone_in_range);
        clamp_member(*g, CROSSFADE_TIME, fade_time_in_range);
        clamp_member(*g, RISE_RESET_TIME, fade_time_in_range);
    }
    if (auto o = calibration.find(FIXTURE_OFFSETS); o != calibration.end() && o->is_object())
        for (auto& entry : *o)
            if (entry.is_object()) {
                clamp_member(entry, PAN_OFFSET, fixture_offset_in_range);
                clamp_member(entry, TILT_OFFSET, fixture_offset_in_range);
            }
}

std::string zone_id(const Value& zone) { return loose::member_text(zone, ZONE_ID, ""); }

std::string fixture_id(const Value& fixture) { return loose::member_text(fixture, FIXTURE_ID, ""); }

std::string preset_name(const Value& preset) { return loose::member_text(preset, PRESET_NAME, ""); }

std::string preset_id(const Value& preset)
{
    if (!preset.is_object())
        return {};
    const auto it = preset.find(PRESET_ID);
    // Null is tested before the conversion so that it gives "" and not a text form of null. An id
    // stored as something other than text is converted first and then trimmed.
    return it == preset.end() || it->is_null() ? std::string() : loose::strip_copy(loose::text_form(*it));
}

std::string name_key(std::string_view name) { return loose::casefold(loose::strip(name)); }

// The pointer leads into `tracking` itself, so it must not outlive that value or be kept across a
// change that replaces the list. The overload below is the same for callers that edit the list in
// place.
const Value* preset_list(const Value& tracking)
{
    if (!tracking.is_object())
        return nullptr;
    const auto it = tracking.find(PRESETS);
    return it != tracking.end() && it->is_array() ? &*it : nullptr;
}

Value* preset_list(Value& tracking)
{
    if (!tracking.is_object())
        return nullptr;
    const auto it = tracking.find(PRESETS);
    return it != tracking.end() && it->is_array() ? &*it : nullptr;
}

// Gives back a copy: changing the result does not change `section`, and a caller that edits it has
// to store it back.
Value map_member(const Value& section, std::string_view key)
{
    if (!section.is_object())
        return Value::object();
    const auto it = section.find(key);
    return it != section.end() && it->is_object() ? *it : Value::object();
}

// Keeps the order of the points but not their indices, since skipped entries leave no gap: [[1, 2,
// 9], [3], 4, [5, 6]] gives (1, 2) and (5, 6). Without finite_only, NaN and infinities can reach
// the caller.
std::vector<std::pair<double, double>> point_pairs(const Value& points, bool finite_only)
{
    std::vector<std::pair<double, double>> out;
    if (!points.is_array())
        return out;
    for (const auto& p : points) {
        if (!p.is_array() || p.size() < 2)
            continue;
        const auto x = loose::to_float(p[0]);
        const auto y = loose::to_float(p[1]);
        if (!x || !y || (finite_only && !(std::isfinite(*x) && std::isfinite(*y))))
            continue;
        out.emplace_back(*x, *y);
    }
    return out;
}

}  // namespace bl::sections
