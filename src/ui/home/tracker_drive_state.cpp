#include "ui/home/tracker_drive_state.h"

#include "core/loose.h"
#include "core/numeric.h"
#include "core/sections.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace bl::home {

// A missing, null or unreadable setting keeps its default.
DriveSettings DriveSettings::from_json(const json::Value& settings)
{
    DriveSettings s;
    s.deadzone = loose::member_float(settings, "deadzone", s.deadzone);
    // Out of 0..100 the factor leaves 0..1 and the output swings from end stop to end stop.
    s.smoothing = sections::smoothing_in_range(settings.is_object() ? settings.value(sections::SMOOTHING, json::Value())
                                                                    : json::Value());
    s.crossfade_time = loose::member_float(settings, "crossfade_time", s.crossfade_time);
    s.rise_reset_time = loose::member_float(settings, "rise_reset_time", s.rise_reset_time);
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

int round_clamp_dmx16(double v)
{
    return static_cast<int>(clamp_nan_high(round_half_even(v), 0.0, 65535.0));
}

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
