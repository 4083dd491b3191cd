// The shared endpoint and its pool: one socket for every user, listeners on the receive thread, and
// the order of teardown.

#include "artnet_test_support.h"

#include "dmx/artnet/endpoint.h"
#include "dmx/artnet/registries.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

namespace bl::dmx::artnet {
namespace {

using namespace std::chrono_literals;
using test::UdpSocket;

// Records what a listener saw, safe to read from the test thread.
struct Seen {
    std::mutex m;
    std::vector<Bytes> data;
    std::vector<PacketSource> from;

    // The returned function keeps a pointer to this Seen, so it has to be removed from the
    // endpoint before the Seen goes out of scope. The bytes are copied because the span is only a
    // view of them.
    PacketListener listener()
    {
        return [this](std::span<const std::uint8_t> d, const PacketSource& f) {
            std::lock_guard lock(m);
            data.emplace_back(d.begin(), d.end());
            from.push_back(f);
        };
    }
    std::size_t size()
    {
        std::lock_guard lock(m);
        return data.size();
    }
};

class ArtnetEndpointOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }
    void TearDown() override
    {
        // The pool outlives a single test. Draining it here keeps users left behind by a test, or
        // by a failed assertion, from holding the port into the next one.
        while (_endpoint_users() > 0)
            _release_endpoint("");
    }
};

TEST_F(ArtnetEndpointOnLoopback, UsersShareOneEndpointBoundToAllInterfaces)
{
    auto a = _acquire_endpoint("");
    // The second user asks for another address but gets the same endpoint, whose bind_ip stays
    // that of the first.
    auto b = _acquire_endpoint("127.0.0.1");
    EXPECT_EQ(a, b);
    EXPECT_EQ(_endpoint_users(), 2);
    EXPECT_EQ(a->bind_ip, "");

    Seen seen;
    a->add_listener(&seen, seen.listener());
    UdpSocket sender("127.0.0.2");
    sender.send_to("127.0.0.1", ARTNET_PORT, {1});
    sender.send_to("127.0.0.77", ARTNET_PORT, {2});  // any local address: bound to 0.0.0.0
    ASSERT_TRUE(bl::test::wait_until([&] { return seen.size() == 2; }));
    a->remove_listener(&seen);  // before taking the lock its listener takes
    std::lock_guard lock(seen.m);
    EXPECT_EQ(seen.from[0].ip, "127.0.0.2");
    EXPECT_EQ(seen.from[0].port, sender.port());
    EXPECT_EQ(seen.from[0].address, 0x7F000002u);
    EXPECT_EQ(seen.from[0].ifindex, test::lo_index());
}

TEST_F(ArtnetEndpointOnLoopback, OnlyTheLastReleaseClosesAndDropsThatAddressesEntries)
{
    auto ep = _acquire_endpoint("127.0.0.1");
    _acquire_endpoint("");
    // The same kinds of entry are made under two addresses, so that the last release can be seen
    // to clear its own and leave "other" alone.
    _mark_active_output_universe("127.0.0.1", 1);
    _mark_active_output_universe("other", 2);
    _set_subscribers("127.0.0.1", {{1, {"127.0.0.9"}}});
    _set_subscribers("other", {{2, {"127.0.0.9"}}});

    // One user remains, so the socket keeps receiving and the registry entries stay.
    _release_endpoint("");
    EXPECT_EQ(_endpoint_users(), 1);
    EXPECT_TRUE(ep->receiving());
    EXPECT_EQ(_get_active_output_universes("127.0.0.1"), (std::set<int>{1}));

    _release_endpoint("127.0.0.1");
    EXPECT_EQ(_endpoint_users(), 0);
    EXPECT_FALSE(ep->receiving());
    EXPECT_TRUE(_get_active_output_universes("127.0.0.1").empty());
    EXPECT_TRUE(_get_subscribers("127.0.0.1", 1).empty());
    EXPECT_EQ(_get_active_output_universes("other"), (std::set<int>{2}));
    EXPECT_EQ(_get_subscribers("other", 2).size(), 1u);
    // The local shared_ptr keeps the object alive after its socket is closed, which is why it can
    // still be called here.
    EXPECT_THROW(ep->sendto(Bytes{1}, "127.0.0.2"), std::system_error) << "socket closed";

    _release_endpoint("127.0.0.1");  // empty pool: nothing happens
    auto fresh = _acquire_endpoint("x");
    // The old endpoint is still held, so its memory cannot have been reused and different pointers
    // do mean a new object.
    EXPECT_NE(fresh, ep);
    EXPECT_EQ(_endpoint_users(), 1);
}

