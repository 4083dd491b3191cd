// The frame builder on its own: the output rules of every regime, ownership, hand-off fades and mask
// attenuation, value handling on the channels, target sets, the once-only warnings and updates of
// single fixtures' controls. Console input comes from a scripted source here; the wire tests use real
// receivers.

#include "dmx/engine/frame_builder.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace bl::dmx::engine;
using bl::dmx::Frame;
using bl::json::Value;

Value spot_catalog_entry()
{
    return Value::parse(R"({
      "fixture_type_id": "spot", "manufacturer": "Acme", "model": "Spot",
      "modes": [{"name": "Std", "channels": 6, "attributes": [
        {"attr": " Intensity ", "coarse": 1},
        {"attr": "pan", "coarse": 2, "fine": 3},
        {"attr": "tilt", "coarse": 4, "fine": 5},
        {"attr": "color", "coarse": 6},
        "not an attribute"
      ]}]})");
}

TypedCatalog catalog_with(std::initializer_list<std::pair<std::string, Value>> entries)
{
    std::map<std::string, Value, std::less<>> raw;
    for (const auto& [id, v] : entries)
        raw[id] = v;
    return type_catalog(raw);
}

class ScriptedInput : public InputFrameSource {
public:
    LocalFrames frames;
    int calls = 0;
    LocalFrames get_input_frames() override
    {
        ++calls;
        return frames;
    }
};

Value patch_of(const std::string& rows) { return Value::parse(R"({"fixtures": )" + rows + "}"); }

Value controls(std::int64_t intensity, std::int64_t pan, std::int64_t color)
{
    Value c;
    c["A"]["attrs"]["intensity"] = {{"value", intensity}, {"invert", true}};
    c["A"]["attrs"]["pan"] = {{"value", pan}, {"invert", false}};
    c["A"]["attrs"]["color"] = {{"value", color}};
    return c;
}

std::set<std::string> allow(std::initializer_list<const char*> names) { return {names.begin(), names.end()}; }

// Regime x ownership x fade x attenuation. Fixture A (universe 1, channel 1) is controlled at
// intensity 200, pan 0x1234, color 50; show mode allows intensity and pan; the console holds
// intensity 100, pan 0x5678 and color 99. A fade from intensity 40 / pan 1000 is read halfway
// through its 2 s (eased 0.75); attenuation 0.25 takes a quarter of the intensity.
TEST(EngineFrameBuilder, OutputRulesOfEveryRegime)
{
    enum Regime { Off, Standalone, Merge };
    struct Case {
        Regime regime;
        const char* owner;
        bool fading;
        bool attenuated;
        std::array<int, 4> slots;  // intensity, pan coarse, pan fine, color
    };
    const Case cases[] = {
        {Off, "tracked", false, false, {200, 0x12, 0x34, 50}},
        {Off, "tracked", false, true, {150, 0x12, 0x34, 50}},
        {Off, "idle", false, false, {200, 0x12, 0x34, 50}},
        {Off, "idle", true, false, {200, 0x12, 0x34, 50}},
        {Off, "tracked", true, true, {150, 0x12, 0x34, 50}},
        {Standalone, "tracked", false, false, {200, 0x12, 0x34, 0}},
        {Standalone, "tracked", false, true, {150, 0x12, 0x34, 0}},
        {Standalone, "manual_calibration", false, false, {200, 0x12, 0x34, 0}},
        {Standalone, "idle", false, false, {0, 0, 0, 0}},
        {Standalone, "idle", false, true, {0, 0, 0, 0}},
        {Standalone, "idle", true, false, {40, 0x03, 0xE8, 0}},
        {Standalone, "idle", true, true, {30, 0x03, 0xE8, 0}},
        {Standalone, "tracked", true, false, {40, 0x03, 0xE8, 0}},
        {Merge, "tracked", false, false, {200, 0x12, 0x34, 99}},
        {Merge, "tracked", false, true, {150, 0x12, 0x34, 99}},
        {Merge, "idle", false, false, {100, 0x56, 0x78, 99}},
        {Merge, "idle", false, true, {100, 0x56, 0x78, 99}},
        {Merge, "idle", true, false, {85, 0x41, 0xD4, 99}},
        {Merge, "idle", true, true, {63, 0x41, 0xD4, 99}},
        {Merge, "tracked", true, false, {85, 0x41, 0xD4, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "regime " << c.regime << " " << c.owner << " fading=" << c.fading
                                          << " attenuated=" << c.attenuated);
        FrameBuilder b;
        b.set_catalog(catalog_with({{"spot", spot_catalog_entry()}}));
        b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "spot", "mode_name": "Std",
                                  "patch_universe": 1, "patch_channel": 1}])"));
        b.set_fixture_controls(controls(200, 0x1234, 50));
        b.set_fixture_ownership(Value{{"A", c.owner}});
        b.set_mask_attenuation(c.attenuated ? Value{{"A", 0.25}} : Value::object());
        b.set_show_mode(c.regime != Off, c.regime == Merge ? "merge" : "standalone", allow({"intensity", "pan"}));
        if (c.fading)
            b.start_fade("A", FadeRecord{{{"intensity", 40}, {"pan", 1000}}, 100.0, 2.0});
        ScriptedInput input;
        Frame console{};
        console[0] = 100;
        console[1] = 0x56;
        console[2] = 0x78;
        console[5] = 99;
        input.frames[1] = console;

        const LocalFrames out = b.build(std::nullopt, /*have_receivers=*/true, input, 101.0);
        ASSERT_EQ(out.count(1), 1u);
        const Frame& f = out.at(1);
        EXPECT_EQ((std::array<int, 4>{f[0], f[1], f[2], f[5]}), c.slots);
        EXPECT_EQ(input.calls, c.regime == Merge ? 1 : 0);
        // The last output is recorded before attenuation.
        if (c.regime != Off && std::string(c.owner) == "idle" && !c.fading)
            EXPECT_TRUE(b.last_output("A").empty());
        else
            EXPECT_EQ(b.last_output("A").at("intensity"), c.fading && c.regime != Off ? (c.regime == Merge ? 85 : 40) : 200);
    }
}

