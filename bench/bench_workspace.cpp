// The application workspace's figures, each beside a reference measured in the same run (start-up
// is bench_startup's, from outside the process): Open and Save of a show of about
// 10 MB of JSON text beside the project container's own read and write of the same show, and the
// cost per tracker move of keeping the tracking section stored beside storing it on every move.
// Every figure is a median; every ratio is the reference over ours, so above 1 is ours faster.

#include "core/project_io.h"
#include "core/sections.h"
#include "ui/home/home_page.h"
#include "ui/shell/qml_app_engine.h"
#include "ui/workspace/workspace.h"
#include "workspace_bench_main.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QQuickWindow>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using bl::json::Value;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FILE_ROUNDS = 5;
// A tracker dragged at the canvas's pace: one move per 33 ms frame.
constexpr double MOVE_INTERVAL_MS = 33.0;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Takes its samples by value because sorting reorders them, so the caller's list keeps its order.
// For an even count it returns the upper of the two middle samples: 60 samples give index 30, the
// 31st smallest. An empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Exposure arrives as an event, so the loop must keep processing events while it waits. It gives
// up after 20 seconds and returns whether the window is exposed by then.
bool wait_exposed(QWindow* w)
{
    QDeadlineTimer deadline(20000);
    while (!w->isExposed() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return w->isExposed();
}

// The generated show and the copy made by the save benchmark are written directly into this
// directory.
fs::path scratch() { return fs::path(std::getenv("HOME")); }

// Declared ahead of its definition because Workspace::open_big needs the path before the code that
// builds the show appears.
const fs::path& big_file();

// Every dialog chooses `file`.
class FixedChoice final : public bl::FileDialogs {
public:
    QString open_file(const QString&, const QString&, const QString&) override { return file; }
    QString save_file(const QString&, const QString&, const QString&) override { return file; }
    QString file;
};

// ws owns the workspace; dialogs only points at an object whose ownership has passed to ws, and
// must not be deleted here.
struct Workspace {
    std::unique_ptr<bl::ServerQmlWorkspace> ws;
    FixedChoice* dialogs = nullptr;
    explicit Workspace(bool window)
    {
        // The application object must exist before this runs: instance() returns null without one,
        // and the static_cast does not check the type.
        ws = std::make_unique<bl::ServerQmlWorkspace>(static_cast<QApplication*>(QCoreApplication::instance()));
        auto d = std::make_unique<FixedChoice>();
        // The pointer is taken before the move, since d is null afterwards.
        dialogs = d.get();
        ws->set_file_dialogs(std::move(d));
        if (window) {
            ws->build_engine();
            wait_exposed(ws->window());
        }
    }
    // Shutdown runs in the destructor body, while ws is still alive; the members are destroyed
    // only after it.
    ~Workspace() { ws->shutdown(); }
    // The big show, opened as the user opens it.
    bool open_big()
    {
        dialogs->file = QString::fromStdString(big_file().string());
        ws->fileOpen();
        return ws->project().file_path() == big_file();
    }
};

// ---------------------------------------------------------------- a 10 MB show

Value big_show()
{
    Value tracking = bl::sections::default_tracking_section();
    Value calibration{{"mesh_points", Value::array()},
                      {"calib_data", Value::object()},
                      {"completed_fixtures", Value::array()}};
    // Six columns by four rows spanning 0 to 1. The inner p / 6 is an integer division that picks
    // the row: p = 7 gives column 1, row 1, so (0.2, 0.333).
    for (int p = 0; p < 24; ++p)
        calibration["mesh_points"].push_back(Value::array({(p % 6) / 5.0, (p / 6) / 3.0}));
    Value patch{{"fixtures", Value::array()}};
    // 32 fixtures per universe, 16 channels apart: f = 33 lands in universe 2 at channel 17. The
    // last start in a universe is 497, which leaves 16 channels up to 512.
    for (int f = 0; f < 128; ++f) {
        const std::string id = std::to_string(f + 1);
        patch["fixtures"].push_back({{"fixture_id", id},
                                     {"name", "Spot " + id},
                                     {"fixture_type_id", "absent"},
                                     {"mode_name", "Basic"},
                                     {"patch_universe", 1 + f / 32},
                                     {"patch_channel", 1 + 16 * (f % 32)}});
        for (int p = 0; p < 24; ++p)
            calibration["calib_data"][id][std::to_string(p)] = Value::array({1000 * p + f, 2000 + 100 * p});
        calibration["completed_fixtures"].push_back(id);
        tracking["assignments"][id] = "T" + std::to_string(f % 8);
        tracking["fixture_controls"][id]["attrs"]["pan"] = {{"value", 30000 + f}, {"invert", false}};
        tracking["fixture_controls"][id]["attrs"]["tilt"] = {{"value", 20000 + f}, {"invert", false}};
    }
    for (int k = 0; k < 8; ++k)
        tracking["trackers"].push_back("T" + std::to_string(k));
    for (int k = 0; k < 50; ++k) {
        Value mapping = Value::object();
        for (int f = 0; f < 128; ++f)
            mapping[std::to_string(f + 1)] = "T" + std::to_string((f + k) % 8);
        tracking["presets"].push_back({{"preset_id", "p" + std::to_string(k)},
                                       {"name", "Preset " + std::to_string(k)},
                                       {"number", k + 1},
                                       {"mapping", mapping}});
    }
    tracking["calibration"] = calibration;
    Value show{{"patch", patch}, {"tracking", tracking}, {"zones", Value::array()}};
    // The whole show is dumped again before each zone to measure its text, so the loop stops at
    // the first zone that brings it to 10,000,000 bytes. Each zone carries the full calibration of
    // 128 x 24 = 3072 measured pairs.
    for (int z = 0; bl::json::dump(show).size() < 10'000'000; ++z) {
        // "zone_" plus eight hex digits and the terminator take 14 of the 16 bytes; z = 10 gives
        // zone_0000000a.
        char id[16];
        std::snprintf(id, sizeof id, "zone_%08x", z);
        show["zones"].push_back({{"id", id},
                                 {"name", "Zone " + std::to_string(z)},
                                 {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 0.5}, {"h", 0.5}}},
                                 {"canvas_z", z},
                                 {"crop", bl::sections::zero_crop()},
                                 {"rotation_deg", 0.0},
                                 {"video_feed", {{"protocol", "srt"}, {"srt", {{"url", "srt://10.0.0.9:9000"}}}}},
                                 {"calibration", calibration}});
    }
    return show;
}

