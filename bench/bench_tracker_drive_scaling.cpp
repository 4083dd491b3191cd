// One tracker moving many fixtures, as a user's show makes it: the show file written by the
// generator (calibrated zones with a mesh and aims for every fixture, a patch across universes,
// offsets, 8 masks, beam compensation for every 8th fixture), loaded through the real workspace
// with its main window (offscreen), remote control on and 8 loopback clients, one per tracker, that
// keep reading. One client moves its tracker, which every fixture follows, 25 times a second.
//   GUI-thread CPU per move: the GUI thread's CPU clock over a window of moves, less the same
//     window just before it with the clients connected and idle, over the moves; the median of
//     five such pairs, printed with the lowest and highest pair. Targets: 1024 fixtures at most
//     1.5 ms, 16 at most 0.2 ms, growth from 16 to 1024 linear or better. The window's frames are
//     rendered on a render thread of their own, as Qt Quick does on a machine with a graphics
//     card (its default render loop there); offscreen, Qt's default would draw them in software on
//     the GUI thread, which no operator's machine does. The whole process's CPU per move (the
//     render thread's and the benchmark's own clients' included) is printed beside it, so that
//     the frames' cost is still seen.
//   drive per move: the loaded show's tracker drive alone, called on the GUI thread for the same
//     moves (what the drive hands the engine and its listeners included). Target: 1024 at most 1 ms.
// Also, labelled as such, the drive built in code (no workspace, no clients, no show file): the
// drive with its neighbours answering at once, for a profiler without the rest.
// Runs the show only inside a private network namespace (scripts/bench: unshare -n).

#include "bench_report.h"
#include "dmx/engine/dmx_engine.h"
#include "show_bench_rig.h"
#include "support/test_env.h"
#include "tracker_drive_bench_rig.h"
#include "ui/home/home_page.h"
#include "ui/home/home_page_engine.h"
#include "workspace_bench_main.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace bl;
using namespace bl::home;
using namespace bl::bench;

fixture_catalog::FixtureCatalog catalog()
{
    json::Value attrs = json::Value::array({json::Value{{"attr", "pan"}, {"coarse", 1}, {"fine", 2}},
                                            json::Value{{"attr", "tilt"}, {"coarse", 3}, {"fine", 4}},
                                            json::Value{{"attr", "intensity"}, {"coarse", 5}}});
    fixture_catalog::FixtureCatalog c;
    c["spot"] = json::Value{{"fixture_type_id", "spot"},
                            {"modes", json::Value::array({json::Value{{"name", "Basic"}, {"attributes", attrs}}})}};
    return c;
}