// Attenuation is handed over with every move, mostly for the same fixtures: a new factor of the
// same fixture, and another fixture in its place, both reach the intensity.
TEST(EngineFrameBuilder, EachAttenuationHandedOverReachesTheIntensity)
{
    FrameBuilder b;
    b.set_catalog(catalog_with({{"spot", spot_catalog_entry()}}));
    b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "spot", "mode_name": "Std",
                              "patch_universe": 1, "patch_channel": 1}])"));
    b.set_fixture_controls(controls(200, 0x1234, 50));
    b.set_fixture_ownership(Value{{"A", "tracked"}});
    b.set_show_mode(true, "standalone", allow({"intensity", "pan"}));
    ScriptedInput input;
    const auto intensity = [&] { return b.build(std::nullopt, true, input, 0.0).at(1)[0]; };
    const std::pair<Value, int> steps[] = {
        {Value{{"A", 0.25}}, 150}, {Value{{"A", 0.5}}, 100},   {Value{{"A", 0.5}}, 100},
        {Value{{"B", 0.5}}, 200},  {Value{{"A", "0.75"}}, 50}, {Value::object(), 200},
    };
    for (const auto& [attenuation, expected] : steps) {
        SCOPED_TRACE(bl::json::dump(attenuation));
        b.set_mask_attenuation(attenuation);
        EXPECT_EQ(intensity(), expected);
    }
}

TEST(EngineFrameBuilder, MergeWithoutReceiversStartsFromZerosAndReleaseSuspendsOutput)
{
    FrameBuilder b;
    b.set_catalog(catalog_with({{"spot", spot_catalog_entry()}}));
    b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "spot", "mode_name": "Std"}])"));
    b.set_fixture_controls(controls(200, 0x1234, 50));
    b.set_fixture_ownership(Value{{"A", "tracked"}});
    b.set_show_mode(true, "merge", allow({"intensity"}));
    ScriptedInput input;
    Frame console{};
    console[5] = 99;
    input.frames[1] = console;

    LocalFrames out = b.build(std::nullopt, false, input, 0.0);
    EXPECT_EQ(out.at(1)[0], 200);
    EXPECT_EQ(out.at(1)[5], 0) << "no receiver: frames start at zero";
    EXPECT_EQ(input.calls, 0);

    b.set_release_control(true);
    out = b.build(std::nullopt, true, input, 0.0);
    EXPECT_EQ(out.at(1), console) << "release in merge passes the console through";
    out = b.build(UniverseSet{1, 2}, false, input, 0.0);
    EXPECT_EQ(out.at(1), Frame{});
    EXPECT_EQ(out.at(2), Frame{});

    b.set_show_mode(false, "merge", allow({"intensity"}));
    out = b.build(std::nullopt, true, input, 0.0);
    EXPECT_EQ(out.at(1)[5], 50) << "release has no effect with show mode off";
}

