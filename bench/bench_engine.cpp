// DMX engine figures: the standalone tick (build and hand-over) with 16 universes of 512 fixtures x
// 24 attributes, and the time from set_fixture_controls to the datagram on a capture socket. The
// wire figures send to 127.0.0.2 only and run only inside a private network namespace
// (unshare -n, lo up); elsewhere only the build is measured.

#include "dmx/engine/dmx_engine.h"
#include "dmx/local_interfaces.h"
#include "dmx/sacn/e131_packet.h"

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
#include <vector>

namespace {

using bl::dmx::DmxEngine;
using bl::json::Value;

constexpr int UNIVERSES = 16;
constexpr int FIXTURES = 512;
constexpr int ATTRS = 24;  // 21 channels per fixture: pan/tilt 16-bit, the rest 8-bit

bool private_namespace()
{
    const auto all = bl::dmx::list_local_ipv4();
    return std::all_of(all.begin(), all.end(), [](const auto& e) { return e.loopback; });
}

bl::fixture_catalog::FixtureCatalog catalog()
{
    Value attrs = Value::array();
    int ch = 1;
    for (int a = 0; a < ATTRS; ++a) {
        Value attr{{"attr", a == 0 ? "pan" : a == 1 ? "tilt" : a == 2 ? "intensity" : "attr" + std::to_string(a)}, {"coarse", ch}};
        ++ch;
        if (a < 2)
            attr["fine"] = ch++;
        attrs.push_back(attr);
    }
    bl::fixture_catalog::FixtureCatalog c;
    c["big"] = Value{{"fixture_type_id", "big"}, {"modes", Value::array({Value{{"name", "Full"}, {"attributes", attrs}}})}};
    return c;
}

Value patch()
{
    Value rows = Value::array();
    for (int i = 0; i < FIXTURES; ++i)
        rows.push_back(Value{{"fixture_id", "fx" + std::to_string(i)}, {"fixture_type_id", "big"}, {"mode_name", "Full"},
                             {"patch_universe", 1 + i / (FIXTURES / UNIVERSES)}, {"patch_channel", 1 + (i % (FIXTURES / UNIVERSES)) * 16}});
    return Value{{"fixtures", rows}};
}

Value controls(int v)
{
    Value c = Value::object();
    for (int i = 0; i < FIXTURES; ++i) {
        Value attrs = Value::object();
        attrs["pan"] = {{"value", (v + i) & 0xFFFF}, {"invert", false}};
        attrs["tilt"] = {{"value", (v * 3 + i) & 0xFFFF}, {"invert", false}};
        for (int a = 2; a < ATTRS; ++a)
            attrs[a == 2 ? "intensity" : "attr" + std::to_string(a)] = {{"value", (v + a) & 0xFF}};
        c["fx" + std::to_string(i)]["attrs"] = attrs;
    }
    return c;
}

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
    return 0;
}
