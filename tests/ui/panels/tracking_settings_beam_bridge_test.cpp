// The beam calibration bridge on its own: stored beam data read into its normal form once and
// written back, the fit and its evaluation against values worked out here by hand, the refusals of
// a fit, and the calibration session with everything that must end it first (another fixture,
// zone or mode, a new mesh, a load).

#include "support/log_capture.h"
#include "ui/calibration/beam_calibration_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace bl::test {
namespace {

using json::Value;

const std::vector<home::MeshPoint> TRIANGLE{{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};

// The fixture controls map as the selected-fixture panel sends it.
Value live(const std::string& fx, const Value& values)
{
    Value attrs = Value::object();
    for (const auto& [attr, v] : values.items())
        attrs[attr] = Value{{"value", v}, {"invert", false}};
    return Value{{fx, {{"attrs", attrs}}}};
}

struct Beam {
    BeamCalibrationBridge b;
    std::vector<std::string> log;
    std::vector<std::string> alerts;

    Beam()
    {
        QObject::connect(&b, &BeamCalibrationBridge::beam_calibration_started, [this] { log.push_back("started"); });
        QObject::connect(&b, &BeamCalibrationBridge::beam_calibration_stopped, [this] { log.push_back("stopped"); });
        QObject::connect(&b, &BeamCalibrationBridge::selected_point_changed,
                         [this](int i) { log.push_back("point:" + std::to_string(i)); });
        QObject::connect(&b, &BeamCalibrationBridge::beam_restore_values_requested,
                         [this](const Value& v) { log.push_back("restore:" + v.dump()); });
        QObject::connect(&b, &BeamCalibrationBridge::alertRequested,
                         [this](const QString& t, const QString& body, const QString&) {
                             alerts.push_back(t.toStdString() + ": " + body.toStdString());
                         });
    }
    // Fixture `fx` in `mode` with the given caps on the mesh.
    void fixture(const std::string& fx, const char* mode, const Value& caps,
                 const std::vector<home::MeshPoint>& mesh = TRIANGLE)
    {
        b.set_mesh_points(mesh);
        b.set_active_fixture(fx, "", caps);
        b.set_mode(mode);
    }
    // A whole session: each point selected in turn and the fixture set to its values there.
    void record(const std::string& fx, const std::vector<Value>& per_point)
    {
        b.startStopCalibration();
        ASSERT_TRUE(b.is_beam_calibrating());
        for (std::size_t i = 0; i < per_point.size(); ++i) {
            b.on_point_clicked(static_cast<int>(i));
            b.on_fixture_values_changed(live(fx, per_point[i]));
        }
        b.startStopCalibration();
        ASSERT_FALSE(b.is_beam_calibrating());
    }
    Value saved(const std::string& fx) { return b.get_save_data().value(fx, Value()); }
};

TEST(BeamCalibrationData, StoredBeamDataIsReadIntoItsNormalFormOnceAndWrittenBackSo)
{
    LogCapture logs;
    Beam beam;
    beam.b.load_save_data(Value::parse(R"({
        "A": {"mode": " IRIS ", "attr_max": {" Iris ": "300", "zoom": 0, "focus": "wide"},
              "calib_data": {"0": {"Iris": 12.9, "zoom": "x"}, "-1": {"iris": 5}, "a": {}, "2": [1, 2],
                             " 3 ": {"iris": 7}, "+3": {"iris": 8}, "4": {"iris": null}},
              "completed": "false", "extra": 1},
        "B": {"mode": "Zoom + Focus", "attr_max": {"zoom": 255}, "calib_data": {"1": {"zoom": 4}}, "completed": 0},
        "C": [1, 2],
        "7": {}})"));
    const Value want = Value::parse(R"({
        "A": {"mode": "iris", "attr_max": {"iris": 300}, "calib_data": {"0": {"iris": 12}, "3": {"iris": 8}},
              "completed": true},
        "B": {"mode": "off", "attr_max": {"zoom": 255}, "calib_data": {"1": {"zoom": 4}}, "completed": false},
        "7": {"mode": "off", "attr_max": {}, "calib_data": {}, "completed": false}})");
    EXPECT_EQ(beam.b.get_save_data(), want);
    EXPECT_EQ(beam.b.get_save_data(), want) << "reading changes nothing";
    EXPECT_EQ(logs.matching("Cannot parse beam attr_max for key 'focus': 'wide'").size(), 1u);
    EXPECT_EQ(logs.matching("Cannot parse beam calib_data key 'a' as int").size(), 1u);
    EXPECT_EQ(logs.matching("Cannot parse beam calib_data value for attr 'zoom': 'x'").size(), 1u);
    EXPECT_EQ(logs.matching("Cannot parse beam calib_data value for attr 'iris': None").size(), 1u);

    // The empty row of point 4 is kept in the store (it counts for "off") but not written.
    beam.b.set_mesh_points({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}});
    beam.b.load_save_data(Value::parse(R"({"A": {"mode": "iris", "calib_data": {"0": {"iris": 1}, "4": {}}}})"));
    EXPECT_EQ(beam.b.get_beam_status("A").done, 1);
    EXPECT_EQ(beam.saved("A")["calib_data"], Value::parse(R"({"0": {"iris": 1}})"));

