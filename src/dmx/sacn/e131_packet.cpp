/*
 * Writes E1.31 data packets field by field at fixed offsets and reads them back. Numbers wider
 * than a byte travel most significant byte first, through the put and get helpers. Parsing starts
 * with is_data_packet, and the copying after it depends on that check for the minimum length and
 * for a zero inside the name field. Value ranges are tested on the reading side; the writer puts
 * out the values it is given.
 */
#include "dmx/sacn/e131_packet.h"

#include <algorithm>
#include <cstring>

namespace bl::e131 {

namespace {

constexpr std::uint8_t ACN_PACKET_IDENTIFIER[12] = {0x41, 0x53, 0x43, 0x2d, 0x45, 0x31,
                                                    0x2e, 0x31, 0x37, 0x00, 0x00, 0x00};  // "ASC-E1.17"
// The top four bits of a flags-and-length field; the length is OR-ed into the low twelve, so it
// has to stay below 4096.
constexpr std::uint16_t PDU_FLAGS = 0x7000;
constexpr std::uint8_t ADDRESS_TYPE_AND_DATA_TYPE = 0xa1;

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    put16(p, static_cast<std::uint16_t>(v >> 16));
    put16(p + 2, static_cast<std::uint16_t>(v));
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t get32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(get16(p)) << 16) | get16(p + 2);
}

// Length of the longest prefix of `name` that fits `limit` octets without splitting a character.
std::size_t utf8_prefix(const std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return name.size();
    std::size_t n = limit;
    // name[n] is the first octet left out. If it is a continuation octet, the cut is inside a
    // character, so n moves back to that character's lead octet, which is then left out too. With
    // limit 63 and a two-octet character at 62 and 63, the result is 62.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xc0) == 0x80)
        --n;
    return n;
}

}  // namespace

void write_data_packet(const DataPacket& packet, PacketBytes& out)
{
    std::uint8_t* p = out.data();
    put16(p + offset::PREAMBLE_SIZE, 0x0010);
    put16(p + offset::POSTAMBLE_SIZE, 0x0000);
    std::memcpy(p + offset::PACKET_IDENTIFIER, ACN_PACKET_IDENTIFIER, sizeof ACN_PACKET_IDENTIFIER);
    // Each PDU's length runs from its own flags-and-length field to the end of the packet.
    put16(p + offset::ROOT_FLAGS_LENGTH, PDU_FLAGS | (DATA_PACKET_SIZE - offset::ROOT_FLAGS_LENGTH));
    put32(p + offset::ROOT_VECTOR, VECTOR_ROOT_E131_DATA);
    std::memcpy(p + offset::CID, packet.cid.data(), packet.cid.size());

    put16(p + offset::FRAMING_FLAGS_LENGTH, PDU_FLAGS | (DATA_PACKET_SIZE - offset::FRAMING_FLAGS_LENGTH));
    put32(p + offset::FRAMING_VECTOR, VECTOR_E131_DATA_PACKET);
    // Clearing first keeps the tail of a longer name from surviving in a reused buffer. The copy
    // stops one octet short of the field, so there is always a terminating zero, which
    // is_data_packet demands.
    std::memset(p + offset::SOURCE_NAME, 0, SOURCE_NAME_SIZE);
    std::memcpy(p + offset::SOURCE_NAME, packet.source_name.data(), utf8_prefix(packet.source_name, SOURCE_NAME_SIZE - 1));
    p[offset::PRIORITY] = packet.priority;
    put16(p + offset::SYNC_ADDRESS, packet.sync_address);
    p[offset::SEQUENCE] = packet.sequence;
    p[offset::OPTIONS] = packet.options;
    put16(p + offset::UNIVERSE, packet.universe);

    put16(p + offset::DMP_FLAGS_LENGTH, PDU_FLAGS | (DATA_PACKET_SIZE - offset::DMP_FLAGS_LENGTH));
    p[offset::DMP_VECTOR] = VECTOR_DMP_SET_PROPERTY;
    p[offset::ADDRESS_DATA_TYPE] = ADDRESS_TYPE_AND_DATA_TYPE;
    put16(p + offset::FIRST_PROPERTY_ADDRESS, 0x0000);
    put16(p + offset::ADDRESS_INCREMENT, 0x0001);
    put16(p + offset::PROPERTY_VALUE_COUNT, static_cast<std::uint16_t>(DMX_SLOTS + 1));  // start code + slots
    p[offset::START_CODE] = packet.start_code;
    std::memcpy(p + offset::DMX_DATA, packet.dmx.data(), DMX_SLOTS);
}