const fs::path& big_file()
{
    // The static initialiser runs on the first call only. The benchmarks call this before their
    // timed loops, so generating and saving the show stays out of the figures.
    static const fs::path file = [] {
        const fs::path f = scratch() / "big.blm";
        bl::Project p = bl::Project::new_empty();
        const Value show = big_show();
        for (const auto& [key, value] : show.items())
            p.set_section(key, value);
        p.save(f);
        return f;
    }();
    return file;
}

void BM_OpenTenMegabyteShow(benchmark::State& state)
{
    const fs::path& file = big_file();
    Workspace w(false);
    std::vector<double> ours, container;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The loaded project is a temporary destroyed at the end of this statement, so its
        // teardown counts in the container's time.
        benchmark::DoNotOptimize(bl::Project::load(file));
        container.push_back(seconds_since(t0));
        t0 = Clock::now();
        const bool opened = w.open_big();
        ours.push_back(seconds_since(t0));
        if (!opened)
            state.SkipWithError("the show did not open");
    }
    state.counters["text_MB"] = static_cast<double>(bl::json::dump(w.ws->project().data()).size()) / 1e6;
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["container_load_ms"] = median(container) * 1e3;
    state.counters["ratio"] = median(container) / median(ours);
}
// A fixed five rounds, so each median is the third smallest sample.
BENCHMARK(BM_OpenTenMegabyteShow)->Unit(benchmark::kMillisecond)->Iterations(FILE_ROUNDS)->UseRealTime();