    // A section that is no map leaves no record behind.
    beam.b.load_save_data(Value::array({1}));
    EXPECT_EQ(beam.b.get_save_data(), Value::object());
    EXPECT_EQ(beam.b.get_beam_status("A").mode, "off");
}

TEST(BeamCalibrationData, ModesAndMaximaFollowTheFixtureAndAModeChangeDropsOnlyWhatBelongsToTheOldOne)
{
    Beam beam;
    beam.b.set_mesh_points(TRIANGLE);
    beam.b.set_active_fixture("A", "Spot", Value::parse(R"({" Iris ": 65535, "zoom": 0, "focus": "abc"})"));
    beam.b.load_save_data(Value::parse(R"({"A": {"mode": "iris", "attr_max": {"zoom": 1000, "iris": 255},
        "calib_data": {"0": {"iris": 1}, "1": {"iris": 2}, "2": {"iris": 3}}, "completed": true}})"));
    EXPECT_TRUE(beam.b.get_beam_status("A").computed) << "a completed record is fitted on load";

    beam.b.set_mode("off");
    EXPECT_EQ(beam.saved("A")["calib_data"].size(), 3u) << "off keeps the values";
    beam.b.set_mode("iris");
    EXPECT_EQ(beam.saved("A")["attr_max"], Value::parse(R"({"zoom": 1000, "iris": 65535})"));
    EXPECT_FALSE(beam.b.get_beam_status("A").computed) << "no fit of the mode before";
    beam.b.evaluate_beam_values("A", 0.2, 0.2);
    EXPECT_TRUE(beam.b.get_beam_status("A").computed) << "fitted again from the values kept";
    beam.b.set_mode("zoom_focus");
    EXPECT_EQ(beam.saved("A"), Value::parse(R"({"mode": "zoom_focus", "attr_max": {"zoom": 1000, "iris": 65535,
        "focus": 255}, "calib_data": {}, "completed": false})"));
    EXPECT_FALSE(beam.b.get_beam_status("A").computed);

    // Without a fixture nothing is created.
    beam.b.set_active_fixture("", "", Value());
    beam.b.set_mode("iris");
    EXPECT_EQ(beam.b.get_save_data().size(), 1u);
}

// The fit over three points evaluated where the answer can be worked out by hand: inside the
// triangle by its barycentric weights, outside from the nearest edge, rounded half to even.
TEST(BeamCalibrationFit, EvaluatedValuesAreTheHandWorkedBlendOfTheRecordedValues)
{
    Beam beam;
    beam.fixture("A", "iris", Value{{"iris", 255}});
    beam.record("A", {Value{{"iris", 0}}, Value{{"iris", 128}}, Value{{"iris", 300}}});
    EXPECT_TRUE(beam.alerts.empty());
    beam.b.computeCalibration();
    ASSERT_TRUE(beam.alerts.empty()) << beam.alerts.front();
    ASSERT_TRUE(beam.b.get_beam_status("A").computed);
    EXPECT_EQ(beam.saved("A")["calib_data"]["2"]["iris"], 300) << "recorded as set, not clamped";

    // Point 2 enters the fit as 1.0 (300 is above the maximum).
    const double v0 = 0.0, v1 = 128.0 / 255.0, v2 = 1.0;
    struct Case {
        double x, y;
        double norm;
    } cases[] = {
        {0.0, 0.0, v0},
        {1.0, 0.0, v1},
        {0.25, 0.25, 0.5 * v0 + 0.25 * v1 + 0.25 * v2},
        {0.1, 0.6, 0.3 * v0 + 0.1 * v1 + 0.6 * v2},
        {1.0, 1.0, 0.5 * v1 + 0.5 * v2},   // outside: the middle of the edge (1, 0)-(0, 1)
        {-1.0, 0.5, 0.5 * v0 + 0.5 * v2},  // outside: the middle of the edge (0, 0)-(0, 1)
    };
    for (const Case& c : cases) {
        const Value got = beam.b.evaluate_beam_values("A", c.x, c.y);
        EXPECT_EQ(got, (Value{{"iris", static_cast<int>(std::nearbyint(c.norm * 255.0))}})) << c.x << ", " << c.y;
    }
    // The tracker drive asks this first and skips the evaluation when it says no.
    EXPECT_TRUE(beam.b.has_beam_calibration("A"));

    // Off answers nothing, its values and completion kept; so does an unknown or empty fixture.
    beam.b.set_mode("off");
    EXPECT_TRUE(beam.b.get_beam_status("A").completed);
    for (const char* fx : {"A", "", "Z"}) {
        EXPECT_EQ(beam.b.evaluate_beam_values(fx, 0.2, 0.2), Value::object()) << fx;
        EXPECT_FALSE(beam.b.has_beam_calibration(fx)) << fx;
    }
    // Back on, a fit made again from the values it kept answers.
    beam.b.set_mode("iris");
    EXPECT_TRUE(beam.b.has_beam_calibration("A"));
    EXPECT_NE(beam.b.evaluate_beam_values("A", 0.2, 0.2), Value::object());
}

