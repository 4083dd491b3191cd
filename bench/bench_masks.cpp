// The painted canvas overlay's mask layer at 1080p: eight feathered masks, some turned, one
// reaching past the edge, painted in mask-edit mode as every repaint during a drag paints them.
// target_ratio is the 8 ms budget over the measured median paint (above 1: within the target).

#include "ui/canvas_overlay/canvas_overlay.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

void BM_PaintEightFeatheredMasks1080p(benchmark::State& state)
{
    CanvasOverlay overlay;
    overlay.resize(1920, 1080);
    overlay.set_masks(eight_masks());
    overlay.set_mask_edit(true);
    overlay.select_mask(3);
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> us;
    for (auto _ : state) {
        target.fill(Qt::transparent);
        const auto t0 = std::chrono::steady_clock::now();
        overlay.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(target.constBits());
    }
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    const double p50 = us[us.size() / 2];
    state.counters["paint_us_p50"] = p50;
    state.counters["target_ratio"] = TARGET_US / p50;
}
BENCHMARK(BM_PaintEightFeatheredMasks1080p)->Iterations(120)->Unit(benchmark::kMillisecond);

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
