// The host's interface list: the listing with its broadcast addresses, and what a failed interface
// query does to the users of the list. A failure is no proof that the interfaces went: nobody may take
// it for "no interfaces".

#include "dmx/local_network.h"
#include "dmx/nic/nic_info.h"
#include "dmx/nic/nic_watcher.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

namespace {

using namespace std::chrono_literals;
using bl::dmx::InterfaceAddress;
using bl::log::Level;

// Walks a table of address and mask pairs through _calc_broadcast, which takes a dotted netmask, a
// host mask or a prefix length, all as text. An input it cannot use gives an empty string plus
// exactly one debug message; a usable one must log nothing at debug level.
TEST(NicBroadcast, FromAddressAndMask)
{
    struct Case {
        const char* ip;
        const char* mask;
        const char* broadcast;  // empty: cannot be computed, and said at debug level
    };
    const Case cases[] = {
        {"10.0.0.7", "255.255.255.0", "10.0.0.255"},
        {"192.168.1.20", "255.255.255.255", "192.168.1.20"},
        {"172.16.5.9", "255.240.0.0", "172.31.255.255"},
        {"10.1.2.3", "0.0.0.255", "10.1.2.255"},  // a host mask
        {"10.1.2.3", "16", "10.1.255.255"},       // a prefix length
        {"10.1.2.3", "0", "255.255.255.255"},
        {"10.1.2.3", "33", ""},
        {"172.16.0.1", "255.0.255.0", ""},
        {"10.0.0", "255.255.255.0", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that the exact comparison below sees only this case's
        // messages.
        bl::test::LogCapture logs;
        EXPECT_EQ(bl::dmx::_calc_broadcast(c.ip, c.mask), c.broadcast) << c.ip << "/" << c.mask;
        const auto debug = logs.messages(Level::Debug, "ui.shared.network_config");
        // Looks at the first character: an empty string starts with its terminator, which reads as
        // false.
        if (*c.broadcast)
            EXPECT_TRUE(debug.empty()) << c.ip << "/" << c.mask;
        else
            EXPECT_EQ(debug,
                      std::vector<std::string>{std::string("Cannot compute broadcast for ") + c.ip + "/" + c.mask});
    }
}

// The system's table, as a test writes it; it fails while `fail` is set.
class Table : public bl::dmx::InterfaceSource {
public:
    explicit Table(std::vector<InterfaceAddress> rows = {}) : rows_(std::move(rows)) {}
    std::vector<InterfaceAddress> list() override
    {
        // One lock covers the rows, the flag and the counter, so a watcher may poll on another
        // thread while the test changes the table.
        std::lock_guard lock(m_);
        // Counted before the throw, so failed polls count too; the watcher test below waits for
        // them by this number.
        ++calls_;
        if (fail_)
            throw std::system_error(ENOBUFS, std::generic_category(), "getifaddrs");
        return rows_;
    }
    // Swaps the rows and the failure state in one step. Leaving out `fail` also ends a failure, so
    // set(eth0) brings the table back and set({}) is a successful query that found nothing.
    void set(std::vector<InterfaceAddress> rows, bool fail = false)
    {
        std::lock_guard lock(m_);
        rows_ = std::move(rows);
        fail_ = fail;
    }
    int calls()
    {
        std::lock_guard lock(m_);
        return calls_;
    }

private:
    std::mutex m_;
    std::vector<InterfaceAddress> rows_;
    bool fail_ = false;
    int calls_ = 0;
};

// Feeds whole tables to fetch_nics_raw and compares each result as one line of text, which checks
// order, filtering and filled-in fields together. An empty table is a valid answer, while a
// failing source must let its exception through.
TEST(NicList, InterfaceTables)
{
    using Rows = std::vector<InterfaceAddress>;
    struct Case {
        const char* what;
        Rows rows;
        std::vector<std::string> expected;  // "name ip netmask broadcast"
    };
    const Case cases[] = {
        {"loopback last, the others by lower-case name",
         {{"lo0", true, "127.0.0.1", "255.0.0.0", ""},
          {"en1", true, "192.168.1.20", "255.255.255.0", ""},
          {"Wi-Fi", true, "10.0.0.7", "255.255.255.0", ""},
          {"bridge0", true, "172.16.0.1", "255.255.0.0", ""}},
         {"bridge0 172.16.0.1 255.255.0.0 172.16.255.255", "en1 192.168.1.20 255.255.255.0 192.168.1.255",
          "Wi-Fi 10.0.0.7 255.255.255.0 10.0.0.255", "lo0 127.0.0.1 255.0.0.0 127.255.255.255"}},
        {"an interface that is down gives nothing",
         {{"eth0", false, "10.9.9.9", "255.0.0.0", ""}, {"eth1", true, "10.1.0.1", "255.255.0.0", "10.1.255.255"}},
         {"eth1 10.1.0.1 255.255.0.0 10.1.255.255"}},
        {"two addresses of one interface keep the system's order",
         {{"eth0", true, "10.0.0.9", "", ""}, {"eth0", true, "10.0.0.2", "", "10.0.0.250"}},
         {"eth0 10.0.0.9 255.255.255.0 10.0.0.255", "eth0 10.0.0.2 255.255.255.0 10.0.0.250"}},
        {"a mask that reads as no mask leaves the broadcast empty",
         {{"odd", true, "172.16.0.1", "255.0.255.0", ""}},
         {"odd 172.16.0.1 255.0.255.0 "}},
        {"no interface with an address", {}, {}},
    };
    for (const Case& c : cases) {
        Table table(c.rows);
        std::vector<std::string> got;
        for (const auto& n : bl::dmx::fetch_nics_raw(table))
            got.push_back(n.name + " " + n.ip + " " + n.netmask + " " + n.broadcast);
        EXPECT_EQ(got, c.expected) << c.what;
    }
    Table failing;
    failing.set({}, true);
    EXPECT_THROW(bl::dmx::fetch_nics_raw(failing), std::system_error) << "a failure is not an empty table";
}

// An up and running interface with a /24 mask. The address is a number with the first octet on
// top: 0x0A000001 is 10.0.0.1.
bl::dmx::LocalIpv4 entry(const char* name, unsigned index, std::uint32_t address)
{
    bl::dmx::LocalIpv4 e;
    e.name = name;
    e.index = index;
    e.address = address;
    e.netmask = 0xFFFFFF00u;
    e.up = e.running = true;
    return e;
}

// Runs LocalNetwork on a query and a clock that the test controls, with a maximum age of 1.0. A
// failed query must leave the last list in place, wait for the next age before another try, and
// log once per outage instead of once per try.
TEST(NicQueryFailure, TheInterfaceSnapshotKeepsTheLastGoodListAndRetries)
{
    bl::test::LogCapture logs;
    double now = 100.0;
    int calls = 0;
    bool fail = false;
    bl::dmx::LocalNetwork network(
        [&] {
            ++calls;
            if (fail)
                throw std::system_error(ENOMEM, std::generic_category(), "getifaddrs");
            return std::vector<bl::dmx::LocalIpv4>{entry("eth0", 2, 0x0A000001u)};
        },
        [&] { return now; }, 1.0);
    // The first query has to succeed, or there would be no good list to keep.
    ASSERT_EQ(network.snapshot()->interfaces.size(), 1u);

    fail = true;
    for (int i = 0; i < 3; ++i) {
        now += 1.5;
        const auto snap = network.snapshot();
        ASSERT_EQ(snap->interfaces.size(), 1u) << "the bind interface stays known";
        EXPECT_TRUE(
            bl::dmx::arrived_on_bind_interface(bl::dmx::BindSelection::parse("10.0.0.1"), *snap, 0x0B000001u, 2));
    }
    // One good query at 100.0 and three failed ones at 101.5, 103.0 and 104.5. The next snapshot()
    // comes with the clock still at 104.5, so it must not query again.
    EXPECT_EQ(calls, 4) << "retried once an age has passed, not on every call";
    network.snapshot();
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(logs.matching("Interface query failed").size(), 1u);

    fail = false;
    now += 1.5;
    network.snapshot();
    EXPECT_EQ(logs.count("Interface query works again", Level::Info, "dmx.interfaces"), 1);

    // Failing from the start: an empty list, never a crash.
    bl::dmx::LocalNetwork never([]() -> std::vector<bl::dmx::LocalIpv4> { throw std::runtime_error("no"); });
    // With no earlier list to fall back on, the result is empty. The query throws a plain
    // runtime_error here, so the handling must not depend on system_error.
    EXPECT_TRUE(never.snapshot()->interfaces.empty());
}

// Two failed polls once reported every interface removed, and the engine restarted every sender.
TEST(NicQueryFailure, TheWatcherReportsNothingWhileQueriesFail)
{
    bl::test::LogCapture logs;
    const std::vector<InterfaceAddress> eth0 = {{"eth0", true, "10.0.0.1", "255.255.255.0", ""}};
    // Shared with the watcher, so the test can change the table while the watcher polls it.
    auto table = std::make_shared<Table>(eth0);
    bl::dmx::NicWatcher watcher(nullptr, table);
    std::vector<std::vector<std::string>> removed;
    // Each report adds an entry, even when its list of removed names is empty, so an empty
    // `removed` means that no change of any kind was reported.
    QObject::connect(&watcher, &bl::dmx::NicWatcher::interfaces_changed,
                     [&](const QStringList&, const QStringList& r, const QStringList&, const QStringList&) {
                         std::vector<std::string> names;
                         for (const auto& n : r)
                             names.push_back(n.toStdString());
                         removed.push_back(names);
                     });
    watcher.start();
    // Lets the watcher poll the good table first, so that it holds a list which a failure could
    // wrongly clear.
    ASSERT_TRUE(bl::test::wait_until([&] { return table->calls() >= 2; }, 5s));
    table->set(eth0, true);
    // Read after the failure is set, and under the same lock as the counter, so each call counted
    // beyond this number has failed. Four of them are more than the two polls a change needs to
    // hold before it is reported.
    const int failing_from = table->calls();
    ASSERT_TRUE(bl::test::wait_until([&] { return table->calls() >= failing_from + 4; }, 10s));
    table->set(eth0);
    const int back_from = table->calls();
    // The same rows are back, so these polls must find no difference from the kept list either.
    ASSERT_TRUE(bl::test::wait_until([&] { return table->calls() >= back_from + 3; }, 10s));
    EXPECT_TRUE(removed.empty()) << "four failed polls are no change";
    EXPECT_EQ(logs.matching("NicWatcher: interface query failed — keeping the last interface list").size(), 1u);
    EXPECT_EQ(logs.count("NicWatcher: interface query works again"), 1);

    // A real change still comes through.
    table->set({});
    ASSERT_TRUE(bl::test::wait_until([&] { return !removed.empty(); }, 10s));
    EXPECT_EQ(removed[0], std::vector<std::string>{"eth0"});
    // `removed` is declared after the watcher and so is destroyed before it; stopping here ends
    // the polling while the slot can still write to it.
    watcher.stop();
}

}  // namespace