TEST(EngineFrameBuilder, ValuesOnTheChannels)
{
    const Value type = Value::parse(R"({"modes": [{"name": "M", "attributes": [
        {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "dim", "coarse": 3},
        {"attr": "lowonly", "fine": 4}, {"attr": "far", "coarse": 5}]}]})");
    struct Case {
        Value pan, dim, lowonly;
        std::int64_t channel;
        std::vector<std::pair<int, int>> slots;  // index, byte
    };
    const Case cases[] = {
        {513, 300, 0x1FF, 1, {{0, 2}, {1, 1}, {2, 255}, {3, 0xFF}, {4, 77}}},
        {70000, -4, 0, 1, {{0, 255}, {1, 255}, {2, 0}, {4, 77}}},
        {-1, 7.9, 0, 1, {{0, 0}, {1, 0}, {2, 7}, {4, 77}}},
        {"258", "12", 0, 1, {{0, 1}, {1, 2}, {2, 12}, {4, 77}}},
        // The last attributes fall beyond slot 512 and are not written.
        {0x0102, 9, 5, 510, {{509, 1}, {510, 2}, {511, 9}}},
        // Stored channels at the ends of the 64-bit range: nothing lands on the frame.
        {0x0102, 9, 5, std::numeric_limits<std::int64_t>::min(), {}},
        {0x0102, 9, 5, std::numeric_limits<std::int64_t>::max(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        FrameBuilder b;
        b.set_catalog(catalog_with({{"t", type}}));
        b.set_patch(patch_of(R"([{"fixture_id": 7, "fixture_type_id": "t", "mode_name": "unknown mode", "patch_channel": )"
                             + std::to_string(c.channel) + "}]"));
        Value fc;
        fc["7"]["attrs"]["pan"]["value"] = c.pan;
        fc["7"]["attrs"]["dim"]["value"] = c.dim;
        fc["7"]["attrs"]["lowonly"]["value"] = c.lowonly;
        fc["7"]["attrs"]["far"]["value"] = 77;
        b.set_fixture_controls(fc);
        ScriptedInput input;
        const LocalFrames out = b.build(std::nullopt, false, input, 0.0);
        const Frame& f = out.at(1);
        int nonzero = 0;
        for (auto v : f)
            nonzero += v != 0;
        int expected_nonzero = 0;
        for (const auto& [i, v] : c.slots) {
            EXPECT_EQ(f[static_cast<std::size_t>(i)], v) << "slot " << i;
            expected_nonzero += v != 0;
        }
        EXPECT_EQ(nonzero, expected_nonzero);
        EXPECT_EQ(b.last_output("7").at("far"), 77) << "recorded even when its channel is outside the frame";
    }
}

TEST(EngineFrameBuilder, UnresolvedFixturesWarnOncePerConfigurationAndKeepTheirUniverse)
{
    bl::test::LogCapture logs;
    FrameBuilder b;
    b.set_catalog(catalog_with({{"spot", spot_catalog_entry()}, {"modeless", Value::parse(R"({"modes": []})")}}));
    b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "ghost", "patch_universe": 3},
                             {"fixture_id": "B", "fixture_type_id": "ghost", "patch_universe": 3},
                             {"fixture_id": "C", "fixture_type_id": "modeless", "patch_universe": 4},
                             {"fixture_id": "D", "fixture_type_id": "spot", "patch_universe": "x"},
                             {"fixture_id": "E", "fixture_type_id": "spot", "mode_name": "Other", "patch_universe": 5}])"));
    Value fc;
    fc["E"]["attrs"]["intensity"]["value"] = 9;
    b.set_fixture_controls(fc);
    ScriptedInput input;
    LocalFrames out;
    for (int i = 0; i < 3; ++i)
        out = b.build(std::nullopt, false, input, 0.0);
    EXPECT_EQ(out.at(3), Frame{});
    EXPECT_EQ(out.at(4), Frame{});
    EXPECT_EQ(out.at(5)[0], 9) << "an unknown mode name falls back to the first mode";
    const auto warnings = logs.messages(bl::log::Level::Warning, "dmx.engine");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Fixture type 'ghost' not in catalog — no DMX output for fixture 'A'",
                            "Mode 'Default' not found in fixture 'modeless' — no DMX output for fixture 'C'",
                            "Patch row of fixture 'D' skipped: patch_universe 'x' is not an integer",
                        }));
    b.set_catalog(catalog_with({{"spot", spot_catalog_entry()}}));
    b.build(std::nullopt, false, input, 0.0);
    EXPECT_EQ(logs.messages(bl::log::Level::Warning, "dmx.engine").size(), 6u) << "a new catalog re-arms the warnings";
}

// The patch page sizes a row by the same choice, so a second mode of one name is never driven.
TEST(EngineFrameBuilder, TheFirstModeOfTheRowsNameIsDriven)
{
    bl::test::LogCapture logs;
    FrameBuilder b;
    b.set_catalog(catalog_with({{"twice", Value::parse(R"({"modes": ["not a mode",
        {"name": "Basic", "attributes": [{"attr": "intensity", "coarse": 7}]},
        {"name": "Basic", "attributes": [{"attr": "intensity", "coarse": 3}]}]})")}}));
    b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "twice", "mode_name": "Basic"},
                             {"fixture_id": "B", "fixture_type_id": "twice", "mode_name": "Other", "patch_universe": 2}])"));
    Value fc;
    fc["A"]["attrs"]["intensity"]["value"] = 9;
    fc["B"]["attrs"]["intensity"]["value"] = 9;
    b.set_fixture_controls(fc);
    ScriptedInput input;
    const LocalFrames out = b.build(std::nullopt, false, input, 0.0);
    Frame a{};
    a[6] = 9;
    EXPECT_EQ(out.at(1), a);
    EXPECT_EQ(out.at(2), Frame{}) << "no mode of the name, and a first entry that is no mode";
    EXPECT_EQ(logs.messages(bl::log::Level::Warning, "dmx.engine"),
              (std::vector<std::string>{"Mode 'Other' not found in fixture 'twice' — no DMX output for fixture 'B'"}));
}

