#pragma once

// Shared by the Art-Net tests: plain UDP sockets on loopback addresses that play consoles, nodes and
// capture points; packet makers; a hand-moved clock; a fake interface list. Waits, log capture and
// the engine's capture node come from the shared test kit (tests/support).

#include "dmx/artnet/local_network.h"
#include "dmx/artnet/protocol.h"
#include "dmx/frame.h"
#include "dmx/local_interfaces.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bl::dmx::artnet::test {

struct Datagram {
    Bytes data;
    std::string ip;
    int port = 0;
};

// A UDP socket bound to one address; port 6454 binds share the port with the system's endpoint.
class UdpSocket {
public:
    explicit UdpSocket(const std::string& ip, int port = 0, bool reuse = true)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket");
        const int one = 1;
        if (reuse) {
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        }
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        const int rcvbuf = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a = address(ip, port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno));
        }
    }
    ~UdpSocket() { ::close(fd_); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int port() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    void send_to(const std::string& ip, int port, const Bytes& data) const
    {
        // Only loopback destinations, whatever a test asks for.
        if (ip.rfind("127.", 0) != 0)
            throw std::logic_error("tests send to 127.0.0.0/8 only");
        sockaddr_in a = address(ip, port);
        if (::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
            throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
    }

    std::optional<Datagram> recv(std::chrono::milliseconds timeout) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        Datagram d;
        d.data.resize(65536);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const auto n = ::recvfrom(fd_, d.data.data(), d.data.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return std::nullopt;
        d.data.resize(static_cast<std::size_t>(n));
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        d.ip = text;
        d.port = ntohs(from.sin_port);
        return d;
    }

    // Everything that arrives within the window.
    std::vector<Datagram> collect(std::chrono::milliseconds window) const
    {
        std::vector<Datagram> out;
        const auto end = std::chrono::steady_clock::now() + window;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            if (auto d = recv(left))
                out.push_back(std::move(*d));
        }
        return out;
    }

    // The first datagram within the timeout that satisfies the predicate.
    std::optional<Datagram> wait_for(const std::function<bool(const Datagram&)>& pred,
                                     std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            if (auto d = recv(left); d && pred(*d))
                return d;
        }
    }

    void drain() const
    {
        while (recv(std::chrono::milliseconds(0))) {
        }
    }

private:
    static sockaddr_in address(const std::string& ip, int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
            throw std::runtime_error("bad address " + ip);
        return a;
    }

    int fd_ = -1;
};

inline Frame frame_filled(std::uint8_t seed)
{
    Frame f;
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(seed + i);
    return f;
}

// An ArtDmx datagram with the given data and a Length field that may lie about it. Not inlined: GCC 12
// warns wrongly about the copy when it sees an empty data argument as a constant.
[[gnu::noinline]] inline Bytes artdmx_datagram(int universe, const Bytes& data, std::optional<int> length = std::nullopt,
                             std::uint8_t prot_ver_lo = 14)
{
    const int len = length.value_or(static_cast<int>(data.size()));
    Bytes p(18 + data.size(), 0);
    std::memcpy(p.data(), "Art-Net", 8);
    p[9] = 0x50;
    p[11] = prot_ver_lo;
    p[14] = static_cast<std::uint8_t>(universe & 0xFF);
    p[15] = static_cast<std::uint8_t>((universe >> 8) & 0xFF);
    p[16] = static_cast<std::uint8_t>((len >> 8) & 0xFF);
    p[17] = static_cast<std::uint8_t>(len & 0xFF);
    if (!data.empty())
        std::memcpy(p.data() + 18, data.data(), data.size());
    return p;
}

// The 14-byte ArtPoll, optionally targeted at a Port-Address range.
inline Bytes artpoll_datagram(std::optional<std::pair<int, int>> top_bottom = std::nullopt)
{
    Bytes p(top_bottom ? 18 : 14, 0);
    std::memcpy(p.data(), "Art-Net", 8);
    p[9] = 0x20;
    p[11] = 0x0E;
    if (top_bottom) {
        p[12] = 0x20;
        const auto [top, bottom] = *top_bottom;
        p[14] = static_cast<std::uint8_t>(top >> 8);
        p[15] = static_cast<std::uint8_t>(top & 0xFF);
        p[16] = static_cast<std::uint8_t>(bottom >> 8);
        p[17] = static_cast<std::uint8_t>(bottom & 0xFF);
    }
    return p;
}

