// The shared receive endpoint on a real socket on port 5568: listeners, counted multicast memberships
// on lo, the fallback to any interface, the soft rejoin after silence, and closing.

#include "dmx/sacn/sacn_endpoint.h"
#include "dmx/sacn/sacn_types.h"
#include "sacn_test_support.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>

namespace sacn = bl::dmx::sacn;
using namespace bl::sacn_test;
using bl::log::Level;
using sacn::SacnEndpoint;
using sacn::SacnAddress;

namespace {

// Asks the endpoint's own function for the group address, so sends and /proc/net/igmp checks use
// the same text as the code under test.
std::string group(int universe) { return sacn::_sacn_multicast_ip(universe); }

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Collects what one listener is handed, from the receive thread.
struct Seen {
    // Guards calls: add() runs on the receive thread while count() polls from the test. The tests
    // read calls directly, without the lock, once count() has reached the number of datagrams they
    // sent.
    std::mutex m;
    std::vector<std::pair<std::vector<std::uint8_t>, SacnAddress>> calls;
    void add(std::span<const std::uint8_t> d, const SacnAddress& a)
    {
        std::lock_guard lock(m);
        // Copies the octets out of the span, so the record does not depend on the receive buffer
        // after the listener has returned.
        calls.emplace_back(std::vector<std::uint8_t>(d.begin(), d.end()), a);
    }
    std::size_t count()
    {
        std::lock_guard lock(m);
        return calls.size();
    }
};

class SacnEndpointTest : public ::testing::Test {
protected:
    // A skip here leaves console and endpoint null. That is harmless, because gtest does not run
    // the test body once SetUp has skipped.
    void SetUp() override
    {
        if (!bl::test::in_private_network_namespace())
            GTEST_SKIP() << "needs a private network namespace (scripts/test runs ctest in one)";
        console = std::make_unique<UdpSocket>("127.0.0.1", 0);
        console->set_multicast_if("127.0.0.1");
        // The endpoint reads its time from now, so a test can pass 30 seconds of silence by
        // storing a number. The variable is atomic because the test moves it while the endpoint is
        // running.
        endpoint = std::make_unique<SacnEndpoint>("127.0.0.1", [this] { return now.load(); });
        // Waiting for the start line before clearing matters: the receive thread may log it late,
        // and it would then turn up in a log that a test expects to be empty.
        ASSERT_TRUE(logs.wait_for("sACN endpoint recv thread started on 0.0.0.0:5568"));
        logs.clear();  // each test starts from an empty log
    }

    void send(int universe, const std::vector<std::uint8_t>& bytes) { console->send_to(bytes, group(universe)); }

    // Members are destroyed in reverse order, so the endpoint goes first. The clock its lambda
    // reads and the log capture declared above it are still there while it shuts down.
    bl::test::LogCapture logs{SACN_LOG};
    std::atomic<double> now{1000.0};
    std::unique_ptr<UdpSocket> console;  // opened once the namespace is known to be private
    std::unique_ptr<SacnEndpoint> endpoint;
};

}  // namespace

