// Fixture ownership: the map rebuilt from the patch and the assignments, the hand-off fades asked
// of the engine before the new map is announced, the calibration override and how long it lasts,
// and the real engine leaving idle fixtures dark in standalone show mode.

#include "home_page_test_rig.h"

#include <cmath>

#include "ui/home/home_page_engine.h"

namespace bl::home {
namespace {

using namespace test_rig;

// Patch entries with an empty id, without an id or that are not objects are skipped, and the
// number 7 and the text "7" fall together into one key. A fixture with an assignment is tracked,
// the others are idle.
TEST(HomePageOwnership, MapFromPatchAndAssignments)
{
    PageRig rig;
    Value patch = Value::parse(R"({"fixtures": [{"fixture_id": 7}, {"fixture_id": ""}, {"name": "no id"}, "junk",
                                                {"fixture_id": "8"}, {"fixture_id": "7"}]})");
    rig.load(patch, Value{{"assignments", {{"7", "Lead"}, {"99", "Lead"}}}});
    EXPECT_EQ(rig.last_ownership.dump(), R"({"7":"tracked","8":"idle"})") << "number id matches text; unpatched 99 has no entry";

    // Unchanged input: announced again, no engine call.
    rig.events.clear();
    // The whole event list is compared, so a fade or cancel sent for a fixture whose owner did not
    // change would fail here.
    inside(rig.page).rebuild_fixture_ownership();
    EXPECT_EQ(rig.events, (std::vector<std::string>{R"(ownership:{"7":"tracked","8":"idle"})"}));

    rig.load(Value::object(), Value::object());
    EXPECT_EQ(rig.last_ownership, Value::object()) << "an empty patch still announces an empty map";
}

// Each case takes fixture 1 from tracked to idle and back. Going idle asks for a release fade only
// when the crossfade is above zero; coming back cancels the fade in each case, even when none was
// started. Fixture 2 stays idle throughout and must never show up in the engine calls.
TEST(HomePageOwnership, HandOffFadesReachTheEngineBeforeTheMap)
{
    struct Case {
        const char* crossfade;  // JSON, or "" for absent
        std::vector<std::string> unassign, reassign;
    };
    // An engine event reads fixture/seconds, so "release:1/2.5" is fixture 1 fading out over 2.5
    // seconds.
    const std::vector<Case> cases = {
        {"2.5", {"release:1/2.5"}, {"cancel_fade:1"}},
        {"0.0", {}, {"cancel_fade:1"}},
        {"", {}, {"cancel_fade:1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crossfade);
        PageRig rig;
        rig.load(patch_of({"1", "2"}), Value{{"assignments", {{"1", "Lead"}}}});
        // The empty string leaves the setting untouched, which is a different path from an
        // explicit 0.0. In that case the events of the load are not cleared either, so the check
        // below also shows that loading an assigned fixture sends no release or cancel.
        if (*c.crossfade) {
            // The panel edits tenths of a second.
            rig.settings_panel().onCrossfade(static_cast<int>(std::lround(Value::parse(c.crossfade).get<double>() * 10)));
            rig.events.clear();
        }

        inside(rig.page).on_assignments_changed(Value::object());
        std::vector<std::string> engine_calls;
        // Only the fade calls are picked out, in the order they came. That they precede the map
        // follows from the ownership event being the last one in the full list.
        for (const auto& e : rig.events)
            if (e.rfind("release", 0) == 0 || e.rfind("cancel", 0) == 0)
                engine_calls.push_back(e);
        EXPECT_EQ(engine_calls, c.unassign);
        EXPECT_EQ(rig.events.back(), R"(ownership:{"1":"idle","2":"idle"})") << "the map comes last";

        rig.events.clear();
        inside(rig.page).on_assignments_changed(Value{{"1", "Lead"}});
        // There must be at least the cancel and the map, so that looking at the last event cannot
        // hide a missing engine call.
        ASSERT_GE(rig.events.size(), 2u);
        EXPECT_EQ(rig.count("cancel_fade:"), 1);
        EXPECT_EQ(rig.events.back(), R"(ownership:{"1":"tracked","2":"idle"})");
        EXPECT_EQ(rig.count("release:"), 0);
    }
}

TEST(HomePageOwnership, OverrideLastsUntilTheNextRebuildAndCallsNoEngine)
{
    PageRig rig;
    rig.load(patch_of({"1"}), Value{{"assignments", {{"1", "Lead"}}}});
    // 20 tenths make a 2 second crossfade. With a zero crossfade no release would be sent anyway,
    // and the final count would prove less.
    rig.settings_panel().onCrossfade(20);
    rig.events.clear();
    // Fixture 42 is not in the patch, and the override adds it to the map all the same. Only the
    // map is announced.
    inside(rig.page).override_single_fixture_ownership("42", OWNERSHIP_MANUAL_CALIBRATION);
    EXPECT_EQ(rig.events, (std::vector<std::string>{R"(ownership:{"1":"tracked","42":"manual_calibration"})"}));
    inside(rig.page).override_single_fixture_ownership("1", OWNERSHIP_MANUAL_CALIBRATION);
    // The rebuild starts again from the patch and the assignments, so 42 disappears and 1 returns
    // to tracked; no override is carried over.
    inside(rig.page).rebuild_fixture_ownership();
    EXPECT_EQ(rig.last_ownership.dump(), R"({"1":"tracked"})");
    EXPECT_EQ(rig.count("cancel_fade:") + rig.count("release:"), 0) << "leaving manual_calibration needs no hand-off";
}

// Taking the assignment away is the step that would ask an engine for a fade, so it is the one
// that has to cope with having none set.
TEST(HomePageOwnership, WithoutEngineTheMapIsStillAnnounced)
{
    HomePage page{nullptr, test_panel_hosts()};
    Value seen;
    QObject::connect(&page, &HomePage::fixture_ownership_changed, [&](const Value& o) { seen = o; });
    page.set_project_sections(patch_of({"1"}), Value{{"assignments", {{"1", "Lead"}}}});
    inside(page).on_assignments_changed(Value::object());
    EXPECT_EQ(seen.dump(), R"({"1":"idle"})");
}

TEST(HomePageOwnershipWithEngine, IdleFixturesStayDarkInStandaloneShowMode)
{
    test_rig::StandaloneTwoHeads rig;
    // The rule that idle fixtures stay dark is checked for a standalone show, so the test stops at
    // once if the engine is merging.
    ASSERT_FALSE(rig.engine._is_merge_mode());
    rig.page.set_project_sections(rig.patch, Value::parse(R"({"assignments": {"A": "Lead", "B": "Lead"},
        "fixture_controls": {"A": {"attrs": {"intensity": {"value": 200, "invert": false}}},
                             "B": {"attrs": {"intensity": {"value": 150, "invert": false}}}}})"));
    inside(rig.page).emit_tracking();
    EXPECT_EQ(rig.intensities(), std::make_pair(200, 150));

    // B loses its assignment while its stored intensity is still 150; the 0 expected below
    // therefore comes from ownership and not from a changed control.
    inside(rig.page).on_assignments_changed(Value{{"A", "Lead"}});
    // The tracked fixture keeps its output; the idle one is left out of a standalone show.
    EXPECT_EQ(rig.intensities(), std::make_pair(200, 0));
}

}  // namespace
}  // namespace bl::home
