// From a tracker move to the wire: the tracker drive on the real canvas model, handed the real DMX
// engine through its port, with an Art-Net output unicasting to a capture node on 127.0.0.2 inside
// the test's private network namespace. Moves after the first hand the engine only their fixtures.

#include "tracker_drive_test_fakes.h"

#include "dmx/engine/dmx_engine.h"
#include "ui/home/home_page_engine.h"
#include "support/artnet_capture.h"
#include "support/event_loop.h"
#include "support/fixture_catalogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>

namespace bl::home::test {
namespace {

using namespace std::chrono_literals;

// Patch channel 37 (slots 36..40) of local universe 1, sent as Art-Net universe 3: neither the
// address nor the universe mapping is the identity, so an off-by-one or a skipped mapping shows.
constexpr int ARTNET_UNIVERSE = 3;
constexpr int FIRST_SLOT = 36;

using Slots = std::array<int, 5>;
std::optional<Slots> fixture_slots(bl::test::ArtNetCaptureNode& node)
{
    const auto f = node.latest(ARTNET_UNIVERSE);
    if (!f)
        return std::nullopt;
    Slots s{};
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = (*f)[FIRST_SLOT + i];
    return s;
}

// Normalised value half a DMX16 unit above n, so the drive's truncation lands on n exactly.
constexpr double above(int n) { return (n + 0.5) / 65535.0; }

class TrackerDriveWireOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }
    // An engine with one Art-Net output of local universe 1 as ARTNET_UNIVERSE, on the patch given.
    void start_engine(const char* patch)
    {
        engine = std::make_unique<bl::dmx::DmxEngine>(nullptr, bl::test::moving_head_catalog);
        QObject::connect(engine.get(), &bl::dmx::DmxEngine::send_error,
                         [this](const QString& e) { errors.push_back(e.toStdString()); });
        engine->set_patch(json::Value::parse(patch));
        json::Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
        net["universes"] = json::Value::array({json::Value{
            {"name", "Out"}, {"enabled", true}, {"user_enabled", true}, {"direction", "out"}, {"protocol", "artnet"},
            {"mode", "unicast"}, {"destination_ip", "127.0.0.2"}, {"local_universe", 1}, {"amount", 1},
            {"protocol_universe", ARTNET_UNIVERSE}, {"priority", 100}}});
        engine->set_network_cfg(net);
        engine->set_show_mode(json::Value{{"enabled", false}});
    }
    // The drive on the real canvas over one zone, the engine behind its port.
    DriveRig& drive_on_the_engine()
    {
        engine_port = std::make_unique<bl::home::DmxHomePageEngine>(*engine);
        driven = std::make_unique<DriveRig>(/*with_engine=*/false);
        driven->drive->set_engine(engine_port.get());
        driven->one_zone();
        return *driven;
    }
    // One calibrated head, "7" at patch channel 37, following tracker A.
    DriveRig& head_7_on_the_engine()
    {
        start_engine(R"({"fixtures": [
            {"fixture_id": "7", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1,
             "patch_channel": 37}]})");
        DriveRig& rig = drive_on_the_engine();
        rig.calibrate("7");
        rig.assign("7", "A");
        return rig;
    }
    void TearDown() override
    {
        if (engine)
            engine->close();
    }
    std::vector<std::string> errors;
    std::unique_ptr<bl::dmx::DmxEngine> engine;
    std::unique_ptr<bl::home::DmxHomePageEngine> engine_port;
    std::unique_ptr<DriveRig> driven;
};

