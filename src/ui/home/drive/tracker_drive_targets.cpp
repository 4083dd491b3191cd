// Tracker positions to pan/tilt targets: one tracker's move, and the full re-snap of every
// assigned fixture after settings, offsets, assignments, rises or calibration changed.

#include "core/keyed_hash.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"
#include "core/numeric.h"
#include "ui/home/drive/tracker_drive.h"
#include "ui/home/drive/tracker_drive_state.h"

#include <QString>  // complete for the log formatter's overloads

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace bl::home {

namespace {

log::Logger& logger() { return log::get_logger("ui.home.home_tracker_runtime"); }

const calibration::FixtureTransforms& no_transforms()
{
    static const calibration::FixtureTransforms empty;
    return empty;
}

const json::Value& no_offsets()
{
    static const json::Value empty = json::Value::object();
    return empty;
}

const json::Value& assignments_of(const json::Value& tracking)
{
    static const json::Value empty = json::Value::object();
    auto it = tracking.find(sections::ASSIGNMENTS);
    return (it == tracking.end() || !it->is_object()) ? empty : *it;
}

// In range and finite: a NaN or huge offset would otherwise put the head on its end stop. An
// offsets entry has two members: walked here, without the object's own search.
double offset_of(const json::Value& entry, std::string_view key)
{
    const auto* members = entry.get_ptr<const json::Value::object_t*>();
    if (!members)
        return 0.0;
    for (const auto& [name, value] : *members)
        if (name == key)
            return static_cast<double>(sections::fixture_offset_in_range(value));
    return 0.0;
}

// The tracker an assignment names, compared without making its text when it is one already.
bool assigned_to(const json::Value& tracker, const std::string& name)
{
    if (const auto* text = tracker.get_ptr<const std::string*>())
        return *text == name;
    return loose::text_form(tracker) == name;
}

// The values of `beam` written over those held when both name the same attributes in the same
// order, as a fixture's beam values do from move to move: no map is built per fixture and move.
// False, with nothing written, when they do not.
bool take_values_in_place(BeamValuesF& held, const json::Value& beam)
{
    const auto* members = beam.get_ptr<const json::Value::object_t*>();
    if (!members)
        return false;
    const auto& items = std::as_const(held);
    auto at = items.begin();
    for (const auto& [attr, value] : *members) {
        if (!value.is_number() || value.is_boolean())
            return false;  // the loose reading of anything else is the map's to make
        if (at == items.end() || at->first != attr)
            return false;
        ++at;
    }
    if (at != items.end())
        return false;
    auto into = held.begin();
    for (const auto& [attr, value] : *members)
        (into++)->second = value.get<double>();
    return true;
}

// The zone of a canvas point: the feed under it, else the nearest feed; none without feeds.
std::optional<std::string> zone_at(const TrackerDriveCanvas& canvas, double nx, double ny)
{
    std::optional<std::string> zone = canvas.feed_at_point(nx, ny);
    if (!zone || zone->empty())
        zone = canvas.nearest_feed(nx, ny);
    if (zone && zone->empty())
        zone.reset();
    return zone;
}

using ZoneCache = std::unordered_map<std::string, std::optional<std::string>, KeyedHash>;

// What drives a fixture of tracker `t` standing at (nx, ny): the zone under the tracker (looked up
// once per tracker) and that zone's fit for the fixture, the panel's where there are no zones. No
// fit: the drive does not move the fixture. The one rule both the aim and the masks' factors follow.
struct DrivenFrom {
    const std::optional<std::string>& zone;
    const calibration::DelaunayTransform* fit;
};
DrivenFrom driven_from(const TrackerDriveCanvas& canvas, const ZoneTransforms& zones,
                       const calibration::FixtureTransforms& panel, ZoneCache& cache, const std::string& fx_id,
                       const std::string& t, double nx, double ny)
{
    auto cached = cache.find(t);
    if (cached == cache.end())
        cached = cache.emplace(t, zone_at(canvas, nx, ny)).first;
    const std::optional<std::string>& zone = cached->second;
    const calibration::FixtureTransforms* transforms = zone ? zones.find(*zone) : &panel;
    if (!transforms)
        return {zone, nullptr};
    const auto tr = transforms->find(fx_id);
    return {zone, tr == transforms->end() ? nullptr : &tr->second};
}

// A hint to the processor to fetch the bytes from memory; nothing is read.
void ask_for(const void* at, std::size_t bytes)
{
    const char* p = static_cast<const char*>(at);
    for (std::size_t off = 0; off < bytes; off += 64)
        __builtin_prefetch(p + off);
}

}  // namespace

void TrackerDrive::ask_ahead(const std::vector<SlotsNode*>& fixtures, std::size_t i,
                             const calibration::FixtureTransforms& in) const
{
    // Each step reads only what the step before asked for, a few fixtures earlier: the fixture's
    // slots, then what they point at (its transform and its pan and tilt in the controls), then
    // the transform's triangles and values.
    constexpr std::size_t SLOTS_AHEAD = 16;
    constexpr std::size_t POINTED_AHEAD = 8;
    constexpr std::size_t TRANSFORM_AHEAD = 4;
    if (i + SLOTS_AHEAD < fixtures.size())
        ask_for(fixtures[i + SLOTS_AHEAD], sizeof(SlotsNode));
    // Only a transform the zone's maps still hold is read, as zone_transform finds it.
    const std::uint64_t version = state_.zone_transforms.version();
    const auto remembered = [&](const FixtureSlots& memo) -> const calibration::DelaunayTransform* {
        for (const auto& z : memo.zones)
            if (z.in == &in && z.version == version)
                return z.transform;
        return nullptr;
    };
    if (i + POINTED_AHEAD < fixtures.size()) {
        const FixtureSlots& memo = fixtures[i + POINTED_AHEAD]->second;
        if (const auto* tr = remembered(memo))
            ask_for(tr, sizeof *tr);
        if (memo.controls_at.generation == maps_generation_) {
            __builtin_prefetch(memo.controls_at.pan);
            __builtin_prefetch(memo.controls_at.tilt);
        }
    }
    if (i + TRANSFORM_AHEAD < fixtures.size())
        if (const auto* tr = remembered(fixtures[i + TRANSFORM_AHEAD]->second)) {
            ask_for(tr->triangles.data(), tr->triangles.size() * sizeof(calibration::Triangle));
            ask_for(tr->dst.data(), tr->dst.size() * sizeof(tr->dst[0]));
        }
}

double TrackerDrive::mask_attenuation_at(double nx, double ny, PassFlags& flags) const
{
    // The canvas may be resized while a pass runs (it is asked for every fixture); the masks not.
    const double aspect = ports_.canvas->viewport_aspect();
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    if (!flags.attenuation_known || !same(nx, flags.attenuation_nx) || !same(ny, flags.attenuation_ny) ||
        !same(aspect, flags.attenuation_aspect)) {
        flags.attenuation = intensity_masks::compute_mask_attenuation(state_.intensity_masks, nx, ny, aspect);
        flags.attenuation_known = true;
        flags.attenuation_nx = nx;
        flags.attenuation_ny = ny;
        flags.attenuation_aspect = aspect;
    }
    return flags.attenuation;
}

std::vector<std::pair<std::string, std::optional<double>>> TrackerDrive::factors_of_driven_fixtures() const
{
    std::vector<std::pair<std::string, std::optional<double>>> out;
    const calibration::FixtureTransforms& panel = ports_.calibration_panel->get_transforms();
    const TrackerPositions positions = ports_.canvas->get_tracker_positions();
    ZoneCache zone_cache;
    PassFlags flags;
    for (const auto& [fx_id, tracker_value] : assignments_of(state_.tracking).items()) {
        if (!_fixture_accepts_tracker_drive(fx_id))
            continue;
        const std::string t = loose::text_form(tracker_value);
        const CanvasPos* pos = positions.find(t);
        if (!pos)
            continue;
        const auto [nx, ny] = *pos;
        if (!driven_from(*ports_.canvas, state_.zone_transforms, panel, zone_cache, fx_id, t, nx, ny).fit)
            continue;
        if (ports_.tracking_settings->get_mask_enabled(fx_id))
            out.emplace_back(fx_id, mask_attenuation_at(nx, ny, flags));
        else
            out.emplace_back(fx_id, std::nullopt);
    }
    return out;
}

void TrackerDrive::compute_fixture(const FixtureInput& in, const json::Value& offsets, double smoothing,
                                   PassFlags& flags)
{
    double pan_n = 0.0;
    double tilt_n = 0.0;
    try {
        if (in.mesh)
            std::tie(pan_n, tilt_n) = transform_cache_.apply(in.transform, in.fx, in.fy, *in.mesh);
        else
            std::tie(pan_n, tilt_n) = transform_cache_.apply(in.transform, in.fx, in.fy);
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "apply_transform failed for fixture %s",
                           in.fx_id);
        return;
    }

    // Read once while the settings hand out the same offsets: neither their entry nor the mask flag
    // (which the settings answer from the offsets) is looked up per move.
    if (in.memo.offsets_generation != offsets_generation_) {
        const json::Value* entry = offsets_index_.find(offsets, in.fx_id, in.memo.offsets);
        in.memo.pan_offset = entry ? offset_of(*entry, sections::PAN_OFFSET) : 0.0;
        in.memo.tilt_offset = entry ? offset_of(*entry, sections::TILT_OFFSET) : 0.0;
        in.memo.mask_enabled = ports_.tracking_settings->get_mask_enabled(in.fx_id);
        in.memo.offsets_generation = offsets_generation_;
    }
    // A zero offset leaves the value as the calibration gave it, unclamped.
    const double po = in.memo.pan_offset;
    const double zo = in.memo.tilt_offset;
    if (po != 0.0)
        pan_n = clamp_nan_high(pan_n + po / 65535.0, 0.0, 1.0);
    if (zo != 0.0)
        tilt_n = clamp_nan_high(tilt_n + zo / 65535.0, 0.0, 1.0);

    const int pan = scale_to_dmx16(pan_n);
    int tilt = scale_to_dmx16(tilt_n);

    // A rise that drives the tilt past its range shrinks to what this fixture could take; read anew
    // per fixture, so later fixtures of the tracker use the cut-back value.
    if (const std::int64_t* rise = in.rise; rise && *rise != 0) {
        const std::int64_t h = *rise;
        const int base = tilt;
        tilt = static_cast<int>(clamp_nan_high<std::int64_t>(saturating_add(tilt, h), 0, 65535));
        const std::int64_t effective = tilt - base;
        if (effective != h) {
            state_.tracker_rise_offsets.set(in.tracker, effective);
            _sync_overlay_tracker_rise(in.tracker, effective);
            // What the canvas set off may have changed the rises: the caller finds the entry again.
            flags.rise_touched = true;
        }
    }

    if (!state_.intensity_masks.empty() && in.memo.mask_enabled) {
        set_mask_attenuation(in.fx_id, mask_attenuation_at(in.nx, in.ny, flags), in.memo.attenuation);
    } else if (!state_.mask_attenuation.empty() && in.memo.no_attenuation != attenuation_generation_) {
        drop_mask_attenuation_in_pass(in.fx_id, flags);
        in.memo.no_attenuation = attenuation_generation_;
    }

    // The beam fit spans the zone's mesh, which is feed-local like the position fit.
    if (_set_beam_target(in.fx_id, in.memo, in.fx, in.fy, flags.beam_version))
        flags.beam_target_updated = true;

    state_.target_values.set(in.fx_id, PanTilt{pan, tilt}, in.memo.target);
    flags.updated = true;

    if (smoothing == 0.0) {
        // A cross-fade carries pan and tilt only; the beam values go at once, as when none runs.
        if (state_.fade_state.empty() || !state_.fade_state.contains(in.fx_id)) {
            state_.smoothed_values.set(in.fx_id, PanTiltF{double(pan), double(tilt)}, in.memo.smoothed);
            apply_pan_tilt(in.fx_id, in.memo, pan, tilt);
        }
        // A fixture found to have no beam target since the maps' generation began is not searched for.
        const bool none = state_.target_beam_values.empty() || in.memo.no_beam_values == maps_generation_;
        if (const json::Value* beam = none ? nullptr : state_.target_beam_values.find(in.fx_id, in.memo.beam_target)) {
            BeamValuesF* held = state_.smoothed_beam_values.find(in.fx_id, in.memo.smoothed_beam);
            if (!held || !take_values_in_place(*held, *beam)) {
                BeamValuesF now;
                for (const auto& [attr, value] : beam->items())
                    if (const auto v = loose::to_float(value))
                        now.set(attr, *v);
                state_.smoothed_beam_values.set(in.fx_id, std::move(now), in.memo.smoothed_beam);
            }
            if (apply_beam_values(in.fx_id, in.memo, *beam))
                flags.beam_output_updated = true;
        }
    }
}

