// Multicast memberships on interfaces other than lo: dummy interfaces made inside the test's private
// network namespace, checked against the kernel's own table in /proc/net/igmp. These tests change the
// namespace (interfaces, the multicast route, port 5568), so they run alone (RUN_SERIAL).

#include "dmx/sacn/sacn_endpoint.h"
#include "dmx/sacn/sacn_endpoint_pool.h"
#include "dmx/sacn/sacn_receiver.h"
#include "dmx/sacn/sacn_sender.h"
#include "sacn_test_support.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <system_error>

namespace sacn = bl::dmx::sacn;
using namespace bl::sacn_test;
using bl::log::Level;
using sacn::SacnReceiver;
using sacn::SacnReceiverConfig;

namespace {

const char* const DUMMY = "blsacn0";

std::string group(int universe) { return sacn::_sacn_multicast_ip(universe); }

// Takes the 224.0.0.0/4 route off lo for the test's length, so that no membership on "0.0.0.0" can be had.
class WithoutMulticastRoute {
public:
    WithoutMulticastRoute() { removed_ = run("ip route del 224.0.0.0/4 dev lo"); }
    // Restores the route at the end of the scope, including when a failed assertion leaves the
    // test early, so later tests find the fallback working again.
    ~WithoutMulticastRoute()
    {
        if (removed_)
            run("ip route add 224.0.0.0/4 dev lo");
    }
    bool ok() const { return removed_; }

private:
    bool removed_ = false;
};

class SacnIfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The check comes first: the dummy interface would fail it.
        if (!bl::test::in_private_network_namespace())
            GTEST_SKIP() << "needs a private network namespace (scripts/test runs ctest in one)";
        dummy = std::make_unique<DummyInterface>(DUMMY);
        // Creating an interface can fail even inside a private namespace. That skips the test and
        // does not count as a failure.
        if (!dummy->ok())
            GTEST_SKIP() << "cannot create a dummy interface here";
    }
    // Runs after the test body has returned, when its receivers, senders and endpoints are already
    // destroyed, so the interface outlasts their memberships.
    void TearDown() override { dummy.reset(); }

    bl::test::LogCapture logs{SACN_LOG};
    std::unique_ptr<DummyInterface> dummy;
};

}  // namespace

TEST_F(SacnIfaceTest, ReceiversOnOneInterfaceShareOneCountedMembershipThere)
{
    ASSERT_TRUE(dummy->add_address("10.77.0.5/24"));
    const std::string g = group(501);
    // Held by pointer so that the test can destroy it while the second receiver lives on.
    auto first = std::make_unique<SacnReceiver>(SacnReceiverConfig{.bind_ip = "10.77.0.5", .universes = {501}});
    SacnReceiver second(SacnReceiverConfig{.bind_ip = "10.77.0.5", .universes = {501}});
    EXPECT_EQ(logs.count("sACN: joined multicast " + g + " for universe 501 on iface 10.77.0.5"), 1);
    EXPECT_EQ(igmp_users(DUMMY, g), 1);
    // Nothing on lo: the address exists, so the join succeeded on the dummy interface directly and
    // no fallback was needed.
    EXPECT_EQ(igmp_users("lo", g), 0);
    // Both receivers use the one endpoint in the pool's slot. That is why its table has a single
    // entry with two uses, where two separate sockets would each hold a membership.
    const auto table = sacn::_sacn_endpoint_slot().first->_memberships_snapshot();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].second.refcount, 2);

    // Destroying a receiver gives back its use and takes the refcount from 2 to 1. The kernel
    // membership and the log stay unchanged until the second receiver closes.
    first.reset();
    EXPECT_EQ(igmp_users(DUMMY, g), 1) << "the second receiver still needs it";
    EXPECT_EQ(logs.count("sACN: left multicast " + g + " for universe 501 on iface 10.77.0.5"), 0);
    second.close();
    EXPECT_EQ(igmp_users(DUMMY, g), 0);
    EXPECT_EQ(logs.count("sACN: left multicast " + g + " for universe 501 on iface 10.77.0.5"), 1);
}

