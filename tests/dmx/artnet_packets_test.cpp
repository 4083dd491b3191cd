// Byte layouts of ArtDmx, ArtPoll and ArtPollReply as written, and what the readers accept.

#include "artnet_test_support.h"

#include "dmx/artnet/artdmx.h"
#include "dmx/artnet/poll_packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace bl::dmx::artnet {
namespace {

using test::artdmx_datagram;
using test::NodePort;
using test::pollreply_datagram;

// Pins the wire format byte by byte: packets from the builders are compared with literal bytes,
// and hand-made datagrams, many broken in one place, go through the parsers. Parsers answer bad
// input with an empty result instead of an error, so each rejection is tested at the edge where it
// begins. No sockets or clocks are involved. Universe numbers run through all of it, split into
// net, sub-net and a low nibble per port in replies and put together again when read.
TEST(ArtnetArtDmxPacket, WritesTheFullHeaderAndFrame)
{
    const Frame frame = test::frame_filled(7);
    Bytes p(ARTDMX_PACKET_LEN);
    _write_artdmx(p.data(), 42, 0x0123, frame.data());
    ASSERT_EQ(p.size(), 530u);
    const Bytes header(p.begin(), p.begin() + 18);
    // Byte order is mixed: OpCode 0x5000 and universe 0x0123 go low byte first, the length 512
    // high byte first as 02 00.
    EXPECT_EQ(header, (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0x00, 0x0E, 42, 0, 0x23, 0x01, 0x02, 0x00}));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), p.begin() + 18));

    // 32768 + 5 is 0x8005; bit 15 is dropped and universe 5 remains.
    _write_artdmx(p.data(), 1, 32768 + 5, frame.data());  // normalised before it is written
    EXPECT_EQ(p[14], 5);
    EXPECT_EQ(p[15], 0);
}

TEST(ArtnetArtDmxPacket, ReaderDropsMalformedAndForeignDatagrams)
{
    const Bytes data512(512, 9);
    // A bare header is 18 bytes, so removing one leaves it just too short.
    Bytes seventeen = artdmx_datagram(1, {});
    seventeen.pop_back();
    Bytes wrong_id = artdmx_datagram(1, data512);
    wrong_id[3] = 'X';
    struct Case {
        const char* name;
        Bytes datagram;
    };
    // The third argument sets the Length field apart from the data, which allows the last case to
    // claim 512 with only 300 bytes present. The others step just outside the accepted lengths:
    // below 2, above 512, or odd.
    const std::vector<Case> dropped = {
        {"17 bytes", seventeen},
        {"wrong ID", wrong_id},
        {"ArtPoll", test::artpoll_datagram()},
        {"length 0", artdmx_datagram(1, {}, 0)},
        {"length 1", artdmx_datagram(1, Bytes(1, 1), 1)},
        {"length 513", artdmx_datagram(1, Bytes(513, 1), 513)},
        {"odd length 511", artdmx_datagram(1, Bytes(511, 1), 511)},
        {"length 512 with 300 data bytes", artdmx_datagram(1, Bytes(300, 1), 512)},
    };
    for (const auto& c : dropped)
        EXPECT_FALSE(_parse_artdmx(c.datagram)) << c.name;
}

TEST(ArtnetArtDmxPacket, ReaderTakesLengthBytesAndTheMaskedUniverse)
{
    // ProtVer is not checked; bytes past Length are ignored.
    Bytes extra = artdmx_datagram(0x0321, Bytes(100, 3), 100, 7);
    // The datagram is now 18 + 100 + 50 = 168 bytes long, and the view must still end after the
    // 100 that Length announces.
    extra.insert(extra.end(), 50, 0xEE);
    auto view = _parse_artdmx(extra);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->universe, 801);
    EXPECT_EQ(view->data.size(), 100u);

    for (const int len : {2, 512})
        EXPECT_TRUE(_parse_artdmx(artdmx_datagram(1, Bytes(len, 1)))) << len;

    Bytes high_bit = artdmx_datagram(1, Bytes(2, 1));
    // Byte 15 is the high half of the universe; its top bit is masked off, so 0x8001 reads as 1.
    high_bit[15] = 0x80;
    EXPECT_EQ(_parse_artdmx(high_bit)->universe, 1);
}