struct NodePort {
    std::uint8_t type;    // 0x80 output, 0x40 input
    std::uint8_t sw_in;
    std::uint8_t sw_out;
};

// A remote node's 239-byte ArtPollReply announcing its ports.
inline Bytes pollreply_datagram(int net, int sub, const std::vector<NodePort>& ports, int num_ports = -1)
{
    Bytes p(239, 0);
    std::memcpy(p.data(), "Art-Net", 8);
    p[8] = 0x00;
    p[9] = 0x21;
    p[18] = static_cast<std::uint8_t>(net);
    p[19] = static_cast<std::uint8_t>(sub);
    const int n = num_ports < 0 ? static_cast<int>(ports.size()) : num_ports;
    p[172] = static_cast<std::uint8_t>(n >> 8);
    p[173] = static_cast<std::uint8_t>(n & 0xFF);
    for (std::size_t i = 0; i < ports.size() && i < 4; ++i) {
        p[174 + i] = ports[i].type;
        p[186 + i] = ports[i].sw_in;
        p[190 + i] = ports[i].sw_out;
    }
    return p;
}

// A node that outputs the given universes of Net 0, Sub-Net 0 (at most four).
inline Bytes pollreply_outputs(const std::vector<int>& nibbles)
{
    std::vector<NodePort> ports;
    for (const int n : nibbles)
        ports.push_back({0x80, 0, static_cast<std::uint8_t>(n)});
    return pollreply_datagram(0, 0, ports);
}

inline bool is_op(const Datagram& d, std::uint16_t op)
{
    return d.data.size() >= 10 && std::memcmp(d.data.data(), "Art-Net", 8) == 0 && (d.data[8] | (d.data[9] << 8)) == op;
}

inline int artdmx_universe(const Datagram& d)
{
    return d.data[14] | (d.data[15] << 8);
}

// A clock the test moves by hand.
class ManualClock {
public:
    explicit ManualClock(double start = 1000.0) : now_(std::make_shared<std::atomic<double>>(start)) {}
    MonotonicClock fn() const
    {
        auto now = now_;
        return [now] { return now->load(); };
    }
    void advance(double seconds) { now_->store(now_->load() + seconds); }
    double now() const { return now_->load(); }

private:
    std::shared_ptr<std::atomic<double>> now_;
};

inline std::uint32_t host_ip(const std::string& text)
{
    std::uint32_t a = 0;
    if (!ipv4_from_text(text, a))
        throw std::runtime_error("bad address " + text);
    return a;
}

inline LocalIpv4 iface(const std::string& name, unsigned index, const std::string& address, const std::string& netmask,
                       const std::string& broadcast = "", bool loopback = false)
{
    LocalIpv4 e;
    e.name = name;
    e.index = index;
    e.address = host_ip(address);
    e.netmask = host_ip(netmask);
    e.broadcast = broadcast.empty() ? 0 : host_ip(broadcast);
    e.up = e.running = true;
    e.loopback = loopback;
    return e;
}

inline unsigned lo_index()
{
    return ::if_nametoindex("lo");
}

// The loopback interface as the kernel lists it, plus any extra entries.
inline std::shared_ptr<LocalNetwork> fake_network(std::vector<LocalIpv4> extra = {}, bool with_lo = true)
{
    std::vector<LocalIpv4> list;
    if (with_lo)
        list.push_back(iface("lo", lo_index(), "127.0.0.1", "255.0.0.0", "", true));
    list.insert(list.end(), extra.begin(), extra.end());
    return std::make_shared<LocalNetwork>([list] { return list; }, monotonic_seconds);
}

// The logger of every Art-Net unit.
inline constexpr const char* ARTNET_LOG = "dmx.artnet";

}  // namespace bl::dmx::artnet::test
