// ArtDmx output: the transmit schedule, the choice of targets, and what actually leaves on loopback.

#include "artnet_test_support.h"

#include "dmx/artnet/registries.h"
#include "dmx/artnet/sender.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace bl::dmx::artnet {
namespace {

using namespace std::chrono_literals;
using test::Datagram;
using test::UdpSocket;
using Targets = std::set<std::string>;

constexpr double I = DMX_FIXED_INTERVAL_S;

// Ticks made at the given `now` values, stepping the clock only when nothing is due.
int ticks_until(FixedRateGrid& grid, double now)
{
    int ticks = 0;
    // Ends because each advance moves next_tick forward until it lies after now.
    while (grid.due(now)) {
        grid.advance(now);
        ++ticks;
    }
    return ticks;
}

TEST(ArtnetTxGrid, LateTicksAreMadeUpBackToBackWithinTenIntervals)
{
    FixedRateGrid grid{I, 0.0};
    // The tick due at 0 starts five intervals late: it and the four missed ones run at once.
    EXPECT_EQ(ticks_until(grid, 5 * I), 6);
    // After ticks 0 to 5 the grid is back on its original points. The small tolerance covers
    // rounding from repeated additions.
    EXPECT_NEAR(grid.next_tick, 6 * I, 1e-12);
    EXPECT_EQ(ticks_until(grid, 6 * I), 1);
}

TEST(ArtnetTxGrid, FarBehindTheGridRestartsOneIntervalAfterTheLateTick)
{
    FixedRateGrid grid{I, 0.0};
    // Twelve intervals late is past the limit of ten, so the missed ticks are dropped: the next
    // one is at 12 + 1 = 13 intervals, not at 1.
    grid.advance(12 * I);
    EXPECT_NEAR(grid.next_tick, 13 * I, 1e-12);
    EXPECT_FALSE(grid.due(12.5 * I));
}

TEST(ArtnetTxGrid, OnTimeTicksKeepAFixedGrid)
{
    FixedRateGrid grid{I, 0.0};
    double now = 0.0;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(grid.due(now));
        // If the next tick were counted from now, 4 ms of delay over 300 ticks would push the grid
        // back by 1.2 s.
        grid.advance(now + 0.004);  // a slow tick does not push the grid
        now = grid.next_tick;
    }
    EXPECT_NEAR(grid.next_tick, 300 * I, 1e-9);
}

TEST(ArtnetTargets, ChoiceByModeDestinationAndSubscribers)
{
    const Targets subs = {"10.0.0.2", "10.0.0.10"};
    const std::optional<std::string> bcast = "192.168.1.255";
    struct Case {
        const char* mode;
        const char* dest;
        Targets subscribers;
        std::optional<std::string> broadcast;
        Targets expected;
    };
    // The rows follow the order of the decision: unicast uses the destination alone, and otherwise
    // a destination comes first, then the subscribers, then the broadcast address. The mode is
    // compared without regard to case.
    const std::vector<Case> cases = {
        {"unicast", "10.0.0.5", subs, bcast, {"10.0.0.5"}},
        {"UniCast", "", subs, bcast, {}},                 // never falls back to anything
        {"broadcast", "10.0.0.5", subs, bcast, {"10.0.0.5"}},  // a destination wins over subscribers
        {"broadcast", "", subs, bcast, subs},
        {"broadcast", "", {}, bcast, {"192.168.1.255"}},
        {"anything", "", {}, std::nullopt, {}},           // no usable broadcast address: hold output
    };
    for (const auto& c : cases)
        EXPECT_EQ(_choose_artdmx_targets(c.mode, c.dest, c.subscribers, c.broadcast), c.expected) << c.mode << " " << c.dest;
    // Sent in text order, so 10.0.0.10 goes before 10.0.0.2.
    EXPECT_EQ(*_choose_artdmx_targets("broadcast", "", subs, bcast).begin(), "10.0.0.10");
}

class ArtnetSenderOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }

    // The universe given here is the one used when send_dmx or build_packet is called without its
    // own.
    static ArtNetConfig unicast_to(const std::string& dest, int universe = 0)
    {
        return ArtNetConfig{"127.0.0.1", "unicast", dest, universe};
    }
};

// The one real-time test: layout, the sequence running over 255 back to 1, and the 30 Hz rate.
TEST_F(ArtnetSenderOnLoopback, SendsFullArtDmxAtThirtyHertzWithWrappingSequence)
{
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    ArtNetSender sender(unicast_to("127.0.0.2", 0x0123));
    const Frame frame = test::frame_filled(3);

    // Building packets advances the same sequence, so the wire picks up at 251.
    for (int i = 1; i <= 250; ++i)
        ASSERT_EQ(sender.build_packet(frame)[12], i);
    sender.send_dmx(frame);

    const auto first = node.recv(2000ms);
    ASSERT_TRUE(first);
    std::vector<Datagram> got = {*first};
    // The window closes half a tick before the packet due at 3 s. That leaves 89 packets after the
    // first, 90 in all, without a borderline one.
    auto more = node.collect(3000ms - 1000ms / 60);  // 3 s counted from the first packet
    got.insert(got.end(), more.begin(), more.end());

    EXPECT_NEAR(static_cast<double>(got.size()), 90.0, 3.0);
    int expected_seq = 251;
    bool wrapped = false;
    for (const auto& d : got) {
        // An 18-byte header and 512 slots.
        ASSERT_EQ(d.data.size(), 530u);
        EXPECT_EQ(d.port, ARTNET_PORT) << "every datagram leaves from port 6454";
        EXPECT_EQ(Bytes(d.data.begin(), d.data.begin() + 12),
                  (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0x00, 0x0E}));
        EXPECT_EQ(d.data[12], expected_seq);
        EXPECT_EQ(d.data[13], 0);
        // The universe goes out low byte first, 0x0123 as 0x23 0x01, but the length high byte
        // first, 512 as 0x02 0x00.
        EXPECT_EQ(d.data[14], 0x23);
        EXPECT_EQ(d.data[15], 0x01);
        EXPECT_EQ(d.data[16], 0x02);
        EXPECT_EQ(d.data[17], 0x00);
        EXPECT_EQ(std::memcmp(d.data.data() + 18, frame.data(), 512), 0);
        wrapped |= d.data[12] == 1;
        // 251 steps to 252, and 255 steps to 255 % 255 + 1 = 1. Zero is skipped because in Art-Net
        // it means that sequence numbers are not in use.
        expected_seq = expected_seq % 255 + 1;
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(ArtnetSenderOnLoopback, EveryTickSendsEachUniverseInFirstStoredOrder)
{
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    ArtNetSender sender(unicast_to("127.0.0.2"));
    sender.send_dmx(test::frame_filled(5), 5);
    sender.send_dmx(test::frame_filled(1), 32768 + 1);  // stored as universe 1
    const Frame changed = test::frame_filled(50);
    sender.send_dmx(changed, 5);  // replaces the frame, keeps its place

    // Universe 1 is the last of a pass, so collecting after it starts at a new pass and the pairs
    // below line up.
    ASSERT_TRUE(node.wait_for([](const Datagram& d) { return test::artdmx_universe(d) == 1; }));
    const auto got = node.collect(300ms);
    ASSERT_GE(got.size(), 6u);
    // Stops before a last packet without its partner, as the window may close in the middle of a
    // pass.
    for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
        EXPECT_EQ(test::artdmx_universe(got[i]), 5);
        EXPECT_EQ(test::artdmx_universe(got[i + 1]), 1);
        EXPECT_EQ(std::memcmp(got[i].data.data() + 18, changed.data(), 512), 0);
    }
    EXPECT_EQ(_get_active_output_universes("127.0.0.1"), (std::set<int>{1, 5}));
}

