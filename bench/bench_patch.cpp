// The network and patch pages' heavy edits: the conflict check of a full universe-mapping table
// (64 rows of 512 universes, target 5 ms), a block of 512 fixtures added at once against the same
// block added one row at a time, and one re-address in a 2,000-fixture patch. Ratios above 1 beat
// the target (target_ratio) or the row-at-a-time road (speedup_x) in the same run.

#include "ui/settings/network_universe_conflicts.h"
#include "ui/settings/patch_fixture_model.h"
#include "ui/settings/patch_page_bridge.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since_us(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bl::fixture_catalog::FixtureCatalog catalog()
{
    bl::fixture_catalog::FixtureCatalog c;
    c["dim"] = bl::json::Value::parse(
        R"({"manufacturer": "Acme", "model": "Dimmer", "modes": [{"name": "1ch", "channels": 1}]})");
    return c;
}

// 64 Art-Net outputs of 512 universes each, side by side over the whole range, with one clash at
// the end so every rule runs to completion.
void BM_UniverseConflicts64x512(benchmark::State& state)
{
    std::vector<bl::dmx::UniverseRow> rows(64);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].amount = 512;
        rows[i].protocol_universe = static_cast<std::int64_t>(i) * 512;
        rows[i].local_universe = static_cast<std::int64_t>(i) + 1;
    }
    rows.back().protocol_universe -= 1;
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto found = bl::compute_universe_conflicts(rows);
        us.push_back(since_us(t0));
        benchmark::DoNotOptimize(found);
    }
    const double m = median(us);
    state.counters["check_p50_us"] = m;
    state.counters["target_ratio"] = 5000.0 / m;
}
BENCHMARK(BM_UniverseConflicts64x512)->Iterations(50)->Unit(benchmark::kMillisecond);

// 512 one-channel fixtures in one add, against 512 single-row insertions each followed by the
// model's full conflict pass.
void BM_Add512Fixtures(benchmark::State& state)
{
    std::vector<double> block_us, single_us;
    for (auto _ : state) {
        bl::PatchPageBridge bridge(bl::json::Value::object(), nullptr, catalog());
        auto t0 = Clock::now();
        bridge.addFixtures("dim", "1ch", 1, 512, "Dim", 1, 1);
        block_us.push_back(since_us(t0));

        bl::PatchedFixtureModel model;
        t0 = Clock::now();
        for (std::int64_t i = 0; i < 512; ++i)
            model.add_row({i + 1, "Dim " + std::to_string(i + 1), "dim", "1ch", 1, 1, i + 1, ""});
        single_us.push_back(since_us(t0));
    }
    const double block = median(block_us);
    state.counters["block_p50_us"] = block;
    state.counters["rows_one_by_one_p50_us"] = median(single_us);
    state.counters["speedup_x"] = median(single_us) / block;
    state.counters["frame_ratio"] = 16667.0 / block;
}
BENCHMARK(BM_Add512Fixtures)->Iterations(10)->Unit(benchmark::kMillisecond);

// One fixture of a 2,000-fixture patch (four universes of 500 one-channel fixtures, all names
// distinct) re-addressed onto another's channel and back, as the page does it.
void BM_EditIn2000FixturePatch(benchmark::State& state)
{
    bl::PatchPageBridge bridge(bl::json::Value::object(), nullptr, catalog());
    for (int u = 1; u <= 4; ++u)
        bridge.addFixtures("dim", "1ch", 1, 500, "Dim", u, 1);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bridge.setPatch(1000, "3.002");
        bridge.setPatch(1000, "3.001");
        us.push_back(since_us(t0) / 2);
    }
    const double m = median(us);
    state.counters["fixtures"] = static_cast<double>(bridge.model()->rowCount());
    state.counters["edit_p50_us"] = m;
    state.counters["frame_ratio"] = 16667.0 / m;
}
BENCHMARK(BM_EditIn2000FixturePatch)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