// A fit answers the attributes of the mode it was made in: after any change of mode the record
// keeps its values and completion (unless two modes other than "off" meet) and evaluates as a
// record built from the same data in the new mode; the mode set again keeps its fit.
TEST(BeamCalibrationFit, AChangeOfModeEvaluatesAsTheSameDataLoadedInTheNewMode)
{
    // Every point holds all three attributes, so that each mode has values to fit.
    const Value rows = Value::parse(R"({"0": {"iris": 10, "zoom": 200, "focus": 30},
        "1": {"iris": 250, "zoom": 20, "focus": 90}, "2": {"iris": 120, "zoom": 120, "focus": 240}})");
    const Value caps{{"iris", 255}, {"zoom", 255}, {"focus", 255}};
    struct Case {
        const char* first;
        std::vector<const char*> then;
        bool data_kept;
        bool fit_kept;
    };
    const Case cases[] = {
        {"iris", {"off", "zoom_focus"}, true, false},
        {"zoom_focus", {"off", "iris"}, true, false},
        {"iris", {"off", "iris"}, true, false},
        {"zoom_focus", {"iris"}, false, false},
        {"iris", {"iris"}, true, true},
    };
    for (const Case& c : cases) {
        std::string modes = c.first;
        for (const char* m : c.then)
            modes += std::string(" -> ") + m;
        SCOPED_TRACE(modes);
        Beam beam;
        beam.b.set_mesh_points(TRIANGLE);
        beam.b.set_active_fixture("A", "", caps);
        beam.b.load_save_data(
            Value{{"A", {{"mode", c.first}, {"attr_max", caps}, {"calib_data", rows}, {"completed", true}}}});
        ASSERT_NE(beam.b.evaluate_beam_values("A", 0.2, 0.3), Value::object()) << "fitted in the first mode";

        for (const char* mode : c.then)
            beam.b.set_mode(mode);
        EXPECT_EQ(beam.b.get_beam_status("A").computed, c.fit_kept);
        const Value saved = beam.saved("A");
        EXPECT_EQ(saved["calib_data"] == rows, c.data_kept);
        EXPECT_EQ(saved["completed"], c.data_kept);

        Beam fresh;
        fresh.b.set_mesh_points(TRIANGLE);
        fresh.b.load_save_data(Value{{"A", saved}});
        for (const auto& [x, y] : {std::pair{0.2, 0.3}, std::pair{0.6, 0.1}, std::pair{0.1, 0.8}})
            EXPECT_EQ(beam.b.evaluate_beam_values("A", x, y), fresh.b.evaluate_beam_values("A", x, y))
                << "at " << x << ", " << y;
    }
}

// The tracker drive asks each fixture once while the version stays: every change that could turn
// the answer draws a new one.
TEST(BeamCalibrationFit, TheAnswerWhetherToEvaluateChangesOnlyWithTheVersion)
{
    Beam beam;
    beam.fixture("A", "iris", Value{{"iris", 255}});
    beam.record("A", {Value{{"iris", 0}}, Value{{"iris", 128}}, Value{{"iris", 255}}});
    beam.b.computeCalibration();
    const Value stored = beam.b.get_save_data();
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"mode off", [&] { beam.b.set_mode("off"); }},
        {"mode back", [&] { beam.b.set_mode("iris"); }},
        {"another fixture shown", [&] { beam.b.set_active_fixture("B", "", Value{{"iris", 255}}); }},
        {"its mode set", [&] { beam.b.set_mode("iris"); }},
        {"loaded without A", [&] { beam.b.load_save_data(Value::object()); }},
        {"loaded with A", [&] { beam.b.load_save_data(stored); }},
        {"data cleared", [&] { beam.b.clear_beam_data(); }},
        {"another mesh", [&] { beam.b.set_mesh_points({{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}}); }},
    };
    int changed = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::uint64_t version = beam.b.beam_calibration_version();
        const bool a = beam.b.has_beam_calibration("A");
        const bool b = beam.b.has_beam_calibration("B");
        step.run();
        if (beam.b.has_beam_calibration("A") != a || beam.b.has_beam_calibration("B") != b) {
            ++changed;
            EXPECT_NE(beam.b.beam_calibration_version(), version);
        }
        EXPECT_NE(beam.b.beam_calibration_version(), 0u);
    }
    EXPECT_GE(changed, 4) << "the steps turn the answer";
    // Asking changes nothing.
    const std::uint64_t version = beam.b.beam_calibration_version();
    beam.b.has_beam_calibration("A");
    beam.b.evaluate_beam_values("A", 0.2, 0.2);
    EXPECT_EQ(beam.b.beam_calibration_version(), version);
}

