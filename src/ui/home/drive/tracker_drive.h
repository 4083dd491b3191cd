#pragma once

// The tracker drive of the home page: turns tracker positions on the home canvas into 16-bit pan,
// tilt and beam values for the fixtures assigned to each tracker (calibration transform, offsets,
// rise, deadzone, intensity-mask attenuation), and brings the fixtures there at once, through
// adaptive smoothing on a 33 ms tick, or through an ease-out cross-fade after an assignment change.
//
// Everything runs on the GUI thread. Entry points are called from the page's slots; they let
// errors of the neighbours through, so each slot wraps its call in log::guarded.

#include "core/json_text.h"
#include "core/keyed_hash.h"
#include "ui/home/drive/tracker_drive_key_index.h"
#include "ui/home/drive/tracker_drive_ports.h"
#include "ui/home/drive/tracker_drive_state.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QObject;

namespace bl::home {

// Smoothing factors: jumps up to V_LOW move at the setting's base rate, jumps from V_HIGH on close
// ALPHA_MAX of the distance per tick, so big moves never lag whatever the setting.
inline constexpr double SMOOTH_V_LOW = 300.0;
inline constexpr double SMOOTH_V_HIGH = 2000.0;
inline constexpr double SMOOTH_ALPHA_MAX = 0.6;
inline constexpr int SMOOTH_INTERVAL_MS = 33;

class TrackerDrive {
public:
    // timer_parent: Qt parent of the drive's own timer when ports.timer is none (the home page).
    explicit TrackerDrive(TrackerDrivePorts ports, QObject* timer_parent = nullptr);
    ~TrackerDrive();
    TrackerDrive(const TrackerDrive&) = delete;
    TrackerDrive& operator=(const TrackerDrive&) = delete;

    // Whoever takes the state to edit it may change the maps' shape: what the drive remembers of
    // where values sit in them is looked up again on the next write. A reference taken here is
    // good until the next call into the drive. Whoever edits the controls map through it ends the
    // edit with _emit_tracking, which hands the whole map to the engine.
    TrackerDriveState& state()
    {
        maps_may_have_changed();
        return state_;
    }
    const TrackerDriveState& state() const { return state_; }
    TrackerDriveTimer& smooth_timer() { return *timer_; }

    // The workspace hands the engine over once it exists; none detaches it.
    void set_engine(TrackerDriveEngine* engine)
    {
        maps_may_have_changed();
        ports_.engine = engine;
        engine_in_step_ = false;
        attenuation_owed_ = true;
    }
    TrackerDriveEngine* engine() const { return ports_.engine; }

    // --- ownership
    // Tracked and idle fixtures (no entry counts as idle) accept the drive; a fixture being aimed
    // by hand during position calibration does not.
    bool _fixture_accepts_tracker_drive(const std::string& fx_id) const;

    // --- targets
    // One tracker moved: recompute its fixtures.
    void _on_tracker_moved(const std::string& tracker_name, double nx, double ny);
    // Recompute every assigned fixture from the canvas's tracker positions. previous_assignments:
    // the map before an assignment change; a fixture that follows another tracker than there (or
    // none) is aimed at its tracker whatever the deadzone holds back.
    void _snap_fixtures_to_trackers(bool ignore_deadzone = false, const json::Value* previous_assignments = nullptr);

    // --- smoothing and fades (the 33 ms tick)
    void _tick_smoothing();
    void _start_assignment_fade(const json::Value& old_map, const json::Value& new_map);
    void _tick_transitions();

    // --- rise
    void _on_tracker_rise_changed(const std::string& tracker_name, std::int64_t delta);
    void _on_tracker_rise_reset(const std::string& tracker_name);

    // --- canvas and panels
    void _sync_overlay_trackers(const std::vector<std::string>& trackers);
    void _sync_overlay_tracker_position(const std::string& name, double nx, double ny);
    void _sync_overlay_tracker_rise(const std::string& name, std::int64_t value);
    void _sync_overlay_rise_sensitivity(std::int64_t notch);
    void _sync_rise_sensitivity();
    void _sync_xy_sensitivity();

