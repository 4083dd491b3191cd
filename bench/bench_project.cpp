// Project document figures: the .blm writer and reader on a show of about 10 MB of JSON text, set
// beside python3's json and zlib doing the same work on the same file, and set_section on a large
// tracking section, the call the home page makes on every edit.

#include "core/project_io.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using bl::Project;
using bl::json::Value;
namespace fs = std::filesystem;

// A tracking section as the home page keeps it: every fixture with its controls and a calibration of
// 24 measured points in each of 8 zones, plus the presets.
Value tracking_section(int fixtures, int presets, int zones, int points, std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Value t = bl::_default_tracking_section();
    for (int i = 0; i < 16; ++i) {
        const std::string id = "tracker-" + std::to_string(i);
        t["trackers"].push_back(Value{{"id", id}, {"label", "Performer " + std::to_string(i + 1)}, {"source", "camera-1"}});
        t["tracker_colors"][id] = "#3fa7d6";
        t["tracker_numbers"][id] = i + 1;
        t["tracker_visibility"][id] = true;
    }
    for (int f = 0; f < fixtures; ++f) {
        const std::string fid = "fixture-" + std::to_string(f);
        t["assignments"][fid] = "tracker-" + std::to_string(f % 16);
        t["topology_layout"][fid] = Value{{"x", unit(rng) * 1920}, {"y", unit(rng) * 1080}};
        t["fixture_controls"][fid] = Value{{"enabled", true},   {"follow", f % 3 != 0}, {"smoothing", 0.35},
                                           {"height_m", 1.7},   {"pan_invert", false},  {"tilt_invert", f % 2 == 0},
                                           {"dimmer_max", 1.0}, {"zoom", 0.5}};
        Value cal = Value::object();
        for (int z = 0; z < zones; ++z) {
            Value pts = Value::array();
            for (int k = 0; k < points; ++k)
                pts.push_back(Value{{"x", unit(rng)}, {"y", unit(rng)}, {"pan", unit(rng) * 540.0},
                                    {"tilt", unit(rng) * 270.0}, {"weight", 1.0}});
            cal["zone-" + std::to_string(z)] = Value{{"points", std::move(pts)}, {"fitted", true}, {"rms_error", unit(rng) * 0.01}};
        }
        t["calibration"][fid] = std::move(cal);
    }
    for (int p = 0; p < presets; ++p) {
        Value targets = Value::object();
        for (int f = 0; f < fixtures; f += 4)
            targets["fixture-" + std::to_string(f)] = Value{{"pan", unit(rng) * 540.0}, {"tilt", unit(rng) * 270.0}};
        t["presets"].push_back(Value{{"name", "Preset " + std::to_string(p + 1) + " – Bühne"}, {"fade_s", 2.5},
                                     {"targets", std::move(targets)}});
    }
    return t;
}

// A zone as the feed dialog and the home page store it: placement, crop and a warp mesh.
Value zone(int index, int mesh_side, std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Value mesh = Value::array();
    for (int r = 0; r < mesh_side; ++r)
        for (int c = 0; c < mesh_side; ++c)
            mesh.push_back(Value::array({c / double(mesh_side - 1) + unit(rng) * 1e-3, r / double(mesh_side - 1) + unit(rng) * 1e-3}));
    return Value{{"id", "zone-" + std::to_string(index)},
                 {"name", "Zone " + std::to_string(index + 1)},
                 {"feed", Value{{"kind", "ndi"}, {"source", "STAGE-CAM (" + std::to_string(index % 4) + ")"}, {"fps", 30}}},
                 {"canvas_rect", Value::array({unit(rng) * 1000, unit(rng) * 600, 320.0, 180.0})},
                 {"canvas_z", index},
                 {"crop", Value{{"left", 0.0}, {"top", 0.02}, {"right", 0.0}, {"bottom", 0.05}}},
                 {"rotation_deg", 0.0},
                 {"mesh", Value{{"rows", mesh_side}, {"cols", mesh_side}, {"points", std::move(mesh)}}}};
}

// About 10 MB of JSON text: 100 zones with 16x16 warp meshes, a 200-fixture tracking section and the patch.
Value big_document()
{
    std::mt19937 rng(20240611);
    Project p = Project::new_empty();
    Value zones = Value::array();
    for (int z = 0; z < 100; ++z)
        zones.push_back(zone(z, 16, rng));
    p.set_section("zones", std::move(zones));
    p.set_section("tracking", tracking_section(200, 50, 8, 24, rng));
    Value patch = Value::array();
    for (int f = 0; f < 200; ++f)
        patch.push_back(Value{{"id", "fixture-" + std::to_string(f)}, {"type", "Moving Head 17ch"}, {"universe", f / 30 + 1},
                              {"address", (f % 30) * 17 + 1}, {"label", "MH " + std::to_string(f + 1)}});
    p.set_section("patch", std::move(patch));
    return p.data();
}

const Value& document()
{
    static const Value doc = big_document();
    return doc;
}

const std::string& encoded()
{
    static const std::string bytes = Project::encode(document());
    return bytes;
}

fs::path work_dir()
{
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "bl-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        return fs::path(tmpl);
    }();
    return dir;
}

