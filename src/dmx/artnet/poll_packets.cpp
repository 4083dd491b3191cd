/*
 * Turns ArtPoll and ArtPollReply packets into values and back, with no sockets and no state kept
 * between calls. The readers check the length before they touch a field, so a short packet yields
 * an empty result. For replies, universes are first cut into groups of at most four ports, and
 * each group then fills one fixed-size packet.
 */
#include "dmx/artnet/poll_packets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace bl::dmx::artnet {

namespace {

// One byte per code point, "?" for anything outside ASCII, so the byte count is the character count.
std::string ascii_name(const std::string& utf8, std::size_t max_chars)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size() && out.size() < max_chars;) {
        // The lead byte alone gives the sequence length, so the two bytes C3 A9 become a single
        // "?". A sequence cut off at the end of the string only pushes i past the size, which ends
        // the loop.
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::size_t len = 1;
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        i += len;
    }
    return out;
}

}  // namespace

Bytes _build_artpoll()
{
    Bytes p(ARTNET_ID.begin(), ARTNET_ID.end());
    // The OpCode goes low byte first (00 20) but the protocol version high byte first (00 0E).
    p.push_back(OP_POLL & 0xFF);
    p.push_back(OP_POLL >> 8);
    p.push_back(PROT_VER >> 8);
    p.push_back(PROT_VER & 0xFF);
    p.push_back(0);  // Flags
    p.push_back(0);  // DiagPriority
    return p;
}

std::optional<std::pair<int, int>> _parse_target_range(std::span<const std::uint8_t> data)
{
    // The highest index read below is 17, hence 18 bytes.
    if (data.size() < 18 || !(data[12] & 0x20))
        return std::nullopt;
    // The top bit is masked off to leave a 15-bit Port-Address: bytes 01 20 give 288.
    const int top = ((data[14] & 0x7F) << 8) | data[15];
    const int bottom = ((data[16] & 0x7F) << 8) | data[17];
    return std::make_pair(std::min(top, bottom), std::max(top, bottom));
}

std::set<int> _parse_pollreply_universes(std::span<const std::uint8_t> data)
{
    std::set<int> out;
    // The last byte a fourth port can need is 190 + 3 = 193.
    if (data.size() < 194)
        return out;
    const int net = data[18] & 0x7F;
    const int sub = data[19] & 0x0F;
    // The count comes from the sender; capping it at four keeps the indexes below inside the
    // checked length.
    const int ports = std::min(4, (data[172] << 8) | data[173]);
    for (int i = 0; i < ports; ++i) {
        const int type = data[174 + i];
        // Tested separately from the output bit, since one port can be both input and output.
        if (type & 0x40)
            out.insert(_universe_from_parts(net, sub, data[186 + i] & 0x0F));
        if (type & 0x80)
            out.insert(_universe_from_parts(net, sub, data[190 + i] & 0x0F));
    }
    return out;
}

Bytes _build_artpollreply_packet(const ReplyIdentity& identity, int report_number, int net, int sub,
                                 const std::vector<int>& port_unis, int bind_index)
{
    // Zero-filled, so fields not written below are sent as 0 and the text fields end in a null.
    Bytes p(POLL_REPLY_SIZE, 0);
    std::memcpy(p.data(), ARTNET_ID.data(), ARTNET_ID.size());
    p[8] = OP_POLL_REPLY & 0xFF;
    p[9] = OP_POLL_REPLY >> 8;
    std::memcpy(p.data() + 10, identity.ip.data(), 4);
    // Low byte first, unlike most two-byte fields here: 6454 is 0x1936 and goes out as 36 19.
    p[14] = ARTNET_PORT & 0xFF;
    p[15] = ARTNET_PORT >> 8;
    p[16] = 0x00;  // VersInfoH
    p[17] = 0x01;  // VersInfoL
    p[18] = static_cast<std::uint8_t>(net & 0x7F);
    p[19] = static_cast<std::uint8_t>(sub & 0x0F);
    p[20] = ARTNET_OEM_CODE >> 8;
    p[21] = ARTNET_OEM_CODE & 0xFF;
    p[22] = 0x00;  // UbeaVersion
    p[23] = 0xF0;  // Status1: indicators normal, port-address programming authority set
    p[24] = ARTNET_ESTA_CODE >> 8;
    p[25] = ARTNET_ESTA_CODE & 0xFF;

    // The limits leave room for the terminating null: 17 of the 18 bytes at 26 to 43, and 63 of
    // the 64 at 44 to 107.
    const std::string short_name = ascii_name(identity.short_name, 17);
    const std::string long_name = ascii_name(identity.long_name, 63);
    std::memcpy(p.data() + 26, short_name.data(), short_name.size());
    std::memcpy(p.data() + 44, long_name.data(), long_name.size());

    char report[48];
    std::snprintf(report, sizeof report, "#0001 [%04d] BL-ARTNET OK", report_number % 10000);
    std::memcpy(p.data() + 108, report, std::strlen(report));

    const int n = static_cast<int>(std::min<std::size_t>(4, port_unis.size()));
    p[172] = 0;
    p[173] = static_cast<std::uint8_t>(n);
    for (int i = 0; i < n; ++i) {
        p[174 + i] = 0x80;  // outputs DMX512 from the network
        p[182 + i] = 0x00;  // GoodOutputA
        p[190 + i] = static_cast<std::uint8_t>(port_unis[i] & 0x0F);
    }
    p[200] = 0x01;  // Style: StController
    std::memcpy(p.data() + 207, identity.ip.data(), 4);
    // Packets after the 255th all carry 255 instead of wrapping round to 0.
    p[211] = static_cast<std::uint8_t>(std::clamp(bind_index, 1, 255));
    p[212] = 0x0C;  // Status2: DHCP capable, 15-bit Port-Address
    return p;
}

std::vector<ReplyPorts> _group_reply_ports(const std::set<int>& universes)
{
    std::map<std::pair<int, int>, std::vector<int>> groups;
    for (const int u : universes) {  // ascending
        const auto parts = _universe_parts(u);
        groups[{parts.net, parts.sub}].push_back(parts.uni);
    }
    std::vector<ReplyPorts> out;
    for (const auto& [key, nibbles] : groups) {
        // Six nibbles in one group give a run of four and a run of two.
        for (std::size_t i = 0; i < nibbles.size(); i += 4) {
            const auto end = std::min(nibbles.size(), i + 4);
            out.push_back({key.first, key.second, std::vector<int>(nibbles.begin() + i, nibbles.begin() + end)});
        }
    }
    return out;
}

}  // namespace bl::dmx::artnet