    // --- the page's services the drive goes through
    // Stores the attenuation in the tracking section, hands it and the whole controls map to the
    // engine, then announces the section: the page calls this after its own edits of either.
    void _emit_tracking();
    // Writes pan and tilt into the fixture controls (creating the entries) and the panel sliders.
    void _apply_fixture_values(const std::string& fx_id, int pan, int tilt);
    // Writes beam attribute values; true when at least one value changed.
    bool _apply_beam_values(const std::string& fx_id, const json::Value& values);
    // The selected fixture's intensity slider shows the value after mask attenuation.
    void _refresh_visible_intensity_preview();

    // --- the page's own edits of the drive state
    // A project's sections are being applied: stop the tick and forget every target and fade.
    void reset_for_project_load();
    // Position calibration takes the fixture over by hand.
    void _suspend_tracker_drive_for_fixture(const std::string& fx_id);
    // A tracker was renamed: its rise and deadzone position follow the name.
    void rename_tracker(const std::string& old_name, const std::string& new_name);
    // The project's masks were handed over. Masks of the same shapes as those held change no factor.
    // Other masks give every fixture the drive drives now its factor at its tracker's position,
    // whatever the smoothing, the deadzone or a fade; a fixture not driven keeps its factor, as it
    // keeps its aim. No masks leave no factor. Targets, committed positions and the controls stay
    // as they are. The caller hands the result on.
    void set_intensity_masks(std::vector<intensity_masks::IntensityMask> masks);
    // A show is being loaded: the factors it was saved with. The load's re-snap then sets those of
    // the fixtures it drives and drops those of fixtures unassigned or without a fit anywhere.
    void take_saved_attenuation(OrderedMap<std::string, double> factors);
    // Copies of the rises for the remote clients' state.
    OrderedMap<std::string, std::int64_t> tracker_rise_offsets() const { return state_.tracker_rise_offsets; }

private:
    struct PassFlags {
        bool updated = false;
        bool beam_target_updated = false;
        bool beam_output_updated = false;
        // A fixture cut its tracker's rise back (FixtureInput::rise may be stale).
        bool rise_touched = false;
        // The masks' attenuation last computed in the pass: the fixtures of one tracker share its
        // point, so the masks are evaluated once per tracker rather than once per fixture.
        bool attenuation_known = false;
        double attenuation_nx = 0.0;
        double attenuation_ny = 0.0;
        double attenuation_aspect = 0.0;
        double attenuation = 0.0;
        // The settings' beam data version when the pass began (0: none given).
        std::uint64_t beam_version = 0;
        // Fixtures whose attenuation the pass dropped, still in the map until the pass takes them
        // out together (finish_attenuation_drops): one by one, each would move every later entry.
        std::unordered_set<std::string, KeyedHash> attenuation_dropped;
    };
    // What the drive remembers of a fixture, found through one hash per fixture and move.
    struct FixtureSlots {
        // Whether the fixture is in written_: in the list when its mark is the list's current
        // round. A new round empties the list without freeing a node per fixture.
        std::uint64_t engine_round = 0;
        // Where its entries last were in the maps a move writes: hints, checked against the key.
        std::size_t controls = JsonKeyIndex::npos;
        std::size_t offsets = JsonKeyIndex::npos;
        std::size_t target = JsonKeyIndex::npos;
        std::size_t smoothed = JsonKeyIndex::npos;
        std::size_t attenuation = JsonKeyIndex::npos;
        std::size_t beam_target = JsonKeyIndex::npos;
        std::size_t smoothed_beam = JsonKeyIndex::npos;
        // Where its pan and tilt integers sit in the controls map, good while the map keeps the
        // generation they were found in: a move then writes them without walking the entry, its
        // attributes and theirs (cache misses all).
        struct PanTiltAt {
            json::Value::number_integer_t* pan = nullptr;
            json::Value::number_integer_t* tilt = nullptr;
            std::uint64_t generation = 0;
        };
        PanTiltAt controls_at;
        // The same for its beam values, in the order last written: each attribute's name and
        // integer in the controls map, good while the map keeps the generation named.
        struct BeamAt {
            static constexpr std::size_t MAX = 4;
            std::array<const std::string*, MAX> names{};
            std::array<json::Value::number_integer_t*, MAX> values{};
            std::size_t count = 0;
            std::uint64_t generation = 0;
        };
        BeamAt beam_at;
        // The maps' generation in which it was found to have no beam target or smoothed beam values.
        std::uint64_t no_beam_values = 0;
        // Whether it has beam data, as asked while the beam data had the version named (0: not asked).
        std::uint64_t beam_version = 0;
        bool has_beam = false;
        // Its pan and tilt offsets (in range) and its mask flag, as read in the offsets' generation
        // named (0: not read).
        std::uint64_t offsets_generation = 0;
        double pan_offset = 0.0;
        double tilt_offset = 0.0;
        bool mask_enabled = false;
        // The attenuation generation in which its attenuation was dropped: none since.
        std::uint64_t no_attenuation = 0;
        // Whether it is in pan_tilt_written_ (its round is the list's), and where.
        std::uint64_t pan_tilt_round = 0;
        std::size_t pan_tilt_item = 0;
        // The fixture's transform in the zones' maps it was last found in, while the zones' transforms
        // keep their version: a thousand fixtures are not searched for in a tree on every move. One
        // per zone for a few zones, so that a tracker going to and fro between two zones keeps both.
        struct ZoneTransform {
            const calibration::FixtureTransforms* in = nullptr;
            std::uint64_t version = 0;
            const calibration::DelaunayTransform* transform = nullptr;  // none: the map has none for it
            // The transform's geometry in the drive's calibration cache, good while `transform` is.
            calibration::PointTransformCache::Hint mesh;
        };
        std::array<ZoneTransform, 4> zones;
        std::uint8_t next_zone = 0;  // the entry a zone not remembered takes
    };
    struct FixtureInput {
        FixtureSlots& memo;
        const std::string& fx_id;
        const std::string& tracker;
        // The tracker's rise entry, found once per tracker: none when it has none. Its value is
        // read anew per fixture, as a fixture before may have cut it back.
        std::int64_t* rise;
        double nx;
        double ny;
        double fx;
        double fy;
        const calibration::DelaunayTransform& transform;
        // The mesh hint remembered with the transform (unchanged since), or none.
        calibration::PointTransformCache::Hint* mesh;
    };

