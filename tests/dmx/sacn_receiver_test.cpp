// Receivers on the shared endpoint: the pool that counts them, what they accept from a console and
// from our own senders over lo's multicast route, and how they close.

#include "dmx/sacn/sacn_endpoint_pool.h"
#include "dmx/sacn/sacn_receiver.h"
#include "dmx/sacn/sacn_sender.h"
#include "sacn_test_support.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>

namespace sacn = bl::dmx::sacn;
using namespace bl::sacn_test;
using bl::log::Level;
using sacn::CidTuple;
using sacn::SacnReceiver;
using sacn::SacnReceiverConfig;

namespace {

std::string group(int universe) { return sacn::_sacn_multicast_ip(universe); }

CidTuple tuple(const bl::e131::Cid& c) { return CidTuple(std::span<const std::uint8_t>(c)); }

// Universes the callback was called with.
struct Calls {
    // Guards universes, which the receive thread appends to while the test reads through get().
    std::mutex m;
    std::vector<int> universes;
    sacn::SacnReceiver::FrameCallback callback()
    {
        // The returned callback points to this object, so a Calls has to be declared before the
        // receiver that uses it and thereby outlive it.
        return [this](int u) {
            std::lock_guard lock(m);
            universes.push_back(u);
        };
    }
    std::vector<int> get()
    {
        std::lock_guard lock(m);
        // Returns a copy made under the lock, so the test can compare it at leisure while further
        // calls arrive.
        return universes;
    }
};

class SacnReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bl::test::in_private_network_namespace())
            GTEST_SKIP() << "needs a private network namespace (scripts/test runs ctest in one)";
        console = std::make_unique<UdpSocket>("127.0.0.1", 0);
        console->set_multicast_if("127.0.0.1");
    }
    // Receivers are locals of the test body and are destroyed before this runs. A use left over
    // would carry an open endpoint, with its memberships, into the next test.
    void TearDown() override { EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 0) << "a test left the pool in use"; }

    // Sends `bytes` to the group of `to_group`, whatever universe the packet itself names.
    void send(int to_group, const std::vector<std::uint8_t>& bytes) { console->send_to(bytes, group(to_group)); }

    bl::test::LogCapture logs{SACN_LOG};
    std::unique_ptr<UdpSocket> console;  // opened once the namespace is known to be private
    const bl::e131::Cid console_cid = test_cid(1);
};

}  // namespace

TEST_F(SacnReceiverTest, ThePoolCountsUsersAndClosesTheEndpointAtTheLastRelease)
{
    EXPECT_EQ(sacn::_sacn_endpoint_slot().first, nullptr);
    const auto first = sacn::_acquire_sacn_endpoint("127.0.0.1");
    // The slot holds the endpoint together with the number of its users.
    EXPECT_EQ(sacn::_sacn_endpoint_slot(), std::make_pair(first, 1));
    // With an endpoint already in the slot, acquiring adds a user and hands out the same one, even
    // though another address was asked for.
    const auto second = sacn::_acquire_sacn_endpoint("10.0.0.9");
    EXPECT_EQ(second, first);
    EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 2);
    EXPECT_EQ(first->bind_ip, "127.0.0.1") << "a later bind address is ignored";

    sacn::_release_sacn_endpoint();
    EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 1);
    EXPECT_TRUE(first->_receive_thread_running());
    sacn::_release_sacn_endpoint();
    EXPECT_EQ(sacn::_sacn_endpoint_slot().first, nullptr);
    // The slot has let go of the endpoint, but the test's own handle can still be asked, and it
    // reports that the thread has ended.
    EXPECT_FALSE(first->_receive_thread_running()) << "the last release closes the endpoint";
    sacn::_release_sacn_endpoint();  // empty: nothing happens
    EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 0);

    const auto third = sacn::_acquire_sacn_endpoint("");
    // Once the slot was empty a fresh endpoint is built, and this time the address given with the
    // call is the one it takes. The closed one is not started again.
    EXPECT_NE(third, first);
    EXPECT_EQ(third->bind_ip, "");
    EXPECT_TRUE(third->_receive_thread_running());
    sacn::_release_sacn_endpoint();
}

