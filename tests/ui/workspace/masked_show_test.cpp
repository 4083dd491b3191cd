// A show whose heads the intensity masks dim goes out dimmed from its first frame: opened in a fresh
// workspace (the home push and the patch push that ends the Open), and after each road that hands
// the home page its masks again: the masks window's OK with the masks unchanged, the patch, network
// and feeds settings saved, and a fixture type of the show imported into the library. No tracker
// moves and no timer ticks between the road and the frame read.

#include "workspace_rig.h"

#include "dmx/engine/dmx_engine.h"
#include "support/fixture_catalogs.h"
#include "ui/home/home_page.h"
#include "ui/masks/intensity_masks_bridge.h"
#include "ui/masks/intensity_masks_host.h"
#include "ui/settings/shell_host.h"
#include "ui/shell/settings_page_ports.h"

#include <functional>
#include <string>

namespace {

using namespace workspace_test;

// Heads A, B and C at channels 1, 11 and 21: pan coarse/fine, tilt coarse/fine, dimmer.
constexpr int A_SLOT = 0;
constexpr int B_SLOT = 10;
constexpr int C_SLOT = 20;
constexpr int DIMMER = 4;

// A and B take part in masking, C does not.
Value calibration(const Value& settings)
{
    Value points =
        Value::parse(R"({"0": [10000, 12000], "1": [50000, 12000], "2": [10000, 52000], "3": [50000, 52000]})");
    Value cal =
        Value::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]], "completed_fixtures": ["A", "B", "C"]})");
    for (const char* fx : {"A", "B", "C"})
        cal["calib_data"][fx] = points;
    cal["global_settings"] = settings;
    cal["fixture_offsets"] = {{"A", {{"mask_enabled", true}}}, {"B", {{"mask_enabled", true}}}};
    return cal;
}