TEST(EngineFrameBuilder, TargetSetsAndTheEndOfAFade)
{
    FrameBuilder b;
    b.set_catalog(catalog_with({{"spot", spot_catalog_entry()}}));
    b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "spot", "patch_universe": 1},
                             {"fixture_id": "B", "fixture_type_id": "spot", "patch_universe": 2}])"));
    b.set_show_mode(true, "standalone", allow({"intensity"}));
    b.start_fade("A", FadeRecord{{{"intensity", 40}}, 0.0, 1.0});
    b.start_fade("B", FadeRecord{{{"intensity", 60}}, 0.0, 1.0});
    ScriptedInput input;

    EXPECT_TRUE(b.build(UniverseSet{}, false, input, 5.0).empty());
    LocalFrames out = b.build(UniverseSet{2, 9}, false, input, 5.0);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out.at(9), Frame{});
    EXPECT_EQ(out.at(2)[0], 0) << "the fade is over: nothing is emitted in the build that ends it";
    EXPECT_EQ(b.fades().count("B"), 0u);
    EXPECT_EQ(b.fades().count("A"), 1u) << "a fixture outside the targets keeps its fade";

    // Patch changes drop the fades and last outputs of fixtures that left, and keep the others'.
    b.set_show_mode(false, "standalone", {});
    b.build(std::nullopt, false, input, 5.0);
    b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "spot", "patch_universe": 4}])"));
    EXPECT_EQ(b.fades().count("A"), 1u);
    EXPECT_FALSE(b.last_output("A").empty());
    EXPECT_TRUE(b.last_output("B").empty());
    // A fade that an output build (not yet taken in) found over leaves with the next patch, in the
    // patch's one publication.
    b.set_show_mode(true, "standalone", allow({"intensity"}));
    b.start_fade("A", FadeRecord{{{"intensity", 40}}, 10.0, 1.0});
    b.build_from(*b.inputs(), std::nullopt, false, input, 20.0);
    const std::uint64_t published = b.publications();
    b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "spot", "patch_universe": 3}])"));
    EXPECT_EQ(b.publications(), published + 1);
    EXPECT_TRUE(b.fades().empty());
    EXPECT_FALSE(b.inputs()->fades->count("A"));

    b.set_patch(Value::object());
    EXPECT_TRUE(b.fades().empty());
    EXPECT_TRUE(b.last_output("A").empty());
}

// Inside an operation a build sees the inputs from before it while the main thread's own reads see
// each intake at once; the end of the outermost publishes, once, the state the intakes left, as the
// same intakes made one by one would; an operation that changes nothing publishes nothing.
TEST(EngineFrameBuilder, AnOperationReachesTheBuildsWholeWhenTheOutermostEnds)
{
    FrameBuilder held;
    FrameBuilder plain;
    int hooked = 0;
    held.set_publication_hook([&] { ++hooked; });
    const Value first = patch_of(R"([{"fixture_id": "A", "fixture_type_id": "spot", "patch_universe": 1}])");
    for (FrameBuilder* b : {&held, &plain}) {
        b->set_catalog(catalog_with({{"spot", spot_catalog_entry()}}));
        b->set_patch(first);
        b->set_fixture_controls(controls(200, 0x1234, 50));
    }
    ScriptedInput input;
    const LocalFrames before = held.build_from(*held.inputs(), std::nullopt, false, input, 0.0);
    const auto published = held.inputs();
    const std::uint64_t count = held.publications();
    hooked = 0;

    // A show of another shape: A elsewhere, B new, owned, dimmed, in show mode, B fading.
    const Value moved = patch_of(R"([{"fixture_id": "A", "fixture_type_id": "spot", "patch_universe": 1,
                                      "patch_channel": 101},
                                     {"fixture_id": "B", "fixture_type_id": "spot", "patch_universe": 2}])");
    Value next = controls(100, 0x4321, 7);
    next["B"] = next["A"];
    const auto intakes = [&](FrameBuilder& b) {
        b.set_patch(moved);
        b.set_fixture_controls(next);
        b.set_fixture_ownership(Value{{"A", "tracked"}, {"B", "idle"}});
        b.set_mask_attenuation(Value{{"A", 0.5}});
        b.set_show_mode(true, "standalone", allow({"intensity", "pan"}));
        b.start_fade("B", FadeRecord{{{"intensity", 40}}, 3.0, 2.0});
    };
    held.begin_operation();
    held.begin_operation();
    intakes(held);
    EXPECT_EQ(held.inputs(), published) << "a build still reads the inputs from before the operation";
    EXPECT_EQ(held.publications(), count);
    EXPECT_EQ(held.build_from(*held.inputs(), std::nullopt, false, input, 0.0), before);
    EXPECT_EQ(held.fixture_universes().at("B"), 2) << "the main thread reads each intake at once";
    EXPECT_EQ(held.fades().at("B").start_time, 3.0) << "a fade keeps the time it was started at";
    EXPECT_TRUE(held.show_mode_enabled());
    held.end_operation();
    EXPECT_EQ(held.inputs(), published) << "only the outermost end publishes";
    held.end_operation();
    EXPECT_EQ(held.publications(), count + 1);
    EXPECT_EQ(hooked, 1);

    intakes(plain);
    const LocalFrames after = held.build_from(*held.inputs(), std::nullopt, false, input, 4.0);
    EXPECT_EQ(after, plain.build_from(*plain.inputs(), std::nullopt, false, input, 4.0));
    EXPECT_NE(after, before);

    held.begin_operation();
    held.set_mask_attenuation(Value{{"A", 0.5}});
    held.set_fixture_controls(next);
    held.end_operation();
    EXPECT_EQ(held.publications(), count + 1) << "nothing changed, nothing published";
    EXPECT_EQ(hooked, 1);
}

// Both builders take in the spot catalog, the patch and the first controls; the first builds once.
void took_in_and_built(FrameBuilder& updated, FrameBuilder& whole, const Value& patch, const Value& first,
                       ScriptedInput& input)
{
    for (FrameBuilder* b : {&updated, &whole}) {
        b->set_catalog(catalog_with({{"spot", spot_catalog_entry()}}));
        b->set_patch(patch);
        b->set_fixture_controls(first);
    }
    updated.build(std::nullopt, false, input, 0.0);
}

