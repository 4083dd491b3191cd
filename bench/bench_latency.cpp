// From a tracker move to the wire, measured from outside the engine: the engine and its real senders
// in process, a capture socket on 127.0.0.x as the node, and moves of one tracker (8 fixtures of the
// 512-fixture show, handed over as the drive does: the whole map, with the 8 fixtures named as the
// ones that changed) at random phases of the
// output grid, never in step with the last packet. The datagram that first carries the new pan is
// stamped by the kernel (SO_TIMESTAMPNS).
//
// Per protocol, idle and with 8 busy cores, and with the main thread busy after every move storing
// the show's large tracking section as the workspace does (a copy and set_section):
//   lat_p50/p99/max_ms   move -> first datagram with the new pan
//   proc_p99_ms          the processing part: update_fixture_controls, plus the carrying slot -> datagram
//   ivl_err_p50/p99/max_us  |interval between packets of universe 1 - 1/30 s|
//   unsent_builds        builds that never reached the wire (superseded before a slot sent them)
//   heartbeats           slots that re-sent the last frames because no build came within the grace
//   built_ahead          slots that sent the build made just before them (no change came in between)
//   copy_p50_ms, set_section_p50_ms  the main thread's work after each move, in the busy-main runs
//   moves_redone         moves made again in a later period because the machine held the main thread
//                        more than 0.25 ms past the phase (on a loaded machine, mostly just before a
//                        slot, which would skew the phases toward the long waits)
// A summary at the end sets each figure beside its target as a ratio, target over ours for times
// (above 1: ours better). Runs only inside a private network namespace (scripts/bench: unshare -n);
// skips elsewhere.

#include "core/project_io.h"
#include "dmx/artnet/protocol.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/output_clock.h"
#include "dmx/sacn/e131_packet.h"
#include "bench_report.h"
#include "engine_bench_rig.h"

#include <QCoreApplication>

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
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bl::dmx::DmxEngine;
using bl::dmx::OutputClock;
using bl::json::Value;
using namespace bl::bench;
using Clock = std::chrono::steady_clock;

constexpr int MOVES = 300;
constexpr int MOVED_FIXTURES = 8;
constexpr auto MAX_MOVE_DELAY = std::chrono::microseconds(250);
constexpr int MAX_MOVE_ATTEMPTS = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double pct(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Kernel receive stamps (realtime) as steady-clock times.
Clock::time_point steady_from_realtime(const timespec& rt)
{
    timespec now_rt{};
    ::clock_gettime(CLOCK_REALTIME, &now_rt);
    const auto steady_now = Clock::now();
    const auto age =
        std::chrono::seconds(now_rt.tv_sec - rt.tv_sec) + std::chrono::nanoseconds(now_rt.tv_nsec - rt.tv_nsec);
    return steady_now - std::chrono::duration_cast<Clock::duration>(age);
}

// The node: takes every datagram, keeps the stamps of universe 1 and notes when the awaited pan shows.
// It binds the destination address the engine's output row names. The engine's Art-Net endpoint holds
// 0.0.0.0:6454 with SO_REUSEADDR and SO_REUSEPORT, so the node must share the port the same way (a
// node without them keeps the endpoint from binding, and nothing is sent at all); the kernel then
// hands the unicast datagrams to the node, the more specific bind.
class CaptureNode {
public:
    CaptureNode(const char* ip, int port, bool artnet) : artnet_(artnet)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (ok_)
            thread_ = std::thread([this] { run(); });
    }
    ~CaptureNode()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    void await(int pan)
    {
        seen_ = false;
        awaited_ = pan;
    }
    bool seen() const { return seen_.load(); }
    Clock::time_point seen_at() const { return Clock::time_point(Clock::duration(seen_at_.load())); }
    std::vector<Clock::time_point> take_stamps()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(stamps_, {});
    }

