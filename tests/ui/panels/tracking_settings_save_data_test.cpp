// The tracking settings save data: how saved values read back into the panel's units, that a record
// which cannot be read changes nothing at all, that offsets from a file are whole numbers once
// loaded, and the round trip with the beam data the beam window keeps.

#include "tracker_panels_rig.h"

#include "support/log_capture.h"
#include "ui/calibration/beam_calibration_host.h"

namespace bl::test {
namespace {

// Wraps the JSON text as a record holding nothing but global_settings, so a case built from it
// loads no offsets, mesh or beam data.
Value with_settings(const char* settings) { return Value{{"global_settings", Value::parse(settings)}}; }

// Each row is loaded into a bridge of its own and one property is compared, together with the
// debug note the load leaves. Times are saved in seconds and shown in tenths, and a tie rounds to
// the even number: 0.25 gives 2.5 and then 2, 0.35 gives 3.5 and then 4. The trackpad factors are
// saved as fractions and shown in percent, held within limits: 0.05 is raised to 10 and 3.5 is cut
// to 300. Rise sensitivity and deadzone are cut towards zero instead, so 150.9 reads as 150.
TEST(TrackingSettingsSaveData, SavedSecondsAndFactorsReadBackIntoThePanelsUnits)
{
    struct Case {
        const char* settings;
        const char* property;
        int want;
        // A null message is a claim of its own: the load must then leave no debug note at all.
        const char* message;  // the debug note, or none
    } cases[] = {
        {R"({"crossfade_time": 0.25})", "crossfade", 2, nullptr},
        {R"({"crossfade_time": 0.35})", "crossfade", 4, nullptr},
        {R"({"crossfade_time": "1.5"})", "crossfade", 15, nullptr},
        {R"({"crossfade_time": "soon"})", "crossfade", 0, "Cannot parse crossfade_time, defaulting to 0"},
        {R"({"crossfade_time": 1e308})", "crossfade", 0, "Cannot parse crossfade_time, defaulting to 0"},
        {R"({"rise_sensitivity": 150.9})", "riseSensitivity", 150, nullptr},
        {R"({"rise_sensitivity": " 150 "})", "riseSensitivity", 150, nullptr},
        {R"({"rise_sensitivity": "150.5"})", "riseSensitivity", 200,
         "Cannot parse rise_sensitivity, defaulting to 200"},
        {R"({"rise_reset_time": -1.0})", "riseReset", -10, nullptr},
        {R"({"rise_reset_time": [1]})", "riseReset", 0, "Cannot parse rise_reset_time, defaulting to 0"},
        {R"({"trackpad_xy_coarse_sensitivity": 0.05})", "trackpadXyCoarseSensitivity", 10, nullptr},
        {R"({"trackpad_xy_coarse_sensitivity": 3.5})", "trackpadXyCoarseSensitivity", 300, nullptr},
        {R"({"trackpad_xy_coarse_sensitivity": 0.125})", "trackpadXyCoarseSensitivity", 12, nullptr},
        {R"({"trackpad_xy_coarse_sensitivity": null})", "trackpadXyCoarseSensitivity", 100,
         "Cannot parse trackpad_xy_coarse_sensitivity, defaulting to 100"},
        {R"({"trackpad_xy_fine_sensitivity": false})", "trackpadXyFineSensitivity", 10, nullptr},
        {R"({"deadzone": -7})", "deadzone", -7, nullptr},
        {R"({"deadzone": 3.9, "smoothing": "12"})", "deadzone", 3, nullptr},
        {R"({"deadzone": 3.9, "smoothing": "12"})", "smoothing", 12, nullptr},
        {R"({})", "riseSensitivity", 200, nullptr},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so a note left by an earlier row can't satisfy or spoil this
        // one.
        LogCapture logs;
        TrackingSettingsBridge b{make_beam_calibration_view};
        // Both settings are moved off their fallbacks of 200 and 100 first. Without this, the rows
        // expecting 200 or 100 would also pass if the load had left the property untouched; the
        // empty settings object in particular has to bring 200 back.
        b.onRiseSensitivity(7);
        b.onTrackpadXyCoarseSensitivity(50);
        b.load_save_data(with_settings(c.settings));
        EXPECT_EQ(b.property(c.property).toInt(), c.want) << c.settings;
        // Only debug messages from the bridge's own logger are taken, and the comparison below
        // wants exactly one of them, so a note written twice fails as well.
        const auto notes = logs.messages(log::Level::Debug, "ui.qml_shell.bridge.home_tracking_settings_bridge");
        if (c.message)
            EXPECT_EQ(notes, std::vector<std::string>{c.message}) << c.settings;
        else
            EXPECT_TRUE(notes.empty()) << c.settings << ": " << notes.front();
    }
}

// A record that fails anywhere: the offsets, the seven settings, the mesh and the beam data stay as
// they were, and no notify goes out.
TEST(TrackingSettingsSaveData, ARecordThatCannotBeReadChangesNothing)
{
    // Offsets, settings, mesh and beam data are all filled in, so a failed load that overwrites or
    // resets one of them shows up as a difference from this state.
    const Value before = Value::parse(R"({
        "fixture_offsets": {"A": {"pan_offset": 120}},
        "global_settings": {"deadzone": 4, "smoothing": 30, "crossfade_time": 1.5},
        "mesh_points": [[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]],
        "beam_compensation": {"A": {"mode": "iris", "attr_max": {"iris": 255}, "calib_data": {"0": {"iris": 40}}, "completed": false}}})");
    // Most records start with a readable offset for fixture B and fail further on. A loader that
    // stored the offsets before it had checked the rest would leave B behind in the save data.
    // Deadzone and smoothing are strict: a null deadzone throws, whereas a null coarse sensitivity
    // falls back to 100 with a note.
    const char* bad[] = {
        R"({"fixture_offsets": {"B": {"pan_offset": 5}}, "global_settings": {"deadzone": null}})",
        R"({"fixture_offsets": {"B": {"pan_offset": 5}}, "global_settings": {"deadzone": "wide"}})",
        R"({"fixture_offsets": {"B": {"pan_offset": 5}}, "global_settings": {"deadzone": 1, "smoothing": [2]}})",
        R"({"fixture_offsets": {"B": {"pan_offset": 5}}, "global_settings": "fast"})",
        R"({"fixture_offsets": {"B": {"pan_offset": 5}}, "mesh_points": [[0.2, 0.2], ["x", 0.3]]})",
        R"({"fixture_offsets": {"B": {"pan_offset": 5}}, "mesh_points": 3})",
        R"({"fixture_offsets": {"B": 5}})",
        R"({"fixture_offsets": [1, 2]})",
        R"([1, 2])",
    };
    for (const char* text : bad) {
        // A new bridge for each text, so the damage done by one failing load can't hide in the
        // starting state of the next.
        TrackingSettingsBridge b{make_beam_calibration_view};
        b.load_save_data(before);
        const Value saved = b.get_save_data();
        // The mesh is compared separately because the save data does not carry it.
        const auto mesh = b.mesh_points();
        int notified = 0;
        // Connected after the good load, so the counter sees only what the failing load sends out.
        // The four signals fit in one list because their member pointers have the same type.
        for (auto sig : {&TrackingSettingsBridge::_deadzoneChanged, &TrackingSettingsBridge::_smoothingChanged,
                         &TrackingSettingsBridge::_crossfadeChanged, &TrackingSettingsBridge::_beamModesChanged})
            QObject::connect(&b, sig, [&] { ++notified; });

        // The throw alone is not enough: the checks after it show that the bridge can still be
        // used, with its earlier state whole.
        EXPECT_THROW(b.load_save_data(Value::parse(text)), DataError) << text;
        EXPECT_EQ(b.get_save_data(), saved) << text;
        EXPECT_EQ(b.mesh_points(), mesh) << text;
        EXPECT_EQ(notified, 0) << text;
    }
    // A zone record reads no settings, but fails on the rest just the same.
    TrackingSettingsBridge b{make_beam_calibration_view};
    b.load_save_data(before);
    const Value saved = b.get_save_data();
    // Unreadable settings don't matter here because a zone load skips them. The load succeeds and
    // replaces the offsets of A with those of B, which is the state the next failing load must
    // leave alone.
    EXPECT_NO_THROW(b.load_zone(Value::parse(R"({"fixture_offsets": {"B": {}}, "global_settings": "fast"})")));
    // The offsets for C are readable but the mesh is not, so C must not appear: the offsets stay
    // at B from the load before.
    EXPECT_THROW(b.load_zone(Value::parse(R"({"fixture_offsets": {"C": {}}, "mesh_points": [["x", 1]]})")), DataError);
    EXPECT_EQ(b.get_fixture_offsets(), Value::parse(R"({"B": {}})"));
    // The settings are still those of the first full record, after one zone load that worked and
    // one that threw.
    EXPECT_EQ(b.get_global_settings(), saved["global_settings"]);
}

// Loading turns each known offset into a whole number, or drops its key when it can't be read:
// "12" becomes 12, -40.7 becomes -40, and "up" and null vanish. The mask becomes a boolean, with 1
// as true and an empty string as false. Keys the bridge doesn't know, such as note, pass through
// unchanged.
TEST(TrackingSettingsSaveData, OffsetsFromAFileAreWholeNumbersOnceLoadedAndNotClamped)
{
    LogCapture logs;
    TrackingSettingsBridge b{make_beam_calibration_view};
    b.load_save_data(Value::parse(R"({"fixture_offsets": {
        "A": {"pan_offset": "12", "tilt_offset": "up", "mask_enabled": 1, "note": "kept"},
        "B": {"pan_offset": 9999, "tilt_offset": -40.7},
        "C": {"pan_offset": null, "mask_enabled": ""}}})"));
    EXPECT_EQ(b.get_fixture_offsets(), Value::parse(R"({
        "A": {"pan_offset": 12, "mask_enabled": true, "note": "kept"},
        "B": {"pan_offset": 9999, "tilt_offset": -40},
        "C": {"mask_enabled": false}})"));
    // One note for the tilt "up" of A and one for the null pan of C; the mask values are converted
    // without any.
    EXPECT_EQ(logs.matching("Cannot parse").size(), 2u);

