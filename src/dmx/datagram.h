#pragma once

// One datagram read from a UDP socket with its sender and the interface it arrived on, for the
// receive threads of the Art-Net and sACN endpoints.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bl::dmx {

struct ReceivedDatagram {
    std::size_t size = 0;       // bytes put in the buffer (a longer datagram is cut)
    std::string ip;             // the sender, dotted quad
    std::uint32_t address = 0;  // the sender, host order
    int port = 0;
    unsigned ifindex = 0;  // arrival interface, when the socket set IP_PKTINFO; 0 when unknown
};

// Reads one datagram without blocking; nothing when none could be read (would block, or an error
// that the caller's next wait will show again).
std::optional<ReceivedDatagram> receive_datagram(int fd, std::span<std::uint8_t> buffer);

}  // namespace bl::dmx
