// The canvas contract records and the transform guard's action x zone-state table.

#include "ui/home/canvas/contracts.h"
#include "ui/home/canvas/transform_guard.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <unordered_set>

namespace bl::home {
namespace {

TEST(CanvasContracts, ValuesCompareAndHashByFields)
{
    // Three insertions leave two entries, because the second "z1" matches the first. That needs
    // equality and hash to agree on the zone id.
    std::unordered_set<FeedSelection> seen{FeedSelection("z1"), FeedSelection("z1"), FeedSelection("z2")};
    EXPECT_EQ(seen.size(), 2u);
    const CalibrationMode both(true, true);  // both sessions at once is a valid state
    EXPECT_TRUE(both.position_active() && both.beam_active());
    EXPECT_NE(both, CalibrationMode(true, false));
    EXPECT_EQ(MeshPointSelection(-1).index(), -1);
    EXPECT_EQ(CanvasInteractionMode("layout_edit").mode(), "layout_edit");  // any text is taken
    const MeshViewState empty({}, -1, {}, "");
    // Two separately built values that are equal must hash alike, even with no points and nothing
    // selected.
    EXPECT_EQ(std::hash<MeshViewState>{}(empty), std::hash<MeshViewState>{}(MeshViewState({}, -1, {}, "")));
    // The two differ in the third argument alone, {0} against {}, so equality that skipped this
    // field would fail here.
    EXPECT_NE(MeshViewState({{0.1, 0.2}}, 0, {0}, "edit"), MeshViewState({{0.1, 0.2}}, 0, {}, "edit"));
    // The ids are given in opposite order, so the comparison must treat them as a set.
    EXPECT_EQ(ZoneReloadIntent({"b", "a"}), ZoneReloadIntent({"a", "b"}));
    // No field can be set after construction and no field can be left out.
    static_assert(!std::is_default_constructible_v<FeedSelection>);
    static_assert(!std::is_constructible_v<CalibrationMode, bool>);
}

json::Value zone(const char* text) { return json::Value::parse(text); }

TEST(TransformGuard, ActionByZoneStateTable)
{
    // Has a mesh point but an empty list of completed fixtures, which gives the milder mesh
    // wording. One completed fixture, as in the next zone, is enough to turn it into the
    // calibration wording.
    const json::Value mesh_only = zone(R"({"id": "z1", "name": "Stage Left",
        "calibration": {"mesh_points": [[0.1, 0.1]], "completed_fixtures": []}})");
    const json::Value calibrated = zone(R"({"id": "z1", "name": "Stage Left",
        "calibration": {"mesh_points": [[0.1, 0.1]], "completed_fixtures": ["fx1"]}})");
    // A completed fixture without mesh points asks for nothing: the mesh decides whether there is
    // a guard, and the fixtures only choose its wording.
    const json::Value fixtures_no_mesh = zone(R"({"calibration": {"mesh_points": [], "completed_fixtures": ["fx1"]}})");
    // The crop cases bracket a tolerance on the size of a side, whatever its sign: 0.0002 and
    // -0.0002 count as cropped, 0.00005 does not. The empty name here also makes the message fall
    // back to the id, "z9".
    const json::Value cropped = zone(R"({"name": "", "id": "z9", "crop": {"right": 0.0002},
        "calibration": {"mesh_points": [[0.1, 0.1]]}})");
    const json::Value neg_crop = zone(R"({"crop": {"bottom": -0.0002}, "calibration": {"mesh_points": [[0, 0]]}})");
    const json::Value tiny_crop = zone(R"({"crop": {"left": 0.00005}, "calibration": {"mesh_points": [[0, 0]]}})");
    // Has no crop, so a reset that asks here does so because of the flip alone. It also lacks both
    // name and id, which leads to the "This feed" label.
    const json::Value flipped = zone(R"({"video_feed": {"flip_vertical": true}, "calibration": {"mesh_points": [[0, 0]]}})");

    // Holds pointers to the zones above, which must outlive the table.
    struct Case {
        const json::Value* zone;
        std::optional<std::string> action;
        const char* title;  // null: no confirmation
    };
    const json::Value null_zone;
    // An action is matched without regard to case or outer spaces, so " FLIP_H " acts as flip_h. A
    // missing or blank action still asks, as if it changed the picture. A reset asks only when
    // there is a crop or flip to undo, and bring_front and rotate ask nothing even with a mesh.
    const std::vector<Case> cases = {
        {&null_zone, "crop", nullptr},
        {&fixtures_no_mesh, "crop", nullptr},
        {&mesh_only, "crop", "Reset Mesh?"},
        {&mesh_only, std::nullopt, "Reset Mesh?"},
        {&mesh_only, "   ", "Reset Mesh?"},
        {&mesh_only, " FLIP_H ", "Reset Mesh?"},
        {&calibrated, "flip_v", "Reset Calibration?"},
        {&mesh_only, "Reset", nullptr},  // not cropped, not flipped
        {&mesh_only, "reset_transform", nullptr},
        {&tiny_crop, "reset", nullptr},
        {&cropped, "reset", "Reset Mesh?"},
        {&neg_crop, "reset", "Reset Mesh?"},
        {&flipped, "reset", "Reset Mesh?"},
        {&calibrated, "bring_front", nullptr},
        {&flipped, "rotate", nullptr},
    };
    for (const Case& c : cases) {
        const auto guard = build_transform_guard(*c.zone, c.action);
        const std::string label = c.zone->dump() + " / " + c.action.value_or("<none>");
        if (!c.title) {
            EXPECT_FALSE(guard) << label;
            continue;
        }
        // Must be an ASSERT: going on with an empty guard would dereference it on the next line.
        ASSERT_TRUE(guard) << label;
        EXPECT_EQ(guard->title, c.title) << label;
    }

    // The table checks titles only, so these comparisons pin the rest: body text, severity and
    // button label. Completed fixtures raise the severity from "warning" to "danger" and add the
    // sentence about tracking.
    EXPECT_EQ(*build_transform_guard(calibrated, "crop"),
              (TransformGuard{"Reset Calibration?",
                              "'Stage Left' has fixture calibration.\nChanging the crop will clear it. Tracking will "
                              "stop working.",
                              "danger", "Reset Calibration"}));
    EXPECT_EQ(*build_transform_guard(mesh_only, "flip_h"),
              (TransformGuard{"Reset Mesh?", "'Stage Left' has a calibration mesh.\nFlipping this feed horizontally "
                                             "will clear it.",
                              "warning", "Reset Mesh"}));
    EXPECT_EQ(build_transform_guard(cropped, "reset")->body,
              "'z9' has a calibration mesh.\nResetting this feed transform will clear it.");
    EXPECT_EQ(build_transform_guard(flipped, "flip_v")->body,
              "'This feed' has a calibration mesh.\nFlipping this feed vertically will clear it.");
    // The first key must be the title, so the order of the output counts as well as its content.
    // The size of 4 matches the four values each guard above is built from.
    const json::Value j = build_transform_guard(mesh_only, "crop")->to_json();
    EXPECT_EQ(j.begin().key(), "title");
    EXPECT_EQ(j.size(), 4u);
}

}  // namespace
}  // namespace bl::home
