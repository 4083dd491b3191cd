// Preset upkeep: ids made unique, lookup by id, reorder by ids, rename and delete by name with the
// duplicate rule, and numbers read back from the preset list (an unreadable stored number reads
// as 0 instead of stopping the renumbering).

#include "home_page_test_rig.h"

#include "core/loose.h"

#include <functional>
#include <regex>
#include <set>

namespace bl::home {
namespace {

using namespace test_rig;

// Exercises the page's preset records in two ways: direct calls to the runtime's id, lookup and
// reorder functions, and signals emitted from the preset panel as a user's action would. PresetRig
// loads a page with known records and exposes the stored list, so the checks read what the page
// itself keeps. Where numbers are checked after a signal, the panel's row order decides them, so
// what the panel holds at that moment matters as much as the stored list.
std::vector<std::string> ids_of(const Value& presets)
{
    std::vector<std::string> out;
    // Each entry gives one string, so positions match the list: a non-object becomes "junk" and a
    // record without an id becomes "?".
    for (const auto& p : presets)
        out.push_back(p.is_object() ? p.value("preset_id", std::string("?")) : "junk");
    return out;
}

struct PresetRig : PageRig {
    explicit PresetRig(const char* presets = R"([{"preset_id": "A", "name": "Verse", "number": 1, "mapping": {}},
                                                 {"preset_id": "B", "name": "Chorus", "number": 2, "mapping": {}},
                                                 {"preset_id": "C", "name": "Bridge", "number": 3, "mapping": {}}])")
    {
        load(patch_of({}), Value{{"presets", Value::parse(presets)}});
    }
    // A reference into the page's tracking data, not a copy: tests use it to damage records before
    // a signal as well as to read them afterwards.
    Value& list() { return page.tracking()[sections::PRESETS]; }
};

TEST(PresetRecords, NewIdsAreUuidsAndUnique)
{
    EXPECT_TRUE(std::regex_match(PresetRuntime::new_preset_id(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    // One entry per kind of id: missing, empty, not a record at all, the number 7 and the text
    // "7". The first two get new ids, the number stays, and the text "7" is replaced because the
    // earlier 7 already claims it.
    Value list = Value::parse(R"([{"name": "a"}, {"name": "b", "preset_id": ""}, "junk", {"preset_id": 7}, {"preset_id": "7"}])");
    EXPECT_TRUE(PresetRuntime::ensure_preset_ids(list));
    std::set<std::string> seen;
    // Ids are compared as text, so a kept 7 and a kept "7" would fall together and leave three
    // entries in the set instead of four.
    for (const auto& p : list)
        if (p.is_object())
            seen.insert(loose::text_form(p["preset_id"]));
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(list[2], "junk");
    EXPECT_EQ(loose::text_form(list[3]["preset_id"]), "7") << "a number id is kept and counts as its text";
    EXPECT_NE(list[4]["preset_id"], "7");
    // A second pass finds nothing to repair and reports no change.
    EXPECT_FALSE(PresetRuntime::ensure_preset_ids(list));
}

TEST(PresetRecords, FindById)
{
    PresetRig rig;
    ASSERT_TRUE(inside(rig.page).presets().find_by_id(" B "));
    EXPECT_EQ((*inside(rig.page).presets().find_by_id(" B "))["name"], "Chorus");
    (*inside(rig.page).presets().find_by_id("B"))["name"] = "Changed";
    EXPECT_EQ(rig.list()[1]["name"], "Changed") << "the stored record itself";
    for (const Value& miss : {Value(""), Value("  "), Value(), Value("X")})
        EXPECT_FALSE(inside(rig.page).presets().find_by_id(miss)) << miss.dump();
}

TEST(PresetRecords, ReorderByIds)
{
    struct Case {
        const char* ids;
        std::vector<std::string> order;
    };
    // Named ids come first, each once, and records left unnamed follow in their old order. In the
    // first case the second B and the unknown X are skipped, then C is appended. An empty list
    // still returns true, and in the last case null is skipped and " A " is trimmed.
    for (const auto& c : std::vector<Case>{{R"(["B", "B", "X", "A"])", {"B", "A", "C"}}, {"[]", {"A", "B", "C"}},
                                           {R"(["C", null, " A "])", {"C", "A", "B"}}}) {
        SCOPED_TRACE(c.ids);
        PresetRig rig;
        EXPECT_TRUE(inside(rig.page).presets().reorder_by_ids(Value::parse(c.ids)));
        EXPECT_EQ(ids_of(rig.list()), c.order);
    }
    // A shared id would lose a record: refused whole, and the slot neither syncs nor emits.
    PresetRig rig;
    // Records 0 and 2 now both answer to "A", so the order C, B, A can no longer name each record
    // once.
    rig.list()[2]["preset_id"] = "A";
    const Value before = rig.list();
    emit rig.presets().preset_order_changed({"C", "B", "A"});
    EXPECT_EQ(rig.list(), before);
    EXPECT_TRUE(rig.events.empty());

    PresetRig moved;
    // The panel is put in the new order before the signal, as after a drag. Bridge is then its
    // first row, which is why its stored number goes from 3 to 1.
    moved.presets().set_presets(Value::parse(R"([{"preset_id": "C", "name": "Bridge"}, {"preset_id": "A", "name": "Verse"},
                                                         {"preset_id": "B", "name": "Chorus"}])"));
    emit moved.presets().preset_order_changed({"C", "A", "B"});
    EXPECT_EQ(ids_of(moved.list()), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(moved.list()[0]["number"], 1);
    EXPECT_EQ(moved.events, (std::vector<std::string>{"tracking"}));
}

TEST(PresetRecords, RenameRules)
{
    struct Case {
        const char* old_name;
        const char* new_name;
        const char* first_name;  // name of record A afterwards
        int warnings;
        int emits;
    };
    // A refusal shows as a warning without an emit. The last case, an empty old name, gives
    // neither, unlike an unknown name.
    const std::vector<Case> cases = {
        {"Verse", " Intro ", "Intro", 0, 1},
        {"Verse", "VERSE", "VERSE", 0, 1},      // letter case only: passes
        {"Verse", "chorus", "Verse", 1, 0},     // another preset's name in other case
        {"Verse", " Verse ", "Verse", 0, 0},    // same after trimming: nothing at all
        {"Nobody", "Intro", "Verse", 0, 1},     // no match: still reloads and emits
        {"", "Intro", "Verse", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.old_name) + " -> " + c.new_name);
        PresetRig rig;
        emit rig.presets().preset_renamed(c.old_name, c.new_name);
        EXPECT_EQ(rig.list()[0]["name"], c.first_name);
        EXPECT_EQ(rig.list()[0]["preset_id"], "A");
        EXPECT_EQ(rig.duplicate_warnings, c.warnings);
        EXPECT_EQ(rig.count("tracking"), c.emits);
    }
}

TEST(PresetRecords, NamesAreOneNameWhateverTheirUnicodeCaseAndPadding)
{
    // In this raw string the escapes reach the JSON parser as written; in the plain strings below
    // the compiler turns them into characters. Both end as the same text.
    PresetRig rig(R"([{"preset_id": "A", "name": "\u00c9t\u00e9", "number": 1, "mapping": {}},
                      {"preset_id": "B", "name": "Chorus", "number": 2, "mapping": {}}])");
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> names;
        int warnings;
    };
    // The steps share one rig and run in order, so names and the warning count carry over. Finale,
    // stored without its padding by the second step, is what the third collides with, raising the
    // count from 1 to 2.
    const Step steps[] = {
        {"snapshot under the small-letter form",
         [&] { emit rig.presets().snapshot_requested("\u00e9t\u00e9"); },
         {"\u00c9t\u00e9", "Chorus"},
         1},
        {"snapshot padded with no-break spaces",
         [&] { emit rig.presets().snapshot_requested("\u00a0Finale\u2003"); },
         {"\u00c9t\u00e9", "Chorus", "Finale"},
         1},
        {"snapshot of the stored name in capitals",
         [&] { emit rig.presets().snapshot_requested("FINALE"); },
         {"\u00c9t\u00e9", "Chorus", "Finale"},
         2},
        {"rename onto another preset's name in capitals",
         [&] { emit rig.presets().preset_renamed("Chorus", "\u00c9T\u00c9"); },
         {"\u00c9t\u00e9", "Chorus", "Finale"},
         3},
        {"rename of a preset to its own name in other letters",
         [&] { emit rig.presets().preset_renamed("\u00a0\u00c9t\u00e9\u00a0", "\u00e9t\u00e9"); },
         {"\u00e9t\u00e9", "Chorus", "Finale"},
         3},
    };
    for (const auto& step : steps) {
        step.act();
        std::vector<std::string> names;
        for (const auto& p : rig.list())
            names.push_back(p["name"].get<std::string>());
        EXPECT_EQ(names, step.names) << step.what;
        EXPECT_EQ(rig.duplicate_warnings, step.warnings) << step.what;
    }
}

TEST(PresetRecords, DeleteRemovesEveryRecordOfExactlyThatName)
{
    PresetRig rig(R"([{"preset_id": "A", "name": "Verse"}, {"preset_id": "B", "name": "verse"}, {"preset_id": "C", "name": "Verse"}])");
    // The padding is trimmed but letter case counts here, unlike in the duplicate rule: both
    // "Verse" records go and "verse" stays.
    emit rig.presets().preset_deleted(" Verse ");
    EXPECT_EQ(ids_of(rig.list()), (std::vector<std::string>{"B"}));
    EXPECT_EQ(static_cast<std::size_t>(rig.presets().list().model().rowCount()), 1u) << "the list panel was reloaded";
    // The survivor had no number before; it gets 1 as the only row of the reloaded panel.
    EXPECT_EQ(rig.list()[0]["number"], 1);
    EXPECT_EQ(rig.count("tracking"), 1);
}

TEST(PresetRecords, NumbersComeFromThePanel)
{
    PresetRig rig;
    rig.list() = Value::parse(R"([{"preset_id": "A", "name": "Verse", "number": 5}, {"preset_id": "B", "name": "  ", "number": 9},
                      {"preset_id": "C", "name": "Gone", "number": 4}, {"preset_id": "D", "name": "Odd", "number": "x7"},
                      {"preset_id": "E", "name": "New"}, "junk"])");
    // The panel gets other names than the stored list, so one stored record, Verse, has a row to
    // take its number from. It is the first row, so 5 becomes 1.
    rig.presets().set_presets(Value::parse(R"([{"preset_id": "A", "name": "Verse"}, {"preset_id": "X", "name": "Other"}])"));
    emit rig.presets().preset_numbers_changed(Value{{"Verse", 99}});
    const Value& p = rig.list();
    EXPECT_EQ(p[0]["number"], 1) << "the signal's numbers play no part";
    EXPECT_EQ(p[1]["number"], 9) << "a blank name keeps its number";
    EXPECT_EQ(p[2]["number"], 4) << "a name the panel lacks keeps its number";
    EXPECT_EQ(p[3]["number"], 0) << "an unreadable number reads as 0";
    // A missing number is treated like an unreadable one and written as 0.
    EXPECT_EQ(p[4]["number"], 0);
    EXPECT_EQ(p[5], "junk") << "entries of another shape stay in place";
    EXPECT_EQ(rig.count("tracking"), 1);
}

}  // namespace
}  // namespace bl::home
