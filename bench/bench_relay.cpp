// The canvas video relay, measured in one run:
//   encode_1600_ms      our JPEG step on a 1600 x 900 canvas picture (quality 92, the "extreme" preset)
//   cjpeg_1600_ms       cjpeg (libjpeg-turbo-progs) on the same picture as a PPM file, same quality,
//                       less the time of a cjpeg run on a 16 x 16 picture (process start and exit)
//   datagrams_per_s     relay datagrams received by 4 subscribed clients on loopback while the GUI
//                       side hands over a fresh 1920-wide picture as fast as the encoder takes them,
//                       at the highest preset
//   tick_ms             the GUI thread's part of one relay tick: the software composite of two
//                       1920 x 1080 feeds at 1600 x 900 and the hand-off to the server
// A summary sets cjpeg against our encode (theirs over ours; target: ours at most 1.2 times theirs)
// and the 33 ms frame against the tick; above 1, ours better. The datagram figure runs only inside a private network namespace (scripts/bench:
// unshare -n); it skips elsewhere.

#include "bench_report.h"
#include "remote/relay_encoder.h"
#include "remote/relay_receiver.h"
#include "remote/remote_test_client.h"
#include "remote/server.h"
#include "support/free_port.h"
#include "support/test_env.h"
#include "video/feeds/canvas_composite.h"

#include <QCoreApplication>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Four benchmarks each store a median or a rate in the shared `figures`, and main() turns these
// into ratios once all of them have run. The test pictures come from camera_frame() and the canvas
// compositor and are held in function statics, so they are built on first use and then reused by
// the benchmarks. The encode and cjpeg rows work on the same canvas_1600() picture, which is what
// makes their ratio meaningful. The two server rows first wait for their subscriptions to register
// and only then hand over pictures.
extern char** environ;

namespace {

using bl::json::Value;
using bl::test::RelayReceiver;
using bl::test::RemoteTestClient;
using Clock = std::chrono::steady_clock;

// Works on its own copy, so the caller's samples keep their order. With an even count it takes the
// upper of the two middle values: 60 samples give index 30, the 31st smallest. No samples give 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A camera-like picture: gradients with fine detail, so the encoder has real work.
QImage camera_frame(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // n runs from 0 to 22 and jumps from pixel to pixel, yet depends only on position and
            // seed, so every run encodes identical pictures.
            const int n = (x * 1103 + y * 2417 + seed * 31) % 23;
            // The mask wraps bright values around instead of clamping them: at x = 1919 of 1920
            // the gradient gives 254, and n = 22 makes 276, stored as 20. These jumps add hard
            // edges.
            line[x] = qRgb((x * 255 / w + n) & 0xff, (y * 255 / h + 2 * n) & 0xff, ((x + y) / 4 + seed + n) & 0xff);
        }
    }
    return img;
}

const Value& two_feeds()
{
    // The zone ids must match the keys in feed_frames(), which supplies the pictures for these two
    // side-by-side views.
    static const Value views = Value::array({Value{{"zone_id", "A"}, {"x", 0.0}, {"y", 0.25}, {"w", 0.5}, {"h", 0.5}},
                                             Value{{"zone_id", "B"}, {"x", 0.5}, {"y", 0.25}, {"w", 0.5}, {"h", 0.5}}});
    return views;
}

const bl::video::ZoneFrames& feed_frames()
{
    static const bl::video::ZoneFrames frames{{"A", camera_frame(1920, 1080, 1)}, {"B", camera_frame(1920, 1080, 2)}};
    return frames;
}

// The canvas picture at the 1600 px preset, as the relay tick makes it.
const QImage& canvas_1600()
{
    static const QImage picture = bl::video::composite_feed_views(1600, 900, two_feeds(), feed_frames());
    return picture;
}

bool write_ppm(const std::string& path, const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << rgb.width() << " " << rgb.height() << "\n255\n";
    // Written row by row because QImage pads each scan line to a multiple of 4 bytes, while PPM
    // rows have no padding: a 17-pixel row is 51 bytes of data in a 52-byte line.
    for (int y = 0; y < rgb.height(); ++y)
        out.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return static_cast<bool>(out);
}

