#pragma once

// The monotonic clock that expiry and rate limits read, injectable so tests can move time by hand.

#include <functional>

namespace bl::dmx::artnet {

using MonotonicClock = std::function<double()>;

// Seconds on the steady clock.
double monotonic_seconds();

}  // namespace bl::dmx::artnet
