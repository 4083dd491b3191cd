// Storing the plan's assignments as a preset, overwriting one, and recalling one: the steps of an
// assignment change plus the push to the plan, seen in order and through the real engine, where
// the fixtures a preset leaves out go dark in a standalone show.

#include "home_page_test_rig.h"

#include "ui/home/home_page_engine.h"

namespace bl::home {
namespace {

using namespace test_rig;

// Two records share the name Chorus, to show which one a name reaches, and Empty has no mapping
// key at all.
struct RecallRig : PageRig {
    RecallRig()
    {
        load(patch_of({"1", "2"}), Value::parse(R"({"assignments": {"1": "Lead"},
            "presets": [{"preset_id": "A", "name": "Chorus", "number": 1, "mapping": {"2": "Solo"}},
                        {"preset_id": "B", "name": "Chorus", "number": 2, "mapping": {}},
                        {"preset_id": "C", "name": "Empty", "number": 3}]})"));
    }
    Value& list() { return page.tracking()[sections::PRESETS]; }
};

TEST(PresetSnapshot, StoresThePlansAssignmentsAtTheEnd)
{
    RecallRig rig;
    // This changes the plan alone. The page still holds only fixture 1 on Lead, which is how the
    // test tells that a snapshot reads the plan and not the stored assignments.
    rig.topology().apply_assignments(Value{{"1", "Lead"}, {"2", "Lead"}});
    emit rig.presets().snapshot_requested("  Verse  ");
    const Value& p = rig.list().back();
    EXPECT_EQ(p["name"], "Verse");
    EXPECT_EQ(p["mapping"], Value::parse(R"({"1": "Lead", "2": "Lead"})"));
    EXPECT_EQ(p["number"], 4);
    EXPECT_EQ(p["preset_id"].get<std::string>().size(), 36u);
    EXPECT_EQ(rig.page.tracking()["assignments"], (Value{{"1", "Lead"}})) << "a snapshot recalls nothing";
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking"}));

    // "verse" now collides with the record just stored and "EMPTY" with a loaded one, both despite
    // their letter case. The blank name is dropped silently, so three attempts give two warnings.
    for (const char* taken : {"verse", "EMPTY", "   "}) {
        const Value before = rig.list();
        emit rig.presets().snapshot_requested(taken);
        EXPECT_EQ(rig.list(), before) << taken;
    }
    EXPECT_EQ(rig.duplicate_warnings, 2);
}

TEST(PresetRecall, FadeStorePlanPublishOwnershipInThatOrder)
{
    RecallRig rig;
    rig.settings_panel().onCrossfade(10);
    rig.events.clear();
    std::string plan_at_publish;
    // Reads the plan while the signal is being delivered. Checking it after the recall could not
    // tell whether the plan was updated before or after the publish.
    QObject::connect(&rig.page, &HomePage::tracking_changed,
                     [&](const Value&) { plan_at_publish = rig.topology().assignments().dump(); });
    emit rig.presets().preset_applied(" Chorus ");
    EXPECT_EQ(rig.page.tracking()["assignments"], (Value{{"2", "Solo"}})) << "the first of two with that name";
    EXPECT_EQ(plan_at_publish, R"({"2":"Solo"})");
    // Fixture 1 loses its tracker and is released, fixture 2 gains one and has its fade cancelled.
    // Ownership comes last, when both changes are already in place.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking", "release:1/1", "cancel_fade:2",
                                                   R"(ownership:{"1":"idle","2":"tracked"})"}));

    rig.events.clear();
    emit rig.presets().preset_applied("chorus");
    EXPECT_TRUE(rig.events.empty()) << "names match with letter case";

    // With no mapping in the record, the recall clears the assignments, so both fixtures end up
    // idle.
    emit rig.presets().preset_applied("Empty");
    EXPECT_EQ(rig.page.tracking()["assignments"], Value::object());
    EXPECT_EQ(rig.last_ownership.dump(), R"({"1":"idle","2":"idle"})");
    EXPECT_FALSE(inside(rig.page).presets().apply_record(Value("Chorus")));
    // The record is applied as given: it needs neither an id nor a name, nor a place in the stored
    // list. Its tracker 5 is stored as text.
    EXPECT_TRUE(inside(rig.page).presets().apply_record(Value{{"mapping", {{"1", 5}}}}));
    EXPECT_EQ(rig.page.tracking()["assignments"], (Value{{"1", "5"}}));
}

TEST(PresetUpdate, ReplacesOnlyTheMapping)
{
    RecallRig rig;
    rig.topology().apply_assignments(Value{{"1", "Lead"}});
    emit rig.presets().preset_update_requested("Chorus");
    // Both records named Chorus carry the number the list gives that name.
    EXPECT_EQ(rig.list()[0], Value::parse(R"({"preset_id": "A", "name": "Chorus", "number": 2, "mapping": {"1": "Lead"}})"));
    // Only the first record of that name takes the plan's mapping; the second keeps its empty one.
    EXPECT_EQ(rig.list()[1]["mapping"], Value::object());
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking"}));
    rig.events.clear();
    // An unknown or blank name publishes nothing, so a stale request does not mark the section as
    // changed.
    emit rig.presets().preset_update_requested("Nobody");
    emit rig.presets().preset_update_requested(" ");
    EXPECT_TRUE(rig.events.empty());
}

TEST(PresetRecallWithEngine, FixturesLeftOutGoDark)
{
    test_rig::StandaloneTwoHeads rig;
    rig.page.set_project_sections(rig.patch, Value::parse(R"({"assignments": {"A": "Lead"},
        "presets": [{"preset_id": "p", "name": "Both", "mapping": {"A": "Lead", "B": "Lead"}},
                    {"preset_id": "q", "name": "OnlyB", "mapping": {"B": "Lead"}}],
        "fixture_controls": {"A": {"attrs": {"intensity": {"value": 200, "invert": false}}},
                             "B": {"attrs": {"intensity": {"value": 150, "invert": false}}}}})"));
    inside(rig.page).emit_tracking();
    // B has a stored intensity of 150 but no tracker assigned yet, so its output is 0.
    EXPECT_EQ(rig.intensities(), std::make_pair(200, 0));
    inside(rig.page).presets().on_applied("Both");
    // Once the preset assigns B a tracker, its stored 150 reaches the output, while A stays at
    // 200.
    EXPECT_EQ(rig.intensities(), std::make_pair(200, 150));
    inside(rig.page).presets().on_applied("OnlyB");
    // OnlyB leaves A out, so A drops from 200 to 0 even though the loaded controls give it 200.
    EXPECT_EQ(rig.intensities(), std::make_pair(0, 150));
}

}  // namespace
}  // namespace bl::home