TEST_F(ArtnetSenderOnLoopback, BroadcastGoesToTheBindInterfacesBroadcastAddress)
{
    UdpSocket broadcast("127.255.255.255", ARTNET_PORT);
    ArtNetSender sender(ArtNetConfig{"127.0.0.1", "broadcast", "", 7});
    // With no destination and no subscribers, the target is derived from the interface that holds
    // 127.0.0.1.
    EXPECT_EQ(sender._resolve_targets(7), (Targets{"127.255.255.255"}));
    sender.send_dmx(test::frame_filled(0));
    const auto d = broadcast.wait_for([](const Datagram& d) { return test::is_op(d, OP_OUTPUT_DMX); });
    ASSERT_TRUE(d);
    EXPECT_EQ(test::artdmx_universe(*d), 7);
}

// The selected interface has gone: broadcast output is held (with one warning) rather than sent to
// 255.255.255.255, which would leave by whatever card the system picks.
TEST_F(ArtnetSenderOnLoopback, BroadcastIsHeldWhenTheBindAddressIsOnNoInterface)
{
    bl::test::LogCapture logs;
    ArtNetSender sender(ArtNetConfig{"127.0.0.9", "broadcast", "", 1});
    sender.send_dmx(test::frame_filled(0));
    // Long enough for about four ticks, each of which finds no target, yet the warning must appear
    // once.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(sender._resolve_targets(1).empty());
    // _next_sequence hands out a number each time, so getting 1 here means that no tick has taken
    // one.
    EXPECT_EQ(sender._next_sequence(1), 1) << "no packet was built";
    EXPECT_EQ(logs.count("Art-Net bind address 127.0.0.9 is on no network interface; broadcast output held",
                         bl::log::Level::Warning, test::ARTNET_LOG),
              1);
}

TEST_F(ArtnetSenderOnLoopback, SubscribersReplaceTheBroadcastWithOnePacketEach)
{
    UdpSocket a("127.0.0.2", ARTNET_PORT);
    UdpSocket b("127.0.0.10", ARTNET_PORT);
    UdpSocket broadcast("127.255.255.255", ARTNET_PORT);
    // Stands in for a poller and is written before the sender starts, so that even the first tick
    // finds the subscribers.
    _set_subscribers("127.0.0.1", {{9, {"127.0.0.2", "127.0.0.10"}}});
    ArtNetSender sender(ArtNetConfig{"127.0.0.1", "broadcast", "", 9});
    sender.send_dmx(test::frame_filled(0));

    const auto da = a.recv(2000ms);
    const auto db = b.recv(2000ms);
    ASSERT_TRUE(da && db);
    // The packet is built once per tick and universe. Building it per target would give the two
    // nodes different sequence numbers.
    EXPECT_EQ(da->data, db->data) << "the same packet, same sequence, to every target";
    EXPECT_TRUE(broadcast.collect(150ms).empty());
}

// A pass that mixes universes with and without subscribers: each without goes to the broadcast
// address (one subscribed universe between them does not change where they go), the subscribed one
// to its node only.
TEST_F(ArtnetSenderOnLoopback, OnePassSendsEachUniverseToItsOwnTargets)
{
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    UdpSocket broadcast("127.255.255.255", ARTNET_PORT);
    _set_subscribers("127.0.0.1", {{9, {"127.0.0.2"}}});
    ArtNetSender sender(ArtNetConfig{"127.0.0.1", "broadcast", "", 3});
    for (const int u : {3, 9, 4})
        sender.send_dmx(test::frame_filled(static_cast<std::uint8_t>(u)), u);

    // Reduces a capture to the universes in it, since the number of repeats depends on timing.
    const auto universes = [](const std::vector<Datagram>& got) {
        std::set<int> out;
        for (const Datagram& d : got)
            if (test::is_op(d, OP_OUTPUT_DMX))
                out.insert(test::artdmx_universe(d));
        return out;
    };
    ASSERT_TRUE(broadcast.wait_for([](const Datagram& d) { return test::is_op(d, OP_OUTPUT_DMX); }));
    // Drops what arrived while the three universes were still being stored, leaving packets from
    // later ticks to judge.
    node.drain();
    EXPECT_EQ(universes(broadcast.collect(300ms)), (std::set<int>{3, 4}));
    EXPECT_EQ(universes(node.collect(100ms)), (std::set<int>{9}));
}