// Microseconds of calling-thread CPU per move of one tracker driving `n` fixtures.
double us_per_move(int n)
{
    Neighbours around;
    HomeCanvasModel& canvas = around.canvas;
    Settings& settings = around.settings;
    around.panel.shown = "fx0";
    dmx::DmxEngine engine(nullptr, catalog);
    DmxHomePageEngine engine_port(engine);

    json::Value rows = json::Value::array();
    for (int i = 0; i < n; ++i)
        rows.push_back(json::Value{{"fixture_id", "fx" + std::to_string(i)},
                                   {"fixture_type_id", "spot"},
                                   {"mode_name", "Basic"},
                                   {"patch_universe", 1 + i / 100},
                                   {"patch_channel", 1 + (i % 100) * 5}});
    engine.set_patch(json::Value{{"fixtures", rows}});

    TrackerDrive drive(around.ports(&engine_port, [] { return 0.0; }));

    two_zones(canvas);
    for (int i = 0; i < n; ++i) {
        const std::string id = "fx" + std::to_string(i);
        drive.state().zone_transforms["zone_left"][id] = mesh_transform(i);
        drive.state().tracking["assignments"][id] = "Lead";
        settings.set_offset(id, {{"pan_offset", (i % 7) * 10}, {"tilt_offset", -(i % 5) * 10}});
        drive.state().selected_fixture_controls()[id]["attrs"]["intensity"] = {{"value", 255}, {"invert", false}};
    }
    drive.set_intensity_masks(eight_masks());
    drive._emit_tracking();

    int step = 0;
    const auto move = [&] {
        const double x = 0.1 + 0.3 * ((step % 97) / 97.0);
        const double y = 0.15 + 0.7 * ((step % 89) / 89.0);
        drive._on_tracker_moved("Lead", x, y);
        ++step;
    };
    for (int i = 0; i < 20; ++i)
        move();
    // About a second of work at the slowest size, enough moves at the smallest to be read.
    const int moves = std::max(50, 200'000 / n);
    const double t0 = thread_cpu_seconds();
    for (int i = 0; i < moves; ++i)
        move();
    return (thread_cpu_seconds() - t0) / moves * 1e6;
}

constexpr int CLIENTS = 8;
constexpr double MOVES_PER_SECOND = 25.0;
constexpr int WINDOW_MS = 2000;
constexpr int PAIRS = 5;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A move's position: across both zones and up and down, never twice the same.
std::pair<double, double> position(int step)
{
    return {0.05 + 0.9 * ((step * 37) % 101) / 101.0, 0.1 + 0.8 * ((step * 17) % 89) / 89.0};
}

struct OnShow {
    bool ran = false;
    // GUI-thread CPU per remote move, net of the idle window: the pairs' median, lowest and highest.
    double gui_us = 0.0;
    double gui_low = 0.0, gui_high = 0.0;
    double process_us = 0.0;  // every thread's, the render thread's included, the same way
    double drive_us = 0.0;  // the drive's own call per move
    int moves = 0;
};

OnShow on_loaded_show(int fixtures)
{
    OnShow out;
    QTemporaryDir dir;
    const std::string file = dir.filePath("show.blm").toStdString();
    const int port = bl::test::free_tcp_port();
    ShowShape shape;
    shape.fixtures = fixtures;
    shape.trackers = CLIENTS;
    shape.followed = 1;
    shape.zones = 2;
    const ShowLayout layout = write_show_file(file, shape, port);
    LoadedShow show(file);
    if (!show.error.empty()) {
        std::printf("%d fixtures: %s\n", fixtures, show.error.c_str());
        return out;
    }
    Clients clients;
    if (!clients.connect(port, layout.trackers)) {
        std::printf("%d fixtures: not every client got its tracker\n", fixtures);
        return out;
    }
    run_until([] { return false; }, 1500);

    // Pairs of windows as long as each other, one idle, then one of moves: the idle one holds what
    // the GUI thread spends anyway (the window's frames, the output, the clients' reads), the other
    // that and the moves. Each pair gives a figure; the median of the pairs is the one printed, so
    // that a burst of the machine's other work in one window does not decide it.
    const int tail_ms = 300;
    const int moves = static_cast<int>(MOVES_PER_SECOND * WINDOW_MS / 1000.0);
    std::vector<double> gui, process;
    int step = 0;
    for (int pair = 0; pair < PAIRS; ++pair) {
        double t0 = thread_cpu_seconds();
        double p0 = process_cpu_seconds();
        run_until([] { return false; }, WINDOW_MS + tail_ms);
        const double idle = thread_cpu_seconds() - t0;
        const double idle_process = process_cpu_seconds() - p0;

        t0 = thread_cpu_seconds();
        p0 = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            for (int i = 0; i < moves; ++i) {
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds(static_cast<long>(i * 1e6 / MOVES_PER_SECOND)));
                const auto [x, y] = position(step + i);
                clients[0].send(bl::remote::make_tracker_move_message(x, y));
            }
        });
        run_until([] { return false; }, WINDOW_MS + tail_ms);
        const double busy = thread_cpu_seconds() - t0;
        const double busy_process = process_cpu_seconds() - p0;
        writer.join();
        step += moves;
        gui.push_back(std::max(0.0, busy - idle) / moves * 1e6);
        process.push_back(std::max(0.0, busy_process - idle_process) / moves * 1e6);
    }
    run_until([] { return false; }, 200);

    // The drive alone, on the same show: only its own call is timed, the event loop runs between.
    TrackerDrive& drive = show.ws->home()->drive();
    double drive_cpu = 0.0;
    for (int i = 0; i < moves; ++i) {
        const auto [x, y] = position(step + i);
        const double c = thread_cpu_seconds();
        drive._on_tracker_moved(layout.trackers[0], x, y);
        drive_cpu += thread_cpu_seconds() - c;
        QCoreApplication::processEvents();
    }
    out.ran = true;
    out.moves = moves * PAIRS;
    out.gui_us = median(gui);
    out.gui_low = *std::min_element(gui.begin(), gui.end());
    out.gui_high = *std::max_element(gui.begin(), gui.end());
    out.process_us = median(process);
    out.drive_us = drive_cpu / moves * 1e6;
    return out;
}