    // The tracking settings' global settings, read anew when their version changes.
    DriveSettings settings() const;
    // Whether every fixture has reached its pan/tilt and beam targets.
    static bool smoothing_converged(const TrackerDriveState& s);
    // Whether a factor came, went or changed since the section and the engine were last handed them.
    bool attenuation_pending() const { return attenuation_moved_; }
    double now() const { return ports_.clock(); }
    // offsets: the tracking settings' offsets, as taken for the pass.
    void compute_fixture(const FixtureInput& in, const json::Value& offsets, double smoothing, PassFlags& flags);
    // The drive's own changes out: the engine first, then the attenuation's copy and the page's signal.
    // While the engine holds what the drive last handed it, it is handed only the fixtures the drive
    // wrote since, so that a move costs what its fixtures cost and not the whole map.
    void hand_over_drive_changes();
    void note_controls_written(const std::string& fx_id);
    // The same for a fixture whose pan and tilt the drive is about to write.
    void note_pan_tilt_written(const std::string& fx_id, FixtureSlots& memo, bool entry_as_handed, int pan, int tilt);
    // The controls map may have another shape than when a fixture's pan and tilt were last found (an
    // object that grows copies its members anew): every remembered place is forgotten. Values
    // written in place (the drive's own pan and tilt) leave the shape as it was.
    void maps_may_have_changed()
    {
        ++maps_generation_;
        ++attenuation_generation_;
    }
    void note_written_for_engine(const std::string& fx_id, FixtureSlots& memo);
    void apply_pan_tilt(const std::string& fx_id, FixtureSlots& memo, int pan, int tilt);
    // Evaluates and stores the fixture's beam targets at a canvas point; true when they changed.
    bool _set_beam_target(const std::string& fx_id, FixtureSlots& memo, double nx, double ny,
                          std::uint64_t beam_version);
    bool apply_beam_values(const std::string& fx_id, FixtureSlots& memo, const json::Value& values);
    // Whether a beam value changed, when the values could be written where they were last found.
    std::optional<bool> write_beam_in_place(const std::string& fx_id, const FixtureSlots::BeamAt& at,
                                            const json::Value& values);
    void remember_beam_values(FixtureSlots::BeamAt& at, json::Value& attrs, const json::Value& values);
    // Puts beam values written in place into the fixture's pending pan and tilt write for the
    // engine; false when the fixture has none (it is then owed its entry).
    bool add_to_pan_tilt_write(const FixtureSlots& memo, const json::Value& values);
    // The fixture's transform in a zone's map of the drive's state, or none; `mesh` its mesh hint.
    const calibration::DelaunayTransform* zone_transform(FixtureSlots& memo, const calibration::FixtureTransforms& in,
                                                         const std::string& fx_id,
                                                         calibration::PointTransformCache::Hint*& mesh);
    // The engine now holds selected_fixture_controls as it stands.
    void controls_handed_over();
    // Removes the mask attenuation of every fixture `drop` picks (it is asked once per entry), in
    // one pass over the map; true when any had one.
    template <typename Drop>
    bool drop_mask_attenuation_if(Drop drop)
    {
        return note_attenuation_dropped(state_.mask_attenuation.erase_if(drop) != 0);
    }
    // Marks a fixture's mask attenuation dropped in a pass, which takes it out when it ends; true
    // when it had one. The section and the engine are owed the whole map from here on, as when it
    // is taken out at once.
    bool drop_mask_attenuation_in_pass(const std::string& fx_id, PassFlags& flags)
    {
        const bool had = state_.mask_attenuation.contains(fx_id);
        if (had)
            flags.attenuation_dropped.insert(fx_id);
        return note_attenuation_dropped(had);
    }
    // Takes the attenuation a pass dropped out of the map. Every pass calls it after its fixtures,
    // before anything reads the map whole or hands it over.
    void finish_attenuation_drops(PassFlags& flags)
    {
        if (flags.attenuation_dropped.empty())
            return;
        state_.mask_attenuation.erase_if(
            [&](const auto& entry) { return flags.attenuation_dropped.count(entry.first) != 0; });
        flags.attenuation_dropped.clear();
    }
    bool note_attenuation_dropped(bool had)
    {
        attenuation_owed_ = attenuation_owed_ || had;
        attenuation_moved_ = attenuation_moved_ || had;
        return had;
    }
    // The attenuation map was rewritten outside a pass: the section and the engine are owed the whole.
    void attenuation_rewritten()
    {
        attenuation_owed_ = true;
        attenuation_moved_ = true;
        attenuation_changed_.clear();
        ++attenuation_generation_;
    }
    // Sets a fixture's mask attenuation, noting whether the factor changed.
    void set_mask_attenuation(const std::string& fx_id, double factor, std::size_t& hint);
    // The tracking settings' offsets for a pass; a new object starts a new offsets generation.
    std::shared_ptr<const json::Value> take_offsets_snapshot();
    // The fixture's entry in the controls map (made an object when it is not one), and one of its
    // attributes' entries when every level is there; both found through the index.
    json::Value& controls_entry(const std::string& fx_id);
    const json::Value* control_attr(const std::string& fx_id, const std::string& attr) const;
    // The fixture's current pan and tilt control values, when both are known integers.
    std::optional<PanTilt> current_pan_tilt(const std::string& fx_id) const;
    void smooth_pan_tilt(double alpha, bool& changed, bool& converged);
    void smooth_beams(double alpha, bool& changed, bool& converged);