    // What the panel and the tracker drive read from them.
    b.set_current_fixture("A");
    // A lost its unreadable tilt while loading, and a missing offset reads as 0.
    EXPECT_EQ((std::tuple{b.panOffset(), b.tiltOffset(), b.maskEnabled()}), (std::tuple{12, 0, true}));
    b.set_current_fixture("B");
    EXPECT_EQ(b.panOffset(), 9999) << "shown as loaded: the drive keeps its own bounds";
    // The result tells whether anything changed: A has no tilt yet, so 5 is new, while a pan of 12
    // is already what the file gave.
    EXPECT_TRUE(b.set_external_fixture_offset("A", "tilt_offset", 5));
    EXPECT_FALSE(b.set_external_fixture_offset("A", "pan_offset", 12));
}

// One bridge is filled through the panel's slots, and its save data is loaded into a second one
// that must give the same record back. The second half loads a zone record and then an empty
// record over that state, to show which parts each of them replaces.
TEST(TrackingSettingsSaveData, ARoundTripKeepsEverythingAndZoneLoadsKeepTheSettings)
{
    TrackingSettingsBridge a{make_beam_calibration_view};
    // The fixture has to be current before the edits, since they are stored under its name. Its
    // iris channel is what makes mode 1 an iris mode, as the saved record confirms.
    a.set_current_fixture("A", "Spot", Value{{"iris", 200}});
    a.onPanOffset(-300);
    a.onMaskToggled(true);
    a.onBeamModeActivated(1);
    // The values are in panel units, so saving and loading must convert both ways without loss.
    // Each differs from the others, so two settings swapped on the way would be noticed. Only the
    // first entry names std::pair; the later braces take its type, which requires all the slots to
    // have one signature.
    for (auto [slot, v] : {std::pair{&TrackingSettingsBridge::onDeadzone, 3},
                           {&TrackingSettingsBridge::onSmoothing, 55},
                           {&TrackingSettingsBridge::onCrossfade, 7},
                           {&TrackingSettingsBridge::onRiseSensitivity, 450},
                           {&TrackingSettingsBridge::onRiseReset, 35},
                           {&TrackingSettingsBridge::onTrackpadXyCoarseSensitivity, 125},
                           {&TrackingSettingsBridge::onTrackpadXyFineSensitivity, 33}})
        (a.*slot)(v);
    Value record = a.get_save_data();
    EXPECT_EQ(record["beam_compensation"]["A"]["mode"], "iris");

    // Copies: changing one changes neither the other nor the bridge.
    Value other = a.get_save_data();
    // Goes through nested access into the copy, where shared inner objects would let the change
    // leak back into the bridge.
    other["fixture_offsets"]["A"]["pan_offset"] = 1;
    EXPECT_EQ(a.get_save_data(), record);

    // Four entries of which two survive: the first keeps its leading two numbers and drops the 5,
    // the last is taken as it is, and the short entry and the string are skipped. Bad entries like
    // these are tolerated, whereas a text in place of a coordinate makes the whole load throw.
    record["mesh_points"] = Value::parse("[[0.1, 0.2, 5], [0.3], \"ab\", [0.4, 0.5]]");
    TrackingSettingsBridge b{make_beam_calibration_view};
    // Selected before the load on purpose, so that the check below can tell stored offsets from
    // shown ones.
    b.set_current_fixture("A", "Spot", Value{{"iris", 200}});
    b.load_save_data(record);
    // The bridge reads a mesh from a record but does not write one, so the key has to go before
    // the two can be compared.
    record.erase("mesh_points");
    EXPECT_EQ(b.get_save_data(), record);
    EXPECT_EQ(b.mesh_points(), (std::vector<home::MeshPoint>{{0.1, 0.2}, {0.4, 0.5}}));
    EXPECT_EQ(b.panOffset(), 0) << "the shown offsets wait for the next fixture change";
    EXPECT_EQ(b.beamModeIndex(), 1) << "the beam controls follow the loaded beam data at once";
    // The total of 2 is the number of mesh points that survived loading, not the four entries in
    // the record.
    EXPECT_EQ(b.beamStatusText(), "Iris \u00b7 0/2 points");
    // Choosing the same fixture again is enough to bring the loaded pan of -300 into view.
    b.set_current_fixture("A", "Spot", Value{{"iris", 200}});
    EXPECT_EQ(b.panOffset(), -300);

    // A zone's record: offsets, mesh and beam data from it; the settings stay.
    int settings_notified = 0;
    QObject::connect(&b, &TrackingSettingsBridge::_smoothingChanged, [&] { ++settings_notified; });
    b.load_zone(Value::parse(R"({"fixture_offsets": {"Z": {"tilt_offset": 4}}, "global_settings": {"smoothing": 1}})"));
    EXPECT_EQ(b.get_fixture_offsets(), Value::parse(R"({"Z": {"tilt_offset": 4}})"));
    EXPECT_EQ(b.smoothing(), 55);
    EXPECT_EQ(settings_notified, 0);
    // A record without a mesh empties the mesh, while one without beam data leaves the beam data
    // alone, as the next check shows.
    EXPECT_TRUE(b.mesh_points().empty());
    EXPECT_EQ(b.get_save_data()["beam_compensation"]["A"]["mode"], "iris")
        << "no beam data in the record: the modes stay";

    // An empty record is a fresh panel's settings.
    b.load_save_data(Value::object());
    EXPECT_EQ(b.get_global_settings(), TrackingSettingsBridge(make_beam_calibration_view).get_global_settings());
    EXPECT_EQ(b.get_fixture_offsets(), Value::object());
}

