// Project document figures: the .blm writer and reader on a show of about 11 MB of JSON text, set
// beside python3's json and zlib doing the same work on the same file in the same run, and
// set_section and a copy of a large tracking section, calls of the GUI thread that the 30 Hz output
// shares. Every figure is a median; every ratio is the reference over ours, so above 1 is ours faster.

#include "bench_report.h"
#include "core/project_io.h"
#include "core/sections.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using bl::Project;
using bl::json::Value;
namespace fs = std::filesystem;

// A tracking section as the home page keeps it: every fixture with its controls and a calibration of
// 24 measured points in each of 8 zones, plus the presets.
Value tracking_section(int fixtures, int presets, int zones, int points, std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Value t = bl::sections::default_tracking_section();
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

// About 11 MB of JSON text: 100 zones with 16x16 warp meshes, a 200-fixture tracking section and the patch.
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

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

constexpr int SLOW_ROUNDS = 7;   // encode and save: about a second a round for python
constexpr int FAST_ROUNDS = 15;  // decode and load

// python3 doing the same work on the same file, one round at a time on request, so that its rounds
// run between ours and both see the same machine: in memory (encode, decode) and through the file
// system with the same steps as ours (save: temporary file, fsync, rename, fsync of the folder;
// load: read the file). As timeit does, the garbage collector is off while a round runs.
class PythonPeer {
public:
    PythonPeer()
    {
#ifdef BL_PYTHON3
        const fs::path file = work_dir() / "python.blm";
        std::ofstream(file, std::ios::binary) << encoded();
        const fs::path script = work_dir() / "time_project.py";
        std::ofstream(script) << R"PY(
import gc, json, os, sys, time, zlib
path = sys.argv[1]
raw = open(path, "rb").read()
value = json.loads(zlib.decompress(raw[5:]).decode("utf-8"))
def encode():
    return raw[:5] + zlib.compress(json.dumps(value, indent=2, ensure_ascii=False).encode("utf-8"), 6)
def decode():
    return json.loads(zlib.decompress(raw[5:]).decode("utf-8"))
def save():
    data = encode()
    tmp = path + ".py.tmp"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)
    fd = os.open(os.path.dirname(path), os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
def load():
    with open(path, "rb") as f:
        data = f.read()
    return json.loads(zlib.decompress(data[5:]).decode("utf-8"))
if zlib.decompress(encode()[5:]) != zlib.decompress(raw[5:]):
    sys.exit("python writes another text")
work = {"encode": encode, "decode": decode, "save": save, "load": load}
print("ready", flush=True)
for line in sys.stdin:
    fn = work[line.strip()]
    gc.disable()
    t0 = time.perf_counter()
    fn()
    seconds = time.perf_counter() - t0
    gc.enable()
    print(seconds, flush=True)
)PY";
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
            return;
        const std::string exe = BL_PYTHON3, script_arg = script.string(), file_arg = file.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], STDIN_FILENO);
            ::dup2(from_child[1], STDOUT_FILENO);
            ::close(to_child[1]);
            ::close(from_child[0]);
            ::execl(exe.c_str(), exe.c_str(), script_arg.c_str(), file_arg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_ = ::fdopen(to_child[1], "w");
        from_ = ::fdopen(from_child[0], "r");
        char word[16] = {};
        if (pid_ < 0 || !to_ || !from_ || std::fscanf(from_, "%15s", word) != 1 || std::string(word) != "ready")
            stop();
#endif
    }
    ~PythonPeer() { stop(); }

    bool available() const { return to_ && from_; }

    // Seconds of one round of `name`, or a negative number once python is gone.
    double round(const std::string& name)
    {
        double seconds = -1;
        if (!available() || std::fprintf(to_, "%s\n", name.c_str()) < 0 || std::fflush(to_) != 0 ||
            std::fscanf(from_, "%lf", &seconds) != 1) {
            stop();
            return -1;
        }
        return seconds;
    }

