/*
 * Computes how far a fade has come and the value it blends to; now and start_time must be readings
 * of the same monotonic clock.
 */
#include "dmx/engine/fades.h"

#include "core/numeric.h"

#include <algorithm>
#include <chrono>

namespace bl::dmx::engine {

double fade_progress(const FadeRecord& fade, double now)
{
    // The floor of 0.001 seconds keeps a zero duration from dividing by zero.
    return std::min(1.0, (now - fade.start_time) / std::max(0.001, fade.duration));
}

std::int64_t fade_value(double snapshot, double target, double eased, std::int64_t max_value)
{
    const double v = round_half_even(snapshot + eased * (target - snapshot));
    return static_cast<std::int64_t>(clamp_nan_high(v, 0.0, static_cast<double>(max_value)));
}

double monotonic_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace bl::dmx::engine
