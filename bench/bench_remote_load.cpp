// Remote clients loading the running workspace, measured from outside as an operator would see it:
// the real workspace with its main window and QML canvas (offscreen), a show file of the shape users
// make (bench/show_bench_rig.h: calibrated zone, offsets, masks, beam heads) sent as Art-Net to a
// capture socket on 127.0.0.2, and loopback clients of our own that select a tracker each and move
// it. Every move is a position of its own, so the capture reads back from pan and tilt of the
// tracker's first fixture which move a datagram carries.
//   64 clients at 30 Hz for 20 s on 64 trackers (1,920 moves/s), against 1 client at 30 Hz for 20 s
//   on the same show in the same run; 1 client at 2,000 moves/s for 10 s; and a rise flood: 1024
//   fixtures on one tracker, its client sending 30 moves a second with 40 rises (+1/-1 in turn) after
//   each in the same write, against the same show's moves without rises.
//   move_p50/p99_ms  a move written -> the first datagram carrying it or a later move of its client
//   last_ms          the end of the run (the last move written) -> every client's last move on the wire
//   rss_growth_mb    resident memory after the run (and a second of rest) less before the clients came
//   frame_p99_ms     intervals between the main window's frames while the crosses move
//   gui_ms_per_move  GUI-thread CPU over the run less an idle window as long, over the moves
//   unseen           moves never covered by a datagram (a client whose last move never arrived)
// A summary sets each beside its target, target over ours (above 1: ours better): 64 clients' move
// p99 at most 1.3 times the single client's, the flood's at most 1.3 times the same show without it,
// last 33.3 ms (one frame), RSS growth 20 MB, frame p99 33 ms where the moves come faster than the
// frames. Runs only inside a private network namespace (scripts/bench: unshare -n); skips elsewhere.

#include "bench_report.h"
#include "show_bench_rig.h"
#include "support/test_env.h"
#include "workspace_bench_main.h"

#include <QApplication>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using bl::json::Value;
using Clock = std::chrono::steady_clock;
using namespace bl::bench;

constexpr int TRACKERS = 64;
constexpr int ARTNET_UNIVERSE = 1;
constexpr double FRAME_MS = 1000.0 / 30.0;
// A move's step as a position: 200 columns of x, as many rows of y as the run needs.
constexpr int COLUMNS = 200;
constexpr int ROWS = 120;

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::pair<double, double> step_position(int step)
{
    return {0.05 + 0.9 * (step % COLUMNS) / double(COLUMNS), 0.05 + 0.9 * (step / COLUMNS) / double(ROWS)};
}

// Pan and tilt follow x and y from 10000 to 50000; the drive truncates to the 16-bit step.
int step_of(int pan, int tilt)
{
    const double x = (pan - 10000) / 40000.0;
    const double y = (tilt - 10000) / 40000.0;
    const int col = static_cast<int>(std::lround((x - 0.05) / 0.9 * COLUMNS));
    const int row = static_cast<int>(std::lround((y - 0.05) / 0.9 * ROWS));
    if (col < 0 || col >= COLUMNS || row < 0 || row >= ROWS)
        return -1;
    return row * COLUMNS + col;
}