// python3's seconds per round for {"dumps", "loads"} on the file, measured once with timeit.
std::map<std::string, double> python_seconds()
{
    static const std::map<std::string, double> figures = [] {
        std::map<std::string, double> out;
#ifdef BL_PYTHON3
        const fs::path file = work_dir() / "python.blm";
        std::ofstream(file, std::ios::binary) << encoded();
        const fs::path script = work_dir() / "time_project.py";
        std::ofstream(script) << R"PY(
import json, sys, timeit, zlib
raw = open(sys.argv[1], "rb").read()
value = json.loads(zlib.decompress(raw[5:]).decode("utf-8"))
def dumps():
    return raw[:5] + zlib.compress(json.dumps(value, indent=2, ensure_ascii=False).encode("utf-8"), 6)
def loads():
    return json.loads(zlib.decompress(raw[5:]).decode("utf-8"))
assert dumps() == raw, "python writes other bytes"
for name, fn in (("dumps", dumps), ("loads", loads)):
    print(name, min(timeit.repeat(fn, number=1, repeat=5)))
)PY";
        const std::string cmd = "'" BL_PYTHON3 "' '" + script.string() + "' '" + file.string() + "'";
        if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
            char name[32];
            double seconds = 0;
            while (std::fscanf(pipe, "%31s %lf", name, &seconds) == 2)
                out[name] = seconds;
            ::pclose(pipe);
        }
#endif
        return out;
    }();
    return figures;
}

void report(benchmark::State& state, std::chrono::steady_clock::duration total, const char* python_key)
{
    const double ours = std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
    state.counters["text_MB"] = static_cast<double>(bl::json::dump(document()).size()) / 1e6;
    state.counters["file_MB"] = static_cast<double>(encoded().size()) / 1e6;
    const auto py = python_seconds();
    if (auto it = py.find(python_key); it != py.end() && it->second > 0) {
        state.counters["python_ms"] = it->second * 1e3;
        state.counters["ratio_vs_python"] = ours / it->second;
    } else {
        state.SetLabel("python3 figures unavailable");
    }
}

// In memory, the same work python does: JSON text and compression, and back.
void BM_Encode10MB(benchmark::State& state)
{
    const Value& doc = document();
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Project::encode(doc));
        total += std::chrono::steady_clock::now() - t0;
    }
    report(state, total, "dumps");
}
BENCHMARK(BM_Encode10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Decode10MB(benchmark::State& state)
{
    const std::string& bytes = encoded();
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Project::decode(bytes));
        total += std::chrono::steady_clock::now() - t0;
    }
    report(state, total, "loads");
}
BENCHMARK(BM_Decode10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Through the file system: temporary file, fsync, rename; and read plus checks.
void BM_Save10MB(benchmark::State& state)
{
    Project p = Project::new_empty();
    for (auto& [key, value] : document().items())
        p.set_section(key, value);
    const fs::path file = work_dir() / "save.blm";
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        p.save(file);
        total += std::chrono::steady_clock::now() - t0;
    }
    report(state, total, "dumps");
}
BENCHMARK(BM_Save10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Load10MB(benchmark::State& state)
{
    const fs::path file = work_dir() / "load.blm";
    std::ofstream(file, std::ios::binary) << encoded();
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Project::load(file));
        total += std::chrono::steady_clock::now() - t0;
    }
    report(state, total, "loads");
}
BENCHMARK(BM_Load10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// set_section of the large tracking section: handed back unchanged (the common case when a page
// stores its state), and with one calibration point moved.
struct TrackingFixture {
    Project project = Project::new_empty();
    Value section;
    Value changed;
    TrackingFixture()
    {
        std::mt19937 rng(7);
        section = tracking_section(200, 50, 8, 24, rng);
        project.set_section("tracking", section);
        project.save(work_dir() / "tracking.blm");  // clean again, so that a wrong "changed" shows
        changed = section;
        changed["calibration"]["fixture-199"]["zone-7"]["points"][23]["pan"] = 1.5;
    }
};

TrackingFixture& tracking_fixture()
{
    static TrackingFixture f;
    return f;
}

void BM_SetSectionEqual(benchmark::State& state)
{
    auto& f = tracking_fixture();
    for (auto _ : state)
        f.project.set_section("tracking", f.section);
    if (f.project.dirty())
        state.SkipWithError("an equal section made the project dirty");
}
BENCHMARK(BM_SetSectionEqual)->Unit(benchmark::kMicrosecond);

// Alternates between two sections that differ in their last point, so every call stores.
void BM_SetSectionChanged(benchmark::State& state)
{
    auto& f = tracking_fixture();
    bool flip = false;
    for (auto _ : state) {
        f.project.set_section("tracking", flip ? f.section : f.changed);
        flip = !flip;
    }
}
BENCHMARK(BM_SetSectionChanged)->Unit(benchmark::kMicrosecond);

void BM_SetSectionChangedMoved(benchmark::State& state)
{
    auto& f = tracking_fixture();
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        Value copy = flip ? f.section : f.changed;
        state.ResumeTiming();
        f.project.set_section("tracking", std::move(copy));
        flip = !flip;
    }
}
BENCHMARK(BM_SetSectionChangedMoved)->Unit(benchmark::kMicrosecond);

void BM_TrackingSectionCopy(benchmark::State& state)
{
    auto& f = tracking_fixture();
    for (auto _ : state) {
        Value copy = f.section;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_TrackingSectionCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
