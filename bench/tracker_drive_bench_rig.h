#pragma once

// The tracker drive benchmarks' neighbours: settings, panels and timer that answer at once, a
// warped calibration mesh per fixture, two side-by-side zones on a 1080p canvas and 8 masks.

#include "core/calibration/delaunay.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/home/drive/tracker_drive.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bl::bench {

using namespace bl::home;

struct Settings : TrackerDriveSettings {
    json::Value global = json::Value::object();
    // As the tracking settings panel keeps them: one shared copy handed out until they change.
    void set_offset(const std::string& fx_id, json::Value entry)
    {
        offsets_[fx_id] = std::move(entry);
        snapshot_.reset();
    }
    json::Value get_global_settings() const override { return global; }
    json::Value get_fixture_offsets() const override { return offsets_; }
    std::shared_ptr<const json::Value> fixture_offsets_snapshot() const override
    {
        if (!snapshot_)
            snapshot_ = std::make_shared<const json::Value>(offsets_);
        return snapshot_;
    }
    bool get_mask_enabled(const std::string&) const override { return true; }
    json::Value evaluate_beam_values(const std::string&, double, double) const override
    {
        return json::Value::object();
    }

private:
    json::Value offsets_ = json::Value::object();
    mutable std::shared_ptr<const json::Value> snapshot_;
};

struct Trackers : TrackerDriveTrackersPanel {
    TrackerColors get_colors() const override { return {}; }
    TrackerVisibility get_visibility() const override { return {}; }
};

struct Panel : TrackerDriveFixturePanel {
    std::string shown = "0";
    std::optional<std::string> shown_fixture_id() const override { return shown; }
    void update_attr_display(const std::string&, std::int64_t) override {}
    void set_attr_visual_value(const std::string&, std::int64_t) override {}
    void set_xy_sensitivity(double, double) override {}
};

struct Calibration : TrackerDriveCalibrationPanel {
    calibration::FixtureTransforms transforms;
    const calibration::FixtureTransforms& get_transforms() const override { return transforms; }
};

struct Timer : TrackerDriveTimer {
    bool active = false;
    bool isActive() const override { return active; }
    void start() override { active = true; }
    void stop() override { active = false; }
};

// Everything the drive needs but the engine and the clock.
struct Neighbours {
    HomeCanvasModel canvas;
    Settings settings;
    Trackers trackers;
    Panel panel;
    Calibration calibration;
    Timer timer;

    TrackerDrivePorts ports(TrackerDriveEngine* engine, MonotonicClock clock)
    {
        TrackerDrivePorts p;
        p.canvas = &canvas;
        p.tracking_settings = &settings;
        p.trackers_panel = &trackers;
        p.fixture_info_panel = &panel;
        p.calibration_panel = &calibration;
        p.engine = engine;
        p.timer = &timer;
        p.clock = std::move(clock);
        return p;
    }
};

// A 5 x 5 calibration mesh (within the 24-point limit, less one corner) with a slightly warped
// pan/tilt response per fixture.
inline calibration::DelaunayTransform mesh_transform(int fixture)
{
    calibration::Rows src;
    calibration::Rows dst;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            if (x == 4 && y == 4)
                continue;
            const double fx = x / 4.0;
            const double fy = y / 4.0;
            src.push_back({fx, fy});
            dst.push_back({0.2 + 0.6 * fx + 0.01 * (fixture % 64) / 64.0 * fy, 0.3 + 0.4 * fy + 0.02 * fx * fx});
        }
    return calibration::delaunay_fit(src, dst);
}

// Zones "zone_left" and "zone_right", each half of a 1920 x 1080 canvas, with 16:9 feeds.
inline void two_zones(HomeCanvasModel& canvas)
{
    canvas.set_viewport_size(1920, 1080);
    canvas.set_zones(json::Value::parse(R"([
        {"id": "zone_left", "canvas_rect": {"x": 0.0, "y": 0.0, "w": 0.5, "h": 1.0}},
        {"id": "zone_right", "canvas_rect": {"x": 0.5, "y": 0.0, "w": 0.5, "h": 1.0}}])"));
    canvas.set_feed_source_aspect("zone_left", 16.0 / 9.0);
    canvas.set_feed_source_aspect("zone_right", 16.0 / 9.0);
}

// 8 turned masks across the left zone.
inline std::vector<intensity_masks::IntensityMask> eight_masks()
{
    std::vector<intensity_masks::IntensityMask> masks;
    for (int m = 0; m < 8; ++m) {
        intensity_masks::IntensityMask mask;
        mask.cx = 0.05 + 0.06 * m;
        mask.cy = 0.2 + 0.07 * m;
        mask.width = 0.1;
        mask.height = 0.08;
        mask.rotation = 12.0 * m;
        masks.push_back(mask);
    }
    return masks;
}

}  // namespace bl::bench