TEST_F(ArtnetSenderOnLoopback, UnicastWithoutDestinationSendsNothingAndKeepsSequences)
{
    ArtNetSender sender(ArtNetConfig{"127.0.0.1", "Unicast", "", 4});
    sender.send_dmx(test::frame_filled(0));
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(sender._resolve_targets(4).empty());
    // Sequence numbers are taken only when there is a target, so a pause without one leaves no
    // gap.
    EXPECT_EQ(sender._next_sequence(4), 1) << "no packet was built";
}

TEST_F(ArtnetSenderOnLoopback, AFailedTargetIsLoggedAndTheOthersStillGetThePacket)
{
    bl::test::LogCapture logs;
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    // "0bad" sorts first and cannot be sent to.
    _set_subscribers("127.0.0.1", {{2, {"0bad", "127.0.0.2"}}});
    // The good node comes second, so it is reached only if the failed send does not end the loop
    // over the targets.
    ArtNetSender sender(ArtNetConfig{"127.0.0.1", "broadcast", "", 2});
    sender.send_dmx(test::frame_filled(0));
    ASSERT_TRUE(node.recv(2000ms));
    // Stops the output first, so no further failures are logged while the records are counted.
    sender.close();
    const auto records = logs.records();
    const auto failed = std::count_if(records.begin(), records.end(), [](const bl::test::LogRecord& r) {
        return r.message == "Art-Net send error to 0bad" && r.level == bl::log::Level::Debug && r.has_error;
    });
    // The failure repeats on each tick, so the exact count depends on timing.
    EXPECT_GE(failed, 1);
    EXPECT_EQ(logs.count("Art-Net send error to 127.0.0.2", bl::log::Level::Debug, test::ARTNET_LOG), 0);
}

TEST_F(ArtnetSenderOnLoopback, WrongFrameLengthChangesNothing)
{
    ArtNetSender sender(unicast_to("127.0.0.2"));
    // One below and one above the required length, and empty: short frames are not padded here and
    // long ones are not cut.
    for (const std::size_t n : {511u, 513u, 0u}) {
        const Bytes frame(n, 1);
        try {
            sender.send_dmx(frame, 3);
            FAIL() << n;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "DMX frame must be exactly 512 bytes");
        }
        EXPECT_THROW(sender.build_packet(frame, 3), std::invalid_argument);
    }
    // The length is checked before anything is changed, so a refused frame neither marks its
    // universe as active nor takes a sequence number.
    EXPECT_TRUE(_get_active_output_universes("127.0.0.1").empty());
    EXPECT_EQ(sender._next_sequence(3), 1);
}

TEST_F(ArtnetSenderOnLoopback, CloseStopsOutputAndReleasesTheEndpointOnce)
{
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    ArtNetSender other(unicast_to("127.0.0.3"));  // keeps the endpoint open
    {
        // The inner scope makes the destructor run after two explicit closes. The count checked
        // after it must still be 1, so the destructor releases nothing more.
        ArtNetSender sender(unicast_to("127.0.0.2"));
        EXPECT_EQ(_endpoint_users(), 2);
        sender.send_dmx(test::frame_filled(0), 1);
        ASSERT_TRUE(node.recv(2000ms));
        const auto t0 = std::chrono::steady_clock::now();
        sender.close();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
        sender.close();
        EXPECT_EQ(_endpoint_users(), 1);
        // Clears packets sent before the close, so that anything received afterwards counts as
        // output from a closed sender.
        node.drain();

        sender.send_dmx(test::frame_filled(1), 6);  // stored and marked, never sent
        EXPECT_TRUE(_get_active_output_universes("127.0.0.1").count(6));
        EXPECT_TRUE(node.collect(150ms).empty());
    }
    EXPECT_EQ(_endpoint_users(), 1);
}

}  // namespace
}  // namespace bl::dmx::artnet
