// Remote clients loading the running workspace, measured from outside as an operator would see it:
// the real workspace with its main window and QML canvas (offscreen), a show of 64 trackers with
// one 16-bit head each sent as Art-Net to a capture socket on 127.0.0.2, and loopback clients of
// our own that select a tracker each and move it. Every move is a position of its own, so the
// capture reads back from pan and tilt which move a datagram carries.
//   64 clients at 30 Hz for 20 s (1,920 moves/s), and one client at 2,000 moves/s for 10 s:
//   move_p50/p99_ms  a move written -> the first datagram carrying it or a later move of its client
//   last_ms          the end of the run (the last move written) -> every client's last move on the wire
//   rss_growth_mb    resident memory after the run (and a second of rest) less before the clients came
//   frame_p99_ms     intervals between the main window's frames while the crosses move
//   unseen           moves never covered by a datagram (a client whose last move never arrived)
// A summary sets each beside its target, target over ours (above 1: ours better): move p99 50 ms,
// last 33.3 ms (one frame), RSS growth 50 MB, frame p99 33 ms. Runs only inside a private network
// namespace (scripts/bench: unshare -n); skips elsewhere.

#include "bench_report.h"
#include "core/project_io.h"
#include "core/sections.h"
#include "remote/remote_test_client.h"
#include "support/artnet_capture.h"
#include "support/free_port.h"
#include "support/test_env.h"
#include "ui/workspace/workspace.h"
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
using bl::test::RemoteTestClient;

constexpr int TRACKERS = 64;
constexpr int CHANNELS = 5;  // pan, pan fine, tilt, tilt fine, intensity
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

double rss_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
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

Value calibration(int fixtures)
{
    Value data = Value::object();
    Value done = Value::array();
    for (int i = 0; i < fixtures; ++i) {
        const std::string id = "F" + std::to_string(i);
        data[id] = Value{{"0", {10000, 10000}}, {"1", {50000, 10000}}, {"2", {10000, 50000}}, {"3", {50000, 50000}}};
        done.push_back(id);
    }
    return Value{{"mesh_points", Value::array({Value::array({0, 0}), Value::array({1, 0}), Value::array({0, 1}),
                                               Value::array({1, 1})})},
                 {"calib_data", data},
                 {"completed_fixtures", done}};
}

