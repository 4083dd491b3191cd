// The interface snapshot, where broadcasts go, and which sources count as in scope for a bind address.

#include "artnet_test_support.h"

#include "dmx/artnet/inbound_policy.h"
#include "dmx/artnet/local_network.h"

#include <gtest/gtest.h>

namespace bl::dmx::artnet {
namespace {

using test::iface;

// Checks how a bind address steers traffic, without opening a socket: interfaces are made up by
// hand and time comes from a manual clock. A bind string is parsed into a BindSelection, which is
// then weighed against a LocalNetworkSnapshot to pick a broadcast destination or to accept a
// packet's source. An empty selection leaves everything open, while one that matches no interface
// closes everything.
TEST(ArtnetLocalNetwork, SnapshotIsReListedOnlyWhenOlderThanItsAge)
{
    int listings = 0;
    test::ManualClock clock;
    LocalNetwork net([&] { ++listings; return std::vector<LocalIpv4>{}; }, clock.fn(), 1.0);
    const auto first = net.snapshot();
    clock.advance(0.5);
    EXPECT_EQ(net.snapshot(), first);
    EXPECT_EQ(listings, 1);
    // Two steps of 0.5 reach exactly the maximum age of 1.0, and that already counts as too old.
    clock.advance(0.5);
    EXPECT_NE(net.snapshot(), first);
    EXPECT_EQ(listings, 2);
}

TEST(ArtnetLocalNetwork, BindSelection)
{
    EXPECT_FALSE(BindSelection::parse("").selected);
    EXPECT_FALSE(BindSelection::parse("0.0.0.0").selected);
    const auto ok = BindSelection::parse("192.168.1.5");
    EXPECT_TRUE(ok.selected && ok.valid);
    EXPECT_EQ(ok.address, 0xC0A80105u);
    const auto junk = BindSelection::parse("eth0");
    // A name that is not an address still counts as a choice. Treated as no choice, it would send
    // broadcasts out of whichever card the system picks.
    EXPECT_TRUE(junk.selected);
    EXPECT_FALSE(junk.valid);
}

TEST(ArtnetLocalNetwork, BroadcastGoesToTheSelectedInterfaceOnly)
{
    LocalNetworkSnapshot net;
    net.interfaces = {iface("lo", 1, "127.0.0.1", "255.0.0.0", "", true),
                      iface("eth0", 2, "192.168.1.5", "255.255.255.0", "192.168.1.255"),
                      iface("eth1", 3, "10.4.0.9", "255.255.0.0")};
    struct Case {
        std::string bind;
        std::optional<std::string> to;
    };
    const std::vector<Case> cases = {
        {"", "255.255.255.255"},           // no card chosen: the system picks
        {"192.168.1.5", "192.168.1.255"},  // the interface's own broadcast address
        {"10.4.0.9", "10.4.255.255"},      // host bits set when none is listed
        {"127.0.0.1", "127.255.255.255"},
        {"192.168.7.7", std::nullopt},     // the selected address is gone: send nothing rather than elsewhere
        {"eth0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_broadcast_destination(BindSelection::parse(c.bind), net), c.to) << c.bind;
}

TEST(ArtnetLocalNetwork, SourcesInScopeOfTheBindInterface)
{
    LocalNetworkSnapshot net;
    net.interfaces = {iface("lo", 1, "127.0.0.1", "255.0.0.0", "", true),
                      iface("eth0", 2, "192.168.1.5", "255.255.255.0", "192.168.1.255"),
                      iface("wlan0", 3, "10.0.0.7", "255.255.255.0")};
    // An ifindex of 0 stands for an unknown arrival interface.
    const auto from = [](const std::string& ip, unsigned ifindex) {
        PacketSource s;
        s.ip = ip;
        s.address = test::host_ip(ip);
        s.ifindex = ifindex;
        return s;
    };
    const auto eth0 = BindSelection::parse("192.168.1.5");
    const auto none = BindSelection::parse("");
    // Well formed, but no interface in the snapshot has it.
    const auto gone = BindSelection::parse("172.16.0.1");

    EXPECT_TRUE(_from_this_host(net, from("10.0.0.7", 3)));
    EXPECT_FALSE(_from_this_host(net, from("10.0.0.8", 3)));

    EXPECT_TRUE(_arrived_in_scope(eth0, net, from("192.168.1.40", 2)));
    EXPECT_FALSE(_arrived_in_scope(eth0, net, from("10.0.0.40", 3))) << "arrived on another card";
    // Arrival interface unknown: the bind subnet decides.
    EXPECT_TRUE(_arrived_in_scope(eth0, net, from("192.168.1.40", 0)));
    EXPECT_FALSE(_arrived_in_scope(eth0, net, from("10.0.0.40", 0)));
    EXPECT_TRUE(_arrived_in_scope(eth0, net, from("10.0.0.7", 1))) << "this host, over loopback";
    EXPECT_TRUE(_arrived_in_scope(none, net, from("10.0.0.40", 3)));
    EXPECT_FALSE(_arrived_in_scope(gone, net, from("172.16.0.2", 2)));

    EXPECT_TRUE(_on_bind_subnet(eth0, net, from("192.168.1.200", 2)));
    EXPECT_FALSE(_on_bind_subnet(eth0, net, from("192.168.2.200", 2)));
    EXPECT_TRUE(_on_bind_subnet(none, net, from("8.8.8.8", 2)));
    EXPECT_FALSE(_on_bind_subnet(gone, net, from("172.16.0.2", 2)));
}

}  // namespace
}  // namespace bl::dmx::artnet
