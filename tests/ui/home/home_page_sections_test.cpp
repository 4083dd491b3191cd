// The home page's project sections: a round trip through the real .blm writer, opening one show
// after another, what a save-triggered reload carries over, preset ids, run-time attenuation,
// loads that fail before touching the page, tracker and preset ordering, and the tracker name
// snapshot read from other threads.

#include "home_page_test_rig.h"

#include "ui/home/home_page.h"
#include "ui/home/ordering.h"

#include "core/project_io.h"
#include "core/errors.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace bl::home {
namespace {

using json::Value;
using test_rig::PageRig;
using test_rig::patch_of;

// Tracking section with deliberate irregularities: "  Solo  " is padded and has no number, the
// presets stand in reverse number order, and fixture 9 has controls although the tests here patch
// only fixture 1 or fixtures 1 and 2. Several tests compare against these exact values, so a
// change here moves their expectations too.
Value show_a_tracking()
{
    return Value::parse(R"({
      "trackers": ["Lead", "Chorus", "  Solo  "],
      "tracker_numbers": {"Chorus": 1, "Lead": 2},
      "tracker_colors": {"Lead": [255, 0, 0]},
      "assignments": {"1": "Lead", "2": "Chorus"},
      "presets": [{"preset_id": "pa", "name": "Opening", "number": 2, "mapping": {"1": "Lead"}},
                  {"preset_id": "pb", "name": "Finale", "number": 1, "mapping": {}}],
      "fixture_controls": {"1": {"attrs": {"pan": {"value": 100, "invert": false}}},
                           "9": {"attrs": {"pan": {"value": 5, "invert": false}}}},
      "calibration": {"mesh_points": [[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]],
                      "global_settings": {"smoothing": 40.0},
                      "tracker_positions": {"Lead": [0.2, 0.3]}}
    })");
}

// Two zones side by side in the upper half of the canvas. Only z1 has a mesh; z2 has no
// calibration at all, so both kinds pass through a load and a save.
Value show_a_zones()
{
    return Value::parse(
        R"([{"id": "z1", "name": "Stage", "canvas_rect": {"x": 0.0, "y": 0.0, "w": 0.5, "h": 0.5}, "canvas_z": 0,
                              "calibration": {"mesh_points": [[0.2, 0.2], [0.8, 0.2], [0.5, 0.8]]}},
                             {"id": "z2", "name": "Pit", "canvas_rect": {"x": 0.5, "y": 0.0, "w": 0.5, "h": 0.5}, "canvas_z": 1}])");
}

// Records what the page announces from the moment it is constructed. Tracking payloads are kept
// whole because one test reads the content of the last one; for ownership the number of
// announcements is enough.
struct Emitted {
    std::vector<Value> tracking;
    int ownership = 0;
    explicit Emitted(HomePage& page)
    {
        QObject::connect(&page, &HomePage::tracking_changed, [this](const Value& t) { tracking.push_back(t); });
        QObject::connect(&page, &HomePage::fixture_ownership_changed, [this](const Value&) { ++ownership; });
    }
};