TEST_F(SacnReceiverTest, ALeaseGivesItsUseBackOnEveryPath)
{
    // Plays the part of a constructor that throws after it has acquired the endpoint. Unwinding
    // destroys the lease, and that alone must give the use back.
    auto fails_half_way = [] {
        sacn::SacnEndpointLease lease("127.0.0.1");
        EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 1);
        throw std::runtime_error("construction failed after acquiring");
    };
    EXPECT_THROW(fails_half_way(), std::runtime_error);
    EXPECT_EQ(sacn::_sacn_endpoint_slot().first, nullptr);

    sacn::SacnEndpointLease a("127.0.0.1");
    // Moving hands the use over without taking a second one, so the count stays at 1; the emptied
    // lease has nothing to give back when it is destroyed.
    sacn::SacnEndpointLease b = std::move(a);
    EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 1);
    b.release();
    // Releasing again must do nothing. Otherwise, with other users present, it would take away a
    // use that belongs to one of them.
    b.release();
    EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 0);
}

TEST_F(SacnReceiverTest, NetworkChangesReachTheEndpointOnlyWhileOneExists)
{
    // With the slot empty, a network change is dropped: it neither creates an endpoint nor logs
    // anything.
    sacn::notify_nic_change({"en0"}, {}, {});
    EXPECT_EQ(sacn::_sacn_endpoint_slot().first, nullptr);
    EXPECT_TRUE(logs.records().empty());

    // No interface has this address, so the membership waits on the fallback. That makes the
    // notification visible, because the failed attempt to move logs a warning.
    SacnReceiver r(SacnReceiverConfig{.bind_ip = "10.255.0.6", .universes = {401}});
    logs.clear();
    sacn::notify_nic_change({"en0"}, {"en1"}, {"en2"});
    EXPECT_EQ(logs.messages(Level::Warning, SACN_LOG),
              std::vector<std::string>{"sACN: cannot promote multicast " + group(401)
                                       + " to iface 10.255.0.6: [Errno 19] No such device — staying on 0.0.0.0"});
    // Passing the change on must not leave an extra use behind; the receiver is still the single
    // user.
    EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 1);
}

TEST_F(SacnReceiverTest, AcceptedFramesAreStoredWholeAndAnnounced)
{
    Calls calls;
    // The universes are given out of order, and the start line lists them sorted.
    SacnReceiver r(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {411, 410, 412}}, calls.callback());
    EXPECT_EQ(logs.count("sACN receiver started — universes=[410, 411, 412] bind=127.0.0.1"), 1);

    // The slots follow a pattern, 0x5a, 0x5b, 0x58 and so on, so a frame that is shifted or cut
    // short does not compare equal.
    std::vector<std::uint8_t> full(512);
    for (std::size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<std::uint8_t>(i ^ 0x5a);
    send(410, console_packet(410, console_cid, full));
    auto short_packet = console_packet(411, console_cid, std::vector<std::uint8_t>(512, 0x33));
    // The slots begin at octet 126, so 150 octets leave 24 of them. Cutting the tail does not
    // touch the length fields inside the packet.
    short_packet.resize(126 + 24);  // 24 slots
    send(411, short_packet);
    ASSERT_TRUE(bl::test::wait_until([&] { return calls.get().size() == 2; }));

    const auto frames = r.get_frames();
    ASSERT_EQ(frames.size(), 2u) << "412 had no packet and is absent";
    EXPECT_TRUE(std::equal(full.begin(), full.end(), frames.at(410).begin()));
    // A stored frame has 512 slots whatever the packet carried: 0 to 23 come from the packet and
    // 24 to 511 are zero.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(frames.at(411)[i], i < 24 ? 0x33 : 0) << i;
    EXPECT_EQ(calls.get(), (std::vector<int>{410, 411}));

    // Unchanged data is announced again: every accepted packet counts.
    send(410, console_packet(410, console_cid, full));
    EXPECT_TRUE(bl::test::wait_until([&] { return calls.get().size() == 3; }));
}

