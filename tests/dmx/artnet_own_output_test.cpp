// Telling our own ArtDmx, come back to the shared socket, from a console's: by universe, sequence and
// bytes, so that a console program on the show machine (a local address, port 6454, like us) is input.
// And the one warning per source for input from another interface than the chosen one.

#include "artnet_test_support.h"

#include "dmx/artnet/artdmx.h"
#include "dmx/artnet/receiver.h"
#include "dmx/artnet/sender.h"
#include "dmx/artnet/sent_frames.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>

namespace bl::dmx::artnet {
namespace {

using namespace std::chrono_literals;
using test::artdmx_datagram;
using test::UdpSocket;

Bytes our_packet(int universe, std::uint8_t sequence, std::uint8_t fill)
{
    Bytes p(ARTDMX_PACKET_LEN);
    const Frame f = test::frame_filled(fill);
    _write_artdmx(p.data(), sequence, universe, f.data());
    return p;
}

TEST(ArtnetSentFrames, OnlyTheExactFrameOfTheLastSecondIsOurs)
{
    test::ManualClock clock;
    SentFrames sent(clock.fn());
    const Bytes ours = our_packet(3, 17, 0);
    sent.record(ours);
    sent.record(ours);  // the same packet to a second target
    sent.record(test::artpoll_datagram());

    Bytes other_byte = ours;
    other_byte[ARTDMX_PACKET_LEN - 1] ^= 1;
    Bytes other_sequence = ours;
    other_sequence[12] = 18;
    Bytes other_universe = ours;
    other_universe[14] = 4;
    Bytes shorter = artdmx_datagram(3, Bytes(ours.begin() + 18, ours.begin() + 18 + 24));
    shorter[12] = 17;
    struct Case {
        const char* what;
        const Bytes& datagram;
        bool ours;
    };
    const Case cases[] = {
        {"the frame we sent", ours, true},
        {"one byte differs", other_byte, false},
        {"another sequence", other_sequence, false},
        {"another universe", other_universe, false},
        {"the same slots, fewer of them", shorter, false},
        {"not ArtDmx", test::artpoll_datagram(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sent.contains(c.datagram), c.ours) << c.what;

    clock.advance(0.9);
    sent.record(our_packet(3, 18, 1));  // two senders of one universe keep apart
    EXPECT_TRUE(sent.contains(ours));
    EXPECT_TRUE(sent.contains(our_packet(3, 18, 1)));
    clock.advance(0.2);
    EXPECT_FALSE(sent.contains(ours)) << "older than a second: a console repeating our bytes is input";
    EXPECT_TRUE(sent.contains(our_packet(3, 18, 1)));
}

class ArtnetOwnOutputOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }
};

// The console program sends from 127.0.0.1:6454 (an address of this host, our port) while our own
// broadcast of another universe loops back from the same address and port.
TEST_F(ArtnetOwnOutputOnLoopback, AConsoleProgramOnThisHostIsInputAndOurOutputIsNot)
{
    std::atomic<int> reported{0};
    ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.1", {}}, [&](int) { ++reported; });
    UdpSocket broadcast("127.255.255.255", ARTNET_PORT);
    UdpSocket console("127.0.0.1", ARTNET_PORT);
    ArtNetSender sender(ArtNetConfig{"127.0.0.1", "broadcast", "", 3});
    sender.send_dmx(test::frame_filled(0));
    ASSERT_TRUE(broadcast.wait_for([](const test::Datagram& d) {
        return test::is_op(d, OP_OUTPUT_DMX) && d.ip == "127.0.0.1" && d.port == ARTNET_PORT;
    })) << "our output leaves from this host's address and port 6454";

    console.send_to("127.255.255.255", ARTNET_PORT, artdmx_datagram(4, Bytes(512, 9)));
    ASSERT_TRUE(broadcast.wait_for([](const test::Datagram& d) {
        return test::artdmx_universe(d) == 4 && d.port == ARTNET_PORT;
    })) << "the console program sends from 127.0.0.1:6454 too";
    ASSERT_TRUE(bl::test::wait_until([&] { return receiver.get_frames().count(4) == 1; }, 3s))
        << "the console program's frame was taken for our own";
    bl::test::spin(150ms);  // several of our own frames come back meanwhile
    const auto frames = receiver.get_frames();
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.at(4)[0], 9);
    EXPECT_FALSE(frames.count(3));
    EXPECT_EQ(reported.load(), 1);
}

TEST_F(ArtnetOwnOutputOnLoopback, InputFromAnotherInterfaceIsSaidOncePerSource)
{
    bl::test::LogCapture logs;
    // 127.0.0.3 stands for an interface whose card is not the one datagrams arrive on here.
    auto network = test::fake_network({test::iface("eth9", 999, "127.0.0.3", "255.255.255.0")});
    ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.3", {}}, {}, network);
    ArtNetReceiver marker(ArtNetReceiverConfig{"", {7}});
    UdpSocket first("127.0.0.2");
    UdpSocket second("127.0.0.4");
    for (int i = 0; i < 3; ++i) {
        first.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(1, Bytes(512, 1)));
        second.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(2, Bytes(512, 2)));
    }
    first.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(7, Bytes(512, 7)));  // after the rest
    ASSERT_TRUE(bl::test::wait_until([&] { return marker.get_frames().count(7) == 1; }, 3s));
    EXPECT_TRUE(receiver.get_frames().empty());
    EXPECT_EQ(logs.messages(bl::log::Level::Warning, test::ARTNET_LOG),
              (std::vector<std::string>{
                  "ArtNetReceiver: ignoring ArtDmx from 127.0.0.2 — it arrived on another interface than 127.0.0.3",
                  "ArtNetReceiver: ignoring ArtDmx from 127.0.0.4 — it arrived on another interface than 127.0.0.3"}));
}

}  // namespace
}  // namespace bl::dmx::artnet
