// The E1.31 library's sender on real sockets: packets captured on 127.0.0.0/8 and on lo's multicast
// route inside the test's private network namespace.

#include "dmx/sacn/e131_sender.h"
#include "dmx/sacn/thread_error_hook.h"
#include "sacn_test_support.h"
#include "support/event_loop.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <system_error>

namespace e131 = bl::e131;
using namespace bl::sacn_test;
using bl::dmx::sacn::ThreadErrorReport;

namespace {

// Runs e131::Sender over real UDP sockets and judges it by the datagrams that arrive. Where
// traffic is expected, a test binds its capture socket first, since datagrams sent to an unbound
// port are lost, then activates outputs, gives them a destination and data, and starts the sender.
// The sender emits nothing for an output until it has data, and a stopped sender cannot be started
// again. Captured bytes are parsed and grouped by universe, because frames of several universes
// arrive interleaved on one socket.
e131::SenderSettings local_settings(const std::string& bind = "127.0.0.1")
{
    // Port 0 lets the system pick a free source port, which local_port() reports. At 30 fps a
    // frame is due about every 33 ms, and the capture windows below are sized from that.
    return {.source_name = "Library Test", .fps = 30, .bind_address = bind, .bind_port = 0};
}

std::vector<std::uint8_t> ramp(std::uint8_t start, std::size_t n = 512)
{
    std::vector<std::uint8_t> v(n);
    // Values wrap at 256: ramp(1) has 0 at index 255 and again at index 511.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(start + i);
    return v;
}

// Keeps arrival order within each universe, which the sequence and last-three checks depend on.
// Datagrams that do not parse are dropped without a failure, so callers check sizes or counts
// themselves.
std::map<int, std::vector<e131::DataPacket>> by_universe(const std::vector<Datagram>& datagrams)
{
    std::map<int, std::vector<e131::DataPacket>> out;
    for (const auto& d : datagrams)
        if (auto p = e131::parse_data_packet(d.bytes))
            out[p->universe].push_back(*p);
    return out;
}

}  // namespace

TEST(SacnE131Sender, UnicastOutputsCarryTheirOwnSettingsAndSequences)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    UdpSocket capture("127.0.0.3", e131::PORT);
    e131::Sender sender(local_settings());
    for (int u : {101, 102}) {
        sender.activate_output(u);
        sender[u].set_multicast(false);
        sender[u].set_destination("127.0.0.3");
    }
    sender[101].set_priority(120);
    sender[102].set_priority(30);
    sender[101].set_dmx_data(ramp(1));
    sender[102].set_dmx_data(ramp(9));
    sender.start();
    // Read while the sender runs, to compare with the source port of each captured datagram.
    const std::uint16_t port = sender.local_port();
    EXPECT_NE(port, 0);
    const auto got = capture.receive_all(500ms);
    sender.stop();

    ASSERT_FALSE(got.empty());
    for (const auto& d : got) {
        EXPECT_EQ(d.from_host, "127.0.0.1");
        EXPECT_EQ(d.from_port, port);
        // 126 bytes of E1.31 headers and start code, then 512 slots.
        EXPECT_EQ(d.bytes.size(), 638u);
    }
    const auto packets = by_universe(got);
    ASSERT_EQ(packets.size(), 2u);
    for (const auto& [u, list] : packets) {
        // Paced, not flat out: about 15 frames in half a second, with a wide margin for a busy machine.
        EXPECT_GE(list.size(), 5u) << u;
        EXPECT_LE(list.size(), 40u) << u;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& p = list[i];
            EXPECT_EQ(p.cid, sender.cid());
            EXPECT_EQ(p.source_name, "Library Test");
            EXPECT_EQ(p.priority, u == 101 ? 120 : 30);
            EXPECT_EQ(p.options, 0);
            EXPECT_EQ(p.start_code, 0);
            EXPECT_EQ(p.dmx[0], u == 101 ? 1 : 9);
            // The cast repeats the wrap of ramp(): 1 + 511 = 512 gives 0, and 9 + 511 = 520 gives
            // 8.
            EXPECT_EQ(p.dmx[511], static_cast<std::uint8_t>((u == 101 ? 1 : 9) + 511));
            if (i > 0) {
                // The cast lets 255 be followed by 0. Steps of exactly one within a universe also
                // show that each output counts for itself; one counter shared by both would leave
                // gaps here.
                EXPECT_EQ(p.sequence, static_cast<std::uint8_t>(list[i - 1].sequence + 1)) << "universe " << u;
            }
        }
    }
}

