// The NIC watcher: the diff of two snapshots, and the watcher itself against real interfaces made in
// the test's private network namespace (ifb devices), including the engine's restart when its bind
// address vanishes.

#include "sacn_test_support.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/nic/nic_info.h"
#include "dmx/nic/nic_watcher.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using bl::dmx::InterfaceSnapshot;
using bl::dmx::NicWatcher;
using bl::json::Value;
using Lists = std::vector<std::vector<std::string>>;

// Puts the four parts of a diff in the order in which interfaces_changed passes them, so both can
// be compared with the same kind of list.
Lists as_lists(const bl::dmx::InterfaceDiff& d) { return {d.added, d.removed, d.changed, d.disappeared_ips}; }

// Compares two snapshots, each a map from interface name to its addresses. Names are sorted into
// added, removed and changed, while vanished addresses are worked out over all interfaces
// together.
TEST(NicDiff, NamesAndVanishedAddresses)
{
    struct Case {
        InterfaceSnapshot prev, curr;
        Lists expected;
    };
    const Case cases[] = {
        {{{"en0", {"10.0.0.1"}}}, {{"en0", {"10.0.0.1"}}, {"en10", {"10.0.1.1"}}, {"en2", {"10.0.2.1"}}},
         {{"en10", "en2"}, {}, {}, {}}},
        {{{"en0", {"10.0.0.9"}}}, {{"en0", {"10.0.0.10"}}}, {{}, {}, {"en0"}, {"10.0.0.9"}}},
        // An address that moves between interfaces has not vanished.
        {{{"a", {"1.1.1.1"}}, {"b", {"2.2.2.2"}}}, {{"a", {"2.2.2.2"}}, {"b", {"1.1.1.1"}}}, {{}, {}, {"a", "b"}, {}}},
        {{{"a", {"1.1.1.1", "1.1.1.2"}}, {"lo", {"127.0.0.1"}}}, {}, {{}, {"a", "lo"}, {}, {"1.1.1.1", "1.1.1.2", "127.0.0.1"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(as_lists(bl::dmx::_diff(c.prev, c.curr)), c.expected);
}

TEST(NicList, UpInterfacesSortedWithLoopbackLastAndBroadcastsFilledIn)
{
    class Table : public bl::dmx::InterfaceSource {
    public:
        std::vector<bl::dmx::InterfaceAddress> list() override
        {
            // Mixes the cases in one table: a missing mask, a full mask whose broadcast is the
            // address itself, a mask with a gap, a prefix length that stays "24" in the result,
            // and two rows of en1 that must keep their order.
            return {{"lo0", true, "127.0.0.1", "255.0.0.0", ""},  {"Wi-Fi", true, "10.0.0.7", "", ""},
                    {"en1", true, "192.168.1.20", "255.255.255.255", ""}, {"down0", false, "10.9.9.9", "", ""},
                    {"bridge0", true, "172.16.0.1", "255.0.255.0", ""}, {"en1", true, "192.168.2.1", "24", "192.168.2.255"}};
        }
    } table;
    const auto nics = bl::dmx::fetch_nics_raw(table);
    std::vector<std::string> got;
    for (const auto& n : nics)
        got.push_back(n.name + " " + n.ip + " " + n.netmask + " " + n.broadcast);
    EXPECT_EQ(got, (std::vector<std::string>{"bridge0 172.16.0.1 255.0.255.0 ", "en1 192.168.1.20 255.255.255.255 192.168.1.20",
                                             "en1 192.168.2.1 24 192.168.2.255", "Wi-Fi 10.0.0.7 255.255.255.0 10.0.0.255",
                                             "lo0 127.0.0.1 255.0.0.0 127.255.255.255"}));
}

// Gives each test a sink interface of its own and a watcher that is not yet started, and collects
// the reports. Without the private namespace or the right to create the interface the tests are
// skipped.
class NicIfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bl::test::in_private_network_namespace())
            GTEST_SKIP() << "needs a private network namespace (scripts/test runs ctest in one)";
        dummy = std::make_unique<bl::sacn_test::DummyInterface>("blnic0");
        if (!dummy->ok())
            GTEST_SKIP() << "cannot create a sink interface here";
        watcher = std::make_unique<NicWatcher>();
        // Queued to the application object, so `reports` is changed only on the main thread and
        // only while a test runs the event loop with spin() or wait_until().
        QObject::connect(watcher.get(), &NicWatcher::interfaces_changed, qApp,
                         [this](const QStringList& a, const QStringList& r, const QStringList& c, const QStringList& g) {
                             reports.push_back({to_std(a), to_std(r), to_std(c), to_std(g)});
                         }, Qt::QueuedConnection);
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when no watcher was made.
        if (watcher) {
            const auto start = std::chrono::steady_clock::now();
            watcher->stop();
            EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "the wait is interrupted at once";
            EXPECT_FALSE(watcher->is_running());
        }
        watcher.reset();
        dummy.reset();
    }
    static std::vector<std::string> to_std(const QStringList& l)
    {
        std::vector<std::string> out;
        for (const auto& s : l)
            out.push_back(s.toStdString());
        return out;
    }
    std::unique_ptr<bl::sacn_test::DummyInterface> dummy;
    std::unique_ptr<NicWatcher> watcher;
    std::vector<Lists> reports;
};

// Changes the addresses of blnic0 with the watcher running. The list holds only interfaces with an
// address, so the first address makes blnic0 "added" and losing the last one makes it "removed",
// though the device exists throughout.
TEST_F(NicIfaceTest, ReportsAChangeOnceItHeldForTwoPolls)
{
    watcher->start();
    // Time for a first poll without the address; if the address were there from the start, there
    // would be no change to report.
    bl::test::spin(300ms);
    ASSERT_TRUE(dummy->add_address("10.77.0.1/24"));
    bl::test::wait_until([&] { return !reports.empty(); }, 3s);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (Lists{{"blnic0"}, {}, {}, {}}));

    // A flap shorter than a poll is never seen; a lasting removal is.
    ASSERT_TRUE(bl::sacn_test::run("ip addr add 10.77.0.2/24 dev blnic0"));
    // Sleeps without running the event loop. A report caused by the flap would stay queued and be
    // delivered in the 1200 ms spin below, where the count would show it.
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(bl::sacn_test::run("ip addr del 10.77.0.2/24 dev blnic0"));
    bl::test::spin(1200ms);
    EXPECT_EQ(reports.size(), 1u);

    ASSERT_TRUE(dummy->remove_address("10.77.0.1/24"));
    bl::test::wait_until([&] { return reports.size() > 1; }, 3s);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (Lists{{}, {"blnic0"}, {}, {"10.77.0.1"}}));
}

