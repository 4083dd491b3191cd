// The remote tracker server on loopback, measured from outside: client sockets of our own write the
// lines, the main thread runs the event loop as the GUI thread does.
//   move_p50/p99_us     a client's tracker_move written -> its move delivered on the main thread
//                       (the leg from there to the wire is bench_latency's move -> datagram)
//   state_64_us         one runtime-state push (8 trackers, 4 zones) to 64 reading clients, on the
//                       main thread: build, encode, 64 non-blocking sends
//   tick_stuck_us       the same push with one of the 64 clients no longer reading, until it is dropped
//   per_move_p50_us     (the two drag rows) main-thread cost per tracker move of a drag to 64 reading
//                       clients, 8 moves per turn of the event loop: each move pushing the state
//                       (before) beside the workspace's coalesced push, one per turn (after); the
//                       summary gives before/after and the moves per second each could take
// A summary sets each beside its budget as a ratio, budget over ours (above 1: ours better): a move
// within one 33 ms DMX slot, a push and a tick within 2 ms of the 33 ms tick; the drag line sets the
// push per move over the coalesced push. Runs only inside a private network namespace
// (scripts/bench: unshare -n); skips elsewhere.

#include "remote/server.h"
#include "support/free_port.h"
#include "ui/workspace/workspace.h"

#include <QCoreApplication>
#include <QObject>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bl::json::Value;
using Clock = std::chrono::steady_clock;

bool private_namespace()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool only_lo = true;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        only_lo = only_lo && (a->ifa_flags & IFF_LOOPBACK);
    ::freeifaddrs(list);
    return only_lo;
}