// What a move evaluates follows every change of the beam data between two moves: after each step
// the values are those of a calibration fresh from the saved data on the same mesh.
TEST(BeamCalibrationFit, EvaluationFollowsEveryChangeBetweenTwoMoves)
{
    Beam beam;
    beam.fixture("A", "iris", Value{{"iris", 255}});
    beam.record("A", {Value{{"iris", 0}}, Value{{"iris", 128}}, Value{{"iris", 255}}});
    beam.b.computeCalibration();
    std::vector<home::MeshPoint> mesh = TRIANGLE;
    const auto zoom_focus_of = [](std::int64_t zoom_max) {
        return Value{{"B",
                      {{"mode", "zoom_focus"},
                       {"attr_max", {{"zoom", zoom_max}, {"focus", 255}}},
                       {"calib_data",
                        {{"0", {{"zoom", 0}, {"focus", 255}}},
                         {"1", {{"zoom", zoom_max}, {"focus", 0}}},
                         {"2", {{"zoom", zoom_max / 2}, {"focus", 10}}}}},
                       {"completed", true}}}};
    };
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"A's maximum raised", [&] { beam.b.set_active_fixture("A", "", Value{{"iris", 1000}}); }},
        {"A recorded anew",
         [&] {
             beam.record("A", {Value{{"iris", 900}}, Value{{"iris", 10}}, Value{{"iris", 500}}});
             beam.b.computeCalibration();
         }},
        {"mode off", [&] { beam.b.set_mode("off"); }},
        {"mode back", [&] { beam.b.set_mode("iris"); }},
        {"B loaded", [&] { beam.b.load_save_data(zoom_focus_of(4000)); }},
        {"B loaded with another maximum", [&] { beam.b.load_save_data(zoom_focus_of(255)); }},
        {"another mesh",
         [&] {
             mesh = {{0.0, 0.0}, {2.0, 0.0}, {0.0, 2.0}};
             beam.b.set_mesh_points(mesh);
         }},
        {"data cleared", [&] { beam.b.clear_beam_data(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A move before the change, so that what it read is held.
        beam.b.evaluate_beam_values("A", 0.2, 0.3);
        beam.b.evaluate_beam_values("B", 0.2, 0.3);
        step.run();
        Beam fresh;
        fresh.b.set_mesh_points(mesh);
        fresh.b.load_save_data(beam.b.get_save_data());
        for (const char* fx : {"A", "B"})
            for (const auto& [x, y] : {std::pair{0.2, 0.3}, std::pair{0.7, 0.1}})
                EXPECT_EQ(beam.b.evaluate_beam_values(fx, x, y), fresh.b.evaluate_beam_values(fx, x, y))
                    << fx << " at " << x << ", " << y;
    }
}

// A move evaluates every fixture at one point, and fits calibrated on different points of the mesh
// have different triangles: each fixture answers as it does alone, whichever was evaluated before.
TEST(BeamCalibrationFit, FixturesOnDifferentPointsOfTheMeshAnswerAsEachAlone)
{
    const std::vector<home::MeshPoint> five{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}};
    const auto record = [](const Value& rows) {
        return Value{{"mode", "zoom_focus"},
                     {"attr_max", {{"zoom", 255}, {"focus", 255}}},
                     {"calib_data", rows},
                     {"completed", true}};
    };
    // As many points each, so that only the triangles tell the two fits apart: A lacks the upper
    // corner, B the middle.
    const Value all{{"A", record(Value{{"0", {{"zoom", 0}, {"focus", 250}}},
                                       {"1", {{"zoom", 255}, {"focus", 200}}},
                                       {"2", {{"zoom", 30}, {"focus", 10}}},
                                       {"4", {{"zoom", 100}, {"focus", 120}}}})},
                    {"B", record(Value{{"0", {{"zoom", 10}, {"focus", 0}}},
                                       {"1", {{"zoom", 90}, {"focus", 255}}},
                                       {"2", {{"zoom", 255}, {"focus", 40}}},
                                       {"3", {{"zoom", 200}, {"focus", 90}}}})}};
    Beam both;
    both.b.set_mesh_points(five);
    both.b.load_save_data(all);
    for (const char* fx : {"A", "B"}) {
        Beam alone;
        alone.b.set_mesh_points(five);
        alone.b.load_save_data(Value{{fx, all[fx]}});
        for (const auto& [x, y] : {std::pair{0.9, 0.8}, std::pair{0.2, 0.1}, std::pair{0.6, 0.45}}) {
            // The other fixture first, at the same point.
            both.b.evaluate_beam_values(std::string(fx) == "A" ? "B" : "A", x, y);
            EXPECT_EQ(both.b.evaluate_beam_values(fx, x, y), alone.b.evaluate_beam_values(fx, x, y))
                << fx << " at " << x << ", " << y;
        }
    }
}

