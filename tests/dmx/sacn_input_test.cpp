// What an sACN receiver takes as input: with an interface chosen, only what arrived on it (said once
// per source otherwise); and a console that ends its stream leaves its last frame, not a blackout.

#include "dmx/sacn/e131_cid.h"
#include "dmx/sacn/sacn_endpoint_pool.h"
#include "dmx/sacn/sacn_receiver.h"
#include "sacn_test_support.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <atomic>

namespace sacn = bl::dmx::sacn;
using namespace bl::sacn_test;
using sacn::SacnReceiver;
using sacn::SacnReceiverConfig;

namespace {

bl::dmx::LocalIpv4 entry(const std::string& name, unsigned index, const std::string& address, bool loopback)
{
    bl::dmx::LocalIpv4 e;
    e.name = name;
    e.index = index;
    bl::dmx::ipv4_from_text(address, e.address);
    bl::dmx::ipv4_from_text(loopback ? "255.0.0.0" : "255.255.255.0", e.netmask);
    e.up = e.running = true;
    e.loopback = loopback;
    return e;
}

// Packets accepted by a receiver.
struct Count {
    // Atomic because the callback raises it on the receive thread while the test polls it.
    std::atomic<int> n{0};
    SacnReceiver::FrameCallback callback()
    {
        // The callback keeps a pointer to this Count, so the Count must outlive the receiver. The
        // tests declare it first, which makes it the last to be destroyed.
        return [this](int) { ++n; };
    }
};

class SacnInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bl::test::in_private_network_namespace())
            GTEST_SKIP() << "needs a private network namespace (scripts/test runs ctest in one)";
        // 127.0.0.3 stands for an interface whose card is not the one datagrams arrive on here; the
        // console at 127.0.0.2 is another host.
        network = std::make_shared<bl::dmx::LocalNetwork>([] {
            // A fixed table in place of the machine's real one. lo carries its true kernel index,
            // so arrivals on it can be recognised; eth9 has an index that no datagram here arrives
            // with.
            return std::vector<bl::dmx::LocalIpv4>{entry("lo", ::if_nametoindex("lo"), "127.0.0.1", true),
                                                   entry("eth9", 999, "127.0.0.3", false)};
        });
        console = std::make_unique<UdpSocket>("127.0.0.2", 0);
        console->set_multicast_if("127.0.0.1");
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp. console is null then, and the pool is not
        // checked.
        if (console) {
            // The receivers are locals of the test body and are gone by now, so a count above zero
            // means that one of them did not give its use back.
            EXPECT_EQ(sacn::_sacn_endpoint_slot().second, 0) << "a test left the pool in use";
        }
    }
    void send(int universe, const std::vector<std::uint8_t>& bytes)
    {
        console->send_to(bytes, sacn::_sacn_multicast_ip(universe));
    }

    bl::test::LogCapture logs{SACN_LOG};
    std::shared_ptr<bl::dmx::LocalNetwork> network;
    std::unique_ptr<UdpSocket> console;
    const bl::e131::Cid cid = test_cid(5);
};

}  // namespace

TEST_F(SacnInput, WithAnInterfaceChosenOnlyWhatArrivedOnItCounts)
{
    Count elsewhere, on_lo, anywhere;
    // The three receivers listen to the same universe and differ in the interface they chose, so
    // any difference in their counts comes from the check of where a packet arrived.
    SacnReceiver wrong(SacnReceiverConfig{.bind_ip = "127.0.0.3", .universes = {460}}, elsewhere.callback(), network);
    SacnReceiver right(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {460}}, on_lo.callback(), network);
    SacnReceiver open(SacnReceiverConfig{.bind_ip = "", .universes = {460}}, anywhere.callback(), network);
    // The payload is 1, 2 and then 3 in every slot, so a first slot of 3 below shows that the last
    // packet is the one kept.
    for (std::uint8_t v = 1; v <= 3; ++v)
        send(460, console_packet(460, cid, std::vector<std::uint8_t>(512, v)));
    ASSERT_TRUE(bl::test::wait_until([&] { return on_lo.n == 3 && anywhere.n == 3; }));
    EXPECT_EQ(elsewhere.n, 0);
    EXPECT_TRUE(wrong.get_frames().empty());
    EXPECT_EQ(right.get_frames().at(460)[0], 3);
    // Three packets were refused, but the expected list has one entry: the warning is given once
    // per source and does not repeat with the frame rate.
    EXPECT_EQ(logs.messages(bl::log::Level::Warning, SACN_LOG),
              std::vector<std::string>{
                  "sACN: ignoring packets from 127.0.0.2 — they arrived on another interface than 127.0.0.3"});
}

// A console program that ends its stream sends stream-terminated packets, often without slots.
TEST_F(SacnInput, AnEndedStreamKeepsTheLastFrameAndMarksTheSource)
{
    Count accepted;
    SacnReceiver r(SacnReceiverConfig{.bind_ip = "127.0.0.1", .universes = {465, 466}}, accepted.callback(), network);
    send(465, console_packet(465, cid, std::vector<std::uint8_t>(512, 0x55)));
    ASSERT_TRUE(bl::test::wait_until([&] { return accepted.n == 1; }));

    // The payload is zero on purpose. If a terminated packet were stored, the 0x55 frame would
    // turn into a blackout and the check further down would fail.
    auto terminated = console_packet(465, cid, std::vector<std::uint8_t>(512, 0));
    terminated[bl::e131::offset::OPTIONS] |= bl::e131::OPTION_STREAM_TERMINATED;
    auto no_slots = terminated;
    // Cut to the smallest size that still counts as a data packet, which leaves no slots. Ending a
    // stream must be recognised without any level data.
    no_slots.resize(bl::e131::MIN_DATA_PACKET_SIZE);
    for (const auto& p : {no_slots, no_slots, terminated})
        send(465, p);
    // Works as a marker: it is sent last, so its arrival as the second accepted packet means the
    // three terminated ones were handled before it. Had one of them been counted, the total would
    // go past 2.
    send(466, console_packet(466, cid, std::vector<std::uint8_t>(512, 1)));  // after the rest
    ASSERT_TRUE(bl::test::wait_until([&] { return accepted.n == 2; }));
    bl::test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(accepted.n, 2) << "an ended stream is no frame";
    EXPECT_EQ(r.get_frames().at(465)[0], 0x55) << "the last frame stands";
    const sacn::CidTuple source{std::span<const std::uint8_t>(cid)};
    // The mark belongs to a source and a universe together. The same console has ended 465 but is
    // still live on 466.
    EXPECT_TRUE(r.source_ended(source, 465));
    EXPECT_FALSE(r.source_ended(source, 466));
    EXPECT_EQ(logs.messages(bl::log::Level::Info, SACN_LOG).back(),
              "sACN: source 'Test Console' (" + bl::e131::cid_text(cid) +
                  ") ended its stream on universe 465 — keeping its last frame");
    EXPECT_EQ(logs.matching("ended its stream").size(), 1u) << "said once";

    // The console starts again.
    send(465, console_packet(465, cid, std::vector<std::uint8_t>(512, 0x66)));
    // One ordinary packet is enough to resume: it is accepted, replaces the kept frame and clears
    // the mark for this universe.
    ASSERT_TRUE(bl::test::wait_until([&] { return accepted.n == 3; }));
    EXPECT_EQ(r.get_frames().at(465)[0], 0x66);
    EXPECT_FALSE(r.source_ended(source, 465));
}
