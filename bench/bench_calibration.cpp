// Position calibration figures: the maps of 50 fixtures on a full 24-point mesh, computed when a
// zone's record loads and again after a mesh edit (the values carried to the finished mesh first).
// Target: under 10 ms each; "target_ratio" is those 10 ms over the time per run (above 1: met).

#include "core/json_text.h"
#include "ui/home/drive/calibration_state.h"
#include "ui/calibration/calibration_panel_bridge.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using bl::json::Value;
using Clock = std::chrono::steady_clock;

constexpr int FIXTURES = 50;
constexpr double TARGET_S = 0.010;

std::vector<bl::home::MeshPoint> mesh()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-0.03, 0.03);
    std::vector<bl::home::MeshPoint> pts;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 6; ++col)
            pts.emplace_back(0.1 + 0.16 * col + jitter(rng), 0.1 + 0.26 * row + jitter(rng));
    return pts;
}

Value record()
{
    const auto pts = mesh();
    Value calib = Value::object();
    Value completed = Value::array();
    for (int f = 0; f < FIXTURES; ++f) {
        Value entry = Value::object();
        for (int i = 0; i < bl::home::MAX_CALIBRATION_POINTS; ++i)
            entry[std::to_string(i)] = Value::array(
                {int(65535 * (0.2 + 0.6 * pts[i].first)) - f, int(65535 * (0.3 + 0.4 * pts[i].second)) + f});
        calib[std::to_string(f + 1)] = std::move(entry);
        completed.push_back(std::to_string(f + 1));
    }
    return Value{{"mesh_points", bl::home::mesh_points_json(pts)},
                 {"calib_data", calib},
                 {"completed_fixtures", completed}};
}

// Takes the seconds summed by the caller around the measured calls only, so setup inside the loop
// stays out of these counters. A run of 5 ms gives a target_ratio of 2; zero iterations or zero
// time give 0.
void report(benchmark::State& state, double total_s, const bl::CalibrationPanelBridge& bridge)
{
    const double per_run = state.iterations() ? total_s / static_cast<double>(state.iterations()) : 0.0;
    state.counters["ms_per_run"] = per_run * 1000.0;
    state.counters["target_ratio"] = per_run > 0 ? TARGET_S / per_run : 0.0;
    state.counters["maps"] = static_cast<double>(bridge.transforms().size());
}

// One bridge serves all iterations, so each load after the first replaces a record that is already
// in place.
void BM_ComputeOnZoneLoad(benchmark::State& state)
{
    const Value data = record();
    bl::CalibrationPanelBridge bridge;
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bridge.load_save_data(data);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    report(state, total, bridge);
}
BENCHMARK(BM_ComputeOnZoneLoad)->Unit(benchmark::kMillisecond);

void BM_RecomputeAfterMeshEdit(benchmark::State& state)
{
    bl::CalibrationPanelBridge bridge;
    bridge.load_save_data(record());
    std::vector<bl::home::MeshPoint> pts = bridge.mesh_points();
    double total = 0.0;
    // Odd rounds add the nudge and even rounds take it back, so the mesh differs from the previous
    // round each time without drifting away over many iterations.
    int round = 0;
    for (auto _ : state) {
        // A nudge below the matching tolerance: every value stays, every map is built again.
        pts[0].first += (++round % 2 ? 1e-7 : -1e-7);
        // Opening the edit and passing in the moved points happen before the clock starts; only
        // finishing the edit and setting the mesh are timed.
        bridge.startMeshEdit();
        bridge.on_mesh_changed(pts);
        const auto t0 = Clock::now();
        bridge.finish_mesh_edit();
        bridge.set_mesh_points(pts);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    report(state, total, bridge);
}
BENCHMARK(BM_RecomputeAfterMeshEdit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