void BM_SaveTenMegabyteShow(benchmark::State& state)
{
    const fs::path& file = big_file();
    Workspace w(false);
    w.open_big();
    bl::Project copy = bl::Project::load(file);
    // The reference writes to a path of its own, leaving the opened show's file alone.
    const fs::path other = scratch() / "big-copy.blm";
    std::vector<double> ours, container;
    for (auto _ : state) {
        auto t0 = Clock::now();
        copy.save(other);
        container.push_back(seconds_since(t0));
        t0 = Clock::now();
        if (!w.ws->fileSave())
            state.SkipWithError("the show was not saved");
        ours.push_back(seconds_since(t0));
    }
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["container_save_ms"] = median(container) * 1e3;
    state.counters["ratio"] = median(container) / median(ours);
}
BENCHMARK(BM_SaveTenMegabyteShow)->Unit(benchmark::kMillisecond)->Iterations(FILE_ROUNDS)->UseRealTime();

// ---------------------------------------------------------------- tracking per tracker move

// Ours: the move's tracking emission through the workspace (it only notes the change) plus the
// share of the store that one move bears, the store coming once the moves pause and at least every
// TRACKING_STORE_MAX_MS while they go on. The reference stores on every move: the emission plus a
// whole export and set_section.
void BM_StoreTrackingPerMove(benchmark::State& state)
{
    const fs::path& file = big_file();
    Workspace w(false);
    w.open_big();
    bl::home::HomePage* home = w.ws->home();
    bl::Project reference = bl::Project::load(file);
    std::vector<double> notes, stores;
    int tick = 0;
    for (auto _ : state) {
        Value& live = home->tracking();
        // Edited in place before the clock starts, so the edit is not timed. The value changes on
        // every move, 30001 on the first, and stays within 30000 to 30999.
        live["fixture_controls"]["1"]["attrs"]["pan"]["value"] = 30000 + (++tick % 1000);
        auto t0 = Clock::now();
        // Directly connected slots run inside this call and are timed with it. The loop processes
        // no events itself, so work left to the event loop is not part of this sample.
        emit home->tracking_changed(live);
        notes.push_back(seconds_since(t0));
        t0 = Clock::now();
        reference.set_section("tracking", home->export_tracking_section());
        stores.push_back(seconds_since(t0));
    }
    const double moves_per_store = bl::ServerQmlWorkspace::TRACKING_STORE_MAX_MS / MOVE_INTERVAL_MS;
    // Spreads one store over the moves it serves. As an illustration, with 10 moves per store, a
    // 10 us note and a 10 ms store, this gives 1010 us per move against 10010 us for storing every
    // time, a ratio of about 9.9.
    const double ours = median(notes) + median(stores) / moves_per_store;
    const double every_move = median(notes) + median(stores);
    state.counters["note_us"] = median(notes) * 1e6;
    state.counters["store_ms"] = median(stores) * 1e3;
    state.counters["moves_per_store"] = moves_per_store;
    state.counters["ours_per_move_us"] = ours * 1e6;
    state.counters["store_every_move_us"] = every_move * 1e6;
    // Both times are in seconds here: 330 us of a 33 ms frame is 1 %.
    state.counters["share_of_33ms_%"] = 100.0 * ours / (MOVE_INTERVAL_MS / 1e3);
    state.counters["ratio"] = every_move / ours;
}
BENCHMARK(BM_StoreTrackingPerMove)->Unit(benchmark::kMicrosecond)->Iterations(60)->UseRealTime();

}  // namespace

// The BENCHMARK macros have registered the cases during static initialisation, before main starts.
// The exit code is 0 once the runner returns, so a case marked with SkipWithError has to be read
// from the benchmark output.
int main(int argc, char** argv)
{
    bl::bench::run_workspace_benchmarks(argc, argv);
    return 0;
}
