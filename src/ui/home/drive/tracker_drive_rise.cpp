// Rise offsets: a per-tracker tilt offset from the mouse wheel or a remote client, and its reset,
// optionally faded over the rise reset time.

#include "core/keyed_hash.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/drive/tracker_drive.h"

#include <unordered_set>

namespace bl::home {

void TrackerDrive::_on_tracker_rise_changed(const std::string& tracker_name, std::int64_t delta)
{
    const std::int64_t* current = state_.tracker_rise_offsets.find(tracker_name);
    const std::int64_t value = saturating_add(current ? *current : 0, delta);
    state_.tracker_rise_offsets.set(tracker_name, value);
    _sync_overlay_tracker_rise(tracker_name, value);
    // The drive cuts an offset back here when it drives a tilt past its range.
    _snap_fixtures_to_trackers(true);
    if (ports_.page_signals)
        ports_.page_signals->rise_offsets_changed();
}

void TrackerDrive::_on_tracker_rise_reset(const std::string& tracker_name)
{
    const std::int64_t* current = state_.tracker_rise_offsets.find(tracker_name);
    if (!current || *current == 0)
        return;

    const double duration = settings().rise_reset_time;
    const bool faded = duration > 0.0;
    if (faded) {
        static const json::Value empty = json::Value::object();
        auto it = state_.tracking.find(sections::ASSIGNMENTS);
        const json::Value& assignments = (it == state_.tracking.end() || !it->is_object()) ? empty : *it;
        const double started = now();
        // Taken out of the fades in one pass after (each fixture comes once, so the order is the same).
        std::unordered_set<std::string, KeyedHash> unfaded;
        for (const auto& [key, tracker] : assignments.items()) {
            if (loose::text_form(tracker) != tracker_name)
                continue;
            if (const auto shown = current_pan_tilt(key)) {
                state_.fade_state.set(key, FadeRecord{shown->pan, shown->tilt, started, duration});
            } else {
                // No known output to fade from: the fixture goes straight to its lowered target
                // rather than swinging through 0.
                unfaded.insert(key);
            }
        }
        if (!unfaded.empty())
            state_.fade_state.erase_if([&](const auto& entry) { return unfaded.count(entry.first) != 0; });
    }

    state_.tracker_rise_offsets.set(tracker_name, 0);
    _sync_overlay_tracker_rise(tracker_name, 0);
    _snap_fixtures_to_trackers(true);
    if (ports_.page_signals)
        ports_.page_signals->rise_offsets_changed();
    if (faded && !timer_->isActive())
        timer_->start();
}

}  // namespace bl::home