// A move writes each fixture's answer over the one the fixture before it left: whatever that was,
// the answer is the fixture's own, as a fresh one gives it.
TEST(BeamCalibrationFit, AnAnswerWrittenOverAnotherIsTheFixturesOwn)
{
    const auto record = [](const char* mode, const Value& max, const Value& rows) {
        return Value{{"mode", mode}, {"attr_max", max}, {"calib_data", rows}, {"completed", true}};
    };
    const Value zf{{"zoom", 255}, {"focus", 255}};
    const Value data{
        {"A", record("zoom_focus", zf,
                     Value{{"0", {{"zoom", 0}, {"focus", 250}}},
                           {"1", {{"zoom", 255}, {"focus", 200}}},
                           {"2", {{"zoom", 30}, {"focus", 10}}}})},
        {"B", record("zoom_focus", zf,
                     Value{{"0", {{"zoom", 10}, {"focus", 0}}},
                           {"1", {{"zoom", 90}, {"focus", 255}}},
                           {"2", {{"zoom", 255}, {"focus", 40}}}})},
        {"C", record("iris", Value{{"iris", 1000}},
                     Value{{"0", {{"iris", 900}}}, {"1", {{"iris", 10}}}, {"2", {{"iris", 500}}}})},
        {"D", record("zoom", Value{{"zoom", 255}}, Value{{"0", {{"zoom", 5}}}})},  // too few points: no fit
    };
    Beam beam;
    beam.b.set_mesh_points(TRIANGLE);
    beam.b.load_save_data(data);
    const Value before[] = {Value(),
                            Value::object(),
                            Value{{"zoom", 1}, {"focus", 2}},
                            Value{{"focus", 1}, {"zoom", 2}},
                            Value{{"zoom", 1}},
                            Value{{"zoom", 1}, {"focus", 2}, {"iris", 3}},
                            Value{{"zoom", "wide"}, {"focus", 2.5}},
                            Value::array({1, 2})};
    for (const Value& held : before)
        for (const char* fx : {"A", "B", "C", "D"}) {
            Value answer = held;
            beam.b.evaluate_beam_values_into(fx, 0.3, 0.2, answer);
            EXPECT_EQ(answer.dump(), beam.b.evaluate_beam_values(fx, 0.3, 0.2).dump()) << fx << " over " << held.dump();
        }
    // One answer through a whole move, fixture after fixture.
    Value answer;
    for (const char* fx : {"A", "B", "D", "C", "A", "A"}) {
        beam.b.evaluate_beam_values_into(fx, 0.6, 0.1, answer);
        EXPECT_EQ(answer.dump(), beam.b.evaluate_beam_values(fx, 0.6, 0.1).dump()) << fx;
    }
}

TEST(BeamCalibrationFit, WideAttributesScaleByTheirMaximumAndTiesRoundToEven)
{
    // Zoom 0 -> max -> 0 along the first edge: its middle is exactly half way.
    struct Case {
        std::int64_t zoom_max, focus_max;
        std::int64_t zoom, focus;
    } cases[] = {{65535, 5, 32768, 2}, {255, 255, 128, 128}, {5, 65535, 2, 32768}};
    for (const Case& c : cases) {
        Beam beam;
        beam.b.set_mesh_points(TRIANGLE);
        beam.b.load_save_data(Value{{"A",
                                     {{"mode", "zoom_focus"},
                                      {"attr_max", {{"zoom", c.zoom_max}, {"focus", c.focus_max}}},
                                      {"calib_data",
                                       {{"0", {{"zoom", 0}, {"focus", 0}}},
                                        {"1", {{"zoom", c.zoom_max}, {"focus", c.focus_max}}},
                                        {"2", {{"zoom", 0}, {"focus", 0}}}}},
                                      {"completed", true}}}});
        EXPECT_EQ(beam.b.evaluate_beam_values("A", 0.5, 0.0), (Value{{"zoom", c.zoom}, {"focus", c.focus}}))
            << c.zoom_max << "/" << c.focus_max;
    }
}

