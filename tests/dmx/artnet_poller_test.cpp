// Discovery: the polls and replies the poller sends, whom it answers, what it learns from other
// nodes, and how that turns a universe's output from broadcast to unicast and back.

#include "artnet_test_support.h"

#include "dmx/artnet/poller.h"
#include "dmx/artnet/registries.h"
#include "dmx/artnet/sender.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace bl::dmx::artnet {
namespace {

using namespace std::chrono_literals;
using test::Datagram;
using test::UdpSocket;
using Subs = std::set<std::string>;

// Lets a test hand a datagram straight to _on_packet as if this node had sent it from port 6454 on
// loopback. No socket is involved, so the packet is handled before the call returns and the order
// is exact.
PacketSource node_at(const std::string& ip)
{
    PacketSource s;
    s.ip = ip;
    s.port = ARTNET_PORT;
    s.address = test::host_ip(ip);
    s.ifindex = test::lo_index();
    return s;
}

// The node report starts at offset 108, and the fixed 25 bytes fit texts such as "#0001 [0001]
// BL-ARTNET OK" exactly. Nothing checks the length here, so the caller must first make sure that
// the reply is long enough.
std::string report_text(const Datagram& d)
{
    return std::string(reinterpret_cast<const char*>(d.data.data() + 108), 25);
}

class ArtnetPollerOnLoopback : public ::testing::Test {
protected:
    // These cases bind the fixed Art-Net port and broadcast on loopback, so the guard runs before
    // the body of each.
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }

    // Node expiry and the reply limit follow this clock, so they move only when a test calls
    // advance. As a fixture member it outlives the pollers built in the test bodies, which hold a
    // function taken from it.
    test::ManualClock clock;
    // Tests that need invented interfaces pass a fake network; the others leave the pointer null.
    ArtNetPollerOptions with_clock(std::shared_ptr<LocalNetwork> network = nullptr)
    {
        return ArtNetPollerOptions{clock.fn(), std::move(network)};
    }
};

TEST_F(ArtnetPollerOnLoopback, StartSendsTwoPollsAndTwoReplySetsToTheInterfaceBroadcast)
{
    // Bound before the poller exists, because the start-up packets go out on their own and would
    // otherwise be missed.
    UdpSocket broadcast("127.255.255.255", ARTNET_PORT);
    ArtNetPoller poller("127.0.0.1", "", {3}, "", "");
    EXPECT_EQ(poller._broadcast_ip(), "255.255.255.255");
    EXPECT_EQ(poller._broadcast_target(), "127.255.255.255") << "an interface is selected";
    EXPECT_EQ(poller._short_name(), "Brightloom");
    EXPECT_EQ(poller._long_name(), "Brightloom");

    // The window has to hold both start-up rounds, yet end before the regular cycle 2.5 s later
    // adds a third.
    const auto got = broadcast.collect(400ms);
    std::vector<Datagram> polls, replies;
    // Anything that is not a poll lands among the replies, so a stray packet breaks the count
    // below instead of being passed over.
    for (const auto& d : got)
        (test::is_op(d, OP_POLL) ? polls : replies).push_back(d);
    ASSERT_EQ(polls.size(), 2u);
    ASSERT_EQ(replies.size(), 2u);
    // The whole poll is 14 bytes: the ID with its zero byte, opcode 0x2000 low byte first,
    // protocol version 14 high byte first, then two zero bytes.
    for (const auto& p : polls)
        EXPECT_EQ(p.data, (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0x00, 0x0E, 0, 0}));
    std::set<std::string> reports;
    for (const auto& r : replies) {
        // Asserted before any indexing, since the checks below read fixed offsets up to 190.
        ASSERT_EQ(r.data.size(), 239u);
        EXPECT_TRUE(test::is_op(r, OP_POLL_REPLY));
        EXPECT_EQ(Bytes(r.data.begin() + 10, r.data.begin() + 14), (Bytes{127, 0, 0, 1}));
        EXPECT_EQ(r.data[190], 3);
        // Built from a bare pointer, so the text ends at the first zero byte of the short name
        // field.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 26)), "Brightloom");
        // Each reply carries its own counter value. Collecting the texts in a set shows that the
        // two differ without relying on arrival order.
        reports.insert(report_text(r));
    }
    EXPECT_EQ(reports, (std::set<std::string>{"#0001 [0001] BL-ARTNET OK", "#0001 [0002] BL-ARTNET OK"}));
}