// Everything a receiver must not take arrives on a group it joined and is dropped without a word;
// a second receiver on the same endpoint takes the packet that names its own universe.
TEST_F(SacnReceiverTest, PacketsThatAreNotForItAreDroppedSilently)
{
    Calls calls, other_calls;
    const auto own = test_cid(99);
    SacnReceiver r(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {420}, .ignore_cids = {tuple(own)}},
                   calls.callback());
    SacnReceiver other(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {421}}, other_calls.callback());
    // The endpoint thread may log its start after the receivers are built. Clearing before that
    // line arrived would leave it for the check at the end.
    ASSERT_TRUE(logs.wait_for("sACN endpoint recv thread started on 0.0.0.0:5568"));
    logs.clear();

    const std::vector<std::uint8_t> payload(512, 0x77);
    // Starts from a packet the receiver would accept and changes just the octets in question, so a
    // case is refused for the reason its label gives.
    auto with = [&](std::function<void(std::vector<std::uint8_t>&)> change) {
        auto p = console_packet(420, console_cid, payload);
        change(p);
        return p;
    };
    // The universe is stored high octet first at 113 and 114, so 0xfa and 0x00 make 250 * 256 =
    // 64000, one past the highest data universe. 0xc0 at 112 sets the preview bit 0x80 and the
    // terminated bit 0x40 together. The last case has the size of a full packet, 126 + 512 = 638
    // octets, but no valid field.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> rejected = {
        {"another universe", console_packet(421, console_cid, payload)},
        {"start code 0xDD", console_packet(420, console_cid, payload, 100, 0xdd)},
        {"start code 0x17", console_packet(420, console_cid, payload, 100, 0x17)},
        {"our own CID", console_packet(420, own, payload)},
        {"125 octets", with([](auto& p) { p.resize(125); })},
        {"synchronization packet", with([](auto& p) { p[21] = 0x08; p[43] = 0x01; })},
        {"discovery packet", with([](auto& p) { p[21] = 0x08; })},
        {"universe 0", with([](auto& p) { p[113] = 0; p[114] = 0; })},
        {"universe 64000", with([](auto& p) { p[113] = 0xfa; p[114] = 0x00; })},
        {"priority 201", console_packet(420, console_cid, payload, 201)},
        {"preview data", with([](auto& p) { p[112] = 0x80; })},
        {"preview data, stream terminated", with([](auto& p) { p[112] = 0xc0; })},
        {"not E1.31 at all", std::vector<std::uint8_t>(638, 0xff)},
    };
    // All of them go to the group of 420, even the one that names 421, so they reach the endpoint
    // and the decision is left to the receivers.
    for (const auto& [what, bytes] : rejected)
        send(420, bytes);
    // The packet naming 421 came in on the group of 420 and is still taken here. What counts is
    // the universe written in the packet, not the group it was sent to.
    ASSERT_TRUE(bl::test::wait_until([&] { return other_calls.get().size() == 1; })) << "the other receiver's universe";
    send(420, console_packet(420, console_cid, std::vector<std::uint8_t>(512, 0x01)));  // a marker after the rest
    // Datagrams are handled in order, so the marker's arrival means the rejected ones have been
    // through. An accepted one would have added its own entry to the list.
    ASSERT_TRUE(bl::test::wait_until([&] { return calls.get().size() == 1; }));

    EXPECT_EQ(calls.get(), std::vector<int>{420}) << "only the marker was accepted";
    EXPECT_EQ(r.get_frames().at(420)[0], 0x01);
    EXPECT_EQ(other.get_frames().count(421), 1u);
    for (const auto& rec : logs.records())
        EXPECT_NE(rec.logger, "dmx.sacn") << rec.message;
}

