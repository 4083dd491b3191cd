#pragma once

// Shared by the engine's implementation files only.

#include "core/json_text.h"
#include "core/log.h"
#include "core/log_config.h"

#include <string>
#include <vector>

namespace bl::dmx::engine_detail {

inline log::Logger& logger() { return log::get_logger("dmx.engine"); }

// ['a', 'b'] for log lines.
inline json::Value text_list(const std::vector<std::string>& items)
{
    json::Value v = json::Value::array();
    for (const auto& s : items)
        v.push_back(s);
    return v;
}

}  // namespace bl::dmx::engine_detail

namespace bl::dmx {

// Slot and timer bodies: nothing escapes; a failure is reported as unhandled and the loop goes on.
template <typename F>
void DmxEngine::_guarded(const char* what, F&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
        try {
            engine_detail::logger().error("DmxEngine: %s failed", what);
            log_config::report_unhandled(std::current_exception());
        } catch (...) {
        }
    }
}

}  // namespace bl::dmx
