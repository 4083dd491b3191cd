#pragma once

// What the tracker drive needs of its neighbours, each as a small interface so the drive can be
// built and tested on its own and the home page hands it the real objects: the DMX engine, the
// home canvas model, the tracking settings, tracker list, selected-fixture and calibration panels,
// its 33 ms timer and the page's own signals. Everything is called on the GUI thread.

#include "core/calibration/calibration_transform.h"
#include "core/json_text.h"
#include "ui/home/drive/tracker_drive_ordered_map.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bl::home {

// Attribute name -> logical value (0..255, or 0..65535 with a fine channel).
using LogicalValues = std::map<std::string, std::int64_t>;

// A fixture whose pan and tilt the drive wrote in place: `at` is its entry's place in the controls map.
// `others`: the attributes written in place with them (a beam fixture's), name and value.
struct PanTiltWrite {
    std::size_t at = 0;
    std::string fixture_id;
    std::int64_t pan = 0;
    std::int64_t tilt = 0;
    std::vector<std::pair<std::string, std::int64_t>> others;
};

// The DMX engine's side of tracking; implemented by DmxEngine.
class TrackerDriveEngine {
public:
    virtual ~TrackerDriveEngine() = default;
    // Whether the engine runs its own hand-off fade for the fixture.
    virtual bool has_active_fade(const std::string& fx_id) = 0;
    // The last logical values the engine produced for the fixture; empty when none.
    virtual LogicalValues get_logical_output(const std::string& fx_id) = 0;
    // The console's values on the fixture's channels while merging; empty otherwise.
    virtual LogicalValues get_input_logical(const std::string& fx_id) = 0;
    // Fixture id -> {"attrs": {name: {"value", "invert"}}}; the engine keeps its own copy.
    virtual void set_fixture_controls(const json::Value& controls) = 0;
    // Only the fixtures in `changed` differ from the map last handed over; `controls` is the whole
    // map as it now stands. An engine that keeps its own copy takes just their entries (one the map
    // no longer holds goes); by default the whole map is handed over.
    virtual void update_fixture_controls(const json::Value& controls, const std::vector<std::string>& /*changed*/)
    {
        set_fixture_controls(controls);
    }
    // The same, where the fixtures of `pan_tilt` differ from the map last handed over only in the
    // values given with them (pan, tilt and their `others`). By default they are handed over as
    // changed entries.
    virtual void update_moved_fixtures(const json::Value& controls, const std::vector<std::string>& changed,
                                       std::span<const PanTiltWrite> pan_tilt)
    {
        if (pan_tilt.empty()) {
            update_fixture_controls(controls, changed);
            return;
        }
        std::vector<std::string> all;
        all.reserve(pan_tilt.size() + changed.size());
        for (const PanTiltWrite& w : pan_tilt)
            all.push_back(w.fixture_id);
        all.insert(all.end(), changed.begin(), changed.end());
        update_fixture_controls(controls, all);
    }
    // Fixture id -> factor 0..1 by which its intensity is reduced; the engine keeps its own copy.
    virtual void set_mask_attenuation(const json::Value& attenuation) = 0;
    // Only the factors in `changed` (fixture id, factor) differ from the map last handed over;
    // `attenuation` is the whole map as it now stands. By default the whole map is handed over.
    virtual void update_mask_attenuation(const json::Value& attenuation,
                                         const std::vector<std::pair<std::string, double>>& /*changed*/)
    {
        set_mask_attenuation(attenuation);
    }
    virtual void cancel_fade(const std::string& fx_id) = 0;
    // The calls between these are one change of the output: none reaches it before the outermost
    // end, then all of them at once. They nest. By default each call reaches it at once.
    virtual void begin_operation() {}
    virtual void end_operation() noexcept {}
};

// One operation of the engine (none: nothing) for the scope.
class EngineOperation {
public:
    explicit EngineOperation(TrackerDriveEngine* engine) : engine_(engine)
    {
        if (engine_)
            engine_->begin_operation();
    }
    ~EngineOperation()
    {
        if (engine_)
            engine_->end_operation();
    }
    EngineOperation(const EngineOperation&) = delete;
    EngineOperation& operator=(const EngineOperation&) = delete;

private:
    TrackerDriveEngine* engine_;
};

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

using CanvasPos = std::pair<double, double>;
// Tracker name -> canvas-normalised position.
using TrackerPositions = OrderedMap<std::string, CanvasPos>;
using TrackerColors = std::vector<std::pair<std::string, Rgb>>;
using TrackerVisibility = std::vector<std::pair<std::string, bool>>;

// The home canvas model as the drive sees it: zone lookup and conversion, live tracker positions
// and the overlay display of trackers. Implemented by HomeCanvasModel.
class TrackerDriveCanvas {
public:
    virtual ~TrackerDriveCanvas() = default;
    // Zone id of the topmost feed under the canvas point.
    virtual std::optional<std::string> feed_at_point(double cnx, double cny) const = 0;
    // Zone id of the feed whose rect centre is nearest; none without feeds.
    virtual std::optional<std::string> nearest_feed(double cnx, double cny) const = 0;
    // The point in the zone's feed-local coordinates (clamped to 0..1); unknown zones pass it through.
    virtual std::pair<double, double> canvas_to_feed_local(const std::string& zone_id, double cnx,
                                                           double cny) const = 0;
    virtual TrackerPositions get_tracker_positions() const = 0;
    // Width over height of the canvas as it is drawn now: masks turn in its pixels.
    virtual double viewport_aspect() const = 0;