// 64 trackers, one 16-bit head each, on universe 1 to 127.0.0.2; the remote server on 127.0.0.1.
void write_show(const std::string& file, int control_port)
{
    Value tracking = bl::sections::default_tracking_section();
    Value patch = Value::array();
    for (int i = 0; i < TRACKERS; ++i) {
        const std::string t = "T" + std::to_string(i);
        const std::string f = "F" + std::to_string(i);
        tracking["trackers"].push_back(t);
        tracking["assignments"][f] = t;
        patch.push_back(Value{{"fixture_id", f},
                              {"name", "Spot " + std::to_string(i)},
                              {"fixture_type_id", "mh"},
                              {"mode_name", "16bit"},
                              {"channels", CHANNELS},
                              {"patch_universe", 1},
                              {"patch_channel", 1 + CHANNELS * i}});
    }
    tracking["calibration"] = calibration(TRACKERS);
    const Value net = bl::test::loopback_artnet_output(ARTNET_UNIVERSE);
    Value remote = bl::default_remote_section();
    remote["enabled"] = true;
    remote["control_port"] = control_port;
    remote["bind_ip"] = "127.0.0.1";
    remote["max_clients"] = TRACKERS;
    bl::Project p = bl::Project::new_empty();
    p.set_section("network", net);
    p.set_section("fixture_library", Value::array({Value::parse(R"({"fixture_type_id": "mh", "manufacturer": "Acme",
        "model": "Head", "modes": [{"name": "16bit", "channels": 5, "attributes": [
        {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
        {"attr": "intensity", "coarse": 5}]}]})")}));
    p.set_section("patch", Value{{"fixtures", patch}});
    p.set_section("tracking", tracking);
    p.set_section("zones", Value::array({Value{{"id", "stage"},
                                               {"name", "Stage"},
                                               {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                               {"canvas_z", 0},
                                               {"rotation_deg", 0.0},
                                               {"calibration", calibration(TRACKERS)}}}));
    p.set_section("remote", remote);
    p.save(file);
}

class FixedChoice final : public bl::FileDialogs {
public:
    QString open_file(const QString&, const QString&, const QString&) override { return file; }
    QString save_file(const QString&, const QString&, const QString&) override { return file; }
    QString file;
};

// Runs the event loop as the program does (exec), checking `done` every 5 ms.
bool run_until(const std::function<bool()>& done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// What a client was sent, read and dropped, as a client keeps reading.
void drain(RemoteTestClient& client)
{
    char sink[65536];
    while (::recv(client.fd(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

// The node on 127.0.0.2: every datagram stamped as it is taken, each fixture's step read back.
class Capture {
public:
    explicit Capture(int clients, int steps)
        : sent_(static_cast<std::size_t>(clients) * steps), seen_(static_cast<std::size_t>(clients), -1),
          first_at_(static_cast<std::size_t>(clients) * steps, 0), clients_(clients), steps_(steps)
    {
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
                if (n < 18 + CHANNELS * clients_ || std::memcmp(buf, "Art-Net", 7) != 0 || buf[8] != 0x00 ||
                    buf[9] != 0x50 || (buf[14] | (buf[15] << 8)) != ARTNET_UNIVERSE)
                    continue;
                ++frames_;
                std::lock_guard g(lock_);
                for (int c = 0; c < clients_; ++c) {
                    const std::uint8_t* d = buf + 18 + CHANNELS * c;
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

    std::vector<std::atomic<std::int64_t>> sent_;
    std::vector<int> seen_;
    std::vector<std::int64_t> first_at_;
    int clients_;
    int steps_;
    int fd_ = -1;
    bool ok_ = false;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::thread thread_;
};

struct Figures {
    double move_p50 = 0, move_p99 = 0, last = 0, rss = 0, frame_p99 = 0;
    std::size_t unseen = 0;
    bool ran = false;
};
Figures many_clients, one_fast_client;

void run_load(benchmark::State& state, int clients, double moves_per_second_each, double seconds, Figures& out)
{
    if (!bl::test::in_private_network_namespace()) {
        state.SkipWithError("needs a private network namespace (scripts/bench runs one)");
        return;
    }
    const int steps = static_cast<int>(moves_per_second_each * seconds);
    if (steps > COLUMNS * ROWS) {
        state.SkipWithError("more moves than positions");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::string file = dir.filePath("load.blm").toStdString();
        const int port = bl::test::free_tcp_port();
        write_show(file, port);
        Capture capture(clients, steps);
        if (!capture.ok()) {
            state.SkipWithError("could not listen on 127.0.0.2:6454");
            return;
        }
        auto ws = std::make_unique<bl::ServerQmlWorkspace>(static_cast<QApplication*>(QCoreApplication::instance()));
        auto dialogs = std::make_unique<FixedChoice>();
        dialogs->file = QString::fromStdString(file);
        ws->set_file_dialogs(std::move(dialogs));
        ws->build_engine();
        auto* window = qobject_cast<QQuickWindow*>(ws->window());
        if (!window || !run_until([&] { return window->isExposed(); }, 20000)) {
            state.SkipWithError("the main window did not show");
            return;
        }
        ws->fileOpen();
        if (!run_until([&] { return ws->remote_server()->is_running() && capture.frames() > 10; }, 20000)) {
            state.SkipWithError("the show did not start the remote server and the output");
            ws->shutdown();
            return;
        }

        std::vector<std::unique_ptr<RemoteTestClient>> socks;
        bool selected = true;
        for (int i = 0; i < clients && selected; ++i) {
            socks.push_back(std::make_unique<RemoteTestClient>(port));
            socks.back()->send(bl::remote::make_select_tracker_message("T" + std::to_string(i)));
            selected = socks.back()->read_until("ack").value("message", "") == "tracker:T" + std::to_string(i);
        }
        if (!selected) {
            state.SkipWithError("not every client got its tracker");
            ws->shutdown();
            return;
        }
        run_until([] { return false; }, 1000);
        const double rss_before = rss_mb();

        // The clients read what the server sends them all along, as a client does.
        std::atomic<bool> running{true};
        std::thread reader([&] {
            while (running) {
                for (auto& s : socks)
                    drain(*s);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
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
        // Each client on its own phase of the period, never in step with the others.
        std::atomic<std::int64_t> end_ns{0};
        std::thread writer([&] {
            const double period_ns = 1e9 / moves_per_second_each;
            const std::int64_t t0 = now_ns() + 10'000'000;
            for (int s = 0; s < steps; ++s)
                for (int c = 0; c < clients; ++c) {
                    const auto at = t0 + static_cast<std::int64_t>((s + double(c) / clients) * period_ns);
                    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(at)));
                    const auto [x, y] = step_position(s);
                    capture.note_sent(c, s, now_ns());
                    socks[static_cast<std::size_t>(c)]->send(bl::remote::make_tracker_move_message(x, y));
                }
            end_ns = now_ns();
        });
        run_until([&] { return end_ns.load() != 0; }, static_cast<int>(seconds * 1000) + 30000);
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
        QObject::disconnect(swapped);
        running = false;
        reader.join();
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
        out.move_p50 = percentile(lat, 0.50);
        out.move_p99 = percentile(lat, 0.99);
        out.unseen = static_cast<std::size_t>(clients) * steps - lat.size();
        out.last = missing ? 1e9 : static_cast<double>(last_on_wire - end_ns.load()) / 1e6;
        out.rss = rss_after - rss_before;
        out.frame_p99 = percentile(frame_ms, 0.99);
        state.counters["move_p50_ms"] = out.move_p50;
        state.counters["move_p99_ms"] = out.move_p99;
        state.counters["last_ms"] = missing ? -1.0 : out.last;
        state.counters["rss_growth_mb"] = out.rss;
        state.counters["frame_p99_ms"] = out.frame_p99;
        state.counters["frames"] = static_cast<double>(frame_ms.size());
        state.counters["unseen"] = static_cast<double>(out.unseen);
        socks.clear();
        ws->shutdown();
        ws.reset();
        QCoreApplication::processEvents();
    }
}

void BM_SixtyFourClientsAtThirtyHertz(benchmark::State& state) { run_load(state, TRACKERS, 30.0, 20.0, many_clients); }
BENCHMARK(BM_SixtyFourClientsAtThirtyHertz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OneClientAtTwoThousandPerSecond(benchmark::State& state) { run_load(state, 1, 2000.0, 10.0, one_fast_client); }
BENCHMARK(BM_OneClientAtTwoThousandPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void print_summary(const char* name, const Figures& f)
{
    if (!f.ran)
        return;
    const auto line = [](const char* what, double ours, double target, const char* unit) {
        std::printf("    %-14s %6.2f  (%.1f %s against %.1f: %s)\n", what, target / std::max(ours, 1e-3), ours, unit,
                    target, bl::bench::verdict(ours <= target));
    };
    std::printf("  %s:\n", name);
    line("move p99", f.move_p99, 50.0, "ms");
    line("last on wire", f.last, FRAME_MS, "ms after the end");
    line("rss growth", std::max(f.rss, 0.0), 50.0, "MB");
    line("frame p99", f.frame_p99, 33.0, "ms");
}

}  // namespace

int main(int argc, char** argv)
{
    bl::bench::run_workspace_benchmarks(argc, argv);
    if (many_clients.ran || one_fast_client.ran)
        std::printf("summary (target / ours, above 1 is better):\n");
    print_summary("64 clients at 30 Hz, 20 s", many_clients);
    print_summary("1 client at 2,000 moves/s, 10 s", one_fast_client);
    return 0;
}