TEST(BeamCalibrationFit, AFitThatCannotBeMadeSaysWhyAndLeavesNoFit)
{
    const std::vector<home::MeshPoint> five{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}};
    const std::vector<home::MeshPoint> line{{0, 0}, {0.5, 0.5}, {1, 1}};
    struct Case {
        const char* name;
        std::vector<home::MeshPoint> mesh;
        const char* section;
        const char* alert;
    } cases[] = {
        {"no record", TRIANGLE, "{}", "Beam Compute: No beam config."},
        {"off", TRIANGLE, R"({"A": {"mode": "off", "completed": true}})", "Beam Compute: Mode is Off."},
        {"unfinished", TRIANGLE, R"({"A": {"mode": "iris", "attr_max": {"iris": 255}, "completed": false}})",
         "Beam Compute: Calibration not finished."},
        {"two points",
         {{0, 0}, {1, 0}},
         R"({"A": {"mode": "iris", "attr_max": {"iris": 255}, "completed": true}})",
         "Beam Compute: Need at least 3 mesh points."},
        {"no focus maximum", TRIANGLE, R"({"A": {"mode": "zoom_focus", "attr_max": {"zoom": 255}, "completed": true}})",
         "Beam Compute: Missing max range for focus."},
        {"two usable of five", five,
         R"({"A": {"mode": "zoom_focus", "attr_max": {"zoom": 255, "focus": 255}, "completed": true,
             "calib_data": {"0": {"zoom": 1, "focus": 1}, "1": {"zoom": 1}, "3": {"zoom": 2, "focus": 2},
                            "4": {"focus": 3}}}})",
         "Beam Compute: Need at least 3 calibrated points (2 found)."},
        // Points on one line triangulate to nothing: without this refusal the fit answered the
        // first point's values everywhere and reported success.
        {"collinear", line,
         R"({"A": {"mode": "iris", "attr_max": {"iris": 255}, "completed": true,
             "calib_data": {"0": {"iris": 0}, "1": {"iris": 100}, "2": {"iris": 200}}}})",
         "Beam Compute: The calibrated points lie on one line; spread them over the zone."},
    };
    for (const Case& c : cases) {
        Beam beam;
        beam.b.set_mesh_points(c.mesh);
        beam.b.set_active_fixture("A", "", Value{{"iris", 255}});
        beam.b.load_save_data(Value::parse(c.section));
        beam.b.computeCalibration();
        EXPECT_EQ(beam.alerts, std::vector<std::string>{c.alert}) << c.name;
        EXPECT_FALSE(beam.b.get_beam_status("A").computed) << c.name;
        EXPECT_EQ(beam.b.evaluate_beam_values("A", 0.3, 0.3), Value::object()) << c.name;
    }

    // Without a current fixture Compute does nothing at all.
    Beam beam;
    beam.b.set_mesh_points(TRIANGLE);
    beam.b.load_save_data(Value::parse(R"({"A": {"mode": "iris", "attr_max": {"iris": 255}}})"));
    beam.b.computeCalibration();
    EXPECT_TRUE(beam.alerts.empty());
}

TEST(BeamCalibrationSession, FinishKeepsTheRecordedValuesAndAnAbortPutsBackWhatWasThere)
{
    Beam beam;
    beam.fixture("A", "iris", Value{{"iris", 255}});
    beam.b.load_save_data(Value::parse(R"({"A": {"mode": "iris", "attr_max": {"iris": 255},
        "calib_data": {"1": {"iris": 50}}, "completed": true}})"));
    const Value before = beam.saved("A");

    // Point 1 counts as visited from the start; an early press aborts.
    beam.log.clear();
    beam.b.startStopCalibration();
    EXPECT_EQ(beam.log, std::vector<std::string>{"started"});
    EXPECT_EQ(beam.b.model().visited_count(), 1u);
    beam.b.on_point_clicked(0);
    beam.b.on_fixture_values_changed(live("A", Value{{"iris", 9}}));
    EXPECT_EQ(beam.saved("A")["calib_data"]["0"]["iris"], 9) << "the selected point holds the latest value";
    beam.b.on_point_clicked(1);
    beam.b.startStopCalibration();
    EXPECT_EQ(beam.log, (std::vector<std::string>{"started", "point:0", "point:1", R"(restore:{"iris":50})", "point:-1",
                                                  "stopped"}));
    EXPECT_EQ(beam.saved("A"), before);

    // Zoom and focus both needed: a point is not stored while one has no live value.
    Beam zf;
    zf.fixture("B", "zoom_focus", Value{{"zoom", 255}, {"focus", 255}});
    zf.b.startStopCalibration();
    zf.b.on_point_clicked(0);
    zf.b.on_fixture_values_changed(live("B", Value{{"zoom", 3}}));
    zf.b.on_point_clicked(1);
    EXPECT_EQ(zf.b.model().visited_count(), 0u);
    zf.b.on_fixture_values_changed(live("B", Value{{"focus", 4}}));
    zf.b.on_point_clicked(2);
    zf.b.on_fixture_values_changed(live("B", Value{{"zoom", 5}, {"focus", 6}}));
    zf.b.on_point_clicked(0);
    zf.b.on_fixture_values_changed(live("B", Value{{"zoom", 7}}));
    zf.b.startStopCalibration();
    EXPECT_FALSE(zf.b.is_beam_calibrating());
    EXPECT_EQ(zf.saved("B")["calib_data"], Value::parse(R"({"1": {"zoom": 3, "focus": 4},
        "2": {"zoom": 5, "focus": 6}, "0": {"zoom": 7, "focus": 6}})"));
    EXPECT_EQ(zf.saved("B")["completed"], true);

    // A start needs a mesh and the mode's attributes on the fixture.
    Beam refused;
    refused.b.set_active_fixture("C", "", Value());
    refused.b.set_mode("zoom_focus");
    refused.b.startStopCalibration();
    refused.b.set_mesh_points(TRIANGLE);
    refused.b.startStopCalibration();
    EXPECT_EQ(refused.alerts,
              (std::vector<std::string>{"No Mesh: Create and lock a mesh before beam calibration.",
                                        "Unavailable Attributes: This fixture does not expose the required attributes: "
                                        "zoom, focus."}));
    EXPECT_FALSE(refused.b.is_beam_calibrating());
}

