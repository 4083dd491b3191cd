// SacnSender on real sockets: what reaches 127.0.0.0/8, how it comes up disabled, and its health.

#include "dmx/sacn/sacn_init.h"
#include "dmx/sacn/e131_cid.h"
#include "dmx/sacn/sacn_sender.h"
#include "sacn_test_support.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace sacn = bl::dmx::sacn;
namespace e131 = bl::e131;
using namespace bl::sacn_test;
using sacn::SacnConfig;
using sacn::SacnSender;

namespace {

// The bytes step up by one from seed * 31 and wrap at 256: frame(1) starts at 31, frame(2) at 62.
// Neighbouring seeds differ at each index, so comparing one byte tells two frames apart.
std::vector<std::uint8_t> frame(std::uint8_t seed)
{
    std::vector<std::uint8_t> f(512);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return f;
}

// Skips datagrams that do not parse or belong to another universe, reading at most 50. The first
// receive() that times out, after 2 s by default, ends the search with nullopt, so a silent socket
// fails a test instead of hanging it.
std::optional<e131::DataPacket> next_packet(UdpSocket& s, int universe)
{
    for (int i = 0; i < 50; ++i) {
        const auto d = s.receive();
        if (!d)
            return std::nullopt;
        if (auto p = e131::parse_data_packet(d->bytes); p && p->universe == universe)
            return p;
    }
    return std::nullopt;
}

}  // namespace

// The E1.31 data packet as the standard lays it out, octet by octet, from our sender to 127.0.0.2.
TEST(SacnSender, UnicastPacketIsTheStandardDataPacketOctetByOctet)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    UdpSocket capture("127.0.0.2", sacn::SACN_PORT);
    SacnSender s(SacnConfig("127.0.0.1", "unicast", "127.0.0.2", 150));
    ASSERT_TRUE(s.is_healthy());
    const auto cid = s.get_source_cid();
    ASSERT_TRUE(cid);
    ASSERT_EQ(cid->size(), 16u);
    // 0x0201 has two different octets, so a swapped universe number would show. This one call must
    // yield at least two packets, because the sender repeats the frame by itself.
    s.send_dmx(0x0201, frame(3));

    const auto first = capture.receive();
    const auto second = capture.receive();
    s.close();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->from_host, "127.0.0.1");
    const auto& b = first->bytes;
    ASSERT_EQ(b.size(), 638u);

    // Each length field has 7 in its top four bits and counts from its own position to the end of
    // the packet: 638 - 16 = 622 = 0x26e here, 638 - 38 = 600 = 0x258 in the next layer, 638 - 115
    // = 523 = 0x20b in the last.
    std::vector<std::uint8_t> want = {0x00, 0x10, 0x00, 0x00, 'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0,
                                      0x72, 0x6e, 0x00, 0x00, 0x00, 0x04};
    want.insert(want.end(), cid->values().begin(), cid->values().end());
    for (int x : {0x72, 0x58, 0x00, 0x00, 0x00, 0x02})
        want.push_back(static_cast<std::uint8_t>(x));
    const std::string name = "Brightloom";
    // The name field is 64 octets wide: 10 letters, then 54 zeros.
    for (std::size_t i = 0; i < 64; ++i)
        want.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
    // No starting sequence number is presumed, so the received one is copied; the second packet
    // then proves the counting.
    const std::uint8_t seq = b[111];
    // Octets 108 to 125, from the priority to the start code. The int() around seq keeps the
    // braced list of one type, without which the loop would not compile.
    for (int x : {150, 0x00, 0x00, int(seq), 0x00, 0x02, 0x01, 0x72, 0x0b, 0x02, 0xa1, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x00})
        want.push_back(static_cast<std::uint8_t>(x));
    const auto f = frame(3);
    want.insert(want.end(), f.begin(), f.end());
    // The loop below indexes both vectors up to 637, so a wrong length has to stop the test here.
    ASSERT_EQ(want.size(), 638u);
    for (std::size_t i = 0; i < 638; ++i)
        EXPECT_EQ(b[i], want[i]) << "octet " << i;

    // The next packet of the universe differs only in its sequence number, one higher.
    auto expected_next = b;
    expected_next[111] = static_cast<std::uint8_t>(seq + 1);
    EXPECT_EQ(second->bytes, expected_next);
}

