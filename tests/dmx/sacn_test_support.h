#pragma once

// Helpers of the sACN tests: UDP sockets that capture or fake a console, E1.31 packets built for a
// test, the multicast memberships the kernel reports, and dummy interfaces. Every socket here stays
// on 127.0.0.0/8 or on interfaces of the test's private network namespace. Waits and log capture
// come from the shared test kit (tests/support).

#include "dmx/sacn/e131_packet.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bl::sacn_test {

using namespace std::chrono_literals;

// The logger of the sACN transport.
inline constexpr const char* SACN_LOG = "dmx.sacn";

inline in_addr ip(const std::string& text)
{
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &a), 1) << text;
    return a;
}

struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::string from_host;
    int from_port = 0;
};

// A UDP socket bound to address:port (sharing the port with the endpoint), optionally member of
// multicast groups; it hears only the groups it joined itself.
class UdpSocket {
public:
    explicit UdpSocket(const std::string& address = "127.0.0.1", std::uint16_t port = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        const int zero = 0;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr = ip(address);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        EXPECT_TRUE(bound_) << "bind " << address << ":" << port << ": " << std::strerror(errno);
    }
    ~UdpSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }
    std::uint16_t port() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    bool join(const std::string& group, const std::string& iface)
    {
        ip_mreq m{};
        m.imr_multiaddr = ip(group);
        m.imr_interface = ip(iface);
        return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
    void set_multicast_if(const std::string& iface)
    {
        const in_addr a = ip(iface);
        ASSERT_EQ(::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a), 0);
    }
    void send_to(const std::vector<std::uint8_t>& bytes, const std::string& host, std::uint16_t port = e131::PORT)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr = ip(host);
        ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()))
            << std::strerror(errno);
    }
    std::optional<Datagram> receive(std::chrono::milliseconds timeout = 2s)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        Datagram d;
        d.bytes.resize(4096);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return std::nullopt;
        d.bytes.resize(static_cast<std::size_t>(n));
        char host[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
        d.from_host = host;
        d.from_port = ntohs(from.sin_port);
        return d;
    }
    // Every datagram that arrives within `window`.
    std::vector<Datagram> receive_all(std::chrono::milliseconds window)
    {
        std::vector<Datagram> out;
        const auto end = std::chrono::steady_clock::now() + window;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms)
                break;
            if (auto d = receive(left))
                out.push_back(std::move(*d));
        }
        return out;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// A data packet as another source (a console) would send it.
inline std::vector<std::uint8_t> console_packet(int universe, const e131::Cid& cid, std::vector<std::uint8_t> data,
                                                std::uint8_t priority = 100, std::uint8_t start_code = 0,
                                                std::uint8_t sequence = 0)
{
    e131::DataPacket p;
    p.cid = cid;
    p.source_name = "Test Console";
    p.priority = priority;
    p.universe = static_cast<std::uint16_t>(universe);
    p.start_code = start_code;
    p.sequence = sequence;
    std::copy(data.begin(), data.end(), p.dmx.begin());
    const auto bytes = e131::build_data_packet(p);
    return {bytes.begin(), bytes.end()};
}

inline e131::Cid test_cid(std::uint8_t seed)
{
    e131::Cid c{};
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<std::uint8_t>(seed + i * 7);
    return c;
}

// Multicast memberships the kernel holds: (device, group, users) from /proc/net/igmp.
struct IgmpEntry {
    std::string device;
    std::string group;
    int users;
};

inline std::vector<IgmpEntry> igmp_memberships()
{
    std::vector<IgmpEntry> out;
    std::ifstream in("/proc/net/igmp");
    std::string line;
    std::string device;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream ss(line);
        if (line[0] != '\t') {
            std::string idx;
            ss >> idx >> device;  // "1\tlo        :     1      V3"
            if (!device.empty() && device.back() == ':')
                device.pop_back();
            continue;
        }
        std::string hex;
        int users = 0;
        ss >> hex >> users;
        in_addr a{};
        a.s_addr = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a, text, sizeof text);
        out.push_back({device, text, users});
    }
    return out;
}

// Users of `group` on `device`, 0 when the kernel holds no membership there.
inline int igmp_users(const std::string& device, const std::string& group)
{
    for (const auto& e : igmp_memberships())
        if (e.device == device && e.group == group)
            return e.users;
    return 0;
}

inline bool run(const std::string& command)
{
    const std::string quiet = command + " >/dev/null 2>&1";
    return std::system(quiet.c_str()) == 0;
}

// A sink interface in the test's namespace (a dummy, or an ifb device on kernels without the dummy
// driver: neither passes a packet anywhere), removed when the object goes. Create it only after
// BL_REQUIRE_PRIVATE_NETWORK(): it is not loopback, so the privacy check fails while it exists.
class DummyInterface {
public:
    explicit DummyInterface(std::string name) : name_(std::move(name))
    {
        run("ip link del " + name_);
        ok_ = (run("ip link add " + name_ + " type dummy") || run("ip link add " + name_ + " type ifb"))
              && run("ip link set " + name_ + " multicast on") && run("ip link set " + name_ + " up");
    }
    ~DummyInterface() { run("ip link del " + name_); }
    DummyInterface(const DummyInterface&) = delete;
    DummyInterface& operator=(const DummyInterface&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    bool add_address(const std::string& cidr) { return run("ip addr add " + cidr + " dev " + name_); }
    bool remove_address(const std::string& cidr) { return run("ip addr del " + cidr + " dev " + name_); }

private:
    std::string name_;
    bool ok_ = false;
};

// Number of open file descriptors of this process.
inline int open_fd_count()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace bl::sacn_test