// Goes through real files twice: a section set written by hand is loaded and exported, then that
// export is saved, loaded and exported again. The first pass may normalise the data, the second
// must change nothing.
TEST(HomePageSections, RoundTripThroughBlmFileAndOpeningAnotherShow)
{
    test::TempDir dir;
    {
        Project p = Project::new_empty();
        p.set_section("patch", patch_of({"1", "2"}));
        p.set_section("tracking", show_a_tracking());
        p.set_section("zones", show_a_zones());
        p.set_section("home_canvas", Value{{"layout_mode", "custom"}});
        p.save(dir / "a.blm");
    }
    HomePage page{nullptr, test_panel_hosts()};
    const Project a = Project::load(dir / "a.blm");
    page.set_project_sections(*a.get_section("patch"), *a.get_section("tracking"), *a.get_section("zones"),
                              *a.get_section("home_canvas"));

    const Value tracking = page.export_tracking_section();
    // The list is sorted by tracker number, so Chorus (1) comes before Lead (2), and Solo, which
    // the file gives no number, goes last. The entry keeps its padding here.
    EXPECT_EQ(tracking["trackers"], Value::parse(R"(["Chorus", "Lead", "  Solo  "])"));
    // The number map is keyed by the trimmed name, unlike the list above. Solo gets 3, the next
    // number after the two in the file.
    EXPECT_EQ(tracking["tracker_numbers"], Value::parse(R"({"Chorus": 1, "Lead": 2, "Solo": 3})"));
    // Finale has number 1 and Opening number 2, so the export reverses the order in the file.
    EXPECT_EQ(tracking["presets"][0]["preset_id"], "pb");
    EXPECT_FALSE(tracking["fixture_controls"].contains("9")) << "controls of unpatched fixtures are dropped";
    EXPECT_EQ(page.export_home_canvas_section(), (Value{{"layout_mode", "custom"}}));
    EXPECT_EQ(page.tracker_names(), (std::vector<std::string>{"Chorus", "Lead", "  Solo  "}));

    // Export, store, save, reopen: the reopened page exports the same sections.
    Project b = Project::load(dir / "a.blm");
    // The patch is not set again: b was loaded from the first file and still holds it. Only the
    // sections the page owns are replaced by its exports.
    b.set_section("tracking", tracking);
    b.set_section("zones", page.flush_zones_to_project());
    b.set_section("home_canvas", page.export_home_canvas_section());
    b.save(dir / "a2.blm");
    const Project again = Project::load(dir / "a2.blm");
    HomePage reopened{nullptr, test_panel_hosts()};
    reopened.set_project_sections(*again.get_section("patch"), *again.get_section("tracking"),
                                  *again.get_section("zones"), *again.get_section("home_canvas"));
    // Compared with what came back from the file and not with the value in memory, so a difference
    // brought in by writing or parsing would show as well.
    EXPECT_TRUE(json::equal(reopened.export_tracking_section(), *again.get_section("tracking")));
    EXPECT_TRUE(json::equal(reopened.flush_zones_to_project(), *again.get_section("zones")));
    EXPECT_TRUE(json::equal(reopened.export_home_canvas_section(), *again.get_section("home_canvas")));

    // Opening show B (no mesh, no zones, other trackers) on the same page leaves nothing of A.
    const Project fresh = Project::new_empty();
    // The same page object is used again on purpose. A new page would start empty and could not
    // show leftovers of the previous show.
    reopened.set_project_sections(Value::object(), *fresh.get_section("tracking"), *fresh.get_section("zones"),
                                  *fresh.get_section("home_canvas"));
    const Value t = reopened.export_tracking_section();
    // Both a missing key and an empty list count as having no mesh; only actual points would be a
    // leftover.
    EXPECT_FALSE(t["calibration"].contains("mesh_points") && !t["calibration"]["mesh_points"].empty())
        << "a mesh of the previous show leaked into the new one: " << t["calibration"].dump();
    EXPECT_TRUE(t["trackers"].empty());
    EXPECT_TRUE(reopened.zones().empty());
    EXPECT_TRUE(reopened.tracker_names().empty());
    EXPECT_EQ(reopened.export_home_canvas_section()["layout_mode"], "auto");
}