TEST(SacnSender, OnlyTheExactModeMulticastSendsToTheGroup)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    UdpSocket group("239.255.0.210", sacn::SACN_PORT);
    // The socket hears only groups it joined itself, so binding to the group address is not
    // enough.
    ASSERT_TRUE(group.join("239.255.0.210", "127.0.0.1"));
    UdpSocket unicast("127.0.0.7", sacn::SACN_PORT);

    SacnSender multicast(SacnConfig("127.0.0.1", "multicast", "127.0.0.7"));
    // The mode is compared exactly, so the capital M makes this sender unicast to 127.0.0.7.
    // Separate universes, 210 and 211, keep the two streams apart.
    SacnSender capitalised(SacnConfig("127.0.0.1", "Multicast", "127.0.0.7"));
    multicast.send_dmx(210, frame(1));
    capitalised.send_dmx(211, frame(2));

    const auto m = next_packet(group, 210);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->cid, multicast.sender->cid());
    const auto u = next_packet(unicast, 211);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->dmx[0], frame(2)[0]);
    EXPECT_TRUE((*multicast.sender)[210].multicast());
    EXPECT_FALSE((*capitalised.sender)[211].multicast());
    EXPECT_EQ((*capitalised.sender)[211].destination(), "127.0.0.7");
}

TEST(SacnSender, TheFirstFrameConfiguresTheUniverseAndLaterOnesOnlyReplaceData)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    UdpSocket capture("127.0.0.8", sacn::SACN_PORT);
    SacnSender s(SacnConfig("127.0.0.1", "unicast", "127.0.0.8", 42));
    s.send_dmx(220, frame(1));
    EXPECT_EQ(s._active, std::set<int>{220});
    // A reference, so the priority set below reaches the output the sender transmits from.
    e131::Output& out = (*s.sender)[220];
    EXPECT_EQ(out.priority(), 42);
    EXPECT_EQ(out.destination(), "127.0.0.8");

    out.set_priority(7);  // a later frame must not configure the universe again
    s.send_dmx(220, frame(2));
    EXPECT_EQ(out.priority(), 7);
    EXPECT_EQ(out.dmx_data()[5], frame(2)[5]);
    std::optional<e131::DataPacket> p;
    // Packets with the old priority 42 may be queued first, so up to 20 are read until one carries
    // 7. If none does, p keeps the last result and the checks below fail.
    for (int i = 0; i < 20; ++i) {
        p = next_packet(capture, 220);
        if (p && p->priority == 7)
            break;
    }
    ASSERT_TRUE(p);
    EXPECT_EQ(p->priority, 7);
    EXPECT_EQ(p->dmx[5], frame(2)[5]);
}

TEST(SacnSender, BadFramesAndUniversesFailWithoutActivatingAnything)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    UdpSocket capture("127.0.0.9", sacn::SACN_PORT);  // so that no other test's socket gets our frames
    SacnSender s(SacnConfig("127.0.0.1", "unicast", "127.0.0.9"));
    for (std::size_t n : {0u, 3u, 511u, 513u}) {
        try {
            s.send_dmx(230, std::vector<std::uint8_t>(n));
            ADD_FAILURE() << n << " bytes accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "DMX frame must be exactly 512 bytes");
        }
    }
    EXPECT_TRUE(s._active.empty());
    // Indexing throws for a universe that is not active, which shows that the rejected frames left
    // no output behind.
    EXPECT_THROW((*s.sender)[230], std::out_of_range);

    // Both values lie just outside the range 1 to 63999. The second call shows that the first
    // failure left nothing behind that would let the same number pass.
    for (int universe : {0, 64000}) {
        EXPECT_THROW(s.send_dmx(universe, frame(1)), std::invalid_argument) << universe;
        EXPECT_THROW(s.send_dmx(universe, frame(1)), std::invalid_argument) << universe << ", again";
    }
    EXPECT_TRUE(s._active.empty());
    s.send_dmx(63999, frame(1));
    EXPECT_EQ(s._active, std::set<int>{63999});
}

