// The canvas work done on every pointer move: the feed views for the painted tiles and the hit test.

#include "core/json_text.h"
#include "ui/home/canvas/home_canvas_model.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using bl::json::Value;

// Eight feeds in two rows, some cropped, rotated and flipped, all with a ready source.
void load_eight_feeds(bl::home::HomeCanvasModel& model)
{
    Value zones = Value::array();
    for (int i = 0; i < 8; ++i) {
        Value z = Value::object();
        z["id"] = "zone_" + std::to_string(10000000 + i);
        z["name"] = "Cam " + std::to_string(i + 1);
        z["canvas_rect"] = Value{{"x", (i % 4) * 0.25}, {"y", (i / 4) * 0.5}, {"w", 0.25}, {"h", 0.5}};
        z["canvas_z"] = i;
        z["crop"] = Value{{"left", i % 2 ? 0.05 : 0.0}, {"top", 0.0}, {"right", 0.0}, {"bottom", i % 3 ? 0.1 : 0.0}};
        z["rotation_deg"] = i == 5 ? 12.0 : 0.0;
        z["video_feed"] = Value{{"protocol", "rtsp"}, {"flip_horizontal", i == 2}};
        zones.push_back(std::move(z));
    }
    model.set_source_ready_test([](const Value&) { return true; });
    model.set_zones(zones);
    model.set_viewport_size(1600, 900);
}

void BM_ExportFeedViews(benchmark::State& state)
{
    bl::home::HomeCanvasModel model;
    load_eight_feeds(model);
    for (auto _ : state)
        benchmark::DoNotOptimize(model.export_feed_views());
}
BENCHMARK(BM_ExportFeedViews);

void BM_HitTest(benchmark::State& state)
{
    bl::home::HomeCanvasModel model;
    load_eight_feeds(model);
    double t = 0;
    for (auto _ : state) {
        // A pointer sweeping the canvas, in and out of feeds.
        t += 0.013;
        benchmark::DoNotOptimize(model.feed_at_point(std::fmod(t, 1.1), std::fmod(t * 0.7, 1.05)));
    }
}
BENCHMARK(BM_HitTest);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
