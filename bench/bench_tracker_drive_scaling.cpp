// One tracker moving many fixtures: the CPU one move costs the calling thread, through the real
// drive, canvas model and DMX engine (its frame builder takes the moved entries on the same thread),
// with 8 intensity masks so every fixture also carries an attenuation. Run at 16, 256 and 1024
// fixtures: the cost per fixture should stay flat. Target: at most 1 ms per move at 1024 fixtures.

#include "bench_report.h"
#include "dmx/engine/dmx_engine.h"
#include "tracker_drive_bench_rig.h"
#include "ui/home/home_page_engine.h"

#include <QCoreApplication>

#include <time.h>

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

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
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
        drive.state().selected_fixture_controls[id]["attrs"]["intensity"] = {{"value", 255}, {"invert", false}};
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // One size alone, for a profiler: bench_tracker_drive_scaling <fixtures>.
    if (argc == 2 && std::atoi(argv[1]) > 0) {
        const int n = std::atoi(argv[1]);
        std::printf("one tracker, %d fixtures: %.1f us CPU per move\n", n, us_per_move(n));
        return 0;
    }
    double at[3] = {};
    const int sizes[3] = {16, 256, 1024};
    for (int k = 0; k < 3; ++k) {
        // The lower of two runs: other load on the machine only adds.
        at[k] = std::min(us_per_move(sizes[k]), us_per_move(sizes[k]));
        std::printf("one tracker, %4d fixtures: %8.1f us CPU per move, %.2f us per fixture\n", sizes[k], at[k],
                    at[k] / sizes[k]);
    }
    const double target_us = 1000.0;
    std::printf("growth: per-fixture cost at 1024 over at 16 %.2f, at 1024 over at 256 %.2f (1 = linear)\n",
                (at[2] / 1024) / (at[0] / 16), (at[2] / 1024) / (at[1] / 256));
    std::printf("1024 fixtures: %.3f ms per move, target <= %.1f ms, ratio target / ours %.2f, above 1 = ours "
                "better: %s\n",
                at[2] / 1e3, target_us / 1e3, target_us / at[2], bl::bench::verdict(at[2] <= target_us));
    return 0;
}