TEST_F(ArtnetPollerOnLoopback, AnswersOtherNodesPollsByUnicastToPort6454)
{
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    UdpSocket node_app("127.0.0.4");  // polls from a port other than 6454
    ArtNetPoller poller("127.0.0.1", "127.255.255.255", {1, 2, 3, 4, 5, 0x123}, "Desk", "Brightloom Desk",
                        with_clock());
    node.send_to("127.0.0.1", ARTNET_PORT, test::artpoll_datagram());
    std::vector<Datagram> replies;
    // A missing reply only leaves the list shorter; the size assertion then stops the test before
    // replies[i] is read.
    for (int i = 0; i < 3; ++i)
        if (auto d = node.wait_for([](const Datagram& d) { return test::is_op(d, OP_POLL_REPLY); }))
            replies.push_back(*d);
    ASSERT_EQ(replies.size(), 3u);
    struct Expect {
        int net, sub, ports;
        Bytes sw_out;
        int bind_index;
    };
    // One reply holds at most four ports of a single net and sub-net. Universes 1 to 5 share net
    // 0, sub-net 0 and split into four and one, while 0x123 is net 1, sub-net 2, port 3 and needs
    // a third reply. The bind index numbers the replies from 1.
    const std::vector<Expect> expected = {{0, 0, 4, {1, 2, 3, 4}, 1}, {0, 0, 1, {5, 0, 0, 0}, 2}, {1, 2, 1, {3, 0, 0, 0}, 3}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = replies[i].data;
        EXPECT_EQ(r[18], expected[i].net);
        EXPECT_EQ(r[19], expected[i].sub);
        EXPECT_EQ(r[173], expected[i].ports);
        EXPECT_EQ(Bytes(r.begin() + 190, r.begin() + 194), expected[i].sw_out);
        EXPECT_EQ(r[211], expected[i].bind_index);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 26)), "Desk");
    }

    // Replies go to port 6454 whatever port the poll came from; this poll is also targeted at a range
    // that holds an advertised universe.
    UdpSocket node4("127.0.0.4", ARTNET_PORT);
    node_app.send_to("127.0.0.1", ARTNET_PORT, test::artpoll_datagram(std::make_pair(0x123, 0x123)));
    const auto reply = node4.wait_for([](const Datagram& d) { return test::is_op(d, OP_POLL_REPLY); });
    ASSERT_TRUE(reply);
    // The port in a received datagram is the one it was sent from. Arrival at node4 already proves
    // the destination port, so this checks that the reply also leaves from 6454.
    EXPECT_EQ(reply->port, ARTNET_PORT);
}

TEST_F(ArtnetPollerOnLoopback, TargetedPollsAreAnsweredOnlyForAdvertisedUniversesInRange)
{
    ArtNetPoller poller("127.0.0.1", "127.255.255.255", {4, 17}, "", "", with_clock());
    // Universes 4 and 17 lie just outside 5 to 16 on either side. The two calls below put one
    // exactly on a bound, so both ends of the range count as inside.
    EXPECT_FALSE(poller._matches_target_range(5, 16));
    EXPECT_TRUE(poller._matches_target_range(4, 4));
    EXPECT_TRUE(poller._matches_target_range(17, 20));

    UdpSocket node("127.0.0.2", ARTNET_PORT);
    // The pair is given top first: (16, 5) means 5 to 16 and misses both universes, while (17, 5)
    // below reaches 17.
    poller._on_packet(test::artpoll_datagram(std::make_pair(16, 5)), node_at("127.0.0.2"));
    EXPECT_FALSE(node.wait_for([](const Datagram& d) { return test::is_op(d, OP_POLL_REPLY); }, 150ms));
    // Same source and an unmoved clock, so an answer here also requires that the ignored poll did
    // not use up the source's reply allowance.
    poller._on_packet(test::artpoll_datagram(std::make_pair(17, 5)), node_at("127.0.0.2"));
    EXPECT_TRUE(node.wait_for([](const Datagram& d) { return test::is_op(d, OP_POLL_REPLY); }));
}

