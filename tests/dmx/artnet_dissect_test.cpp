// An independent reading of what we put on the wire: datagrams captured on loopback are written to a
// pcap file and dissected by tshark (Wireshark's Art-Net dissector), which must find every packet well
// formed. Skips where tshark is not installed.

#include "artnet_test_support.h"

#include "dmx/artnet/poller.h"
#include "dmx/artnet/sender.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bl::dmx::artnet {
namespace {

using namespace std::chrono_literals;
using test::Datagram;
using test::UdpSocket;

// Sends real Art-Net traffic over loopback, wraps the datagrams the test sockets collected in an
// in-memory pcap, and lets tshark judge the result. The test fills a vector of Captured while
// poller, sender and sockets are alive, pcap_of turns it into bytes through the put helpers, and
// run hands back tshark's printed output as text. A Captured adds the destination address to the
// datagram's own source address and port; the test knows it from which socket did the collecting.
struct Captured {
    Datagram d;
    std::string to;
};

// Low byte first, for the pcap headers only: put32 builds on it, so 0xA1B2C3D4 is stored as D4 C3
// B2 A1, and a pcap reader takes the byte order from that magic.
void put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
// Overwrites two bytes in network order, as IP and UDP headers need. The buffer must already reach
// past at + 1, because nothing is grown here.
void put_be16(Bytes& out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Raw IPv4 frames (link type 101) around each datagram, with the addresses and ports it travelled with.
std::string pcap_of(const std::vector<Captured>& packets)
{
    std::string out;
    put32(out, 0xA1B2C3D4);
    put16(out, 2);
    put16(out, 4);
    put32(out, 0);
    put32(out, 0);
    put32(out, 65535);
    put32(out, 101);
    // Timestamps are invented: the first packet gets second 1, the next second 2, so the file
    // follows the order of the vector and not the time of arrival.
    std::uint32_t sec = 1;
    for (const auto& p : packets) {
        // A full ArtDmx packet of 530 bytes gives a UDP length of 538 and an IP packet of 558.
        const std::size_t udp_len = 8 + p.d.data.size();
        Bytes ip(20 + udp_len, 0);
        ip[0] = 0x45;
        put_be16(ip, 2, static_cast<std::uint16_t>(ip.size()));
        ip[8] = 64;
        ip[9] = 17;
        const std::uint32_t src = test::host_ip(p.d.ip);
        const std::uint32_t dst = test::host_ip(p.to);
        for (int i = 0; i < 4; ++i) {
            ip[12 + i] = static_cast<std::uint8_t>(src >> (24 - 8 * i));
            ip[16 + i] = static_cast<std::uint8_t>(dst >> (24 - 8 * i));
        }
        // The header checksum is summed while bytes 10 and 11 are still zero, so every other
        // header field has to be in place before this point.
        std::uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (ip[i] << 8) | ip[i + 1];
        // Carries above 16 bits are added back in: 0x1A2B3 becomes 0xA2B3 + 1 = 0xA2B4.
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        put_be16(ip, 10, static_cast<std::uint16_t>(~sum));
        put_be16(ip, 20, static_cast<std::uint16_t>(p.d.port));
        put_be16(ip, 22, ARTNET_PORT);
        put_be16(ip, 24, static_cast<std::uint16_t>(udp_len));  // checksum left 0: none, allowed on IPv4
        std::copy(p.d.data.begin(), p.d.data.end(), ip.begin() + 28);
        put32(out, sec++);
        put32(out, 0);
        put32(out, static_cast<std::uint32_t>(ip.size()));
        put32(out, static_cast<std::uint32_t>(ip.size()));
        out.append(reinterpret_cast<const char*>(ip.data()), ip.size());
    }
    return out;
}

std::string run(const std::string& command)
{
    std::string out;
    // When popen fails the result is an empty string, the same as for a command that prints
    // nothing.
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

class ArtnetDissectOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        if (std::system("command -v tshark >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tshark is not installed";
    }
};

TEST_F(ArtnetDissectOnLoopback, TsharkReadsEveryPacketWeSendAsWellFormedArtNet)
{
    std::vector<Captured> packets;
    {
        // Both sockets are bound before the poller and sender exist, so that nothing those send
        // early is missed. At the end of the block the sender and poller are destroyed first, then
        // the sockets.
        UdpSocket broadcast("127.255.255.255", ARTNET_PORT);
        UdpSocket node("127.0.0.2", ARTNET_PORT);
        ArtNetPoller poller("127.0.0.1", "", {1, 2, 3, 4, 5, 0x123}, "Brightloom", "Brightloom Server");
        ArtNetSender sender(ArtNetConfig{"127.0.0.1", "unicast", "127.0.0.2", 0x0123});
        sender.send_dmx(test::frame_filled(1));
        node.send_to("127.0.0.1", ARTNET_PORT, test::artpoll_datagram());
        for (auto& d : node.collect(200ms))
            packets.push_back({std::move(d), "127.0.0.2"});
        for (auto& d : broadcast.collect(100ms))
            packets.push_back({std::move(d), "127.255.255.255"});
    }
    std::map<std::uint16_t, int> ops;
    // The OpCode sits in bytes 8 and 9, low byte first: 0x00 0x50 counts as 0x5000.
    for (const auto& p : packets)
        ++ops[static_cast<std::uint16_t>(p.d.data[8] | (p.d.data[9] << 8))];
    // All three packet kinds must be present, or the verdict of tshark below would cover less than
    // it seems to.
    ASSERT_GE(ops[OP_OUTPUT_DMX], 3);
    ASSERT_GE(ops[OP_POLL], 2);
    ASSERT_GE(ops[OP_POLL_REPLY], 3 + 2);

    bl::test::TempDir dir;
    const auto file = dir / "artnet.pcap";
    bl::test::write_file(file, pcap_of(packets));
    const std::string base = "tshark -n -r '" + file.string() + "' ";

    // One line per frame: the Art-Net OpCode as the dissector read it.
    std::istringstream opcodes(run(base + "-T fields -e artnet.header.opcode 2>/dev/null"));
    std::string line;
    std::size_t frames = 0;
    while (std::getline(opcodes, line)) {
        ++frames;
        // A frame that tshark does not take for Art-Net prints an empty line and fails here.
        EXPECT_TRUE(line == "0x5000" || line == "0x2000" || line == "0x2100") << "frame " << frames << ": " << line;
    }
    // Also fails when tshark could not read the file at all, which the next check alone would not
    // notice, since it expects empty output.
    EXPECT_EQ(frames, packets.size());

    const std::string malformed = run(base + "-Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null");
    EXPECT_TRUE(malformed.empty()) << malformed;
    const std::string detail = run(base + "-V 2>/dev/null");
    EXPECT_EQ(detail.find("Malformed"), std::string::npos);
    EXPECT_NE(detail.find("#0001 ["), std::string::npos) << "NodeReport text dissected";
}

}  // namespace
}  // namespace bl::dmx::artnet