// Runs the same page through four loads: one that gives it a mesh, a save reload without a mesh, a
// save reload with another mesh, and an open without one. Only the second may keep points that its
// input lacks.
TEST(HomePageSections, OnlyTheSaveReloadCarriesMeshPointsOver)
{
    HomePage page{nullptr, test_panel_hosts()};
    page.set_project_sections(patch_of({"1"}), show_a_tracking());
    // Everything except the mesh stays equal to the loaded show, so the result can depend only on
    // the missing points and on the apply mode.
    Value without_mesh = show_a_tracking();
    without_mesh["calibration"].erase("mesh_points");

    page.set_project_sections(patch_of({"1"}), without_mesh, Value(), Value(), SectionsApply::SaveReload);
    EXPECT_EQ(page.tracking()["calibration"]["mesh_points"], show_a_tracking()["calibration"]["mesh_points"]);

    Value other_mesh = show_a_tracking();
    other_mesh["calibration"]["mesh_points"] = Value::parse("[[0.3, 0.3], [0.6, 0.3], [0.4, 0.6]]");
    page.set_project_sections(patch_of({"1"}), other_mesh, Value(), Value(), SectionsApply::SaveReload);
    EXPECT_EQ(page.tracking()["calibration"]["mesh_points"], other_mesh["calibration"]["mesh_points"])
        << "incoming points replace the page's";

    // The input is the same as in the first save reload; only the mode differs. Here the points
    // must go, or one show's mesh would end up in another show.
    page.set_project_sections(patch_of({"1"}), without_mesh, Value(), Value(), SectionsApply::Open);
    EXPECT_FALSE(page.tracking()["calibration"].contains("mesh_points"));
}

// Covers an id with blanks, a repeat that only shows after trimming, a blank id and an entry that
// is not a map. Other tables refer to presets by id, so ids must be unique and must not change
// without need.
TEST(HomePageSections, PresetIdsAreTrimmedOnceAndKept)
{
    HomePage page{nullptr, test_panel_hosts()};
    Value t = Value::object();
    t["presets"] = Value::parse(R"([{"preset_id": "  p1 ", "name": "A", "number": 2},
                                   {"preset_id": "p2", "name": "B", "number": 1},
                                   {"preset_id": "p1", "name": "dup"},
                                   {"preset_id": "   ", "name": "C"},
                                   "not a preset"])");
    page.set_project_sections(Value::object(), t);
    const Value& presets = page.tracking()["presets"];
    // Five entries go in and four come out: the plain string is dropped, while the presets with a
    // repeated or blank id stay.
    ASSERT_EQ(presets.size(), 4u) << presets.dump();
    // Number 1 goes before number 2, and the two presets without a number follow in input order.
    // The indexes below are therefore p2, p1, the repeat, and C.
    EXPECT_EQ(presets[0]["preset_id"], "p2");
    EXPECT_EQ(presets[1]["preset_id"], "p1") << "the id with blanks is kept, trimmed";
    EXPECT_EQ(presets[1]["name"], "A");
    EXPECT_NE(presets[2]["preset_id"], "p1") << "a repeated id gets a fresh one";
    EXPECT_EQ(presets[3]["name"], "C");
    EXPECT_FALSE(presets[3]["preset_id"].get<std::string>().empty());
}


// A load must check all of its input before it changes anything. Each case fails in a different
// place, and afterwards the page is compared with snapshots taken before the loop; since no case
// may change the page, they all share one.
TEST(HomePageSections, BadInputLeavesThePageAsItWas)
{
    HomePage page{nullptr, test_panel_hosts()};
    page.set_project_sections(patch_of({"1", "2"}), show_a_tracking(), show_a_zones(),
                              Value{{"layout_mode", "custom"}});
    const Value tracking_before = page.export_tracking_section();
    const Value zones_before = page.zones();
    const auto names_before = page.tracker_names();

    Value bad_position =
        Value::parse(R"({"trackers": ["X"], "calibration": {"tracker_positions": {"X": ["a", "b"]}}})");
    Value bad_mesh = Value::parse(R"({"trackers": ["X"], "calibration": {"mesh_points": [[0.1, "y"]]}})");
    Value bad_zone_mesh = Value::parse(R"([{"id": "q", "calibration": {"mesh_points": [[0.1, "y"]]}}])");
    // Each case has one faulty section and leaves the other null or empty, so the error can only
    // come from the fault named in the text.
    struct Case {
        const char* what;
        Value tracking;
        Value zones;
    } cases[] = {
        {"tracker position that is not a number", bad_position, Value()},
        {"mesh point that is not a number", bad_mesh, Value()},
        {"zone entry that is not a map", Value::object(), Value::parse(R"([{"id": "ok"}, 7])")},
        {"zone mesh point that is not a number", Value::object(), bad_zone_mesh},
    };
    for (const auto& c : cases) {
        Emitted seen(page);
        // The patch names only fixture 3, which the loaded show does not have, and the canvas
        // section is null. Every argument thus differs from the page's state, and applying one of
        // them early could show in the checks below.
        EXPECT_THROW(page.set_project_sections(patch_of({"3"}), c.tracking, c.zones, Value()), Error) << c.what;
        EXPECT_TRUE(json::equal(page.export_tracking_section(), tracking_before)) << c.what;
        EXPECT_TRUE(json::equal(page.zones(), zones_before)) << c.what;
        EXPECT_EQ(page.tracker_names(), names_before) << c.what;
        EXPECT_EQ(page.export_home_canvas_section()["layout_mode"], "custom") << c.what;
        EXPECT_TRUE(seen.tracking.empty() && seen.ownership == 0) << c.what;
    }
}

