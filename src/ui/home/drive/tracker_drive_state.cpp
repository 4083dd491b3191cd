#include "ui/home/drive/tracker_drive_state.h"

#include "core/loose.h"
#include "core/numeric.h"
#include "core/sections.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace bl::home {

json::Value& TrackerDriveState::selected_fixture_controls()
{
    if (!tracking.is_object())
        tracking = json::Value::object();
    json::Value& controls = tracking[sections::FIXTURE_CONTROLS];
    if (!controls.is_object())
        controls = json::Value::object();
    return controls;
}

const json::Value& TrackerDriveState::selected_fixture_controls() const
{
    static const json::Value none = json::Value::object();
    if (!tracking.is_object())
        return none;
    const auto at = tracking.find(sections::FIXTURE_CONTROLS);
    return at != tracking.end() && at->is_object() ? *at : none;
}

// A missing, null or unreadable setting keeps its default.
DriveSettings DriveSettings::from_json(const json::Value& settings)
{
    DriveSettings s;
    const auto member = [&settings](std::string_view key) {
        return settings.is_object() ? settings.value(key, json::Value()) : json::Value();
    };
    // In the panel's ranges, as the project section is: out of 0..100 the smoothing factor leaves
    // 0..1 and the output swings from end stop to end stop; a NaN deadzone or an endless fade
    // would hold the fixture where it is.
    s.deadzone = sections::deadzone_in_range(member(sections::DEADZONE));
    s.smoothing = sections::smoothing_in_range(member(sections::SMOOTHING));
    s.crossfade_time = sections::fade_time_in_range(member(sections::CROSSFADE_TIME));
    s.rise_reset_time = sections::fade_time_in_range(member(sections::RISE_RESET_TIME));
    s.trackpad_xy_coarse_sensitivity =
        loose::member_float(settings, "trackpad_xy_coarse_sensitivity", s.trackpad_xy_coarse_sensitivity);
    s.trackpad_xy_fine_sensitivity =
        loose::member_float(settings, "trackpad_xy_fine_sensitivity", s.trackpad_xy_fine_sensitivity);
    s.rise_sensitivity = loose::member_int(settings, "rise_sensitivity", s.rise_sensitivity);
    return s;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

int round_clamp_dmx16(double v) { return static_cast<int>(clamp_nan_high(round_half_even(v), 0.0, 65535.0)); }

int scale_to_dmx16(double normalised)
{
    // Clamped as a double first, so NaN and infinities land on a bound instead of overflowing.
    return static_cast<int>(std::trunc(clamp_nan_high(normalised * 65535.0, 0.0, 65535.0)));
}

double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace bl::home
