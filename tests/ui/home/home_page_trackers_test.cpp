// Tracker list edits on the home page: the list, colours, visibility and numbers taken from the
// tracker panel; a rename carrying fixtures, presets, positions and rise to the new name; a delete
// unassigning the tracker's fixtures and rebuilding ownership before anything else.

#include "home_page_test_rig.h"

#include <stdexcept>
#include <string>

namespace bl::home {
namespace {

using namespace test_rig;

// Lead has a colour, a calibration position and a plan position, and Solo has none of these.
// Preset p1 uses both trackers while p2 uses only Lead, so deleting Lead shortens one mapping and
// empties the other.
Value show()
{
    return Value::parse(R"({
      "trackers": ["Lead", "Solo"],
      "tracker_colors": {"Lead": [255, 0, 0]},
      "assignments": {"1": "Lead", "2": "Solo", "3": "Lead"},
      "presets": [{"preset_id": "p1", "name": "Verse", "number": 1, "mapping": {"1": "Lead", "2": "Solo"}},
                  {"preset_id": "p2", "name": "Bare", "number": 2, "mapping": {"3": "Lead"}}],
      "calibration": {"tracker_positions": {"Lead": [0.2, 0.3]}},
      "topology_layout": {"trackers": {"Lead": [0.3, 0.6]}}
    })");
}

// The panel edits its own list first, then reports; this does both.
void panel_sets(PageRig& rig, std::vector<std::string> names, const Value& colors = Value::object())
{
    // Only names and colours are passed on; the empty maps leave numbers and visibility to the
    // panel. Setting the list adds no tracking event, as the exact counts below require, so tests
    // must emit the matching signal themselves.
    rig.trackers().set_trackers(names, colors, Value::object(), Value::object());
}

// The signals say that something changed, but the page reads the values from the panel. That is
// why each test here sets the panel's list before it emits.
TEST(HomePageTrackers, ListChangeRefreshesSectionTopologyAndCanvas)
{
    PageRig rig;
    rig.load(patch_of({"1", "2", "3"}), show());
    panel_sets(rig, {"Solo", "Lead", "New"}, Value{{"Lead", {1, 2, 3}}});
    emit rig.trackers().trackers_changed({"Solo", "Lead", "New"});
    // The payload says 9 for Solo, yet 1 is expected below: the numbers are taken from the panel
    // and not from the signal.
    emit rig.trackers().tracker_numbers_changed(Value{{"Solo", 9}});
    const Value& t = rig.page.tracking();
    EXPECT_EQ(t["trackers"], Value::parse(R"(["Solo", "Lead", "New"])"));
    EXPECT_EQ(t["tracker_numbers"], Value::parse(R"({"Solo": 1, "Lead": 2, "New": 3})")) << "numbers come from the panel's order";
    EXPECT_EQ(t["tracker_colors"]["Lead"], Value::parse("[1, 2, 3]"));
    EXPECT_EQ(rig.plan_trackers(), (std::vector<std::string>{"Solo", "Lead", "New"}));
    // New had no plan position in the loaded section, so the list change has to add one.
    EXPECT_TRUE(t["topology_layout"]["trackers"].contains("New"));
    EXPECT_EQ(rig.count("tracking"), 2) << "once per slot";
    EXPECT_EQ(rig.page.tracker_names(), (std::vector<std::string>{"Solo", "Lead", "New"}));
    EXPECT_EQ(t["assignments"].size(), 3u) << "assignments are the delete slot's business";

    // An emptied list must clear names and colours in the section as well; otherwise the removed
    // trackers would come back with the next load.
    panel_sets(rig, {});
    emit rig.trackers().trackers_changed({});
    EXPECT_EQ(rig.page.tracking()["trackers"], Value::array());
    EXPECT_EQ(rig.page.tracking()["tracker_colors"], Value::object());
}

// The panel compares names trimmed and without regard to case, also beyond ASCII. The five inputs
// hold two names in two spellings each and one blank.
TEST(HomePageTrackers, NamesAreOneNameWhateverTheirUnicodeCaseAndPadding)
{
    PageRig rig;
    rig.load(patch_of({}),
             Value::parse(R"({"trackers": ["\u00c9t\u00e9", "\u00e9t\u00e9", "\u00a0Lead\u2003", "\u00a0", "LEAD"]})"));
    // The first spelling of each name wins and is shown trimmed, so "LEAD" disappears behind the
    // padded "Lead" before it.
    EXPECT_EQ(rig.trackers().trackers(), (std::vector<std::string>{"\u00c9t\u00e9", "Lead"}));
    EXPECT_EQ(rig.page.tracking()["tracker_numbers"], (Value{{"\u00c9t\u00e9", 1}, {"Lead", 2}}));
    // The section's own list drops only the blank entry, 5 - 1 = 4. Merging spellings affects the
    // panel and the maps keyed by name, which have two entries.
    EXPECT_EQ(rig.page.tracking()["trackers"].size(), 4u) << "a name of no-break space only is blank";
    EXPECT_EQ(rig.page.tracking()["tracker_colors"].size(), 2u);
}

TEST(HomePageTrackers, ColourAndVisibilityTakeThePanelsValues)
{
    PageRig rig;
    rig.load(patch_of({}), show());
    // The panel is given a colour for Solo only, and the plan must still receive one for each of
    // the two trackers.
    panel_sets(rig, {"Lead", "Solo"}, Value{{"Solo", {10, 20, 30}}});
    emit rig.trackers().tracker_color_changed("Solo", Rgb{10, 20, 30});
    EXPECT_EQ(rig.page.tracking()["tracker_colors"]["Solo"], Value::parse("[10, 20, 30]"));
    ASSERT_EQ(rig.topology().plan().trackerColorList().size(), 2) << "all colours go to the plan";
    EXPECT_EQ(rig.count("tracking"), 1);

    rig.trackers().set_trackers({"Lead", "Solo"}, Value::object(), Value::object(), Value{{"Solo", false}});
    emit rig.trackers().tracker_visibility_changed("Solo", false);
    // Only Solo's flag was set; Lead is written out as true, so the section has an entry for each
    // tracker.
    EXPECT_EQ(rig.page.tracking()["tracker_visibility"], Value::parse(R"({"Lead": true, "Solo": false})"));
    EXPECT_EQ(rig.count("tracking"), 2);
}

TEST(HomePageTrackers, RenameCarriesEverythingToTheNewName)
{
    PageRig rig;
    rig.load(patch_of({"1", "2", "3"}), show());
    rig.page.drive().state().tracker_rise_offsets.set("Lead", 40);
    rig.page.drive().state().last_committed_pos.set("Lead", {0.2, 0.3});
    // The canvas position differs on purpose from the section's (0.2, 0.3). If the rename placed
    // the cross again from the section, the check for (0.4, 0.6) below would fail.
    rig.page.canvas().set_tracker_position("Lead", 0.4, 0.6);
    panel_sets(rig, {"Front", "Solo"});
    // Drops whatever the setup above logged, so that the event check at the end covers the rename
    // alone.
    rig.events.clear();

    // The old name arrives padded and must still match the entries stored under "Lead".
    emit rig.trackers().tracker_renamed(" Lead ", "Front");
    const Value& t = rig.page.tracking();
    EXPECT_EQ(t["assignments"], Value::parse(R"({"1": "Front", "2": "Solo", "3": "Front"})"));
    EXPECT_EQ(t["trackers"], Value::parse(R"(["Front", "Solo"])"));
    EXPECT_EQ(t["calibration"]["tracker_positions"], Value::parse(R"({"Front": [0.2, 0.3]})"));
    EXPECT_EQ(t["presets"][0]["mapping"], Value::parse(R"({"1": "Front", "2": "Solo"})"));
    EXPECT_EQ(t["presets"][0]["preset_id"], "p1");
    EXPECT_EQ(t["topology_layout"]["trackers"]["Front"], Value::parse("[0.3, 0.6]")) << "plan position kept";
    EXPECT_EQ(rig.topology().assignments()["1"], "Front");
    EXPECT_EQ(*rig.page.tracker_rise_offsets().find("Front"), 40);
    EXPECT_FALSE(rig.page.tracker_rise_offsets().find("Lead"));
    EXPECT_TRUE(rig.page.drive().state().last_committed_pos.find("Front"));
    const auto pos = rig.page.canvas().get_tracker_positions();
    ASSERT_TRUE(pos.find("Front"));
    EXPECT_EQ(*pos.find("Front"), std::make_pair(0.4, 0.6)) << "the cross stays where it was";
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking"})) << "no ownership rebuild for a rename";
    EXPECT_EQ(rig.page.tracker_names(), (std::vector<std::string>{"Front", "Solo"}));
}

TEST(HomePageTrackers, RenameAndDeleteGuards)
{
    // Three renames that must do nothing: no old name, a blank new name, and two names that are
    // equal once trimmed. Each gets a new rig, so one case cannot hide the effect of another.
    for (auto [old_name, new_name] : std::vector<std::pair<const char*, const char*>>{{"", "B"}, {"Lead", "  "}, {" Lead", "Lead "}}) {
        PageRig rig;
        rig.load(patch_of({"1"}), show());
        const Value before = rig.page.tracking();
        emit rig.trackers().tracker_renamed(old_name, new_name);
        EXPECT_EQ(rig.page.tracking(), before);
        EXPECT_TRUE(rig.events.empty());
    }
    PageRig rig;
    rig.load(patch_of({"1"}), show());
    emit rig.trackers().tracker_deleted("   ");
    EXPECT_TRUE(rig.events.empty());
    // Letter case counts: a case-only rename moves every entry.
    emit rig.trackers().tracker_renamed("Lead", "LEAD");
    EXPECT_EQ(rig.page.tracking()["assignments"]["1"], "LEAD");
}

// The order matters to listeners: when ownership is announced the fixtures are already unassigned,
// but the presets still hold the deleted tracker. They are cleaned up afterwards, and a single
// tracking event closes the change.
TEST(HomePageTrackers, DeleteUnassignsAndRebuildsOwnershipFirst)
{
    PageRig rig;
    rig.load(patch_of({"1", "2", "3"}), show());
    rig.page.drive().state().tracker_rise_offsets.set("Lead", 7);
    // Seen at the moment ownership is announced: presets not yet touched.
    std::string presets_at_ownership;
    // Takes the mapping of p2 inside the signal, because after the delete has returned only the
    // final state could be seen.
    QObject::connect(&rig.page, &HomePage::fixture_ownership_changed,
                     [&](const Value&) { presets_at_ownership = rig.page.tracking()["presets"][1]["mapping"].dump(); });
    panel_sets(rig, {"Solo"});
    emit rig.trackers().tracker_deleted("Lead");

    const Value& t = rig.page.tracking();
    EXPECT_EQ(t["assignments"], Value::parse(R"({"2": "Solo"})"));
    // Fixtures 1 and 3 followed Lead and become idle, while fixture 2 still follows Solo. The
    // announcement covers all three, not just the changed ones.
    EXPECT_EQ(rig.last_ownership.dump(), R"({"1":"idle","2":"tracked","3":"idle"})");
    EXPECT_EQ(presets_at_ownership, R"({"3":"Lead"})");
    EXPECT_EQ(t["presets"][0]["mapping"], Value::parse(R"({"2": "Solo"})"));
    EXPECT_EQ(t["presets"][1]["mapping"], Value::object()) << "an emptied preset stays";
    EXPECT_EQ(t["trackers"], Value::parse(R"(["Lead", "Solo"])")) << "the list update that follows changes it";
    EXPECT_EQ(rig.topology().assignments(), Value::parse(R"({"2": "Solo"})"));
    // The delete leaves the rise offset stored under the deleted name.
    EXPECT_EQ(*rig.page.tracker_rise_offsets().find("Lead"), 7);
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[0].rfind("ownership:", 0), 0u);
    EXPECT_EQ(rig.events[1], "tracking");
}

// The tracker list and tracking settings panels exist only as their QML hosts: the home layer's own
// factory refuses them rather than hand out something that shows nothing.
TEST(HomePageTrackers, TheHomeLayerHasNoStandInForTheTrackerPanels)
{
    const auto basic = make_basic_panel_host_factory();
    // Turns the outcome into text: the error's message, or "made one" if a panel was handed out. A
    // failure then shows which of the two happened.
    const auto refused = [](auto make) {
        try {
            make();
        } catch (const std::logic_error& e) {
            return std::string(e.what());
        }
        return std::string("made one");
    };
    EXPECT_EQ(refused([&] { return basic->make_trackers(nullptr); }), "the tracker list panel has no stand-in");
    EXPECT_EQ(refused([&] { return basic->make_tracking_settings(nullptr); }),
              "the tracking settings panel has no stand-in");
    PageRig rig;
    // The rig reaches these panels through static_cast, which checks nothing at run time. This
    // confirms that the objects really have those types.
    EXPECT_TRUE(dynamic_cast<QmlHomeTrackersHost*>(rig.page.trackers_panel));
    EXPECT_TRUE(dynamic_cast<QmlHomeTrackingSettingsHost*>(rig.page.tracking_settings));
}

}  // namespace
}  // namespace bl::home
