// Video figures. The frame hand-off through the worker channel at 1080p and 4K: how long each side
// holds the frame lock, how many plain copies of the frame one hand-off costs (its time over a
// memcpy of the same bytes; the design makes two: worker -> block, block -> image), frames a second
// through the channel, and the delay from write to image at the program's own pace. Then
// every NDI pixel format's conversion of a 1080p frame, next to a memcpy of the same bytes.

#include "video/ndi/ndi_convert.h"
#include "video/ndi/ndi_receiver.h"
#include "video/worker_channel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace bl::video;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seconds one memcpy of `bytes` takes, the yardstick of the copy counts.
double memcpy_seconds(std::size_t bytes)
{
    std::vector<std::uint8_t> a(bytes, 1), b(bytes);
    std::memcpy(b.data(), a.data(), bytes);  // fault the pages in
    const int rounds = 20;
    const auto t = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
    }
    return seconds_since(t) / rounds;
}

BgraView view_of(const std::vector<std::uint8_t>& px, int w, int h)
{
    BgraView v;
    v.data = px.data();
    v.w = w;
    v.h = h;
    v.row_stride = std::int64_t(w) * 4;
    return v;
}

void BM_FrameHandoff(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::size_t bytes = std::size_t(w) * h * 4;
    FrameBlock block = FrameBlock::create(NDI_SHM_SIZE);
    WorkerChannel ch = WorkerChannel::create();
    FrameWriter writer(block, ch.frame_lock(), ch.meta_q());
    FramePoll poll(block, ch.frame_lock(), ch.meta_q(), std::chrono::milliseconds(100));
    const std::vector<std::uint8_t> px(bytes, 7);
    double write_s = 0, read_s = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        writer.write(view_of(px, w, h));
        write_s += seconds_since(t);
        t = Clock::now();
        FramePoll::Result r = poll.next();
        read_s += seconds_since(t);
        if (r.outcome != FramePoll::Outcome::Frame) {
            state.SkipWithError("no frame");
            break;
        }
        poll.published(r.seq);
        benchmark::DoNotOptimize(r.image.constBits());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["worker_lock_us"] = write_s / n * 1e6;
    state.counters["parent_lock_us"] = read_s / n * 1e6;
    state.counters["copies"] = (write_s + read_s) / n / memcpy_seconds(bytes);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FrameHandoff)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

// As in the program: the worker writes a frame every 40 ms (its pass), the parent polls every 3 ms;
// one iteration is one frame from the write to the published image.
void BM_FrameHandoffPaced(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    FrameBlock block = FrameBlock::create(NDI_SHM_SIZE);
    WorkerChannel ch = WorkerChannel::create();
    FramePoll poll(block, ch.frame_lock(), ch.meta_q(), std::chrono::milliseconds(100));
    std::atomic<bool> run{true};
    std::atomic<std::int64_t> written_at{0};  // ns of the last write, on the steady clock
    std::thread worker([&] {
        FrameWriter writer(block, ch.frame_lock(), ch.meta_q());
        const std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 7);
        auto next = Clock::now();
        while (run) {
            writer.write(view_of(px, w, h));
            written_at = Clock::now().time_since_epoch().count();
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    });
    double latency_sum = 0, latency_max = 0;
    std::int64_t timeouts = 0;
    for (auto _ : state) {
        for (;;) {
            FramePoll::Result r = poll.next();
            if (r.outcome == FramePoll::Outcome::Frame) {
                const double ms = (Clock::now().time_since_epoch().count() - written_at.load()) / 1e6;
                latency_sum += ms;
                latency_max = std::max(latency_max, ms);
                poll.published(r.seq);
                break;
            }
            timeouts += r.outcome == FramePoll::Outcome::TimedOut;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    run = false;
    worker.join();
    state.counters["latency_ms"] = latency_sum / static_cast<double>(state.iterations());
    state.counters["latency_max_ms"] = latency_max;
    state.counters["lock_timeouts"] = static_cast<double>(timeouts);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameHandoffPaced)->Args({1920, 1080})->Args({3840, 2160})->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Format {
    const char* name;
    std::uint32_t fourcc;
    int bytes_per_row;     // at 1920 pixels
    int rows_per_frame;    // at 1080 rows
};

const Format FORMATS[] = {
    {"BGRA", ndi::FOURCC_VIDEO_TYPE_BGRA, 1920 * 4, 1080}, {"BGRX", ndi::FOURCC_VIDEO_TYPE_BGRX, 1920 * 4, 1080},
    {"RGBA", ndi::FOURCC_VIDEO_TYPE_RGBA, 1920 * 4, 1080}, {"RGBX", ndi::FOURCC_VIDEO_TYPE_RGBX, 1920 * 4, 1080},
    {"UYVY", ndi::FOURCC_VIDEO_TYPE_UYVY, 1920 * 2, 1080}, {"NV12", ndi::FOURCC_VIDEO_TYPE_NV12, 1920, 1620},
    {"I420", ndi::FOURCC_VIDEO_TYPE_I420, 1920, 1620},     {"YV12", ndi::FOURCC_VIDEO_TYPE_YV12, 1920, 1620},
};

// range(0): the format; range(1): extra bytes of padding per row (0: packed).
void BM_NdiConvert1080p(benchmark::State& state)
{
    const Format& f = FORMATS[state.range(0)];
    const int stride = f.bytes_per_row + static_cast<int>(state.range(1));
    std::vector<std::uint8_t> payload(std::size_t(stride) * f.rows_per_frame, 128);
    ndi::VideoFrame vf;
    vf.xres = 1920;
    vf.yres = 1080;
    vf.line_stride_in_bytes = state.range(1) ? stride : 0;
    vf.FourCC = f.fourcc;
    vf.data = ndi::FramePayload{payload.data(), payload.size(), {}};
    for (auto _ : state) {
        NdiPicture p = _bgra_frame_from_ndi(vf);
        if (!p.picture) {
            state.SkipWithError(p.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(p.picture->data);
    }
    state.SetLabel(std::string(f.name) + (state.range(1) ? " padded" : ""));
    state.counters["memcpy_ms"] = memcpy_seconds(payload.size()) * 1e3;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_NdiConvert1080p)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0}})
    ->Args({6, 128})
    ->Args({0, 64})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
