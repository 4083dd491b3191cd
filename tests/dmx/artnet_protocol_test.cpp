// Port-Address arithmetic and address bytes, on which every packet layout rests.

#include "dmx/artnet/protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace bl::dmx::artnet {
namespace {

TEST(ArtnetUniverse, NormalizeMasksToFifteenBitsInsteadOfClamping)
{
    // Only the low 15 bits are kept. 70000 - 2 * 32768 leaves 4464, and -1, with all its bits set,
    // becomes 32767.
    const std::vector<std::pair<std::int64_t, int>> cases = {
        {0, 0}, {32767, 32767}, {32768, 0}, {32769, 1}, {65535, 32767}, {70000, 4464}, {-1, 32767}, {-2, 32766},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(_normalize_universe(in), out) << in;
}

TEST(ArtnetUniverse, PartsSplitTheNormalisedAddress)
{
    // The address splits into 7, 4 and 4 bits, so 0x1234 gives net 0x12 = 18, sub-net 3 and
    // universe 4.
    const std::vector<std::pair<std::int64_t, UniverseParts>> cases = {
        {0x1234, {18, 3, 4}}, {255, {0, 15, 15}}, {256, {1, 0, 0}}, {32767, {127, 15, 15}}, {32768, {0, 0, 0}},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(_universe_parts(in), out) << in;
}

TEST(ArtnetUniverse, FromPartsMasksEachPartToItsWidth)
{
    EXPECT_EQ(_universe_from_parts(18, 3, 4), 4660);
    EXPECT_EQ(_universe_from_parts(127, 15, 15), 32767);
    // 200 keeps its low 7 bits as 72 and each 20 its low 4 bits as 4, so the result is 72 * 256 +
    // 4 * 16 + 4 = 18500.
    EXPECT_EQ(_universe_from_parts(200, 20, 20), 18500);
    EXPECT_EQ(_universe_from_parts(128, 16, 16), 0);
}

TEST(ArtnetUniverse, PartsJoinBackForEveryPortAddress)
{
    // All 32768 addresses are tried, so two addresses sharing the same parts would be found.
    for (int u = 0; u <= 32767; ++u) {
        const auto p = _universe_parts(u);
        ASSERT_EQ(_universe_from_parts(p.net, p.sub, p.uni), u);
    }
}

TEST(ArtnetAddress, SafeIpBytesFollowsInetAtonAndFallsBackToZeros)
{
    using B = std::array<std::uint8_t, 4>;
    EXPECT_EQ(_safe_ip_bytes("192.168.1.20"), (B{0xC0, 0xA8, 0x01, 0x14}));
    // In inet_aton's short form the last number fills the remaining bytes.
    EXPECT_EQ(_safe_ip_bytes("10.1"), (B{10, 0, 0, 1}));
    for (const std::string bad : {"0.0.0.0", "", "999.1.1.1", "not an address"})
        EXPECT_EQ(_safe_ip_bytes(bad), (B{0, 0, 0, 0})) << bad;
}

TEST(ArtnetTiming, FixedIntervalIsExactlyOneThirtiethOfASecond)
{
    EXPECT_EQ(DMX_FIXED_INTERVAL_S, 1.0 / 30.0);
    // A rounded 0.033 would run at about 30.3 Hz.
    EXPECT_NE(DMX_FIXED_INTERVAL_S, 0.033);
}

}  // namespace
}  // namespace bl::dmx::artnet
