// Art-Net transport figures, all on loopback inside a private network namespace (run under
// `unshare -n` with lo up; the socket benchmarks refuse to run where other interfaces exist):
//   - the cost of one transmit tick for 64 universes sent to 2 targets each;
//   - the interval jitter of the 30 Hz grid over 10 s, from kernel receive timestamps;
//   - the receive rate the endpoint and a receiver sustain without dropping a datagram.

#include "dmx/artnet/artnet.h"
#include "dmx/artnet/registries.h"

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
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bl::dmx::artnet;
using Clock = std::chrono::steady_clock;

// Every address entry has to carry the loopback flag, tested by flag and not by name. A failed
// query counts as "not private", so the socket benchmarks skip instead of sending onto an unknown
// network.
bool only_loopback()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool ok = true;
    for (auto* a = list; a; a = a->ifa_next)
        ok = ok && (a->ifa_flags & IFF_LOOPBACK);
    ::freeifaddrs(list);
    return ok;
}

// A macro and not a function, because its return has to leave the benchmark itself. It belongs
// before the first socket is opened.
#define REQUIRE_PRIVATE_NETWORK(state)                                                                    \
    if (!only_loopback()) {                                                                               \
        state.SkipWithError("needs a private network namespace with only lo (run under unshare -n)");   \
        return;                                                                                           \
    }

class Udp {
public:
    // An rcvbuf of 0 keeps the system's default size, and port 0 lets the kernel pick a free port.
    // The reuse options must be set before bind, which is when they are checked.
    Udp(const char* ip, int port, int rcvbuf = 0, bool timestamps = false)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        if (rcvbuf)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        if (timestamps)
            ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error(std::string("bind ") + ip + ": " + std::strerror(errno));
    }
    ~Udp() { ::close(fd_); }
    int fd() const { return fd_; }

    // The result of sendto is ignored, so a datagram the kernel refuses still counts as sent for
    // the caller and ends up among the drops.
    void send_to(const char* ip, int port, const Bytes& data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    // Kernel receive time in seconds of the next datagram, or a negative value on time-out.
    double recv_stamp(int timeout_ms, std::uint8_t* first_bytes, std::size_t n) const
    {
        pollfd p{fd_, POLLIN, 0};
        // Zero means time-out and a negative result means an error; callers see both as -1.
        if (::poll(&p, 1, timeout_ms) <= 0)
            return -1.0;
        std::uint8_t buf[2048];
        // The CMSG macros read cmsghdr structures straight out of this buffer, hence the
        // alignment.
        alignas(cmsghdr) char control[256];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        // recvmsg overwrites this field with the length it used, so it has to be set again for
        // each call.
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd_, &msg, 0) < 0)
            return -1.0;
        // Copies n bytes whatever the datagram's length, so n must not exceed the 2048 bytes of
        // buf.
        std::memcpy(first_bytes, buf, n);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts;
                // Copied and not cast, as the payload of a control message need not be aligned for
                // a timespec.
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                // At present-day epoch values a double resolves about 0.24 microseconds, fine
                // enough for deviations reported in microseconds.
                return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
            }
        }
        // A datagram without a timestamp looks like a time-out, so the socket must have been made
        // with timestamps on.
        return -1.0;
    }

private:
    int fd_ = -1;
};

// A ramp starting at seed and wrapping at 256, so neighbouring universes carry different data:
// seed 1 at index 255 gives 256, stored as 0.
bl::dmx::Frame frame_of(int seed)
{
    bl::dmx::Frame f;
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(seed + i);
    return f;
}

// Nearest rank, without interpolation: for 10 values and p = 0.5, 9 * 0.5 + 0.5 = 5 picks index 5
// of the sorted values. Taken by value because it sorts; an empty input gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const auto idx = static_cast<std::size_t>(std::clamp(p * (v.size() - 1) + 0.5, 0.0, double(v.size() - 1)));
    return v[idx];
}

// 64 universes, each with two subscribed nodes: 64 packets built and 128 datagrams sent per tick.
void BM_SendTick64Universes2Targets(benchmark::State& state)
{
    REQUIRE_PRIVATE_NETWORK(state);
    Udp sink_a("127.0.0.2", ARTNET_PORT, 4096);  // small buffers: the sinks drop, nobody reads them
    Udp sink_b("127.0.0.3", ARTNET_PORT, 4096);
    std::map<std::int64_t, std::set<std::string>> subs;
    for (int u = 0; u < 64; ++u)
        subs[u] = {"127.0.0.2", "127.0.0.3"};
    // The subscribers are registered by local address, apart from the sender object, so they are
    // set back to empty at the end and do not carry over into the next benchmark.
    _set_subscribers("127.0.0.1", subs);
    ArtNetSender sender(ArtNetConfig{"127.0.0.1", "broadcast", "", 0});
    for (int u = 0; u < 64; ++u)
        sender.send_dmx(frame_of(u), u);
    const auto t0 = Clock::now();
    for (auto _ : state)
        sender._send_current_frames_once();
    const double per_tick = std::chrono::duration<double>(Clock::now() - t0).count() / state.iterations();
    state.counters["datagrams/s"] = benchmark::Counter(128.0 * state.iterations(), benchmark::Counter::kIsRate);
    // A tick of 1 ms would show as about 3 percent.
    state.counters["budget_%"] = 100.0 * per_tick / DMX_FIXED_INTERVAL_S;  // share of one 33.3 ms interval
    sender.close();
    _set_subscribers("127.0.0.1", {});
}
BENCHMARK(BM_SendTick64Universes2Targets)->Unit(benchmark::kMicrosecond);