// One cjpeg run's wall time in ms, or a negative value when it could not run.
double run_cjpeg(const std::string& in, const std::string& out)
{
    std::vector<std::string> args{"cjpeg", "-quality", "92", "-outfile", out, in};
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    // A non-zero result means there is no child to wait for. An exec failure may instead show up
    // as a child that exits with 127, which the status check below also turns into -1.
    if (::posix_spawnp(&pid, "cjpeg", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read after waitpid, so the time spans the whole process from spawn to exit.
    const double ms = ms_since(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Zero stands for "not measured": main() leaves out the lines whose figures are still 0, for
// example when a benchmark filter skipped them.
struct Figures {
    double encode = 0, cjpeg = 0, datagrams_per_s = 0, tick = 0;
} figures;

void BM_Encode1600(benchmark::State& state)
{
    // Built once outside the loop, so its construction is not part of any sample.
    bl::remote::JpegEncoder encoder;
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The first call may also build the static picture inside the timed span; the median keeps
        // that one sample from setting the figure.
        bytes = encoder.encode(canvas_1600(), 92, 1600).size();
        ms.push_back(ms_since(t0));
    }
    figures.encode = median(ms);
    state.counters["encode_1600_ms"] = figures.encode;
    state.counters["jpeg_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_Encode1600)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_Cjpeg1600(benchmark::State& state)
{
    // The process id in the name keeps simultaneous runs out of each other's files.
    const std::string dir = "/tmp/bench_relay_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string big = dir + "/canvas.ppm", tiny = dir + "/tiny.ppm", out = dir + "/out.jpg";
    if (!write_ppm(big, canvas_1600()) || !write_ppm(tiny, camera_frame(16, 16, 3))) {
        state.SkipWithError("cannot write the PPM files");
        return;
    }
    std::vector<double> big_ms, tiny_ms;
    for (auto _ : state) {
        // The large and the tiny run alternate, so both medians come from the same stretch of
        // machine load.
        const double b = run_cjpeg(big, out);
        const double t = run_cjpeg(tiny, out);
        if (b < 0 || t < 0) {
            state.SkipWithError("cjpeg did not run (libjpeg-turbo-progs)");
            break;
        }
        big_ms.push_back(b);
        tiny_ms.push_back(t);
    }
    // With medians of 14 ms and 2 ms this gives 12 ms of actual work. Noise could bring the
    // difference to zero or below; the floor keeps the figure positive, as main() requires for its
    // ratio.
    figures.cjpeg = std::max(0.001, median(big_ms) - median(tiny_ms));
    state.counters["cjpeg_1600_ms"] = figures.cjpeg;
    state.counters["cjpeg_start_ms"] = median(tiny_ms);
    // The files go first because rmdir only removes an empty directory.
    std::remove(big.c_str());
    std::remove(tiny.c_str());
    std::remove(out.c_str());
    ::rmdir(dir.c_str());
}
BENCHMARK(BM_Cjpeg1600)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_DatagramsFourClients(benchmark::State& state)
{
    if (!bl::test::in_private_network_namespace()) {
        state.SkipWithError("needs a private network namespace");
        return;
    }
    bl::remote::RemoteTrackerServer server;
    const int port = bl::test::free_tcp_port();
    if (!server.start("127.0.0.1", Value(port))) {
        state.SkipWithError("server did not start");
        return;
    }
    server.set_video_stream_params(Value(92), Value(1600));
    std::vector<std::unique_ptr<RemoteTestClient>> clients;
    std::vector<std::unique_ptr<RelayReceiver>> sinks;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<RemoteTestClient>(port));
        sinks.push_back(std::make_unique<RelayReceiver>());
        clients.back()->send(Value{{"type", "video_subscribe"}, {"udp_port", sinks.back()->port()}});
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Subscribing happens on the server's side after the send returns, so pictures sent at once
    // could miss clients. The deadline keeps a lost subscription from hanging the run.
    while (server.video_subscribers("zone_0").size() < 4 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::atomic<bool> reading{true};
    std::atomic<std::uint64_t> received{0};
    std::thread reader([&] {
        std::vector<pollfd> fds;
        for (auto& s : sinks)
            fds.push_back({s->fd(), POLLIN, 0});
        char buf[2048];
        while (reading) {
            // The 50 ms timeout makes the thread look at `reading` again even when no data
            // arrives, so the join below can finish.
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // Every socket is emptied without looking at revents; MSG_DONTWAIT makes recv return
            // at once on an idle one. Each successful recv takes one datagram, whatever its size.
            for (auto& p : fds)
                while (::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
                    ++received;
        }
    });
    // 1920-wide canvas pictures, scaled down by the encoder to the preset's 1600.
    const std::vector<QImage> pictures{bl::video::composite_feed_views(1920, 1080, two_feeds(), feed_frames()),
                                       camera_frame(1920, 1080, 9)};
    double seconds = 0;
    for (auto _ : state) {
        received = 0;
        const auto t0 = Clock::now();
        std::size_t i = 0;
        while (Clock::now() - t0 < std::chrono::seconds(2)) {
            // A new picture goes in only when none is pending, so the encoder sets the pace. The
            // short sleep below keeps this loop from spinning on a core.
            if (server.pending_frame_count() == 0)
                server.broadcast_video_frame(pictures[i++ % pictures.size()]);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Gives datagrams still on their way time to be counted; `seconds` was taken before this pause
    // and does not include it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reading = false;
    // The reader uses sinks, received and reading by reference, so it must end before they are
    // destroyed, and a std::thread still joinable at its destruction ends the program.
    reader.join();
    // The sum over all four clients: 40000 datagrams in 2 s give 20000 per second.
    figures.datagrams_per_s = static_cast<double>(received.load()) / seconds;
    state.counters["datagrams_per_s"] = figures.datagrams_per_s;
    state.counters["relay_fps"] = server.diagnostics()["video_fps"].get<double>();
    state.counters["dropped"] = static_cast<double>(server.video_dropped_datagrams());
    server.stop();
}
// One iteration is enough, since the body fills its own two-second window. The counter is reset at
// the start of each window.
BENCHMARK(BM_DatagramsFourClients)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RelayTickGuiThread(benchmark::State& state)
{
    bl::remote::RemoteTrackerServer server;
    // Outside a private namespace the server is never started, but the composite is still timed;
    // the handed_over counter tells the two cases apart.
    const bool networked =
        bl::test::in_private_network_namespace() && server.start("127.0.0.1", Value(bl::test::free_tcp_port()));
    std::unique_ptr<RemoteTestClient> client;
    RelayReceiver sink;
    if (networked) {
        client = std::make_unique<RemoteTestClient>(server.endpoint().second);
        client->send(Value{{"type", "video_subscribe"}, {"udp_port", sink.port()}});
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (server.video_subscribers("zone_0").empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const QImage picture = bl::video::composite_feed_views(1600, 900, two_feeds(), feed_frames());
        server.broadcast_video_frame(picture);
        // Sampled before the sleep, so the 33 ms pacing between ticks stays out of the figure.
        ms.push_back(ms_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    figures.tick = median(ms);
    state.counters["tick_ms"] = figures.tick;
    state.counters["handed_over"] = networked ? 1 : 0;
    server.stop();
}
BENCHMARK(BM_RelayTickGuiThread)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Created before the benchmarks construct any server, and it outlives them all.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("summary (reference / ours, above 1 is better):\n");
    if (figures.encode > 0 && figures.cjpeg > 0) {
        // With cjpeg at 10 ms and ours at 11 ms the ratio is 0.91, which meets the target of
        // 0.833; ours at 13 ms gives 0.77 and misses it.
        const double ratio = figures.cjpeg / figures.encode;
        std::printf("  cjpeg / encode   %.2f  (%.1f ms against %.1f ms; target >= %.3f, ours at most 1.2 times cjpeg: %s)\n",
                    ratio, figures.encode, figures.cjpeg, 1.0 / 1.2, bl::bench::verdict(ratio >= 1.0 / 1.2));
    }
    if (figures.datagrams_per_s > 0)
        std::printf("  datagrams/s      %.0f  (4 clients, 1600 px at quality 92)\n", figures.datagrams_per_s);
    if (figures.tick > 0)
        std::printf("  frame / tick     %.2f  (%.2f ms of the GUI thread against the 33 ms frame)\n",
                    33.0 / figures.tick, figures.tick);
    return 0;
}
