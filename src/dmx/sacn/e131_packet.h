#pragma once

// ANSI E1.31 (streaming ACN) data packets: the layout of the root, framing and DMP layers, writing a
// full 512-slot packet and parsing a received one. Offsets are those of ANSI E1.31.

#include "dmx/frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bl::e131 {

inline constexpr std::uint16_t PORT = 5568;              // ACN_SDT_MULTICAST_PORT
inline constexpr std::size_t DMX_SLOTS = bl::dmx::FRAME_SLOTS;
inline constexpr std::size_t DATA_PACKET_SIZE = 638;     // a data packet carrying 512 slots
inline constexpr std::size_t MIN_DATA_PACKET_SIZE = 126; // headers and the start code, no slots
inline constexpr int MIN_UNIVERSE = 1;
inline constexpr int MAX_UNIVERSE = 63999;
inline constexpr int MAX_PRIORITY = 200;
inline constexpr int DEFAULT_PRIORITY = 100;
inline constexpr std::size_t SOURCE_NAME_SIZE = 64;

inline constexpr std::uint32_t VECTOR_ROOT_E131_DATA = 0x00000004;
inline constexpr std::uint32_t VECTOR_E131_DATA_PACKET = 0x00000002;
inline constexpr std::uint8_t VECTOR_DMP_SET_PROPERTY = 0x02;

// Framing-layer option bits.
inline constexpr std::uint8_t OPTION_PREVIEW_DATA = 0x80;
inline constexpr std::uint8_t OPTION_STREAM_TERMINATED = 0x40;
inline constexpr std::uint8_t OPTION_FORCE_SYNCHRONIZATION = 0x20;

// Octet offsets of the fields.
namespace offset {
inline constexpr std::size_t PREAMBLE_SIZE = 0;
inline constexpr std::size_t POSTAMBLE_SIZE = 2;
inline constexpr std::size_t PACKET_IDENTIFIER = 4;
inline constexpr std::size_t ROOT_FLAGS_LENGTH = 16;
inline constexpr std::size_t ROOT_VECTOR = 18;
inline constexpr std::size_t CID = 22;
inline constexpr std::size_t FRAMING_FLAGS_LENGTH = 38;
inline constexpr std::size_t FRAMING_VECTOR = 40;
inline constexpr std::size_t SOURCE_NAME = 44;
inline constexpr std::size_t PRIORITY = 108;
inline constexpr std::size_t SYNC_ADDRESS = 109;
inline constexpr std::size_t SEQUENCE = 111;
inline constexpr std::size_t OPTIONS = 112;
inline constexpr std::size_t UNIVERSE = 113;
inline constexpr std::size_t DMP_FLAGS_LENGTH = 115;
inline constexpr std::size_t DMP_VECTOR = 117;
inline constexpr std::size_t ADDRESS_DATA_TYPE = 118;
inline constexpr std::size_t FIRST_PROPERTY_ADDRESS = 119;
inline constexpr std::size_t ADDRESS_INCREMENT = 121;
inline constexpr std::size_t PROPERTY_VALUE_COUNT = 123;
inline constexpr std::size_t START_CODE = 125;
inline constexpr std::size_t DMX_DATA = 126;
}  // namespace offset

using Cid = std::array<std::uint8_t, 16>;
using PacketBytes = std::array<std::uint8_t, DATA_PACKET_SIZE>;

struct DataPacket {
    Cid cid{};
    std::string source_name;        // the text before the field's first zero octet
    std::uint8_t priority = DEFAULT_PRIORITY;
    std::uint16_t sync_address = 0;
    std::uint8_t sequence = 0;
    std::uint8_t options = 0;
    std::uint16_t universe = 1;
    std::uint8_t start_code = 0;
    bl::dmx::Frame dmx{};           // slots the packet does not carry are zero
};

// Writes `packet` as a 638-octet data packet carrying all 512 slots. The source name is cut to 63
// octets at a character boundary so that the field always ends in a zero octet.
void write_data_packet(const DataPacket& packet, PacketBytes& out);
PacketBytes build_data_packet(const DataPacket& packet);

// The data packet in `datagram`, or nothing when it is not a well-formed E1.31 data packet: too short,
// another root, framing or DMP vector (synchronization and discovery packets), a universe outside
// 1..63999, a priority over 200, a synchronization address over 63999, or a source name that is not
// UTF-8 or not zero-terminated. Slots past 512 are ignored; length fields are not checked.
std::optional<DataPacket> parse_data_packet(std::span<const std::uint8_t> datagram);
// Whether parse_data_packet would yield a packet, without copying anything.
bool is_data_packet(std::span<const std::uint8_t> datagram);

// The E1.31 multicast group of a universe, 239.255.<high byte>.<low byte>, in host byte order.
std::uint32_t multicast_group(int universe);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace bl::e131