TEST_F(ArtnetEndpointOnLoopback, BindFailureLeavesThePoolEmptyForTheNextTry)
{
    {
        // Without address reuse the blocker has the port to itself, so the bind inside the acquire
        // fails. It is closed at the end of this block, which frees the port for the second try.
        UdpSocket blocker("0.0.0.0", ARTNET_PORT, /*reuse=*/false);
        EXPECT_THROW(_acquire_endpoint(""), std::system_error);
        EXPECT_EQ(_endpoint_users(), 0);
    }
    EXPECT_NO_THROW(_acquire_endpoint(""));
    EXPECT_EQ(_endpoint_users(), 1);
}

TEST_F(ArtnetEndpointOnLoopback, ListenersRunInOrderAndAFailingOneIsLoggedAndSkipped)
{
    bl::test::LogCapture logs;
    auto ep = _acquire_endpoint("");
    // Owners are plain addresses used as keys; the value of the int does not matter.
    int failing_owner = 0;
    Seen seen;
    // Registered first and throwing on every datagram, so whatever reaches the later listeners
    // proves that dispatch goes on after an exception.
    ep->add_listener(&failing_owner, [](auto, const auto&) { throw std::runtime_error("listener broke"); });
    ep->add_listener(&seen, seen.listener());
    ep->add_listener(&seen, seen.listener());  // twice: called twice

    UdpSocket sender("127.0.0.2");
    for (std::uint8_t i = 0; i < 20; ++i)
        sender.send_to("127.0.0.1", ARTNET_PORT, {i});
    // 20 datagrams times two registrations make 40 entries.
    ASSERT_TRUE(bl::test::wait_until([&] { return seen.size() == 40; }));
    {
        std::lock_guard lock(seen.m);
        for (std::size_t i = 0; i < 40; ++i)
            EXPECT_EQ(seen.data[i], (Bytes{static_cast<std::uint8_t>(i / 2)})) << "burst delivered in arrival order";
    }
    EXPECT_EQ(logs.count("Listener dispatch error", bl::log::Level::Debug, test::ARTNET_LOG), 20);

    ep->remove_listener(&seen);  // removes both registrations
    ep->remove_listener(&seen);
    ep->remove_listener(&logs);  // never registered
    sender.send_to("127.0.0.1", ARTNET_PORT, {99});
    // The log entry for the 21st datagram shows that it has been dispatched; only then does an
    // unchanged count of 40 mean that the removed listener was left out.
    ASSERT_TRUE(bl::test::wait_until(
        [&] { return logs.count("Listener dispatch error", bl::log::Level::Debug, test::ARTNET_LOG) == 21; }));
    EXPECT_EQ(seen.size(), 40u);
}

TEST_F(ArtnetEndpointOnLoopback, ListenerAddedDuringDispatchStartsWithTheNextDatagram)
{
    auto ep = _acquire_endpoint("");
    Seen late;
    std::atomic<bool> added{false};
    int adder = 0;
    ep->add_listener(&adder, [&](auto, const auto&) {
        // The exchange returns false only the first time, so one registration is made, from the
        // receive thread in the middle of a dispatch. Datagram 1 must not reach the new listener,
        // datagram 2 must.
        if (!added.exchange(true))
            ep->add_listener(&late, late.listener());
    });
    UdpSocket sender("127.0.0.2");
    sender.send_to("127.0.0.1", ARTNET_PORT, {1});
    sender.send_to("127.0.0.1", ARTNET_PORT, {2});
    ASSERT_TRUE(bl::test::wait_until([&] { return late.size() == 1; }));
    // Leaves time for an unwanted second delivery to show up before the listener is removed.
    std::this_thread::sleep_for(50ms);
    ep->remove_listener(&adder);
    ep->remove_listener(&late);
    std::lock_guard lock(late.m);
    ASSERT_EQ(late.data.size(), 1u);
    EXPECT_EQ(late.data[0], Bytes{2});
}