// A node that polls over and over gets at most one reply set per half second.
TEST_F(ArtnetPollerOnLoopback, RepliesToOneSourceAreRateLimited)
{
    ArtNetPoller poller("127.0.0.1", "127.255.255.255", {1}, "", "", with_clock());
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    UdpSocket other("127.0.0.3", ARTNET_PORT);
    const auto is_reply = [](const Datagram& d) { return test::is_op(d, OP_POLL_REPLY); };
    // All five polls carry the same clock time, so the first is answered and the other four fall
    // inside the interval.
    for (int i = 0; i < 5; ++i)
        poller._on_packet(test::artpoll_datagram(), node_at("127.0.0.2"));
    poller._on_packet(test::artpoll_datagram(), node_at("127.0.0.3"));
    // One advertised universe makes a reply set of one datagram, so the number of datagrams equals
    // the number of sets.
    EXPECT_EQ(node.collect(150ms).size(), 1u);
    EXPECT_TRUE(other.wait_for(is_reply)) << "limited per source, not overall";
    // Advancing by exactly the interval shows that a poll is answered again at the limit itself,
    // not just after it.
    clock.advance(POLL_REPLY_MIN_INTERVAL_SECONDS);
    poller._on_packet(test::artpoll_datagram(), node_at("127.0.0.2"));
    EXPECT_TRUE(node.wait_for(is_reply));
}

TEST_F(ArtnetPollerOnLoopback, NodeReplySwitchesOutputToUnicastAndExpiryBackToBroadcast)
{
    UdpSocket broadcast("127.255.255.255", ARTNET_PORT);
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    ArtNetPoller poller("127.0.0.1", "", {3}, "", "", with_clock());
    // The sender must use the poller's bind address, since the subscriber registry through which
    // the two meet is keyed by it.
    ArtNetSender sender(ArtNetConfig{"127.0.0.1", "broadcast", "", 3});
    sender.send_dmx(test::frame_filled(0));
    // The poller's polls and replies reach the broadcast socket too, so a packet must match both
    // opcode and universe to count as output.
    const auto dmx = [](const Datagram& d) { return test::is_op(d, OP_OUTPUT_DMX) && test::artdmx_universe(d) == 3; };
    ASSERT_TRUE(broadcast.wait_for(dmx));

    // Sent through a real socket, so the reply takes the full receive path before it changes the
    // sender's targets.
    node.send_to("127.0.0.1", ARTNET_PORT, test::pollreply_outputs({3}));
    ASSERT_TRUE(node.wait_for(dmx)) << "the node now gets universe 3 by unicast";
    EXPECT_EQ(_get_subscribers("127.0.0.1", 3), (Subs{"127.0.0.2"}));
    // The clock has not moved since the reply, which lets the expiry time be compared exactly.
    EXPECT_EQ(poller._nodes_snapshot().at("127.0.0.2"),
              (RemoteNodeState{{3}, clock.now() + REMOTE_NODE_TIMEOUT_SECONDS}));
    // Broadcasts from before the switch are thrown away first. The sleep and the collection then
    // cover 250 ms, about seven ticks at 30 Hz, in which a broadcast would show up.
    broadcast.drain();
    std::this_thread::sleep_for(100ms);
    for (const auto& d : broadcast.collect(150ms))
        EXPECT_FALSE(dmx(d)) << "no broadcast while the universe has a subscriber";

    // An entry is due as soon as its full timeout has passed, so no extra margin is added. Expiry
    // is called directly to avoid waiting for the poller's own cycle.
    clock.advance(REMOTE_NODE_TIMEOUT_SECONDS);
    poller._expire_nodes();
    EXPECT_TRUE(poller._nodes_snapshot().empty());
    EXPECT_TRUE(_get_subscribers("127.0.0.1", 3).empty());
    EXPECT_TRUE(broadcast.wait_for(dmx)) << "back to broadcast";
}

