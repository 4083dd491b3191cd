// sACN transport figures: the DMX engine's per-pass cost of handing 64 universes to a sender, the
// CPU the sender spends putting them on the wire at 30 frames a second, the parser and the receive
// path, and a console sending 4,400 packets a second (147 universes at 30 fps) to one receiver, with
// the drops counted. Everything goes over lo and only inside a private network namespace; elsewhere
// every benchmark is skipped. Run it as:
//   unshare -n bash -c 'ip link set lo up; ip route add 224.0.0.0/4 dev lo; ./bench_sacn'

#include "dmx/sacn/e131_packet.h"
#include "dmx/sacn/sacn_receiver.h"
#include "dmx/sacn/sacn_sender.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace sacn = bl::dmx::sacn;
namespace e131 = bl::e131;
using clock_type = std::chrono::steady_clock;

bool private_network()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool only_lo = true;
    for (auto* a = list; a; a = a->ifa_next)
        only_lo = only_lo && (a->ifa_flags & IFF_LOOPBACK);
    ::freeifaddrs(list);
    return only_lo;
}

// Linux lets one socket join 20 groups by default (macOS thousands); the receive figures need one
// group per universe on the one shared socket, so the limit is raised inside the private namespace.
bool raise_membership_limit()
{
    std::ofstream("/proc/sys/net/ipv4/igmp_max_memberships") << 4096;
    int limit = 0;
    std::ifstream("/proc/sys/net/ipv4/igmp_max_memberships") >> limit;
    return limit >= 1024;
}

#define REQUIRE_PRIVATE_NETWORK(state)                                                                                 \
    if (!private_network()) {                                                                                          \
        state.SkipWithError("needs a private network namespace whose only interface is lo");                           \
        return;                                                                                                        \
    }                                                                                                                  \
    if (!raise_membership_limit()) {                                                                                   \
        state.SkipWithError("cannot raise net.ipv4.igmp_max_memberships in this namespace");                           \
        return;                                                                                                        \
    }

// CPU time (ns) of this process's thread named `name`, from the scheduler's own account.
std::uint64_t thread_cpu_ns(const std::string& name)
{
    std::uint64_t total = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string base = std::string("/proc/self/task/") + e->d_name;
            std::string comm;
            std::getline(std::ifstream(base + "/comm"), comm);
            if (comm != name)
                continue;
            std::uint64_t ns = 0;
            std::ifstream(base + "/schedstat") >> ns;
            total += ns;
        }
        ::closedir(d);
    }
    return total;
}

std::uint64_t own_cpu_ns()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

std::vector<std::uint8_t> frame(int seed)
{
    std::vector<std::uint8_t> f(512);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(seed + i);
    return f;
}