TEST(SacnE131Sender, MulticastGoesToTheUniverseGroup)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    // The group holds the universe number in its last two bytes: 150 is 0x0096, hence
    // 239.255.0.150.
    UdpSocket capture("239.255.0.150", e131::PORT);
    ASSERT_TRUE(capture.join("239.255.0.150", "127.0.0.1"));
    e131::Sender sender(local_settings());
    sender.activate_output(150);
    sender[150].set_multicast(true);
    sender[150].set_dmx_data(ramp(5));
    sender.start();
    const auto d = capture.receive();
    sender.stop();
    ASSERT_TRUE(d);
    const auto p = e131::parse_data_packet(d->bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->universe, 150);
    EXPECT_EQ(p->cid, sender.cid());
    EXPECT_EQ(p->dmx[0], 5);
}

TEST(SacnE131Sender, SendsNothingBeforeDataAndEachFrameReplacesTheLastWhole)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    UdpSocket capture("127.0.0.4", e131::PORT);
    e131::Sender sender(local_settings());
    // Started with no outputs, so the activation and data below reach a thread that is already
    // running.
    sender.start();
    sender.activate_output(110);
    sender[110].set_destination("127.0.0.4");
    // 150 ms spans more than four frame periods, so silence here is not just the gap between two
    // frames.
    EXPECT_TRUE(capture.receive_all(150ms).empty());

    sender[110].set_dmx_data(std::vector<std::uint8_t>(512, 0xaa));
    ASSERT_TRUE(capture.receive());
    // Three bytes replace all 512: the rest becomes 0 rather than keeping 0xaa from the previous
    // call.
    sender[110].set_dmx_data(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(sender[110].dmx_data()[3], 0);
    // Frames already queued may still carry the old data; the new one must arrive whole.
    bool seen_new = false;
    for (int i = 0; i < 10 && !seen_new; ++i) {
        const auto d = capture.receive();
        ASSERT_TRUE(d);
        const auto p = e131::parse_data_packet(d->bytes);
        ASSERT_TRUE(p);
        // The first slot tells the frames apart: 1 is the new data, 0xaa the old.
        if (p->dmx[0] == 1) {
            seen_new = true;
            EXPECT_EQ(p->dmx[1], 2);
            EXPECT_EQ(p->dmx[2], 3);
            for (int s = 3; s < 512; ++s)
                ASSERT_EQ(p->dmx[s], 0) << s;
        } else {
            EXPECT_EQ(p->dmx[0], 0xaa);
            EXPECT_EQ(p->dmx[511], 0xaa) << "a frame mixed from two writes";
        }
    }
    EXPECT_TRUE(seen_new);
    sender.stop();
}

TEST(SacnE131Sender, StopTerminatesEveryStreamThreeTimesAndEndsTheThread)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    UdpSocket capture("127.0.0.5", e131::PORT);
    // Counted with the capture socket already open, so only the sender's descriptors can change
    // the number. The inner block destroys the sender before the second count.
    const int fds_before = open_fd_count();
    {
        e131::Sender sender(local_settings());
        for (int u : {120, 121}) {
            sender.activate_output(u);
            sender[u].set_destination("127.0.0.5");
            sender[u].set_dmx_data(ramp(static_cast<std::uint8_t>(u)));
        }
        sender.start();
        EXPECT_TRUE(sender.is_running());
        // Proves that streaming had begun before stop(). This datagram is consumed and is not in
        // the lists below.
        ASSERT_TRUE(capture.receive());
        sender.stop();
        EXPECT_FALSE(sender.is_running());
        const auto packets = by_universe(capture.receive_all(300ms));
        // Whatever was already queued, the last three of each universe terminate the stream.
        for (int u : {120, 121}) {
            const auto it = packets.find(u);
            ASSERT_NE(it, packets.end()) << u;
            const auto& list = it->second;
            ASSERT_GE(list.size(), 3u);
            for (std::size_t i = 0; i < list.size(); ++i) {
                // With five packets, indexes 2, 3 and 4 must carry the flag and 0 and 1 must not,
                // so a fourth terminating packet fails too.
                const bool last_three = i + 3 >= list.size();
                EXPECT_EQ(list[i].options, last_three ? e131::OPTION_STREAM_TERMINATED : 0) << u << " #" << i;
                // The terminating packets still carry the output's last data.
                EXPECT_EQ(list[i].dmx[0], static_cast<std::uint8_t>(u));
            }
        }
        EXPECT_TRUE(capture.receive_all(150ms).empty());
        sender.stop();  // again: harmless
        EXPECT_THROW(sender.start(), std::logic_error);
    }
    EXPECT_EQ(open_fd_count(), fds_before) << "the sender's socket and wake-up descriptor are closed";
}

