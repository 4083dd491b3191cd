// ArtDmx input: which datagrams become frames, what the caller gets back, and the guards against our
// own output and foreign networks.

#include "artnet_test_support.h"

#include "dmx/artnet/receiver.h"
#include "dmx/artnet/sender.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace bl::dmx::artnet {
namespace {

using namespace std::chrono_literals;
using test::artdmx_datagram;
using test::UdpSocket;

// The default port differs from 6454, as it does for a console that sends from any free port.
// Tests pass the result to _on_packet and so skip the socket and its thread.
PacketSource console_at(const std::string& ip, int port = 40000)
{
    PacketSource s;
    s.ip = ip;
    s.port = port;
    s.address = test::host_ip(ip);
    s.ifindex = test::lo_index();
    return s;
}

// The datagram builder takes a byte vector, while a Frame has a fixed size.
Bytes bytes_of(const Frame& f)
{
    return Bytes(f.begin(), f.end());
}

class ArtnetReceiverOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_F(ArtnetReceiverOnLoopback, ConsoleFramesAreStoredPerUniverseAndReported)
{
    // The callback runs on the receiving thread, so the list needs the lock. Both are declared
    // before the receiver and therefore outlive it.
    std::mutex m;
    std::vector<int> reported;
    ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.1", {1, 2}}, [&](int u) {
        std::lock_guard lock(m);
        reported.push_back(u);
    });
    EXPECT_TRUE(receiver.get_frames().empty());

    UdpSocket console("127.0.0.2");
    UdpSocket second_console("127.0.0.3");
    const Frame one = test::frame_filled(1);
    console.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(1, bytes_of(one)));
    console.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(3, bytes_of(one)));  // not wanted
    console.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(2, bytes_of(test::frame_filled(9))));
    // Two consoles send to universe 2 and their data is not merged: the last datagram decides,
    // whoever sent it.
    second_console.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(2, Bytes(24, 0xAB)));  // the later one wins

    // Three of the four datagrams are wanted, so the third report means that both frames for
    // universe 2 are in.
    ASSERT_TRUE(bl::test::wait_until([&] {
        std::lock_guard lock(m);
        return reported.size() == 3;
    }));
    const auto frames = receiver.get_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames.at(1), one);
    Frame short_frame{};
    // Expected result of the 24-byte datagram: 0xAB in the first 24 slots and zeros after them,
    // with nothing left of the earlier full frame.
    std::fill(short_frame.begin(), short_frame.begin() + 24, 0xAB);
    EXPECT_EQ(frames.at(2), short_frame) << "a short frame replaces the whole previous one, zero-filled";
    std::lock_guard lock(m);
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 2}));
}

TEST_F(ArtnetReceiverOnLoopback, AcceptanceChecksRunOnEveryDatagram)
{
    // An empty universe list accepts all universes, so a missing frame below is due to the
    // datagram itself.
    ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.1", {}});
    const auto from = console_at("127.0.0.2");
    Bytes wrong_id = artdmx_datagram(10, Bytes(512, 1));
    wrong_id[0] = 'a';
    Bytes ok_long = artdmx_datagram(11, Bytes(100, 5), 100, 0);  // other ProtVer, trailing bytes
    // The declared length is 100, so these 50 extra bytes must stay out of the frame: slot 99
    // holds 5 and slot 100 holds 0.
    ok_long.insert(ok_long.end(), 50, 0xFF);
    // In order: one byte short of the 18-byte header, a wrong ID, another opcode, length zero, an
    // odd length, and 300 data bytes under a declared 512. Those that carry a universe use 10, so
    // any that slipped through would add a third frame.
    for (const Bytes& dropped : {Bytes(17, 0), wrong_id, test::artpoll_datagram(), artdmx_datagram(10, {}, 0),
                                 artdmx_datagram(10, Bytes(511, 1)), artdmx_datagram(10, Bytes(300, 1), 512)})
        receiver._on_packet(dropped, from);
    receiver._on_packet(ok_long, from);
    // The top bit is not part of the 15-bit address, so 0x8000 | 12 is stored as universe 12.
    Bytes high_bit = artdmx_datagram(0x8000 | 12, Bytes(2, 7));
    receiver._on_packet(high_bit, from);

    const auto frames = receiver.get_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames.at(11)[99], 5);
    EXPECT_EQ(frames.at(11)[100], 0);
    EXPECT_EQ(frames.at(12)[1], 7);
}

TEST_F(ArtnetReceiverOnLoopback, ReturnedFramesAreTheCallersCopies)
{
    ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.1", {}});
    receiver._on_packet(artdmx_datagram(1, Bytes(512, 4)), console_at("127.0.0.2"));
    auto frames = receiver.get_frames();
    // Changes both a byte and the map itself, to show that neither reaches the receiver's own
    // store.
    frames.at(1)[0] = 99;
    frames.erase(1);
    EXPECT_EQ(receiver.get_frames().at(1)[0], 4);
}

