/*
 * Checks how a fixture map in JSON becomes a FixtureDef record, how the record is written back,
 * and how ids and attribute names are made from free text. The reader tests put one attribute or
 * mode into a minimal map with with_attr and with_mode, run it through FixtureDef::from_dict and
 * look at the first mode or attribute that comes out. Names are repaired and numbers converted
 * where the tables show a result; input that cannot be converted or has the wrong shape must throw
 * bl::DataError. The to_dict tests work the other way, and the last tests call the name functions
 * directly.
 */
#include "core/errors.h"
#include "core/fixture_builder/names.h"
#include "core/fixture_builder/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace json = bl::json;
namespace fb = bl::fixture_builder;
using fb::AttrDef;
using fb::FixtureDef;
using fb::ModeDef;
using json::Value;

namespace {

// Declared ahead because with_attr, which comes first, builds on it.
Value with_mode(const Value& mode);

// A fixture map with one mode holding one attribute map.
Value with_attr(const Value& attr)
{
    // Value::array keeps the single attribute inside a list. The outer braces become an object
    // because each inner pair starts with text.
    return with_mode(Value{{"name", "A"}, {"channels", 4}, {"attributes", Value::array({attr})}});
}

Value with_mode(const Value& mode)
{
    Value raw = Value::object();
    raw["model"] = "M";
    // The map carries neither an id nor a manufacturer, so tests that use it depend only on the
    // mode they pass in.
    raw["modes"] = Value::array({mode});
    return raw;
}

// The reference points into f. With a temporary record it lasts only to the end of the full
// expression, so tests that need the attribute longer copy it. at() throws if the reader dropped
// the mode or attribute, which fails the test instead of reading past the end.
const AttrDef& only_attr(const FixtureDef& f) { return f.modes.at(0).attrs.at(0); }

}  // namespace

