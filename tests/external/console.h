#pragma once

// A lighting console on loopback: it sends the whole control universe as ArtDmx or as sACN from
// 127.0.0.3 to the program's bind address 127.0.0.1. Inside the private network namespace only.

#include "artnet_test_support.h"
#include "sacn_test_support.h"

#include "core/json_text.h"

#include <array>
#include <cstdint>
#include <string>

namespace bl::test {

// The network section's control-universe part: bound to 127.0.0.1, listening on `universe` by
// `protocol` ("artnet" or "sacn").
inline json::Value control_network(const std::string& protocol, int universe)
{
    return json::Value{
        {"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}, {"control_protocol", protocol}, {"control_universe", universe}};
}

class Console {
public:
    Console(std::string protocol, int universe) : protocol_(std::move(protocol)), universe_(universe) {}

    // Channels counted from 1; every change goes out at once.
    void set(int channel, int value)
    {
        stage(channel, value);
        send();
    }
    // A change that goes out with the next send, so that several channels move in one frame.
    void stage(int channel, int value)
    {
        levels_[static_cast<std::size_t>(channel - 1)] = static_cast<std::uint8_t>(value);
    }
    void send()
    {
        if (protocol_ == "sacn") {
            sacn_.send_to(sacn_test::console_packet(universe_, sacn_test::test_cid(3),
                                                    std::vector<std::uint8_t>(levels_.begin(), levels_.end()), 100, 0,
                                                    sequence_++),
                          "127.0.0.1");
        } else {
            artnet_.send_to("127.0.0.1", dmx::artnet::ARTNET_PORT,
                            dmx::artnet::test::artdmx_datagram(universe_,
                                                               dmx::artnet::Bytes(levels_.begin(), levels_.end())));
        }
    }
    int level(int channel) const { return levels_[static_cast<std::size_t>(channel - 1)]; }

private:
    std::string protocol_;
    int universe_;
    std::array<std::uint8_t, 512> levels_{};
    std::uint8_t sequence_ = 0;
    dmx::artnet::test::UdpSocket artnet_{"127.0.0.3"};
    sacn_test::UdpSocket sacn_{"127.0.0.3"};
};

}  // namespace bl::test
