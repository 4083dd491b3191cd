#pragma once

// What the implementation files of the canvas bridge share: its logger, the guarded probes of
// the calibration window, whose failure counts as no answer, and the rotation snap of feeds and masks.

#include "core/log.h"

#include <cmath>
#include <string>

namespace bl::home_canvas_internal {

inline log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_canvas"); }

// A yes/no question to a neighbour; one that fails counts as no.
template <typename F>
bool probe(F&& fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        return false;
    }
}

// A text asked of a neighbour; one that fails counts as empty.
template <typename F>
std::string lookup_text(F&& fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        return {};
    }
}

// The angle reduced into 0 <= a < 360, pulled onto a multiple of 45 within 5 degrees of it (5
// included; from 355 up it wraps to 0).
inline double snap_rotation(double deg)
{
    double a = std::fmod(deg, 360.0);
    if (a < 0.0)
        a += 360.0;
    if (a >= 360.0)
        a = 0.0;
    for (int sa = 0; sa < 360; sa += 45) {
        const double diff = std::abs(a - sa);
        if (diff <= 5.0 || diff >= 355.0)
            return double(sa);
    }
    return a;
}

}  // namespace bl::home_canvas_internal
