#pragma once

// Beam-size compensation: per fixture a beam mode (which of iris, zoom, focus follow the tracker),
// the values the operator set by hand at each point of the active zone's calibration mesh, one fit
// per fixture over the mesh, and the calibration session that records those values.
//
// Records are typed and kept in their normal form by every writer (a load, a mode change, a session
// write, a mesh change), so readers (the tracker drive evaluates every assigned fixture on every
// move) never normalise. A session belongs to the fixture and zone it started with: a change of
// fixture, zone or mode, a new mesh and a load all abort it first, with its signals, and an abort
// puts the starting values back into that fixture's record only. GUI thread only.

#include "core/calibration/calibration_transform.h"
#include "core/calibration/delaunay.h"
#include "core/json_text.h"
#include "core/keyed_hash.h"
#include "core/log.h"
#include "ui/home/canvas/mesh_proxy.h"
#include "ui/home/drive/tracker_drive_ordered_map.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace bl::home {

// Beam mode keys.
inline constexpr std::string_view BEAM_OFF = "off";
inline constexpr std::string_view BEAM_IRIS = "iris";
inline constexpr std::string_view BEAM_ZOOM = "zoom";
inline constexpr std::string_view BEAM_ZOOM_FOCUS = "zoom_focus";

// Any stored value to a mode key: its text form trimmed and lower-cased; anything unknown is "off".
std::string normalise_beam_mode(const json::Value& mode);
std::string normalise_beam_mode(std::string_view mode);
// The beam attributes of a mode, in column order: iris; zoom; zoom, focus; none for off.
const std::vector<std::string>& beam_mode_attrs(std::string_view mode);
// "Off", "Iris", "Zoom only", "Zoom + Focus".
std::string_view beam_mode_label(std::string_view mode);

// Attribute name (trimmed, lower case) -> integer, in first-written order.
using BeamAttrValues = OrderedMap<std::string, std::int64_t>;

// Attribute maxima as a fixture's controls give them (name -> maximum): names trimmed and
// lower-cased, whole values above 0 kept; a value that is no whole number is noted on `log` at
// debug level and skipped.
BeamAttrValues read_beam_attr_caps(const json::Value& attr_caps, log::Logger& log);

struct BeamRecord {
    std::string mode = std::string(BEAM_OFF);    // always one of the four keys
    BeamAttrValues attr_max;                     // every value > 0
    OrderedMap<int, BeamAttrValues> calib_data;  // point index >= 0 -> values (a row may be empty)
    bool completed = false;
};

struct BeamStatus {
    std::string mode = std::string(BEAM_OFF);
    bool enabled = false;  // mode is not "off"
    int done = 0;          // points of the current mesh with a value for every attribute of the mode
    int total = 0;         // points of the current mesh
    bool completed = false;
    bool computed = false;
};

// What the model tells its owner, each inside the operation that causes it.
class BeamCalibrationEvents {
public:
    virtual ~BeamCalibrationEvents() = default;
    virtual void on_session_started() = 0;
    virtual void on_session_stopped() = 0;
    // Attribute -> value to put back on the fixture.
    virtual void on_restore_values(const json::Value& values) = 0;
    virtual void on_selected_point(int index) = 0;
    // For the operator, with the default severity.
    virtual void on_alert(const std::string& title, const std::string& body) = 0;
    // Everything the view shows may have changed.
    virtual void on_view_changed() = 0;
};

class BeamCalibration {
public:
    explicit BeamCalibration(BeamCalibrationEvents& events) : events_(events) {}

    // --- inputs
    // Another fixture while a session runs aborts that session first. Caps: name -> maximum, names
    // trimmed and lower-cased, whole values above 0 kept.
    void set_active_fixture(const std::string& fx_id, const std::string& fx_name, const json::Value& attr_caps);
    // Another zone while a session runs aborts it first.
    void set_active_zone(const std::string& zone_name);
    // Any change of the current fixture's mode aborts a running session first and drops its fit; a
    // change between two modes other than "off" drops its recorded values too.
    void set_mode(const std::string& mode);
    // A mesh that differs (by more than 1e-6 anywhere) aborts a session and drops every record's
    // values and every fit.
    void set_mesh_points(const std::vector<MeshPoint>& points);
    // The fixture controls map; only the current fixture's iris, zoom and focus values are read.
    void on_fixture_values_changed(const json::Value& state_map);
    // During a session: stores the point left, selects `index` and asks for its stored values back.
    void on_point_clicked(int index);
    // A row of the window's point table.
    void on_row_clicked(int index, const std::function<void()>& current_row_changed);

    // --- session
    void start_stop();
    void stop(bool force_abort = true);
    bool is_calibrating() const { return calibrating_; }