TEST_F(SacnIfaceTest, AMembershipWaitsOnTheFallbackAndMovesOnceTheAddressAppears)
{
    const std::string g = group(510);
    // The dummy interface exists but does not have this address yet, so the receiver starts on the
    // fallback, which the multicast route puts on lo.
    SacnReceiver r(SacnReceiverConfig{.bind_ip = "10.77.0.6", .universes = {510}});
    EXPECT_EQ(logs.count("sACN: multicast join " + g + " iface 10.77.0.6: [Errno 19] No such device"), 1);
    EXPECT_EQ(logs.count("sACN: joined multicast " + g + " for universe 510 on iface 0.0.0.0"), 1);
    EXPECT_EQ(igmp_users("lo", g), 1);
    EXPECT_EQ(igmp_users(DUMMY, g), 0);

    // The interface is reported as changed while the address is still absent. The attempt to move
    // fails and the membership on lo must survive it.
    sacn::notify_nic_change({}, {}, {DUMMY});
    EXPECT_EQ(logs.count("sACN: cannot promote multicast " + g
                         + " to iface 10.77.0.6: [Errno 19] No such device — staying on 0.0.0.0"),
              1);
    EXPECT_EQ(igmp_users("lo", g), 1);

    ASSERT_TRUE(dummy->add_address("10.77.0.6/24"));
    // The address alone moves nothing; it is this notification that makes the endpoint try again.
    // Afterwards the group has one user on the dummy interface and none on lo.
    sacn::notify_nic_change({}, {}, {DUMMY});
    EXPECT_EQ(logs.count("sACN: membership promoted 0.0.0.0 → 10.77.0.6 for " + g + " after NIC readd"), 1);
    EXPECT_EQ(igmp_users(DUMMY, g), 1);
    EXPECT_EQ(igmp_users("lo", g), 0) << "the fallback membership is dropped";
    EXPECT_EQ(sacn::_sacn_endpoint_slot().first->_memberships_snapshot().at(0).second.current_iface, "10.77.0.6");

    logs.clear();
    sacn::notify_nic_change({}, {}, {});  // now on its own interface: renewed silently
    EXPECT_TRUE(logs.messages(Level::Warning, SACN_LOG).empty());
    EXPECT_TRUE(logs.messages(Level::Info, SACN_LOG).empty());

    // The line names the address the membership was moved to, so the leave follows current_iface
    // and not the fallback it began on.
    r.close();
    EXPECT_EQ(logs.count("sACN: left multicast " + g + " for universe 510 on iface 10.77.0.6"), 1);
    EXPECT_EQ(igmp_users(DUMMY, g), 0);
}

TEST_F(SacnIfaceTest, MulticastLeavesThroughTheInterfaceTheSenderIsBoundTo)
{
    ASSERT_TRUE(dummy->add_address("10.77.0.7/24"));
    const std::string g = group(520);
    // Both sockets are bound to the same group and port but join on different interfaces. Which of
    // them hears a packet tells which interface it left through.
    UdpSocket on_dummy(g, sacn::SACN_PORT);
    UdpSocket on_lo(g, sacn::SACN_PORT);
    ASSERT_TRUE(on_dummy.join(g, "10.77.0.7"));
    ASSERT_TRUE(on_lo.join(g, "127.0.0.1"));
    std::vector<std::uint8_t> frame(512, 0x21);
    {
        // The multicast route points at lo; the bound address must win.
        sacn::SacnSender bound(sacn::SacnConfig("10.77.0.7", "multicast", ""));
        ASSERT_TRUE(bound.is_healthy());
        bound.send_dmx(520, frame);
        EXPECT_TRUE(on_dummy.receive());
        // Silence has to be waited out, so this check uses a short limit of 300 ms. The packet has
        // already arrived on the other socket by then.
        EXPECT_FALSE(on_lo.receive(300ms));
    }
    on_dummy.receive_all(100ms);
    {
        // The bound sender was destroyed at the end of its block, so what arrives on lo from here
        // on comes from this one.
        sacn::SacnSender unbound(sacn::SacnConfig("", "multicast", ""));
        unbound.send_dmx(520, frame);
        EXPECT_TRUE(on_lo.receive()) << "unbound, it follows the route";
    }
}

