// A show whose heads the intensity masks dim goes out dimmed from its first frame: opened in a fresh
// workspace (the home push and the patch push that ends the Open), and after each road that hands
// the home page its masks again: the masks window's OK with the masks unchanged, the patch, network
// and feeds settings saved, and a fixture type of the show imported into the library. No tracker
// moves and no timer ticks between the road and the frame read. Among the shows, one whose head
// stands parked: its tracker went on, inside the mask, into a zone that does not calibrate it, so
// that the drive keeps its aim and its dimming there.

#include "workspace_rig.h"

#include "dmx/engine/dmx_engine.h"
#include "support/fixture_catalogs.h"
#include "ui/home/home_page.h"
#include "ui/masks/intensity_masks_bridge.h"
#include "ui/masks/intensity_masks_host.h"
#include "ui/settings/shell_host.h"
#include "ui/shell/settings_page_ports.h"

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace workspace_test;

// Heads A, B and C at channels 1, 11 and 21: pan coarse/fine, tilt coarse/fine, dimmer.
constexpr int A_SLOT = 0;
constexpr int B_SLOT = 10;
constexpr int C_SLOT = 20;
constexpr int DIMMER = 4;

// A and B take part in masking, C does not. `fixtures`: those the calibration holds.
Value calibration(const Value& settings, const std::vector<const char*>& fixtures = {"A", "B", "C"})
{
    Value points =
        Value::parse(R"({"0": [10000, 12000], "1": [50000, 12000], "2": [10000, 52000], "3": [50000, 52000]})");
    Value cal = Value::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]]})");
    cal["completed_fixtures"] = Value::array();
    for (const char* fx : fixtures) {
        cal["calib_data"][fx] = points;
        cal["completed_fixtures"].push_back(fx);
    }
    cal["global_settings"] = settings;
    cal["fixture_offsets"] = {{"A", {{"mask_enabled", true}}}, {"B", {{"mask_enabled", true}}}};
    return cal;
}

Value zone(const char* id, double x, double w, const Value& cal, int z)
{
    return Value{{"id", id},
                 {"name", id},
                 {"canvas_rect", {{"x", x}, {"y", 0.0}, {"w", w}, {"h", 1.0}}},
                 {"canvas_z", z},
                 {"rotation_deg", 0.0},
                 {"calibration", cal}};
}

// The show drawn: one zone over the whole canvas; or parked: a left and a right half, A calibrated
// in the left one only. Lead follows A, Back follows B and C. The trackers start outside the mask
// (one unturned, 0.5 by 0.5 in the canvas's middle, feather 0.5, so its core spans 0.375..0.625).
Value masked_show(const Value& settings, bool parked)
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
    const Value zones = parked ? Value::array({zone("left", 0.0, 0.5, calibration(settings), 0),
                                               zone("right", 0.5, 0.5, calibration(settings, {"B", "C"}), 1)})
                               : Value::array({zone("stage", 0.0, 1.0, calibration(settings), 0)});
    return Value{{"fixture_library", bl::test::moving_head_library()},
                 {"patch", patch},
                 {"tracking", tracking},
                 {"intensity_masks", {{"masks", Value::array({mask})}}},
                 {"home_canvas", {{"layout_mode", "custom"}}},
                 {"zones", zones}};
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

bl::IntensityMasksBridge& masks_window(WorkspaceRig& rig)
{
    return *static_cast<bl::QmlIntensityMasksHost*>(rig.workspace->masks_host())->bridge();
}

void ok_with_masks_unchanged(WorkspaceRig& rig)
{
    rig.workspace->openIntensityMasks();
    masks_window(rig).accept();
}

bl::home::HomePage& home(WorkspaceRig& rig) { return *rig.workspace->home(); }

