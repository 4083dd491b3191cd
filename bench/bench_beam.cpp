// Beam compensation on the tracker path: one tick evaluates the beam fit of every assigned fixture
// at the tracker's feed-local point. 64 fixtures in zoom + focus mode (two values each, 16-bit
// maxima) over a 24-point mesh, the point moving every tick. target_ratio is the 100 us budget over
// the measured time of one tick for all 64: above 1 is within it, and "well under" means well above 1.

#include "ui/home/beam_calibration.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using namespace bl;

constexpr int FIXTURES = 64;
constexpr double TARGET_US = 100.0;

struct NoEvents final : home::BeamCalibrationEvents {
    void on_session_started() override {}
    void on_session_stopped() override {}
    void on_restore_values(const json::Value&) override {}
    void on_selected_point(int) override {}
    void on_alert(const std::string&, const std::string&) override {}
    void on_view_changed() override {}
};

void BM_BeamEvaluation64FixturesPerTick(benchmark::State& state)
{
    NoEvents events;
    home::BeamCalibration beam(events);
    std::vector<home::MeshPoint> mesh;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            if (!(x == 4 && y == 4))
                mesh.emplace_back(x / 4.0, y / 4.0);
    beam.set_mesh_points(mesh);

    json::Value section = json::Value::object();
    std::vector<std::string> ids;
    for (int f = 0; f < FIXTURES; ++f) {
        json::Value calib = json::Value::object();
        for (std::size_t i = 0; i < mesh.size(); ++i)
            calib[std::to_string(i)] = {{"zoom", static_cast<int>(1000 + 2500 * i + 7 * f)},
                                        {"focus", static_cast<int>(60000 - 2000 * i - 3 * f)}};
        ids.push_back("fx" + std::to_string(f));
        section[ids.back()] = {{"mode", "zoom_focus"},
                               {"attr_max", {{"zoom", 65535}, {"focus", 65535}}},
                               {"calib_data", calib},
                               {"completed", true}};
    }
    beam.load_save_data(section);
    if (beam.evaluate(ids.front(), 0.5, 0.5).size() != 2) {
        state.SkipWithError("the fits were not made");
        return;
    }

    int step = 0;
    std::int64_t sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const double x = 0.05 + 0.9 * ((step % 97) / 97.0);
        const double y = 0.05 + 0.9 * ((step % 89) / 89.0);
        for (const std::string& id : ids) {
            const json::Value v = beam.evaluate(id, x, y);
            sink += v.size();
        }
        ++step;
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(sink);
    state.counters["fixtures"] = FIXTURES;
    state.counters["tick_us"] = us / static_cast<double>(state.iterations());
    state.counters["target_ratio"] = TARGET_US / (us / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BeamEvaluation64FixturesPerTick)->Unit(benchmark::kMicrosecond);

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
