// The home canvas bridge at pointer rate: a full refresh with 8 feeds of 24 mesh points each (the
// selected feed's mesh in an edit, the other seven drawn behind it; target < 0.5 ms, printed as
// `target_ratio`, the target over the time taken, so above 1 is inside it), and one pointer move
// of a mesh point drag, end to end: the mouse event on the real canvas QML, the bridge's live
// republish and the QML bindings that move the drawn point.

#include "core/json_text.h"
#include "core/sections.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/qml_shell/bridge/home_canvas_bridge.h"
#include "ui/qml_shell/registry.h"

#include <QApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using bl::json::Value;
using Clock = std::chrono::steady_clock;

struct Show {
    bl::home::HomePage page{nullptr, bl::with_home_canvas_bridge(bl::home::make_basic_panel_host_factory())};
    bl::HomeCanvasBridge* bridge = qobject_cast<bl::HomeCanvasBridge*>(page.canvas_runtime);

    // Eight feeds in two rows, each with a 6 x 4 mesh; feed 0 selected with its mesh in an edit.
    Show()
    {
        Value zones = Value::array();
        for (int i = 0; i < 8; ++i) {
            Value mesh = Value::array();
            for (int p = 0; p < 24; ++p)
                mesh.push_back(Value::array({0.1 + 0.16 * (p % 6) + 0.01 * i, 0.1 + 0.26 * (p / 6)}));
            zones.push_back(
                Value{{"id", "zone_" + std::to_string(10000000 + i)},
                      {"name", "Cam " + std::to_string(i + 1)},
                      {"canvas_rect", {{"x", (i % 4) * 0.25}, {"y", (i / 4) * 0.5}, {"w", 0.25}, {"h", 0.5}}},
                      {"canvas_z", i},
                      {"crop", bl::sections::zero_crop()},
                      {"rotation_deg", i == 5 ? 12.0 : 0.0},
                      {"video_feed", {{"protocol", "rtsp"}, {"rtsp", {{"url", "rtsp://127.0.0.1:9/cam"}}}}},
                      {"calibration", {{"mesh_points", mesh}}}});
        }
        page.canvas().set_source_ready_test([](const Value&) { return true; });
        page.set_canvas_layout_mode("custom");
        page.set_zones(zones);
        page.canvas().set_viewport_size(1600, 900);
        page.canvas().select_feed("zone_10000000");
        static_cast<bl::home::BasicCalibrationHost*>(page.calibration_panel)->start_mesh_edit();
    }
};

void BM_RefreshEightFeedsOf24Points(benchmark::State& state)
{
    Show show;
    if (show.bridge->mesh_point_records().size() != 24 || show.bridge->backgroundMeshPoints().size() != 7 * 24) {
        state.SkipWithError("the show is not drawn as meant");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        show.bridge->refresh();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double ms = total / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ms"] = ms;
    state.counters["target_ratio"] = 0.5 / ms;
}
BENCHMARK(BM_RefreshEightFeedsOf24Points)->Unit(benchmark::kMicrosecond);

void BM_PointerMoveDuringAMeshDrag(benchmark::State& state)
{
    Show show;
    QQuickView view;
    bl::qml_registry::configure_engine(view.engine());
    view.rootContext()->setContextProperty("homeCanvasBridge", show.bridge);
    view.rootContext()->setContextProperty("uiTypography", bl::qml_registry::typography_bridge());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1600, 900);
    view.setSource(QUrl::fromLocalFile(bl::qml_registry::assets_qml_dir() + "/brightloom/canvas/HomeCanvasView.qml"));
    view.show();
    for (int i = 0; i < 50 && !view.isExposed(); ++i)
        QTest::qWait(20);
    if (view.status() != QQuickView::Ready || !view.isExposed()) {
        state.SkipWithError("the canvas QML did not load");
        return;
    }
    QTest::qWait(50);
    const auto [cx, cy] = show.page.canvas().feed_local_to_canvas("zone_10000000", 0.1, 0.1);
    const QPoint grab(int(cx * 1600 + 0.5), int(cy * 900 + 0.5));
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, grab);
    int step = 0;
    double total = 0;
    for (auto _ : state) {
        const QPoint to = grab + QPoint(1 + step % 40, step % 23);
        ++step;
        const auto t0 = Clock::now();
        QTest::mouseMove(&view, to);
        QCoreApplication::processEvents();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, grab);
    state.counters["ms"] = total / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_PointerMoveDuringAMeshDrag)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