// The sender's own thread at work for 10 s with the same 64 x 2 load; intervals between the packets
// of one universe at one target, from the kernel's receive timestamps.
void BM_TxGridJitter10s(benchmark::State& state)
{
    REQUIRE_PRIVATE_NETWORK(state);
    for (auto _ : state) {
        // The large buffer is there to hold the burst of 64 packets that each tick brings to this
        // address.
        Udp node("127.0.0.2", ARTNET_PORT, 8 << 20, true);
        Udp sink("127.0.0.3", ARTNET_PORT, 4096);
        std::map<std::int64_t, std::set<std::string>> subs;
        for (int u = 0; u < 64; ++u)
            subs[u] = {"127.0.0.2", "127.0.0.3"};
        _set_subscribers("127.0.0.1", subs);
        ArtNetSender sender(ArtNetConfig{"127.0.0.1", "broadcast", "", 0});
        for (int u = 0; u < 64; ++u)
            sender.send_dmx(frame_of(u), u);

        std::vector<double> stamps;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            std::uint8_t head[16];
            const double t = node.recv_stamp(200, head, sizeof head);
            // Bytes 14 and 15 hold the low and high part of the universe. The time test comes
            // first because head is not filled in when recv_stamp times out.
            if (t >= 0 && head[14] == 0 && head[15] == 0)  // universe 0 only
                stamps.push_back(t);
        }
        sender.close();
        _set_subscribers("127.0.0.1", {});

        std::vector<double> dev_us;
        // Each deviation is taken from the nominal interval, so one lost packet shows as a whole
        // extra interval, about 33,333 microseconds.
        for (std::size_t i = 1; i < stamps.size(); ++i)
            dev_us.push_back(std::abs((stamps[i] - stamps[i - 1]) - DMX_FIXED_INTERVAL_S) * 1e6);
        state.counters["packets"] = static_cast<double>(stamps.size());
        // n stamps span n - 1 intervals: 301 stamps over 10 s give 30 Hz.
        state.counters["rate_hz"] = stamps.size() > 1 ? (stamps.size() - 1) / (stamps.back() - stamps.front()) : 0.0;
        state.counters["dev_p50_us"] = percentile(dev_us, 0.50);
        state.counters["dev_p99_us"] = percentile(dev_us, 0.99);
        state.counters["dev_max_us"] = dev_us.empty() ? 0.0 : *std::max_element(dev_us.begin(), dev_us.end());
    }
}
// One iteration already lasts ten seconds, and the thread mostly waits in poll, so real time is
// reported and not CPU time.
BENCHMARK(BM_TxGridJitter10s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A console sending ArtDmx over 64 universes at a fixed rate for 2 s, taken in by one receiver that
// wants every universe; a drop is any datagram that never reached the receiver's callback.
void BM_ReceiveSustainedRate(benchmark::State& state)
{
    REQUIRE_PRIVATE_NETWORK(state);
    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        std::atomic<long> received{0};
        ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.1", {}}, [&](int) { received.fetch_add(1, std::memory_order_relaxed); });
        Udp console("127.0.0.2", 0);
        std::vector<Bytes> packets;
        for (int u = 0; u < 64; ++u) {
            // An 18-byte ArtDmx header followed by 512 channel values, all zero.
            Bytes p(530, 0);
            // Eight bytes, so that the terminating zero, which is part of the packet's ID field,
            // is copied too.
            std::memcpy(p.data(), "Art-Net", 8);
            // The opcode 0x5000 is little-endian, so its low byte, p[8], stays 0.
            p[9] = 0x50;
            p[11] = 14;
            p[14] = static_cast<std::uint8_t>(u);
            // The data length is big-endian: 0x0200 is 512.
            p[16] = 0x02;
            packets.push_back(p);
        }
        const double seconds = 2.0;
        const long total = static_cast<long>(rate * seconds);
        const auto start = Clock::now();
        long sent = 0;
        while (sent < total) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // Paced against the start time, so a late wake-up is made good by a larger batch and
            // the rate does not sag. At 20000 per second, 1 ms in, 21 are due; the + 1 sends the
            // first one at once.
            const long due = std::min(total, static_cast<long>(elapsed * rate) + 1);
            for (; sent < due; ++sent)
                console.send_to("127.0.0.1", ARTNET_PORT, packets[sent % 64]);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Datagrams still queued get up to half a second to reach the callback before they count
        // as dropped; the wait ends early once all have arrived.
        const auto settle = Clock::now() + std::chrono::milliseconds(500);
        while (received.load() < sent && Clock::now() < settle)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        receiver.close();
        state.counters["sent"] = static_cast<double>(sent);
        state.counters["received"] = static_cast<double>(received.load());
        state.counters["dropped"] = static_cast<double>(sent - received.load());
        // Divided by the nominal two seconds, not the measured time, so this repeats the requested
        // rate: 8800 sent gives 4400.
        state.counters["rate_pps"] = sent / seconds;
    }
}
BENCHMARK(BM_ReceiveSustainedRate)->Arg(4400)->Arg(20000)->Arg(50000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
