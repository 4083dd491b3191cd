// The 33 ms smoothing tick: cross-fades advance first, then every fixture's pan/tilt moves a
// fraction of the way to its target (a larger fraction for large jumps) and its beam attributes
// follow at the base rate. Controls are written only when a rounded value changes, the tracking
// state is published at most once per tick, and the timer stops as soon as everything arrived.

#include "core/keyed_hash.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/numeric.h"
#include "ui/home/drive/tracker_drive.h"

#include <QString>  // complete for the log formatter's overloads

#include <cmath>
#include <optional>
#include <unordered_set>

namespace bl::home {

namespace {

log::Logger& logger() { return log::get_logger("ui.home.home_tracker_runtime"); }

constexpr double ARRIVAL = 0.5;

std::optional<std::int64_t> beam_target(const json::Value& raw)
{
    auto v = loose::to_int(raw);
    if (!v)
        logger().debug("Could not parse beam target value %r", raw);
    return v;
}

}  // namespace

void TrackerDrive::_tick_smoothing()
{
    const JsonKeyIndex::Pass pass(controls_index_);
    // While cross-fades run, they and the smoothing may each hand over: the tick is then one change
    // of the output. Otherwise it hands over once at most, and publishes before the listeners hear.
    std::optional<EngineOperation> op;
    if (!state_.fade_state.empty())
        op.emplace(ports_.engine);
    _tick_transitions();

    const DriveSettings s = settings();
    if (s.smoothing == 0.0) {
        if (state_.fade_state.empty()) {
            // Smoothing turned off on the way: whatever is still going somewhere arrives now,
            // once, rather than stopping where the last tick left it.
            bool changed = false;
            bool converged = true;
            smooth_pan_tilt(1.0, changed, converged);
            smooth_beams(1.0, changed, converged);
            if (changed || attenuation_pending())
                hand_over_drive_changes();
            timer_->stop();
        }
        return;
    }

    const double alpha = std::max(0.05, 1.0 - (s.smoothing / 100.0) * 0.95);
    bool changed = false;
    bool converged = true;

    state_.smoothed_beam_values.erase_if(
        [&](const auto& entry) { return !state_.target_beam_values.contains(entry.first); });

    smooth_pan_tilt(alpha, changed, converged);
    smooth_beams(alpha, changed, converged);

    // A move's new mask factors go out with the tick even when no value moved.
    if (changed || attenuation_pending()) {
        hand_over_drive_changes();
    }
    if (converged && state_.fade_state.empty())
        timer_->stop();
}

void TrackerDrive::smooth_pan_tilt(double alpha, bool& changed, bool& converged)
{
    for (const auto& [fx_id, target] : state_.target_values) {
        if (!_fixture_accepts_tracker_drive(fx_id)) {
            state_.smoothed_values.erase(fx_id);
            continue;
        }
        if (state_.fade_state.contains(fx_id))
            continue;

        PanTiltF* prev = state_.smoothed_values.find(fx_id);
        if (!prev) {
            // Start from where the fixture really is, not from an old smoothed position.
            const auto pan = control_value(control_attr(fx_id, "pan"));
            const auto tilt = control_value(control_attr(fx_id, "tilt"));
            prev = &state_.smoothed_values.set(
                fx_id, PanTiltF{pan ? double(*pan) : double(target.pan), tilt ? double(*tilt) : double(target.tilt)});
        }

        const double pp = prev->pan;
        const double pt = prev->tilt;
        const double tp = target.pan;
        const double tt = target.tilt;
        const double v = std::hypot(tp - pp, tt - pt);
        double alpha_eff = alpha;
        if (v >= SMOOTH_V_HIGH)
            alpha_eff = SMOOTH_ALPHA_MAX;
        else if (v > SMOOTH_V_LOW)
            alpha_eff = alpha + (v - SMOOTH_V_LOW) / (SMOOTH_V_HIGH - SMOOTH_V_LOW) * (SMOOTH_ALPHA_MAX - alpha);
        alpha_eff = std::max(alpha, alpha_eff);

        double np = pp + alpha_eff * (tp - pp);
        double nt = pt + alpha_eff * (tt - pt);
        if (std::fabs(np - tp) <= ARRIVAL && std::fabs(nt - tt) <= ARRIVAL) {
            np = tp;
            nt = tt;
        } else {
            converged = false;
        }
        *prev = PanTiltF{np, nt};

        const int new_pan = round_clamp_dmx16(np);
        const int new_tilt = round_clamp_dmx16(nt);
        if (new_pan != round_clamp_dmx16(pp) || new_tilt != round_clamp_dmx16(pt)) {
            _apply_fixture_values(fx_id, new_pan, new_tilt);
            changed = true;
        }
    }
}

void TrackerDrive::smooth_beams(double alpha, bool& changed, bool& converged)
{
    for (const auto& [fx_id, targets] : state_.target_beam_values) {
        if (!_fixture_accepts_tracker_drive(fx_id)) {
            state_.smoothed_beam_values.erase(fx_id);
            continue;
        }
        if (!targets.is_object() || targets.empty())
            continue;

        // Attributes that have never reached the controls: written on this tick even when they are
        // already at their target, or a newly calibrated beam attribute would wait for another one
        // to move.
        std::unordered_set<std::string, KeyedHash> unwritten;
        BeamValuesF* prev = state_.smoothed_beam_values.find(fx_id);
        const bool seeded = !prev;
        if (seeded) {
            BeamValuesF seed;
            for (const auto& [attr, raw] : targets.items()) {
                const auto target = beam_target(raw);
                if (!target)
                    continue;
                const auto current = control_value(control_attr(fx_id, attr));
                if (!current)
                    unwritten.insert(attr);
                seed.set(attr, double(current ? *current : *target));
            }
            prev = &state_.smoothed_beam_values.set(fx_id, std::move(seed));
        }

        json::Value next = json::Value::object();
        bool beam_converged = true;
        bool map_changed = false;
        for (const auto& [attr, raw] : targets.items()) {
            const auto target_i = beam_target(raw);
            if (!target_i)
                continue;
            const double target = double(*target_i);
            const double* known = prev->find(attr);
            if (!known)
                unwritten.insert(attr);
            const double previous = known ? *known : target;
            double value = previous + alpha * (target - previous);
            if (std::fabs(value - target) <= ARRIVAL)
                value = target;
            else
                beam_converged = false;
            const int value_i = round_clamp_dmx16(value);
            next[attr] = value_i;
            prev->set(attr, value);
            if (value_i != round_clamp_dmx16(previous) || unwritten.count(attr))
                map_changed = true;
        }
        if (next.empty()) {
            if (seeded)
                state_.smoothed_beam_values.erase(fx_id);
            continue;
        }
        if (!beam_converged)
            converged = false;
        if (map_changed && _apply_beam_values(fx_id, next))
            changed = true;
    }
}

}  // namespace bl::home
