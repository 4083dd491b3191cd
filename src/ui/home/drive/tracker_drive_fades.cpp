// Assignment cross-fades: a fixture that changes tracker glides from where it stands to its new
// target over the cross-fade time on an ease-out curve, following the target while it moves.

#include "core/keyed_hash.h"
#include "core/loose.h"
#include "core/numeric.h"
#include "ui/home/drive/tracker_drive.h"

#include <algorithm>
#include <unordered_set>

namespace bl::home {

namespace {

std::string tracker_of(const json::Value& map, const std::string& fx_id) { return loose::member_text(map, fx_id, ""); }

std::optional<PanTilt> pan_tilt_of(const LogicalValues& values)
{
    auto pan = values.find("pan");
    auto tilt = values.find("tilt");
    if (pan == values.end() || tilt == values.end())
        return std::nullopt;
    return PanTilt{static_cast<int>(clamp_nan_high<std::int64_t>(pan->second, 0, 65535)),
                   static_cast<int>(clamp_nan_high<std::int64_t>(tilt->second, 0, 65535))};
}

}  // namespace

void TrackerDrive::_start_assignment_fade(const json::Value& old_map, const json::Value& new_map)
{
    const double duration = settings().crossfade_time;
    if (!(duration > 0.0))
        return;
    if (!new_map.is_object()) {
        state_.fade_state.clear();
        return;
    }
    const double started = now();
    const JsonKeyIndex::Pass pass(controls_index_);
    // Each fixture picked up from the engine's own fade is handed over with it cancelled: one change.
    const EngineOperation op(ports_.engine);

    for (const auto& [key, new_tracker] : new_map.items()) {
        const bool had_tracker = old_map.is_object() && old_map.contains(key);
        if (tracker_of(old_map, key) == loose::text_form(new_tracker))
            continue;

        PanTilt start;
        if (const FadeRecord* running = state_.fade_state.find(key)) {
            // Restart from what the audience sees now: the last output written, not a point on the
            // old fade's straight line, which would jump back by the ease-out's lead.
            const auto shown = current_pan_tilt(key);
            start = shown ? *shown : PanTilt{running->start_pan, running->start_tilt};
        } else {
            std::optional<PanTilt> resolved;
            if (ports_.engine) {
                if (ports_.engine->has_active_fade(key))
                    resolved = pan_tilt_of(ports_.engine->get_logical_output(key));
                // Only a fixture new to tracking may pick up where the console has it.
                if (!resolved && !had_tracker)
                    resolved = pan_tilt_of(ports_.engine->get_input_logical(key));
            }
            if (resolved) {
                start = *resolved;
                note_controls_written(key);
                // Members may be added under pan and tilt here.
                maps_may_have_changed();
                json::Value& entry = controls_entry(key);
                json::Value& attrs = entry["attrs"];
                if (!attrs.is_object())
                    attrs = json::Value::object();
                for (const char* name : {"pan", "tilt"})
                    if (!attrs[name].is_object())
                        attrs[name] = json::Value::object();
                attrs["pan"]["value"] = start.pan;
                attrs["tilt"]["value"] = start.tilt;
                ports_.engine->set_fixture_controls(state_.selected_fixture_controls());
                controls_handed_over();
                ports_.engine->cancel_fade(key);
            } else if (const auto shown = current_pan_tilt(key)) {
                start = *shown;
            } else {
                // Nowhere known to start from: fading from 0 would swing the head across the
                // stage, so it goes straight to its new target instead.
                continue;
            }
            state_.smoothed_values.set(key, PanTiltF{double(start.pan), double(start.tilt)});
        }
        state_.fade_state.set(key, FadeRecord{start.pan, start.tilt, started, duration});
    }

    state_.fade_state.erase_if([&](const auto& entry) { return !new_map.contains(entry.first); });
}

void TrackerDrive::_tick_transitions()
{
    const JsonKeyIndex::Pass pass(controls_index_);
    if (state_.fade_state.empty())
        return;
    const double t_now = now();
    std::unordered_set<std::string, KeyedHash> completed;
    bool changed = false;

    for (const auto& [key, rec] : state_.fade_state) {
        if (!_fixture_accepts_tracker_drive(key)) {
            completed.insert(key);
            continue;
        }
        const PanTilt* target = state_.target_values.find(key);
        if (!target) {
            completed.insert(key);
            continue;
        }
        const double t = std::min(1.0, (t_now - rec.start_time) / std::max(0.001, rec.duration));
        const double eased = 1.0 - (1.0 - t) * (1.0 - t);
        const int pan = round_clamp_dmx16(rec.start_pan + eased * (target->pan - rec.start_pan));
        const int tilt = round_clamp_dmx16(rec.start_tilt + eased * (target->tilt - rec.start_tilt));
        _apply_fixture_values(key, pan, tilt);
        state_.smoothed_values.set(key, PanTiltF{double(pan), double(tilt)});
        changed = true;
        if (t >= 1.0)
            completed.insert(key);
    }
    if (!completed.empty())
        state_.fade_state.erase_if([&](const auto& entry) { return completed.count(entry.first) != 0; });

    if (changed) {
        hand_over_drive_changes();
    }
}

}  // namespace bl::home
