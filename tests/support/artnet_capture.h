#pragma once

// An Art-Net node that only listens: a UDP socket on port 6454 of a loopback address (127.0.0.2 by
// default) that keeps the newest ArtDmx data of each Art-Net universe the engine or a sender sends
// it, and the last few packets of each in the order they came, for tests that count frames. It
// shares the port with the process's Art-Net endpoint (SO_REUSEPORT), so a test using it runs in a
// suite named ...OnLoopback, inside the private network namespace. Header-only: a test that
// includes it links the DMX library anyway.

#include "core/json_text.h"
#include "dmx/artnet/protocol.h"
#include "dmx/frame.h"
#include "core/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bl::test {

// A network section whose one output row unicasts local universe 1 as Art-Net universe
// `artnet_universe` from 127.0.0.1 to `destination`, a capture node's address.
inline json::Value loopback_artnet_output(int artnet_universe, const std::string& destination = "127.0.0.2")
{
    json::Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
    net["universes"] = json::Value::array({json::Value{{"name", "Out"},
                                                       {"enabled", true},
                                                       {"user_enabled", true},
                                                       {"direction", "out"},
                                                       {"protocol", "artnet"},
                                                       {"mode", "unicast"},
                                                       {"destination_ip", destination},
                                                       {"local_universe", 1},
                                                       {"amount", 1},
                                                       {"protocol_universe", artnet_universe},
                                                       {"priority", 100}}});
    return net;
}

class ArtNetCaptureNode {
public:
    explicit ArtNetCaptureNode(const std::string& ip = "127.0.0.2")
        : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        if (!socket_)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        const int one = 1;
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        const int rcvbuf = 4 << 20;
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(dmx::artnet::ARTNET_PORT);
        if (ip.rfind("127.", 0) != 0 || ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
            throw std::logic_error("a capture node listens on 127.0.0.0/8 only, not on " + ip);
        if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bind " + ip + ":6454: " + std::strerror(errno));
    }

    // Takes in everything that has arrived.
    void drain()
    {
        std::uint8_t buf[2048];
        for (;;) {
            const auto n = ::recv(socket_.get(), buf, sizeof buf, 0);
            if (n < 0)
                return;
            take(buf, static_cast<std::size_t>(n));
        }
    }
    // The newest frame of the universe, after taking in what has arrived.
    std::optional<dmx::Frame> latest(int universe)
    {
        drain();
        const auto it = frames_.find(universe);
        if (it == frames_.end())
            return std::nullopt;
        return it->second;
    }
    // Drops what arrived so far: the next latest() and arrived() see only newer frames.
    void forget()
    {
        drain();
        frames_.clear();
        arrived_.clear();
    }

    struct Packet {
        std::uint8_t sequence;
        dmx::Frame frame;
    };
    // The universe's packets that arrived since the last forget() or arrived(), oldest first; only
    // the newest KEPT_PACKETS of them when more came in between.
    std::vector<Packet> arrived(int universe)
    {
        drain();
        std::vector<Packet> out;
        if (const auto it = arrived_.find(universe); it != arrived_.end()) {
            out.assign(it->second.begin(), it->second.end());
            it->second.clear();
        }
        return out;
    }
    static constexpr std::size_t KEPT_PACKETS = 256;

private:
    static constexpr std::size_t ARTDMX_SIZE = dmx::artnet::ARTNET_HEADER_LEN + dmx::FRAME_SLOTS;

    // Full 512-slot ArtDmx only, as the senders write it.
    void take(const std::uint8_t* d, std::size_t n)
    {
        if (n != ARTDMX_SIZE || std::memcmp(d, dmx::artnet::ARTNET_ID.data(), dmx::artnet::ARTNET_ID.size()) != 0 ||
            (d[8] | (d[9] << 8)) != dmx::artnet::OP_OUTPUT_DMX)
            return;
        dmx::Frame f{};
        std::memcpy(f.data(), d + dmx::artnet::ARTNET_HEADER_LEN, f.size());
        const int universe = d[14] | (d[15] << 8);
        frames_[universe] = f;
        std::deque<Packet>& kept = arrived_[universe];
        if (kept.size() == KEPT_PACKETS)
            kept.pop_front();
        kept.push_back(Packet{d[12], f});
    }

    UniqueFd socket_;
    std::map<int, dmx::Frame> frames_;
    std::map<int, std::deque<Packet>> arrived_;
};

}  // namespace bl::test
