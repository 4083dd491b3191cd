#include "ui/home/tracker_drive_state.h"

#include "core/loose.h"
#include "core/numeric.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace bl::home {

json::Value default_tracking_section()
{
    json::Value t = json::Value::object();
    t["trackers"] = json::Value::array();
    t["tracker_colors"] = json::Value::object();
    t["tracker_numbers"] = json::Value::object();
    t["tracker_visibility"] = json::Value::object();
    t["assignments"] = json::Value::object();
    t["topology_layout"] = json::Value::object();
    t["presets"] = json::Value::array();
    t["fixture_controls"] = json::Value::object();
    t["calibration"] = json::Value::object();
    return t;
}

namespace {

double read_float(const json::Value& settings, const char* key, double fallback)
{
    if (!settings.is_object())
        return fallback;
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null())
        return fallback;
    return loose::to_float(*it).value_or(fallback);
}

}  // namespace

DriveSettings DriveSettings::from_json(const json::Value& settings)
{
    DriveSettings s;
    s.deadzone = read_float(settings, "deadzone", s.deadzone);
    s.smoothing = read_float(settings, "smoothing", s.smoothing);
    s.crossfade_time = read_float(settings, "crossfade_time", s.crossfade_time);
    s.rise_reset_time = read_float(settings, "rise_reset_time", s.rise_reset_time);
    s.trackpad_xy_coarse_sensitivity =
        read_float(settings, "trackpad_xy_coarse_sensitivity", s.trackpad_xy_coarse_sensitivity);
    s.trackpad_xy_fine_sensitivity =
        read_float(settings, "trackpad_xy_fine_sensitivity", s.trackpad_xy_fine_sensitivity);
    if (settings.is_object()) {
        auto it = settings.find("rise_sensitivity");
        if (it != settings.end() && !it->is_null())
            s.rise_sensitivity = loose::to_int(*it).value_or(s.rise_sensitivity);
    }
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