// The node on 127.0.0.2: every datagram of universe 1 stamped as it is taken, each client's step
// read back from its tracker's first fixture, at `channels[client]` (from 1).
class Capture {
public:
    explicit Capture(std::vector<int> channels, int steps)
        : channels_(std::move(channels)), clients_(static_cast<int>(channels_.size())), steps_(steps),
          sent_(static_cast<std::size_t>(clients_) * steps), seen_(static_cast<std::size_t>(clients_), -1),
          first_at_(static_cast<std::size_t>(clients_) * steps, 0)
    {
        for (int c : channels_)
            min_length_ = std::max<std::ptrdiff_t>(min_length_, 18 + c - 1 + 4);
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        const int rcvbuf = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(6454);
        ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        for (auto& s : sent_)
            s.store(0);
        thread_ = std::thread([this] { loop(); });
    }
    ~Capture()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    std::uint64_t frames() const { return frames_.load(); }
    void note_sent(int client, int step, std::int64_t t)
    {
        sent_[index(client, step)].store(t, std::memory_order_release);
    }
    // Once the run is over: the latencies and when each (client, step) was first covered.
    std::vector<double> latencies_ms()
    {
        std::lock_guard g(lock_);
        std::vector<double> out;
        for (int c = 0; c < clients_; ++c)
            for (int s = 0; s < steps_; ++s) {
                const std::int64_t t = sent_[index(c, s)].load();
                const std::int64_t w = first_at_[index(c, s)];
                if (t > 0 && w > 0)
                    out.push_back(static_cast<double>(w - t) / 1e6);
            }
        return out;
    }
    std::int64_t first_at(int client, int step)
    {
        std::lock_guard g(lock_);
        return first_at_[index(client, step)];
    }

private:
    std::size_t index(int client, int step) const { return static_cast<std::size_t>(client) * steps_ + step; }
    void loop()
    {
        std::uint8_t buf[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            for (;;) {
                const auto n = ::recv(fd_, buf, sizeof buf, 0);
                if (n < 0)
                    break;
                const std::int64_t t = now_ns();
                if (n < min_length_ || std::memcmp(buf, "Art-Net", 7) != 0 || buf[8] != 0x00 ||
                    buf[9] != 0x50 || (buf[14] | (buf[15] << 8)) != ARTNET_UNIVERSE)
                    continue;
                ++frames_;
                std::lock_guard g(lock_);
                for (int c = 0; c < clients_; ++c) {
                    const std::uint8_t* d = buf + 18 + channels_[static_cast<std::size_t>(c)] - 1;
                    const int step = step_of(d[0] * 256 + d[1], d[2] * 256 + d[3]);
                    // Only a step its client has written counts: the show's first positions do not.
                    if (step < 0 || step >= steps_ || step <= seen_[c] || sent_[index(c, step)].load() == 0)
                        continue;
                    for (int s = seen_[c] + 1; s <= step; ++s)
                        first_at_[index(c, s)] = t;
                    seen_[c] = step;
                }
            }
        }
    }

    std::vector<int> channels_;
    int clients_;
    int steps_;
    std::ptrdiff_t min_length_ = 0;
    std::vector<std::atomic<std::int64_t>> sent_;
    std::vector<int> seen_;
    std::vector<std::int64_t> first_at_;
    int fd_ = -1;
    bool ok_ = false;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::thread thread_;
};

struct Figures {
    double move_p50 = 0, move_p99 = 0, last = 0, rss = 0, frame_p99 = 0, gui_ms = 0;
    std::size_t unseen = 0;
    bool ran = false;
    // Frames are drawn when the crosses move: only moves faster than the frame rate make the frame
    // interval a figure of the program rather than of the moves.
    bool frame_target = false;
};
Figures many_clients, one_client, one_fast_client, flood_reference, rise_flood;

struct Load {
    ShowShape show;
    int clients = 1;  // each selects a tracker of its own, in list order, and moves it
    double moves_per_second_each = 30.0;
    double seconds = 20.0;
    int rises_after_each_move = 0;  // +1 and -1 in turn, in the move's write
};

// The two 64-tracker runs' show: a head per tracker, a beam head every 8th.
ShowShape trackers_show()
{
    ShowShape s;
    s.fixtures = TRACKERS;
    s.trackers = TRACKERS;
    return s;
}

// The flood's show: 1024 fixtures on the first of 8 trackers.
ShowShape flood_show()
{
    ShowShape s;
    s.fixtures = 1024;
    s.trackers = 8;
    s.followed = 1;
    return s;
}