TEST_F(SacnReceiverTest, TheLastPacketWinsWhateverItsPriority)
{
    Calls calls;
    SacnReceiver r(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {425}}, calls.callback());
    // Waiting after each send lets the stored frame be checked between packets. A source with
    // priority 10 replaces one with 200, and the first source takes over again with its next
    // packet; there is no merging of the two.
    send(425, console_packet(425, test_cid(10), std::vector<std::uint8_t>(512, 0xa0), 200));
    ASSERT_TRUE(bl::test::wait_until([&] { return calls.get().size() == 1; }));
    send(425, console_packet(425, test_cid(20), std::vector<std::uint8_t>(512, 0xb0), 10));
    ASSERT_TRUE(bl::test::wait_until([&] { return calls.get().size() == 2; }));
    EXPECT_EQ(r.get_frames().at(425)[0], 0xb0);
    send(425, console_packet(425, test_cid(10), std::vector<std::uint8_t>(512, 0xa1), 200));
    ASSERT_TRUE(bl::test::wait_until([&] { return calls.get().size() == 3; }));
    EXPECT_EQ(r.get_frames().at(425)[0], 0xa1);
}

// Our own multicast comes back over lo: the receiver given our sender's CID drops it, one without
// the CID takes it, and a console with another CID gets through either way.
TEST_F(SacnReceiverTest, OurOwnPacketsAreDroppedByCidAndAConsolesAreNot)
{
    sacn::SacnSender sender(sacn::SacnConfig("127.0.0.1", "multicast", ""));
    const auto cid = sender.get_source_cid();
    ASSERT_TRUE(cid);
    Calls own_calls, open_calls, broken_calls;
    SacnReceiver filtered(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {430}, .ignore_cids = {*cid}},
                          own_calls.callback());
    SacnReceiver open(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {430}}, open_calls.callback());
    // An entry that cannot be normalised filters nothing.
    SacnReceiver broken(SacnReceiverConfig{.bind_ip = "", .universes = {430}, .ignore_cids = {CidTuple{}}},
                        broken_calls.callback());

    std::vector<std::uint8_t> ours(512, 0x42);
    sender.send_dmx(430, ours);
    // One call to send_dmx leads to three or more arrivals, because the sender repeats its frame.
    // By then the filtered receiver has had several chances to let one through.
    ASSERT_TRUE(bl::test::wait_until([&] { return open_calls.get().size() >= 3 && broken_calls.get().size() >= 3; }))
        << "our packets come back on lo";
    EXPECT_TRUE(own_calls.get().empty());
    EXPECT_EQ(open.get_frames().at(430)[0], 0x42);
    EXPECT_TRUE(filtered.get_frames().empty());

    sender.close();
    send(430, console_packet(430, console_cid, std::vector<std::uint8_t>(512, 0x99)));
    // The filtered receiver has accepted nothing so far, so its first call can only come from the
    // console, which uses the same universe with a different CID.
    ASSERT_TRUE(bl::test::wait_until([&] { return !own_calls.get().empty(); }));
    EXPECT_EQ(filtered.get_frames().at(430)[0], 0x99);
}

