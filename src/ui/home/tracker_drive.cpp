/*
 * Holds the setup and bookkeeping of the tracker drive: it checks its neighbours, borrows or makes
 * the smoothing timer, and keeps the motion tables in step when a project loads, a fixture is
 * suspended or a tracker is renamed. The methods share state_, where targets, smoothed values and
 * fades are keyed by fixture id, and rise offsets and last positions by tracker name.
 * publish_tracking_copies writes the live controls and mask factors into the tracking section,
 * while _emit_tracking hands on what the section already holds, so a change reaches the engine
 * only when the copies are written first.
 */
#include "ui/home/tracker_drive.h"

#include "core/errors.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/tracker_drive_timer.h"

namespace bl::home {

TrackerDrive::TrackerDrive(TrackerDrivePorts ports, QObject* timer_parent) : ports_(std::move(ports))
{
    // Tested on ports_, as the parameter has been moved from by now. The clock, timer, engine and
    // page signals are optional and are not checked here.
    if (!ports_.canvas || !ports_.tracking_settings || !ports_.trackers_panel || !ports_.fixture_info_panel ||
        !ports_.calibration_panel)
        throw StateError("tracker drive needs the canvas and the tracking, tracker, fixture and calibration panels");
    if (!ports_.clock)
        ports_.clock = steady_seconds;
    if (ports_.timer) {
        timer_ = ports_.timer;
    } else {
        own_timer_ = std::make_unique<QtDriveTimer>(SMOOTH_INTERVAL_MS, [this] { _tick_smoothing(); }, timer_parent);
        timer_ = own_timer_.get();
    }
}

TrackerDrive::~TrackerDrive() = default;

bool TrackerDrive::_fixture_accepts_tracker_drive(const std::string& fx_id) const
{
    // A fixture without an ownership entry accepts the drive; manual calibration is the one owner
    // that blocks it.
    const std::string* owner = state_.fixture_ownership.find(fx_id);
    return !(owner && *owner == OWNERSHIP_MANUAL_CALIBRATION);
}

DriveSettings TrackerDrive::settings() const
{
    return DriveSettings::from_json(ports_.tracking_settings->get_global_settings());
}

namespace {

// Whether every fixture has reached its pan/tilt and beam targets.
bool smoothing_converged(const TrackerDriveState& s)
{
    for (const auto& [id, target] : s.target_values) {
        // A smoothed value is compared after rounding, so 32767.6 has reached a target of 32768. A
        // fixture with a target but no smoothed value yet has not arrived.
        const PanTiltF* now = s.smoothed_values.find(id);
        if (!now || round_clamp_dmx16(now->pan) != target.pan || round_clamp_dmx16(now->tilt) != target.tilt)
            return false;
    }
    for (const auto& [id, targets] : s.target_beam_values) {
        const BeamValuesF* now = s.smoothed_beam_values.find(id);
        if (!targets.is_object())
            continue;
        for (auto it = targets.begin(); it != targets.end(); ++it) {
            const double* v = now ? now->find(it.key()) : nullptr;
            // Beam values must match exactly. A target that does not read as a number is passed
            // over, since waiting for it would never end.
            const auto want = loose::to_float(it.value());
            if (want && (!v || *v != *want))
                return false;
        }
    }
    return true;
}

}  // namespace

void TrackerDrive::publish_tracking_copies()
{
    state_.tracking[sections::FIXTURE_CONTROLS] = state_.selected_fixture_controls;
    json::Value att = json::Value::object();
    for (const auto& [fx, factor] : state_.mask_attenuation)
        att[fx] = factor;
    state_.tracking[sections::MASK_ATTENUATION] = std::move(att);
}

void TrackerDrive::_emit_tracking()
{
    if (ports_.engine) {
        static const json::Value empty = json::Value::object();
        auto section = [this](std::string_view key) -> const json::Value& {
            auto it = state_.tracking.find(key);
            return (it == state_.tracking.end() || it->is_null() || it->empty()) ? empty : *it;
        };
        ports_.engine->set_fixture_controls(section(sections::FIXTURE_CONTROLS));
        ports_.engine->set_mask_attenuation(section(sections::MASK_ATTENUATION));
    }
    if (ports_.page_signals)
        ports_.page_signals->tracking_changed(state_.tracking);
}

void TrackerDrive::reset_for_project_load()
{
    if (timer_->isActive())
        timer_->stop();
    state_.last_committed_pos.clear();
    state_.target_values.clear();
    state_.smoothed_values.clear();
    state_.target_beam_values.clear();
    state_.smoothed_beam_values.clear();
    state_.fade_state.clear();
    state_.tracker_rise_offsets.clear();
}

void TrackerDrive::_suspend_tracker_drive_for_fixture(const std::string& fx_id)
{
    if (fx_id.empty())
        return;
    // The fixture's own entries go first, so its unfinished motion cannot make the check below
    // keep the timer running.
    state_.target_values.erase(fx_id);
    state_.smoothed_values.erase(fx_id);
    state_.target_beam_values.erase(fx_id);
    state_.smoothed_beam_values.erase(fx_id);
    state_.fade_state.erase(fx_id);
    // The timer is shared: other fixtures may still be smoothing toward their targets.
    if (state_.fade_state.empty() && smoothing_converged(state_) && timer_->isActive())
        timer_->stop();
}

void TrackerDrive::rename_tracker(const std::string& old_name, const std::string& new_name)
{
    if (old_name == new_name)
        return;
    if (const auto* rise = state_.tracker_rise_offsets.find(old_name)) {
        // Copied out before the erase, because the pointer leads into the table being changed.
        const std::int64_t value = *rise;
        state_.tracker_rise_offsets.erase(old_name);
        state_.tracker_rise_offsets.set(new_name, value);
    }
    if (const auto* pos = state_.last_committed_pos.find(old_name)) {
        const CanvasPos value = *pos;
        state_.last_committed_pos.erase(old_name);
        state_.last_committed_pos.set(new_name, value);
    }
}

void TrackerDrive::set_intensity_masks(std::vector<intensity_masks::IntensityMask> masks)
{
    state_.intensity_masks = std::move(masks);
    // The factors belonged to the old masks, so they go before the preview is refreshed with the
    // new ones.
    state_.mask_attenuation.clear();
    _refresh_visible_intensity_preview();
}

}  // namespace bl::home