TEST_F(ArtnetReceiverOnLoopback, FailingCallbackIsLoggedAndTheFrameKept)
{
    bl::test::LogCapture logs;
    ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.1", {}}, [](int) { throw std::runtime_error("boom"); });
    receiver._on_packet(artdmx_datagram(5, Bytes(512, 1)), console_at("127.0.0.2"));
    // The second datagram shows that one exception neither switches the callback off nor blocks
    // later frames: two log entries, and the newer data is kept.
    receiver._on_packet(artdmx_datagram(5, Bytes(512, 2)), console_at("127.0.0.2"));
    EXPECT_EQ(logs.count("ArtNetReceiver frame callback failed", bl::log::Level::Debug, test::ARTNET_LOG), 2);
    EXPECT_EQ(receiver.get_frames().at(5)[0], 2);
}

// Our own broadcast output loops back to the endpoint; merging it as console input would feed it back.
TEST_F(ArtnetReceiverOnLoopback, OwnOutputIsNotTakenAsConsoleInput)
{
    std::atomic<int> reported{0};
    ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.1", {}}, [&](int) { ++reported; });
    UdpSocket broadcast("127.255.255.255", ARTNET_PORT);
    // Shares the process and the bind address with the receiver, and uses universe 3 so its output
    // can be told from the console's universe 4.
    ArtNetSender sender(ArtNetConfig{"127.0.0.1", "broadcast", "", 3});
    sender.send_dmx(test::frame_filled(0));

    // Two packets are awaited so that the sender is known to be repeating its output before the
    // console frame goes out.
    ASSERT_TRUE(broadcast.wait_for([](const test::Datagram& d) { return test::is_op(d, OP_OUTPUT_DMX); }));
    ASSERT_TRUE(broadcast.wait_for([](const test::Datagram& d) { return test::is_op(d, OP_OUTPUT_DMX); }));
    UdpSocket console("127.0.0.2");
    console.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(4, Bytes(512, 1)));
    ASSERT_TRUE(bl::test::wait_until([&] { return reported.load() >= 1; }));
    // Leaves time for about three more ticks of our own output, any of which would raise the count
    // above 1.
    std::this_thread::sleep_for(100ms);
    const auto frames = receiver.get_frames();
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames.count(4));
    EXPECT_FALSE(frames.count(3));
    EXPECT_EQ(reported.load(), 1);
}

// With an interface selected, input from other networks is refused: only what arrived on that
// interface counts (and this host's own senders, which always come in over loopback).
TEST_F(ArtnetReceiverOnLoopback, InputFromOtherInterfacesIsRefused)
{
    // 127.0.0.3 stands for an interface address whose card is not the one datagrams arrive on here.
    auto network = test::fake_network({test::iface("eth9", 999, "127.0.0.3", "255.255.255.0")});
    std::atomic<int> reported{0};
    ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.3", {}}, [&](int) { ++reported; }, network);
    UdpSocket remote("127.0.0.2");
    UdpSocket local("127.0.0.1");
    // The remote frame goes first. Once the local one has been reported, the earlier one has had
    // its turn and its absence means refusal.
    remote.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(1, Bytes(512, 1)));
    local.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(2, Bytes(512, 2)));
    ASSERT_TRUE(bl::test::wait_until([&] { return reported.load() >= 1; }));
    std::this_thread::sleep_for(100ms);
    const auto frames = receiver.get_frames();
    EXPECT_FALSE(frames.count(1)) << "arrived on lo, not on the selected interface";
    EXPECT_TRUE(frames.count(2));

    // The same remote sender is accepted once the selected address belongs to lo, so the refusal
    // above came from the interface and not from the sender's address.
    ArtNetReceiver on_lo(ArtNetReceiverConfig{"127.0.0.1", {}});
    remote.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(1, Bytes(512, 1)));
    EXPECT_TRUE(bl::test::wait_until([&] { return on_lo.get_frames().count(1) == 1; }));
}

TEST_F(ArtnetReceiverOnLoopback, CloseKeepsFramesAndReleasesOnce)
{
    // A second user keeps the shared endpoint open after the other receiver has closed.
    ArtNetReceiver keeper(ArtNetReceiverConfig{"127.0.0.1", {}});
    std::atomic<int> reported{0};
    ArtNetReceiver receiver(ArtNetReceiverConfig{"127.0.0.1", {}}, [&](int) { ++reported; });
    EXPECT_EQ(_endpoint_users(), 2);
    UdpSocket console("127.0.0.2");
    console.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(1, Bytes(512, 1)));
    ASSERT_TRUE(bl::test::wait_until([&] { return reported.load() == 1; }));
    receiver.close();
    // The repeated close must leave the keeper's share alone, so the count stays at 1.
    receiver.close();
    EXPECT_EQ(_endpoint_users(), 1);
    console.send_to("127.0.0.1", ARTNET_PORT, artdmx_datagram(1, Bytes(512, 2)));
    ASSERT_TRUE(bl::test::wait_until([&] { return keeper.get_frames().size() == 1; }));
    EXPECT_EQ(reported.load(), 1);
    // Frames stored before the close remain readable, and the later datagram with value 2 does not
    // replace them.
    EXPECT_EQ(receiver.get_frames().at(1)[0], 1);
}

}  // namespace
}  // namespace bl::dmx::artnet
