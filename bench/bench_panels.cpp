// XY-pad drags at 240 Hz into the DMX frame: each pad event goes through the selected-fixture
// bridge (rows, state map), the home page's fixture-controls handler and the hand-off to the DMX
// engine; every eighth event the engine builds the universe frame, as its 30 Hz pacer would after
// the eight events that arrive within one frame. A show of 48 moving heads (16-bit pan and tilt).
//
// Target: at 240 Hz eight events land in each 33.3 ms frame; together they may take a tenth of
// it, so one event may take 33.3 ms / 10 / 8 = 417 us on the GUI thread. target_ratio is that
// target over the measured median (above 1: within the target); frame_ok counts frames whose pan
// bytes matched the last event.

#include "core/json_text.h"
#include "dmx/engine/dmx_engine.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/home/home_page_engine.h"
#include "ui/panels/selected_fixture_bridge.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/panels/tracker_list_panel_hosts.h"
#include "ui/panels/topology_bridge.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using bl::json::Value;

constexpr int FIXTURES = 48;
constexpr int EVENTS_PER_FRAME = 8;  // 240 Hz input over a 30 Hz frame
constexpr double TARGET_US = 1e6 / 30 / 10 / EVENTS_PER_FRAME;

bl::fixture_catalog::FixtureCatalog catalog()
{
    bl::fixture_catalog::FixtureCatalog c;
    c["head"] = Value::parse(R"({"fixture_type_id": "head", "modes": [{"name": "Default", "attributes": [
        {"attr": "intensity", "coarse": 1, "default": 255}, {"attr": "pan", "coarse": 2, "fine": 3, "default": 128},
        {"attr": "tilt", "coarse": 4, "fine": 5, "default": 128}, {"attr": "zoom", "coarse": 6},
        {"attr": "focus", "coarse": 7}, {"attr": "iris", "coarse": 8}, {"attr": "gobo", "coarse": 9},
        {"attr": "color", "coarse": 10}]}]})");
    return c;
}

Value patch()
{
    Value fixtures = Value::array();
    for (int f = 0; f < FIXTURES; ++f)
        fixtures.push_back({{"fixture_id", f + 1},
                            {"name", "Head " + std::to_string(f + 1)},
                            {"fixture_type_id", "head"},
                            {"mode_name", "Default"},
                            {"patch_universe", 1 + f / 48},
                            {"patch_channel", 1 + 10 * (f % 48)}});
    return Value{{"fixtures", fixtures}};
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

void BM_XyPadEventToFrame(benchmark::State& state)
{
    bl::dmx::DmxEngine engine(nullptr, catalog);
    bl::home::DmxHomePageEngine adapter(engine);
    const Value p = patch();
    engine.set_patch(p);
    engine.set_show_mode(Value{{"enabled", false}});
    bl::home::HomePage page(nullptr,
                            bl::with_calibration_host(bl::with_tracker_panel_hosts(
                                bl::with_fixture_panel_hosts(bl::home::make_basic_panel_host_factory(), catalog),
                                bl::make_beam_calibration_view)));
    page.set_dmx_engine(&adapter);
    page.set_project_sections(p, Value::object());
    auto& plan = static_cast<bl::TopologyBridge&>(*page.topology_panel->bridge());
    auto& pad = static_cast<bl::SelectedFixtureBridge&>(*page.fixture_info_panel->bridge());
    plan.selectFixtureId("1");

    using Clock = std::chrono::steady_clock;
    std::vector<double> event_us, frame_us;
    int n = 0;
    int frame_ok = 0;
    for (auto _ : state) {
        // A sweep across the pad and back, one 240th of it per event.
        const double dx = (n / 240) % 2 ? -1.0 / 240 : 1.0 / 240;
        const auto t0 = Clock::now();
        pad.onXYDelta(dx, 0.5 / 240);
        event_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (++n % EVENTS_PER_FRAME == 0) {
            const auto t1 = Clock::now();
            const auto frames = engine._build_local_frames();
            frame_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count());
            const int pan = static_cast<int>(pad.standard_model().get_row("pan")->value);
            frame_ok += frames.at(1)[1] == (pan >> 8) && frames.at(1)[2] == (pan & 255);
        }
    }
    const double p50 = percentile(event_us, 0.5);
    state.counters["event_p50_us"] = p50;
    state.counters["event_p99_us"] = percentile(event_us, 0.99);
    state.counters["frame_build_p50_us"] = percentile(frame_us, 0.5);
    state.counters["frame_ok"] = frame_ok;
    state.counters["frames"] = static_cast<double>(frame_us.size());
    state.counters["target_ratio"] = TARGET_US / p50;
    engine.close();
}
BENCHMARK(BM_XyPadEventToFrame)->Iterations(2400)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // The page's calibration window is a Quick window: a GUI application, offscreen by default.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