void report_loaded_shows()
{
    if (!bl::test::in_private_network_namespace()) {
        std::printf("the show runs need a private network namespace (scripts/bench runs one): skipped\n");
        return;
    }
    const int sizes[3] = {16, 256, 1024};
    OnShow at[3];
    for (int k = 0; k < 3; ++k) {
        at[k] = on_loaded_show(sizes[k]);
        if (!at[k].ran)
            return;
        std::printf("show, %d clients, %4d fixtures: GUI thread %8.1f us CPU per move (net of idle; pairs %.1f to "
                    "%.1f), drive %8.1f us, whole process %8.1f us\n",
                    CLIENTS, sizes[k], at[k].gui_us, at[k].gui_low, at[k].gui_high, at[k].drive_us, at[k].process_us);
    }
    const auto line = [](const char* what, double ours_us, double target_us) {
        std::printf("  %-36s %6.2f  (%.3f ms against %.3f: %s)\n", what, target_us / std::max(ours_us, 1e-3),
                    ours_us / 1e3, target_us / 1e3, bl::bench::verdict(ours_us <= target_us));
    };
    std::printf("summary (target / ours, above 1 is better):\n");
    line("GUI thread per move, 1024 fixtures", at[2].gui_us, 1500.0);
    line("GUI thread per move, 16 fixtures", at[0].gui_us, 200.0);
    line("drive per move, 1024 fixtures", at[2].drive_us, 1000.0);
    // Linear: the cost at 1024 at most 64 times that at 16.
    const double growth = at[2].gui_us / std::max(at[0].gui_us, 1e-3);
    std::printf("  %-36s %6.2f  (x%.1f from 16 to 1024 fixtures against x64 for linear: %s)\n",
                "growth 16 -> 1024", 64.0 / std::max(growth, 1e-3), growth, bl::bench::verdict(growth <= 64.0));
}

}  // namespace

int main(int argc, char** argv)
{
    // One size alone, for a profiler: bench_tracker_drive_scaling <fixtures> (the show),
    // bench_tracker_drive_scaling code <fixtures> (the drive built in code).
    if (argc == 3 && std::string(argv[1]) == "code" && std::atoi(argv[2]) > 0) {
        QCoreApplication app(argc, argv);
        const int n = std::atoi(argv[2]);
        std::printf("in code: one tracker, %d fixtures: %.1f us CPU per move\n", n, us_per_move(n));
        return 0;
    }
    // Set before the first window: the render loop is chosen once per process.
    if (!std::getenv("QSG_RENDER_LOOP"))
        setenv("QSG_RENDER_LOOP", "threaded", 1);
    bl::bench::run_in_workspace_app(argc, argv, [&] {
        if (argc == 2 && std::atoi(argv[1]) > 0) {
            const int n = std::atoi(argv[1]);
            const OnShow r = on_loaded_show(n);
            std::printf("show: %d fixtures: GUI thread %.1f us CPU per move (pairs %.1f to %.1f), drive %.1f us, "
                        "whole process %.1f us\n",
                        n, r.gui_us, r.gui_low, r.gui_high, r.drive_us, r.process_us);
            return;
        }
        report_loaded_shows();
        // In code: the drive and the engine only, without the workspace; the lower of two runs.
        double at[3] = {};
        const int sizes[3] = {16, 256, 1024};
        for (int k = 0; k < 3; ++k) {
            at[k] = std::min(us_per_move(sizes[k]), us_per_move(sizes[k]));
            std::printf("in code (no workspace, no clients): one tracker, %4d fixtures: %8.1f us CPU per move, "
                        "%.2f us per fixture\n",
                        sizes[k], at[k], at[k] / sizes[k]);
        }
        std::printf("in code: per-fixture cost at 1024 over at 16 %.2f, at 1024 over at 256 %.2f (1 = linear)\n",
                    (at[2] / 1024) / (at[0] / 16), (at[2] / 1024) / (at[1] / 256));
    });
    return 0;
}