TEST_F(ArtnetEndpointOnLoopback, LongDatagramsAreCutTo4096Bytes)
{
    auto ep = _acquire_endpoint("");
    Seen seen;
    ep->add_listener(&seen, seen.listener());
    UdpSocket sender("127.0.0.2");
    Bytes big(5000);
    // A counting pattern rather than a constant, so that bytes from the wrong offset would be
    // noticed.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i);
    sender.send_to("127.0.0.1", ARTNET_PORT, big);
    ASSERT_TRUE(bl::test::wait_until([&] { return seen.size() == 1; }));
    ep->remove_listener(&seen);
    std::lock_guard lock(seen.m);
    EXPECT_EQ(seen.data[0], Bytes(big.begin(), big.begin() + 4096));
}

TEST_F(ArtnetEndpointOnLoopback, SendToAnUnusableAddressThrows)
{
    auto ep = _acquire_endpoint("");
    EXPECT_THROW(ep->sendto(Bytes{1}, "not-an-address"), std::system_error);
    // The same kind of failure as above, but try_sendto returns the errno value instead of
    // throwing.
    EXPECT_EQ(ep->try_sendto(Bytes{1}, "999.1.1.1"), EINVAL);
    UdpSocket node("127.0.0.2", ARTNET_PORT);
    ep->sendto(Bytes{7}, "127.0.0.2");
    const auto got = node.recv(1000ms);
    ASSERT_TRUE(got);
    // Replies leave from the shared port, not from an ephemeral one.
    EXPECT_EQ(got->port, ARTNET_PORT);
}

TEST_F(ArtnetEndpointOnLoopback, CloseWakesTheThreadAtOnceAndIsHarmlessTwice)
{
    bl::test::LogCapture logs;
    auto ep = _acquire_endpoint("");
    const auto t0 = std::chrono::steady_clock::now();
    _release_endpoint("");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 150ms) << "no waiting out the 0.2 s poll";
    EXPECT_FALSE(ep->receiving());
    // The test still holds the endpoint, so this is a second close on one already closed; it must
    // not log anything either.
    ep->close();
    EXPECT_TRUE(logs.records().empty());
}

// A listener may close the last user from inside its own dispatch: the receive thread cannot join
// itself, so it finishes the dispatch and closes the socket on its way out.
TEST_F(ArtnetEndpointOnLoopback, LastReleaseFromInsideADispatch)
{
    // Expires only when the pool, this test and the receive thread have all dropped their
    // references.
    std::weak_ptr<ArtNetEndpoint> weak;
    std::atomic<bool> released{false};
    int owner = 0;
    {
        auto ep = _acquire_endpoint("");
        weak = ep;
        // A raw pointer, because a captured shared_ptr would let the endpoint own itself through
        // its listener for as long as that is registered.
        ep->add_listener(&owner, [&, raw = ep.get()](auto, const auto&) {
            // Removal comes first, while the pool still holds the endpoint.
            raw->remove_listener(&owner);
            _release_endpoint("");
            released = true;
        });
    }
    UdpSocket sender("127.0.0.2");
    sender.send_to("127.0.0.1", ARTNET_PORT, {1});
    ASSERT_TRUE(bl::test::wait_until([&] { return released.load(); }));
    // The flag is set inside the dispatch, before the thread has finished. Waiting for expiry as
    // well means the old socket is gone before the next acquire binds the port.
    ASSERT_TRUE(bl::test::wait_until([&] { return weak.expired(); })) << "the thread let go of the endpoint";

    auto next = _acquire_endpoint("");
    Seen seen;
    next->add_listener(&seen, seen.listener());
    sender.send_to("127.0.0.1", ARTNET_PORT, {2});
    EXPECT_TRUE(bl::test::wait_until([&] { return seen.size() == 1; }));
    next->remove_listener(&seen);
}

}  // namespace
}  // namespace bl::dmx::artnet