// Everything that changes what a session records for ends it first, as an abort with its signals,
// and the abort writes the starting values into the session's own fixture only.
TEST(BeamCalibrationSession, AnotherFixtureZoneModeMeshOrALoadAbortsTheSessionFirst)
{
    const Value section = Value::parse(R"({
        "A": {"mode": "iris", "attr_max": {"iris": 255}, "calib_data": {"0": {"iris": 11}}, "completed": false},
        "B": {"mode": "iris", "attr_max": {"iris": 255}, "calib_data": {"2": {"iris": 22}}, "completed": true}})");
    const Value caps{{"iris", 255}, {"zoom", 255}};
    struct Case {
        const char* name;
        std::function<void(BeamCalibrationBridge&)> change;
        bool clears_all = false;  // the change itself drops every record's values
    } cases[] = {
        {"another fixture", [&](BeamCalibrationBridge& b) { b.set_active_fixture("B", "", caps); }},
        {"another zone", [](BeamCalibrationBridge& b) { b.set_active_zone("Side"); }},
        {"iris to zoom", [](BeamCalibrationBridge& b) { b.set_mode("zoom"); }},
        {"iris to off", [](BeamCalibrationBridge& b) { b.set_mode("off"); }},
        {"a new mesh",
         [](BeamCalibrationBridge& b) {
             b.set_mesh_points({{0, 0}, {1, 0}, {0, 0.5}});
         },
         true},
        {"a load", [&](BeamCalibrationBridge& b) { b.load_save_data(section); }},
        {"a reset", [](BeamCalibrationBridge& b) { b.reset_calibration_data_only(); }, true},
    };
    for (const Case& c : cases) {
        Beam beam;
        beam.b.set_mesh_points(TRIANGLE);
        beam.b.set_active_zone("Stage");
        beam.b.set_active_fixture("A", "", caps);
        beam.b.load_save_data(section);
        beam.b.startStopCalibration();
        beam.b.on_point_clicked(1);
        beam.b.on_fixture_values_changed(live("A", Value{{"iris", 99}}));
        ASSERT_EQ(beam.saved("A")["calib_data"]["1"]["iris"], 99);
        beam.log.clear();

        c.change(beam.b);
        EXPECT_FALSE(beam.b.is_beam_calibrating()) << c.name;
        ASSERT_GE(beam.log.size(), 2u) << c.name;
        EXPECT_EQ(std::vector<std::string>(beam.log.begin(), beam.log.begin() + 2),
                  (std::vector<std::string>{"point:-1", "stopped"}))
            << c.name;
        EXPECT_FALSE(beam.saved("A")["calib_data"].contains("1")) << c.name << ": the session's value stays";
        const Value b_before = c.clears_all ? Value::object() : Value::parse(R"({"2": {"iris": 22}})");
        EXPECT_EQ(beam.saved("B")["calib_data"], b_before) << c.name << ": another fixture's record was written";
        EXPECT_EQ(beam.saved("B")["completed"], !c.clears_all) << c.name;
        // Live values after the change record nothing.
        beam.b.on_fixture_values_changed(live("B", Value{{"iris", 77}}));
        beam.b.on_fixture_values_changed(live("A", Value{{"iris", 77}}));
        EXPECT_EQ(beam.saved("B")["calib_data"], b_before) << c.name;
    }

    // The same fixture and zone again keep the session; only the selected point is cleared.
    Beam beam;
    beam.fixture("A", "iris", caps);
    beam.b.set_active_zone("Stage");
    beam.b.startStopCalibration();
    beam.b.on_point_clicked(2);
    beam.b.set_active_fixture("A", "", caps);
    beam.b.set_active_zone("Stage");
    beam.b.set_mode(" IRIS ");
    beam.b.set_mesh_points({{0, 0}, {1, 0.0000005}, {0, 1}});
    EXPECT_TRUE(beam.b.is_beam_calibrating());
    EXPECT_EQ(beam.b.currentRow(), -1);
}

