// LAN discovery on loopback: the broadcaster sends its advert to 127.255.255.255 on a free port at
// once and then every interval; the scanner hears it and forgets it after its time to live.

#include "remote/discovery.h"
#include "support/event_loop.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

using namespace bl::remote;
using bl::test::wait_until;

namespace {

// Puts one raw payload on loopback without the broadcaster, so a test can feed the scanner text
// that no advert would hold.
void send_datagram(int port, const std::string& payload)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}

// Polls the scanner until `done` accepts the list or wait_until gives up. The last list comes back
// in both cases, so a caller has to check it again.
std::vector<ServerAdvert> heard(LanDiscoveryScanner& scanner,
                                const std::function<bool(const std::vector<ServerAdvert>&)>& done)
{
    std::vector<ServerAdvert> live;
    wait_until([&] {
        live = scanner.poll(0.05);
        return done(live);
    });
    return live;
}

}  // namespace

TEST(LanDiscovery, TheAdvertReachesTheScannerAndFollowsUpdates)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const int port = bl::test::free_udp_port();
    LanDiscoveryScanner scanner(3.0, port);
    // The addresses are padded on purpose: bind_ip() below must give the trimmed one back.
    LanDiscoveryBroadcaster broadcaster(ServerAdvert{"127.0.0.1", "FOH", 43995}, 0.2, " 127.0.0.1 ",
                                        " 127.255.255.255 ", port);
    EXPECT_EQ(broadcaster.bind_ip(), "127.0.0.1");
    EXPECT_EQ(broadcaster.interval_s(), 0.2);
    broadcaster.start();
    broadcaster.start();
    auto live = heard(scanner, [](const auto& l) { return !l.empty(); });
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0], (ServerAdvert{"127.0.0.1", "FOH", 43995}));

    broadcaster.update_advert(ServerAdvert{"127.0.0.1", "Stage left", 43995});
    // Adverts with the old name can still be waiting in the socket, so the wait is for the new
    // name and not just for a filled list.
    live = heard(scanner, [](const auto& l) { return !l.empty() && l[0].name == "Stage left"; });
    ASSERT_EQ(live.size(), 1u) << "one entry per host";
    EXPECT_EQ(live[0].name, "Stage left");

    // Stopping ends the sending at once and another start sends again.
    broadcaster.stop();
    EXPECT_FALSE(broadcaster.running());
    // The advert changes while nothing is being sent; the next start has to pick up the new one.
    broadcaster.update_advert(ServerAdvert{"127.0.0.1", "Again", 43995});
    broadcaster.start();
    live = heard(scanner, [](const auto& l) { return !l.empty() && l[0].name == "Again"; });
    EXPECT_EQ(live.at(0).name, "Again");
    broadcaster.stop();
    broadcaster.stop();
}

TEST(LanDiscovery, ScannerSkipsWhatIsNoAdvertSortsHostsAsTextAndExpiresOldOnes)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const int port = bl::test::free_udp_port();
    LanDiscoveryScanner scanner(0.5, port);  // raised to 1 s
    // In turn: JSON that is no object, text that is no JSON, a foreign magic, and the right magic
    // with a blank host.
    for (const char* junk :
         {"[1,2]", "not json", R"({"magic":"other","host":"h"})", R"({"magic":"brightloom-discovery-v1","host":" "})"})
        send_datagram(port, junk);
    for (const char* host : {"192.168.1.9", "10.0.0.5", "192.168.1.10"})
        send_datagram(port, encode_json(ServerAdvert{host}.to_dict()));
    auto live = heard(scanner, [](const auto& l) { return l.size() == 3; });
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0].host, "10.0.0.5");
    EXPECT_EQ(live[1].host, "192.168.1.10");
    EXPECT_EQ(live[2].host, "192.168.1.9");
    // Each host was sent once and is not repeated, so polling on must end with an empty list.
    live = heard(scanner, [](const auto& l) { return l.empty(); });
    EXPECT_TRUE(live.empty()) << "forgotten after the time to live";
    scanner.close();
    EXPECT_TRUE(scanner.poll().empty());
}

TEST(LanDiscovery, ABindAddressThatIsNotLocalIsLoggedAndAdvertsStillGoOut)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::LogCapture log({"remote.discovery"});
    const int port = bl::test::free_udp_port();
    LanDiscoveryScanner scanner(3.0, port);
    LanDiscoveryBroadcaster broadcaster(ServerAdvert{"127.0.0.1"}, 1.0, "192.0.2.7", "127.255.255.255", port);
    broadcaster.start();
    EXPECT_EQ(log.count("Discovery broadcaster could not bind 192.0.2.7"), 1);
    EXPECT_EQ(heard(scanner, [](const auto& l) { return !l.empty(); }).size(), 1u);
    broadcaster.stop();
}