// Tracker names and assignments are filtered by different rules: blanks go from both, a number in
// the name list becomes text, and assignments are not checked against the patch or the tracker
// list.
TEST(HomePageSections, LoadFiltersTrackersAndAssignments)
{
    HomePage page{nullptr, test_panel_hosts()};
    Value t = Value::parse(
        R"({"trackers": ["A", "   ", "", 5], "assignments": {"3": "A", "4": " ", " ": "A", "7": "Nobody"}})");
    page.set_project_sections(patch_of({"3", "4"}), t);
    EXPECT_EQ(page.tracking()["trackers"], Value::parse(R"(["A", "5"])"));
    // Fixture 4 has a blank tracker and the blank key names no fixture, so both go. Fixture 7
    // stays although it is not patched and no tracker is called Nobody.
    EXPECT_EQ(page.tracking()["assignments"], Value::parse(R"({"3": "A", "7": "Nobody"})"));
    // find gives a null pointer for a fixture without an entry; the empty string then makes the
    // comparison fail instead of crashing the test.
    EXPECT_EQ(page.fixture_ownership().find("3") ? *page.fixture_ownership().find("3") : "", "tracked");
    // Fixture 4 is patched but its blank assignment was dropped, so it has an entry and is idle.
    EXPECT_EQ(page.fixture_ownership().find("4") ? *page.fixture_ownership().find("4") : "", "idle");
}

// A zone's calibration as the calibration window and the tracking settings save it, for fixture 1.
Value zone_calibration(const char* mesh, int pan, const Value& offsets = Value::object())
{
    Value cal{{"mesh_points", Value::parse(mesh)}, {"completed_fixtures", {"1"}}, {"fixture_offsets", offsets}};
    // The pan is the same at all three calibration points, so aiming inside the mesh gives about
    // that pan wherever the tracker stands. A test can therefore tell from the pan alone which
    // calibration was used.
    cal["calib_data"] = Value{{"1", {{"0", {pan, 1000}}, {"1", {pan, 2000}}, {"2", {pan, 3000}}}}};
    return cal;
}

// Each zone is half the canvas wide and full height: x = 0.0 gives the left half, x = 0.5 the
// right half, and the two do not overlap.
Value zone_record(const char* id, const Value& calibration, double x = 0.0)
{
    return Value{{"id", id},
                 {"name", std::string("Zone ") + id},
                 {"canvas_rect", {{"x", x}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}}},
                 {"calibration", calibration}};
}