    virtual void set_trackers(const std::vector<std::string>& names) = 0;
    virtual void set_trackers_live(bool active) = 0;
    virtual void set_tracker_color(const std::string& name, const Rgb& rgb) = 0;
    virtual void set_tracker_visibility_map(const TrackerVisibility& visibility) = 0;
    virtual void set_tracker_position(const std::string& name, double nx, double ny) = 0;
    virtual void set_tracker_rise(const std::string& name, std::int64_t value) = 0;
    virtual void set_rise_sensitivity(std::int64_t dmx_per_notch) = 0;
};

// The tracking settings panel host.
class TrackerDriveSettings {
public:
    virtual ~TrackerDriveSettings() = default;
    // {"deadzone", "smoothing", "crossfade_time", "rise_sensitivity", "rise_reset_time",
    //  "trackpad_xy_coarse_sensitivity", "trackpad_xy_fine_sensitivity"}.
    virtual json::Value get_global_settings() const = 0;
    // Unique to the state of those settings: while it stays, they do. 0 when there is none to give:
    // the drive asks for them on every move.
    virtual std::uint64_t global_settings_version() const { return 0; }
    // Fixture id -> {"pan_offset", "tilt_offset", "mask_enabled", ...}; offsets in signed DMX16.
    virtual json::Value get_fixture_offsets() const = 0;
    // The same offsets as a value that stays the same object while they do not change, so that a
    // move neither copies them nor indexes them anew. By default a copy made for each call.
    virtual std::shared_ptr<const json::Value> fixture_offsets_snapshot() const
    {
        return std::make_shared<const json::Value>(get_fixture_offsets());
    }
    // Answered from the offsets: the drive takes it to hold while the snapshot above stays the same
    // object.
    virtual bool get_mask_enabled(const std::string& fx_id) const = 0;
    // The fixture's beam-compensation values (attribute -> value) at a feed-local point of the
    // tracker's zone (the mesh's coordinates); empty when the fixture has no beam calibration.
    virtual json::Value evaluate_beam_values(const std::string& fx_id, double nx, double ny) const = 0;
    // The same answer written into `out`, which may hold an earlier one: a move over many beam
    // fixtures then builds no map for each.
    virtual void evaluate_beam_values_into(const std::string& fx_id, double nx, double ny, json::Value& out) const
    {
        out = evaluate_beam_values(fx_id, nx, ny);
    }
    // False when that evaluation is sure to be empty; by default the drive always asks.
    virtual bool has_beam_calibration(const std::string& /*fx_id*/) const { return true; }
    // Unique to the state of the beam data that answer comes from: while it stays, the answer does.
    // 0 when there is none to give: the drive asks for every fixture and move.
    virtual std::uint64_t beam_calibration_version() const { return 0; }
};

// The tracker list panel host.
class TrackerDriveTrackersPanel {
public:
    virtual ~TrackerDriveTrackersPanel() = default;
    virtual TrackerColors get_colors() const = 0;  // one per tracker row, in row order
    virtual TrackerVisibility get_visibility() const = 0;
};

// The selected-fixture panel host: the sliders show the driven values of the fixture on display.
class TrackerDriveFixturePanel {
public:
    virtual ~TrackerDriveFixturePanel() = default;
    // Fixture id (as text) the panel shows; none when no fixture is shown.
    virtual std::optional<std::string> shown_fixture_id() const = 0;
    virtual void update_attr_display(const std::string& attr, std::int64_t value) = 0;
    // What the slider shows without changing the stored value (the intensity after masking).
    virtual void set_attr_visual_value(const std::string& attr, std::int64_t value) = 0;
    virtual void set_xy_sensitivity(double coarse, double fine) = 0;
};

// The position calibration window host.
class TrackerDriveCalibrationPanel {
public:
    virtual ~TrackerDriveCalibrationPanel() = default;
    // The window's current transforms, as its bridge last computed them; valid until it recomputes.
    virtual const calibration::FixtureTransforms& get_transforms() const = 0;
};

// The drive's periodic tick (the page's precise 33 ms timer).
class TrackerDriveTimer {
public:
    virtual ~TrackerDriveTimer() = default;
    virtual bool isActive() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The home page's signals the drive emits.
class TrackerDriveSignals {
public:
    virtual ~TrackerDriveSignals() = default;
    virtual void tracking_changed(const json::Value& tracking) = 0;
    virtual void rise_offsets_changed() = 0;
};

// Seconds of a monotonic clock.
using MonotonicClock = std::function<double()>;
double steady_seconds();

// The neighbours handed to the drive. All but the engine and the signals are required; the engine
// arrives later, once the workspace has built it.
struct TrackerDrivePorts {
    TrackerDriveCanvas* canvas = nullptr;
    TrackerDriveSettings* tracking_settings = nullptr;
    TrackerDriveTrackersPanel* trackers_panel = nullptr;
    TrackerDriveFixturePanel* fixture_info_panel = nullptr;
    TrackerDriveCalibrationPanel* calibration_panel = nullptr;
    TrackerDriveEngine* engine = nullptr;
    TrackerDriveSignals* page_signals = nullptr;
    // None: the drive makes its own precise 33 ms QTimer.
    TrackerDriveTimer* timer = nullptr;
    // None: the steady clock.
    MonotonicClock clock;
};

}  // namespace bl::home
