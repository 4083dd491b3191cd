#pragma once

// ArtPoll (OpCode 0x2000) and ArtPollReply (OpCode 0x2100) as this system writes and reads them.

#include "dmx/artnet/protocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bl::dmx::artnet {

inline constexpr std::size_t ARTPOLL_LEN = 14;

// The 14-byte ArtPoll: ID, OpCode, ProtVer 14, Flags 0 and DiagPriority 0.
Bytes _build_artpoll();

// The (lower, upper) Port-Address range a targeted ArtPoll asks for, or nothing when the poll is shorter
// than 18 bytes or not targeted (Flags bit 5 clear). Top and Bottom in either order.
std::optional<std::pair<int, int>> _parse_target_range(std::span<const std::uint8_t> data);

// The universes a remote node's ArtPollReply carries on its input (SwIn) and output (SwOut) ports; empty
// when it lists none or is shorter than 194 bytes.
std::set<int> _parse_pollreply_universes(std::span<const std::uint8_t> data);

// Who this node says it is in its replies.
struct ReplyIdentity {
    std::array<std::uint8_t, 4> ip;   // IP Address and BindIp, network order
    std::string short_name;           // first 17 characters used
    std::string long_name;            // first 63 characters used
};

// One 239-byte ArtPollReply for up to four output ports of one Net/Sub-Net; `report_number` is the
// NodeReport counter value (0..9999) printed as "#0001 [NNNN] BL-ARTNET OK".
Bytes _build_artpollreply_packet(const ReplyIdentity& identity, int report_number, int net, int sub,
                                 const std::vector<int>& port_unis, int bind_index);

// The advertised universes cut into reply ports: grouped by (net, sub) in ascending order, each group's
// nibbles ascending, in runs of at most four.
struct ReplyPorts {
    int net;
    int sub;
    std::vector<int> port_unis;
    bool operator==(const ReplyPorts&) const = default;
};
std::vector<ReplyPorts> _group_reply_ports(const std::set<int>& universes);

}  // namespace bl::dmx::artnet
