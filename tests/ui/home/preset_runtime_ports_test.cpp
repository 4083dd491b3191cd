// The preset runtime on its own, on recording stand-ins for its three ports: what it asks of the
// list panel, the plan and the page, and in which order.

#include "core/sections.h"
#include "ui/home/preset_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bl::home {
namespace {

using json::Value;
using Log = std::vector<std::string>;

// Writes to the same log as FakePage, so one list shows the order of calls across both ports. For
// set_presets only the number of records is kept.
struct FakeList final : PresetListPanel {
    Log& log;
    Value numbers = Value::object();
    explicit FakeList(Log& l) : log(l) {}
    void set_presets(const Value& presets) override { log.push_back("list:" + std::to_string(presets.size())); }
    Value get_numbers() const override { return numbers; }
    void show_duplicate_preset_warning() override { log.push_back("duplicate"); }
};

struct FakePlan final : PresetPlanView {
    Value shown = Value::object();
    Value assignments() const override { return shown; }
};

struct FakePage final : PresetPage {
    Log& log;
    Value section = sections::default_tracking_section();
    explicit FakePage(Log& l) : log(l) {}
    Value& tracking() override { return section; }
    void recall_assignments(const Value& next) override { log.push_back("recall:" + next.dump()); }
    void publish_tracking() override { log.push_back("publish"); }
};

// Member order matters: the log must exist before the fakes that hold a reference to it, and the
// fakes are declared ahead of the runtime that is given their addresses. A copy would still point
// into the first rig.
struct Rig {
    Log log;
    FakeList list{log};
    FakePlan plan;
    FakePage page{log};
    int ids = 0;
    PresetRuntime presets{PresetRuntimePorts{&list, &plan, &page, [this] { return "id" + std::to_string(++ids); }}};
    // A reference into the page's own section, so a test can place records there directly, without
    // the runtime announcing anything.
    Value& stored() { return page.section[sections::PRESETS]; }
};

TEST(PresetRuntimePorts, SnapshotStoresThePlanUnderAFreshIdAndNumbersFromTheList)
{
    Rig rig;
    rig.stored() = Value::parse(R"([{"preset_id": "id1", "name": "Verse", "number": 1}])");
    rig.plan.shown = Value{{"7", "Lead"}};
    rig.list.numbers = Value{{"Verse", 2}, {"Chorus", 1}};
    rig.presets.on_snapshot_requested("  Chorus ");
    ASSERT_EQ(rig.stored().size(), 2u);
    // The generator's first answer, id1, already belongs to Verse, so the next one, id2, is taken.
    // The name is stored trimmed.
    EXPECT_EQ(rig.stored()[1],
              Value::parse(R"({"preset_id": "id2", "name": "Chorus", "mapping": {"7": "Lead"}, "number": 1})"))
        << "a fresh id that is not taken yet";
    // A snapshot also renumbers the records already stored: Verse goes from 1 to the 2 that the
    // list reports for it.
    EXPECT_EQ(rig.stored()[0]["number"], 2);
    EXPECT_EQ(rig.log, (Log{"list:2", "publish"}));

    rig.log.clear();
    // Duplicates are found regardless of letter case, unlike the lookup for a recall. A refused
    // name leaves only the warning in the log, with no publish.
    rig.presets.on_snapshot_requested("VERSE");
    EXPECT_EQ(rig.log, (Log{"duplicate"}));
    EXPECT_EQ(rig.stored().size(), 2u);
}

TEST(PresetRuntimePorts, RecallHandsTheMappingAsTextToThePage)
{
    Rig rig;
    rig.stored() = Value::parse(R"([{"preset_id": "a", "name": "Both", "mapping": {"1": "Lead", "2": 5}}, "junk"])");
    rig.presets.on_applied(" Both ");
    // The number 5 arrives as the text "5", and the "junk" entry in the list does no harm.
    EXPECT_EQ(rig.log, (Log{R"(recall:{"1":"Lead","2":"5"})"}));
    rig.log.clear();
    rig.presets.on_applied("both");
    EXPECT_TRUE(rig.log.empty()) << "names match with letter case";
    EXPECT_FALSE(rig.presets.apply_record(Value("Both")));
    // A record without a mapping counts as an empty one and is still recalled; the plain string
    // before it reached no port.
    EXPECT_TRUE(rig.presets.apply_record(Value::object()));
    EXPECT_EQ(rig.log, (Log{"recall:{}"}));
}

TEST(PresetRuntimePorts, UpdateTakesThePlanAndRetargetFollowsATracker)
{
    Rig rig;
    rig.stored() = Value::parse(R"([{"preset_id": "a", "name": "One", "mapping": {"1": "Lead", "2": "Solo"}},
                                    {"preset_id": "b", "name": "Two", "mapping": {"3": "Lead"}}])");
    rig.plan.shown = Value{{"4", 9}};
    rig.presets.on_update_requested("Two");
    // The mapping is replaced, not merged: fixture 3 is gone and the plan's 9 is stored as text.
    EXPECT_EQ(rig.stored()[1]["mapping"], (Value{{"4", "9"}}));
    EXPECT_EQ(rig.log, (Log{"publish"}));

    rig.presets.retarget_tracker("Lead", "Front");
    EXPECT_EQ(rig.stored()[0]["mapping"], Value::parse(R"({"1": "Front", "2": "Solo"})"));
    // An empty new name removes the fixture's entry instead of storing an empty tracker.
    rig.presets.retarget_tracker("Solo", "");
    EXPECT_EQ(rig.stored()[0]["mapping"], (Value{{"1", "Front"}}));
    EXPECT_EQ(rig.log, (Log{"publish"})) << "retargeting announces nothing itself";
}

TEST(PresetRuntimePorts, StoredIdsAreGivenInPlace)
{
    Rig rig;
    rig.stored() = Value::parse(R"([{"name": "A"}, "junk", {"name": "B", "preset_id": " b "}])");
    EXPECT_TRUE(rig.presets.ensure_stored_ids());
    EXPECT_EQ(rig.stored()[1], "junk");
    EXPECT_EQ(rig.stored()[2]["preset_id"], "b");
    // These ids do not come from the rig's generator, whose first answer would be the three
    // characters "id1".
    EXPECT_EQ(rig.stored()[0]["preset_id"].get<std::string>().size(), 36u) << "given ids are UUIDs";
    // Comparing addresses shows that the lookup returns the stored record itself, so writing
    // through the pointer changes the list.
    EXPECT_EQ(rig.presets.find_by_id(Value("b")), &rig.stored()[2]);
    EXPECT_FALSE(rig.presets.ensure_stored_ids());
}

}  // namespace
}  // namespace bl::home
