// External control mappings: the targets offered (presets, the six standard attributes of each
// fixture's mode, pan and tilt offsets), and a bound input carried out: presets on the rising
// edge only, attributes scaled to their full range and left alone when unchanged, offsets scaled
// to +-2500. Also the user's own slider edits reaching the calibration and settings windows.

#include "home_page_test_rig.h"

#include "core/loose.h"

namespace bl::home {
namespace {

using namespace test_rig;

// One type with two modes. In 16bit, Pan is written with a capital to show that attribute names
// are folded to lower case, gobo is a plain channel, and zoom has no coarse channel; neither gobo
// nor zoom appears among the targets expected below. Basic comes first and holds intensity only,
// which is what fixture 2 is offered although its patched mode, Missing, is not in the catalog.
fixture_catalog::FixtureCatalog external_catalog()
{
    fixture_catalog::FixtureCatalog c;
    c["mh"] = Value::parse(R"({"modes": [
        {"name": "Basic", "attributes": [{"attr": "intensity", "coarse": 1}]},
        {"name": "16bit", "attributes": [{"attr": "Pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
                                         {"attr": "intensity", "coarse": 5}, {"attr": "gobo", "coarse": 6},
                                         {"attr": "zoom"}]}]})");
    return c;
}

// Each entry of the show carries one irregularity: a numeric fixture id, a name with spaces around
// it, a fixture without a name, a blank id, a preset without an id and a preset with a blank name.
// The blank fixture and the blank preset must yield no target.
struct ExternalRig : PageRig {
    explicit ExternalRig(bool beam_window = false) : PageRig(external_catalog, beam_window)
    {
        load(Value::parse(R"({"fixtures": [{"fixture_id": 1, "name": " Spot ", "fixture_type_id": "mh", "mode_name": "16bit"},
                                           {"fixture_id": "2", "fixture_type_id": "mh", "mode_name": "Missing"},
                                           {"fixture_id": "  "}]})"),
             Value::parse(R"({"presets": [{"name": "Verse", "number": 3, "mapping": {"1": "Lead"}},
                                          {"preset_id": "p2", "name": "Chorus", "number": 123, "mapping": {}},
                                          {"preset_id": "p3", "name": "  "}]})"));
        // As a stale list would hold them: renumbered later, and one without an id.
        Value& presets = page.tracking()[sections::PRESETS];
        // Done after load, on the live list, so that the first preset has no id at the moment the
        // targets are asked for.
        presets[0].erase("preset_id");
        presets[0]["number"] = 3;
        presets[1]["number"] = 123;
        // A number that is not whole cannot be shown as a preset number, so the label expected for
        // this one is plain "Preset Odd".
        presets.push_back(Value{{"preset_id", "p4"}, {"name", "Odd"}, {"number", 2.5}});
    }
};

TEST(HomePageExternal, TargetsOffered)
{
    ExternalRig rig;
    const Value targets = rig.page.external_mapping_targets();
    std::vector<std::string> labels;
    for (const auto& e : targets)
        labels.push_back(e["label"].get<std::string>());
    // Presets come first, then each fixture with its attributes followed by its two offsets.
    // Preset numbers are padded to two digits, so 3 gives "03" while 123 stays as it is. Fixture 2
    // has no name and is labelled by its id.
    EXPECT_EQ(labels, (std::vector<std::string>{"Preset 03 Verse", "Preset 123 Chorus", "Preset Odd", "Spot - Intensity", "Spot - Pan",
                                                "Spot - Tilt", "Spot - Pan Offset", "Spot - Tilt Offset",
                                                "Fixture 2 - Intensity", "Fixture 2 - Pan Offset", "Fixture 2 - Tilt Offset"}));
    EXPECT_EQ(targets[0]["mode"], "button");
    EXPECT_EQ(targets[0]["target"]["preset_id"], rig.page.tracking()["presets"][0]["preset_id"]) << "a fresh id is stored";
    // Index 4 is "Spot - Pan", after three presets and Spot's intensity. The dump pins the types
    // too: the id is text although the patch holds the number 1, and the attribute is in lower
    // case.
    EXPECT_EQ(targets[4]["target"].dump(), R"({"type":"fixture_attr","fixture_id":"1","attr":"pan"})");
    EXPECT_EQ(targets[4]["group_label"], "Spot");
}