TEST_F(SacnEndpointTest, EveryListenerSeesEveryDatagramInOrderAndAFailureStaysWithItsListener)
{
    endpoint->join_multicast(301, "127.0.0.1");
    std::mutex m;
    std::vector<std::string> order;
    Seen a, c;
    // The values of these ints are never used. Their addresses are the owner keys under which
    // listeners are registered and later removed.
    int owner_a = 0, owner_b = 0, owner_c = 0;
    endpoint->add_listener({&owner_a, [&](auto d, const auto& from) {
                                a.add(d, from);
                                std::lock_guard lock(m);
                                order.push_back("a");
                            }});
    // Stands between a and c and fails on both datagrams. If its exception ended the dispatch, c
    // would receive nothing and the wait below would time out.
    endpoint->add_listener({&owner_b, [&](auto, const auto&) {
                                {
                                    std::lock_guard lock(m);
                                    order.push_back("b");
                                }
                                throw std::runtime_error("listener broke");
                            }});
    endpoint->add_listener({&owner_c, [&](auto d, const auto& from) {
                                c.add(d, from);
                                std::lock_guard lock(m);
                                order.push_back("c");
                            }});
    send(301, text("first"));
    send(301, text("second"));
    // c is registered last, so once it has seen the second datagram, a has already been handed
    // both and its count needs no wait of its own.
    ASSERT_TRUE(bl::test::wait_until([&] { return c.count() == 2; }));
    EXPECT_EQ(a.count(), 2u);
    {
        std::lock_guard lock(m);
        // Two datagrams through three listeners give six entries. The a, b, c, a, b, c pattern
        // shows that one datagram goes round all listeners, in registration order, before the next
        // is handed out.
        EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
    }
    EXPECT_EQ(c.calls[0].first, text("first"));
    EXPECT_EQ(c.calls[1].first, text("second"));
    EXPECT_EQ(c.calls[0].second.host, "127.0.0.1");
    EXPECT_EQ(c.calls[0].second.port, console->port());
    int failures = 0;
    // The failing listener ran once per datagram, so two records are expected, each at Debug level
    // and with the exception attached.
    for (const auto& r : logs.records())
        if (r.message == "sACN listener error") {
            ++failures;
            EXPECT_EQ(r.level, Level::Debug);
            EXPECT_TRUE(r.has_error);
        }
    EXPECT_EQ(failures, 2);
}