private:
    void run()
    {
        std::vector<std::uint8_t> buf(2048);
        char control[256];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            iovec iov{buf.data(), buf.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const auto n = ::recvmsg(fd_, &msg, 0);
            if (n <= 0)
                continue;
            Clock::time_point at = Clock::now();
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                    at = steady_from_realtime(*reinterpret_cast<const timespec*>(CMSG_DATA(c)));
            int pan = -1;
            if (artnet_) {
                namespace an = bl::dmx::artnet;
                if (n >= static_cast<ssize_t>(an::ARTNET_HEADER_LEN + 2) &&
                    std::memcmp(buf.data(), an::ARTNET_ID.data(), an::ARTNET_ID.size()) == 0 &&
                    (buf[8] | (buf[9] << 8)) == an::OP_OUTPUT_DMX && buf[14] == 1 && buf[15] == 0)
                    pan = (buf[an::ARTNET_HEADER_LEN] << 8) | buf[an::ARTNET_HEADER_LEN + 1];
            } else if (const auto pkt = bl::e131::parse_data_packet({buf.data(), static_cast<std::size_t>(n)});
                       pkt && pkt->universe == 1) {
                pan = (pkt->dmx[0] << 8) | pkt->dmx[1];
            }
            if (pan < 0)
                continue;
            {
                std::lock_guard lock(mutex_);
                stamps_.push_back(at);
            }
            if (!seen_ && pan == awaited_.load()) {
                seen_at_ = at.time_since_epoch().count();
                seen_ = true;
            }
        }
    }

    bool artnet_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> awaited_{-1};
    std::atomic<bool> seen_{false};
    std::atomic<Clock::rep> seen_at_{0};
    std::mutex mutex_;
    std::vector<Clock::time_point> stamps_;
    std::thread thread_;
};