std::shared_ptr<const json::Value> TrackerDrive::take_offsets_snapshot()
{
    auto now = ports_.tracking_settings->fixture_offsets_snapshot();
    // Compared while both are held, so that an equal address is the same offsets.
    if (!now || now != offsets_seen_) {
        offsets_seen_ = now;
        ++offsets_generation_;
    }
    return now;
}

const calibration::DelaunayTransform* TrackerDrive::zone_transform(FixtureSlots& memo,
                                                                   const calibration::FixtureTransforms& in,
                                                                   const std::string& fx_id,
                                                                   calibration::PointTransformCache::Hint*& mesh)
{
    const std::uint64_t version = state_.zone_transforms.version();
    for (auto& z : memo.zones)
        if (z.in == &in && z.version == version) {
            mesh = &z.mesh;
            return z.transform;
        }
    auto& z = memo.zones[memo.next_zone];
    memo.next_zone = static_cast<std::uint8_t>((memo.next_zone + 1) % memo.zones.size());
    const auto it = in.find(fx_id);
    z.in = &in;
    z.version = version;
    z.transform = it == in.end() ? nullptr : &it->second;
    z.mesh = {};
    mesh = &z.mesh;
    return z.transform;
}

void TrackerDrive::_on_tracker_moved(const std::string& tracker_name, double nx, double ny)
{
    const JsonKeyIndex::Pass pass(controls_index_);
    const ShownPass shown_pass(*this);
    std::optional<std::string> zone = ports_.canvas->feed_at_point(nx, ny);
    if (!zone || zone->empty())
        zone = ports_.canvas->nearest_feed(nx, ny);
    const bool zone_present = zone && !zone->empty();

    const calibration::FixtureTransforms* transforms = nullptr;
    if (zone_present) {
        transforms = std::as_const(state_.zone_transforms).find(*zone);
        if (!transforms)
            transforms = &no_transforms();
    } else {
        transforms = &ports_.calibration_panel->get_transforms();
    }
    if (transforms->empty())
        return;

    double fx = nx;
    double fy = ny;
    if (zone_present)
        std::tie(fx, fy) = ports_.canvas->canvas_to_feed_local(*zone, nx, ny);

    // Only a fixture aimed by hand refuses the drive: without one, no fixture is looked up.
    bool any_manual = false;
    for (const auto& [fx_id, owner] : std::as_const(state_.fixture_ownership))
        if (owner == OWNERSHIP_MANUAL_CALIBRATION) {
            any_manual = true;
            break;
        }
    const json::Value& assignments = assignments_of(state_.tracking);
    // The fixtures' slots, whose keys stay put while the move runs, whatever the canvas or the
    // panels it calls do to the assignments.
    std::vector<SlotsNode*> fixtures;
    if (const auto* members = assignments.get_ptr<const json::Value::object_t*>()) {
        std::size_t at = 0;
        for (const auto& [fx_id, tracker] : *members) {
            // The slots are read below and again in the pass: asked for ahead, as the pass does.
            if (at + 8 < assigned_slots_.size())
                if (const SlotsNode* ahead = assigned_slots_[at + 8])
                    ask_for(ahead, sizeof *ahead);
            if (assigned_to(tracker, tracker_name) && (!any_manual || _fixture_accepts_tracker_drive(fx_id))) {
                slots_of_assignment(at, fx_id);
                fixtures.push_back(assigned_slots_[at]);
            }
            ++at;
        }
    }
    if (fixtures.empty())
        return;

    const DriveSettings s = settings();
    if (s.deadzone > 0.0) {
        const double threshold = s.deadzone * 0.0003;
        if (const CanvasPos* last = state_.last_committed_pos.find(tracker_name)) {
            if (std::hypot(nx - last->first, ny - last->second) < threshold)
                return;
        }
        state_.last_committed_pos.set(tracker_name, CanvasPos{nx, ny});
    }

    const auto offsets_held = take_offsets_snapshot();
    const json::Value& offsets = offsets_held ? *offsets_held : no_offsets();
    const JsonKeyIndex::Pass offsets_pass(offsets_index_);
    PassFlags flags;
    flags.beam_version = ports_.tracking_settings->beam_calibration_version();
    std::int64_t* rise = state_.tracker_rise_offsets.find(tracker_name);
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        if (zone_present)
            ask_ahead(fixtures, i, *transforms);
        SlotsNode* node = fixtures[i];
        const std::string& fx_id = node->first;
        FixtureSlots& memo = node->second;
        const calibration::DelaunayTransform* tr = nullptr;
        calibration::PointTransformCache::Hint* mesh = nullptr;
        if (zone_present) {
            tr = zone_transform(memo, *transforms, fx_id, mesh);
        } else if (auto it = transforms->find(fx_id); it != transforms->end()) {
            tr = &it->second;
        }
        if (!tr)
            continue;
        compute_fixture(FixtureInput{memo, fx_id, tracker_name, rise, nx, ny, fx, fy, *tr, mesh}, offsets, s.smoothing,
                        flags);
        if (std::exchange(flags.rise_touched, false))
            rise = state_.tracker_rise_offsets.find(tracker_name);
    }
    finish_attenuation_drops(flags);

    if (!flags.updated && !flags.beam_target_updated && !flags.beam_output_updated)
        return;
    _refresh_visible_intensity_preview();

    json::Value& calib = state_.tracking[sections::CALIBRATION];
    if (!calib.is_object())
        calib = json::Value::object();
    json::Value& positions = calib[sections::TRACKER_POSITIONS];
    if (!positions.is_object())
        positions = json::Value::object();
    positions[tracker_name] = json::Value::array({nx, ny});

    if (s.smoothing == 0.0 && state_.fade_state.empty()) {
        hand_over_drive_changes();
    } else if (flags.updated || flags.beam_target_updated || !state_.fade_state.empty()) {
        if (!timer_->isActive())
            timer_->start();
    }
}

