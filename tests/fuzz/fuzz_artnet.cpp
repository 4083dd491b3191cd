// The Art-Net readers on any datagram: ArtDmx, the targeted ArtPoll range and the universes of an
// ArtPollReply. What they read must come back unchanged from the packets this system writes.

#include "fuzz_support.h"

#include "dmx/artnet/artdmx.h"
#include "dmx/artnet/poll_packets.h"

#include <algorithm>
#include <array>

using namespace bl::dmx::artnet;

// Treats the input as one datagram and runs three readers over it in turn. What the ArtDmx and
// reply readers accept is written out again by this system's own builders and read back, and the
// two readings must agree; the poll range is only checked for order and bounds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> datagram(data, size);

    if (const auto dmx = _parse_artdmx(datagram)) {
        BL_FUZZ_CHECK(_has_opcode(datagram, OP_OUTPUT_DMX));
        BL_FUZZ_CHECK(dmx->universe >= 0 && dmx->universe <= 0x7FFF);
        BL_FUZZ_CHECK(dmx->data.size() >= 2 && dmx->data.size() <= MAX_DMX_LEN && dmx->data.size() % 2 == 0);
        // The payload is a view into the datagram, not a copy, so it must lie wholly inside it.
        BL_FUZZ_CHECK(dmx->data.data() >= data && dmx->data.data() + dmx->data.size() <= data + size);
        // Zero-filled, since the packet written below carries a full frame: a payload of 2 bytes
        // comes back as those 2 followed by zeros.
        std::array<std::uint8_t, MAX_DMX_LEN> frame{};
        std::copy(dmx->data.begin(), dmx->data.end(), frame.begin());
        std::uint8_t packet[ARTDMX_PACKET_LEN];
        _write_artdmx(packet, size > 12 ? data[12] : 0, dmx->universe, frame.data());
        const auto back = _parse_artdmx(packet);
        BL_FUZZ_CHECK(back && back->universe == dmx->universe && back->data.size() == MAX_DMX_LEN);
        BL_FUZZ_CHECK(std::equal(back->data.begin(), back->data.end(), frame.begin()));
    }

    if (const auto range = _parse_target_range(datagram)) {
        BL_FUZZ_CHECK(0 <= range->first && range->first <= range->second && range->second <= 0x7FFF);
    }

    const std::set<int> universes = _parse_pollreply_universes(datagram);
    BL_FUZZ_CHECK(universes.size() <= 8);
    for (const int u : universes)
        BL_FUZZ_CHECK(u >= 0 && u <= 0x7FFF);
    // The reply set this node would send for those universes announces exactly them.
    std::set<int> announced;
    // One reply covers a single net and sub with at most four ports, so the universes may need
    // several replies and only their union can equal the set.
    for (const ReplyPorts& group : _group_reply_ports(universes)) {
        BL_FUZZ_CHECK(!group.port_unis.empty() && group.port_unis.size() <= 4);
        const ReplyIdentity id{{10, 0, 0, 1}, "fuzz", "fuzz node"};
        const Bytes reply = _build_artpollreply_packet(id, 1, group.net, group.sub, group.port_unis, 1);
        BL_FUZZ_CHECK(reply.size() == POLL_REPLY_SIZE && _has_opcode(reply, OP_POLL_REPLY));
        const std::set<int> got = _parse_pollreply_universes(reply);
        announced.insert(got.begin(), got.end());
    }
    BL_FUZZ_CHECK(announced == universes);
    return 0;
}