    // --- interpolation
    // (ok, message for the operator).
    std::pair<bool, std::string> compute(const std::string& fx_id);
    // Compute for the current fixture with an alert on failure; nothing without a current fixture.
    void compute_current();
    // Attribute -> value at a feed-local point; empty for no record, "off", no usable fit.
    json::Value evaluate(const std::string& fx_id, double nx, double ny);
    // The same answer written into `out`: in place when it holds the same attributes in the same
    // order, as the answer for another fixture of the mode does.
    void evaluate_into(const std::string& fx_id, double nx, double ny, json::Value& out);
    // False when evaluate is sure to answer empty (no beam data, or the mode is off).
    bool may_evaluate(const std::string& fx_id) const
    {
        const BeamRecord* rec = fx_id.empty() ? nullptr : records_.find(fx_id);
        return rec && rec->mode != BEAM_OFF;
    }

    // --- stored form
    json::Value get_save_data() const;
    // Aborts a running session first, then replaces every record; fits are rebuilt.
    void load_save_data(const json::Value& raw);
    // Ends a session, then drops every record's values and completed flag and every fit.
    void clear_beam_data();

    // --- reading
    BeamStatus status(const std::string& fx_id) const;
    const std::string& current_fixture_id() const { return fx_id_; }
    const std::string& current_fixture_name() const { return fx_name_; }
    const std::string& zone_name() const { return zone_name_; }
    std::string current_mode() const;
    const BeamRecord* record(const std::string& fx_id) const { return records_.find(fx_id); }
    const BeamRecord* current_record() const { return fx_id_.empty() ? nullptr : records_.find(fx_id_); }
    const std::vector<MeshPoint>& mesh_points() const { return mesh_; }
    int current_point() const { return current_point_; }
    std::size_t visited_count() const { return visited_.size(); }
    bool has_fit(const std::string& fx_id) const { return fits_.count(fx_id) != 0; }
    const OrderedMap<std::string, BeamRecord, true>& records() const { return records_; }
    // Drawn anew by anything that could change a record (every write goes through the map): while
    // it stays, may_evaluate answers as it did.
    std::uint64_t records_version() const { return records_.version(); }
    const BeamAttrValues& current_values() const { return current_values_; }
    const BeamAttrValues& attr_caps() const { return caps_; }
    // The values of a point that holds every attribute of the mode; none otherwise ("off": any row).
    static std::optional<BeamAttrValues> point_values(const BeamRecord* rec, int idx, std::string_view mode);

private:
    BeamRecord* entry(const std::string& fx_id, bool create);
    void sync_attr_max(BeamRecord& rec, std::string_view mode);
    void start();
    void finish();
    bool save_current_point();
    void end_session();
    void recompute_all();
    void drop_fit(const std::string& fx_id);
    // Every writer of records, fits or the mesh: a fit that failed may succeed now.
    void touched()
    {
        unfittable_.clear();
        prepared_.clear();
    }
    // What evaluate reads of a fixture's record and fit, gathered once while neither changes: a move
    // over many fixtures then finds each with one lookup, not three.
    struct Prepared {
        std::uint64_t records_version = 0;
        std::uint64_t fits_generation = 0;
        const calibration::DelaunayTransform* fit = nullptr;  // none: evaluate answers empty
        const std::vector<std::string>* attrs = nullptr;
        std::vector<double> maxima;
        // The fit's geometry in the cache below; made with the entry, so it never outlives the fit.
        mutable calibration::PointTransformCache::Hint mesh;
    };
    const Prepared& prepared(const std::string& fx_id);

    BeamCalibrationEvents& events_;
    OrderedMap<std::string, BeamRecord, true> records_;
    std::unordered_map<std::string, calibration::DelaunayTransform, KeyedHash> fits_;
    // Completed fixtures whose on-demand fit failed since the last write: not tried again per move.
    std::unordered_set<std::string, KeyedHash> unfittable_;
    // Drawn anew whenever a fit is made or dropped. Prepared entries are made for fixtures with a
    // record only and emptied by every writer (touched), so there are no more than records.
    std::uint64_t fits_generation_ = 1;
    std::unordered_map<std::string, Prepared, KeyedHash> prepared_;
    // The fixtures' fits mostly share the zone's mesh points: a move locates its point once per mesh.
    calibration::PointTransformCache transform_cache_;
    BeamAttrValues current_values_;
    std::string fx_id_;
    std::string fx_name_;
    std::string zone_name_;
    BeamAttrValues caps_;
    std::vector<MeshPoint> mesh_;

    bool calibrating_ = false;
    int current_point_ = -1;
    std::set<int> visited_;
    // The session's own fixture and zone, and that fixture's values when it started.
    std::string session_fx_;
    std::string session_zone_;
    OrderedMap<int, BeamAttrValues> snapshot_;
    bool snapshot_completed_ = false;
};

}  // namespace bl::home