TEST(SacnSender, AnAbsentBindAddressGivesADisabledSender)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::LogCapture logs{SACN_LOG};
    // Compared again at the end: neither the failed start nor the calls after it may leave a
    // descriptor open.
    const int fds = open_fd_count();
    SacnSender s(SacnConfig("10.255.255.1", "multicast", ""));
    EXPECT_EQ(s.sender, nullptr);
    EXPECT_FALSE(s.is_healthy());
    EXPECT_EQ(s.get_source_cid(), std::nullopt);
    const auto errors = logs.messages(bl::log::Level::Error, SACN_LOG);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("sACN sender init failed: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("Cannot assign requested address"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].substr(errors[0].size() - std::string(" — sender disabled").size()), " — sender disabled");

    // Drops the init error, so that the check below covers only what send_dmx and close log.
    logs.clear();
    s.send_dmx(240, std::vector<std::uint8_t>(3));  // dropped silently, even a bad frame
    s.close();
    s.close();
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(open_fd_count(), fds);
}

TEST(SacnSender, CloseEndsTheStreamAndCanBeRepeated)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    UdpSocket capture("127.0.0.10", sacn::SACN_PORT);
    bl::test::LogCapture logs{SACN_LOG};
    SacnSender s(SacnConfig("127.0.0.1", "unicast", "127.0.0.10"));
    s.send_dmx(250, frame(4));
    // The stream has to be running on the wire before its end can be observed.
    ASSERT_TRUE(next_packet(capture, 250));
    s.close();
    EXPECT_FALSE(s.is_healthy());
    // Ordinary packets sent before close may still be queued here, so only the last three must
    // carry the terminated flag.
    const auto rest = capture.receive_all(200ms);
    // With fewer than three, rest.size() - 3 would wrap around in the loop below.
    ASSERT_GE(rest.size(), 3u);
    for (std::size_t i = rest.size() - 3; i < rest.size(); ++i)
        EXPECT_EQ(rest[i].bytes[112], e131::OPTION_STREAM_TERMINATED);
    s.close();
    EXPECT_TRUE(logs.messages(bl::log::Level::Debug, SACN_LOG).empty());
    EXPECT_TRUE(capture.receive_all(100ms).empty());
}

TEST(SacnSender, ADeadSendThreadMakesTheSenderUnhealthy)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::LogCapture logs{SACN_LOG};
    SacnSender s(SacnConfig("127.0.0.1", "multicast", ""));
    ASSERT_TRUE(s.is_healthy());
    // The send thread raises this exception on its next pass, so the effect comes later and has to
    // be waited for.
    s.sender->_fail_next_pass_for_tests(std::make_exception_ptr(std::runtime_error("network fault")));
    ASSERT_TRUE(bl::test::wait_until([&] { return !s.is_healthy(); }));
    // The message may follow the change of health, so it is awaited too.
    EXPECT_TRUE(logs.wait_for(
        "sACN library thread 'sACN sender' raised std::runtime_error: network fault — sender will be recreated by health check"));
    s.send_dmx(255, frame(1));  // accepted, though nothing leaves any more
    EXPECT_FALSE(s.is_healthy());
}

// A priority out of range used to make every send_dmx fail; now the configuration brings it into
// range once and frames flow.
TEST(SacnSender, AnOutOfRangePriorityStillSendsFrames)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    UdpSocket capture("127.0.0.11", sacn::SACN_PORT);
    SacnSender s(SacnConfig("127.0.0.1", "unicast", "127.0.0.11", 999));
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(s.send_dmx(260, frame(static_cast<std::uint8_t>(i))));
    const auto p = next_packet(capture, 260);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->priority, 200);
}