TEST_F(TrackerDriveWireOnLoopback, SmoothedTrackerMoveOverACalibratedZoneReachesTheArtNetPacket)
{
    bl::test::ArtNetCaptureNode node;

    // A numeric fixture id: the drive keys fixtures by text, the patch must still match "7".
    start_engine(R"({"fixtures": [{"fixture_id": 7, "fixture_type_id": "mh",
        "mode_name": "16bit", "patch_universe": 1, "patch_channel": 37}]})");
    ASSERT_EQ(engine->_sender_group_count(), 1u);
    ASSERT_TRUE(engine->_tick_running());

    // The drive on the real canvas with the real engine behind its port.
    DriveRig rig(/*with_engine=*/false);
    bl::home::DmxHomePageEngine port(*engine);
    rig.drive->set_engine(&port);

    // One feed in the middle of the canvas: canvas (0.25 + 0.5 x, 0.25 + 0.5 y) is feed-local (x, y).
    rig.canvas.set_zones(json::Value::parse(R"([{"id": "stage", "canvas_rect": {"x": 0.25, "y": 0.25, "w": 0.5, "h": 0.5}}])"));
    // Linear calibration: pan = P - 0.25 + 0.5 x, tilt = T - 0.05 + 0.2 y, so that feed-local
    // (0.5, 0.25) aims at pan 0xABCD and tilt 0x1234 and the feed's corner (0, 0) somewhere else.
    constexpr double P = above(0xABCD);
    constexpr double T = above(0x1234);
    rig.calibrate("7", linear_transform(P - 0.25, P + 0.25, T - 0.05, T + 0.15), "stage");
    rig.assign("7", "A");
    rig.st().fixture_ownership.set("7", OWNERSHIP_TRACKED);

    // Without smoothing the first move, onto the feed's corner, is written at once and goes out.
    // pan = 43981.5 - 16383.75 -> 27597 (0x6BCD); tilt = 4660.5 - 3276.75 -> 1383 (0x0567).
    rig.drive->_on_tracker_moved("A", 0.25, 0.25);
    ASSERT_EQ(rig.controls("7"), (PanTilt{27597, 1383}));
    ASSERT_TRUE(bl::test::wait_until([&] { return fixture_slots(node) == Slots{0x6B, 0xCD, 0x05, 0x67, 0}; }))
        << "the corner position never reached the wire";

    // With smoothing on, the move to feed-local (0.5, 0.25) is left to the drive's tick.
    rig.set("smoothing", 50);
    rig.drive->_on_tracker_moved("A", 0.5, 0.375);
    ASSERT_TRUE(rig.timer.active);
    EXPECT_EQ(rig.controls("7"), (PanTilt{27597, 1383})) << "smoothing must not jump to the target";
    int ticks = 0;
    while (rig.timer.active && ticks < 1000) {
        rig.clock += SMOOTH_INTERVAL_MS / 1000.0;
        rig.drive->_tick_smoothing();
        ++ticks;
    }
    ASSERT_FALSE(rig.timer.active) << "smoothing did not settle";
    EXPECT_GT(ticks, 1) << "the move took a single step: smoothing was not applied";
    ASSERT_EQ(rig.controls("7"), (PanTilt{0xABCD, 0x1234}));

    // The engine's own 33 ms tick puts the settled values on the wire, coarse byte first.
    ASSERT_TRUE(bl::test::wait_until([&] { return fixture_slots(node) == Slots{0xAB, 0xCD, 0x12, 0x34, 0}; }))
        << "last captured slots 37..41: " << ::testing::PrintToString(fixture_slots(node));
    EXPECT_EQ(engine->get_logical_output("7"),
              (bl::dmx::DmxEngine::LogicalValues{{"intensity", 0}, {"pan", 0xABCD}, {"tilt", 0x1234}}));

    // Only the patched slots carry anything.
    const auto frame = node.latest(ARTNET_UNIVERSE).value();
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i < FIRST_SLOT || i >= FIRST_SLOT + 5) {
            ASSERT_EQ(frame[i], 0) << "slot " << i + 1;
        }
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TrackerDriveWireOnLoopback, AMoveOfOneTrackerReachesTheWireAndLeavesTheOtherTrackersFixtures)
{
    bl::test::ArtNetCaptureNode node;
    // Fixture 7 at channel 37 follows tracker A, fixture 8 at channel 47 tracker B.
    start_engine(R"({"fixtures": [
        {"fixture_id": "7", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 37},
        {"fixture_id": "8", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 47}]})");
    ASSERT_TRUE(engine->_tick_running());
    DriveRig& rig = drive_on_the_engine();
    rig.calibrate("7");
    rig.calibrate("8");
    rig.assign("7", "A");
    rig.assign("8", "B");

    using Four = std::array<int, 4>;
    const auto pan_tilt_on_wire = [&](std::size_t first) -> std::optional<Four> {
        const auto f = node.latest(ARTNET_UNIVERSE);
        if (!f)
            return std::nullopt;
        return Four{(*f)[first], (*f)[first + 1], (*f)[first + 2], (*f)[first + 3]};
    };
    const auto bytes = [](int pan, int tilt) { return Four{pan >> 8, pan & 255, tilt >> 8, tilt & 255}; };
    // The identity calibration: canvas (x, y) aims at pan x, tilt y.
    const auto move = [&](const char* tracker, int pan, int tilt) {
        rig.drive->_on_tracker_moved(tracker, above(pan), above(tilt));
    };

    move("A", 0x1020, 0x3040);
    move("B", 0x5060, 0x7080);
    ASSERT_TRUE(bl::test::wait_until([&] { return pan_tilt_on_wire(46) == bytes(0x5060, 0x7080); }));
    EXPECT_EQ(pan_tilt_on_wire(36), bytes(0x1020, 0x3040));

    // Each later move reaches the wire with its own fixture only changed.
    move("A", 0xA0B0, 0xC0D0);
    EXPECT_TRUE(bl::test::wait_until([&] { return pan_tilt_on_wire(36) == bytes(0xA0B0, 0xC0D0); }))
        << ::testing::PrintToString(pan_tilt_on_wire(36));
    EXPECT_EQ(pan_tilt_on_wire(46), bytes(0x5060, 0x7080));
    move("B", 0x0102, 0x0304);
    EXPECT_TRUE(bl::test::wait_until([&] { return pan_tilt_on_wire(46) == bytes(0x0102, 0x0304); }))
        << ::testing::PrintToString(pan_tilt_on_wire(46));
    EXPECT_EQ(pan_tilt_on_wire(36), bytes(0xA0B0, 0xC0D0));

    // The page's own edit goes out whole, and the next move still lands.
    rig.st().selected_fixture_controls()["8"]["attrs"]["intensity"] = {{"value", 99}, {"invert", false}};
    rig.st().tracking["fixture_controls"] = rig.st().selected_fixture_controls();
    rig.drive->_emit_tracking();
    move("A", 0x1111, 0x2222);
    EXPECT_TRUE(bl::test::wait_until([&] {
        const auto f = node.latest(ARTNET_UNIVERSE);
        return f && (*f)[50] == 99 && pan_tilt_on_wire(36) == bytes(0x1111, 0x2222);
    }));
    EXPECT_EQ(pan_tilt_on_wire(46), bytes(0x0102, 0x0304));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A fixture with beam data (here on its intensity channel, the head's only other attribute): once
// its entry is held by the engine, a move hands over its pan, tilt and beam values alone, and each
// move's three values reach the wire together.
TEST_F(TrackerDriveWireOnLoopback, ABeamFixturesValuesGoOutWithItsPanAndTiltOnEveryMove)
{
    bl::test::ArtNetCaptureNode node;
    DriveRig& rig = head_7_on_the_engine();
    ASSERT_TRUE(engine->_tick_running());

    struct Step {
        int pan;
        int tilt;
        int beam;
    };
    // The first moves make the entry and its attributes; the later ones write in place. A beam
    // value that stays while pan and tilt move, and one that moves while they stay, are among them.
    const Step steps[] = {{0x1020, 0x3040, 10}, {0x2030, 0x4050, 20}, {0x3040, 0x5060, 200},
                          {0x4050, 0x6070, 200}, {0x4050, 0x6070, 77}, {0x0102, 0x0304, 0}};
    for (const Step& s : steps) {
        rig.settings.beam["7"] = json::Value{{"intensity", s.beam}};
        rig.drive->_on_tracker_moved("A", above(s.pan), above(s.tilt));
        const Slots want{s.pan >> 8, s.pan & 255, s.tilt >> 8, s.tilt & 255, s.beam};
        EXPECT_TRUE(bl::test::wait_until([&] { return fixture_slots(node) == want; }))
            << "pan " << s.pan << " tilt " << s.tilt << " beam " << s.beam << ": "
            << ::testing::PrintToString(fixture_slots(node));
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A mask's factor goes out with each move that changes it: the fixture's intensity dark inside the
// mask and back outside, every time, while the engine is handed only the factors that changed.
TEST_F(TrackerDriveWireOnLoopback, AMasksFactorReachesTheWireWithEveryMoveThatChangesIt)
{
    bl::test::ArtNetCaptureNode node;
    DriveRig& rig = head_7_on_the_engine();
    ASSERT_TRUE(engine->_tick_running());
    rig.settings.mask_enabled.insert("7");
    rig.st().selected_fixture_controls()["7"]["attrs"]["intensity"] = json::Value{{"value", 200}, {"invert", false}};
    rig.drive->set_intensity_masks({rect_mask(0.5, 0.5, 0.4, 0.4)});

    struct Step {
        double x, y;
        int intensity;
    };
    const Step steps[] = {{0.5, 0.5, 0}, {0.05, 0.05, 200}, {0.52, 0.5, 0}, {0.06, 0.05, 200}, {0.5, 0.48, 0}};
    for (const Step& s : steps) {
        rig.drive->_on_tracker_moved("A", s.x, s.y);
        EXPECT_TRUE(bl::test::wait_until([&] {
            const auto got = fixture_slots(node);
            return got && (*got)[4] == s.intensity;
        })) << s.x << ", " << s.y << ": " << ::testing::PrintToString(fixture_slots(node));
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace bl::home::test