TEST_F(ArtnetPollerOnLoopback, NodeTableGrowsByUnionAndForgetsOnEmptyReplies)
{
    ArtNetPoller poller("127.0.0.1", "127.255.255.255", {1, 2, 3, 7}, "", "", with_clock());
    const auto a = node_at("127.0.0.2");
    const auto b = node_at("127.0.0.3");
    // A node with more ports than fit in one reply sends several, so a reply must add to what is
    // known of it. {1, 2} followed by {3} gives {1, 2, 3}.
    poller._on_packet(test::pollreply_outputs({1, 2}), a);
    clock.advance(3.0);
    poller._on_packet(test::pollreply_outputs({3}), a);
    // The second reply also renews the deadline for the whole entry: it arrives at 3 s and moves
    // the expiry from 8 s to 11 s.
    EXPECT_EQ(poller._nodes_snapshot().at("127.0.0.2"), (RemoteNodeState{{1, 2, 3}, clock.now() + 8.0}));

    poller._on_packet(test::pollreply_outputs({2, 9}), b);  // 9 is not advertised
    // Universe 2 is now listed by both nodes, so its subscribers are gathered across the table.
    EXPECT_EQ(_get_subscribers("127.0.0.1", 2), (Subs{"127.0.0.2", "127.0.0.3"}));
    EXPECT_TRUE(_get_subscribers("127.0.0.1", 9).empty());

    poller._on_packet(test::pollreply_datagram(0, 0, {}), a);  // lists no universe
    // Forgotten at once, although its deadline is still ahead. The other node keeps universe 2
    // alive below.
    EXPECT_FALSE(poller._nodes_snapshot().count("127.0.0.2"));
    EXPECT_EQ(_get_subscribers("127.0.0.1", 2), (Subs{"127.0.0.3"}));
    Bytes too_short = test::pollreply_outputs({2});
    // At 150 bytes the reply ends before the port count at 173 and the universes at 190. It counts
    // as a reply that lists nothing, so it removes the node.
    too_short.resize(150);
    poller._on_packet(too_short, b);
    EXPECT_TRUE(poller._nodes_snapshot().empty());
    EXPECT_TRUE(_get_subscribers("127.0.0.1", 2).empty());

    // Foreign or short datagrams change nothing.
    Bytes foreign = test::pollreply_outputs({1});
    foreign[0] = 'X';
    poller._on_packet(foreign, a);
    Bytes nine = test::pollreply_outputs({1});
    // Nine bytes hold the ID but only half of the opcode, so unlike the 150-byte reply this cannot
    // be recognised as a reply at all.
    nine.resize(9);
    poller._on_packet(nine, a);
    // Well-formed, but ArtDmx says nothing about what a node listens to.
    poller._on_packet(test::artdmx_datagram(1, Bytes(512, 0)), a);
    EXPECT_TRUE(poller._nodes_snapshot().empty());
}

TEST_F(ArtnetPollerOnLoopback, AnExpiredNodeStopsBeingASubscriberAtTheNextRebuild)
{
    ArtNetPoller poller("127.0.0.1", "127.255.255.255", {1}, "", "", with_clock());
    poller._on_packet(test::pollreply_outputs({1}), node_at("127.0.0.2"));
    // The first node is due at 8.0 s and the second, heard at 7.9 s, at 15.9 s. The step of 0.1 s
    // below reaches the first deadline only.
    clock.advance(7.9);
    poller._on_packet(test::pollreply_outputs({1}), node_at("127.0.0.3"));
    EXPECT_EQ(_get_subscribers("127.0.0.1", 1).size(), 2u);
    clock.advance(0.1);  // 127.0.0.2 is due, still in the table
    // Rebuilding leaves out nodes that are due but does not delete them; removal from the table is
    // the separate job of _expire_nodes. A sender therefore stops using a silent node even before
    // the table is cleaned.
    poller._rebuild_subscribers();
    EXPECT_EQ(_get_subscribers("127.0.0.1", 1), (Subs{"127.0.0.3"}));
    EXPECT_EQ(poller._nodes_snapshot().size(), 2u);
    poller._expire_nodes();
    EXPECT_EQ(poller._nodes_snapshot().size(), 1u);
}

