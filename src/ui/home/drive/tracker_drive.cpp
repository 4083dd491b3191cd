#include "ui/home/drive/tracker_drive.h"

#include "core/errors.h"
#include "core/keyed_hash.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/drive/tracker_drive_timer.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

namespace bl::home {

TrackerDrive::TrackerDrive(TrackerDrivePorts ports, QObject* timer_parent) : ports_(std::move(ports))
{
    if (!ports_.canvas || !ports_.tracking_settings || !ports_.trackers_panel || !ports_.fixture_info_panel ||
        !ports_.calibration_panel)
        throw StateError("tracker drive needs the canvas and the tracking, tracker, fixture and calibration panels");
    if (!ports_.clock)
        ports_.clock = steady_seconds;
    if (ports_.timer) {
        timer_ = ports_.timer;
    } else {
        own_timer_ = std::make_unique<QtDriveTimer>(
            SMOOTH_INTERVAL_MS, [this] { _tick_smoothing(); }, timer_parent);
        timer_ = own_timer_.get();
    }
}

TrackerDrive::~TrackerDrive() = default;

bool TrackerDrive::_fixture_accepts_tracker_drive(const std::string& fx_id) const
{
    const std::string* owner = state_.fixture_ownership.find(fx_id);
    return !(owner && *owner == OWNERSHIP_MANUAL_CALIBRATION);
}

DriveSettings TrackerDrive::settings() const
{
    // Asked on every move: the settings are read and converted only when they changed.
    const std::uint64_t version = ports_.tracking_settings->global_settings_version();
    if (version == 0 || version != settings_version_) {
        settings_ = DriveSettings::from_json(ports_.tracking_settings->get_global_settings());
        settings_version_ = version;
    }
    return settings_;
}

namespace {}  // namespace

bool TrackerDrive::smoothing_converged(const TrackerDriveState& s)
{
    for (const auto& [id, target] : s.target_values) {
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
            const auto want = loose::to_float(it.value());
            if (want && (!v || *v != *want))
                return false;
        }
    }
    return true;
}

namespace {

using Entries = json::Value::object_t;
Entries& entries(json::Value& v) { return *v.get_ptr<json::Value::object_t*>(); }

// The attenuation section as the map stands, in its order: in place when it holds the same
// fixtures in the same order already (a move changes factors, seldom the fixtures).
void publish_attenuation(json::Value& section, const OrderedMap<std::string, double>& attenuation)
{
    if (section.is_object() && section.size() == attenuation.size()) {
        Entries& d = entries(section);
        auto at = d.begin();
        for (const auto& [fx, factor] : attenuation) {
            if (at->first != fx)
                break;
            ++at;
        }
        if (at == d.end()) {
            at = d.begin();
            for (const auto& [fx, factor] : attenuation)
                (at++)->second = factor;
            return;
        }
    }
    // The keys are unique already: appended in order, without the object's search for each.
    json::Value att = json::Value::object();
    Entries& out = entries(att);
    out.reserve(attenuation.size());
    for (const auto& [fx, factor] : attenuation)
        out.append_absent(fx, factor);
    section = std::move(att);
}

}  // namespace

namespace {

const json::Value& empty_map()
{
    static const json::Value empty = json::Value::object();
    return empty;
}

const json::Value& map_or_empty(const json::Value& v) { return (v.is_null() || v.empty()) ? empty_map() : v; }

const json::Value& section_map(const json::Value& tracking, std::string_view key)
{
    auto it = tracking.find(key);
    return it == tracking.end() ? empty_map() : map_or_empty(*it);
}

}  // namespace

void TrackerDrive::_emit_tracking()
{
    // The page may have edited any entry of the map: the engine takes the whole of it, and the
    // drive remembers nothing of where the page's edits put things.
    maps_may_have_changed();
    if (state_.tracking.is_object()) {
        publish_attenuation(state_.tracking[sections::MASK_ATTENUATION], state_.mask_attenuation);
        attenuation_owed_ = false;
        attenuation_changed_.clear();
        attenuation_moved_ = false;
    }
    if (ports_.engine) {
        const EngineOperation op(ports_.engine);
        ports_.engine->set_fixture_controls(std::as_const(state_).selected_fixture_controls());
        ports_.engine->set_mask_attenuation(section_map(state_.tracking, sections::MASK_ATTENUATION));
        controls_handed_over();
    }
    if (ports_.page_signals)
        ports_.page_signals->tracking_changed(state_.tracking);
}