class BusyCores {
public:
    explicit BusyCores(int n)
    {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~BusyCores()
    {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void spin_events_until(Clock::time_point t)
{
    while (Clock::now() < t)
        QCoreApplication::processEvents();
}

// One run's figures, for the summary.
struct Run {
    std::string name;
    double lat_p50 = 0, lat_p99 = 0, lat_max = 0, proc_p99 = 0;
    double ivl_p50 = 0, ivl_p99 = 0, ivl_max = 0;
    double unsent = 0, builds = 0, moves = 0, seen = 0, redone = 0;
    double copy_p50 = -1, set_section_p50 = -1;
};
std::vector<Run>& runs()
{
    static std::vector<Run> r;
    return r;
}

// state.range(0): 0 sACN, 1 Art-Net; state.range(1): busy cores; state.range(2): 1 when the main
// thread stores the tracking section after every move.
void BM_TrackerMoveToWire(benchmark::State& state)
{
    if (!private_namespace()) {
        state.SkipWithError("needs a private network namespace (unshare -n)");
        return;
    }
    const bool artnet = state.range(0) == 1;
    const bool busy_main = state.range(2) == 1;
    const char* node_ip = artnet ? "127.0.0.3" : "127.0.0.2";
    CaptureNode node(node_ip, artnet ? bl::dmx::artnet::ARTNET_PORT : bl::e131::PORT, artnet);
    if (!node.ok()) {
        state.SkipWithError("cannot bind the capture socket");
        return;
    }
    // The workspace's store on every tracking change: the section copied out of the page, then set.
    bl::Project project = bl::Project::new_empty();
    Value section[2] = {tracking_section(), tracking_section()};
    section[1]["calibration"]["fx199"]["zone-7"]["points"][23]["pan"] = 1.5;
    project.set_section("tracking", section[0]);
    std::vector<double> copy_ms, store_ms;

    DmxEngine engine(nullptr, catalog);
    QObject::connect(&engine, &DmxEngine::send_error,
                     [](const QString& e) { std::fprintf(stderr, "engine: %s\n", e.toUtf8().constData()); });
    engine.set_patch(patch());
    Value controls_map = controls(1);
    engine.set_fixture_controls(controls_map);
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array({Value{{"name", "All"},
                                           {"enabled", true},
                                           {"direction", "out"},
                                           {"protocol", artnet ? "artnet" : "sacn"},
                                           {"mode", "unicast"},
                                           {"destination_ip", node_ip},
                                           {"local_universe", 1},
                                           {"amount", UNIVERSES},
                                           {"protocol_universe", 1},
                                           {"priority", 100}}});
    engine.set_network_cfg(net);
    spin_events_until(Clock::now() + std::chrono::milliseconds(300));

    BusyCores busy(static_cast<int>(state.range(1)));
    spin_events_until(Clock::now() + std::chrono::milliseconds(200));
    node.take_stamps();
    const auto ticks0 = engine._tick_count();
    const auto prebuilt0 = engine._prebuilt_count();
    const auto stats0 = engine._pacing_stats();

    // Phases spread evenly over one period, in random order: a median free of sampling luck.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    std::vector<double> phases;
    for (int i = 0; i < MOVES; ++i)
        phases.push_back((i + jitter(rng)) / MOVES);
    std::shuffle(phases.begin(), phases.end(), rng);

    const OutputClock& grid = bl::dmx::output_clock();
    std::vector<double> latency, processing, set_cost, build_done, wire_after_build;
    std::vector<std::string> moved;
    for (int f = 0; f < MOVED_FIXTURES; ++f)
        moved.push_back("fx" + std::to_string(f));
    int pan = 1000;
    int redone = 0;
    for (auto _ : state) {
        for (double phase : phases) {
            // A move the machine held back past its phase (the main thread waiting for a core) is made
            // again in a later period: the phases stay spread evenly, as the figures assume.
            Clock::time_point t0;
            for (int attempt = 0;; ++attempt) {
                const std::int64_t k = grid.slot_at_or_after(Clock::now()) + 1;
                const auto target =
                    grid.slot_time(k) + std::chrono::duration_cast<Clock::duration>(OutputClock::PERIOD * phase);
                spin_events_until(target);
                pan = pan % 60000 + 17;
                for (const std::string& id : moved)
                    controls_map[id]["attrs"]["pan"]["value"] = pan;
                node.await(pan);
                t0 = Clock::now();
                if (t0 - target <= MAX_MOVE_DELAY || attempt == MAX_MOVE_ATTEMPTS)
                    break;
                ++redone;
            }
            engine.update_fixture_controls(controls_map, moved);
            const auto t1 = Clock::now();
            const auto ticks_before = engine._tick_count();
            Clock::time_point tick_done{};
            if (busy_main) {
                const auto c0 = Clock::now();
                Value copy = section[store_ms.size() % 2];
                const auto c1 = Clock::now();
                project.set_section("tracking", std::move(copy));
                copy_ms.push_back(ms(c1 - c0));
                store_ms.push_back(ms(Clock::now() - c1));
            }
            while (!node.seen() && Clock::now() - t0 < std::chrono::seconds(1)) {
                QCoreApplication::processEvents();
                if (tick_done == Clock::time_point{} && engine._tick_count() != ticks_before)
                    tick_done = Clock::now();
            }
            if (!node.seen())
                continue;
            const auto carrying_slot = grid.slot_time(grid.slot_at_or_after(t1));
            latency.push_back(ms(node.seen_at() - t0));
            processing.push_back(ms(node.seen_at() - carrying_slot) + ms(t1 - t0));
            set_cost.push_back(ms(t1 - t0));
            if (tick_done != Clock::time_point{}) {
                build_done.push_back(ms(tick_done - carrying_slot));
                wire_after_build.push_back(ms(node.seen_at() - tick_done));
            }
        }
    }
    const auto stats = engine._pacing_stats();
    const auto ticks = engine._tick_count() - ticks0;
    const auto prebuilt = engine._prebuilt_count() - prebuilt0;
    const auto stamps = node.take_stamps();
    engine.close();

    std::vector<double> ivl_err;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        ivl_err.push_back(std::abs(ms(stamps[i] - stamps[i - 1]) - ms(OutputClock::PERIOD)) * 1000.0);

    Run run;
    run.name = std::string(artnet ? "Art-Net" : "sACN") + (state.range(1) ? ", 8 busy cores" : ", idle") +
               (busy_main ? ", main thread storing the tracking section" : "");
    run.lat_p50 = pct(latency, 0.50);
    run.lat_p99 = pct(latency, 0.99);
    run.lat_max = pct(latency, 1.0);
    run.proc_p99 = pct(processing, 0.99);
    run.ivl_p50 = pct(ivl_err, 0.50);
    run.ivl_p99 = pct(ivl_err, 0.99);
    run.ivl_max = pct(ivl_err, 1.0);
    run.unsent = static_cast<double>(stats.superseded - stats0.superseded);
    run.builds = static_cast<double>(ticks);
    run.moves = static_cast<double>(MOVES);
    run.seen = static_cast<double>(latency.size());
    run.redone = redone;
    if (busy_main) {
        run.copy_p50 = pct(copy_ms, 0.50);
        run.set_section_p50 = pct(store_ms, 0.50);
        state.counters["copy_p50_ms"] = run.copy_p50;
        state.counters["set_section_p50_ms"] = run.set_section_p50;
    }
    runs().push_back(run);

    state.counters["moves_seen"] = static_cast<double>(latency.size());
    state.counters["moves_redone"] = redone;
    state.counters["lat_p50_ms"] = pct(latency, 0.50);
    state.counters["lat_p99_ms"] = pct(latency, 0.99);
    state.counters["lat_max_ms"] = pct(latency, 1.0);
    state.counters["proc_p50_ms"] = pct(processing, 0.50);
    state.counters["proc_p99_ms"] = pct(processing, 0.99);
    state.counters["set_p50_ms"] = pct(set_cost, 0.50);
    state.counters["set_p99_ms"] = pct(set_cost, 0.99);
    state.counters["built_p50_ms"] = pct(build_done, 0.50);
    state.counters["sent_p50_ms"] = pct(wire_after_build, 0.50);
    state.counters["ivl_err_p50_us"] = pct(ivl_err, 0.50);
    state.counters["ivl_err_p99_us"] = pct(ivl_err, 0.99);
    state.counters["ivl_err_max_us"] = pct(ivl_err, 1.0);
    state.counters["builds"] = static_cast<double>(ticks);
    state.counters["built_ahead"] = static_cast<double>(prebuilt);
    state.counters["unsent_builds"] = static_cast<double>(stats.superseded - stats0.superseded);
    state.counters["heartbeats"] = static_cast<double>(stats.heartbeats - stats0.heartbeats);
}
BENCHMARK(BM_TrackerMoveToWire)
    ->ArgNames({"artnet", "busy", "main"})
    ->Args({0, 0, 0})
    ->Args({0, 8, 0})
    ->Args({1, 0, 0})
    ->Args({1, 8, 0})
    ->Args({0, 0, 1})
    ->Args({1, 8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The machine's load average over the last minute; other work on the machine moves the figures.
double load_now()
{
    double load[1] = {0.0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// Each figure beside its target, measured in this run. Times: ratio = target / ours, so above 1 is
// ours better and 1 is exactly on the target.
void print_summary(double load_at_start)
{
    const auto line = [](const char* what, double ours, double target, bool below) {
        const bool met = below ? ours < target : ours <= target;
        std::printf("  %-34s %8.2f ms   target %s %5.1f ms   ratio %5.2f   %s\n", what, ours,
                    below ? "< " : "<=", target, ours > 0 ? target / ours : 0.0, verdict(met));
    };
    std::printf("\nTracker move -> wire, %d moves at random phases of the 30 Hz grid per run; ratio = target / ours, "
                "above 1 = ours better\n",
                MOVES);
    std::printf("machine load average (1 min): %.2f at the start, %.2f at the end\n", load_at_start, load_now());
    for (const Run& r : runs()) {
        std::printf("%s (%.0f of %.0f moves seen; %.0f made again, held back past their phase by the machine):\n",
                    r.name.c_str(), r.seen, r.moves, r.redone);
        line("move -> wire p50", r.lat_p50, 17.0, false);
        line("move -> wire p99", r.lat_p99, 34.0, false);
        line("processing (move -> socket) p99", r.proc_p99, 1.0, true);
        std::printf("  %-34s %8.0f of %.0f builds   target 0   %s\n", "builds that never left", r.unsent, r.builds,
                    verdict(r.unsent == 0));
        std::printf("  %-34s max %.2f ms\n", "move -> wire", r.lat_max);
        std::printf("  %-34s p50 %.0f / p99 %.0f / max %.0f us (measured only)\n", "interval error", r.ivl_p50,
                    r.ivl_p99, r.ivl_max);
        if (r.set_section_p50 >= 0)
            std::printf("  %-34s copy %.1f ms + set_section %.1f ms after every move, on the main thread; "
                        "one 30 Hz frame is 33.3 ms\n",
                        "tracking section stored", r.copy_p50, r.set_section_p50);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const double load_at_start = load_now();
    benchmark::RunSpecifiedBenchmarks();
    print_summary(load_at_start);
    benchmark::Shutdown();
    return 0;
}