void TrackerDrive::_snap_fixtures_to_trackers(bool ignore_deadzone, const json::Value* previous_assignments)
{
    const JsonKeyIndex::Pass pass(controls_index_);
    const ShownPass shown_pass(*this);
    const calibration::FixtureTransforms& panel = ports_.calibration_panel->get_transforms();
    std::unordered_set<std::string, KeyedHash> known;
    for (const auto& [fx_id, tr] : panel)
        known.insert(fx_id);
    for (const auto& [zone_id, by_fixture] : std::as_const(state_.zone_transforms))
        for (const auto& [fx_id, tr] : by_fixture)
            known.insert(fx_id);

    const json::Value& assignments = assignments_of(state_.tracking);

    // Fixtures without a tracker or without any transform lose their targets and their dimming
    // together: an untracked fixture must not stay attenuated by a mask it no longer follows. One
    // pass per map: a load keeps the file's thousands of factors until here.
    std::unordered_set<std::string, KeyedHash> valid;
    for (const auto& [fx_id, tracker] : assignments.items())
        if (known.count(fx_id))
            valid.insert(fx_id);
    const auto invalid = [&](const auto& entry) { return valid.count(entry.first) == 0; };
    // A smoothed value goes with its target: one held without a target stays.
    state_.smoothed_values.erase_if(
        [&](const auto& entry) { return invalid(entry) && state_.target_values.contains(entry.first); });
    state_.target_values.erase_if(invalid);
    state_.smoothed_beam_values.erase_if(
        [&](const auto& entry) { return invalid(entry) && state_.target_beam_values.contains(entry.first); });
    state_.target_beam_values.erase_if(invalid);
    const bool mask_pruned = drop_mask_attenuation_if(invalid);

    if (known.empty() || assignments.empty()) {
        if (mask_pruned) {
            _refresh_visible_intensity_preview();
            hand_over_drive_changes();
        }
        return;
    }

    const TrackerPositions positions = ports_.canvas->get_tracker_positions();
    const auto offsets_held = take_offsets_snapshot();
    const json::Value& offsets = offsets_held ? *offsets_held : no_offsets();
    const JsonKeyIndex::Pass offsets_pass(offsets_index_);
    const DriveSettings s = settings();
    const double threshold = s.deadzone * 0.0003;

    ZoneCache zone_cache;
    std::unordered_map<std::string, bool, KeyedHash> deadzone_allowed;
    PassFlags flags;
    flags.beam_version = ports_.tracking_settings->beam_calibration_version();
    // Fixtures aimed by hand: they lose what the drive held for them, taken out of the maps together
    // after the loop (no other fixture's work reads their entries).
    std::unordered_set<std::string, KeyedHash> refused;

    for (const auto& [fx_id, tracker_value] : assignments.items()) {
        const std::string& f = fx_id;
        if (!_fixture_accepts_tracker_drive(f)) {
            refused.insert(f);
            continue;
        }
        const std::string t = loose::text_form(tracker_value);
        const CanvasPos* pos = positions.find(t);
        if (!pos)
            continue;
        const auto [nx, ny] = *pos;

        const DrivenFrom driven = driven_from(*ports_.canvas, state_.zone_transforms, panel, zone_cache, f, t, nx, ny);
        if (!driven.fit)
            continue;
        const std::optional<std::string>& zone = driven.zone;

        // The deadzone holds back a tracker's small moves from the fixtures that follow it; one
        // that has just been given to it has never been aimed there.
        const bool new_to_tracker =
            previous_assignments && (!previous_assignments->is_object() ||
                                     loose::text_form(previous_assignments->value(f, json::Value())) != t);
        if (s.deadzone > 0.0 && !ignore_deadzone && !new_to_tracker) {
            auto decided = deadzone_allowed.find(t);
            if (decided == deadzone_allowed.end()) {
                bool allow = true;
                if (const CanvasPos* last = state_.last_committed_pos.find(t))
                    allow = std::hypot(nx - last->first, ny - last->second) >= threshold;
                decided = deadzone_allowed.emplace(t, allow).first;
                if (allow)
                    state_.last_committed_pos.set(t, CanvasPos{nx, ny});
            }
            if (!decided->second)
                continue;
        }

        double fx = nx;
        double fy = ny;
        if (zone)
            std::tie(fx, fy) = ports_.canvas->canvas_to_feed_local(*zone, nx, ny);
        FixtureSlots& memo = fixture_slots_[f];
        const FixtureInput in{memo, f, t, state_.tracker_rise_offsets.find(t), nx, ny, fx, fy, *driven.fit, nullptr};
        compute_fixture(in, offsets, s.smoothing, flags);
    }
    finish_attenuation_drops(flags);
    if (!refused.empty()) {
        const auto is_refused = [&](const auto& entry) { return refused.count(entry.first) != 0; };
        state_.target_values.erase_if(is_refused);
        state_.smoothed_values.erase_if(is_refused);
        state_.target_beam_values.erase_if(is_refused);
        state_.smoothed_beam_values.erase_if(is_refused);
        state_.fade_state.erase_if(is_refused);
    }

    _refresh_visible_intensity_preview();

    const bool needed =
        (s.smoothing > 0.0 && (flags.updated || flags.beam_target_updated)) || !state_.fade_state.empty();
    if (needed) {
        if (!timer_->isActive())
            timer_->start();
    } else if (timer_->isActive() && smoothing_converged(state_)) {
        // Fixtures still on their way from the moves before (the deadzone may have held every
        // tracker here) go on arriving; with smoothing off, on the next tick.
        timer_->stop();
    }

    if ((s.smoothing == 0.0 && state_.fade_state.empty() && (flags.updated || flags.beam_output_updated)) ||
        mask_pruned) {
        hand_over_drive_changes();
    }
}

}  // namespace bl::home
