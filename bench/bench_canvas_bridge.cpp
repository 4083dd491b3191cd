// The home canvas bridge at pointer rate: a full refresh with 8 feeds of 24 mesh points each (the
// selected feed's mesh in an edit, the other seven drawn behind it; target < 0.5 ms, printed as
// `target_ratio`, the target over the time taken, so above 1 is inside it), and one pointer move
// of a mesh point drag, end to end: the mouse event on the real canvas QML, the bridge's live
// republish and the QML bindings that move the drawn point; and one pointer move of a tracker drag
// at 120 Hz input, end to end into the DMX frame: the mouse event on the canvas QML, the bridge's
// move, the tracker drive aiming 16 heads in the feed under the cross and the engine building the
// frame (target: a tenth of the 8.3 ms between two events, printed as `target_ratio`); and one
// pointer move of a layout drag, its processing per event apart from the frames drawn (same target;
// see the row).

#include "core/calibration/delaunay.h"
#include "core/json_text.h"
#include "core/sections.h"
#include "dmx/engine/dmx_engine.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/calibration/calibration_host.h"
#include "ui/calibration/calibration_panel_bridge.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/home/home_page_engine.h"
#include "ui/home/drive/tracker_drive_state.h"
#include "ui/home_canvas/home_canvas_bridge.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/panels/tracker_list_panel_hosts.h"
#include "ui/shell/registry.h"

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
#include <functional>
#include <memory>
#include <string>

namespace {

using bl::json::Value;
using Clock = std::chrono::steady_clock;

struct Show {
    bl::home::HomePage page{nullptr, bl::with_calibration_host(bl::with_tracker_panel_hosts(
                                         bl::with_fixture_panel_hosts(
                                             bl::with_home_canvas_bridge(bl::home::make_basic_panel_host_factory())),
                                         bl::make_beam_calibration_view))};
    bl::HomeCanvasBridge* bridge = qobject_cast<bl::HomeCanvasBridge*>(page.canvas_runtime);

    // Eight feeds in two rows, each with a 6 x 4 mesh; feed 0 selected with its mesh in an edit
    // unless the canvas is meant for the trackers.
    explicit Show(bool mesh_edit = true)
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
        if (!mesh_edit)
            return;
        page.canvas().select_feed("zone_10000000");
        static_cast<bl::QmlCalibrationHost*>(page.calibration_panel)->panel_bridge().startMeshEdit();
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

// The real canvas QML bound to the bridge, 1600 x 900, shown and settled.
bool show_canvas(QQuickView& view, bl::HomeCanvasBridge* bridge)
{
    bl::qml_registry::configure_engine(view.engine());
    view.rootContext()->setContextProperty("homeCanvasBridge", bridge);
    view.rootContext()->setContextProperty("uiTypography", bl::qml_registry::typography_bridge());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1600, 900);
    view.setSource(
        QUrl::fromLocalFile(bl::qml_registry::assets_qml_dir() + "/brightloom/home_canvas/HomeCanvasView.qml"));
    view.show();
    for (int i = 0; i < 50 && !view.isExposed(); ++i)
        QTest::qWait(20);
    if (view.status() != QQuickView::Ready || !view.isExposed())
        return false;
    QTest::qWait(50);
    return true;
}

// Mean milliseconds of one pointer move of a drag held from grab, with what follows each move.
double drag_ms(benchmark::State& state, QQuickView& view, QPoint grab, const std::function<void()>& after_move)
{
    int step = 0;
    double total = 0;
    for (auto _ : state) {
        const QPoint to = grab + QPoint(1 + step % 40, step % 23);
        ++step;
        const auto t0 = Clock::now();
        QTest::mouseMove(&view, to);
        QCoreApplication::processEvents();
        after_move();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, grab);
    return total / static_cast<double>(state.iterations()) * 1e3;
}

void BM_PointerMoveDuringAMeshDrag(benchmark::State& state)
{
    Show show;
    QQuickView view;
    if (!show_canvas(view, show.bridge)) {
        state.SkipWithError("the canvas QML did not load");
        return;
    }
    const auto [cx, cy] = show.page.canvas().feed_local_to_canvas("zone_10000000", 0.1, 0.1);
    const QPoint grab(int(cx * 1600 + 0.5), int(cy * 900 + 0.5));
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, grab);
    state.counters["ms"] = drag_ms(state, view, grab, [] {});
}
BENCHMARK(BM_PointerMoveDuringAMeshDrag)->Unit(benchmark::kMicrosecond)->Iterations(2000);

bl::fixture_catalog::FixtureCatalog head_catalog()
{
    bl::fixture_catalog::FixtureCatalog c;
    c["head"] = Value::parse(R"({"fixture_type_id": "head", "modes": [{"name": "Default", "attributes": [
        {"attr": "intensity", "coarse": 1}, {"attr": "pan", "coarse": 2, "fine": 3},
        {"attr": "tilt", "coarse": 4, "fine": 5}]}]})");
    return c;
}