TEST_F(SacnEndpointTest, ARepeatedListenerIsCalledTwiceAndOneRemovalTakesEveryRegistration)
{
    endpoint->join_multicast(302, "127.0.0.1");
    Seen x, y;
    int owner_x = 0, owner_y = 0, stranger = 0;
    // The same callable goes in twice under one owner. Registrations are not merged, so a single
    // datagram gives x two calls and y one.
    auto listen_x = [&](auto d, const auto& from) { x.add(d, from); };
    endpoint->add_listener({&owner_x, listen_x});
    endpoint->add_listener({&owner_x, listen_x});
    endpoint->add_listener({&owner_y, [&](auto d, const auto& from) { y.add(d, from); }});
    send(302, text("one"));
    ASSERT_TRUE(bl::test::wait_until([&] { return y.count() == 1 && x.count() == 2; }));

    endpoint->remove_listener(&owner_x);
    endpoint->remove_listener(&stranger);  // never registered: harmless
    send(302, text("two"));
    // y receiving "two" shows that the datagram was dispatched. The 50 ms afterwards give a
    // wrongly kept registration of x time to show itself; x must stay at the two calls it had from
    // "one".
    ASSERT_TRUE(bl::test::wait_until([&] { return y.count() == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(x.count(), 2u);
}

TEST_F(SacnEndpointTest, LongDatagramsAreCutTo2048Octets)
{
    endpoint->join_multicast(303, "127.0.0.1");
    Seen s;
    int owner = 0;
    endpoint->add_listener({&owner, [&](auto d, const auto& from) { s.add(d, from); }});
    std::vector<std::uint8_t> big(3000);
    // Neighbouring octets differ, and the values wrap at 256: octet 36 is 252 and octet 37 is 259
    // - 256 = 3. Lost or shifted octets would therefore show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    send(303, big);
    ASSERT_TRUE(bl::test::wait_until([&] { return s.count() == 1; }));
    // Of the 3000 octets sent, the first 2048 reach the listener unchanged and the remaining 952
    // are lost. The datagram is shortened, not rejected.
    EXPECT_EQ(s.calls[0].first, std::vector<std::uint8_t>(big.begin(), big.begin() + 2048));
}

// A receiver may be destroyed right after it removed its handler: removal must wait for a call in
// progress, and no call may start afterwards.
TEST_F(SacnEndpointTest, RemovalWaitsForTheCallInProgress)
{
    endpoint->join_multicast(304, "127.0.0.1");
    std::atomic<bool> inside{false}, finished{false};
    std::atomic<int> calls{0};
    int owner = 0;
    // The two flags bracket the sleep: inside tells the test that the call has begun, and finished
    // becomes true 300 ms later, just before the call returns.
    endpoint->add_listener({&owner, [&](auto, const auto&) {
                                ++calls;
                                inside = true;
                                std::this_thread::sleep_for(300ms);
                                finished = true;
                            }});
    send(304, text("slow"));
    ASSERT_TRUE(bl::test::wait_until([&] { return inside.load(); }));
    // Called while the listener is still asleep. If removal returned without waiting, finished
    // would still be false on the next line.
    endpoint->remove_listener(&owner);
    EXPECT_TRUE(finished.load());
    send(304, text("late"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(SacnEndpointTest, AListenerMayRegisterAndRemoveListenersWhileItRuns)
{
    endpoint->join_multicast(305, "127.0.0.1");
    Seen late;
    int first = 0, second = 0;
    std::atomic<int> first_calls{0};
    // Removal normally waits for a running call, but here the running call is the one that asks.
    // Waiting for itself would block the receive thread for good, so removal from inside a
    // listener has to return at once.
    endpoint->add_listener({&first, [&](auto, const auto&) {
                                ++first_calls;
                                endpoint->remove_listener(&first);
                                // This statement still uses the lambda's captures after its own
                                // registration is gone, so the endpoint must keep the running
                                // callable alive until it returns.
                                endpoint->add_listener({&second, [&](auto d, const auto& from) { late.add(d, from); }});
                            }});
    send(305, text("a"));
    // first_calls rises before the listeners are swapped, yet sending "b" now is early enough:
    // datagrams are handed out one after another, so "b" waits until the call for "a" has
    // returned.
    ASSERT_TRUE(bl::test::wait_until([&] { return first_calls.load() == 1; }));
    send(305, text("b"));
    ASSERT_TRUE(bl::test::wait_until([&] { return late.count() == 1; }));
    EXPECT_EQ(late.calls[0].first, text("b")) << "a listener added during a dispatch starts with the next datagram";
    EXPECT_EQ(first_calls.load(), 1);
}

TEST_F(SacnEndpointTest, MembershipsAreCountedPerGroupAndInterface)
{
    const std::string g = group(310);
    endpoint->join_multicast(310, "127.0.0.1");
    endpoint->join_multicast(310, "127.0.0.1");
    // The second join logs nothing. It only raises the refcount of the entry that the first one
    // made.
    EXPECT_EQ(logs.count("sACN: joined multicast " + g + " for universe 310 on iface 127.0.0.1"), 1);
    auto table = endpoint->_memberships_snapshot();
    ASSERT_EQ(table.size(), 1u);
    // The parentheses around the key are needed: without them the preprocessor would split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(table[0].first, (sacn::MembershipKey{g, "127.0.0.1"}));
    EXPECT_EQ(table[0].second.current_iface, "127.0.0.1");
    EXPECT_EQ(table[0].second.refcount, 2);
    // Two uses in the endpoint's table are one membership in the kernel, because the socket joined
    // the group once.
    EXPECT_EQ(igmp_users("lo", g), 1);

    // The first leave takes the refcount from 2 to 1 and must not touch the kernel; the second
    // takes it to 0, drops the membership and removes the entry.
    endpoint->leave_multicast(310, "127.0.0.1");
    EXPECT_EQ(endpoint->_memberships_snapshot()[0].second.refcount, 1);
    EXPECT_EQ(igmp_users("lo", g), 1);
    endpoint->leave_multicast(310, "127.0.0.1");
    EXPECT_TRUE(endpoint->_memberships_snapshot().empty());
    EXPECT_EQ(igmp_users("lo", g), 0);
    EXPECT_EQ(logs.count("sACN: left multicast " + g + " for universe 310 on iface 127.0.0.1"), 1);

    // Surplus leaves find no entry and do nothing, so a count cannot fall below zero and nothing
    // is logged.
    logs.clear();
    endpoint->leave_multicast(310, "127.0.0.1");  // nothing left to leave
    endpoint->leave_multicast(311, "127.0.0.1");  // never joined
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(SacnEndpointTest, AnAbsentInterfaceFallsBackToAnyInterfaceUnderItsOwnKey)
{
    const std::string g = group(320);
    // No interface here has this address, so the kernel refuses the first candidate with errno 19
    // and the endpoint goes on to 0.0.0.0.
    endpoint->join_multicast(320, "10.255.0.5");
    const auto debug = logs.messages(Level::Debug, SACN_LOG);
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug[0], "sACN: multicast join " + g + " iface 10.255.0.5: [Errno 19] No such device");
    EXPECT_EQ(logs.count("sACN: joined multicast " + g + " for universe 320 on iface 0.0.0.0"), 1);
    auto table = endpoint->_memberships_snapshot();
    ASSERT_EQ(table.size(), 1u);
    // The entry stays filed under the address that was asked for, while current_iface tells where
    // the membership really is. A later leave with the same argument can then find it, and a
    // network change knows which address to try again.
    EXPECT_EQ(table[0].first.iface, "10.255.0.5");
    EXPECT_EQ(table[0].second.current_iface, "0.0.0.0");
    EXPECT_EQ(igmp_users("lo", g), 1) << "0.0.0.0 follows the multicast route, which is lo here";

    logs.clear();
    endpoint->join_multicast(320, "10.255.0.5");  // counts only, even on the fallback
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(endpoint->_memberships_snapshot()[0].second.refcount, 2);

    // Still absent at the next interface change: one warning, and the fallback, requested again,
    // is refused silently as already held.
    endpoint->on_nic_change({"eth9"}, {}, {});
    EXPECT_EQ(logs.messages(Level::Warning, SACN_LOG),
              std::vector<std::string>{"sACN: cannot promote multicast " + g
                                       + " to iface 10.255.0.5: [Errno 19] No such device — staying on 0.0.0.0"});
    EXPECT_EQ(endpoint->_memberships_snapshot()[0].second.current_iface, "0.0.0.0");

    // And the fallback membership carries traffic.
    Seen s;
    int owner = 0;
    endpoint->add_listener({&owner, [&](auto d, const auto& from) { s.add(d, from); }});
    send(320, text("via fallback"));
    EXPECT_TRUE(bl::test::wait_until([&] { return s.count() == 1; }));

    endpoint->leave_multicast(320, "10.255.0.5");
    endpoint->leave_multicast(320, "10.255.0.5");
    EXPECT_EQ(logs.count("sACN: left multicast " + g + " for universe 320 on iface 0.0.0.0"), 1);
    EXPECT_EQ(igmp_users("lo", g), 0);
}

TEST_F(SacnEndpointTest, AnEmptyInterfaceIsAlwaysOnTheFallback)
{
    const std::string g = group(330);
    endpoint->join_multicast(330, "");
    EXPECT_TRUE(logs.messages(Level::Debug, SACN_LOG).empty()) << "only 0.0.0.0 is tried";
    EXPECT_EQ(logs.count("sACN: joined multicast " + g + " for universe 330 on iface 0.0.0.0"), 1);
    const auto table = endpoint->_memberships_snapshot();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].first.iface, "");
    EXPECT_EQ(table[0].second.current_iface, "0.0.0.0");

    logs.clear();
    // The change lists name no interface, yet a membership on the fallback is tried again all the
    // same. A refused attempt leaves it where it was.
    endpoint->on_nic_change({}, {}, {});
    EXPECT_EQ(logs.messages(Level::Warning, SACN_LOG),
              std::vector<std::string>{"sACN: cannot promote multicast " + g
                                       + " to iface : illegal IP address string passed to inet_aton — staying on 0.0.0.0"});
    EXPECT_EQ(endpoint->_memberships_snapshot()[0].second.current_iface, "0.0.0.0");
}

TEST_F(SacnEndpointTest, RenewingMembershipsThatAreStillHeldIsSilent)
{
    endpoint->join_multicast(340, "127.0.0.1");
    endpoint->join_multicast(341, "0.0.0.0");
    EXPECT_TRUE(logs.messages(Level::Debug, SACN_LOG).empty()) << "0.0.0.0 tries only itself";
    logs.clear();
    // What the lists contain makes no difference here: both calls renew the two memberships, and a
    // group that is still held gives neither a warning nor an info line.
    endpoint->on_nic_change({"a"}, {"b"}, {"c"});
    endpoint->on_nic_change({}, {}, {});
    EXPECT_TRUE(logs.records().empty());
    // Renewing must not add a second membership either, so the kernel still counts one user for
    // each group.
    EXPECT_EQ(igmp_users("lo", group(340)), 1);
    EXPECT_EQ(igmp_users("lo", group(341)), 1);
}

TEST_F(SacnEndpointTest, SilenceWithMembershipsTriggersASoftRejoinEveryThirtySeconds)
{
    const std::string line = "sACN: no frames for >30s with active memberships — soft rejoin";
    endpoint->join_multicast(350, "127.0.0.1");
    Seen s;
    int owner = 0;
    endpoint->add_listener({&owner, [&](auto d, const auto& from) { s.add(d, from); }});

    now = 5000.0;  // nothing dispatched yet: no rejoin however long the silence
    // Real time, in which the receive thread can notice that the clock has moved. The later 450 ms
    // sleeps serve the same purpose before a check that nothing was logged.
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(logs.count(line), 0);

    // A proper sACN packet is needed to start the silence clock; plain text would not count as a
    // frame, as the noise further down shows.
    send(350, console_packet(350, test_cid(3), {}));  // dispatched at 5000
    ASSERT_TRUE(bl::test::wait_until([&] { return s.count() == 1; }));
    // 29 s after the frame is still within the limit; 5030.5, set next, is 30.5 s after it and
    // brings the first rejoin.
    now = 5029.0;
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(logs.count(line), 0);
    now = 5030.5;
    ASSERT_TRUE(logs.wait_for(line));
    EXPECT_EQ(logs.count(line), 1);
    EXPECT_TRUE(logs.messages(Level::Warning, SACN_LOG).empty()) << "the rejoin of a held membership is silent";

    now = 5050.0;  // the rejoin restarted the silence clock
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(logs.count(line), 1);
    // Counted from the rejoin at 5030.5 this is 30.5 s, so the second one is due. At 5050 it was
    // 19.5 s, although the last frame was already 50 s old.
    now = 5061.0;
    ASSERT_TRUE(bl::test::wait_until([&] { return logs.count(line) == 2; }));

    // Traffic that is not sACN proves nothing about the memberships: no frame either.
    now = 5065.0;
    send(350, text("noise"));
    ASSERT_TRUE(bl::test::wait_until([&] { return s.count() == 2; }));

    // A datagram that only failing listeners took does not count as a frame.
    endpoint->remove_listener(&owner);
    endpoint->add_listener({&owner, [&](auto, const auto&) { throw std::runtime_error("no"); }});
    now = 5070.0;
    send(350, text("refused"));
    // The error line shows that the datagram was handled while the clock stood at 5070. Moving the
    // clock earlier could date it at 5092 and blur what the next check proves.
    ASSERT_TRUE(logs.wait_for("sACN listener error"));
    now = 5092.0;  // 22 s after the refused datagram, 27 s after the noise, 31 s after the last rejoin
    // The third rejoin is measured from the one at 5061. Had the noise or the refused datagram
    // restarted the clock, the silence would be 27 s or 22 s and nothing would be logged.
    EXPECT_TRUE(bl::test::wait_until([&] { return logs.count(line) == 3; }));

    // Without memberships there is nothing to rejoin.
    endpoint->leave_multicast(350, "127.0.0.1");
    now = 9000.0;
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(logs.count(line), 3);
}

TEST_F(SacnEndpointTest, CloseEndsTheThreadAndReleasesThePort)
{
    EXPECT_EQ(endpoint->_local_port(), sacn::SACN_PORT);
    EXPECT_TRUE(endpoint->_receive_thread_running());
    // No datagram is on its way here, so a quick close shows that the receive thread is not left
    // waiting for traffic before it ends.
    const auto t0 = std::chrono::steady_clock::now();
    endpoint->close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(endpoint->_receive_thread_running());
    // Port 0 stands for a closed socket. The second close below finds nothing to do and must not
    // log again.
    EXPECT_EQ(endpoint->_local_port(), 0);
    logs.clear();
    endpoint->close();
    EXPECT_TRUE(logs.records().empty());
}