TEST(HomePageExternal, PresetsFireOnTheRisingEdge)
{
    ExternalRig rig;
    // The id and the name point at different presets on purpose. Chorus has an empty mapping and
    // Verse maps fixture 1 to Lead, so the assignments afterwards tell which of the two was
    // applied.
    const Value by_id{{"type", "preset"}, {"preset_id", "p2"}, {"name", "Verse"}};
    // The last argument is the rising edge. Without it even a full level of 127 fires nothing and
    // raises no event.
    EXPECT_FALSE(rig.page.apply_external_mapping_target(by_id, 127, false));
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.page.apply_external_mapping_target(by_id, 0, true)) << "the level plays no part";
    EXPECT_EQ(rig.page.tracking()["assignments"], Value::object()) << "the id wins over the name";
    // The type is matched without regard to case or surrounding spaces. The name gets no such
    // leniency: "verse" below does not find "Verse".
    EXPECT_TRUE(rig.page.apply_external_mapping_target(Value{{"type", " PRESET "}, {"preset_id", "gone"}, {"name", "Verse"}}, 1, true));
    EXPECT_EQ(rig.page.tracking()["assignments"], (Value{{"1", "Lead"}})) << "the name is the fallback";
    EXPECT_FALSE(rig.page.apply_external_mapping_target(Value{{"type", "preset"}, {"name", "verse"}}, 1, true));
    EXPECT_FALSE(rig.page.apply_external_mapping_target(Value{{"type", "preset"}}, 1, true));
    EXPECT_FALSE(rig.page.apply_external_mapping_target(Value("preset"), 1, true));
    EXPECT_FALSE(rig.page.apply_external_mapping_target(Value{{"type", "scene"}}, 1, true));
}

TEST(HomePageExternal, AttributeLevelsScaleToTheAttributesRange)
{
    struct Case {
        const char* fx;
        const char* attr;
        Value level;
        std::int64_t value;
    };
    // Levels are clamped to 0..127 and scaled to the attribute's maximum, 65535 for pan and 255
    // for the others here, then rounded. For pan, 64 * 65535 / 127 = 33025.5 and a little more,
    // giving 33026; for intensity, 64 * 255 / 127 = 128.5, giving 129. 200 counts as 127 and -5 as
    // 0. Iris is accepted although the fixture's mode does not list it.
    for (const auto& c : std::vector<Case>{{"1", "pan", 64, 33026}, {"1", "PAN", 127, 65535}, {"1", "intensity", 64, 129},
                                           {"1", "gobo", 200, 255}, {"1", "iris", 127, 255}, {"2", "intensity", -5, 0}}) {
        SCOPED_TRACE(std::string(c.fx) + "/" + c.attr + " " + c.level.dump());
        ExternalRig rig;
        const Value target{{"type", "fixture_attr"}, {"fixture_id", c.fx}, {"attr", c.attr}};
        const bool changed = rig.page.apply_external_mapping_target(target, c.level, false);
        const std::string attr = loose::lower(c.attr);
        // Values start at 0, so the one case that ends at 0 reports no change and must not
        // announce tracking either.
        EXPECT_EQ(changed, c.value != 0);
        EXPECT_EQ(rig.page.drive().state().selected_fixture_controls()[c.fx]["attrs"][attr]["value"], c.value);
        EXPECT_EQ(rig.count("tracking"), changed ? 1 : 0);
        rig.events.clear();
        // The edge flag is now true and still makes no difference: for attributes only a changed
        // value counts, unlike for presets.
        EXPECT_FALSE(rig.page.apply_external_mapping_target(target, c.level, true)) << "a steady level does nothing";
        EXPECT_TRUE(rig.events.empty());
    }
    ExternalRig rig;
    // Fixture 9 is not in the patch, so its attribute is refused.
    EXPECT_FALSE(rig.page.apply_external_mapping_target(Value{{"type", "fixture_attr"}, {"fixture_id", "9"}, {"attr", "pan"}}, 64, false));
}