struct Client {
    int fd = -1;
    explicit Client(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Client() { ::close(fd); }
    void send(const Value& m)
    {
        const std::string line = bl::remote::encode_line(m);
        (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    void drain()
    {
        char sink[65536];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
};

std::vector<std::string> names(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back("T" + std::to_string(i));
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void run_events_until(const std::function<bool()>& done)
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

Value push_positions(int step)
{
    Value p = Value::object();
    for (int i = 0; i < 8; ++i)
        p["T" + std::to_string(i)] = Value::array({(step % 100) / 100.0, i / 8.0});
    return p;
}

Value zones()
{
    Value z = Value::array();
    for (int i = 0; i < 4; ++i)
        z.push_back(
            Value{{"id", "zone_" + std::to_string(i)},
                  {"name", "Camera " + std::to_string(i)},
                  {"canvas_rect", {{"x", i * 0.25}, {"y", 0.0}, {"w", 0.25}, {"h", 1.0}}},
                  {"video_feed", {{"kind", "rtsp"}, {"rtsp", {{"url", "rtsp://u:p@cam/s"}, {"password", "p"}}}}}});
    return z;
}

struct Figures {
    double move_p50 = 0, move_p99 = 0, state_64 = 0, tick_stuck = 0;
    double drag_per_move = 0, drag_coalesced = 0;
} figures;

void BM_MoveToMainThread(benchmark::State& state)
{
    if (!private_namespace()) {
        state.SkipWithError("needs a private network namespace");
        return;
    }
    bl::remote::RemoteTrackerServer server([] { return names(1); });
    const int port = bl::test::free_tcp_port();
    server.start("127.0.0.1", Value(port));
    QObject receiver;
    std::atomic<int> delivered{0};
    QObject::connect(
        &server, &bl::remote::RemoteTrackerServer::tracker_move_received, &receiver,
        [&](const QString&, const QString&, double, double) { ++delivered; }, Qt::QueuedConnection);
    Client c(port);
    c.send(bl::remote::make_select_tracker_message("T0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.drain();
    std::vector<double> us;
    for (auto _ : state) {
        const int before = delivered;
        const auto t0 = Clock::now();
        c.send(bl::remote::make_tracker_move_message(0.5, 0.5));
        run_events_until([&] { return delivered > before; });
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    figures.move_p50 = percentile(us, 0.50);
    figures.move_p99 = percentile(us, 0.99);
    state.counters["move_p50_us"] = figures.move_p50;
    state.counters["move_p99_us"] = figures.move_p99;
}
BENCHMARK(BM_MoveToMainThread)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A server with 8 trackers and 64 connected clients, read by a thread of their own (all but the
// first when one is stuck).
struct SixtyFourClients {
    bl::remote::ServerLimits limits = [] {
        bl::remote::ServerLimits l;
        l.max_queued_bytes = 256 * 1024;
        return l;
    }();
    bl::remote::RemoteTrackerServer server{[] { return names(8); }, nullptr, limits};
    std::vector<std::unique_ptr<Client>> clients;
    std::atomic<bool> reading{true};
    std::thread drain;

    explicit SixtyFourClients(bool one_stuck)
    {
        server.set_security(Value(64), "");
        const int port = bl::test::free_tcp_port();
        server.start("127.0.0.1", Value(port));
        for (int i = 0; i < 64; ++i)
            clients.push_back(std::make_unique<Client>(port));
        while (server.diagnostics()["client_count"].get<int>() < 64)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        drain = std::thread([this, one_stuck] {
            while (reading)
                for (std::size_t i = one_stuck ? 1 : 0; i < clients.size(); ++i)
                    clients[i]->drain();
        });
    }
    ~SixtyFourClients()
    {
        reading = false;
        drain.join();
    }
};

void push_to_64(benchmark::State& state, bool one_stuck)
{
    if (!private_namespace()) {
        state.SkipWithError("needs a private network namespace");
        return;
    }
    SixtyFourClients rig(one_stuck);
    auto& server = rig.server;
    const Value z = zones();
    std::vector<double> us;
    int step = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        server.set_runtime_state(push_positions(++step), std::nullopt, std::nullopt, z);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double p50 = percentile(us, 0.5);
    (one_stuck ? figures.tick_stuck : figures.state_64) = p50;
    state.counters[one_stuck ? "tick_stuck_p50_us" : "state_64_p50_us"] = p50;
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["clients_left"] = server.diagnostics()["client_count"].get<int>();
}

void BM_StateTo64Clients(benchmark::State& state) { push_to_64(state, false); }
BENCHMARK(BM_StateTo64Clients)->Iterations(3000)->Unit(benchmark::kMicrosecond);

void BM_TickWithAStuckClient(benchmark::State& state) { push_to_64(state, true); }
BENCHMARK(BM_TickWithAStuckClient)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// A drag: every move asks for the state. Per iteration one turn of the event loop with the moves
// that arrived since the last; the main thread's time over the turn, per move.
constexpr int DRAG_MOVES_PER_TURN = 8;

void drag_to_64(benchmark::State& state, bool coalesced)
{
    if (!private_namespace()) {
        state.SkipWithError("needs a private network namespace");
        return;
    }
    SixtyFourClients rig(false);
    const Value z = zones();
    int step = 0;
    const auto push = [&] { rig.server.set_runtime_state(push_positions(step), std::nullopt, std::nullopt, z); };
    bl::CoalescedStore once_per_turn(push, 0, 0);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int m = 0; m < DRAG_MOVES_PER_TURN; ++m) {
            ++step;
            if (coalesced)
                once_per_turn.note_change();
            else
                push();
        }
        do
            QCoreApplication::processEvents();
        while (once_per_turn.pending());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / DRAG_MOVES_PER_TURN);
    }
    const double p50 = percentile(us, 0.5);
    (coalesced ? figures.drag_coalesced : figures.drag_per_move) = p50;
    state.counters["per_move_p50_us"] = p50;
    state.counters["moves_per_s"] = p50 > 0 ? 1e6 / p50 : 0;
}

void BM_DragTo64ClientsPushPerMove(benchmark::State& state) { drag_to_64(state, false); }
BENCHMARK(BM_DragTo64ClientsPushPerMove)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_DragTo64ClientsCoalesced(benchmark::State& state) { drag_to_64(state, true); }
BENCHMARK(BM_DragTo64ClientsCoalesced)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.move_p99 > 0) {
        std::printf("summary (budget / ours, above 1 is better):\n");
        std::printf("  move p99   %.1f  (%.0f us against one 33 ms slot)\n", 33000.0 / figures.move_p99,
                    figures.move_p99);
        std::printf("  push 64    %.1f  (%.0f us against 2 ms)\n", 2000.0 / std::max(1.0, figures.state_64),
                    figures.state_64);
        std::printf("  tick stuck %.1f  (%.0f us against 2 ms)\n", 2000.0 / std::max(1.0, figures.tick_stuck),
                    figures.tick_stuck);
    }
    if (figures.drag_coalesced > 0)
        std::printf("  drag 64    %.1f  (%.1f us a move coalesced against %.1f us a move pushing each, %d moves a "
                    "turn; %.0f moves/s against %.0f)\n",
                    figures.drag_per_move / figures.drag_coalesced, figures.drag_coalesced, figures.drag_per_move,
                    DRAG_MOVES_PER_TURN, 1e6 / figures.drag_coalesced,
                    figures.drag_per_move > 0 ? 1e6 / figures.drag_per_move : 0.0);
    return 0;
}