// Lead follows A, Back follows B and C. The trackers start outside the mask (one unturned, 0.5 by
// 0.5 in the canvas's middle, feather 0.5).
Value masked_show(const Value& settings)
{
    Value patch = bl::test::moving_head_patch();
    for (const auto& [id, channel] : {std::pair{"B", 11}, std::pair{"C", 21}})
        patch["fixtures"].push_back(Value{{"fixture_id", id},
                                          {"name", id},
                                          {"fixture_type_id", "mh"},
                                          {"mode_name", "16bit"},
                                          {"channels", 5},
                                          {"patch_universe", 1},
                                          {"patch_channel", channel}});
    Value tracking = bl::sections::default_tracking_section();
    tracking["trackers"] = Value::array({"Lead", "Back"});
    tracking["assignments"] = {{"A", "Lead"}, {"B", "Back"}, {"C", "Back"}};
    for (const char* fx : {"A", "B", "C"})
        tracking["fixture_controls"][fx]["attrs"]["intensity"] = {{"value", 201}, {"invert", false}};
    tracking["calibration"] = calibration(settings);
    tracking["calibration"]["tracker_positions"] = {{"Lead", {0.1, 0.1}}, {"Back", {0.9, 0.9}}};
    const Value mask{{"id", "0a1b2c3d"}, {"name", "Stage"}, {"cx", 0.5},       {"cy", 0.5},
                     {"width", 0.5},     {"height", 0.5},   {"rotation", 0.0}, {"feather", 0.5}};
    return Value{{"fixture_library", bl::test::moving_head_library()},
                 {"patch", patch},
                 {"tracking", tracking},
                 {"intensity_masks", {{"masks", Value::array({mask})}}},
                 {"home_canvas", {{"layout_mode", "custom"}}},
                 {"zones", Value::array({Value{{"id", "stage"},
                                               {"name", "Stage"},
                                               {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                               {"canvas_z", 0},
                                               {"rotation_deg", 0.0},
                                               {"calibration", calibration(settings)}}})}};
}

bl::dmx::Frame first_frame(WorkspaceRig& rig)
{
    const auto frames = rig.workspace->dmx_engine()->_build_local_frames();
    const auto it = frames.find(1);
    return it == frames.end() ? bl::dmx::Frame{} : it->second;
}

std::string dimmers(const bl::dmx::Frame& f)
{
    return "A " + std::to_string(f[A_SLOT + DIMMER]) + ", B " + std::to_string(f[B_SLOT + DIMMER]) + ", C " +
           std::to_string(f[C_SLOT + DIMMER]);
}

std::string heads(const bl::dmx::Frame& f)
{
    std::string out;
    for (const auto& [name, slot] : {std::pair{"A", A_SLOT}, std::pair{"B", B_SLOT}, std::pair{"C", C_SLOT}})
        out += std::string(out.empty() ? "" : "; ") + name + " pan " + std::to_string(f[slot] * 256 + f[slot + 1]) +
               " tilt " + std::to_string(f[slot + 2] * 256 + f[slot + 3]) + " dim " + std::to_string(f[slot + DIMMER]);
    return out;
}

::testing::AssertionResult as_saved(const bl::dmx::Frame& now, const bl::dmx::Frame& saved)
{
    if (now == saved)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sends " << heads(now) << "\nsaved " << heads(saved);
}

void ok_with_masks_unchanged(WorkspaceRig& rig)
{
    rig.workspace->openIntensityMasks();
    static_cast<bl::QmlIntensityMasksHost*>(rig.workspace->masks_host())->bridge()->accept();
}

class MaskedShow : public ::testing::TestWithParam<const char*> {};

TEST_P(MaskedShow, GoesOutDimmedFromItsFirstFrameOnEveryRoadThatHandsOverTheMasks)
{
    TempDir tmp;
    bl::test::write_show(tmp / "drawn.blm", masked_show(Value::parse(GetParam())));

    // The show running: Lead moved half-way into the mask's feathered band, Back into its core,
    // left until the heads arrive, then saved.
    bl::dmx::Frame saved{};
    {
        WorkspaceRig rig(false);
        ASSERT_TRUE(rig.open(tmp / "drawn.blm"));
        ASSERT_TRUE(rig.workspace->home()->apply_remote_tracker_move("Lead", 0.6875, 0.5));
        ASSERT_TRUE(rig.workspace->home()->apply_remote_tracker_move("Back", 0.5, 0.5));
        ASSERT_TRUE(wait_until([&] { return !rig.workspace->home()->drive().smooth_timer().isActive(); }));
        saved = first_frame(rig);
        ASSERT_EQ(dimmers(saved), "A 100, B 0, C 201") << "half, all and none of 201 taken away";
        ASSERT_TRUE(rig.save_as(tmp / "dimmed.blm"));
    }

    WorkspaceRig rig(false);
    ASSERT_TRUE(rig.open(tmp / "dimmed.blm"));
    EXPECT_TRUE(as_saved(first_frame(rig), saved)) << "opened";
    ASSERT_FALSE(rig.workspace->project().dirty());

    const Value network = rig.workspace->project().get_section("network").value_or(Value::object());
    const struct {
        const char* road;
        std::function<void()> take;
    } roads[] = {
        {"the masks window's OK, the masks unchanged", [&] { ok_with_masks_unchanged(rig); }},
        {"the patch saved",
         [&] { emit rig.workspace->shell_host()->patchSaved(*rig.workspace->project().get_section("patch")); }},
        {"the network saved",
         [&] {
             Value page = network;
             page["show_mode"] = Value{{"mode", "standalone"}, {"allowed_attrs", Value::array()}};
             emit rig.workspace->shell_host()->networkSaved(page);
         }},
        {"the feeds saved",
         [&] { emit rig.workspace->video_feed_host()->zones_saved(*rig.workspace->project().get_section("zones")); }},
        {"a fixture type of the show imported", [&] { rig.workspace->importSessionFixtureToLibrary("mh"); }},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        const bool dirty = rig.workspace->project().dirty();
        r.take();
        EXPECT_TRUE(as_saved(first_frame(rig), saved));
        if (std::string(r.road).starts_with("the masks window"))
            EXPECT_EQ(rig.workspace->project().dirty(), dirty) << "nothing was changed";
    }
}

// Smoothing off; and smoothing and a deadzone on, which hold a head's aim back but not its dimming.
INSTANTIATE_TEST_SUITE_P(Settings, MaskedShow,
                         ::testing::Values(R"({"smoothing": 0, "deadzone": 0, "crossfade_time": 0})",
                                           R"({"smoothing": 40, "deadzone": 10, "crossfade_time": 2})"));

}  // namespace