    // Whether the fixture info panel shows this fixture. Within a move or a re-snap the panel is asked
    // once (nothing in a pass selects another fixture), not once per fixture and value.
    bool is_shown(const std::string& fx_id) const
    {
        if (shown_in_pass_)
            return *shown_in_pass_ == fx_id;
        return ports_.fixture_info_panel->shown_fixture_id() == fx_id;
    }
    class ShownPass {
    public:
        explicit ShownPass(TrackerDrive& drive) : drive_(drive), outer_(!drive.shown_in_pass_)
        {
            if (outer_)
                drive_.shown_in_pass_.emplace(drive_.ports_.fixture_info_panel->shown_fixture_id());
        }
        ~ShownPass()
        {
            if (outer_)
                drive_.shown_in_pass_.reset();
        }
        ShownPass(const ShownPass&) = delete;
        ShownPass& operator=(const ShownPass&) = delete;

    private:
        TrackerDrive& drive_;
        bool outer_;
    };
    std::optional<std::optional<std::string>> shown_in_pass_;

    // The mask attenuation at a canvas point, through the pass's memo of the last point.
    double mask_attenuation_at(double nx, double ny, PassFlags& flags) const;
    // The fixtures driven now (assigned, accepting the drive, their tracker placed over a zone that
    // calibrates them), in the assignments' order, each with its factor from the masks, or none
    // when it takes no part in masking.
    std::vector<std::pair<std::string, std::optional<double>>> factors_of_driven_fixtures() const;