TEST(ArtnetPollPackets, ArtPollIsFourteenBytes)
{
    EXPECT_EQ(_build_artpoll(), (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0x00, 0x0E, 0x00, 0x00}));
}

TEST(ArtnetPollPackets, TargetRangeOnlyForTargetedPollsOfEighteenBytes)
{
    EXPECT_FALSE(_parse_target_range(test::artpoll_datagram()));  // 14 bytes
    Bytes untargeted = test::artpoll_datagram(std::make_pair(16, 5));
    // The range is still in the packet, but with the flags in byte 12 cleared it must not be used.
    untargeted[12] = 0x00;
    EXPECT_FALSE(_parse_target_range(untargeted));
    Bytes short_targeted = test::artpoll_datagram(std::make_pair(16, 5));
    short_targeted.resize(17);
    EXPECT_FALSE(_parse_target_range(short_targeted));

    // Whichever way round the two ends were sent, the result is lowest first.
    EXPECT_EQ(_parse_target_range(test::artpoll_datagram(std::make_pair(16, 5))), std::make_pair(5, 16));
    EXPECT_EQ(_parse_target_range(test::artpoll_datagram(std::make_pair(5, 16))), std::make_pair(5, 16));
    // Both ends lose bit 15: 0x8005 becomes 5 and 0x8105 becomes 0x105.
    Bytes high_bits = test::artpoll_datagram(std::make_pair(0x8005, 0x8105));
    EXPECT_EQ(_parse_target_range(high_bits), std::make_pair(5, 0x105));
}

TEST(ArtnetPollPackets, ReplyUniversesComeFromInputAndOutputPorts)
{
    // Each part is masked before it is joined: net 0x81 gives 1, sub-net 0x12 gives 2, and the
    // ports 0x13 and 0x05 give 3 and 5, hence 0x123 and 0x125. Type 0xC0 marks the port as both
    // input and output.
    EXPECT_EQ(_parse_pollreply_universes(pollreply_datagram(0x81, 0x12, {{0xC0, 0x13, 0x05}})),
              (std::set<int>{0x123, 0x125}));
    // Type 0x05 has neither direction bit set; in the next check the direction is there but the
    // port count is 0.
    EXPECT_TRUE(_parse_pollreply_universes(pollreply_datagram(0, 0, {{0x05, 1, 2}})).empty());
    EXPECT_TRUE(_parse_pollreply_universes(pollreply_datagram(0, 0, {{0x80, 0, 1}}, 0)).empty());

    // A count of 256 reads as four ports.
    const auto four = pollreply_datagram(0, 0, {{0x80, 0, 1}, {0x80, 0, 2}, {0x80, 0, 3}, {0x80, 0, 4}}, 256);
    EXPECT_EQ(_parse_pollreply_universes(four), (std::set<int>{1, 2, 3, 4}));

    // The four output port bytes occupy 190 to 193, so 194 bytes are just enough. One fewer yields
    // no universes at all rather than some of them.
    Bytes just_long_enough(four.begin(), four.begin() + 194);
    EXPECT_EQ(_parse_pollreply_universes(just_long_enough).size(), 4u);
    just_long_enough.pop_back();
    EXPECT_TRUE(_parse_pollreply_universes(just_long_enough).empty());
}