TEST(BeamCalibrationView, ThePointTableShowsRecordedValuesAndTheSessionsPoint)
{
    Beam beam;
    beam.b.set_mesh_points(TRIANGLE);
    beam.b.set_active_fixture("A", "Spot", Value{{"iris", 65535}, {"zoom", 255}, {"focus", 255}});
    beam.b.load_save_data(Value::parse(R"({
        "A": {"mode": "iris", "attr_max": {"iris": 65535}, "calib_data": {"0": {"iris": 40000}}},
        "B": {"mode": "Zoom + Focus", "attr_max": {"zoom": 255}, "calib_data": {"1": {"zoom": 300}, "2": {"zoom": 1, "focus": 2}}}})"));
    const auto rows = [&] {
        std::vector<std::string> out;
        for (const QVariant& r : beam.b.rows()) {
            const QVariantMap m = r.toMap();
            out.push_back(m["cells"].toStringList().join(" ").toStdString() + " " +
                          m["state"].toString().toStdString());
        }
        return out;
    };
    EXPECT_EQ(rows(), (std::vector<std::string>{"1 156 ok", "2 \u2014 missing", "3 \u2014 missing"}));
    EXPECT_EQ(beam.b.columns(), (QVariantList{"Point", "Iris"}));
    EXPECT_EQ(beam.b.statusText(), "Ready \u2014 Iris mode");
    EXPECT_TRUE(beam.b.tableVisible());

    beam.b.set_active_fixture("B", "", Value{{"zoom", 255}, {"focus", 255}});
    EXPECT_EQ(beam.b.modeLabel(), "Off") << "a label read as off";
    beam.b.set_mode("zoom_focus");
    EXPECT_EQ(rows(), (std::vector<std::string>{"1 \u2014 \u2014 missing", "2 \u2014 \u2014 missing", "3 1 2 ok"}))
        << "a mode chosen after off keeps the values";
    beam.b.startStopCalibration();
    beam.b.onRowClicked(1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"1 \u2014 \u2014 missing", "2 \u2014 \u2014 current", "3 1 2 ok"}));
    EXPECT_EQ(beam.b.pointStatus(), "Selected point: 2 (1/3 done)");
    EXPECT_EQ(beam.b.statusText(), "Calibrating: B");
    EXPECT_FALSE(beam.b.canCompute());
}

TEST(BeamCalibrationView, ThePointTableReadAfterEveryChangeIsThatOfItsDataLoadedAfresh)
{
    const Value caps{{"iris", 65535}, {"zoom", 255}, {"focus", 255}};
    Beam beam;
    beam.fixture("A", "iris", caps);
    const auto texts = [](const QVariantList& rows) {
        std::vector<std::string> out;
        for (const QVariant& r : rows) {
            const QVariantMap m = r.toMap();
            out.push_back(m["cells"].toStringList().join(" ").toStdString() + " " +
                          m["state"].toString().toStdString());
        }
        return out;
    };
    // A bridge given the same mesh and fixture and loaded with the saved data; in a session at the
    // same point when one runs.
    const auto fresh = [&] {
        BeamCalibrationBridge f;
        f.set_mesh_points(beam.b.model().mesh_points());
        f.set_active_fixture(beam.b.current_fixture_id(), "", caps);
        f.load_save_data(beam.b.get_save_data());
        if (beam.b.is_beam_calibrating()) {
            f.startStopCalibration();
            if (beam.b.currentRow() >= 0)
                f.on_point_clicked(beam.b.currentRow());
        }
        return texts(f.rows());
    };
    ASSERT_EQ(texts(beam.b.rows()), fresh());
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"a session started", [&] { beam.b.startStopCalibration(); }},
        {"a point selected", [&] { beam.b.on_point_clicked(1); }},
        {"its value captured",
         [&] {
             beam.b.on_fixture_values_changed(live("A", Value{{"iris", 30000}}));
         }},
        {"another point",
         [&] {
             beam.b.on_point_clicked(0);
             beam.b.on_fixture_values_changed(live("A", Value{{"iris", 50000}}));
         }},
        {"the session finished",
         [&] {
             beam.b.on_point_clicked(2);
             beam.b.on_fixture_values_changed(live("A", Value{{"iris", 1000}}));
             beam.b.startStopCalibration();
         }},
        {"another mode, which drops the values", [&] { beam.b.set_mode("zoom"); }},
        {"data loaded",
         [&] {
             beam.b.load_save_data(Value::parse(R"({"A": {"mode": "zoom", "attr_max": {"zoom": 255},
                 "calib_data": {"2": {"zoom": 200}}}, "B": {"mode": "iris", "calib_data": {"0": {"iris": 9}}}})"));
         }},
        {"another fixture", [&] { beam.b.set_active_fixture("B", "", caps); }},
        {"the first fixture again", [&] { beam.b.set_active_fixture("A", "", caps); }},
        {"a mesh of four points, which drops every value",
         [&] {
             beam.b.set_mesh_points({{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}});
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(texts(beam.b.rows()), fresh());
    }
}

}  // namespace
}  // namespace bl::test