    TrackerDrivePorts ports_;
    TrackerDriveState state_;
    // The calibration search shared by the fixtures calibrated on the same mesh points.
    calibration::PointTransformCache transform_cache_;
    // Where each fixture sits in selected_fixture_controls. Every entry point that writes the map
    // opens a pass on it.
    mutable JsonKeyIndex controls_index_;
    // Where each fixture sits in the tracking settings' offsets, which are read anew for every move:
    // the copies keep their order while the offsets do not change.
    JsonKeyIndex offsets_index_;
    // Whether the engine holds selected_fixture_controls as it was when last handed over, and the
    // fixtures whose entries the drive wrote since (in order, each once).
    bool engine_in_step_ = false;
    std::vector<std::string> written_;
    // Fixtures of which the engine is owed only pan and tilt (each once, unless in written_ too).
    // Its first pan_tilt_used_ entries are this round's; the rest keep their room (an id, a list of
    // beam values) for the next rounds, so that a move allocates nothing per fixture.
    std::vector<PanTiltWrite> pan_tilt_written_;
    std::size_t pan_tilt_used_ = 0;
    // The last beam evaluation's answer, written over by the next.
    json::Value beam_answer_;
    // Whether the section and the engine are owed the attenuation map: it changed since they were
    // last handed it, or something else may have handed the engine another. A move that changes no
    // factor (the tracker outside every mask's edge) then costs nothing over the whole map.
    bool attenuation_owed_ = true;
    bool attenuation_moved_ = false;
    // Otherwise the places in the attenuation map of the factors changed in place since (a fixture
    // may come twice; never more than the map holds): the section and the engine take just those.
    std::vector<std::size_t> attenuation_changed_;
    std::vector<std::pair<std::string, double>> attenuation_writes_;  // kept for its room
    // Writes the changed factors into the section's copy where it holds the map's fixtures in its
    // order, and gathers them for the engine; false when it does not (it is then owed the whole).
    bool write_attenuation_changes(json::Value& section);
    std::unordered_map<std::string, FixtureSlots, KeyedHash> fixture_slots_;
    using SlotsNode = std::pair<const std::string, FixtureSlots>;
    // The fixture_slots_ entry of each assignment, by the assignment's place in the assignments map:
    // a move finds its fixtures' slots without a hash each. Checked against the assignment's key, so
    // a map edited or reordered by anyone finds the entry again; emptied with fixture_slots_.
    std::vector<SlotsNode*> assigned_slots_;
    FixtureSlots& slots_of_assignment(std::size_t at, const std::string& fx_id);
    // Between two moves the render, output and network threads push the fixtures' data out of the
    // cache, and a move would wait on each fixture's memory in turn: it is asked for a few
    // fixtures ahead of the one computed, so that it arrives while those before are.
    void ask_ahead(const std::vector<SlotsNode*>& fixtures, std::size_t i,
                   const calibration::FixtureTransforms& in) const;
    std::uint64_t maps_generation_ = 1;
    // Drawn anew when an attenuation may have been added: by the drive (a fixture's first factor) or
    // through the state (every maps generation). A fixture whose attenuation was dropped since is not
    // searched for on every move.
    std::uint64_t attenuation_generation_ = 1;
    std::shared_ptr<const json::Value> offsets_seen_;
    std::uint64_t offsets_generation_ = 1;
    mutable std::uint64_t settings_version_ = 0;
    mutable DriveSettings settings_;
    std::uint64_t engine_round_ = 1;
    void clear_written()
    {
        written_.clear();
        pan_tilt_used_ = 0;
        ++engine_round_;
    }
    std::unique_ptr<TrackerDriveTimer> own_timer_;
    TrackerDriveTimer* timer_ = nullptr;
};

}  // namespace bl::home
