// The relay's datagram builder on any file: every datagram fits, carries the header it must, and
// the chunks put back together in order are the file again.

#include "fuzz_support.h"

#include "remote/relay_datagrams.h"

#include <string>
#include <string_view>

using namespace bl::remote;

namespace {

std::uint32_t get(std::string_view d, std::size_t at, std::size_t bytes)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        v = v << 8 | static_cast<std::uint8_t>(d[at + i]);
    return v;
}

void check_frame(std::uint32_t frame_id, std::string_view file)
{
    const std::vector<std::string> datagrams = relay_datagrams(frame_id, file);
    const std::size_t expected = (file.size() + RELAY_PAYLOAD_BYTES - 1) / RELAY_PAYLOAD_BYTES;
    if (file.empty() || expected > RELAY_MAX_CHUNKS) {
        BL_FUZZ_CHECK(datagrams.empty());
        return;
    }
    BL_FUZZ_CHECK(datagrams.size() == expected);
    std::string joined;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const std::string_view d = datagrams[i];
        BL_FUZZ_CHECK(d.size() > RELAY_HEADER_BYTES && d.size() <= RELAY_DATAGRAM_BYTES);
        BL_FUZZ_CHECK(d.substr(0, 4) == "BLV1");
        BL_FUZZ_CHECK(get(d, 4, 4) == frame_id);
        BL_FUZZ_CHECK(get(d, 8, 2) == i && get(d, 10, 2) == datagrams.size());
        // Every chunk but the last is full.
        BL_FUZZ_CHECK(i + 1 == datagrams.size() || d.size() == RELAY_HEADER_BYTES + RELAY_PAYLOAD_BYTES);
        joined += d.substr(RELAY_HEADER_BYTES);
    }
    BL_FUZZ_CHECK(joined == file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first four bytes are the frame id, the rest the file; the first byte also stretches the
    // file by repetition to up to 256 chunks, so that many-chunk frames come from small inputs.
    if (size < 4)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::uint32_t frame_id = get(in, 0, 4);
    const std::string_view file = in.substr(4);
    check_frame(frame_id, file);
    if (!file.empty()) {
        const std::size_t copies = get(in, 0, 1) * RELAY_PAYLOAD_BYTES / file.size() + 1;
        std::string big;
        big.reserve(copies * file.size());
        for (std::size_t i = 0; i < copies; ++i)
            big += file;
        check_frame(frame_id, big);
    }
    return 0;
}
