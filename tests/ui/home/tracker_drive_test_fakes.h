#pragma once

// A tracker drive on the real canvas model, with recording stand-ins for the engine, the panels,
// the page's signals, a hand-driven timer and a hand-set clock.

#include "core/calibration/delaunay.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/home/drive/tracker_drive.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bl::home::test {

class RecordingEngine : public TrackerDriveEngine {
public:
    std::set<std::string> active_fades;
    std::map<std::string, LogicalValues> logical_output;
    std::map<std::string, LogicalValues> input_logical;
    // Kept in call order and without the payloads; of those, only the latest is held, in controls
    // and attenuation.
    std::vector<std::string> calls;  // "set_fixture_controls", "cancel_fade:<id>", ...
    json::Value controls = json::Value::object();
    json::Value attenuation = json::Value::object();

    bool has_active_fade(const std::string& fx) override { return active_fades.count(fx) != 0; }
    LogicalValues get_logical_output(const std::string& fx) override
    {
        auto it = logical_output.find(fx);
        // Looked up with find, so asking about an unknown fixture gives an empty map and adds no
        // entry.
        return it == logical_output.end() ? LogicalValues{} : it->second;
    }
    LogicalValues get_input_logical(const std::string& fx) override
    {
        auto it = input_logical.find(fx);
        return it == input_logical.end() ? LogicalValues{} : it->second;
    }
    void set_fixture_controls(const json::Value& fc) override
    {
        calls.push_back("set_fixture_controls");
        // Replaces what was held and merges nothing: after a hand-over of one fixture, controls
        // holds that fixture alone.
        controls = fc;
    }
    void set_mask_attenuation(const json::Value& att) override
    {
        calls.push_back("set_mask_attenuation");
        attenuation = att;
    }
    void cancel_fade(const std::string& fx) override
    {
        calls.push_back("cancel_fade:" + fx);
        // Makes has_active_fade answer false from here on, as a cancelled fade must. An id with no
        // fade is still recorded in calls, and the erase does nothing.
        active_fades.erase(fx);
    }
};

class FakeSettings : public TrackerDriveSettings {
public:
    json::Value global = json::Value::object();
    json::Value offsets = json::Value::object();
    std::set<std::string> mask_enabled;
    std::map<std::string, json::Value> beam;  // fixture -> attribute values, wherever the tracker is

    json::Value get_global_settings() const override { return global; }
    json::Value get_fixture_offsets() const override { return offsets; }
    bool get_mask_enabled(const std::string& fx) const override { return mask_enabled.count(fx) != 0; }
    json::Value evaluate_beam_values(const std::string& fx, double, double) const override
    {
        auto it = beam.find(fx);
        // A fixture without beam data gets an empty object rather than null, so the result can be
        // walked as an object either way.
        return it == beam.end() ? json::Value::object() : it->second;
    }
    // As the beam calibration answers: no beam data, no evaluation.
    bool has_beam_calibration(const std::string& fx) const override { return beam.count(fx) != 0; }
    // As the beam calibration gives it: changed with `beam` by the test that sets it; 0, none.
    std::uint64_t beam_version = 0;
    std::uint64_t beam_calibration_version() const override { return beam_version; }
};

class FakeTrackersPanel : public TrackerDriveTrackersPanel {
public:
    TrackerColors colors;
    TrackerVisibility visibility;
    TrackerColors get_colors() const override { return colors; }
    TrackerVisibility get_visibility() const override { return visibility; }
};

class FakeFixturePanel : public TrackerDriveFixturePanel {
public:
    // Empty until a test names a fixture, which stands for a panel showing none.
    std::optional<std::string> shown;
    // These lists keep each call in order, repeats included, so a test can check how often the
    // panel was told as well as what.
    std::vector<std::pair<std::string, std::int64_t>> displayed;
    std::vector<std::pair<std::string, std::int64_t>> visual;
    std::vector<std::pair<double, double>> xy;

    std::optional<std::string> shown_fixture_id() const override { return shown; }
    void update_attr_display(const std::string& a, std::int64_t v) override { displayed.emplace_back(a, v); }
    void set_attr_visual_value(const std::string& a, std::int64_t v) override { visual.emplace_back(a, v); }
    void set_xy_sensitivity(double c, double f) override { xy.emplace_back(c, f); }
};

class FakeCalibrationPanel : public TrackerDriveCalibrationPanel {
public:
    calibration::FixtureTransforms transforms;
    const calibration::FixtureTransforms& get_transforms() const override { return transforms; }
};

// Never fires by itself: start and stop only flip the flag and count. The test advances the clock
// and calls the drive's tick while active is true.
class ManualTimer : public TrackerDriveTimer {
public:
    bool active = false;
    int starts = 0;
    int stops = 0;
    bool isActive() const override { return active; }
    void start() override
    {
        active = true;
        // Counts each call, also one made while the timer is already active, so a needless restart
        // shows up.
        ++starts;
    }
    void stop() override
    {
        active = false;
        ++stops;
    }
};

class RecordingSignals : public TrackerDriveSignals {
public:
    int tracking = 0;
    int rises = 0;
    // The payload of the latest signal only; an empty object until the first one, which tracking
    // tells apart from an empty payload.
    json::Value last = json::Value::object();
    void tracking_changed(const json::Value& t) override
    {
        ++tracking;
        last = t;
    }
    void rise_offsets_changed() override { ++rises; }
};

