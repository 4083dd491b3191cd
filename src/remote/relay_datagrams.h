#pragma once

// The relay's wire form and its sending socket. A frame's JPEG file is cut into numbered UDP
// datagrams of at most 1200 bytes: "BLV1", the frame id (u32), the chunk index and the chunk count
// (u16 each), all big-endian, then up to 1188 bytes of the file. The socket never waits: a datagram
// the kernel has no room for is dropped and counted, so a slow path cannot hold up the encoder.

#include "core/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bl::remote {

inline constexpr std::size_t RELAY_HEADER_BYTES = 12;
inline constexpr std::size_t RELAY_DATAGRAM_BYTES = 1200;
inline constexpr std::size_t RELAY_PAYLOAD_BYTES =
    RELAY_DATAGRAM_BYTES - RELAY_HEADER_BYTES > 256 ? RELAY_DATAGRAM_BYTES - RELAY_HEADER_BYTES : 256;
inline constexpr std::size_t RELAY_MAX_CHUNKS = 65535;
inline constexpr std::size_t RELAY_SEND_BUFFER_BYTES = 1048576;

// The frame's datagrams in chunk order; none for an empty file or one of more than 65535 chunks.
std::vector<std::string> relay_datagrams(std::uint32_t frame_id, std::string_view jpeg);

struct RelayDestination {
    std::string host;  // IPv4 text
    int port = 0;
    bool operator==(const RelayDestination&) const = default;
};

struct RelaySendResult {
    std::size_t sent = 0;
    // No room in the send buffer: left out.
    std::size_t dropped = 0;
    // Refused by the system (or an address that does not read): left out, logged.
    std::size_t failed = 0;
};

class RelaySocket {
public:
    // An unbound IPv4 UDP socket, non-blocking, with a 1 MiB send buffer. Throws std::system_error.
    RelaySocket();

    // Chunk 0 to every destination in order, then chunk 1, and so on; never waits.
    RelaySendResult send_frame(const std::vector<std::string>& datagrams,
                               const std::vector<RelayDestination>& destinations);

    // The port the first send bound, 0 before it.
    int local_port() const;

private:
    UniqueFd fd_;
};

}  // namespace bl::remote