// Ticks the smoothing to its end without running the event loop, so that no timer of the
// workspace (the tracking's store among them) runs meanwhile.
void arrive(WorkspaceRig& rig)
{
    auto& drive = home(rig).drive();
    for (int i = 0; i < 10000 && drive.smooth_timer().isActive(); ++i)
        drive._tick_smoothing();
}

// Lead moved into the mask: half-way into its feathered band (drawn), or into its core in the left
// zone and on into the right one, still in the core (parked). Back into the core (drawn). Left
// until the heads arrive, then saved as dimmed.blm; the frame sent then.
bl::dmx::Frame run_and_save(const std::filesystem::path& dir, const Value& settings, bool parked)
{
    bl::test::write_show(dir / "drawn.blm", masked_show(settings, parked));
    WorkspaceRig rig(false);
    EXPECT_TRUE(rig.open(dir / "drawn.blm"));
    const auto move = [&](const char* tracker, double x, double y) {
        EXPECT_TRUE(home(rig).apply_remote_tracker_move(tracker, x, y));
        EXPECT_TRUE(wait_until([&] { return !home(rig).drive().smooth_timer().isActive(); }));
    };
    if (parked) {
        move("Lead", 0.45, 0.5);
        EXPECT_EQ(dimmers(first_frame(rig)), "A 0, B 201, C 201") << "A in the core, in its zone";
        move("Lead", 0.55, 0.5);
    } else {
        move("Lead", 0.6875, 0.5);
        move("Back", 0.5, 0.5);
    }
    const bl::dmx::Frame saved = first_frame(rig);
    EXPECT_EQ(dimmers(saved), parked ? "A 0, B 201, C 201" : "A 100, B 0, C 201")
        << "half, all and none of 201 taken away; a parked head keeps its aim and its dimming";
    EXPECT_TRUE(rig.save_as(dir / "dimmed.blm"));
    return saved;
}

// The show run and saved as run_and_save does, then opened in a fresh workspace.
struct Reopened {
    Reopened(const char* settings, bool parked) : saved(run_and_save(tmp.path(), Value::parse(settings), parked))
    {
        EXPECT_TRUE(rig.open(tmp / "dimmed.blm"));
    }
    TempDir tmp;
    bl::dmx::Frame saved;
    WorkspaceRig rig{false};
};

const char* const SMOOTHING_OFF = R"({"smoothing": 0, "deadzone": 0, "crossfade_time": 0})";
const char* const SMOOTHING_ON = R"({"smoothing": 40, "deadzone": 10, "crossfade_time": 2})";

class MaskedShow : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(MaskedShow, GoesOutDimmedFromItsFirstFrameOnEveryRoadThatHandsOverTheMasks)
{
    const auto [settings, parked] = GetParam();
    Reopened show(settings, parked);
    ASSERT_FALSE(::testing::Test::HasFailure());
    WorkspaceRig& rig = show.rig;
    const bl::dmx::Frame& saved = show.saved;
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

    // A move not yet stored in the project (the store waits for the moves to pause) survives the
    // import's reload: Back out of the mask.
    ASSERT_TRUE(home(rig).apply_remote_tracker_move("Back", 0.8, 0.8));
    arrive(rig);
    const bl::dmx::Frame moved = first_frame(rig);
    ASSERT_NE(moved, saved);
    rig.workspace->importSessionFixtureToLibrary("mh");
    EXPECT_TRUE(as_saved(first_frame(rig), moved)) << "imported right after a move";
}

INSTANTIATE_TEST_SUITE_P(Settings, MaskedShow,
                         ::testing::Combine(::testing::Values(SMOOTHING_OFF, SMOOTHING_ON), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == SMOOTHING_OFF ? "SmoothingOff"
                                                                                         : "SmoothingAndDeadzone") +
                                    (std::get<1>(info.param) ? "Parked" : "Drawn");
                         });