PacketBytes build_data_packet(const DataPacket& packet)
{
    // Zeroed so that no octet of the packet is left indeterminate.
    PacketBytes out{};
    write_data_packet(packet, out);
    return out;
}

bool is_data_packet(std::span<const std::uint8_t> datagram)
{
    // Must come first: the reads at fixed offsets below do not check the length again.
    if (datagram.size() < MIN_DATA_PACKET_SIZE)
        return false;
    const std::uint8_t* p = datagram.data();
    if (get32(p + offset::ROOT_VECTOR) != VECTOR_ROOT_E131_DATA ||
        get32(p + offset::FRAMING_VECTOR) != VECTOR_E131_DATA_PACKET ||
        p[offset::DMP_VECTOR] != VECTOR_DMP_SET_PROPERTY)
        return false;

    const std::uint16_t universe = get16(p + offset::UNIVERSE);
    // The sync address has only an upper bound, so 0 passes.
    if (universe < MIN_UNIVERSE || universe > MAX_UNIVERSE || p[offset::PRIORITY] > MAX_PRIORITY ||
        get16(p + offset::SYNC_ADDRESS) > MAX_UNIVERSE)
        return false;

    const std::span<const std::uint8_t> name = datagram.subspan(offset::SOURCE_NAME, SOURCE_NAME_SIZE);
    // The UTF-8 check covers the whole field, so malformed octets after the terminating zero also
    // refuse the packet.
    return std::find(name.begin(), name.end(), std::uint8_t{0}) != name.end() && is_valid_utf8(name);
}

std::optional<DataPacket> parse_data_packet(std::span<const std::uint8_t> datagram)
{
    if (!is_data_packet(datagram))
        return std::nullopt;
    const std::uint8_t* p = datagram.data();
    const std::uint16_t universe = get16(p + offset::UNIVERSE);
    const std::uint16_t sync = get16(p + offset::SYNC_ADDRESS);
    const std::span<const std::uint8_t> name = datagram.subspan(offset::SOURCE_NAME, SOURCE_NAME_SIZE);
    const auto zero = std::find(name.begin(), name.end(), std::uint8_t{0});

    DataPacket packet;
    std::memcpy(packet.cid.data(), p + offset::CID, packet.cid.size());
    // The check above guarantees that the zero exists, so the name ends before it and the padding
    // is dropped.
    packet.source_name.assign(reinterpret_cast<const char*>(name.data()), static_cast<std::size_t>(zero - name.begin()));
    packet.priority = p[offset::PRIORITY];
    packet.sync_address = sync;
    packet.sequence = p[offset::SEQUENCE];
    packet.options = p[offset::OPTIONS];
    packet.universe = universe;
    packet.start_code = p[offset::START_CODE];
    // A datagram may carry fewer slots than a full universe: only those present are copied, and
    // the others keep what a new DataPacket holds. Octets after the last slot are ignored.
    const std::size_t slots = std::min(datagram.size() - offset::DMX_DATA, DMX_SLOTS);
    std::memcpy(packet.dmx.data(), p + offset::DMX_DATA, slots);
    return packet;
}

std::uint32_t multicast_group(int universe)
{
    const auto u = static_cast<std::uint32_t>(universe);
    // The universe's high and low octets become the last two octets of the group: universe 300 is
    // 0x012c, which gives 1 and 44. The first octet of the group sits in the top bits of the
    // number.
    return (239u << 24) | (255u << 16) | (((u >> 8) & 0xffu) << 8) | (u & 0xffu);
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The smallest code point that needs this length. A smaller result is an overlong form and
        // is refused below: 0xc0 0x80 decodes to 0, under the 0x80 of two-octet forms.
        std::uint32_t min = 0;
        if ((b & 0xe0) == 0xc0) {
            len = 2, cp = b & 0x1fu, min = 0x80;
        } else if ((b & 0xf0) == 0xe0) {
            len = 3, cp = b & 0x0fu, min = 0x800;
        } else if ((b & 0xf8) == 0xf0) {
            len = 4, cp = b & 0x07u, min = 0x10000;
        } else {
            // A continuation octet where a character should start, or 0xf8 and above.
            return false;
        }
        // The sequence is cut off by the end of the input; this also keeps the inner loop within
        // the span.
        if (i + len > n)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const std::uint8_t c = bytes[i + k];
            if ((c & 0xc0) != 0x80)
                return false;
            // Each continuation octet adds six bits: 0xc3 0xa9 starts as 0x03 and becomes 0xe9.
            cp = (cp << 6) | (c & 0x3fu);
        }
        // The surrogate range is reserved for UTF-16 and is not valid in UTF-8, and code points
        // end at 0x10ffff although four octets could hold more.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

}  // namespace bl::e131
