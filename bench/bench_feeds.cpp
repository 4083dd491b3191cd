// Feed rendering figures. The relay compositor painting four 1080p feeds into a 960 and a 1600 px
// picture per relay tick (target < 5 ms at 1600 px, printed as `target_ratio`, the target over ours);
// the home tiles' paint cost for 8 tiles at 30 fps against the frame time (`frame_ratio`, the frame
// over ours), with a flipped tile mirrored by the painter next to mirroring by a copy per paint,
// measured in the same run (`speedup_x`, the copy's time over ours). Every ratio: above 1, ours better;
// and the memory one running SRT feed costs: this process's resident growth per feed and the
// resident size of its worker child, with 1080p pictures flowing from ffmpeg on 127.0.0.1.

#include "video/feeds/canvas_composite.h"
#include "video/feeds/feed_manager.h"
#include "video/render/home_video_tile.h"
#include "video/srt/srt_worker.h"
#include "video/worker_process.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QThread>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A 1080p frame with detail, so that smooth scaling has work to do.
QImage test_frame(int seed)
{
    QImage img(1920, 1080, QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            row[x] = qRgb((x + seed * 40) & 255, (y * 3) & 255, (x ^ y) & 255);
    }
    return img;
}

ZoneFrames four_frames()
{
    ZoneFrames frames;
    for (int i = 0; i < 4; ++i)
        frames["z" + std::to_string(i)] = test_frame(i);
    return frames;
}

// A 2 x 2 canvas; `transformed` flips, crops and rotates some feeds as an operator might.
Value grid_views(bool transformed)
{
    Value views = Value::array();
    for (int i = 0; i < 4; ++i) {
        Value v{{"zone_id", "z" + std::to_string(i)},
                {"z_order", i},
                {"x", (i % 2) * 0.5},
                {"y", (i / 2) * 0.5},
                {"w", 0.5},
                {"h", 0.5}};
        if (transformed) {
            v["flip_h"] = i % 2 == 0;
            v["crop_left"] = 0.1;
            v["crop_bottom"] = 0.05;
            v["rotation_deg"] = i == 3 ? 90.0 : 0.0;
        }
        views.push_back(v);
    }
    return views;
}