// A patched twice (on universes 1 and 2), B and C once.
Value a_twice_b_and_c()
{
    return patch_of(R"([
        {"fixture_id": "A", "fixture_type_id": "spot", "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": "B", "fixture_type_id": "spot", "patch_universe": 1, "patch_channel": 11},
        {"fixture_id": "C", "fixture_type_id": "spot", "patch_universe": 2, "patch_channel": 1},
        {"fixture_id": "A", "fixture_type_id": "spot", "patch_universe": 2, "patch_channel": 21}])");
}

// An update of named fixtures against the same builder given the whole map it should end up with:
// A (patched twice), B and C are patched, Z is not.
TEST(EngineFrameBuilder, UpdatingNamedFixturesEndsAsTheWholeMapWouldAndLeavesTheOthers)
{
    const Value patch = a_twice_b_and_c();
    const Value base = Value::parse(R"({
        "A": {"attrs": {"intensity": {"value": 10}, "pan": {"value": 4369}, "color": {"value": 1}}},
        "B": {"attrs": {"intensity": {"value": 20}, "tilt": {"value": 8738}}},
        "C": {"attrs": {"intensity": {"value": 30}, "pan": {"value": 13107}}}})");
    using Edit = std::function<void(Value&)>;
    struct Case {
        const char* what;
        Edit before;  // the map first taken in, from base
        Edit after;   // the caller's map at the update, from the first
        std::vector<std::string> ids;
    };
    const Edit none = [](Value&) {};
    const Case cases[] = {
        {"a value", none, [](Value& m) { m["A"]["attrs"]["pan"]["value"] = 0x4444; }, {"A"}},
        {"attributes dropped and added", none,
         [](Value& m) { m["A"]["attrs"] = Value::parse(R"({"intensity": {"value": 10}, "tilt": {"value": 21845}})"); },
         {"A"}},
        {"attributes reordered", none,
         [](Value& m) {
             m["A"]["attrs"] = Value::parse(R"({"color": {"value": 1}, "pan": {"value": 4369}, "intensity": {"value": 11}})");
         },
         {"A"}},
        {"a fixture new to the map", [](Value& m) { m.erase("B"); },
         [](Value& m) { m["B"]["attrs"]["intensity"]["value"] = 40; }, {"B"}},
        {"a fixture gone from the map", none, [](Value& m) { m.erase("C"); }, {"C"}},
        {"an entry without attributes", none, [](Value& m) { m["A"] = Value{{"attrs", 5}}; }, {"A"}},
        {"an unpatched fixture", none, [](Value& m) { m["Z"]["attrs"]["pan"]["value"] = 9; }, {"Z"}},
        {"a change the caller did not name", none,
         [](Value& m) {
             m["A"]["attrs"]["pan"]["value"] = 0x4444;
             m["B"]["attrs"]["intensity"]["value"] = 99;
         },
         {"A"}},
        {"names repeated and unchanged", none, [](Value& m) { m["A"]["attrs"]["intensity"]["value"] = 12; },
         {"B", "A", "B"}},
        {"a map that is none", none, [](Value& m) { m = Value(); }, {"A"}},
        // Not where the builder's own order would have it: found all the same.
        {"entries in another order",
         none,
         [](Value& m) {
             Value reordered = Value::object();
             for (const char* id : {"C", "A", "B"})
                 reordered[id] = m[id];
             reordered["B"]["attrs"]["pan"]["value"] = 0x1234;
             reordered["C"]["attrs"]["intensity"]["value"] = 3;
             m = reordered;
         },
         {"B", "C"}},
        {"a new fixture not at the end", [](Value& m) { m.erase("A"); },
         [](Value& m) {
             Value reordered = Value::object();
             reordered["A"]["attrs"]["pan"]["value"] = 0x2222;
             for (const char* id : {"B", "C"})
                 reordered[id] = m[id];
             m = reordered;
         },
         {"A"}},
        {"from no controls at all", [](Value& m) { m = Value::object(); },
         [](Value& m) { m["C"]["attrs"]["pan"]["value"] = 7; }, {"C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value first = base;
        c.before(first);
        Value now = first;
        c.after(now);
        // What the update should leave: the first map with the named entries taken from the caller's.
        Value expected = first;
        for (const std::string& id : c.ids) {
            if (now.is_object() && now.contains(id))
                expected[id] = now[id];
            else
                expected.erase(id);
        }

        FrameBuilder updated;
        FrameBuilder whole;
        ScriptedInput input;
        took_in_and_built(updated, whole, patch, first, input);
        updated.update_fixture_controls(now, c.ids);
        whole.set_fixture_controls(expected);

        const auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(updated.build(std::nullopt, false, input, 0.0), whole.build(std::nullopt, false, input, 0.0));
            EXPECT_EQ(updated.controlled_universes(), whole.controlled_universes());
            for (const char* id : {"A", "B", "C"})
                EXPECT_EQ(updated.last_output(id), whole.last_output(id)) << id;
        };
        check("after the update");
        // The whole map again, one value moved back and one moved on: the updated builder must know
        // what it holds to take it in.
        Value next = expected;
        if (next.contains("A") && next["A"]["attrs"].is_object())
            next["A"]["attrs"]["intensity"]["value"] = 10;
        next["C"]["attrs"]["pan"]["value"] = 1234;
        updated.set_fixture_controls(next);
        whole.set_fixture_controls(next);
        check("after the next whole map");
    }
}