// An independent reading of our packets: Wireshark's E1.31 dissector must decode every field as we
// meant it and find nothing malformed.
TEST(SacnSender, WiresharkDecodesOurPacketsWithoutComplaint)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    if (!run("command -v tshark"))
        GTEST_SKIP() << "tshark is not installed";
    UdpSocket capture("127.0.0.12", sacn::SACN_PORT);
    std::vector<Datagram> got;
    std::string cid_text;
    {
        // The sender lives only in this block, because its destructor ends the stream; the CID
        // must be read before that.
        SacnSender s(SacnConfig("127.0.0.1", "unicast", "127.0.0.12", 120));
        cid_text = e131::cid_text(s.sender->cid());
        s.send_dmx(270, frame(5));
        got = capture.receive_all(200ms);
    }
    for (auto& d : capture.receive_all(100ms))  // the stream-terminated packets
        got.push_back(std::move(d));
    // At least one data packet plus the three terminated ones.
    ASSERT_GE(got.size(), 4u);

    bl::test::TempDir dir;
    const auto file = dir / "sacn.pcap";
    {
        // Leaving this block closes the file, so all of it is on disk before tshark opens it.
        std::ofstream out(file, std::ios::binary);
        // Values go out in host byte order; the magic number at the start of a pcap file tells the
        // reader which order that is.
        auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        put32(0xa1b2c3d4);
        put16(2);
        put16(4);
        put32(0);
        put32(0);
        put32(65535);
        put32(228);  // raw IPv4
        for (const auto& d : got) {
            // The socket delivers only the UDP payload, so the IPv4 and UDP headers are rebuilt by
            // hand. The checksum octets must be zero while the sum is taken.
            std::vector<std::uint8_t> pkt = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 12};
            const std::size_t total = 20 + 8 + d.bytes.size();
            // The length has to be in place before the checksum: 20 + 8 + 638 = 666 = 0x029a gives
            // 0x02 and 0x9a.
            pkt[2] = static_cast<std::uint8_t>(total >> 8);
            pkt[3] = static_cast<std::uint8_t>(total);
            // The IPv4 checksum adds the header as 16-bit words, folds the carry back in and
            // inverts. For a 638-octet payload the sum is 0x185b8, folded 0x85b9, inverted 0x7a46.
            std::uint32_t sum = 0;
            for (int i = 0; i < 20; i += 2)
                sum += (pkt[i] << 8) | pkt[i + 1];
            sum = (sum & 0xffff) + (sum >> 16);
            sum = ~sum & 0xffff;
            pkt[10] = static_cast<std::uint8_t>(sum >> 8);
            pkt[11] = static_cast<std::uint8_t>(sum);
            const std::size_t udp_len = 8 + d.bytes.size();
            // 0x15c0 is the destination port 5568. The last two zeros are the UDP checksum, which
            // IPv4 allows to be left uncomputed.
            for (int x : {d.from_port >> 8, d.from_port & 0xff, 0x15, 0xc0, int(udp_len >> 8), int(udp_len & 0xff), 0, 0})
                pkt.push_back(static_cast<std::uint8_t>(x));
            pkt.insert(pkt.end(), d.bytes.begin(), d.bytes.end());
            // Each record starts with a zero time stamp, then the stored and the original length,
            // equal because nothing is cut off.
            put32(0);
            put32(0);
            put32(static_cast<std::uint32_t>(pkt.size()));
            put32(static_cast<std::uint32_t>(pkt.size()));
            out.write(reinterpret_cast<const char*>(pkt.data()), static_cast<std::streamsize>(pkt.size()));
        }
    }
    const auto fields = dir / "fields.txt";
    // The order of the -e options fixes the columns, and the comparison below relies on it.
    const std::string cmd = "tshark --enable-heuristic acn -o acn.dmx_enable:TRUE -r '" + file.string()
                            + "' -T fields -E separator=, -e acn.cid -e acn.dmx.source_name -e acn.dmx.priority"
                              " -e acn.dmx.universe -e acn.dmx.count -e acn.dmx.option_s -e _ws.malformed"
                              " -e _ws.expert > '"
                            + fields.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(fields);
    std::string line;
    std::size_t lines = 0;
    std::size_t terminated = 0;
    while (std::getline(in, line)) {
        ++lines;
        // 513 counts the start code and the 512 slots.
        const std::string common = cid_text + ",Brightloom,120,270,513,";
        ASSERT_EQ(line.rfind(common, 0), 0u) << line;
        const std::string rest = line.substr(common.size());
        // The stream-terminated flag, then no malformed mark and no expert finding.
        EXPECT_TRUE(rest == "0,," || rest == "1,,") << line;
        terminated += rest == "1,,";
    }
    // One line per datagram shows that tshark skipped none.
    EXPECT_EQ(lines, got.size());
    EXPECT_EQ(terminated, 3u);
}