// A show keeps the dimming it was saved with where the load does not aim a head again (here: its
// tracker stands over a zone that does not calibrate it). Only a factor a mask can give is taken; a head without a tracker loses it.
TEST(HomePageSections, MaskAttenuationIsTakenFromTheFileWhereTheLoadAimsNothingAndGoesOutWithTheSection)
{
    HomePage page{nullptr, test_panel_hosts()};
    Emitted seen(page);
    Value t = Value::parse(R"({"trackers": ["Lead"], "calibration": {"mesh_points": [[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]]}})");
    const std::vector<std::string> ids = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (const std::string& fx : ids) {
        // Head 9 is calibrated like the others but has no tracker, so its valid factor must be
        // dropped for that reason alone.
        if (fx != "9")
            t["assignments"][fx] = "Lead";
        t["calibration"]["calib_data"][fx] = Value::parse(R"({"0": [100, 100], "1": [900, 100], "2": [500, 900]})");
        t["calibration"]["completed_fixtures"].push_back(fx);
    }
    // Heads 1 to 3 hold values that are kept, with both ends of the range, and 2 as an integer.
    // Heads 4 and 5 lie just outside it, 6 to 8 are a string, a boolean and NaN, and 9 is a good
    // value on a head without a tracker.
    t["mask_attenuation"] = Value{{"1", 0.25},
                                  {"2", 1},
                                  {"3", 0.0},
                                  {"4", 1.5},
                                  {"5", -0.1},
                                  {"6", "0.5"},
                                  {"7", true},
                                  {"8", std::numeric_limits<double>::quiet_NaN()},
                                  {"9", 0.5}};
    // patch_of takes only a braced list of literals, so the nine fixtures are appended in a loop
    // to an empty patch.
    Value patch = patch_of({});
    for (const std::string& fx : ids)
        patch["fixtures"].push_back(Value{{"fixture_id", fx}, {"fixture_type_id", "mh"}, {"mode_name", "16bit"}});
    // Lead stands over the left zone, which calibrates no head; the right one calibrates them all.
    t["calibration"]["tracker_positions"] = Value{{"Lead", {0.25, 0.5}}};
    // z1 covers x from 0 to 0.5 and has no calibration, and Lead stands at x = 0.25 inside it. No
    // head is aimed again during the load, so the factors can come only from the file.
    const Value zones = Value::array({zone_record("z1", Value::object()), zone_record("z2", t["calibration"], 0.5)});
    page.set_project_sections(patch, t, zones);
    const Value kept{{"1", 0.25}, {"2", 1.0}, {"3", 0.0}};
    // The drive state keeps the factors in its own map; they are copied into a Value so that the
    // whole set is compared at once and an unexpected extra head fails too.
    Value held = Value::object();
    for (const auto& [fx, factor] : std::as_const(page.drive()).state().mask_attenuation)
        held[fx] = factor;
    EXPECT_EQ(held, kept) << "a factor outside 0..1 or not a number is dropped, so is one of a head without a tracker";
    EXPECT_EQ(page.export_tracking_section()["mask_attenuation"], kept)
        << "the dimming the page hands the engine is saved with the show";

    // The load has already made announcements. Clearing them leaves only those caused by the new
    // masks to be counted.
    seen.tracking.clear();
    page.set_intensity_masks({});
    ASSERT_EQ(seen.tracking.size(), 1u) << "new masks are announced at once";
    EXPECT_TRUE(seen.tracking.back()["mask_attenuation"].empty()) << "no mask dims anything";
    EXPECT_TRUE(page.drive().state().mask_attenuation.empty());

    // Puts a factor in by hand, since the masks above have just emptied the map. Without it the
    // last check would pass even if a load never cleared anything.
    page.drive().state().mask_attenuation.set("1", 0.5);
    page.set_project_sections(patch_of({"1"}), Value::object());
    EXPECT_TRUE(page.drive().state().mask_attenuation.empty()) << "a show saved with none has none";
}