// Pan and tilt handed over with their values (and other attributes' with them) against the same
// builder given the whole map: the place given may be stale, and a fixture held without every
// attribute named (or not held) takes its entry, in the same publication.
TEST(EngineFrameBuilder, PanAndTiltWithTheirValuesEndAsTheWholeMapWould)
{
    const Value patch = patch_of(R"([
        {"fixture_id": "A", "fixture_type_id": "spot", "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": "B", "fixture_type_id": "spot", "patch_universe": 1, "patch_channel": 11},
        {"fixture_id": "C", "fixture_type_id": "spot", "patch_universe": 2, "patch_channel": 1},
        {"fixture_id": "D", "fixture_type_id": "spot", "patch_universe": 2, "patch_channel": 11}])");
    const Value first = Value::parse(R"({
        "A": {"attrs": {"intensity": {"value": 10}, "pan": {"value": 4369}, "tilt": {"value": 1}}},
        "B": {"attrs": {"intensity": {"value": 20}, "tilt": {"value": 8738}}},
        "C": {"attrs": {"pan": {"value": 13107}, "intensity": {"value": 30}, "tilt": {"value": 2}}}})");
    struct Write {
        std::size_t at;
        std::string id;
        std::int64_t pan;
        std::int64_t tilt;
        std::vector<std::pair<std::string, std::int64_t>> others = {};
    };
    struct Case {
        const char* what;
        std::vector<Write> writes;
    };
    const Case cases[] = {
        {"each at its place", {{0, "A", 0x1111, 0x2222}, {2, "C", 0x3333, 0x4444}}},
        {"places gone stale", {{2, "A", 0x1111, 0x2222}, {9, "C", 0x3333, 0x4444}}},
        {"values as they were", {{0, "A", 4369, 1}}},
        {"held without a pan", {{1, "B", 0x5555, 0x6666}, {0, "A", 7, 8}}},
        {"not held at all", {{3, "D", 0x7777, 0x0101}}},
        {"with another attribute held", {{0, "A", 0x1111, 0x2222, {{"intensity", 99}}}, {2, "C", 3, 4}}},
        {"with an attribute not held", {{2, "C", 0x3333, 0x4444, {{"intensity", 40}, {"color", 77}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The caller's map: its entries with the values written into them.
        Value now = first;
        for (const Write& w : c.writes) {
            now[w.id]["attrs"]["pan"]["value"] = w.pan;
            now[w.id]["attrs"]["tilt"]["value"] = w.tilt;
            for (const auto& [name, value] : w.others)
                now[w.id]["attrs"][name]["value"] = value;
        }
        std::vector<FrameBuilder::PanTiltWrite> writes;
        for (const Write& w : c.writes)
            writes.push_back({w.at, &w.id, w.pan, w.tilt, w.others.empty() ? nullptr : &w.others});

        FrameBuilder updated;
        FrameBuilder whole;
        ScriptedInput input;
        took_in_and_built(updated, whole, patch, first, input);
        const std::uint64_t published = updated.publications();
        updated.update_pan_tilt(now, writes);
        EXPECT_LE(updated.publications() - published, 1u) << "a build sees the whole move or none of it";
        whole.set_fixture_controls(now);
        EXPECT_EQ(updated.build(std::nullopt, false, input, 0.0), whole.build(std::nullopt, false, input, 0.0));
        for (const char* id : {"A", "B", "C", "D"})
            EXPECT_EQ(updated.last_output(id), whole.last_output(id)) << id;
        // The next whole map finds what the builder holds as the map had it.
        now["A"]["attrs"]["intensity"]["value"] = 11;
        updated.set_fixture_controls(now);
        whole.set_fixture_controls(now);
        EXPECT_EQ(updated.build(std::nullopt, false, input, 0.0), whole.build(std::nullopt, false, input, 0.0));
    }
}

// Mask factors handed over by fixture against the same builder given the whole map: a fixture
// patched twice takes its factor on both; one not held leaves every factor as it was and says so.
TEST(EngineFrameBuilder, MaskFactorsByFixtureEndAsTheWholeMapWould)
{
    const Value patch = a_twice_b_and_c();
    const Value controls = Value::parse(R"({
        "A": {"attrs": {"intensity": {"value": 200}}},
        "B": {"attrs": {"intensity": {"value": 200}}},
        "C": {"attrs": {"intensity": {"value": 200}}}})");
    const Value first{{"A", 0.0}, {"B", 0.5}, {"C", 0.25}};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, double>> changed;
        bool held;
    };
    const Case cases[] = {
        {"one factor", {{"B", 0.75}}, true},
        {"a fixture patched twice", {{"A", 0.5}}, true},
        {"factors as they were", {{"A", 0.0}, {"C", 0.25}}, true},
        {"one fixture twice, the last wins", {{"C", 0.1}, {"C", 0.9}}, true},
        {"one not held", {{"B", 0.1}, {"Z", 0.5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameBuilder updated;
        FrameBuilder whole;
        ScriptedInput input;
        took_in_and_built(updated, whole, patch, controls, input);
        for (FrameBuilder* b : {&updated, &whole})
            b->set_mask_attenuation(first);
        Value now = first;
        for (const auto& [id, factor] : c.changed)
            now[id] = factor;
        EXPECT_EQ(updated.update_mask_attenuation(c.changed), c.held);
        whole.set_mask_attenuation(c.held ? now : first);
        EXPECT_EQ(updated.build(std::nullopt, false, input, 0.0), whole.build(std::nullopt, false, input, 0.0));
        // The next whole map finds what the builder holds as the map had it.
        now = first;
        now["B"] = 0.2;
        updated.set_mask_attenuation(now);
        whole.set_mask_attenuation(now);
        EXPECT_EQ(updated.build(std::nullopt, false, input, 0.0), whole.build(std::nullopt, false, input, 0.0));
    }
}

TEST(EngineFrameBuilder, ConsoleValuesOfAFixture)
{
    FrameBuilder b;
    b.set_catalog(catalog_with({{"spot", spot_catalog_entry()}}));
    b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "spot", "mode_name": "Nope", "patch_universe": 2,
                              "patch_channel": 1}])"));
    b.set_show_mode(false, "merge", allow({"pan", "intensity"}));
    ScriptedInput input;
    Frame console{};
    console[0] = 7;
    console[1] = 1;
    console[2] = 2;
    input.frames[2] = console;
    EXPECT_EQ(b.input_logical("A", true, input), (LogicalValues{{"intensity", 7}, {"pan", 258}}));
    EXPECT_TRUE(b.input_logical("A", false, input).empty());
    EXPECT_TRUE(b.input_logical("Z", true, input).empty());
    b.set_show_mode(false, "Merge", allow({"pan"}));
    EXPECT_TRUE(b.input_logical("A", true, input).empty());
}

// Patch channels at the ends of what can reach the frame and beyond, to the ends of the 64-bit range,
// with dim at offset 512 and pan at 1/2, in a merge fade read halfway (eased 0.75) from 0 toward the
// console. Only the offsets that land on the frame are read and written; the others read 0, in the
// fade as in the console readback, and every value is still recorded.
TEST(EngineFrameBuilder, PatchChannelsFarOutsideTheFrameNeitherWriteNorRead)
{
    const Value type = Value::parse(R"({"modes": [{"name": "M", "attributes": [
        {"attr": "dim", "coarse": 512}, {"attr": "pan", "coarse": 1, "fine": 2}]}]})");
    Frame console{};
    for (std::size_t i = 0; i < console.size(); ++i)
        console[i] = static_cast<std::uint8_t>(0x80 + i % 100);
    const auto fade_to = [](std::int64_t target) { return static_cast<std::int64_t>(std::nearbyint(0.75 * target)); };
    struct Case {
        std::int64_t channel;
        LogicalValues read;  // the console's values on the fixture's channels
    };
    const Case cases[] = {
        {std::numeric_limits<std::int64_t>::min(), {{"dim", 0}, {"pan", 0}}},
        {-511, {{"dim", 0}, {"pan", 0}}},
        {-510, {{"dim", console[0]}, {"pan", 0}}},
        {512, {{"dim", 0}, {"pan", console[511] << 8}}},
        {513, {{"dim", 0}, {"pan", 0}}},
        {std::numeric_limits<std::int64_t>::max(), {{"dim", 0}, {"pan", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        FrameBuilder b;
        b.set_catalog(catalog_with({{"t", type}}));
        Value patch = patch_of(R"([{"fixture_id": "A", "fixture_type_id": "t", "mode_name": "M"}])");
        patch["fixtures"][0]["patch_channel"] = c.channel;
        b.set_patch(patch);
        b.set_show_mode(true, "merge", allow({"dim", "pan"}));
        b.set_fixture_ownership(Value{{"A", "tracked"}});
        b.start_fade("A", FadeRecord{{{"dim", 0}, {"pan", 0}}, 100.0, 2.0});
        ScriptedInput input;
        input.frames[1] = console;
        const LocalFrames out = b.build(std::nullopt, true, input, 101.0);

        const LogicalValues faded = {{"dim", fade_to(c.read.at("dim"))}, {"pan", fade_to(c.read.at("pan"))}};
        Frame expected = console;
        if (c.channel == -510)
            expected[0] = static_cast<std::uint8_t>(faded.at("dim"));
        if (c.channel == 512)
            expected[511] = static_cast<std::uint8_t>(faded.at("pan") >> 8);
        EXPECT_EQ(out.at(1), expected);
        EXPECT_EQ(b.last_output("A"), faded);
        EXPECT_EQ(b.input_logical("A", true, input), c.read);
    }
}

// A type as a library file may hold it: beside pan on 1/2 every attribute has an offset outside
// 1..512, some at the ends of the 64-bit range. Tilt (fine 0) and zoom (coarse 0) keep 16 bits.
Value odd_offsets_type()
{
    return Value::parse(R"({"modes": [{"name": "Std", "channels": 4, "attributes": [
        {"attr": "pan", "coarse": 1, "fine": 2},
        {"attr": "tilt", "coarse": 3, "fine": 0},
        {"attr": "zoom", "coarse": 0, "fine": 4},
        {"attr": "dim", "coarse": -1},
        {"attr": "iris", "coarse": 513},
        {"attr": "focus", "coarse": 18446744073709551615},
        {"attr": "frost", "coarse": 9223372036854775807},
        {"attr": "gobo", "fine": -9223372036854775808}]}]})");
}

