#pragma once

// What the implementation files of the canvas bridge share: its logger and the guarded probes of
// the calibration window, whose failure counts as no answer.

#include "core/log.h"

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

}  // namespace bl::home_canvas_internal
