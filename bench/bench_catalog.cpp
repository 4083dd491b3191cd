// Fixture catalog figures: build_fixture_catalog reads and parses every library file on each call,
// and consumers rebuild it on every reload, so this is the cost of one reload with a large library
// (500 user files of two modes each, plus a few built-in files).

#include "core/fixture_builder/library_files.h"
#include "core/fixture_builder/records.h"
#include "core/fixture_catalog/catalog.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace fb = bl::fixture_builder;
namespace fc = bl::fixture_catalog;
using bl::json::Value;

fb::FixtureDef sample_fixture(int n)
{
    const char* names[] = {"intensity", "shutter", "color_wheel", "gobo1", "gobo2", "prism1", "iris",
                           "zoom",      "focus",   "frost",       "red",   "green", "blue",   "function"};
    fb::FixtureDef f{"bench_fixture_" + std::to_string(n), "Brightloom Generic", "Bench Spot " + std::to_string(n), {}};
    for (int m = 0; m < 2; ++m) {
        fb::ModeDef mode{m == 0 ? "Extended" : "Basic", 0, {{"pan", 1, 2, 128}, {"tilt", 3, 4, 128}}};
        std::int64_t ch = 5;
        for (const char* name : names) {
            const bool fine = m == 0 && (std::string(name) == "intensity" || std::string(name) == "zoom");
            mode.attrs.push_back({name, ch, fine ? std::optional<std::int64_t>(ch + 1) : std::nullopt, 0});
            ch += fine ? 2 : 1;
        }
        mode.channels = ch - 1;
        f.modes.push_back(std::move(mode));
    }
    return f;
}

// A temporary folder with a built-in and a user fixture folder, removed at the end.
struct Library {
    fs::path root;
    fs::path builtin;
    fs::path user;

    explicit Library(int user_files)
    {
        std::string tmpl = (fs::temp_directory_path() / "bl-bench-catalog-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        root = tmpl;
        builtin = root / "builtin";
        user = root / "user";
        fs::create_directories(builtin);
        fs::create_directories(user);
        for (int i = 0; i < user_files; ++i)
            fb::export_fixture_file(sample_fixture(i), user / ("bench_fixture_" + std::to_string(i) + ".json"));
        for (int i = 0; i < 3; ++i)
            fb::export_fixture_file(sample_fixture(i), builtin / ("bench_fixture_" + std::to_string(i) + ".json"));
    }
    ~Library()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_BuildCatalog(benchmark::State& state)
{
    const Library lib(static_cast<int>(state.range(0)));
    std::size_t types = 0;
    for (auto _ : state) {
        const fc::FixtureCatalog catalog = fc::build_fixture_catalog(lib.builtin, lib.user);
        types = catalog.size();
        benchmark::DoNotOptimize(types);
    }
    state.counters["types"] = static_cast<double>(types);
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * (state.range(0) + 3)),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildCatalog)->Arg(500)->Unit(benchmark::kMillisecond);

// The same reload with a project open whose 50 patched types sit in the session overlay.
void BM_BuildCatalogWithOverlay(benchmark::State& state)
{
    const Library lib(static_cast<int>(state.range(0)));
    Value overlay = Value::array();
    for (int i = 0; i < 50; ++i)
        overlay.push_back(sample_fixture(1000 + i).to_dict());
    fc::set_session_fixtures(overlay);
    for (auto _ : state) {
        const fc::FixtureCatalog catalog = fc::build_fixture_catalog(lib.builtin, lib.user);
        benchmark::DoNotOptimize(catalog.size());
    }
    fc::clear_session_fixtures();
}
BENCHMARK(BM_BuildCatalogWithOverlay)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