TEST_F(SacnIfaceTest, WhenEveryCandidateIsRefusedNoMembershipIsKept)
{
    WithoutMulticastRoute no_route;
    ASSERT_TRUE(no_route.ok());
    // Built directly, not through the pool, so the test can look at one endpoint without a
    // receiver around it.
    sacn::SacnEndpoint endpoint("");
    endpoint.join_multicast(530, "0.0.0.0");
    int refusals = 0;
    for (const auto& m : logs.messages(Level::Debug, SACN_LOG))
        refusals += m.rfind("sACN: multicast join " + group(530), 0) == 0;
    EXPECT_EQ(refusals, 1) << "0.0.0.0 is the only candidate";
    EXPECT_EQ(logs.count("sACN: multicast join " + group(530) + " iface 0.0.0.0: [Errno 19] No such device"), 1);
    // The error is logged once, after the last candidate was refused. The single refusals before
    // it are at Debug level.
    EXPECT_EQ(logs.messages(Level::Error, SACN_LOG),
              std::vector<std::string>{"sACN: multicast join FAILED for universe 530 (" + group(530) + ") — unicast only"});
    EXPECT_TRUE(endpoint._memberships_snapshot().empty());

    endpoint.join_multicast(531, "10.77.0.99");
    EXPECT_EQ(logs.count("sACN: multicast join " + group(531) + " iface 10.77.0.99: [Errno 19] No such device"), 1);
    EXPECT_EQ(logs.count("sACN: multicast join " + group(531) + " iface 0.0.0.0: [Errno 19] No such device"), 1);
    EXPECT_EQ(logs.count("sACN: multicast join FAILED for universe 531 (" + group(531) + ") — unicast only"), 1);

    logs.clear();
    // The failed join left no entry, so there is no count to give back and the leave is silent.
    endpoint.leave_multicast(530, "0.0.0.0");
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(SacnIfaceTest, ALeaveWhoseDropIsRefusedStillForgetsTheMembership)
{
    const std::string g = group(540);
    sacn::SacnEndpoint endpoint("");
    // Joined while the route is still there; the block below then takes the route away, which
    // makes the kernel refuse the drop.
    endpoint.join_multicast(540, "0.0.0.0");
    ASSERT_EQ(endpoint._memberships_snapshot().size(), 1u);
    {
        WithoutMulticastRoute no_route;  // "0.0.0.0" no longer names any interface
        ASSERT_TRUE(no_route.ok());
        endpoint.leave_multicast(540, "0.0.0.0");
        EXPECT_EQ(logs.count("sACN: multicast leave " + g + " iface 0.0.0.0: [Errno 19] No such device"), 1);
        // The entry goes although the kernel refused. If it stayed, a later join would find it and
        // merely raise its count, without asking the kernel again.
        EXPECT_TRUE(endpoint._memberships_snapshot().empty());
    }
    logs.clear();
    endpoint.join_multicast(540, "0.0.0.0");  // starts again with its candidates, not just a count
    // A join that only counts logs nothing, so any record here shows that the membership was
    // requested anew. The route is back by now, because the block above has ended.
    EXPECT_FALSE(logs.records().empty());
}

TEST_F(SacnIfaceTest, AReceiverWhoseEndpointCannotBindLeavesNothingBehind)
{
    // A socket on the port without address reuse keeps every other socket off it.
    const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, so the address is INADDR_ANY and the blocker occupies the port on all local
    // addresses.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sacn::SACN_PORT);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    // Counted after the blocker was opened, so the blocker is in both numbers and a difference
    // would mean a descriptor left open by the failed receiver.
    const int fds = open_fd_count();
    EXPECT_THROW(SacnReceiver(SacnReceiverConfig{.bind_ip = "", .universes = {550}}), std::system_error);
    // The failure must also leave the pool empty; a half-built endpoint in the slot would be
    // handed to the next receiver.
    EXPECT_EQ(sacn::_sacn_endpoint_slot().first, nullptr);
    EXPECT_EQ(open_fd_count(), fds);
    ::close(blocker);

    SacnReceiver r(SacnReceiverConfig{.bind_ip = "", .universes = {550}});  // the next one succeeds
    // Exactly one use: had the failed attempt left its own behind, this would be 2 and the
    // endpoint would not close with the last receiver.
    EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 1);
}