void BM_CompositeFourFeeds(benchmark::State& state)
{
    const int out_w = static_cast<int>(state.range(0));
    const int out_h = out_w * 9 / 16;
    const bool transformed = state.range(1) != 0;
    const ZoneFrames frames = four_frames();
    const Value views = grid_views(transformed);
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        QImage picture = composite_feed_views(out_w, out_h, views, frames);
        total += seconds_since(t);
        benchmark::DoNotOptimize(picture.constBits());
    }
    const double ms = total / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ms_per_tick"] = ms;
    state.counters["target_ratio"] = 5.0 / ms;
    state.SetLabel(transformed ? "flipped, cropped, one rotated" : "plain");
}
BENCHMARK(BM_CompositeFourFeeds)
    ->Args({960, 0})
    ->Args({1600, 0})
    ->Args({1600, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Eight 400 x 225 tiles (a 1600 x 900 canvas), each painted into its own image as the painted item
// renders into its image target; one frame of the canvas per iteration. range(0): 1 flips every tile.
void BM_TilesPaint8(benchmark::State& state)
{
    const bool flipped = state.range(0) != 0;
    std::vector<std::unique_ptr<HomeVideoTile>> tiles;
    std::vector<QImage> targets;
    for (int i = 0; i < 8; ++i) {
        auto tile = std::make_unique<HomeVideoTile>();
        tile->setSize(QSizeF(400, 225));
        tile->pushFrame(test_frame(i));
        tile->setFlipH(flipped);
        tiles.push_back(std::move(tile));
        targets.emplace_back(400, 225, QImage::Format_ARGB32_Premultiplied);
    }
    // The same paint with the mirroring done by a copy of the frame per paint, for comparison.
    const QImage frame = test_frame(0);
    const auto paint_with_copy = [&](QImage& target) {
        QPainter p(&target);
        p.fillRect(target.rect(), video_backdrop());
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(0, 0, 400, 225), frame.mirrored(true, false), QRectF(0, 0, 1920, 1080));
    };
    double total = 0, copy_total = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        for (int i = 0; i < 8; ++i) {
            QPainter p(&targets[i]);
            tiles[i]->paint(&p);
        }
        total += seconds_since(t);
        if (flipped) {
            t = Clock::now();
            for (int i = 0; i < 8; ++i)
                paint_with_copy(targets[i]);
            copy_total += seconds_since(t);
        }
        benchmark::DoNotOptimize(targets[0].constBits());
    }
    const double ms = total / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ms_per_frame"] = ms;
    state.counters["frame_ratio"] = (1000.0 / 30.0) / ms;
    if (flipped)
        state.counters["speedup_x"] = copy_total / total;
    state.SetLabel(flipped ? "flipped by the painter" : "plain");
}
BENCHMARK(BM_TilesPaint8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------------------------------ memory per feed

long rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The children the threads of this process started, but for `others`.
std::vector<pid_t> children_but(const std::vector<pid_t>& others)
{
    std::vector<pid_t> out;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return out;
    while (dirent* t = ::readdir(tasks)) {
        if (t->d_name[0] == '.')
            continue;
        std::ifstream list(std::string("/proc/self/task/") + t->d_name + "/children");
        for (pid_t pid; list >> pid;)
            if (std::find(others.begin(), others.end(), pid) == others.end())
                out.push_back(pid);
    }
    ::closedir(tasks);
    return out;
}

// The bench runs in a network namespace of its own (scripts/bench), where these are free.
constexpr int FIRST_PORT = 47100;

pid_t ffmpeg_listener(int port)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string url = "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener";
        ::execl("/usr/bin/ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                "testsrc2=s=1920x1080:r=15", "-c:v", "mpeg2video", "-q:v", "4", "-g", "15", "-f", "mpegts", url.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Runs the event loop until `done` holds or `seconds` have passed.
bool spin_until(const std::function<bool()>& done, double seconds)
{
    const auto t = Clock::now();
    while (!done()) {
        if (seconds_since(t) > seconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void BM_MemoryPerSrtFeed(benchmark::State& state)
{
    const int feeds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<pid_t> senders;
        std::vector<int> ports;
        for (int i = 0; i < feeds; ++i) {
            ports.push_back(FIRST_PORT + i);
            senders.push_back(ffmpeg_listener(ports.back()));
        }
        VideoFeedManager manager;
        const long before = rss_kib(0);
        std::vector<ReceiverPtr> receivers;
        for (int i = 0; i < feeds; ++i)
            receivers.push_back(
                manager.attach("z" + std::to_string(i),
                               Value{{"protocol", "srt"}, {"srt", {{"host", "127.0.0.1"}, {"port", ports[i]}}}},
                               "home_canvas"));
        // Every feed delivering, and the consumer's newest frame held as the canvas holds it.
        std::vector<QImage> held(feeds);
        const bool flowing = spin_until(
            [&] {
                bool all = true;
                for (int i = 0; i < feeds; ++i) {
                    PeekedFrame f = receivers[i]->peek_frame(0);
                    if (f.image)
                        held[i] = *f.image;
                    all = all && f.seq > 10;
                }
                return all;
            },
            60.0);
        if (!flowing) {
            state.SkipWithError("no pictures from ffmpeg over SRT (needs ffmpeg and a loopback network)");
        } else {
            const long parent = rss_kib(0) - before;
            long workers = 0;
            const std::vector<pid_t> children = children_but(senders);
            for (pid_t pid : children)
                workers += rss_kib(pid);
            state.counters["parent_MiB_per_feed"] = parent / 1024.0 / feeds;
            state.counters["worker_MiB_per_feed"] = children.empty() ? 0.0 : workers / 1024.0 / children.size();
        }
        manager.shutdown_all();
        for (pid_t pid : senders) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}
BENCHMARK(BM_MemoryPerSrtFeed)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // The SRT receivers start this program again as their worker.
    if (argc >= 3 && std::strcmp(argv[1], WORKER_FLAG) == 0 && std::strcmp(argv[2], SRT_WORKER_NAME) == 0)
        return srt_receiver_worker_main(argc - 3, argv + 3);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