void run_load(benchmark::State& state, const Load& load, Figures& out)
{
    if (!bl::test::in_private_network_namespace()) {
        state.SkipWithError("needs a private network namespace (scripts/bench runs one)");
        return;
    }
    const int clients = load.clients;
    const int steps = static_cast<int>(load.moves_per_second_each * load.seconds);
    if (steps > COLUMNS * ROWS) {
        state.SkipWithError("more moves than positions");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::string file = dir.filePath("load.blm").toStdString();
        const int port = bl::test::free_tcp_port();
        const ShowLayout layout = write_show_file(file, load.show, port);
        std::vector<int> channels;
        for (int c = 0; c < clients; ++c)
            channels.push_back(layout.channel[static_cast<std::size_t>(c)]);
        Capture capture(channels, steps);
        if (!capture.ok()) {
            state.SkipWithError("could not listen on 127.0.0.2:6454");
            return;
        }
        LoadedShow show(file);
        if (!show.error.empty() || !run_until([&] { return capture.frames() > 10; }, 20000)) {
            state.SkipWithError(show.error.empty() ? "the show's output did not start" : show.error.c_str());
            return;
        }
        QQuickWindow* window = show.window();

        Clients socks;
        std::vector<std::string> trackers(layout.trackers.begin(), layout.trackers.begin() + clients);
        if (!socks.connect(port, trackers)) {
            state.SkipWithError("not every client got its tracker");
            return;
        }
        run_until([] { return false; }, 1000);
        const double rss_before = rss_mb();
        const int window_ms = static_cast<int>(load.seconds * 1000);
        double cpu0 = thread_cpu_seconds();
        run_until([] { return false; }, window_ms);
        const double idle_cpu = thread_cpu_seconds() - cpu0;

        std::vector<double> frame_ms;
        std::int64_t last_frame = 0;
        const auto swapped = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [&] {
                const std::int64_t t = now_ns();
                if (last_frame > 0)
                    frame_ms.push_back(static_cast<double>(t - last_frame) / 1e6);
                last_frame = t;
            },
            Qt::DirectConnection);
        std::string rises;
        for (int r = 0; r < load.rises_after_each_move; ++r)
            rises += bl::remote::encode_line(bl::remote::make_tracker_rise_message(r % 2 == 0 ? 1 : -1));
        // Each client on its own phase of the period, never in step with the others, and each move a
        // little later or earlier than the period alone would put it: moves at the output's own
        // 30 Hz would otherwise meet its frames at one phase all run long, and a single client's
        // latency be that phase's, whatever the program does.
        std::atomic<std::int64_t> end_ns{0};
        cpu0 = thread_cpu_seconds();
        const std::int64_t started = now_ns();
        std::thread writer([&] {
            const double period_ns = 1e9 / load.moves_per_second_each;
            const std::int64_t t0 = now_ns() + 10'000'000;
            for (int s = 0; s < steps; ++s)
                for (int c = 0; c < clients; ++c) {
                    const double jitter = std::fmod(s * 0.6180339887, 1.0) - 0.5;
                    const auto at =
                        t0 + static_cast<std::int64_t>((s + (c + 0.5 + jitter) / clients) * period_ns);
                    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(at)));
                    const auto [x, y] = step_position(s);
                    capture.note_sent(c, s, now_ns());
                    socks[static_cast<std::size_t>(c)].send_raw(
                        bl::remote::encode_line(bl::remote::make_tracker_move_message(x, y)) + rises);
                }
            end_ns = now_ns();
        });
        run_until([&] { return end_ns.load() != 0; }, window_ms + 30000);
        writer.join();
        // The end: every client's last move on the wire, or two seconds.
        run_until(
            [&] {
                for (int c = 0; c < clients; ++c)
                    if (capture.first_at(c, steps - 1) == 0)
                        return false;
                return true;
            },
            2000);
        // The GUI thread's CPU over a window as long as the idle one.
        const int so_far_ms = static_cast<int>((now_ns() - started) / 1'000'000);
        if (so_far_ms < window_ms)
            run_until([] { return false; }, window_ms - so_far_ms);
        const double busy_cpu = thread_cpu_seconds() - cpu0;
        const double busy_ms = static_cast<double>(now_ns() - started) / 1e6;
        QObject::disconnect(swapped);
        run_until([] { return false; }, 1000);
        const double rss_after = rss_mb();

        const std::vector<double> lat = capture.latencies_ms();
        std::int64_t last_on_wire = 0;
        std::size_t missing = 0;
        for (int c = 0; c < clients; ++c) {
            const std::int64_t w = capture.first_at(c, steps - 1);
            if (w == 0)
                ++missing;
            last_on_wire = std::max(last_on_wire, w);
        }
        out.ran = true;
        out.frame_target = clients * load.moves_per_second_each > 30.0;
        out.move_p50 = percentile(lat, 0.50);
        out.move_p99 = percentile(lat, 0.99);
        out.unseen = static_cast<std::size_t>(clients) * steps - lat.size();
        out.last = missing ? 1e9 : static_cast<double>(last_on_wire - end_ns.load()) / 1e6;
        out.rss = rss_after - rss_before;
        out.frame_p99 = percentile(frame_ms, 0.99);
        // The idle window scaled to the moving one's length, should the end have taken longer.
        out.gui_ms = std::max(0.0, busy_cpu - idle_cpu * busy_ms / window_ms) / (double(clients) * steps) * 1e3;
        state.counters["move_p50_ms"] = out.move_p50;
        state.counters["move_p99_ms"] = out.move_p99;
        state.counters["last_ms"] = missing ? -1.0 : out.last;
        state.counters["rss_growth_mb"] = out.rss;
        state.counters["frame_p99_ms"] = out.frame_p99;
        state.counters["gui_ms_per_move"] = out.gui_ms;
        state.counters["frames"] = static_cast<double>(frame_ms.size());
        state.counters["unseen"] = static_cast<double>(out.unseen);
    }
}

