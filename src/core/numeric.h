#pragma once

#include <algorithm>
#include <cmath>

namespace bl {

// Banker's rounding (2.5 -> 2, 3.5 -> 4) under the default floating-point environment.
inline double round_half_even(double v) { return std::nearbyint(v); }

// Clamp in the order that sends NaN to the upper bound; std::clamp and qBound do not.
template <typename T>
inline T clamp_nan_high(T v, T lo, T hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace bl