TEST(SacnE131Sender, RefusesOutOfRangeSettings)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    e131::Sender sender(local_settings());
    EXPECT_THROW(sender.activate_output(0), std::invalid_argument);
    EXPECT_THROW(sender.activate_output(64000), std::invalid_argument);
    // 5 is a valid universe but not activated: indexing does not create an output, and the
    // exception differs from the one for a bad number.
    EXPECT_THROW(sender[5], std::out_of_range);
    sender.activate_output(1);
    sender.activate_output(63999);

    // This reference is used across the second activation, so activating again must neither move
    // nor replace the output.
    e131::Output& out = sender[1];
    out.set_priority(200);
    sender.activate_output(1);  // again: the same output, its settings kept
    EXPECT_EQ(&sender[1], &out);
    EXPECT_EQ(sender[1].priority(), 200);

    for (int bad : {-1, 201, 1000})
        EXPECT_THROW(out.set_priority(bad), std::invalid_argument) << bad;
    out.set_priority(0);
    EXPECT_EQ(out.priority(), 0);

    // Host names are not resolved, and the trailing space shows that the whole string must be an
    // address.
    for (const char* bad : {"", "10.0.0", "10.0.0.256", "host", "10.0.0.1 "})
        EXPECT_THROW(out.set_destination(bad), std::invalid_argument) << bad;
    out.set_destination("10.1.2.3");
    EXPECT_EQ(out.destination(), "10.1.2.3");

    EXPECT_THROW(out.set_dmx_data(std::vector<std::uint8_t>(513)), std::invalid_argument);
}

TEST(SacnE131Sender, BindFailuresAreOperatingSystemErrorsAndLeaveNothingOpen)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const int before = open_fd_count();
    // The first is well formed but not an address of this namespace; the others are malformed. All
    // must fail in the constructor, before any start().
    for (const char* bad : {"10.255.255.1", "not-an-address", "127.0.0"}) {
        try {
            e131::Sender sender(local_settings(bad));
            ADD_FAILURE() << bad << " was accepted";
        } catch (const std::system_error& e) {
            EXPECT_NE(e.code().value(), 0) << bad;
        }
    }
    // A constructor that throws gets no destructor call, so it has to release what it opened
    // itself.
    EXPECT_EQ(open_fd_count(), before);
}

TEST(SacnE131Sender, AFaultEndsTheSendThreadAndIsReportedWithItsName)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    std::mutex m;
    std::vector<ThreadErrorReport> reports;
    // The hook is process-wide and captures locals by reference, so the previous one must be put
    // back before this test returns.
    auto previous = bl::dmx::sacn::set_thread_error_hook([&](const ThreadErrorReport& r) {
        std::lock_guard lock(m);
        reports.push_back(r);
    });
    {
        e131::Sender sender(local_settings());
        sender.start();
        sender._fail_next_pass_for_tests(std::make_exception_ptr(std::runtime_error("boom")));
        // Waits before calling stop(), so it is the fault that ends the thread and not the request
        // to stop.
        EXPECT_TRUE(bl::test::wait_until([&] { return !sender.is_running(); }));
        sender.stop();
    }
    bl::dmx::sacn::set_thread_error_hook(std::move(previous));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].thread_name.value_or("<none>"), "sACN sender");
    EXPECT_EQ(reports[0].type.value_or("<none>"), "std::runtime_error");
    EXPECT_EQ(reports[0].value, "boom");
}