const char* const ODD_ATTRS[] = {"pan", "tilt", "zoom", "dim", "iris", "focus", "frost", "gobo"};

// An offset outside 1..512 is neither written nor read, in every regime: three such fixtures 4
// channels apart touch no channel but their own valid ones, a 16-bit attribute keeps its width and
// its remaining byte, the console reads 0 where an offset is missing (fade targets, console values),
// and every logical value is still recorded. Before, the offsets below 1 wrote into the fixture
// before, and those near the 64-bit limit overflowed the channel sum.
TEST(EngineFrameBuilder, OffsetsOutsideTheFootprintAreNeitherWrittenNorRead)
{
    const LogicalValues controlled = {{"pan", 0x0A0B}, {"tilt", 0x0C0D}, {"zoom", 0x0E0F}, {"dim", 200},
                                      {"iris", 201},   {"focus", 202},   {"frost", 203},   {"gobo", 0x1234}};
    Frame console{};
    for (std::size_t i = 0; i < console.size(); ++i)
        console[i] = static_cast<std::uint8_t>(0x80 + i % 100);
    // Fixture n (0..2) starts at slot 4n; a fade from 0 read halfway through (eased 0.75).
    const auto fade_to = [](int target) { return static_cast<std::int64_t>(std::nearbyint(0.75 * target)); };
    enum Regime { Standalone, Merge, MergeFade };
    for (Regime regime : {Standalone, Merge, MergeFade}) {
        SCOPED_TRACE(regime);
        FrameBuilder b;
        b.set_catalog(catalog_with({{"odd", odd_offsets_type()}}));
        b.set_patch(patch_of(R"([{"fixture_id": "A", "fixture_type_id": "odd", "mode_name": "Std", "patch_channel": 1},
                                 {"fixture_id": "B", "fixture_type_id": "odd", "mode_name": "Std", "patch_channel": 5},
                                 {"fixture_id": "C", "fixture_type_id": "odd", "mode_name": "Std", "patch_channel": 9}])"));
        Value fc;
        for (const char* id : {"A", "B", "C"})
            for (const auto& [attr, v] : controlled)
                fc[id]["attrs"][attr]["value"] = v;
        b.set_fixture_controls(fc);
        b.set_show_mode(regime != Standalone, "merge", {std::begin(ODD_ATTRS), std::end(ODD_ATTRS)});
        b.set_fixture_ownership(Value{{"A", "tracked"}, {"B", "tracked"}, {"C", "tracked"}});
        if (regime == MergeFade) {
            LogicalValues zeros;
            for (const char* attr : ODD_ATTRS)
                zeros[attr] = 0;
            for (const char* id : {"A", "B", "C"})
                b.start_fade(id, FadeRecord{zeros, 100.0, 2.0});
        }
        ScriptedInput input;
        input.frames[1] = console;
        const LocalFrames out = b.build(std::nullopt, true, input, 101.0);

        // What fixture n records: its controls, or in the fade three quarters of the way to the
        // console's bytes on its valid offsets, 0 standing for each byte without one.
        const auto recorded = [&](std::size_t s) {
            if (regime != MergeFade)
                return controlled;
            return LogicalValues{{"pan", fade_to(console[s] << 8 | console[s + 1])},
                                 {"tilt", fade_to(console[s + 2] << 8)},
                                 {"zoom", fade_to(console[s + 3])},
                                 {"dim", 0},
                                 {"iris", 0},
                                 {"focus", 0},
                                 {"frost", 0},
                                 {"gobo", 0}};
        };
        Frame expected = regime == Standalone ? Frame{} : console;
        for (std::size_t s : {0u, 4u, 8u}) {
            const LogicalValues v = recorded(s);
            expected[s] = static_cast<std::uint8_t>(v.at("pan") >> 8);
            expected[s + 1] = static_cast<std::uint8_t>(v.at("pan") & 255);
            expected[s + 2] = static_cast<std::uint8_t>(v.at("tilt") >> 8);
            expected[s + 3] = static_cast<std::uint8_t>(v.at("zoom") & 255);
        }
        EXPECT_EQ(out.at(1), expected);
        EXPECT_EQ(b.last_output("B"), recorded(4));
    }

    FrameBuilder b;
    b.set_catalog(catalog_with({{"odd", odd_offsets_type()}}));
    b.set_patch(patch_of(R"([{"fixture_id": "B", "fixture_type_id": "odd", "patch_channel": 5}])"));
    b.set_show_mode(false, "merge", {std::begin(ODD_ATTRS), std::end(ODD_ATTRS)});
    ScriptedInput input;
    input.frames[1] = console;
    EXPECT_EQ(b.input_logical("B", true, input), (LogicalValues{{"pan", console[4] << 8 | console[5]},
                                                                {"tilt", console[6] << 8},
                                                                {"zoom", console[7]},
                                                                {"dim", 0},
                                                                {"iris", 0},
                                                                {"focus", 0},
                                                                {"frost", 0},
                                                                {"gobo", 0}}));
}

}  // namespace