void BM_PointerMoveDuringATrackerDragToTheDmxFrame(benchmark::State& state)
{
    constexpr int HEADS = 16;
    Show show(/*mesh_edit=*/false);
    bl::dmx::DmxEngine engine(nullptr, head_catalog);
    Value fixtures = Value::array();
    for (int f = 0; f < HEADS; ++f)
        fixtures.push_back({{"fixture_id", std::to_string(f + 1)},
                            {"fixture_type_id", "head"},
                            {"mode_name", "Default"},
                            {"patch_universe", 1},
                            {"patch_channel", 1 + 8 * f}});
    engine.set_patch(Value{{"fixtures", fixtures}});
    bl::home::DmxHomePageEngine port(engine);
    show.page.set_dmx_engine(&port);
    const bl::calibration::Rows corners{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};
    auto& st = show.page.drive().state();
    for (int f = 0; f < HEADS; ++f) {
        const std::string id = std::to_string(f + 1);
        st.zone_transforms["zone_10000000"][id] = bl::calibration::delaunay_fit(corners, corners);
        st.tracking["assignments"][id] = "T";
        st.fixture_ownership.set(id, bl::home::OWNERSHIP_TRACKED);
    }
    show.page.canvas().set_trackers({"T"});
    show.page.canvas().set_trackers_live(true);
    show.page.canvas().set_tracker_position("T", 0.1, 0.2);

    QQuickView view;
    if (!show_canvas(view, show.bridge)) {
        state.SkipWithError("the canvas QML did not load");
        return;
    }
    const QPoint grab(160, 180);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, grab);
    if (show.bridge->drag_tracker() != "T") {
        state.SkipWithError("the press did not grab the tracker");
        return;
    }
    const double ms = drag_ms(state, view, grab, [&] { benchmark::DoNotOptimize(engine._build_local_frames()); });
    if (!bl::home::find_control_attr(st.selected_fixture_controls(), "1", "pan"))
        state.SkipWithError("the drag never reached the drive");
    state.counters["ms"] = ms;
    state.counters["target_ratio"] = (1000.0 / 120.0 / 10.0) / ms;
}
BENCHMARK(BM_PointerMoveDuringATrackerDragToTheDmxFrame)->Unit(benchmark::kMicrosecond)->Iterations(1200);

// The frames a view draws, timed from the delivery of its update request to the end of the frame
// (polish, sync and render; offscreen, Qt Quick renders in software on the GUI thread).
class FrameClock : public QObject {
public:
    explicit FrameClock(QQuickView& view)
    {
        view.installEventFilter(this);
        connect(&view, &QQuickWindow::frameSwapped, this, [this] {
            if (!in_frame_)
                return;
            in_frame_ = false;
            seconds_ += std::chrono::duration<double>(Clock::now() - start_).count();
            ++frames_;
        });
    }
    double seconds() const { return seconds_; }
    int frames() const { return frames_; }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            start_ = Clock::now();
            in_frame_ = true;
        }
        return false;
    }

private:
    Clock::time_point start_;
    bool in_frame_ = false;
    double seconds_ = 0;
    int frames_ = 0;
};

// One pointer move of a layout drag (a feed's body moved in layout editing). `ms` is the wall
// time per event of the loop, everything included, as in the other drag rows: the mouse event on
// the canvas QML, the bridge's drag update, the canvas model's new rect, the bridge's refresh and
// the QML bindings that move the tile and its decorations, and the frames the offscreen platform
// draws meanwhile (at most one per update interval, so a slow event also draws more frames).
// `event_ms` is that per event without the frames: the processing a pointer event costs the GUI
// thread. `frame_ms` is one frame (polish, sync and the software rendering of the whole 1600 x 900
// window, a large turned tile moving); `frames_per_event` how many were drawn. A display draws at
// most one frame per refresh however many events arrive, and the program itself renders on the
// GPU's render thread, so the target (a tenth of the 8.3 ms between two events at 120 Hz) is
// compared with `event_ms` in `target_ratio`.
void BM_PointerMoveDuringALayoutDrag(benchmark::State& state)
{
    Show show(/*mesh_edit=*/false);
    show.page.enter_layout_edit();
    QQuickView view;
    if (!show_canvas(view, show.bridge)) {
        state.SkipWithError("the canvas QML did not load");
        return;
    }
    // The body of the turned feed 5, centred at (0.375, 0.75).
    const QPoint grab(600, 675);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, grab);
    if (!show.bridge->layout_drag().is_object()) {
        state.SkipWithError("the press did not start a layout drag");
        return;
    }
    FrameClock frames(view);
    const double ms = drag_ms(state, view, grab, [] {});
    const double events = static_cast<double>(state.iterations());
    const double frame_s = frames.seconds();
    state.counters["ms"] = ms;
    state.counters["event_ms"] = ms - frame_s / events * 1e3;
    state.counters["frame_ms"] = frames.frames() > 0 ? frame_s / frames.frames() * 1e3 : 0.0;
    state.counters["frames_per_event"] = frames.frames() / events;
    state.counters["target_ratio"] = (1000.0 / 120.0 / 10.0) / (ms - frame_s / events * 1e3);
}
BENCHMARK(BM_PointerMoveDuringALayoutDrag)->Unit(benchmark::kMicrosecond)->Iterations(1200);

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
