// The E1.31 data packet reader on any datagram: a packet it takes comes back field for field from
// the packet this system writes for it; and the two strict UTF-8 checks of the tree agree.

#include "fuzz_support.h"

#include "core/text_scan.h"
#include "dmx/sacn/e131_packet.h"

using namespace bl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> datagram(data, size);
    const std::string_view text = fuzz::text_of(data, size);
    BL_FUZZ_CHECK(e131::is_valid_utf8(datagram) == (text_scan::drop_invalid_utf8(text).size() == size));

    const auto packet = e131::parse_data_packet(datagram);
    if (!packet)
        return 0;
    BL_FUZZ_CHECK(packet->universe >= e131::MIN_UNIVERSE && packet->universe <= e131::MAX_UNIVERSE);
    BL_FUZZ_CHECK(packet->priority <= e131::MAX_PRIORITY && packet->sync_address <= e131::MAX_UNIVERSE);
    BL_FUZZ_CHECK(packet->source_name.size() < e131::SOURCE_NAME_SIZE);
    BL_FUZZ_CHECK(packet->source_name.find('\0') == std::string::npos);
    const std::size_t carried = size - e131::offset::DMX_DATA;
    for (std::size_t i = carried; i < e131::DMX_SLOTS; ++i)
        BL_FUZZ_CHECK(packet->dmx[i] == 0);

    const e131::PacketBytes written = e131::build_data_packet(*packet);
    const auto back = e131::parse_data_packet(written);
    BL_FUZZ_CHECK(back.has_value());
    BL_FUZZ_CHECK(back->cid == packet->cid && back->source_name == packet->source_name);
    BL_FUZZ_CHECK(back->priority == packet->priority && back->sync_address == packet->sync_address);
    BL_FUZZ_CHECK(back->sequence == packet->sequence && back->options == packet->options);
    BL_FUZZ_CHECK(back->universe == packet->universe && back->start_code == packet->start_code);
    BL_FUZZ_CHECK(back->dmx == packet->dmx);
    return 0;
}