TEST(ArtnetPollPackets, ReplyCarriesEveryFieldAndZerosElsewhere)
{
    const ReplyIdentity id{{192, 168, 1, 20}, "Brightloom", "Brightloom Server"};
    const Bytes p = _build_artpollreply_packet(id, 7, 1, 2, {3, 0x15}, 3);
    ASSERT_EQ(p.size(), 239u);

    // Starting from zeros makes the comparison cover every byte that is not set below.
    Bytes expected(239, 0);
    std::memcpy(expected.data(), "Art-Net", 8);
    const auto put = [&](std::size_t at, std::initializer_list<int> bytes) {
        for (const int b : bytes)
            expected[at++] = static_cast<std::uint8_t>(b);
    };
    // The port follows the IP address low byte first, 0x36 0x19 being 6454; the 1 and 2 further on
    // are net and sub-net.
    put(8, {0x00, 0x21, 192, 168, 1, 20, 0x36, 0x19, 0x00, 0x01, 1, 2, 0xFF, 0xFF, 0x00, 0xF0, 0x00, 0x00});
    std::memcpy(expected.data() + 26, "Brightloom", 10);
    std::memcpy(expected.data() + 44, "Brightloom Server", 17);
    std::memcpy(expected.data() + 108, "#0001 [0007] BL-ARTNET OK", 25);
    put(172, {0x00, 2, 0x80, 0x80});
    put(190, {3, 5});  // SwOut keeps the low nibble only
    put(200, {0x01});
    put(207, {192, 168, 1, 20, 3, 0x0C});
    EXPECT_EQ(p, expected);
}

TEST(ArtnetPollPackets, ReplyNamesAreCutAndAsciiOnly)
{
    // The accented letter is two bytes in UTF-8 but must come out as a single question mark.
    const ReplyIdentity id{{}, "ABCDEFGHIJKLMNOPQRST", "Lumi\xC3\xA8re " + std::string(80, 'x')};
    const Bytes p = _build_artpollreply_packet(id, 0, 0, 0, {0}, 1);
    // 20 letters are cut to 17, which leaves the last of the 18 bytes for the terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 26), 18), std::string("ABCDEFGHIJKLMNOPQ") + '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 44), 7), "Lumi?re");
    // The long name fills bytes 44 to 106, 63 characters, and byte 107 stays zero.
    EXPECT_EQ(p[44 + 62], 'x');
    EXPECT_EQ(p[107], 0);
}

TEST(ArtnetPollPackets, ReplyPortsClampCountAndBindIndex)
{
    const ReplyIdentity id{{}, "a", "b"};
    // Out-of-range arguments are clamped: five ports become 4 and bind index 300 becomes 255,
    // while below an index of 0 is raised to 1.
    const Bytes five = _build_artpollreply_packet(id, 9999, 0, 0, {1, 2, 3, 4, 5}, 300);
    EXPECT_EQ(five[173], 4);
    EXPECT_EQ(five[211], 255);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(five.data() + 108), 25), "#0001 [9999] BL-ARTNET OK");
    const Bytes none = _build_artpollreply_packet(id, 0, 0, 0, {}, 0);
    EXPECT_EQ(none[173], 0);
    EXPECT_EQ(none[174], 0);
    EXPECT_EQ(none[211], 1);
}

TEST(ArtnetPollPackets, AdvertisedUniversesGroupByNetAndSubInRunsOfFour)
{
    // 1 to 5 share net 0 and sub-net 0 but exceed the four ports of one reply, so 5 gets a second
    // one. 0x123 splits into net 1, sub-net 2 and port 3.
    EXPECT_EQ(_group_reply_ports({1, 2, 3, 4, 5, 0x123}),
              (std::vector<ReplyPorts>{{0, 0, {1, 2, 3, 4}}, {0, 0, {5}}, {1, 2, {3}}}));
    EXPECT_EQ(_group_reply_ports({0}), (std::vector<ReplyPorts>{{0, 0, {0}}}));
    // Groups and the ports in them come out in ascending order, although the numbers are listed
    // here from high to low.
    EXPECT_EQ(_group_reply_ports({0x210, 0x011, 0x010}), (std::vector<ReplyPorts>{{0, 1, {0, 1}}, {2, 1, {0}}}));
}

}  // namespace
}  // namespace bl::dmx::artnet
