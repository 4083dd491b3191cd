// DMX engine figures: the standalone tick (build and hand-over) with 16 universes of 512 fixtures x
// 24 attributes, on transports that drop the frames and on real sACN senders, the intake of one
// tracker's move (the whole map, and only the fixtures it moved), and the time from
// set_fixture_controls to the datagram on a capture socket. The wire figures send to 127.0.0.2 only
// and run only inside a private network namespace (unshare -n, lo up); elsewhere only the build and
// the tick without a wire are measured.

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/transports.h"
#include "dmx/sacn/e131_packet.h"
#include "bench_report.h"
#include "engine_bench_rig.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using bl::dmx::DmxEngine;
using bl::json::Value;

using namespace bl::bench;

// The move's intake as the drive hands it over, per cache state (0 warm, 1 flushed), for the summary.
double update_p50_us[2] = {0.0, 0.0};

Value network()
{
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array({Value{{"name", "All"}, {"enabled", true}, {"direction", "out"}, {"protocol", "sacn"},
                                           {"mode", "unicast"}, {"destination_ip", "127.0.0.2"}, {"local_universe", 1},
                                           {"amount", UNIVERSES}, {"protocol_universe", 1}, {"priority", 100}}});
    return net;
}

void BM_StandaloneBuild(benchmark::State& state)
{
    DmxEngine engine(nullptr, catalog);
    engine.set_patch(patch());
    engine.set_fixture_controls(controls(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(engine._build_local_frames());
    state.counters["universes"] = UNIVERSES;
}
BENCHMARK(BM_StandaloneBuild)->Unit(benchmark::kMicrosecond);

// Transports that take every frame and drop it: the engine's side of a tick, without a socket.
class NullTransports : public bl::dmx::engine::TransportFactory {
    struct Sender : bl::dmx::engine::FrameSender {
        void send(std::int64_t, const bl::dmx::Frame& frame) override { benchmark::DoNotOptimize(frame.data()); }
        void close() override {}
    };
    struct Receiver : bl::dmx::engine::FrameReceiver {
        std::map<int, bl::dmx::Frame> get_frames() const override { return {}; }
        void close() override {}
    };
    struct Discovery : bl::dmx::engine::Discovery {
        void close() override {}
    };
    // No pacer thread: the benchmark's own ticks are the only builds.
    struct NoPacer : bl::dmx::engine::OutputPacer {
        void start(SlotFn, SlotFn) override {}
        void stop() noexcept override {}
        bool running() const noexcept override { return false; }
    };

public:
    std::unique_ptr<bl::dmx::engine::FrameSender> make_sender(const bl::dmx::engine::SenderSpec&) override
    {
        return std::make_unique<Sender>();
    }
    std::unique_ptr<bl::dmx::engine::FrameReceiver> make_receiver(const bl::dmx::engine::ReceiverSpec&,
                                                                  bl::dmx::engine::FrameReceiver::Callback) override
    {
        return std::make_unique<Receiver>();
    }
    std::unique_ptr<bl::dmx::engine::Discovery> make_artnet_discovery(const std::string&, const std::string&,
                                                                      const std::vector<std::int64_t>&) override
    {
        return std::make_unique<Discovery>();
    }
    std::unique_ptr<bl::dmx::engine::OutputPacer> make_pacer() override { return std::make_unique<NoPacer>(); }
    void notify_nic_change(const std::vector<std::string>&, const std::vector<std::string>&,
                           const std::vector<std::string>&) override
    {
    }
};

void BM_StandaloneTickWithoutWire(benchmark::State& state)
{
    DmxEngine engine(nullptr, catalog, std::make_shared<NullTransports>());
    engine.set_patch(patch());
    engine.set_fixture_controls(controls(1));
    engine.set_network_cfg(network());
    for (auto _ : state)
        engine._tick();
    engine.close();
}
BENCHMARK(BM_StandaloneTickWithoutWire)->Unit(benchmark::kMicrosecond);

void BM_StandaloneTick(benchmark::State& state)
{
    if (!private_namespace()) {
        state.SkipWithError("needs a private network namespace (unshare -n)");
        return;
    }
    DmxEngine engine(nullptr, catalog);
    engine.set_patch(patch());
    engine.set_fixture_controls(controls(1));
    engine.set_network_cfg(network());
    for (auto _ : state)
        engine._tick();
    engine.close();
}
BENCHMARK(BM_StandaloneTick)->Unit(benchmark::kMicrosecond);

// One tracking update as the workspace makes it: the whole controls map, 30 times a second.
void BM_SetFixtureControls(benchmark::State& state)
{
    DmxEngine engine(nullptr, catalog);
    engine.set_patch(patch());
    const Value c = controls(5);
    for (auto _ : state)
        engine.set_fixture_controls(c);
}
BENCHMARK(BM_SetFixtureControls)->Unit(benchmark::kMicrosecond);

double median_us(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One tracker of 8 fixtures moves: the drive hands over the whole map with 8 pans and tilts changed.
// Against it, in the same run, a map of a new shape (keys reordered), which rebinds everything as
// every update did before. speedup_x is median against median, above 1 when the move is cheaper.
// With state.range(0) = 1 the caches are flushed before every move (64 MB read), as the main thread
// meets the map after 33 ms of other work.
void BM_SetFixtureControlsMove(benchmark::State& state)
{
    DmxEngine engine(nullptr, catalog);
    engine.set_patch(patch());
    Value c = controls(5);
    engine.set_fixture_controls(c);
    std::vector<double> move_us;
    std::vector<std::uint64_t> other(state.range(0) ? (64u << 20) / sizeof(std::uint64_t) : 0, 1);
    int v = 0;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < other.size(); i += 8)
            sum += other[i];
        benchmark::DoNotOptimize(sum);
        ++v;
        for (int i = 0; i < 8; ++i) {
            auto& attrs = c["fx" + std::to_string(i)]["attrs"];
            attrs["pan"]["value"] = (v * 7 + i) & 0xFFFF;
            attrs["tilt"]["value"] = (v * 3 + i) & 0xFFFF;
        }
        const auto t0 = std::chrono::steady_clock::now();
        engine.set_fixture_controls(c);
        move_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // The whole map rebound: two maps whose fixtures come in opposite orders, alternately.
    Value reversed = Value::object();
    for (int i = FIXTURES - 1; i >= 0; --i)
        reversed["fx" + std::to_string(i)] = c["fx" + std::to_string(i)];
    std::vector<double> full_us;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        engine.set_fixture_controls(i % 2 ? c : reversed);
        full_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    const double move = median_us(move_us);
    const double full = median_us(full_us);
    state.counters["move_p50_us"] = move;
    state.counters["move_p99_us"] = [&] {
        std::sort(move_us.begin(), move_us.end());
        return move_us[std::min(move_us.size() - 1, move_us.size() * 99 / 100)];
    }();
    state.counters["rebind_p50_us"] = full;
    state.counters["speedup_x"] = full / move;
    state.counters["gui_share_30hz_%"] = 100.0 * move / 33333.0;
}
BENCHMARK(BM_SetFixtureControlsMove)->ArgName("cold")->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// One tracker of 8 fixtures moves, as the drive hands it over now: only the 8 fixtures named, the
// whole map beside them. Against it, in the same run and on the same map, the whole map walked in
// place for a move of the same size. speedup_x is median against median (above 1: the update is
// cheaper); target_ratio is the 0.2 ms target over the update's median. With state.range(0) = 1 the
// caches are flushed before every hand-over (64 MB read).
void BM_UpdateFixtureControlsMove(benchmark::State& state)
{
    DmxEngine engine(nullptr, catalog);
    engine.set_patch(patch());
    Value c = controls(5);
    engine.set_fixture_controls(c);
    std::vector<std::string> moved;
    for (int i = 0; i < 8; ++i)
        moved.push_back("fx" + std::to_string(i));
    std::vector<std::uint64_t> other(state.range(0) ? (64u << 20) / sizeof(std::uint64_t) : 0, 1);
    const auto flush = [&] {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < other.size(); i += 8)
            sum += other[i];
        benchmark::DoNotOptimize(sum);
    };
    int v = 0;
    const auto move = [&] {
        ++v;
        for (int i = 0; i < 8; ++i) {
            auto& attrs = c[moved[static_cast<std::size_t>(i)]]["attrs"];
            attrs["pan"]["value"] = (v * 7 + i) & 0xFFFF;
            attrs["tilt"]["value"] = (v * 3 + i) & 0xFFFF;
        }
    };
    using Clock = std::chrono::steady_clock;
    std::vector<double> update_us, whole_us;
    for (auto _ : state) {
        flush();
        move();
        auto t0 = Clock::now();
        engine.update_fixture_controls(c, moved);
        update_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        flush();
        move();
        t0 = Clock::now();
        engine.set_fixture_controls(c);
        whole_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double update = median_us(update_us);
    const double whole = median_us(whole_us);
    std::sort(update_us.begin(), update_us.end());
    state.counters["update_p50_us"] = update;
    state.counters["update_p99_us"] = update_us[std::min(update_us.size() - 1, update_us.size() * 99 / 100)];
    state.counters["whole_p50_us"] = whole;
    state.counters["speedup_x"] = whole / update;
    state.counters["target_ratio"] = 200.0 / update;
    update_p50_us[state.range(0) ? 1 : 0] = update;
}
BENCHMARK(BM_UpdateFixtureControlsMove)->ArgName("cold")->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ControlsToWire(benchmark::State& state)
{
    if (!private_namespace()) {
        state.SkipWithError("needs a private network namespace (unshare -n)");
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(bl::e131::PORT);
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("cannot bind 127.0.0.2:5568");
        ::close(fd);
        return;
    }
    DmxEngine engine(nullptr, catalog);
    engine.set_patch(patch());
    engine.set_network_cfg(network());
    std::vector<double> ms;
    int v = 1;
    std::vector<std::uint8_t> buf(2048);
    for (auto _ : state) {
        v = v % 60000 + 7;
        Value c = Value::object();
        c["fx0"]["attrs"]["pan"] = {{"value", v}, {"invert", false}};
        const auto start = std::chrono::steady_clock::now();
        engine.set_fixture_controls(c);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0) {
                const auto n = ::recv(fd, buf.data(), buf.size(), 0);
                if (n <= 0)
                    break;
                const auto pkt = bl::e131::parse_data_packet(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
                if (pkt && pkt->universe == 1 && pkt->dmx[0] == ((v >> 8) & 255) && pkt->dmx[1] == (v & 255))
                    seen = true;
            }
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    engine.close();
    ::close(fd);
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_ControlsToWire)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nOne tracker's move (8 of 512 fixtures) handed to the engine as the drive does; ratio = target / ours, "
                "above 1 = ours better\n");
    const char* how[2] = {"warm caches", "caches flushed"};
    for (int cold = 0; cold < 2; ++cold)
        if (update_p50_us[cold] > 0)
            std::printf("  %-16s p50 %8.1f us   target < 200 us   ratio %6.1f   %s\n", how[cold], update_p50_us[cold],
                        200.0 / update_p50_us[cold], bl::bench::verdict(update_p50_us[cold] < 200.0));
    return 0;
}
