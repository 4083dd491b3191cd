// How the workspace reads its remote section: presets, endpoint, advert host, broadcast address,
// relay picture size and the section as held after a load; and the one default of the section.

#include "ui/settings/remote_rules.h"

#include "core/project_io.h"
#include "ui/workspace/workspace.h"

#include <gtest/gtest.h>

namespace {

using bl::json::Value;
namespace rr = bl::remote_rules;

// One interface with a LAN address and the loopback one, each with its broadcast address last, so
// the tests below can tell which of the two a rule picks.
std::vector<bl::dmx::NicInfo> nics()
{
    return {{"eth0", "10.0.0.5", "255.255.255.0", "10.0.0.255"}, {"lo", "127.0.0.1", "255.0.0.0", "127.255.255.255"}};
}

TEST(RemoteRules, PresetsGiveTheirParametersAndIntervalsAndAnUnknownNameIsMid)
{
    // Names are matched without regard to case or outer blanks, as " High " and "EXTREME" show,
    // while "ultra" and a null value both land on the row of "mid".
    const struct {
        Value preset;
        rr::VideoParams params;
        int interval_ms;
    } cases[] = {
        {"low", {60, 640, 30}, 33},      {"mid", {78, 960, 25}, 40},   {" High ", {86, 1280, 20}, 50},
        {"EXTREME", {92, 1600, 15}, 67}, {"ultra", {78, 960, 25}, 40}, {Value(), {78, 960, 25}, 40},
        {"", {78, 960, 25}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset.dump());
        const Value remote{{"video_preset", c.preset}};
        EXPECT_EQ(rr::video_params(remote), c.params);
        // The interval is 1000 ms over the frame rate, rounded to the nearest: 1000 / 30 = 33.3
        // gives 33, and 1000 / 15 = 66.7 gives 67, where plain integer division would give 66.
        EXPECT_EQ(rr::stream_interval_ms(rr::video_params(remote).fps), c.interval_ms);
    }
    // Rates out of range are held rather than divided by: 0 gives 1000 ms as 1 fps would, and 500
    // gives 33 ms as 30 fps would.
    EXPECT_EQ(rr::stream_interval_ms(0), 1000);
    EXPECT_EQ(rr::stream_interval_ms(500), 33);
}

TEST(RemoteRules, TheServerListensOnTheChosenInterfaceAndFallsBackOnlyWithoutOne)
{
    const struct {
        Value remote;
        std::string host;
        int port;
    } cases[] = {
        {{{"bind_host", "0.0.0.0"}, {"bind_ip", "192.168.1.20"}, {"control_port", 43992}}, "192.168.1.20", 43992},
        {{{"bind_host", "0.0.0.0"}, {"bind_ip", " 10.0.0.5 "}}, "10.0.0.5", bl::CONTROL_PORT},
        {{{"bind_host", "0.0.0.0"}, {"bind_ip", ""}}, "0.0.0.0", bl::CONTROL_PORT},
        {{{"bind_host", "   "}, {"bind_ip", "::"}}, "0.0.0.0", bl::CONTROL_PORT},
        {{{"bind_host", "127.0.0.1"}, {"bind_ip", "0.0.0.0"}}, "127.0.0.1", bl::CONTROL_PORT},
        {{{"control_port", "4400"}}, "0.0.0.0", 4400},
        {{{"control_port", "many"}}, "0.0.0.0", bl::CONTROL_PORT},
        {{{"control_port", -3}}, "0.0.0.0", bl::CONTROL_PORT},
        {{{"control_port", 70000}}, "0.0.0.0", 70000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote.dump());
        EXPECT_EQ(rr::runtime_endpoint(c.remote), std::pair(c.host, c.port));
    }
}

TEST(RemoteRules, AdvertHostAndBroadcastAddressFollowTheChosenInterface)
{
    int asked = 0;
    // The list is handed over as a function, and the counter shows whether a rule called it at
    // all.
    const rr::NicList list = [&] {
        ++asked;
        return nics();
    };
    EXPECT_EQ(rr::advertised_host(Value{{"bind_ip", "192.168.9.9"}}, list), "192.168.9.9");
    EXPECT_EQ(asked, 0) << "a chosen interface needs no interface list";
    // With a wildcard the list is consulted, and the loopback entry is passed over. This call has
    // to follow the check that nothing was asked so far.
    EXPECT_EQ(rr::advertised_host(Value{{"bind_ip", "0.0.0.0"}}, list), "10.0.0.5");
    // Loopback is still advertised when the list holds nothing better.
    EXPECT_EQ(rr::advertised_host(Value::object(),
                                  [] {
                                      return std::vector<bl::dmx::NicInfo>{{"lo", "127.0.0.1"}};
                                  }),
              "127.0.0.1");

    // The broadcast address is taken from the entry whose own address equals the one given.
    EXPECT_EQ(rr::broadcast_addr("10.0.0.5", list), "10.0.0.255");
    EXPECT_EQ(rr::broadcast_addr("192.168.9.9", list), "") << "the interface went away";
    EXPECT_EQ(rr::broadcast_addr("::", list), "");
}

TEST(RemoteRules, RelayPictureIsScaledDownToThePresetWidthAndNeverEnlarged)
{
    // Height follows the width's factor: 1280 to 960 is 0.75, and 718 * 0.75 = 538.5. A picture
    // already narrow enough keeps its size, its fraction cut off, so 450.7 gives 450 and not 451.
    // For 3000 x 2 the scaled height is 0.43, which is held at 1 so that no picture has zero rows.
    const struct {
        double w, h;
        int max_width;
        std::pair<int, int> out;
    } cases[] = {
        {1920, 1080, 960, {960, 540}},
        {1280, 718, 960, {960, 538}},  // 538.5 rounds to the even neighbour
        {800, 450.7, 960, {800, 450}},
        {3000, 2, 640, {640, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rr::relay_picture_size(c.w, c.h, c.max_width), c.out) << c.w << " x " << c.h;
}

// A hand-edited file could carry a limit that is no number; the sync must still run to the end.
TEST(RemoteRules, LoadedSectionIsHeldInTheTypesTheRuntimeReads)
{
    const Value loaded = Value::parse(R"({"enabled": 1, "max_clients": "lots", "control_port": "43993",
                                          "password": 1234, "video_preset": "high", "extra": true})");
    const Value held = rr::normalized_remote_section(loaded);
    // Values that convert are converted (1 to true, 1234 to "1234"), "lots" gives way to the
    // default of 4, absent members are filled in, and the unknown "extra" is dropped.
    EXPECT_EQ(held, Value::parse(R"({"enabled": true, "name": "Brightloom Server", "bind_host": "0.0.0.0",
        "control_port": 43993, "max_clients": 4, "password": "1234", "video_preset": "high",
        "nic_name": "", "bind_ip": ""})"));
    // Numbers out of range are pulled to the nearer end of 1..64 instead of being replaced by the
    // default.
    EXPECT_EQ(rr::normalized_remote_section(Value{{"max_clients", 500}})["max_clients"], 64);
    EXPECT_EQ(rr::normalized_remote_section(Value{{"max_clients", 0}})["max_clients"], 1);
    EXPECT_EQ(rr::normalized_remote_section(Value("no map")), bl::default_remote_section());
}

// The remote settings page saves all nine members; a new project must hold the same nine, or
// saving an untouched page marks a new project modified.
TEST(WorkspaceDefaults, OneRemoteDefaultAndFreshMapsOnEveryCall)
{
    const bl::Project p = bl::Project::new_empty();
    EXPECT_EQ(*p.get_section("remote"), bl::_default_remote_section());
    EXPECT_EQ(bl::_default_remote_section().size(), 9u);
    EXPECT_EQ(*p.get_section("show_mode"), bl::_default_show_mode_section());

    // If the calls handed out one shared map, the "pan" added here would turn up in the next
    // caller's defaults.
    Value first = bl::_default_show_mode_section();
    first["allowed_attrs"].push_back("pan");
    EXPECT_TRUE(bl::_default_show_mode_section()["allowed_attrs"].empty());
}

}  // namespace
