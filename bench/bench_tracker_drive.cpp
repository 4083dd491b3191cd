// The tracker drive on its hot paths: one tracker move over 64 calibrated fixtures with 8 masks
// (the drag path, run for every pointer move), and one smoothing tick over 128 moving fixtures
// (30 times a second while anything moves). The canvas model is the real one.

#include "core/calibration/delaunay.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/home/tracker_drive.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace bl;
using namespace bl::home;

struct CopyingEngine : TrackerDriveEngine {
    json::Value controls;
    json::Value attenuation;
    bool has_active_fade(const std::string&) override { return false; }
    LogicalValues get_logical_output(const std::string&) override { return {}; }
    LogicalValues get_input_logical(const std::string&) override { return {}; }
    void set_fixture_controls(const json::Value& fc) override { controls = fc; }
    void set_mask_attenuation(const json::Value& att) override { attenuation = att; }
    void cancel_fade(const std::string&) override {}
};

struct Settings : TrackerDriveSettings {
    json::Value global = json::Value::object();
    json::Value offsets = json::Value::object();
    json::Value get_global_settings() const override { return global; }
    json::Value get_fixture_offsets() const override { return offsets; }
    bool get_mask_enabled(const std::string&) const override { return true; }
    json::Value evaluate_beam_values(const std::string&, double, double) const override { return json::Value::object(); }
};

struct Trackers : TrackerDriveTrackersPanel {
    TrackerColors get_colors() const override { return {}; }
    TrackerVisibility get_visibility() const override { return {}; }
};

struct Panel : TrackerDriveFixturePanel {
    std::optional<std::string> shown_fixture_id() const override { return "0"; }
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

// A 5 x 5 calibration mesh (within the 24-point limit, less one corner) with a slightly warped
// pan/tilt response per fixture.
calibration::DelaunayTransform mesh_transform(int fixture)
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
            dst.push_back({0.2 + 0.6 * fx + 0.01 * fixture / 64.0 * fy, 0.3 + 0.4 * fy + 0.02 * fx * fx});
        }
    return calibration::delaunay_fit(src, dst);
}

struct Rig {
    HomeCanvasModel canvas;
    Settings settings;
    Trackers trackers;
    Panel panel;
    Calibration calibration;
    CopyingEngine engine;
    Timer timer;
    double clock = 0.0;
    TrackerDrive drive;

    Rig() : drive(ports())
    {
        canvas.set_viewport_size(1920, 1080);
        canvas.set_zones(json::Value::parse(R"([
            {"id": "zone_left", "canvas_rect": {"x": 0.0, "y": 0.0, "w": 0.5, "h": 1.0}},
            {"id": "zone_right", "canvas_rect": {"x": 0.5, "y": 0.0, "w": 0.5, "h": 1.0}}])"));
        canvas.set_feed_source_aspect("zone_left", 16.0 / 9.0);
        canvas.set_feed_source_aspect("zone_right", 16.0 / 9.0);
    }

    TrackerDrivePorts ports()
    {
        TrackerDrivePorts p;
        p.canvas = &canvas;
        p.tracking_settings = &settings;
        p.trackers_panel = &trackers;
        p.fixture_info_panel = &panel;
        p.calibration_panel = &calibration;
        p.engine = &engine;
        p.timer = &timer;
        p.clock = [this] { return clock; };
        return p;
    }

    void fixtures(int n)
    {
        for (int i = 0; i < n; ++i) {
            const std::string id = std::to_string(i);
            drive.state().zone_transforms["zone_left"][id] = mesh_transform(i);
            drive.state().tracking["assignments"][id] = "Lead";
            settings.offsets[id] = {{"pan_offset", (i % 7) * 10}, {"tilt_offset", -(i % 5) * 10}};
            drive.state().selected_fixture_controls[id]["attrs"]["intensity"] = {{"value", 255}, {"invert", false}};
        }
    }
};

void BM_TrackerMove64Fixtures8Masks(benchmark::State& state)
{
    Rig rig;
    rig.fixtures(64);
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
    rig.drive.set_intensity_masks(masks);
    rig.drive.state().tracker_rise_offsets.set("Lead", 150);

    int step = 0;
    for (auto _ : state) {
        const double x = 0.1 + 0.3 * ((step % 97) / 97.0);
        const double y = 0.15 + 0.7 * ((step % 89) / 89.0);
        rig.drive._on_tracker_moved("Lead", x, y);
        ++step;
    }
    benchmark::DoNotOptimize(rig.engine.controls);
    state.counters["fixtures"] = 64;
}
BENCHMARK(BM_TrackerMove64Fixtures8Masks)->Unit(benchmark::kMicrosecond);

void BM_SmoothingTick128Fixtures(benchmark::State& state)
{
    Rig rig;
    rig.settings.global["smoothing"] = 50;
    auto& st = rig.drive.state();
    for (int i = 0; i < 128; ++i) {
        const std::string id = std::to_string(i);
        st.target_values.set(id, PanTilt{20000 + i * 10, 30000 - i * 10});
        st.smoothed_values.set(id, PanTiltF{10000.0, 40000.0});
        if (i % 4 == 0)
            st.target_beam_values.set(id, json::Value{{"iris", 100 + i}, {"zoom", 200 - i}});
    }
    // The targets swap every tick, so every fixture keeps moving and writing.
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        for (auto& [id, target] : st.target_values)
            target = flip ? PanTilt{10000, 40000} : PanTilt{40000, 10000};
        rig.drive._tick_smoothing();
    }
    benchmark::DoNotOptimize(rig.engine.controls);
    state.counters["fixtures"] = 128;
}
BENCHMARK(BM_SmoothingTick128Fixtures)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
