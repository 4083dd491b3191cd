// Tracking maths figures. apply_transform runs for every assigned fixture on every tracker move,
// inside the calibrated area or outside it; fits run for every completed fixture when a project
// loads; mask attenuation runs for every masked fixture on every move.

#include "core/calibration/calibration_transform.h"
#include "core/calibration/delaunay.h"
#include "core/intensity_masks/intensity_masks.h"
#include "core/json_text.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

namespace cal = bl::calibration;
namespace im = bl::intensity_masks;
using bl::json::Value;

// A full calibration mesh: 24 points on a slightly jittered 6 x 4 grid, as an operator clicks them.
cal::Rows mesh_points(std::mt19937& rng)
{
    std::uniform_real_distribution<double> jitter(-0.03, 0.03);
    cal::Rows pts;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 6; ++col)
            pts.push_back({0.1 + 0.16 * col + jitter(rng), 0.1 + 0.26 * row + jitter(rng)});
    return pts;
}

cal::DelaunayTransform full_mesh_fit()
{
    std::mt19937 rng(11);
    const cal::Rows src = mesh_points(rng);
    cal::Rows dst;
    for (const auto& p : src)
        dst.push_back({0.2 + 0.6 * p[0], 0.3 + 0.4 * p[1] * p[1]});
    return cal::delaunay_fit(src, dst);
}

std::vector<std::pair<double, double>> points(double lo, double hi, bool outside)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<std::pair<double, double>> out;
    while (out.size() < 256) {
        const double x = u(rng), y = u(rng);
        const bool in_hull = x > 0.15 && x < 0.85 && y > 0.15 && y < 0.85;
        if (outside != in_hull)
            out.emplace_back(x, y);
    }
    return out;
}

void BM_ApplyTransformInside(benchmark::State& state)
{
    const cal::DelaunayTransform tr = full_mesh_fit();
    const auto pts = points(0.15, 0.85, false);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [x, y] = pts[i++ % pts.size()];
        benchmark::DoNotOptimize(cal::apply_transform(tr, x, y));
    }
    state.counters["triangles"] = static_cast<double>(tr.triangles.size());
}
BENCHMARK(BM_ApplyTransformInside);

void BM_ApplyTransformOutside(benchmark::State& state)
{
    const cal::DelaunayTransform tr = full_mesh_fit();
    const auto pts = points(-0.2, 1.2, true);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [x, y] = pts[i++ % pts.size()];
        benchmark::DoNotOptimize(cal::apply_transform(tr, x, y));
    }
    state.counters["hull_edges"] = static_cast<double>(tr.hull.size());
}
BENCHMARK(BM_ApplyTransformOutside);

// Project load: 16 zones, each with 32 completed fixtures calibrated on the full 24-point mesh.
void BM_ProjectLoadFits512(benchmark::State& state)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> dmx(0, 65535);
    std::vector<Value> zones;
    for (int z = 0; z < 16; ++z) {
        Value rec = Value::object();
        Value mesh = Value::array();
        for (const auto& p : mesh_points(rng))
            mesh.push_back(Value::array({p[0], p[1]}));
        rec["mesh_points"] = mesh;
        Value data = Value::object();
        Value done = Value::array();
        for (int f = 0; f < 32; ++f) {
            const std::string id = std::to_string(z * 100 + f);
            Value entries = Value::object();
            for (int k = 0; k < 24; ++k)
                entries[std::to_string(k)] = Value::array({dmx(rng), dmx(rng)});
            data[id] = entries;
            done.push_back(id);
        }
        rec["calib_data"] = data;
        rec["completed_fixtures"] = done;
        zones.push_back(rec);
    }
    std::size_t fitted = 0;
    for (auto _ : state) {
        fitted = 0;
        for (const auto& rec : zones)
            fitted += cal::compute_transforms_from_calib_data(rec).size();
        benchmark::DoNotOptimize(fitted);
    }
    state.counters["fits"] = static_cast<double>(fitted);
}
BENCHMARK(BM_ProjectLoadFits512)->Unit(benchmark::kMillisecond);

// One tracker move's masking: 64 fixtures, each at its own tracker point, against 8 rotated masks,
// most points outside every mask so that all eight are evaluated.
void BM_MaskAttenuation64x8(benchmark::State& state)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<im::IntensityMask> masks(8);
    for (auto& m : masks) {
        m.cx = u(rng);
        m.cy = u(rng);
        m.width = 0.05 + 0.1 * u(rng);
        m.height = 0.05 + 0.1 * u(rng);
        m.rotation = -180 + 360 * u(rng);
    }
    std::vector<std::pair<double, double>> trackers(64);
    for (auto& t : trackers)
        t = {u(rng), u(rng)};
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& [x, y] : trackers)
            sum += im::compute_mask_attenuation(masks, x, y);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_MaskAttenuation64x8);

}  // namespace

BENCHMARK_MAIN();