private:
    void stop()
    {
        if (to_)
            std::fclose(to_);
        if (from_)
            std::fclose(from_);
        to_ = from_ = nullptr;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

PythonPeer& python()
{
    static PythonPeer peer;
    return peer;
}

// Medians in seconds, by figure name: ours, and python's for the figures it has.
std::map<std::string, double>& our_seconds()
{
    static std::map<std::string, double> figures;
    return figures;
}

std::map<std::string, double>& python_seconds()
{
    static std::map<std::string, double> figures;
    return figures;
}

// Times each round of work() alone (prepare() runs untimed before it) and records the median under
// `name`. With `against_python`, python runs the same round right after each of ours.
void timed_rounds(benchmark::State& state, const std::string& name, const std::function<void()>& work,
                  const std::function<void()>& prepare, bool against_python)
{
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        if (prepare) {
            state.PauseTiming();
            prepare();
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        work();
        ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (against_python && python().available()) {
            state.PauseTiming();
            if (const double s = python().round(name); s > 0)
                theirs.push_back(s);
            state.ResumeTiming();
        }
    }
    our_seconds()[name] = median(ours);
    state.counters["median_ms"] = median(ours) * 1e3;
    if (!theirs.empty()) {
        python_seconds()[name] = median(theirs);
        state.counters["python_median_ms"] = median(theirs) * 1e3;
        state.counters["ratio"] = median(theirs) / median(ours);
    } else if (against_python) {
        state.SetLabel("python3 figures unavailable");
    }
}

void timed_rounds(benchmark::State& state, const std::string& name, const std::function<void()>& work,
                  const std::function<void()>& prepare = {})
{
    timed_rounds(state, name, work, prepare, false);
}

void timed_with_python(benchmark::State& state, const std::string& name, const std::function<void()>& work)
{
    timed_rounds(state, name, work, {}, true);
}

void file_counters(benchmark::State& state)
{
    state.counters["text_MB"] = static_cast<double>(bl::json::dump(document()).size()) / 1e6;
    state.counters["file_MB"] = static_cast<double>(encoded().size()) / 1e6;
}

// In memory, the same work python does: JSON text and compression, and back.
void BM_Encode(benchmark::State& state)
{
    const Value& doc = document();
    timed_with_python(state, "encode", [&] { benchmark::DoNotOptimize(Project::encode(doc)); });
    file_counters(state);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(SLOW_ROUNDS)->UseRealTime();

void BM_Decode(benchmark::State& state)
{
    const std::string& bytes = encoded();
    timed_with_python(state, "decode", [&] { benchmark::DoNotOptimize(Project::decode(bytes)); });
    file_counters(state);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(FAST_ROUNDS)->UseRealTime();

// Through the file system: temporary file, fsync, rename; and read plus checks.
void BM_Save(benchmark::State& state)
{
    Project p = Project::new_empty();
    for (auto& [key, value] : document().items())
        p.set_section(key, value);
    const fs::path file = work_dir() / "save.blm";
    timed_with_python(state, "save", [&] { p.save(file); });
    file_counters(state);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(SLOW_ROUNDS)->UseRealTime();

void BM_Load(benchmark::State& state)
{
    const fs::path file = work_dir() / "load.blm";
    std::ofstream(file, std::ios::binary) << encoded();
    timed_with_python(state, "load", [&] { benchmark::DoNotOptimize(Project::load(file)); });
    file_counters(state);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(FAST_ROUNDS)->UseRealTime();

// set_section of the large tracking section: handed back unchanged (the common case when a page
// stores its state), and with one calibration point moved; and a plain copy of it, which every
// get_section makes.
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
    timed_rounds(state, "set_section equal", [&] { f.project.set_section("tracking", f.section); });
    if (f.project.dirty())
        state.SkipWithError("an equal section made the project dirty");
}
BENCHMARK(BM_SetSectionEqual)->Unit(benchmark::kMillisecond)->Iterations(60);

// Alternates between two sections that differ in their last point, so every call stores.
void BM_SetSectionChanged(benchmark::State& state)
{
    auto& f = tracking_fixture();
    bool flip = false;
    timed_rounds(state, "set_section changed", [&] {
        f.project.set_section("tracking", flip ? f.section : f.changed);
        flip = !flip;
    });
}
BENCHMARK(BM_SetSectionChanged)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_SetSectionChangedMoved(benchmark::State& state)
{
    auto& f = tracking_fixture();
    bool flip = false;
    Value copy;
    timed_rounds(
        state, "set_section changed, moved in",
        [&] {
            f.project.set_section("tracking", std::move(copy));
            flip = !flip;
        },
        [&] { copy = flip ? f.section : f.changed; });
}
BENCHMARK(BM_SetSectionChangedMoved)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_TrackingSectionCopy(benchmark::State& state)
{
    auto& f = tracking_fixture();
    timed_rounds(state, "tracking section copy", [&] {
        Value copy = f.section;
        benchmark::DoNotOptimize(copy);
    });
}
BENCHMARK(BM_TrackingSectionCopy)->Unit(benchmark::kMillisecond)->Iterations(60);

// One line per figure: ours, the reference and their ratio, measured in this run, and the target.
void print_summary()
{
    const auto& ours = our_seconds();
    const auto& py = python_seconds();
    const auto ms = [](double s) { return std::to_string(static_cast<int>(s * 1e3 + 0.5)) + " ms"; };
    const auto ms1 = [](double s) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
        return std::string(buf);
    };
    const auto ratio = [](double r) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", r);
        return std::string(buf);
    };
    std::printf("\nProject file, %.1f MB of text in a %.1f MB file; medians; ratio = reference / ours, above 1 = ours "
                "faster\n",
                static_cast<double>(bl::json::dump(document()).size()) / 1e6,
                static_cast<double>(encoded().size()) / 1e6);
    struct Line {
        const char* name;
        double target;  // 0: none
    };
    for (const Line& line : {Line{"save", 5}, Line{"load", 3}, Line{"encode", 0}, Line{"decode", 0}}) {
        const auto o = ours.find(line.name);
        if (o == ours.end())
            continue;
        const auto p = py.find(line.name);
        if (p == py.end()) {
            std::printf("%s: ours %s, python3 unavailable\n", line.name, ms(o->second).c_str());
            continue;
        }
        const double r = p->second / o->second;
        std::string target = "no target";
        if (line.target > 0)
            target = "target >= " + ratio(line.target) + ": " + bl::bench::verdict(r >= line.target);
        std::printf("%s: ours %s, python3 %s, ratio %s (%s)\n", line.name, ms(o->second).c_str(), ms(p->second).c_str(),
                    ratio(r).c_str(), target.c_str());
    }
    // The GUI thread also runs the 30 Hz output: these calls are measured against its frame.
    constexpr double frame = 1.0 / 30.0;
    for (const char* name :
         {"set_section equal", "set_section changed", "set_section changed, moved in", "tracking section copy"}) {
        if (const auto o = ours.find(name); o != ours.end())
            std::printf("%s (tracking section): ours %s, one 30 Hz frame %s, ratio %s (no target: measured only)\n",
                        name, ms1(o->second).c_str(), ms1(frame).c_str(), ratio(frame / o->second).c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    python();  // started and ready before the first round
    benchmark::RunSpecifiedBenchmarks();
    print_summary();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