// A name that is valid once trimmed is kept, so " Pan " gives "Pan". Otherwise it is lower-cased
// and its unusable characters become underscores: "Dimmer (fine)" gives "dimmer_fine", with
// nothing left over from the closing bracket. A leading digit gets a prefix, as in "attr_3d", and
// a name with nothing usable left becomes "attr".
TEST(FixtureFromDict, RepairsAttributeNames)
{
    struct Case {
        const char* raw_json;  // the "attr" member, or "-" for none
        const char* expected;
    };
    const Case cases[] = {
        {R"(" Pan ")", "Pan"},  // accepted names keep their letter case
        {R"("Color Wheel")", "color_wheel"},
        {R"("3D")", "attr_3d"},
        {R"("gobo/rot")", "gobo/rot"},
        {R"("zoom-fine")", "zoom-fine"},
        {R"("a\\b")", "a\\b"},
        {R"j("Dimmer (fine)")j", "dimmer_fine"},
        {R"(5)", "attr_5"},
        {R"(null)", "attr"},
        {R"("")", "attr"},
        {R"("   ")", "attr"},
        {R"("--")", "attr"},
        {R"(false)", "attr"},
        {"-", "attr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw_json);
        Value attr = Value{{"coarse", 1}};
        // "-" is never parsed. It leaves the key out, so a missing name is tested apart from a
        // null one.
        if (std::string(c.raw_json) != "-")
            attr["attr"] = Value::parse(c.raw_json);
        EXPECT_EQ(only_attr(FixtureDef::from_dict(with_attr(attr))).attr, c.expected);
    }
}

// JSON numbers are cut toward zero, so 7.9 gives 7 and -7.9 gives -7. Text must itself be a whole
// number, with an optional sign and surrounding spaces, so "7.5" in quotes is refused although the
// bare number would be cut. Null means absent, but empty text is an error.
TEST(FixtureFromDict, ConvertsOffsetsAndDefaultsLikeWholeNumbers)
{
    struct Case {
        const char* raw_json;
        std::optional<std::int64_t> expected;
    };
    const Case good[] = {
        {"7", 7},    {"\"7\"", 7}, {"7.9", 7},       {"-0.5", 0},     {"-7.9", -7},
        {"true", 1}, {"false", 0}, {"\" -3 \"", -3}, {"\"+12\"", 12}, {"null", std::nullopt},
    };
    // The three members share one set of conversion rules, so every case runs against each of
    // them.
    for (const char* key : {"coarse", "fine", "default"}) {
        for (const auto& c : good) {
            SCOPED_TRACE(std::string(key) + " = " + c.raw_json);
            Value attr{{"attr", "pan"}};
            attr[key] = Value::parse(c.raw_json);
            const AttrDef a = only_attr(FixtureDef::from_dict(with_attr(attr)));
            // Picks the member that belongs to the key under test. All three have the same type,
            // so got refers straight into a, which outlives it.
            const auto& got = std::string(key) == "coarse" ? a.coarse
                              : std::string(key) == "fine" ? a.fine
                                                           : a.default_;
            EXPECT_EQ(got, c.expected);
        }
        for (const char* bad : {"\"7.5\"", "\"\"", "\"seven\"", "\"5 5\"", "[1]", "{}"}) {
            SCOPED_TRACE(std::string(key) + " = " + bad);
            Value attr{{"attr", "pan"}};
            attr[key] = Value::parse(bad);
            EXPECT_THROW(FixtureDef::from_dict(with_attr(attr)), bl::DataError);
        }
    }
    // A missing key is absent, like null.
    const AttrDef a = only_attr(FixtureDef::from_dict(with_attr(Value{{"attr", "pan"}})));
    // The parentheses around the braced record are needed: without them the macro would split its
    // argument at the commas.
    EXPECT_EQ(a, (AttrDef{"pan", std::nullopt, std::nullopt, std::nullopt}));
}

// Modes and attributes are counted from 1 in the message. The bad offset sits in the second
// attribute, behind a good one, so a count from 0 or a fixed position would show.
TEST(FixtureFromDict, ConversionErrorNamesTheMemberAndPlace)
{
    Value raw = with_mode(Value{{"name", "A"},
                                {"attributes", Value::array({Value{{"attr", "pan"}, {"coarse", 1}},
                                                             Value{{"attr", "tilt"}, {"coarse", "7.5"}}})}});
    try {
        FixtureDef::from_dict(raw);
        // Reached only if nothing was thrown. It marks the failure and leaves the test.
        FAIL() << "no error";
    } catch (const bl::DataError& e) {
        EXPECT_STREQ(e.what(), "Invalid whole number for 'coarse' (mode 1, attribute 2): '7.5'");
    }
}

// The footprint is the largest of 1, the declared count and the highest coarse or fine offset.
// With 2 declared, pan coarse on 12 and tilt fine on 3, the result is 12; with 20 declared and 3
// in use it stays 20.
TEST(FixtureFromDict, FootprintIsAtLeastOneAndTheHighestOffsetInUse)
{
    struct Case {
        const char* mode_json;
        std::int64_t expected;
    };
    const Case cases[] = {
        {R"({"channels": 0})", 1},
        {R"({"channels": -4})", 1},
        {R"({})", 1},
        {R"({"channels": "16"})", 16},
        {R"({"channels": 16.7})", 16},
        // A declared count below the channels the attributes drive would let the patch put another
        // fixture over them.
        {R"({"channels": 4, "attributes": [{"attr": "pan", "coarse": 1, "fine": 9}]})", 9},
        {R"({"channels": 2, "attributes": [{"attr": "pan", "coarse": 12}, {"attr": "tilt", "fine": 3}]})", 12},
        {R"({"attributes": [{"attr": "pan", "coarse": 3}]})", 3},
        {R"({"channels": 20, "attributes": [{"attr": "pan", "coarse": 3}]})", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode_json);
        EXPECT_EQ(FixtureDef::from_dict(with_mode(Value::parse(c.mode_json))).modes.at(0).channels, c.expected);
    }
    // A null count is an error, although a missing one gives 1. Offsets differ here: for them null
    // is the same as missing.
    EXPECT_THROW(FixtureDef::from_dict(with_mode(Value{{"channels", nullptr}})), bl::DataError);
    try {
        FixtureDef::from_dict(with_mode(Value{{"channels", "3.5"}}));
        ADD_FAILURE() << "no error";
    } catch (const bl::DataError& e) {
        // A mode's own member is placed by the mode number alone, with no attribute part.
        EXPECT_STREQ(e.what(), "Invalid whole number for 'channels' (mode 1): '3.5'");
    }
}

// Mode names are kept with their spaces, while the manufacturer, model and id are trimmed. A
// missing mode name becomes "Default", but a null one is turned into the text "None".
TEST(FixtureFromDict, ReadsModesAndFixtureTexts)
{
    // Attributes only under "attrs" are not read.
    EXPECT_TRUE(FixtureDef::from_dict(with_mode(Value::parse(R"({"attrs": [{"attr": "pan", "coarse": 1}]})")))
                    .modes.at(0)
                    .attrs.empty());

    struct NameCase {
        const char* mode_json;
        const char* expected;
    };
    // Each item names its type, because auto cannot deduce the element type from plain nested
    // braces.
    for (const auto& c : {NameCase{R"({})", "Default"}, NameCase{R"({"name": "  Basic "})", "  Basic "},
                          NameCase{R"({"name": 5})", "5"}, NameCase{R"({"name": null})", "None"}}) {
        SCOPED_TRACE(c.mode_json);
        EXPECT_EQ(FixtureDef::from_dict(with_mode(Value::parse(c.mode_json))).modes.at(0).name, c.expected);
    }

    struct FixtureCase {
        const char* raw_json;
        const char* id;
        const char* manufacturer;
        const char* model;
    };
    // An id that is not blank is trimmed and used as it is, so " My Spot " keeps its capitals. A
    // blank or missing one is built from the manufacturer and model after their own defaults:
    // "Acme" with an empty model gives model "Fixture" and id "acme_fixture". A no-break space is
    // trimmed like an ordinary one.
    const FixtureCase cases[] = {
        {R"({})", "fixture", "", "Fixture"},
        {R"({"model": "   "})", "fixture", "", "Fixture"},
        {R"({"manufacturer": " Acme ", "model": " Spot "})", "acme_spot", "Acme", "Spot"},
        {R"({"fixture_type_id": " My Spot ", "model": "X"})", "My Spot", "", "X"},
        {R"({"fixture_type_id": "", "manufacturer": "Acme", "model": ""})", "acme_fixture", "Acme", "Fixture"},
        {R"j({"fixture_type_id": "  ", "manufacturer": "Acme Lighting", "model": "Spot 1200 (Pro)"})j",
         "acme_lighting_spot_1200_pro", "Acme Lighting", "Spot 1200 (Pro)"},
        {R"({"manufacturer": 7, "model": true})", "7_true", "7", "True"},
        {"{\"model\": \"\\u00a0Wash\\u00a0\"}", "wash", "", "Wash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw_json);
        const FixtureDef f = FixtureDef::from_dict(Value::parse(c.raw_json));
        EXPECT_EQ(f.fixture_type_id, c.id);
        EXPECT_EQ(f.manufacturer, c.manufacturer);
        EXPECT_EQ(f.model, c.model);
        EXPECT_TRUE(f.modes.empty());
    }
    // Empty-like "modes" give no modes; unknown keys are ignored.
    for (const char* modes : {"null", "false", "0", "[]", "\"\"", "{}"}) {
        SCOPED_TRACE(modes);
        Value raw = Value::parse(R"({"model": "M", "extra": {"x": 1}})");
        raw["modes"] = Value::parse(modes);
        EXPECT_TRUE(FixtureDef::from_dict(raw).modes.empty());
    }
}

// One bad item refuses the whole fixture, even after a good mode. A "modes" value that is not a
// list is refused once it holds something, whereas an empty object or empty text counts as no
// modes.
TEST(FixtureFromDict, RefusesMapsOfTheWrongShape)
{
    const char* bad[] = {
        R"([])",
        R"("fixture")",
        R"({"modes": {"name": "A"}})",
        R"({"modes": "abc"})",
        R"({"modes": [1]})",
        R"({"modes": [{"name": "A"}, []]})",
        R"({"modes": [{"attributes": {"attr": "pan"}}]})",
        R"({"modes": [{"attributes": ["pan"]}]})",
        R"({"modes": [{"attributes": [{"attr": "pan", "coarse": {}}]}]})",
    };
    for (const char* raw : bad) {
        SCOPED_TRACE(raw);
        EXPECT_THROW(FixtureDef::from_dict(Value::parse(raw)), bl::DataError);
    }
}

// The writer repairs nothing: "Basic" drives channel 3 and is still written with its 0 channels.
// Absent numbers appear as null instead of being left out.
TEST(FixtureToDict, WritesTheFixtureMapInItsKeyOrder)
{
    const FixtureDef f{
        "acme_spot",
        "Acme",
        "Spot",
        {ModeDef{"Basic", 0, {AttrDef{"pan", 1, 2, 128}, AttrDef{"tilt", 3, std::nullopt, std::nullopt}}},
         ModeDef{"Empty", 1, {}}}};
    EXPECT_EQ(
        json::dump(f.to_dict(), json::compact_form()),
        R"({"fixture_type_id":"acme_spot","manufacturer":"Acme","model":"Spot","modes":[)"
        R"({"name":"Basic","channels":0,"attributes":[{"attr":"pan","coarse":1,"fine":2,"default":128},)"
        R"({"attr":"tilt","coarse":3,"fine":null,"default":null}]},{"name":"Empty","channels":1,"attributes":[]}]})");
}

TEST(FixtureToDict, RoundTripsRecordsThatMeetTheReadersGuarantees)
{
    // Each value is one the reader leaves alone: a trimmed id, valid attribute names, and counts
    // that reach the highest offset, 12 and 3. Two attributes both named "attr" must survive as
    // separate entries.
    const FixtureDef f{
        "Acme Spot \u00dc",
        "Acme",
        "Spot",
        {ModeDef{"  Basic ", 12, {AttrDef{"Pan", 1, 2, 128}, AttrDef{"gobo/rot", 12, std::nullopt, 0}}},
         ModeDef{"Std", 3, {AttrDef{"attr", std::nullopt, 3, std::nullopt}, AttrDef{"attr", 1, std::nullopt, 7}}}}};
    EXPECT_EQ(FixtureDef::from_dict(f.to_dict()), f);
    // Goes through written text as well, so the non-ASCII letter in the id has to survive both
    // writing and parsing.
    EXPECT_EQ(FixtureDef::from_dict(json::parse(json::dump(f.to_dict(), json::ascii_file_form()))), f);
}

// A blank manufacturer is left out, but one made only of punctuation is not blank and becomes
// "fixture", hence "fixture_fixture". Letters and digits outside ASCII are kept and lower-cased,
// unlike in attribute names.
TEST(FixtureNames, BuildFixtureId)
{
    struct Case {
        const char* manufacturer;
        const char* model;
        const char* expected;
    };
    const Case cases[] = {
        {"Acme Lighting", "Spot 1200 (Pro)", "acme_lighting_spot_1200_pro"},
        {"", "Wash", "wash"},
        {"   ", "Wash", "wash"},
        {"Acme", "", "acme_fixture"},
        {"Acme", " \t ", "acme_fixture"},
        {"!!!", "???", "fixture_fixture"},
        {"", "", "fixture"},
        {"\u00dcn\u00f6", "X", "\u00fcn\u00f6_x"},
        {"__A__", "--b--", "a_b"},
        {"\u041b\u0443\u0447", "\u0662 Beam",
         "\u043b\u0443\u0447_\u0662_beam"},  // Cyrillic letters, an Arabic-Indic digit
        {"A\u00a0B", "C", "a_b_c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer) + " / " + c.model);
        EXPECT_EQ(fb::build_fixture_id(c.manufacturer, c.model), c.expected);
    }
    EXPECT_EQ(fb::_slug("  Hello, World!  "), "hello_world");
    EXPECT_EQ(fb::_slug(""), "fixture");
}

TEST(FixtureNames, AttributeNameFunctions)
{
    struct Case {
        const char* raw;
        const char* cleaned;  // clean_attr_input
        const char* norm;     // _norm_attr_name
        const char* safe;     // _safe_attr_name
    };
    // The columns get stricter from left to right. "2nd Gobo" first has its space joined, then is
    // lower-cased, then gets a prefix because a name may not start with a digit. "--" passes the
    // first step unchanged, is empty after the second and falls back to "attr".
    const Case cases[] = {
        {"  gobo  rot 2 ", "gobo_rot_2", "gobo_rot_2", "gobo_rot_2"},
        {"Color Wheel 2", "Color_Wheel_2", "color_wheel_2", "color_wheel_2"},
        {"Dimmer (fine)", "Dimmer_(fine)", "dimmer_fine", "dimmer_fine"},
        {"2nd Gobo", "2nd_Gobo", "2nd_gobo", "attr_2nd_gobo"},
        {"--", "--", "", "attr"},
        {"", "", "", "attr"},
        {"a\tb  c", "a\tb_c", "a_b_c", "a_b_c"},
        {"Caf\u00e9 Fx", "Caf\u00e9_Fx", "caf_fx", "caf_fx"},
        {"\u212a", "\u212a", "k", "k"},  // the Kelvin sign lower-cases to an ASCII k
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(fb::clean_attr_input(c.raw), c.cleaned);
        EXPECT_EQ(fb::_norm_attr_name(std::string_view(c.raw)), c.norm);
        EXPECT_EQ(fb::_safe_attr_name(c.raw), c.safe);
        // Whatever the raw text was, the safe name must satisfy the validity check.
        EXPECT_TRUE(fb::is_valid_attr_name(fb::_safe_attr_name(c.raw)));
    }
    // Null and 0 both count as no name, while other numbers are turned into text.
    EXPECT_EQ(fb::_norm_attr_name(Value(nullptr)), "");
    EXPECT_EQ(fb::_norm_attr_name(Value(0)), "");
    EXPECT_EQ(fb::_norm_attr_name(Value(12)), "12");
    EXPECT_EQ(fb::_norm_attr_name(Value(true)), "true");
}

TEST(FixtureNames, AttrNamePatternMatchesWholeNames)
{
    for (const char* ok : {"pan", "Pan", "a", "gobo/rot", "zoom-fine", "a\\b", "x_1", "Z9"}) {
        SCOPED_TRACE(ok);
        EXPECT_TRUE(fb::is_valid_attr_name(ok));
    }
    // The trailing line break guards against a pattern whose end also matches just before a final
    // newline.
    for (const char* bad : {"", "1pan", "_pan", "-x", "pan tilt", "pan\n", " pan", "a.b", "caf\u00e9", "\u00e9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(fb::is_valid_attr_name(bad));
    }
}