TEST_F(NicIfaceTest, RemovingTheBindAddressRestartsTheEngineNetwork)
{
    ASSERT_TRUE(dummy->add_address("10.77.0.1/24"));
    bl::test::LogCapture logs;
    bl::dmx::DmxEngine engine(nullptr, [] { return bl::fixture_catalog::FixtureCatalog{}; });
    // Queued, so the restart runs from the engine's own event loop and not inside the watcher's
    // signal.
    QObject::connect(watcher.get(), &NicWatcher::interfaces_changed, &engine, &bl::dmx::DmxEngine::force_network_restart,
                     Qt::QueuedConnection);
    // Unicast without a destination: the sender sends nothing anywhere.
    Value net{{"bind_ip", "10.77.0.1"}};
    net["universes"] = Value::array({Value{{"name", "Out"}, {"enabled", true}, {"direction", "out"}, {"protocol", "artnet"},
                                           {"mode", "unicast"}, {"destination_ip", ""}, {"local_universe", 1}}});
    engine.set_network_cfg(net);
    // The one sender group is the "1 group(s)" in the messages counted below.
    ASSERT_EQ(engine._sender_group_count(), 1u);
    watcher->start();
    bl::test::spin(300ms);

    // Another interface's change leaves the network alone.
    ASSERT_TRUE(bl::sacn_test::run("ip addr add 10.77.1.1/24 dev blnic0"));
    bl::test::wait_until([&] { return !reports.empty(); }, 3s);
    // `reports` was connected first, so it can fill before the engine's slot has run; this gives
    // the engine time to act on the same change before the log is checked.
    bl::test::spin(50ms);
    EXPECT_EQ(logs.count("Stopping DMX senders (1 group(s))"), 0);

    ASSERT_TRUE(dummy->remove_address("10.77.0.1/24"));
    bl::test::wait_until([&] { return logs.count("Stopping DMX senders (1 group(s))") > 0; }, 3s);
    EXPECT_EQ(logs.count("Stopping DMX senders (1 group(s))"), 1);
    EXPECT_EQ(logs.count("DmxEngine: NIC change (+[] -[] ~['blnic0'] gone_ips=['10.77.0.1'])"), 1);
    engine.close();
}

}  // namespace