// A level that leaves the value at 0 still makes the attribute's entry; the engine and the
// listeners hear of it as of any other edit of the map, or they would hold less than the page.
TEST(HomePageExternal, AnEntryMadeAtLevelZeroIsPublishedOnce)
{
    ExternalRig rig;
    const Value target{{"type", "fixture_attr"}, {"fixture_id", "1"}, {"attr", "iris"}};
    // The result tells only whether the value changed, not whether anything was published: it is
    // false here while one tracking event goes out.
    EXPECT_FALSE(rig.page.apply_external_mapping_target(target, 0, false));
    EXPECT_EQ(rig.page.drive().state().selected_fixture_controls()["1"]["attrs"]["iris"]["value"], 0);
    EXPECT_EQ(rig.count("tracking"), 1);
    rig.events.clear();
    EXPECT_FALSE(rig.page.apply_external_mapping_target(target, 0, false));
    EXPECT_TRUE(rig.events.empty()) << "nothing new the second time";
}

TEST(HomePageExternal, VisibleFixtureIsShownAndWindowsHearOfIt)
{
    ExternalRig rig{true};
    // The panel must be showing fixture 1 before the input arrives, since the panel and
    // calibration values checked below are those of the shown fixture.
    rig.fixture_panel().set_fixture(Value{{"fixture_id", "1"}});
    rig.page.apply_external_mapping_target(Value{{"type", "fixture_attr"}, {"fixture_id", "1"}, {"attr", "tilt"}}, 127, false);
    EXPECT_EQ(rig.fixture_panel().get_attr_value("tilt"), Value(65535)) << "the panel shows and keeps it";
    // The pair is pan, then tilt. Pan was never set and reads 0.
    EXPECT_EQ(rig.calibration().panel_bridge().live_values(), (std::pair<int, int>{0, 65535}));
    EXPECT_EQ(rig.beam_window().last_values["1"]["attrs"]["tilt"]["value"], 65535);
}

TEST(HomePageExternal, OffsetsScaleToPlusMinus2500)
{
    // The offset is level * 5000 / 127 - 2500, rounded. Level 63 gives 2480.3 - 2500 = -19.7, so
    // -20, and 64 gives +20; no whole level lands on exactly 0. 500 is clamped to 127.
    for (auto [level, expected] : std::vector<std::pair<int, int>>{{0, -2500}, {63, -20}, {64, 20}, {127, 2500}, {500, 2500}}) {
        ExternalRig rig;
        // Fixture 7 is not patched, yet its offset is stored, where an attribute of an unpatched
        // fixture is refused. The id is trimmed and the offset name lowered, so the second call,
        // spelled plainly, meets the same entry and finds nothing to change.
        EXPECT_TRUE(rig.page.apply_external_mapping_target(Value{{"type", "fixture_offset"}, {"fixture_id", " 7 "}, {"offset", "Pan_Offset"}},
                                                           level, false));
        EXPECT_EQ(rig.settings().get_fixture_offsets()["7"]["pan_offset"], expected) << level;
        EXPECT_FALSE(rig.page.apply_external_mapping_target(Value{{"type", "fixture_offset"}, {"fixture_id", "7"}, {"offset", "pan_offset"}},
                                                            level, false));
    }
    ExternalRig rig;
    EXPECT_FALSE(rig.page.apply_external_mapping_target(Value{{"type", "fixture_offset"}, {"fixture_id", "7"}, {"offset", "zoom"}}, 5, false));
}

TEST(HomePageFixtureControls, SliderEditsReachTheWindows)
{
    PageRig rig{no_catalog, true};
    rig.load(patch_of({"1", "2"}), Value::object());
    rig.fixture_panel().set_fixture(Value{{"fixture_id", "1"}});
    const Value state = Value::parse(R"({"1": {"attrs": {"pan": {"value": 100, "invert": false}, "tilt": {"value": 7, "invert": false}}},
                                         "2": {"attrs": {"pan": {"value": 5, "invert": false}}}})");
    // The signal carries the controls of both fixtures, as the panel's whole state. The page takes
    // over only fixture 1, the one shown, while the beam window receives the full map, fixture 2
    // included.
    emit rig.fixture_panel().state_changed(state);
    EXPECT_EQ(rig.page.tracking()["fixture_controls"]["1"], state["1"]);
    EXPECT_FALSE(rig.page.tracking()["fixture_controls"].contains("2")) << "only the shown fixture is taken over";
    EXPECT_EQ(rig.calibration().panel_bridge().live_values(), (std::pair<int, int>{100, 7}));
    EXPECT_EQ(rig.beam_window().last_values, state);
    // One edit gives exactly one tracking event, so taking the panel's state over must not set off
    // a second announcement.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking"}));
}

}  // namespace
}  // namespace bl::home
