// What a big show costs on every tracking_changed: the tracking section exported (deep copy) and
// stored in the project. 64 fixtures x 24 mesh points x 8 zones, 50 presets.

#include "core/project_io.h"
#include "core/sections.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/panels/tracker_list_panel_hosts.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using bl::json::Value;

// Starts from the default section and fills in the parts that grow with the show. The ids "1" to
// "64" are the join between them: calibration, assignments, controls, mask and preset mappings all
// use the same keys, and Fixture builds its patch with them too, so change the range in each place
// together.
Value big_tracking()
{
    Value t = bl::sections::default_tracking_section();
    Value calib_data = Value::object();
    Value mesh = Value::array();
    // The 24 points form a grid of 6 columns by 4 rows over 0 to 1. p / 6 must stay an integer
    // division to give the row: p = 8 is column 2, row 1, so (0.4, 0.333), and p = 23 is (1, 1).
    for (int p = 0; p < 24; ++p)
        mesh.push_back(Value::array({(p % 6) / 5.0, (p / 6) / 3.0}));
    Value completed = Value::array();
    for (int f = 0; f < 64; ++f) {
        const std::string id = std::to_string(f + 1);
        Value points = Value::object();
        // Keyed by the point's index in mesh, as a string; f shifts the first number so that no
        // two fixtures hold the same data. Fixture "64" at p = 23 gets (23063, 4300).
        for (int p = 0; p < 24; ++p)
            points[std::to_string(p)] = Value::array({1000 * p + f, 2000 + 100 * p});
        calib_data[id] = points;
        completed.push_back(id);
        t["assignments"][id] = "T" + std::to_string(f % 8);
        t["fixture_controls"][id]["attrs"]["pan"] = {{"value", 30000 + f}, {"invert", false}};
        t["fixture_controls"][id]["attrs"]["tilt"] = {{"value", 20000 + f}, {"invert", false}};
        t["fixture_controls"][id]["attrs"]["intensity"] = {{"value", 255}, {"invert", false}};
        t["mask_attenuation"][id] = 0.8;
    }
    for (int k = 0; k < 8; ++k)
        t["trackers"].push_back("T" + std::to_string(k));
    // Each preset shifts the trackers by one fixture: in preset 3, fixture "1" follows T3. The
    // mappings repeat after 8 presets, but every preset still carries its own 64 entries.
    for (int k = 0; k < 50; ++k) {
        Value mapping = Value::object();
        for (int f = 0; f < 64; ++f)
            mapping[std::to_string(f + 1)] = "T" + std::to_string((f + k) % 8);
        t["presets"].push_back({{"preset_id", "p" + std::to_string(k)},
                                {"name", "Preset " + std::to_string(k)},
                                {"number", k + 1},
                                {"mapping", mapping}});
    }
    t["calibration"] = {{"mesh_points", mesh}, {"calib_data", calib_data}, {"completed_fixtures", completed}};
    return t;
}

// Needs a section whose calibration is already filled in. Every zone gets that full calibration,
// 64 x 24 points, so the eight zones hold 12288 between them.
Value big_zones(const Value& tracking)
{
    Value zones = Value::array();
    for (int z = 0; z < 8; ++z)
        zones.push_back({{"id", "z" + std::to_string(z)}, {"name", "Zone"}, {"calibration", tracking["calibration"]}});
    return zones;
}

// Construct it outside the timed loop, as the benchmarks below do, so that building the show stays
// out of the figures.
struct Fixture {
    bl::home::HomePage page{nullptr, bl::with_calibration_host(bl::with_tracker_panel_hosts(
                                         bl::with_fixture_panel_hosts(bl::home::make_basic_panel_host_factory()),
                                         bl::make_beam_calibration_view))};
    bl::Project project = bl::Project::new_empty();
    Fixture()
    {
        Value patch = Value::object();
        for (int f = 0; f < 64; ++f)
            patch["fixtures"].push_back({{"fixture_id", std::to_string(f + 1)}, {"fixture_type_id", "x"}});
        const Value t = big_tracking();
        page.set_project_sections(patch, t, big_zones(t));
    }
};

// The workspace's handler: export and store, the live map changed by one tick of the drive.
void BM_ExportAndStoreTracking(benchmark::State& state)
{
    Fixture f;
    int tick = 0;
    for (auto _ : state) {
        // The value differs from the previous pass every time, going 30001 to 30999, then 30000
        // and round again. Without a change the store would meet an equal section and measure what
        // BM_StoreUnchanged does.
        f.page.tracking()["fixture_controls"]["1"]["attrs"]["pan"]["value"] = 30000 + (++tick % 1000);
        f.project.set_section("tracking", f.page.export_tracking_section());
    }
}
BENCHMARK(BM_ExportAndStoreTracking)->Unit(benchmark::kMicrosecond);

// The export's share of BM_ExportAndStoreTracking; the difference between the two is roughly the
// cost of the store.
void BM_ExportOnly(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.page.export_tracking_section());
}
BENCHMARK(BM_ExportOnly)->Unit(benchmark::kMicrosecond);

// An unchanged section costs only the comparison in set_section.
void BM_StoreUnchanged(benchmark::State& state)
{
    Fixture f;
    const Value section = f.page.export_tracking_section();
    // Stored once before timing, so that even the first timed call finds an equal section.
    f.project.set_section("tracking", section);
    for (auto _ : state)
        f.project.set_section("tracking", section);
}
BENCHMARK(BM_StoreUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // The page's calibration window is a Quick window: a GUI application, offscreen by default.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Must exist before the benchmarks run, since each one builds a page, and must follow the
    // setenv, because Qt picks its platform plugin here.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