void TrackerDrive::hand_over_drive_changes()
{
    // The engine hears first, then the attenuation's copy and the listeners. The engine takes the
    // controls and the attenuation as one change, published before the listeners hear of it.
    std::optional<EngineOperation> op(std::in_place, ports_.engine);
    if (ports_.engine) {
        const bool in_step = std::exchange(engine_in_step_, false);
        if (in_step)
            ports_.engine->update_moved_fixtures(std::as_const(state_).selected_fixture_controls(), written_,
                                                 std::span(pan_tilt_written_.data(), pan_tilt_used_));
        else
            ports_.engine->set_fixture_controls(std::as_const(state_).selected_fixture_controls());
        controls_handed_over();
    } else {
        // Nothing is owed to an engine not there: the next one is handed the whole map.
        clear_written();
    }
    if (!state_.tracking.is_object()) {
        // No section to hold the copies: the engine is handed the whole attenuation next time.
        attenuation_owed_ = true;
        attenuation_changed_.clear();
        attenuation_moved_ = false;
        op.reset();
        if (ports_.page_signals)
            ports_.page_signals->tracking_changed(state_.tracking);
        return;
    }
    if (!attenuation_owed_ && !attenuation_changed_.empty()) {
        // A move changes some factors, seldom the fixtures: only those go over.
        if (write_attenuation_changes(state_.tracking[sections::MASK_ATTENUATION])) {
            if (ports_.engine)
                ports_.engine->update_mask_attenuation(section_map(state_.tracking, sections::MASK_ATTENUATION),
                                                       attenuation_writes_);
        } else {
            attenuation_owed_ = true;
        }
    }
    if (attenuation_owed_)
        publish_attenuation(state_.tracking[sections::MASK_ATTENUATION], state_.mask_attenuation);
    if (ports_.engine && attenuation_owed_)
        ports_.engine->set_mask_attenuation(section_map(state_.tracking, sections::MASK_ATTENUATION));
    attenuation_owed_ = false;
    attenuation_changed_.clear();
    attenuation_moved_ = false;
    op.reset();
    if (ports_.page_signals)
        ports_.page_signals->tracking_changed(state_.tracking);
}

void TrackerDrive::note_written_for_engine(const std::string& fx_id, FixtureSlots& memo)
{
    if (std::exchange(memo.engine_round, engine_round_) != engine_round_)
        written_.push_back(fx_id);
}

void TrackerDrive::note_controls_written(const std::string& fx_id)
{
    note_written_for_engine(fx_id, fixture_slots_[fx_id]);
}

void TrackerDrive::note_pan_tilt_written(const std::string& fx_id, FixtureSlots& memo, bool entry_as_handed, int pan,
                                         int tilt)
{
    if (!entry_as_handed || !engine_in_step_) {
        note_written_for_engine(fx_id, memo);
    } else if (memo.engine_round != engine_round_) {
        if (memo.pan_tilt_round == engine_round_) {
            PanTiltWrite& w = pan_tilt_written_[memo.pan_tilt_item];
            w.pan = pan;
            w.tilt = tilt;
        } else {
            memo.pan_tilt_round = engine_round_;
            memo.pan_tilt_item = pan_tilt_used_;
            if (pan_tilt_used_ == pan_tilt_written_.size())
                pan_tilt_written_.emplace_back();
            PanTiltWrite& w = pan_tilt_written_[pan_tilt_used_++];
            w.at = memo.controls;
            w.fixture_id = fx_id;
            w.pan = pan;
            w.tilt = tilt;
            w.others.clear();
        }
    }
}