void BM_SixtyFourClientsAtThirtyHertz(benchmark::State& state)
{
    run_load(state, Load{trackers_show(), TRACKERS, 30.0, 20.0, 0}, many_clients);
}
BENCHMARK(BM_SixtyFourClientsAtThirtyHertz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OneClientAtThirtyHertz(benchmark::State& state)
{
    run_load(state, Load{trackers_show(), 1, 30.0, 20.0, 0}, one_client);
}
BENCHMARK(BM_OneClientAtThirtyHertz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OneClientAtTwoThousandPerSecond(benchmark::State& state)
{
    run_load(state, Load{trackers_show(), 1, 2000.0, 10.0, 0}, one_fast_client);
}
BENCHMARK(BM_OneClientAtTwoThousandPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ThousandFixturesMovesAlone(benchmark::State& state)
{
    run_load(state, Load{flood_show(), 1, 30.0, 10.0, 0}, flood_reference);
}
BENCHMARK(BM_ThousandFixturesMovesAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ThousandFixturesRiseFlood(benchmark::State& state)
{
    run_load(state, Load{flood_show(), 1, 30.0, 10.0, 40}, rise_flood);
}
BENCHMARK(BM_ThousandFixturesRiseFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void line(const char* what, double ours, double target, const char* unit)
{
    std::printf("    %-24s %6.2f  (%.2f %s against %.2f: %s)\n", what, target / std::max(ours, 1e-3), ours, unit, target,
                bl::bench::verdict(ours <= target));
}

// Beside a reference run of the same program: the move p99 at most 1.3 times the reference's.
void print_summary(const char* name, const Figures& f, const Figures* reference, const char* reference_name)
{
    if (!f.ran)
        return;
    std::printf("  %s:\n", name);
    if (reference && reference->ran)
        line((std::string("move p99 / ") + reference_name).c_str(), f.move_p99 / std::max(reference->move_p99, 1e-3),
             1.3, "x");
    std::printf("    %-24s %.2f ms (p50 %.2f ms)\n", "move p99", f.move_p99, f.move_p50);
    line("last on wire", f.last, FRAME_MS, "ms after the end");
    line("rss growth", std::max(f.rss, 0.0), 20.0, "MB");
    if (f.frame_target)
        line("frame p99", f.frame_p99, 33.0, "ms");
    else
        std::printf("    %-24s %.2f ms (one move a frame: the moves' own interval)\n", "frame p99", f.frame_p99);
    std::printf("    %-24s %.3f ms CPU per move, net of idle\n", "GUI thread", f.gui_ms);
}

}  // namespace

int main(int argc, char** argv)
{
    bl::bench::run_workspace_benchmarks(argc, argv);
    std::printf("summary (target / ours, above 1 is better):\n");
    print_summary("64 clients at 30 Hz, 20 s", many_clients, &one_client, "1 client");
    print_summary("1 client at 30 Hz, 20 s", one_client, nullptr, "");
    print_summary("1 client at 2,000 moves/s, 10 s", one_fast_client, nullptr, "");
    print_summary("1024 fixtures, 30 moves/s, 10 s", flood_reference, nullptr, "");
    print_summary("1024 fixtures, 30 moves/s + 1,200 rises/s", rise_flood, &flood_reference, "no rises");
    return 0;
}