// The engine's output pass: one send_dmx per universe, 64 universes.
void BM_SendDmx64Universes(benchmark::State& state)
{
    REQUIRE_PRIVATE_NETWORK(state);
    sacn::SacnSender sender(sacn::SacnConfig("127.0.0.1", "multicast", ""));
    auto f = frame(1);
    for (int u = 1; u <= 64; ++u)
        sender.send_dmx(u, f);
    int pass = 0;
    for (auto _ : state) {
        f[0] = static_cast<std::uint8_t>(++pass);
        for (int u = 1; u <= 64; ++u)
            sender.send_dmx(u, f);
    }
    state.counters["universes_per_s"] = benchmark::Counter(64.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendDmx64Universes);

// 64 universes leave at 30 fps for 3 s, fed by an engine-like 33 ms pass; a socket joined to every
// group counts what arrives. CPU is given per wall second for the send thread and the feeding pass.
void BM_Send64UniversesAt30Fps(benchmark::State& state)
{
    REQUIRE_PRIVATE_NETWORK(state);
    constexpr int universes = 64;
    const auto run_for = std::chrono::seconds(3);
    for (auto _ : state) {
        const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        ::setsockopt(sink, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(sink, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        const int big = 4 << 20;
        ::setsockopt(sink, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(sacn::SACN_PORT);
        ::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
        for (int u = 1; u <= universes; ++u) {
            ip_mreq m{};
            ::inet_pton(AF_INET, sacn::_sacn_multicast_ip(u).c_str(), &m.imr_multiaddr);
            ::inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
            ::setsockopt(sink, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
        }
        timeval tv{0, 100000};
        ::setsockopt(sink, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::atomic<bool> counting{true};
        std::atomic<std::uint64_t> received{0};
        std::thread counter([&] {
            char buf[2048];
            while (counting)
                if (::recv(sink, buf, sizeof buf, 0) > 0)
                    ++received;
        });

        std::uint64_t feed_ns = 0;
        std::uint64_t send_ns = 0;
        {
            sacn::SacnSender sender(sacn::SacnConfig("127.0.0.1", "multicast", ""));
            const std::uint64_t send_before = thread_cpu_ns("sACN sender");
            auto f = frame(0);
            const auto start = clock_type::now();
            auto next = start;
            int pass = 0;
            while (clock_type::now() - start < run_for) {
                const std::uint64_t t0 = own_cpu_ns();
                f[0] = static_cast<std::uint8_t>(++pass);
                for (int u = 1; u <= universes; ++u)
                    sender.send_dmx(u, f);
                feed_ns += own_cpu_ns() - t0;
                next += std::chrono::milliseconds(33);
                std::this_thread::sleep_until(next);
            }
            send_ns = thread_cpu_ns("sACN sender") - send_before;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        counting = false;
        counter.join();
        ::close(sink);

        const double seconds = std::chrono::duration<double>(run_for).count();
        state.counters["send_thread_cpu_ms_per_s"] = send_ns / 1e6 / seconds;
        state.counters["feed_cpu_ms_per_s"] = feed_ns / 1e6 / seconds;
        state.counters["packets_per_s"] = received.load() / seconds;
        state.counters["frames_per_s_per_universe"] = received.load() / seconds / universes;
    }
}
BENCHMARK(BM_Send64UniversesAt30Fps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseDataPacket(benchmark::State& state)
{
    e131::DataPacket p;
    p.source_name = "Console";
    p.universe = 7;
    const auto bytes = e131::build_data_packet(p);
    for (auto _ : state) {
        auto parsed = e131::parse_data_packet(bytes);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDataPacket);

// One datagram through a receiver's handler: parse, universe and CID checks, store, callback.
void BM_ReceiverHandlesPacket(benchmark::State& state)
{
    REQUIRE_PRIVATE_NETWORK(state);
    std::set<int> universes;
    for (int u = 1; u <= 147; ++u)
        universes.insert(u);
    std::uint64_t calls = 0;
    sacn::SacnReceiver receiver(sacn::SacnReceiverConfig{.bind_ip = "", .universes = {},
                                                         .ignore_cids = {sacn::CidTuple(std::vector<std::uint8_t>(16, 9))}},
                                [&](int) { ++calls; });
    sacn::SacnReceiver busy(sacn::SacnReceiverConfig{.bind_ip = "", .universes = universes}, [&](int) { ++calls; });
    e131::DataPacket p;
    p.source_name = "Console";
    p.universe = 100;
    const auto bytes = e131::build_data_packet(p);
    const sacn::SacnAddress from{"127.0.0.1", 5568};
    for (auto _ : state)
        busy._on_packet(bytes, from);
    benchmark::DoNotOptimize(calls);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiverHandlesPacket);

// A console sends `rate` packets a second for 3 s over lo's multicast route, one burst of every
// universe per 33 ms frame, to one receiver joined to every group; the frames it announces are counted.
void BM_ReceiveFromConsole(benchmark::State& state)
{
    REQUIRE_PRIVATE_NETWORK(state);
    const int universes = static_cast<int>(state.range(0));
    const auto run_for = std::chrono::seconds(3);
    std::set<int> set;
    for (int u = 1; u <= universes; ++u)
        set.insert(u);
    for (auto _ : state) {
        std::atomic<std::uint64_t> announced{0};
        std::uint64_t sent = 0;
        std::uint64_t recv_ns = 0;
        {
            sacn::SacnReceiver receiver(sacn::SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = set},
                                        [&](int) { announced.fetch_add(1, std::memory_order_relaxed); });
            const int console = ::socket(AF_INET, SOCK_DGRAM, 0);
            in_addr lo{};
            ::inet_pton(AF_INET, "127.0.0.1", &lo);
            ::setsockopt(console, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
            std::vector<std::vector<std::uint8_t>> packets;
            std::vector<sockaddr_in> groups;
            e131::DataPacket p;
            p.cid = e131::Cid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            p.source_name = "Bench Console";
            for (int u = 1; u <= universes; ++u) {
                p.universe = static_cast<std::uint16_t>(u);
                const auto b = e131::build_data_packet(p);
                packets.emplace_back(b.begin(), b.end());
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(sacn::SACN_PORT);
                ::inet_pton(AF_INET, sacn::_sacn_multicast_ip(u).c_str(), &to.sin_addr);
                groups.push_back(to);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::uint64_t recv_before = thread_cpu_ns("sacn-recv");
            const auto start = clock_type::now();
            auto next = start;
            std::uint8_t seq = 0;
            while (clock_type::now() - start < run_for) {
                ++seq;
                for (int i = 0; i < universes; ++i) {
                    packets[i][e131::offset::SEQUENCE] = seq;
                    if (::sendto(console, packets[i].data(), packets[i].size(), 0,
                                 reinterpret_cast<const sockaddr*>(&groups[i]), sizeof groups[i])
                        > 0)
                        ++sent;
                }
                next += std::chrono::microseconds(33333);
                std::this_thread::sleep_until(next);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            recv_ns = thread_cpu_ns("sacn-recv") - recv_before;
            ::close(console);
        }
        const double seconds = std::chrono::duration<double>(run_for).count();
        state.counters["sent_per_s"] = sent / seconds;
        state.counters["received_per_s"] = announced.load() / seconds;
        state.counters["dropped"] = static_cast<double>(sent - std::min<std::uint64_t>(sent, announced.load()));
        state.counters["recv_thread_cpu_ms_per_s"] = recv_ns / 1e6 / seconds;
    }
}
// 147 universes at 30 fps is 4,410 packets a second; 600 (18,000 a second) shows the headroom.
BENCHMARK(BM_ReceiveFromConsole)->Arg(147)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
