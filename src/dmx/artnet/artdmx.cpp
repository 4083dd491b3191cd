/*
 * Writes and reads the packet at fixed byte offsets. Both directions share _normalize_universe,
 * and parsing checks the size before it touches a field.
 */
#include "dmx/artnet/artdmx.h"

#include <algorithm>
#include <cstring>

namespace bl::dmx::artnet {

void _write_artdmx(std::uint8_t* out, std::uint8_t sequence, int universe, const std::uint8_t* frame512)
{
    const int uni = _normalize_universe(universe);
    std::memcpy(out, ARTNET_ID.data(), ARTNET_ID.size());
    // The OpCode and the universe go low byte first, the version and the length high byte first:
    // 0x5000 is written 00 50, the length 512 as 02 00.
    out[8] = OP_OUTPUT_DMX & 0xFF;
    out[9] = OP_OUTPUT_DMX >> 8;
    out[10] = PROT_VER >> 8;
    out[11] = PROT_VER & 0xFF;
    out[12] = sequence;
    out[13] = 0;  // Physical
    out[14] = static_cast<std::uint8_t>(uni & 0xFF);
    out[15] = static_cast<std::uint8_t>(uni >> 8);
    out[16] = static_cast<std::uint8_t>(MAX_DMX_LEN >> 8);
    out[17] = static_cast<std::uint8_t>(MAX_DMX_LEN & 0xFF);
    std::memcpy(out + ARTNET_HEADER_LEN, frame512, MAX_DMX_LEN);
}

bool _has_opcode(std::span<const std::uint8_t> datagram, std::uint16_t opcode)
{
    // The size test comes first, as the ID and OpCode take up ten bytes.
    return datagram.size() >= 10 && std::equal(ARTNET_ID.begin(), ARTNET_ID.end(), datagram.begin())
           && (datagram[8] | (datagram[9] << 8)) == opcode;
}

std::optional<ArtDmxView> _parse_artdmx(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() < ARTNET_HEADER_LEN || !_has_opcode(datagram, OP_OUTPUT_DMX))
        return std::nullopt;
    const std::size_t length = (static_cast<std::size_t>(datagram[16]) << 8) | datagram[17];
    if (length < 2 || length > MAX_DMX_LEN || length % 2 != 0)
        return std::nullopt;
    // Bytes beyond the stated length are tolerated and left out of the view.
    if (datagram.size() < ARTNET_HEADER_LEN + length)
        return std::nullopt;
    const int universe = _normalize_universe(datagram[14] | (datagram[15] << 8));
    // Nothing is copied, so the datagram's buffer must outlive the view.
    return ArtDmxView{universe, datagram.subspan(ARTNET_HEADER_LEN, length)};
}

}  // namespace bl::dmx::artnet
