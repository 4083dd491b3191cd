// The real DMX engine behind the home page: what the engine holds at the moment tracking_changed
// reaches a listener, for a control change and for new masks. No network section is given, so the
// engine builds frames without sending anything.

#include "home_page_test_rig.h"

#include "ui/home/home_page.h"
#include "ui/home/home_page_engine.h"

#include "support/fixture_catalogs.h"

#include <gtest/gtest.h>

#include <array>

namespace bl::home {
namespace {

using json::Value;

using test::moving_head_catalog;

struct HomePageWithEngine : ::testing::Test {
    dmx::DmxEngine engine{nullptr, moving_head_catalog};
    DmxHomePageEngine adapter{engine};
    HomePage page{nullptr, test_panel_hosts()};
    Value patch = Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                     "patch_universe": 1, "patch_channel": 1}]})");
    std::vector<std::string> log;

    void SetUp() override
    {
        engine.set_patch(patch);
        page.set_dmx_engine(&adapter);
        // What the engine would put on the wire, read while the signal is being delivered.
        QObject::connect(&page, &HomePage::tracking_changed, [this](const Value&) {
            const auto frames = engine._build_local_frames();
            const auto it = frames.find(1);
            log.push_back(it == frames.end() ? "none"
                                             : "pan=" + std::to_string(it->second[0]) + " dim=" + std::to_string(it->second[4]));
        });
    }
    void TearDown() override { engine.close(); }
};

TEST_F(HomePageWithEngine, EngineHasTheControlsBeforeListenersHearOfThem)
{
    Value t = Value::parse(R"({"fixture_controls": {"A": {"attrs": {"pan": {"value": 43981, "invert": false},
                                                                 "intensity": {"value": 200, "invert": false}}}}})");
    page.set_project_sections(patch, t);
    log.clear();
    inside(page).emit_tracking();
    EXPECT_EQ(log, (std::vector<std::string>{"pan=171 dim=200"}));

    // The drive dims the fixture, then new masks drop that dimming: by the time listeners hear of
    // the masks the engine is back at full intensity.
    page.drive().state().mask_attenuation.set("A", 0.5);
    page.tracking()["mask_attenuation"] = Value{{"A", 0.5}};
    inside(page).emit_tracking();
    page.set_intensity_masks({});
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[1], "pan=171 dim=200") << "attenuation reached the engine";
    EXPECT_EQ(log[2], "pan=171 dim=200");
}

TEST_F(HomePageWithEngine, LoadingAnotherShowClearsTheEnginesAttenuation)
{
    page.set_project_sections(patch, Value::parse(R"({"fixture_controls": {"A": {"attrs": {"intensity": {"value": 255, "invert": false}}}}})"));
    page.drive().state().mask_attenuation.set("A", 0.5);
    page.tracking()["mask_attenuation"] = Value{{"A", 0.5}};
    inside(page).emit_tracking();
    Value saved = page.tracking();  // as a workspace that copied the live map would have stored it
    page.set_project_sections(patch, saved);
    log.clear();
    inside(page).emit_tracking();
    EXPECT_EQ(log, (std::vector<std::string>{"pan=0 dim=255"})) << "a stored attenuation must not dim the new show";
}

// The tracker drive reaches the engine through the same adapter; no network is needed for that.
TEST(DmxHomePageEnginePort, ControlsAndAttenuationReachTheFrames)
{
    dmx::DmxEngine engine(nullptr, moving_head_catalog);
    DmxHomePageEngine port(engine);
    engine.set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit"}]})"));
    Value fc;
    fc["A"]["attrs"]["pan"] = {{"value", 0x0203}, {"invert", false}};
    fc["A"]["attrs"]["tilt"] = {{"value", 0}, {"invert", false}};
    fc["A"]["attrs"]["intensity"]["value"] = 200;
    static_cast<TrackerDriveEngine&>(port).set_fixture_controls(fc);
    port.set_mask_attenuation(Value{{"A", 0.5}});
    const auto frames = engine._build_local_frames();
    EXPECT_EQ((std::array<int, 3>{frames.at(1)[0], frames.at(1)[1], frames.at(1)[4]}), (std::array<int, 3>{2, 3, 100}));
    EXPECT_EQ(port.get_logical_output("A").at("intensity"), 200);
    EXPECT_FALSE(port.has_active_fade("A"));
    EXPECT_TRUE(port.get_input_logical("A").empty());
    EXPECT_TRUE(engine._fixture_universe_for_id("nope").empty());
    EXPECT_EQ(engine._fixture_universe_for_id("A"), (dmx::engine::UniverseSet{1}));
}

}  // namespace
}  // namespace bl::home