// Zone ids are unique only within a show. If the page took an equal id for the same zone, the
// panels would keep show A's calibration for z1 and the next flush would write it into show B.
TEST(HomePageSections, OpeningAnotherShowWithTheSameZoneIdsLoadsItsOwnZones)
{
    PageRig rig;
    // Pans 11111, 22222 and 33333 mark the three calibrations, and the meshes and offsets differ
    // too, so a mixed-up record can be traced to its source.
    const Value a1 =
        zone_calibration("[[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]]", 11111, Value{{"1", {{"pan_offset", 11}}}});
    rig.load(patch_of({"1"}), Value{{"calibration", a1}}, Value::array({zone_record("z1", a1)}));
    ASSERT_EQ(rig.page.canvas_ctrl().panel_zone_id(), "z1");

    // Show B was last calibrated in z2, so its tracking section holds z2's calibration.
    const Value b1 = zone_calibration("[[0.2, 0.2], [0.8, 0.2], [0.5, 0.7]]", 22222);
    const Value b2 =
        zone_calibration("[[0.3, 0.3], [0.7, 0.3], [0.5, 0.6]]", 33333, Value{{"1", {{"tilt_offset", 22}}}});
    rig.load(patch_of({"1"}), Value{{"calibration", b2}},
             Value::array({zone_record("z1", b1), zone_record("z2", b2, 0.5)}));
    EXPECT_EQ(rig.page.canvas_ctrl().panel_zone_id(), "z1") << "the panels hold z1 of show B, loaded afresh";
    EXPECT_EQ(rig.calibration().panel_bridge().activeZone().toStdString(), "Zone z1");

    rig.settings().set_current_fixture("1");
    // Edits through the panel, so the change must travel from the settings to the calibration of
    // the zone the panels hold, which is z1, and into the flushed list.
    rig.settings_panel().onPanOffset(300);
    const Value zones = rig.page.flush_zones_to_project();
    ASSERT_EQ(zones.size(), 2u);
    // The expected z1 is show B's record plus this one edit. Show A's pan offset of 11 and z2's
    // tilt offset of 22 must not appear in it.
    Value want_z1 = b1;
    want_z1["fixture_offsets"] = Value{{"1", {{"pan_offset", 300}}}};
    for (const char* key : {"mesh_points", "calib_data", "completed_fixtures", "fixture_offsets"}) {
        EXPECT_TRUE(json::equal(zones[0]["calibration"][key], want_z1[key]))
            << "z1 " << key << ": " << zones[0]["calibration"][key].dump();
        EXPECT_TRUE(json::equal(zones[1]["calibration"][key], b2[key]))
            << "z2 " << key << ": " << zones[1]["calibration"][key].dump();
    }

    // The reload after a save is the same show: the zone being calibrated stays the loaded one.
    rig.page.canvas_ctrl().select_feed("z2");
    rig.page.set_project_sections(patch_of({"1"}), rig.page.export_tracking_section(),
                                  rig.page.flush_zones_to_project(), Value(), SectionsApply::SaveReload);
    EXPECT_EQ(rig.page.canvas_ctrl().panel_zone_id(), "z2");
    EXPECT_EQ(rig.settings().get_fixture_offsets(), b2["fixture_offsets"]);
}