// A transform over the unit square that maps feed-local (x, y) linearly onto pan in
// [pan0, pan1] and tilt in [tilt0, tilt1] (normalised).
inline calibration::DelaunayTransform linear_transform(double pan0 = 0.0, double pan1 = 1.0, double tilt0 = 0.0,
                                                        double tilt1 = 1.0)
{
    // Corner i here and entry i of dst describe the same corner, so dst must be filled in this
    // order. With pan0 0.2 and pan1 0.6, the corner (1, 0) becomes pan 0.2 + 1 * 0.4 = 0.6 and
    // tilt tilt0. The mapping has no bend, so either diagonal through the square gives the same
    // values inside.
    calibration::Rows src{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};
    calibration::Rows dst;
    for (const auto& p : src)
        dst.push_back({pan0 + p[0] * (pan1 - pan0), tilt0 + p[1] * (tilt1 - tilt0)});
    return calibration::delaunay_fit(src, dst);
}

// DMX16 of a normalised value as the drive scales it (truncated).
// An unturned mask with the default feather.
inline intensity_masks::IntensityMask rect_mask(double cx, double cy, double width, double height)
{
    intensity_masks::IntensityMask mask;
    mask.cx = cx;
    mask.cy = cy;
    mask.width = width;
    mask.height = height;
    return mask;
}

// The cast drops the fraction: 0.5 gives 32767.5 and so 32767, where rounding would give 32768.
// Nothing is clamped, so the input must lie in 0 to 1.
inline int dmx(double normalised) { return static_cast<int>(normalised * 65535.0); }

// The drive holds pointers into this object and the callbacks capture this, so a rig must stay
// where it was built. The drive is declared last and is therefore destroyed first, while all it
// points to still exists.
struct DriveRig {
    HomeCanvasModel canvas;
    FakeSettings settings;
    FakeTrackersPanel trackers;
    FakeFixturePanel fixture_panel;
    FakeCalibrationPanel calibration;
    RecordingEngine engine;
    RecordingSignals page;
    ManualTimer timer;
    // In seconds; it stands still until the test adds to it.
    double clock = 100.0;
    json::Value positions = json::Value::object();
    std::vector<std::pair<std::string, json::Value>> sink_events;
    std::unique_ptr<TrackerDrive> drive;

    // real_timer: the drive's own 33 ms QTimer and the steady clock instead of the hand-driven ones.
    explicit DriveRig(bool with_engine = true, bool real_timer = false)
    {
        TrackerDrivePorts ports;
        ports.canvas = &canvas;
        ports.tracking_settings = &settings;
        ports.trackers_panel = &trackers;
        ports.fixture_info_panel = &fixture_panel;
        ports.calibration_panel = &calibration;
        // A rig built without the engine can be given another one later through drive->set_engine.
        ports.engine = with_engine ? &engine : nullptr;
        ports.page_signals = &page;
        if (!real_timer) {
            ports.timer = &timer;
            ports.clock = [this] { return clock; };
        }
        drive = std::make_unique<TrackerDrive>(ports);
        // Positions are copied out at each call, so a later place() is seen without registering
        // the provider again.
        canvas.set_tracker_positions_provider([this] { return positions; });
        canvas.set_runtime_sink(
            [this](const std::string& kind, const json::Value& args) { sink_events.emplace_back(kind, args); });
    }

    TrackerDriveState& st() { return drive->state(); }

    // One full-canvas zone "zone_a" whose feed-local point equals the canvas point.
    void one_zone(const std::string& zone = "zone_a")
    {
        // The id is pasted into the JSON text unescaped, so it must hold no quote or backslash.
        canvas.set_zones(json::Value::parse(R"([{"id": ")" + zone + R"(", "canvas_rect": {"x": 0, "y": 0, "w": 1, "h": 1}}])"));
    }

    void calibrate(const std::string& fx, calibration::DelaunayTransform tr = linear_transform(),
                   const std::string& zone = "zone_a")
    {
        // Written straight into the drive's state, without going through the calibration panel.
        // The zone must be the id the canvas has, or the transform belongs to no zone there.
        st().zone_transforms[zone][fx] = std::move(tr);
    }

    // Keyed by fixture: a second call for the same fixture replaces its tracker, while several
    // fixtures may follow one tracker.
    void assign(const std::string& fx, const std::string& tracker) { st().tracking["assignments"][fx] = tracker; }

    // Changes only what the canvas is told when it asks; the drive hears of no move until the test
    // calls it.
    void place(const std::string& tracker, double x, double y) { positions[tracker] = json::Value::array({x, y}); }

    void set(const char* key, json::Value v) { settings.global[key] = std::move(v); }

    void set_controls(const std::string& fx, int pan, int tilt)
    {
        // Replaces the whole pan and tilt entries and leaves the fixture's other attributes alone.
        // This edits the state only; the engine is handed nothing here.
        st().selected_fixture_controls()[fx]["attrs"]["pan"] = {{"value", pan}, {"invert", false}};
        st().selected_fixture_controls()[fx]["attrs"]["tilt"] = {{"value", tilt}, {"invert", false}};
    }

    std::optional<PanTilt> controls(const std::string& fx) const
    {
        const json::Value* pan = find_control_attr(drive->state().selected_fixture_controls(), fx, "pan");
        const json::Value* tilt = find_control_attr(drive->state().selected_fixture_controls(), fx, "tilt");
        // Half a pair counts as none, so a test can tell a fixture that was never aimed from one
        // aimed at 0, 0.
        if (!pan || !tilt)
            return std::nullopt;
        return PanTilt{(*pan)["value"].get<int>(), (*tilt)["value"].get<int>()};
    }

    int sink_count(const std::string& kind) const
    {
        // Counts over the rig's whole life, since nothing here clears sink_events; a test of one
        // step compares the counts before and after it.
        int n = 0;
        for (const auto& [k, a] : sink_events)
            n += k == kind;
        return n;
    }
};

}  // namespace bl::home::test