TEST_F(SacnReceiverTest, FramesAreCopiesAndOutliveClose)
{
    Calls calls;
    auto r = std::make_unique<SacnReceiver>(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {440}},
                                            calls.callback());
    // Keeps the endpoint and the group membership in use after the first receiver closes, so the
    // test can show that traffic still flows and no longer reaches that one.
    SacnReceiver keeper(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {440}});
    EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 2);
    send(440, console_packet(440, console_cid, std::vector<std::uint8_t>(512, 1)));
    ASSERT_TRUE(bl::test::wait_until([&] { return calls.get().size() == 1; }));

    auto copy = r->get_frames();
    copy.at(440)[0] = 200;
    EXPECT_EQ(r->get_frames().at(440)[0], 1) << "changing a copy leaves the stored frame";
    const auto before = r->get_frames();
    send(440, console_packet(440, console_cid, std::vector<std::uint8_t>(512, 2)));
    ASSERT_TRUE(bl::test::wait_until([&] { return calls.get().size() == 2; }));
    EXPECT_EQ(before.at(440)[0], 1) << "a later packet leaves an earlier copy";

    r->close();
    // If the second close gave back a use as well, the count would fall from 2 to 0 and the
    // endpoint would be closed while keeper still depends on it.
    r->close();
    EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 1) << "a second close gives nothing back again";
    EXPECT_EQ(igmp_users("lo", group(440)), 1) << "the other receiver still needs the group";
    // The frames belong to the receiver, not to the endpoint, so the last one can still be read
    // after closing.
    EXPECT_EQ(r->get_frames().at(440)[0], 2);
    send(440, console_packet(440, console_cid, std::vector<std::uint8_t>(512, 3)));
    // keeper holding the value 3 proves that the packet was dispatched. The closed receiver must
    // neither call back nor replace its stored 2.
    ASSERT_TRUE(bl::test::wait_until([&] { return keeper.get_frames().count(440) && keeper.get_frames().at(440)[0] == 3; }));
    EXPECT_EQ(calls.get().size(), 2u) << "no callback after close";
    EXPECT_EQ(r->get_frames().at(440)[0], 2);
    r.reset();
    keeper.close();
    EXPECT_EQ(igmp_users("lo", group(440)), 0);
}

TEST_F(SacnReceiverTest, AFailingCallbackIsLoggedEachTimeAndTheFrameKept)
{
    std::atomic<int> calls{0};
    SacnReceiver r(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {450}}, [&](int) {
        ++calls;
        throw std::runtime_error("engine gone");
    });
    for (std::uint8_t v : {5, 6}) {
        send(450, console_packet(450, console_cid, std::vector<std::uint8_t>(512, v)));
        // v is 5 and then 6, so v - 4 is the expected number of calls: 1 after the first packet
        // and 2 after the second.
        ASSERT_TRUE(bl::test::wait_until([&] { return calls.load() == v - 4; }));
    }
    // The callback counts before it throws and the log line follows the throw, so the count alone
    // does not mean that the line is there yet.
    ASSERT_TRUE(bl::test::wait_until([&] { return logs.count("SacnReceiver frame callback failed") == 2; }));
    for (const auto& rec : logs.records())
        if (rec.message == "SacnReceiver frame callback failed") {
            EXPECT_EQ(rec.level, Level::Debug);
            EXPECT_TRUE(rec.has_error);
        }
    EXPECT_EQ(logs.count("sACN listener error"), 0) << "the receiver handles its callback's failure itself";
    // The second frame is kept although its callback threw, so a failing consumer does not cost
    // the receiver any data.
    EXPECT_EQ(r.get_frames().at(450)[0], 6);
}

TEST_F(SacnReceiverTest, AnEmptyUniverseSetJoinsNothingYetHoldsTheEndpoint)
{
    {
        SacnReceiver r(SacnReceiverConfig{.bind_ip = "", .universes = {}});
        EXPECT_EQ(logs.count("sACN receiver started — universes=[] bind=0.0.0.0"), 1);
        const auto [endpoint, count] = sacn::_sacn_endpoint_slot();
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(count, 1);
        // The receiver counts as a user and keeps the endpoint open, but with no universe to
        // listen to it asks for no group.
        EXPECT_TRUE(endpoint->_memberships_snapshot().empty());
        EXPECT_TRUE(r.get_frames().empty());
    }
    // There is no explicit close in the block. The destructor alone gives back the single use, and
    // with it the pool closes the endpoint.
    EXPECT_EQ(sacn::_sacn_endpoint_slot().first, nullptr) << "destruction closes the receiver";
}