// The zone list, canvas, fixture transforms and saved data must all settle a repeated id in the
// same way. Otherwise the canvas could show one mesh while the heads are aimed with another.
TEST(HomePageSections, RepeatedZoneIdsCountAsTheLaterRecordEverywhere)
{
    // The two records can be told apart everywhere: the early one has three mesh points and pan
    // 10000, the later one four points and pan 50000.
    const Value early = zone_calibration("[[0, 0], [1, 0], [0, 1]]", 10000);
    const Value later = zone_calibration("[[0, 0], [1, 0], [0, 1], [1, 1]]", 50000);
    const Value zones =
        Value::array({zone_record("z1", early), zone_record("z2", Value::object(), 0.5), zone_record("z1", later)});
    // T stands at x = 0.25, inside z1, which covers x from 0 to 0.5. Fixture 1 follows T, so its
    // pan shows which z1 record the transform was built from.
    const Value tracking{{"trackers", {"T"}},
                         {"assignments", {{"1", "T"}}},
                         {"calibration", {{"tracker_positions", {{"T", {0.25, 0.5}}}}}}};

    // The capture is set up before the page exists, so warnings from the whole load are recorded.
    bl::test::LogCapture logs;
    PageRig rig;
    rig.page.set_project_sections(patch_of({"1"}), tracking, zones, Value{{"layout_mode", "custom"}});
    std::vector<std::string> warnings;
    for (const auto& r : logs.records())
        if (r.level == log::Level::Warning)
            warnings.push_back(r.message);
    // Exactly one warning is expected, although several parts of the page use the zones; the
    // repeat must be resolved once and not by each of them.
    EXPECT_EQ(warnings, (std::vector<std::string>{"Zone id 'z1' appears more than once; the later record is used"}));

    // One record, at the first place, with the later values: the list, the canvas mesh, the
    // transforms that aim the fixture and what is saved.
    const Value held = rig.page.zones();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(sections::zone_id(held[0]), "z1");
    EXPECT_TRUE(json::equal(held[0]["calibration"]["mesh_points"], later["mesh_points"]));
    EXPECT_EQ(rig.page.canvas().get_feed_item("z1")->mesh.get_points().size(), 4u);
    const Value& pan = rig.page.drive().state().selected_fixture_controls()["1"]["attrs"]["pan"]["value"];
    // Both records have a constant pan, so using the early one would give about 10000. The
    // tolerance of 1 allows for rounding in the fit.
    EXPECT_NEAR(pan.get<double>(), 50000.0, 1.0);
    EXPECT_EQ(rig.page.flush_zones_to_project().size(), 2u);

    // The same rule when the zones arrive on their own.
    rig.page.set_zones(Value::array({zone_record("z1", later), zone_record("z1", early)}));
    ASSERT_EQ(rig.page.zones().size(), 1u);
    EXPECT_TRUE(json::equal(rig.page.zones()[0]["calibration"]["mesh_points"], early["mesh_points"]));
    EXPECT_EQ(rig.page.canvas().get_feed_item("z1")->mesh.get_points().size(), 3u);
}