// The masks window's OK on the parked show, after its Open: a head the drive does not drive keeps
// the factor of where it was aimed, whatever the new masks; with no masks left nothing is dimmed.
TEST(MaskedShowWindow, NewMasksDimTheDrivenHeadsAndLeaveTheParkedOneAsItWasAimed)
{
    Reopened show(SMOOTHING_OFF, true);
    ASSERT_FALSE(::testing::Test::HasFailure());
    WorkspaceRig& rig = show.rig;
    ASSERT_EQ(dimmers(first_frame(rig)), "A 0, B 201, C 201");

    // The mask dragged on the canvas onto Back, which B and C follow.
    rig.workspace->openIntensityMasks();
    auto masks = masks_window(rig).result_masks();
    ASSERT_EQ(masks.size(), 1u);
    masks[0].cx = 0.9;
    masks[0].cy = 0.9;
    emit home(rig).canvas_surface()->masks_changed(masks);
    masks_window(rig).accept();
    EXPECT_EQ(dimmers(first_frame(rig)), "A 0, B 0, C 201") << "the mask moved away from Lead";
    EXPECT_TRUE(rig.workspace->project().dirty());

    rig.workspace->openIntensityMasks();
    masks_window(rig).removeMask(0);
    masks_window(rig).accept();
    EXPECT_EQ(dimmers(first_frame(rig)), "A 201, B 201, C 201") << "every mask deleted";
    EXPECT_TRUE(home(rig).drive().state().mask_attenuation.empty());

    // Saved and opened again: the heads stay lit.
    ASSERT_TRUE(rig.save_as(show.tmp / "unmasked.blm"));
    WorkspaceRig again(false);
    ASSERT_TRUE(again.open(show.tmp / "unmasked.blm"));
    EXPECT_EQ(dimmers(first_frame(again)), "A 201, B 201, C 201");
}

// New after the parked show: nothing of its dimming is left, in the page or in the new project.
TEST(MaskedShowWindow, NewAfterAParkedShowDimsNothing)
{
    Reopened show(SMOOTHING_OFF, true);
    ASSERT_FALSE(::testing::Test::HasFailure());
    WorkspaceRig& rig = show.rig;
    ASSERT_FALSE(home(rig).drive().state().mask_attenuation.empty());
    ASSERT_TRUE(rig.workspace->fileNew());
    EXPECT_TRUE(home(rig).drive().state().mask_attenuation.empty());
    const Value exported = home(rig).export_tracking_section();
    EXPECT_TRUE(exported.value("mask_attenuation", Value::object()).empty()) << exported.dump();
    // Saved and opened again, as a show of its own.
    ASSERT_TRUE(rig.save_as(show.tmp / "new.blm"));
    const Value saved = bl::test::read_show_independently(show.tmp / "new.blm");
    EXPECT_TRUE(saved["tracking"].value("mask_attenuation", Value::object()).empty());
}

// A move the deadzone holds back leaves the heads where they were; the masks window's OK with the
// masks unchanged then changes neither their dimming nor the project.
TEST(MaskedShowWindow, OkAfterAMoveTheDeadzoneHeldBackChangesNothing)
{
    Reopened show(SMOOTHING_ON, false);
    ASSERT_FALSE(::testing::Test::HasFailure());
    WorkspaceRig& rig = show.rig;
    arrive(rig);
    const bl::dmx::Frame before = first_frame(rig);
    ASSERT_EQ(dimmers(before), "A 100, B 0, C 201");
    // 0.002 of the canvas, under the deadzone's 0.003, deeper into the band.
    ASSERT_TRUE(home(rig).apply_remote_tracker_move("Lead", 0.6855, 0.5));
    arrive(rig);
    ASSERT_TRUE(as_saved(first_frame(rig), before)) << "the deadzone held the move back";
    const bool dirty = rig.workspace->project().dirty();
    ok_with_masks_unchanged(rig);
    EXPECT_TRUE(as_saved(first_frame(rig), before));
    EXPECT_EQ(rig.workspace->project().dirty(), dirty);
}

}  // namespace
