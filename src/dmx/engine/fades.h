#pragma once

// Hand-off fades: a released fixture's last values, eased out toward the console (merge) or held
// (standalone) over the fade's duration.

#include "core/keyed_hash.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace bl::dmx::engine {

struct FadeRecord {
    std::map<std::string, std::int64_t> snapshot;  // attribute name -> logical value at release
    double start_time = 0.0;                       // monotonic seconds
    double duration = 0.0;                         // seconds, > 0
};

// Fixture id (text) -> running fade.
using FadeBook = std::unordered_map<std::string, FadeRecord, KeyedHash>;

// 0..1 along the fade; 1 once its time is up.
double fade_progress(const FadeRecord& fade, double now);
// Leaves the snapshot quickly and settles gently.
inline double ease_out(double t) { return 1.0 - (1.0 - t) * (1.0 - t); }
// The blended value, rounded half to even and brought into 0..max_value.
std::int64_t fade_value(double snapshot, double target, double eased, std::int64_t max_value);

// Seconds of the monotonic clock.
double monotonic_now();

}  // namespace bl::dmx::engine