TEST(TrackingSettingsSaveData, TheBeamDataOfAFileSurvivesUntilTheMeshChanges)
{
    // Point 0 has both attributes of the mode and point 2 only zoom. The panel counts a point once
    // all its attributes are there, hence 1/3 below.
    const Value beam = Value::parse(R"({"A": {"mode": "zoom_focus", "attr_max": {"zoom": 255, "focus": 200},
        "calib_data": {"0": {"zoom": 10, "focus": 20}, "2": {"zoom": 11}}, "completed": true}})");
    // The mesh and the beam data arrive in one record. The new bridge goes from no mesh to three
    // points, and that change must not wipe the calibration loaded with it.
    Value record{{"mesh_points", Value::parse("[[0, 0], [1, 0], [0, 1]]")}, {"beam_compensation", beam}};
    TrackingSettingsBridge b{make_beam_calibration_view};
    b.load_save_data(record);
    EXPECT_EQ(b.get_save_data()["beam_compensation"], beam);
    b.set_current_fixture("A", "", Value{{"zoom", 255}, {"focus", 200}});
    EXPECT_EQ(b.beamStatusText(), "Zoom + Focus \u00b7 1/3 points \u00b7 calibrated");

    // The last coordinate moves by 0.0000001, a tenth of the tolerance, so the calibration is
    // kept.
    b.set_mesh_points(Value::parse("[[0, 0], [1, 0], [0, 1.0000001]]"));
    EXPECT_EQ(b.get_save_data()["beam_compensation"], beam) << "the same mesh within 1e-6";
    // A move of 0.1 is a real change. The points measured on the old mesh are dropped and the
    // calibrated mark goes with them, but the chosen mode stays.
    b.set_mesh_points(Value::parse("[[0, 0], [1, 0], [0, 0.9]]"));
    EXPECT_EQ(b.get_save_data()["beam_compensation"]["A"]["calib_data"], Value::object());
    EXPECT_EQ(b.get_save_data()["beam_compensation"]["A"]["mode"], "zoom_focus");
    EXPECT_EQ(b.beamStatusText(), "Zoom + Focus \u00b7 0/3 points");
}

}  // namespace
}  // namespace bl::test