TEST_F(ArtnetPollerOnLoopback, AdvertisesUniverseZeroWhenNothingElseAndSentUniversesToo)
{
    ArtNetPoller poller("127.0.0.1", "127.255.255.255", {}, "", "", with_clock());
    EXPECT_EQ(poller._advertised_universes(), (std::set<int>{0}));
    const auto replies = poller._build_artpollreplies();
    ASSERT_EQ(replies.size(), 1u);
    // Universe 0 is announced as a real port: one port, address 0, bind index 1.
    EXPECT_EQ(replies[0][173], 1);
    EXPECT_EQ(replies[0][190], 0);
    EXPECT_EQ(replies[0][211], 1);
    _mark_active_output_universe("127.0.0.1", 0x205);
    EXPECT_EQ(poller._advertised_universes(), (std::set<int>{0x205}));
}

TEST_F(ArtnetPollerOnLoopback, ReportCounterWrapsAndBindIndexStopsAt255)
{
    std::vector<std::int64_t> many;
    for (int u = 0; u < 1100; ++u)
        many.push_back(u);
    ArtNetPoller poller("127.0.0.1", "127.255.255.255", many, "", "", with_clock());
    const auto replies = poller._build_artpollreplies();
    // Each sub-net of 16 universes fills four replies. 1100 universes are 68 full sub-nets and 12
    // more, which gives 272 + 3 = 275.
    ASSERT_EQ(replies.size(), 275u);
    // Reply i carries index i + 1 until the one-byte field is full: 253 gives 254, 254 gives 255,
    // and the remaining replies stay at 255 instead of wrapping to 0.
    EXPECT_EQ(replies[253][211], 254);
    EXPECT_EQ(replies[254][211], 255);
    EXPECT_EQ(replies[274][211], 255);

    // Let the poll thread's first cycle pass; its next one is 2.5 s away.
    std::this_thread::sleep_for(200ms);
    // Each build raises the counter, so the loop walks it to 9999 and the next report shows 0000.
    // A reply built by the poll thread in between would shift that number.
    while (poller._report_counter() != 9999)
        poller._build_artpollreply(0, 0, {1}, 1);
    const auto next = poller._build_artpollreply(0, 0, {1}, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(next.data() + 108), 25), "#0001 [0000] BL-ARTNET OK");
}

// The host's own polls and replies come back from whichever local address they left by; none of them
// may be answered or learned, or senders would unicast to themselves and stop broadcasting.
TEST_F(ArtnetPollerOnLoopback, OwnTrafficFromAnyLocalAddressIsNeitherAnsweredNorLearned)
{
    // The bind address 127.0.0.3 is a second address on lo; our datagrams leave from 127.0.0.1.
    auto network = test::fake_network({test::iface("lo", test::lo_index(), "127.0.0.3", "255.0.0.0")});
    UdpSocket self_capture("127.0.0.1", ARTNET_PORT);  // where a reply to ourselves would land
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    ArtNetPoller poller("127.0.0.3", "", {5}, "", "", with_clock(network));
    ArtNetSender sender(ArtNetConfig{"127.0.0.3", "broadcast", "", 5}, network);
    sender.send_dmx(test::frame_filled(0));

    // Our own start-up poll and replies loop back from 127.0.0.1 meanwhile.
    const auto is_reply = [](const Datagram& d) { return test::is_op(d, OP_POLL_REPLY); };
    // Waits long enough for the start-up traffic to come back, so the empty table and subscriber
    // set below are meaningful.
    EXPECT_FALSE(self_capture.wait_for(is_reply, 300ms));
    EXPECT_TRUE(poller._nodes_snapshot().empty());
    EXPECT_TRUE(_get_subscribers("127.0.0.3", 5).empty());
    EXPECT_EQ(sender._resolve_targets(5), (Subs{"127.255.255.255"}));

    // A real node is still answered and learned (sent to another local address: the capture holds
    // 127.0.0.1:6454).
    node.send_to("127.0.0.77", ARTNET_PORT, test::artpoll_datagram());
    EXPECT_TRUE(node.wait_for(is_reply));
    node.send_to("127.0.0.77", ARTNET_PORT, test::pollreply_outputs({5}));
    // The reply is handled on another thread, so the registry has to be polled.
    EXPECT_TRUE(bl::test::wait_until([&] { return _get_subscribers("127.0.0.3", 5) == Subs{"127.0.0.2"}; }));
}

