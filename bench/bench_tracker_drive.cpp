// The tracker drive on its hot paths: one tracker move over 64 calibrated fixtures with 8 masks
// (the drag path, run for every pointer move), and one smoothing tick over 128 moving fixtures
// (30 times a second while anything moves). The canvas model is the real one.

#include "tracker_drive_bench_rig.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace bl;
using namespace bl::home;
using namespace bl::bench;

// Stands in for the engine so that its own work stays out of the figures: reads answer false or an
// empty result, and each of the two writes replaces the value kept from the one before.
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

// The engine and the clock are declared before the drive because the drive is built with a pointer
// to the one and a lambda reading the other; members are built in this order and destroyed in
// reverse. Nothing here advances the clock, so it reads 0.0 throughout.
struct Rig : Neighbours {
    CopyingEngine engine;
    double clock = 0.0;
    TrackerDrive drive;

    Rig() : drive(ports(&engine, [this] { return clock; })) { two_zones(canvas); }

    // Puts fixtures "0" to n-1 in zone_left, all following Lead. The offset pair repeats every 35
    // fixtures: 1 and 36 both get pan 10, tilt -10.
    void fixtures(int n)
    {
        for (int i = 0; i < n; ++i) {
            const std::string id = std::to_string(i);
            drive.state().zone_transforms["zone_left"][id] = mesh_transform(i);
            drive.state().tracking["assignments"][id] = "Lead";
            settings.set_offset(id, {{"pan_offset", (i % 7) * 10}, {"tilt_offset", -(i % 5) * 10}});
            drive.state().selected_fixture_controls()[id]["attrs"]["intensity"] = {{"value", 255}, {"invert", false}};
        }
    }
};

void BM_TrackerMove64Fixtures8Masks(benchmark::State& state)
{
    Rig rig;
    rig.fixtures(64);
    rig.drive.set_intensity_masks(eight_masks());
    rig.drive.state().tracker_rise_offsets.set("Lead", 150);

    int step = 0;
    for (auto _ : state) {
        // x stays from 0.1 to below 0.4 and y from 0.15 to below 0.85. As 97 and 89 share no
        // factor, a position comes back only after 8633 moves.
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
        // Every fourth fixture, 32 of the 128, has beam targets too; the timed loop leaves these
        // unchanged.
        if (i % 4 == 0)
            st.target_beam_values.set(id, json::Value{{"iris", 100 + i}, {"zoom", 200 - i}});
    }
    // The targets swap every tick, so every fixture keeps moving and writing.
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        // Only entries made in the setup are rewritten, and this pass over them counts in the time
        // per tick.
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
    // Takes the flags it knows out of argv, so it must run before the check for leftovers.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
