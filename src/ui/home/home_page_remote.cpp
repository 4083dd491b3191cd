// HomePage: the entries the remote tracker server and its clients use. tracker_names() lives with
// the snapshot it reads (home_page.cpp); the rest runs on the GUI thread.

#include "ui/home/home_page.h"

#include "core/log.h"
#include "core/loose.h"

#include <algorithm>
#include <cmath>

namespace bl::home {

namespace {

log::Logger& logger() { return log::get_logger("ui.home.page"); }

bool known_tracker(const std::vector<std::string>& names, const std::string& name)
{
    return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

// A whole number of DMX units; reals are cut toward zero.
std::optional<std::int64_t> read_delta(const json::Value& v)
{
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (v.is_boolean())
        return std::nullopt;
    return loose::to_int(v);
}

// Non-finite values are refused: clamping NaN to the top would throw the lights to the zone edge.
std::optional<double> read_coordinate(const json::Value& v)
{
    if (v.is_boolean())
        return std::nullopt;
    auto d = loose::to_float(v);
    if (!d || !std::isfinite(*d))
        return std::nullopt;
    return std::clamp(*d, 0.0, 1.0) + 0.0;  // + 0.0 turns -0.0 into 0.0
}

}  // namespace

std::string HomePage::_norm(const std::string& s) { return loose::strip_copy(s); }

void HomePage::apply_remote_tracker_rise(const std::string& tracker_name, const json::Value& delta_dmx)
{
    const std::string name = _norm(tracker_name);
    if (!known_tracker(tracker_names(), name))
        return;
    const auto delta = read_delta(delta_dmx);
    if (!delta) {
        logger().debug("Cannot parse tracker rise delta %r", delta_dmx);
        return;
    }
    _drive->_on_tracker_rise_changed(name, *delta);
}

bool HomePage::apply_remote_tracker_move(const std::string& tracker_name, const json::Value& nx, const json::Value& ny)
{
    const std::string name = _norm(tracker_name);
    if (!known_tracker(tracker_names(), name))
        return false;
    const auto x = read_coordinate(nx);
    const auto y = read_coordinate(ny);
    if (!x || !y) {
        logger().debug("Cannot parse remote tracker position (%r, %r)", nx, ny);
        return false;
    }
    _canvas->set_tracker_position(name, *x, *y);
    _drive->_on_tracker_moved(name, *x, *y);
    return true;
}

}  // namespace bl::home