TEST_F(ArtnetPollerOnLoopback, LearnsOnlyFromTheBindSubnetAndUpToTheTableCap)
{
    bl::test::LogCapture logs;
    {
        auto network = test::fake_network({test::iface("lo", test::lo_index(), "127.0.0.3", "255.255.255.0")});
        ArtNetPoller poller("127.0.0.3", "127.255.255.255", {1}, "", "", with_clock(network));
        poller._on_packet(test::pollreply_outputs({1}), node_at("127.0.1.2"));
        EXPECT_TRUE(poller._nodes_snapshot().empty()) << "off the bind subnet";
        poller._on_packet(test::pollreply_outputs({1}), node_at("127.0.0.2"));
        EXPECT_EQ(poller._nodes_snapshot().size(), 1u);
    }

    // The wider mask puts all the addresses generated below on the bind subnet, so the table cap
    // is what limits them.
    auto wide = test::fake_network({test::iface("lo", test::lo_index(), "127.0.0.3", "255.255.0.0")});
    ArtNetPoller crowded("127.0.0.3", "127.255.255.255", {1}, "", "", with_clock(wide));
    for (std::size_t i = 0; i < MAX_REMOTE_NODES + 5; ++i) {
        const std::string ip = "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(i % 200 + 1);
        crowded._on_packet(test::pollreply_outputs({1}), node_at(ip));
    }
    EXPECT_EQ(crowded._nodes_snapshot().size(), MAX_REMOTE_NODES);
    EXPECT_EQ(_get_subscribers("127.0.0.3", 1).size(), MAX_REMOTE_NODES);
    int warnings = 0;
    for (const auto& r : logs.records())
        warnings += r.level == bl::log::Level::Warning && r.message.rfind("Art-Net node table full", 0) == 0;
    EXPECT_EQ(warnings, 1);
}

TEST_F(ArtnetPollerOnLoopback, CloseClearsSubscribersAndReleasesOnce)
{
    // Keeps one user on the shared endpoint, so the count after the poller closes can be told
    // apart from a full shutdown.
    ArtNetSender keeper(ArtNetConfig{"127.0.0.1", "unicast", "", 0});
    ArtNetPoller poller("127.0.0.1", "127.255.255.255", {1}, "", "", with_clock());
    poller._on_packet(test::pollreply_outputs({1}), node_at("127.0.0.2"));
    EXPECT_EQ(_get_subscribers("127.0.0.1", 1).size(), 1u);
    EXPECT_EQ(_endpoint_users(), 2);
    const auto t0 = std::chrono::steady_clock::now();
    poller.close();
    // The poll cycle is 2.5 s, so close must wake the thread instead of waiting out its pause.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    // A second close must not release the endpoint again, or the count below would drop to 0 under
    // the keeper.
    poller.close();
    EXPECT_EQ(_endpoint_users(), 1);
    EXPECT_TRUE(_get_subscribers("127.0.0.1", 1).empty());
    // Closing empties the entry for this bind address but does not remove it.
    EXPECT_TRUE(_has_subscriber_entry("127.0.0.1"));
}

}  // namespace
}  // namespace bl::dmx::artnet