void TrackerDrive::set_mask_attenuation(const std::string& fx_id, double factor, std::size_t& hint)
{
    double* now = state_.mask_attenuation.find(fx_id, hint);
    if (!now) {
        state_.mask_attenuation.set(fx_id, factor, hint);
        attenuation_owed_ = true;
        attenuation_moved_ = true;
        ++attenuation_generation_;
    } else if (std::memcmp(now, &factor, sizeof factor) != 0) {
        *now = factor;
        attenuation_moved_ = true;
        // find() left the fixture's place in hint; a map owed whole needs no places.
        if (!attenuation_owed_) {
            if (attenuation_changed_.size() < state_.mask_attenuation.size())
                attenuation_changed_.push_back(hint);
            else
                attenuation_owed_ = true;
        }
    }
}

bool TrackerDrive::write_attenuation_changes(json::Value& section)
{
    const auto& attenuation = state_.mask_attenuation;
    if (!section.is_object() || section.size() != attenuation.size())
        return false;
    const auto held = entries(section).begin();
    attenuation_writes_.clear();
    for (const std::size_t at : attenuation_changed_) {
        if (at >= attenuation.size())
            return false;
        const auto& [fx, factor] = *std::next(attenuation.begin(), static_cast<std::ptrdiff_t>(at));
        const auto member = held + static_cast<std::ptrdiff_t>(at);
        if (member->first != fx)
            return false;
        member->second = factor;
        attenuation_writes_.emplace_back(fx, factor);
    }
    return true;
}

TrackerDrive::FixtureSlots& TrackerDrive::slots_of_assignment(std::size_t at, const std::string& fx_id)
{
    if (at >= assigned_slots_.size())
        assigned_slots_.resize(at + 1, nullptr);
    SlotsNode*& node = assigned_slots_[at];
    if (!node || node->first != fx_id)
        node = &*fixture_slots_.try_emplace(fx_id).first;
    return node->second;
}

void TrackerDrive::controls_handed_over()
{
    engine_in_step_ = true;
    clear_written();
}

void TrackerDrive::reset_for_project_load()
{
    // The page replaces the controls map: the engine is handed the whole of it next time.
    engine_in_step_ = false;
    attenuation_owed_ = true;
    // Both are handed the whole map next: what was remembered per fixture goes with the old show,
    // the room kept for its writes too.
    clear_written();
    pan_tilt_written_.clear();
    assigned_slots_.clear();
    fixture_slots_.clear();
    maps_may_have_changed();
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
    // The same shapes dim the same places: every factor stands, also where the deadzone held a
    // tracker's last move back from its heads, which still stand where their factors were found.
    const bool same = intensity_masks::same_shapes(state_.intensity_masks, masks);
    state_.intensity_masks = std::move(masks);
    if (state_.intensity_masks.empty()) {
        if (state_.mask_attenuation.empty()) {
            _refresh_visible_intensity_preview();
            return;
        }
        state_.mask_attenuation.clear();
    } else if (same) {
        _refresh_visible_intensity_preview();
        return;
    } else {
        // Every fixture driven now is dimmed by the new masks at once, where its tracker stands, not
        // at its tracker's next move. One the drive does not drive keeps its aim, and with it the
        // factor of the place it was aimed at. Nothing is aimed anew. Those that take no part in
        // masking lose theirs in one pass after (each fixture comes once, so the order is the same).
        std::unordered_set<std::string, KeyedHash> unmasked;
        for (auto& [fx_id, factor] : factors_of_driven_fixtures()) {
            if (factor)
                state_.mask_attenuation.set(fx_id, *factor);
            else
                unmasked.insert(std::move(fx_id));
        }
        if (!unmasked.empty())
            state_.mask_attenuation.erase_if([&](const auto& entry) { return unmasked.count(entry.first) != 0; });
    }
    attenuation_rewritten();
    _refresh_visible_intensity_preview();
}

void TrackerDrive::take_saved_attenuation(OrderedMap<std::string, double> factors)
{
    state_.mask_attenuation = std::move(factors);
    attenuation_rewritten();
}

}  // namespace bl::home
