// The painted canvas overlay's mask layer at 1080p: eight feathered masks, some turned, one
// reaching past the edge, the dimming and the selected mask's handles, painted in mask-edit mode.
// The first row draws all of it anew at every paint (each mask moved a hair between paints), as
// the first paint, a resize or every step of a mask drag does (a drag changes one mask, and the
// layer is drawn whole again); the second repaints with nothing changed (a tracker or hover
// repaint), where the kept layer is only blitted. Each paint is QWidget::render into a 1920 x 1080
// ARGB32 premultiplied image, timed on its own; the figure is the median paint, and CPU time (all
// threads, from getrusage) per paint is printed beside it. target_ratio is the 8 ms budget over
// the median (above 1: within the target).

#include "ui/canvas_overlay/canvas_overlay.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bl::canvas_overlay::CanvasOverlay;
using bl::canvas_overlay::MaskList;

constexpr double TARGET_US = 8000.0;

MaskList eight_masks()
{
    MaskList out;
    for (int i = 0; i < 8; ++i) {
        auto m = std::make_shared<bl::intensity_masks::IntensityMask>();
        m->cx = 0.12 + (i % 4) * 0.25;
        m->cy = i < 4 ? 0.28 : 0.72;
        m->width = 0.2 + 0.03 * i;
        m->height = 0.25;
        m->rotation = i * 22.5;
        m->feather = 0.2 + 0.1 * i;
        out.push_back(std::move(m));
    }
    out.back()->width = 1.6;  // far past the right edge
    return out;
}

double cpu_us()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// Paints the overlay as the target row asks; `between` runs before each paint, outside the timing.
void paint_rows(benchmark::State& state, const std::function<void(const MaskList&, int)>& between)
{
    CanvasOverlay overlay;
    overlay.resize(1920, 1080);
    const MaskList masks = eight_masks();
    overlay.set_masks(masks);
    overlay.set_mask_edit(true);
    overlay.select_mask(3);
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> us;
    double cpu = 0;
    int step = 0;
    for (auto _ : state) {
        between(masks, step++);
        target.fill(Qt::transparent);
        const double c0 = cpu_us();
        const auto t0 = std::chrono::steady_clock::now();
        overlay.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        cpu += cpu_us() - c0;
        benchmark::DoNotOptimize(target.constBits());
    }
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    const double p50 = us[us.size() / 2];
    state.counters["paint_us_p50"] = p50;
    state.counters["cpu_us_mean"] = cpu / static_cast<double>(us.size());
    state.counters["target_ratio"] = TARGET_US / p50;
}

void BM_PaintEightFeatheredMasks1080p(benchmark::State& state)
{
    paint_rows(state, [](const MaskList& masks, int step) {
        for (const auto& m : masks)
            m->cx += step % 2 ? 1e-4 : -1e-4;
    });
}
BENCHMARK(BM_PaintEightFeatheredMasks1080p)->Iterations(120)->Unit(benchmark::kMillisecond);

void BM_RepaintEightFeatheredMasksUnchanged1080p(benchmark::State& state)
{
    paint_rows(state, [](const MaskList&, int) {});
}
BENCHMARK(BM_RepaintEightFeatheredMasksUnchanged1080p)->Iterations(120)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