// Trackers with a usable number come first in rising order, the others keep their input order
// behind them. With C at 1, A at 2 and B without a number, A, B, C becomes C, A, B.
TEST(HomePageOrdering, TrackersByNumberThenInputOrder)
{
    struct Case {
        std::vector<std::string> in;
        const char* numbers;
        std::vector<std::string> out;
    } cases[] = {
        {{"A", "B", "C"}, R"({"C": 1, "A": 2})", {"C", "A", "B"}},
        {{"B", "A"}, R"({"A": 2, "B": 2})", {"B", "A"}},
        {{"t", "r", "z", "n", "b", "x"},
         R"({"t": "3", "r": 3.7, "z": 0, "n": -1, "b": true, "x": "x"})",
         {"t", "r", "z", "n", "b", "x"}},
        {{"A", "B", "A"}, R"({"A": 5, "B": 1})", {"B", "A", "A"}},
        {{"A", "B"}, "null", {"A", "B"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ordered_trackers(c.in, Value::parse(c.numbers)), c.out) << c.numbers;
}

// The first argument gives order and membership, the map gives the records returned. The tags are
// read from the map's records, which shows that those are what comes back.
TEST(HomePageOrdering, PresetsByNumberOneRecordPerId)
{
    const Value by_id = Value::parse(R"({"p1": {"preset_id": "p1", "tag": 1}, "p2": {"preset_id": "p2", "tag": 2},
                                         "p3": {"preset_id": "p3", "tag": 3}, "x": {"preset_id": "x", "tag": "x"}})");
    auto tags = [&](const char* presets) {
        std::vector<std::string> out;
        for (const auto& r : ordered_presets(Value::parse(presets), by_id))
            out.push_back(r["tag"].dump());
        return out;
    };
    EXPECT_EQ(tags(R"([{"preset_id": "p1", "number": 2}, {"preset_id": "p2", "number": 1}, {"preset_id": "p3"}])"),
              (std::vector<std::string>{"2", "1", "3"}));
    // x is listed with numbers 5 and 1 but comes back once, and ahead of p3, which has no number
    // although it is listed first.
    EXPECT_EQ(tags(R"([{"preset_id": "p3"}, {"preset_id": "x", "number": 5}, {"preset_id": "x", "number": 1}])"),
              (std::vector<std::string>{"\"x\"", "3"}));
    // The id is trimmed before the lookup, so " p2 " finds its record; a blank id and one without
    // a record are skipped.
    EXPECT_EQ(tags(R"([{"preset_id": " p2 "}, {"preset_id": ""}, {"preset_id": "missing"}])"),
              (std::vector<std::string>{"2"}));
    EXPECT_TRUE(tags("[]").empty());
}

// The first load has no calibrated zone and the second has one. Moving a calibrated zone would
// separate its rect from the mesh made for it, so saved rects must survive as soon as a zone has
// mesh points.
TEST(HomePageZones, CanonicalFormKeepsCalibratedRects)
{
    HomePage page{nullptr, test_panel_hosts()};
    page.set_project_sections(Value::object(), Value::object(),
                              Value::parse(R"([{"id": "a", "canvas_rect": {"x": 0.1, "y": 0.1, "w": 0.2, "h": 0.2}},
                                               {"id": "b", "canvas_z": 5, "crop": null, "rotation_deg": 90.0}])"));
    Value zones = page.flush_zones_to_project();
    EXPECT_NE(zones[0]["canvas_rect"]["x"], 0.1) << "without a calibrated zone the canvas is laid out anew";
    EXPECT_EQ(zones[1]["canvas_z"], 5);
    // An explicit null crop must stay in the saved zone as null.
    EXPECT_TRUE(zones[1]["crop"].is_null());
    EXPECT_EQ(zones[1]["rotation_deg"], 90.0);
    zones[0]["canvas_rect"]["x"] = 42;
    EXPECT_NE(page.zones()[0]["canvas_rect"]["x"], 42) << "the flushed list is a copy";

    // One mesh point is enough here for zone a to count as calibrated, so its rect stays. Zone b
    // came without a rect and must still get one.
    page.set_project_sections(Value::object(), Value::object(),
                              Value::parse(R"([{"id": "a", "canvas_rect": {"x": 0.1, "y": 0.1, "w": 0.2, "h": 0.2},
                                                "calibration": {"mesh_points": [[0.1, 0.1]]}}, {"id": "b"}])"));
    zones = page.flush_zones_to_project();
    EXPECT_EQ(zones[0]["canvas_rect"]["x"], 0.1);
    EXPECT_TRUE(zones[1]["canvas_rect"].is_object());
}

// One thread reads names while the test's own thread keeps replacing them. A reader may see either
// list or the empty start, but never a mixture such as A and B without C.
TEST(HomePageTrackerNames, SnapshotIsSafeToReadFromOtherThreads)
{
    HomePage page{nullptr, test_panel_hosts()};
    const std::vector<std::string> one{"A"}, three{"A", "B", "C"};
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // The reader only counts mismatches; the expectation is checked on the test's thread after the
    // join.
    std::thread reader([&] {
        while (!stop) {
            const auto names = page.tracker_names();
            if (!names.empty() && names != one && names != three)
                ++torn;
        }
    });
    // Even rounds set one name and odd rounds three, so the list keeps growing and shrinking. The
    // last round is 299, which is odd, so three names must remain at the end.
    for (int i = 0; i < 300; ++i)
        inside(page).on_trackers_changed(i % 2 ? three : one);
    // Must come before the join, since the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(page.tracker_names(), three);
}

}  // namespace
}  // namespace bl::home
