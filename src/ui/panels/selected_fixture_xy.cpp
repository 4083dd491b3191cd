// SelectedFixtureBridge: the XY pad. Horizontal movement moves pan, vertical movement tilt, in
// logical values: coarse mode sweeps the whole range in one drag across the pad, fine mode a small
// part of it. The fractions of a step a slow drag builds up are kept per attribute, so that small
// movements still add up; the invert flags reverse the direction only.

#include "ui/panels/selected_fixture_bridge.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_selected_fixture_bridge"); }

// The whole steps of `sum` (truncated toward zero), bounded so that a huge movement stays a number
// the values can take; the fraction is what remains.
std::int64_t whole_steps(double sum, double& remainder)
{
    const double whole = std::trunc(sum);
    remainder = sum - whole;
    return static_cast<std::int64_t>(std::clamp(whole, -1.0e6, 1.0e6));
}

}  // namespace

void SelectedFixtureBridge::onXYDelta(double dx, double dy)
{
    log::guarded(logger(), "onXYDelta", [&] {
        if (!std::isfinite(dx) || !std::isfinite(dy))
            return;
        const std::optional<AttrRow> pan = std_model_->get_row("pan");
        const std::optional<AttrRow> tilt = std_model_->get_row("tilt");
        if (!pan || !tilt)
            return;
        if (pan->invert)
            dx = -dx;
        if (tilt->invert)
            dy = -dy;
        const bool pan_moved = _apply_fine_delta("pan", dx);
        const bool tilt_moved = _apply_fine_delta("tilt", dy);
        if (pan_moved || tilt_moved)
            emit stateChanged(state_map_);
    });
}

bool SelectedFixtureBridge::_apply_fine_delta(const std::string& attr, double delta)
{
    const bool coarse = xy_mode_ == "coarse";
    delta *= coarse ? xy_coarse_sensitivity_ : xy_fine_sensitivity_;
    if (!std::isfinite(delta))
        return false;
    std::optional<AttrRow> row = std_model_->get_row(attr);
    if (!row)
        row = extra_model_->get_row(attr);
    if (!row)
        return false;
    const std::int64_t current = row->value;
    const std::int64_t max_val = row->to_val;
    std::int64_t next = current;

    if (row->has_fine && max_val > 255) {
        if (coarse) {
            // The coarse byte moves; the fine byte the operator set stays.
            const std::string key = attr + "_xy_coarse";
            double& pending = xy_pending_[key];
            const std::int64_t step = whole_steps(pending + delta * 255.0, pending);
            if (step == 0)
                return false;
            const std::int64_t high = std::clamp<std::int64_t>((current >> 8) + step, 0, 255);
            next = (high << 8) | (current & 255);
        } else {
            const std::int64_t step =
                static_cast<std::int64_t>(std::clamp(std::nearbyint(delta * 256.0), -1.0e6, 1.0e6));
            if (step == 0)
                return false;
            next = std::clamp<std::int64_t>(current + step, 0, max_val);
        }
    } else {
        const std::string key = attr + "_xy";
        double& pending = xy_pending_[key];
        const std::int64_t step = whole_steps(pending + delta * (coarse ? 255.0 : 32.0), pending);
        if (step == 0)
            return false;
        next = std::clamp<std::int64_t>(current + step, 0, max_val);
    }
    if (next == current)
        return false;
    set_rows_synced(attr, next);
    _store_attr_value(attr, next);
    return true;
}

void SelectedFixtureBridge::setXyModeCoarse(bool coarse)
{
    log::guarded(logger(), "setXyModeCoarse", [&] {
        const std::string mode = coarse ? "coarse" : "fine";
        if (mode == xy_mode_)
            return;
        xy_mode_ = mode;
        xy_pending_.clear();
        const std::string key = _fixture_key().value_or("");
        if (!key.empty()) {
            json::Value& entry = state_map_[key];
            if (!entry.is_object())
                entry = json::Value::object();
            entry["xy_mode"] = mode;
        }
        emit _xyModeChanged();
        emit stateChanged(state_map_);
    });
}

void SelectedFixtureBridge::set_xy_sensitivity(double coarse, double fine)
{
    // NaN compares false, so it keeps the floor too.
    xy_coarse_sensitivity_ = std::max(0.1, coarse);
    xy_fine_sensitivity_ = std::max(0.1, fine);
}

}  // namespace bl
