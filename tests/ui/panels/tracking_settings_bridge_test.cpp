// The tracking settings bridge and host: per-fixture offsets and mask from the panel and from
// external mappings, the global settings in the panel's units and in working units, the beam
// compensation control on the beam window, and what the host passes on.

#include "tracker_panels_rig.h"

#include "core/loose.h"
#include "support/log_capture.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/shell/beam_calibration_view.h"

namespace bl::test {
namespace {

// The tests drive the settings bridge as its panel does, through Qt slots and properties, and as
// the rest of the program does, through loads, external offsets and snapshots. Each write is
// followed through the stored values, the signals it raises and what the getters then answer.
// Signals are recorded in one list, so their order is checked together with their number. Many
// tests make their steps on one bridge, so a later check rests on what earlier steps stored. The
// last test wraps the bridge in its host and checks which signals come out of it. This helper
// reads a property by name, as QML does.
QVariant prop(const QObject& o, const char* name) { return o.property(name); }

TEST(TrackingSettingsBridge, StartsWithNoFixtureAndTheDefaultSettings)
{
    TrackingSettingsBridge b{make_beam_calibration_view};
    // These are the values in the panel's units. A trackpad sensitivity of 100 here is the factor
    // 1.0 in the working settings checked below.
    const std::pair<const char*, QVariant> want[] = {
        {"hasFixture", false},
        {"fixtureName", ""},
        {"panOffset", 0},
        {"tiltOffset", 0},
        {"maskEnabled", false},
        {"beamModes", QVariantList{"Off"}},
        {"beamModeIndex", 0},
        {"beamButtonEnabled", false},
        {"beamStatusText", "Disabled"},
        {"deadzone", 0},
        {"smoothing", 0},
        {"crossfade", 0},
        {"riseSensitivity", 200},
        {"riseReset", 0},
        {"trackpadXyCoarseSensitivity", 100},
        {"trackpadXyFineSensitivity", 100},
    };
    // Reading by name also proves the property exists under that name: an unknown one gives an
    // invalid QVariant, which equals none of these values.
    for (const auto& [name, value] : want)
        EXPECT_EQ(prop(b, name), value) << name;
    EXPECT_EQ(b.current_fixture_id(), "");
    EXPECT_EQ(b.get_fixture_offsets(), Value::object());
    // Comparing the text rather than the parsed value pins the order of the keys and the form of
    // each number: deadzone is written as 0, crossfade_time as 0.0.
    EXPECT_EQ(b.get_global_settings().dump(),
              R"({"deadzone":0,"smoothing":0,"crossfade_time":0.0,"rise_sensitivity":200,"rise_reset_time":0.0,)"
              R"("trackpad_xy_coarse_sensitivity":1.0,"trackpad_xy_fine_sensitivity":1.0})");
}

TEST(TrackingSettingsBridge, PanelOffsetsAreClampedStoredPerFixtureAndAnnouncedEveryTime)
{
    TrackingSettingsBridge b{make_beam_calibration_view};
    // One list for all four signals, so the check also sees whether a property's own signal comes
    // before the general one.
    std::vector<std::string> log;
    QObject::connect(&b, &TrackingSettingsBridge::_panOffsetChanged, [&] { log.push_back("pan"); });
    QObject::connect(&b, &TrackingSettingsBridge::_tiltOffsetChanged, [&] { log.push_back("tilt"); });
    QObject::connect(&b, &TrackingSettingsBridge::_maskEnabledChanged, [&] { log.push_back("mask"); });
    QObject::connect(&b, &TrackingSettingsBridge::offsetsChanged, [&] { log.push_back("offsets"); });

    // Without a fixture the slots do nothing.
    b.onPanReset();
    b.onTiltOffset(50);
    b.onMaskToggled(true);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(b.get_fixture_offsets(), Value::object());

    b.set_current_fixture("A", "Spot A");
    // Forget whatever selecting the fixture announced, so that the list holds the effects of the
    // three calls below alone.
    log.clear();
    // 3000 is stored as 2500. The second call therefore changes nothing, yet both signals are
    // expected again.
    b.onPanOffset(3000);
    b.onPanOffset(3000);
    b.onTiltOffset(-9999);
    EXPECT_EQ(log, (std::vector<std::string>{"pan", "offsets", "pan", "offsets", "tilt", "offsets"}));
    EXPECT_EQ(b.panOffset(), 2500);
    EXPECT_EQ(b.tiltOffset(), -2500);

    // A mask toggle on a fixture without an entry writes only the flag.
    b.set_current_fixture("B");
    EXPECT_EQ(b.fixtureName(), "B") << "no name: the id stands in";
    b.onMaskToggled(true);
    // The whole value is compared, so keys nobody wrote must be absent: A has no mask_enabled and
    // B has no offsets, rather than false or zero.
    EXPECT_EQ(b.get_fixture_offsets(),
              Value::parse(R"({"A": {"pan_offset": 2500, "tilt_offset": -2500}, "B": {"mask_enabled": true}})"));
    EXPECT_TRUE(b.get_mask_enabled("B"));
    EXPECT_FALSE(b.get_mask_enabled("A"));
    // An unknown fixture answers false, the same as a known one without the flag.
    EXPECT_FALSE(b.get_mask_enabled("nobody"));

    // Each fixture shows its own entry; one without an entry shows zeros and gets none.
    b.set_current_fixture("A", "Spot A");
    EXPECT_EQ((std::tuple{b.panOffset(), b.tiltOffset(), b.maskEnabled()}), (std::tuple{2500, -2500, false}));
    b.set_current_fixture("C", "Spot C");
    EXPECT_EQ((std::tuple{b.panOffset(), b.tiltOffset(), b.maskEnabled()}), (std::tuple{0, 0, false}));
    // Showing a fixture must not create an entry for it, or browsing through fixtures would alter
    // the saved data.
    EXPECT_FALSE(b.get_fixture_offsets().contains("C"));
    b.set_current_fixture("");
    EXPECT_FALSE(b.hasFixture());
    EXPECT_EQ(b.fixtureName(), "");

    // Clearing keeps the fixture shown and announces no offset change.
    b.set_current_fixture("A", "Spot A");
    log.clear();
    b.clear_all_offsets();
    // The three shown properties are announced so that the panel redraws; the list has no
    // "offsets".
    EXPECT_EQ(log, (std::vector<std::string>{"pan", "tilt", "mask"}));
    EXPECT_TRUE(b.hasFixture());
    EXPECT_EQ(b.panOffset(), 0);
    EXPECT_EQ(b.get_fixture_offsets(), Value::object());
}

// Masking is asked for every fixture of every move, so the answer is kept between changes: each
// change of the offsets must reach it, asked before and after.
TEST(TrackingSettingsBridge, MaskParticipationFollowsEveryChangeOfTheOffsets)
{
    TrackingSettingsBridge b{make_beam_calibration_view};
    // Joins the ids whose mask is on, in a fixed order: "AB" means A and B are on and C is off.
    // Each call asks for all three, so an answer exists for every fixture before the next change.
    const auto enabled = [&] {
        std::string out;
        for (const char* fx : {"A", "B", "C"})
            if (b.get_mask_enabled(fx))
                out += fx;
        return out;
    };
    // Asked before any write, so that a kept "no" is already there when B is switched on.
    EXPECT_EQ(enabled(), "");
    b.set_current_fixture("B");
    b.onMaskToggled(true);
    EXPECT_EQ(enabled(), "B");
    b.set_current_fixture("A");
    b.onMaskToggled(true);
    EXPECT_EQ(enabled(), "AB");
    // A now has an entry with the flag off and an offset in it: having an entry is not enough to
    // take part. B stays on although it is not the fixture shown.
    b.onMaskToggled(false);
    b.onPanOffset(100);
    EXPECT_EQ(enabled(), "B");
    b.clear_all_offsets();
    EXPECT_EQ(enabled(), "");
    // B comes back with an offset but no flag, so C alone is on.
    b.load_save_data(Value::parse(R"({"fixture_offsets": {"C": {"mask_enabled": true}, "B": {"pan_offset": 5}}})"));
    EXPECT_EQ(enabled(), "C");
    // A zone replaces the offsets instead of adding to them: C, on a moment ago, must be gone. The
    // number 1 counts as on.
    b.load_zone(Value::parse(R"({"fixture_offsets": {"A": {"mask_enabled": 1}}})"));
    EXPECT_EQ(enabled(), "A");
}

// The drive reads the offsets once per move through a shared snapshot: the same one until a write,
// then one with the write in it, while the one already handed out stays as it was.
TEST(TrackingSettingsBridge, OffsetsSnapshotIsSharedUntilTheOffsetsChange)
{
    TrackingSettingsBridge b{make_beam_calibration_view};
    b.set_current_fixture("A");
    // The next check compares the handles themselves, not the contents: two reads without a write
    // between them must give the same object.
    const auto first = b.fixture_offsets_snapshot();
    EXPECT_EQ(b.fixture_offsets_snapshot(), first);
    EXPECT_EQ(*first, Value::object());

    // The writes run in this order on one bridge, each starting from what the one before left. The
    // load replaces A and B with C, the zone replaces C with D, and the clear then still has D to
    // remove.
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"pan", [&] { b.onPanOffset(120); }},
        {"mask", [&] { b.onMaskToggled(true); }},
        {"external", [&] { b.set_external_fixture_offset("B", "tilt_offset", Value(-40)); }},
        {"load", [&] { b.load_save_data(Value::parse(R"({"fixture_offsets": {"C": {"pan_offset": 7}}})")); }},
        {"zone", [&] { b.load_zone(Value::parse(R"({"fixture_offsets": {"D": {"pan_offset": 8}}})")); }},
        {"clear", [&] { b.clear_all_offsets(); }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        const auto before = b.fixture_offsets_snapshot();
        // A copy of the contents, because the handle alone could not show that the old snapshot
        // had been altered in place.
        const Value held = *before;
        write();
        const auto after = b.fixture_offsets_snapshot();
        // Since the old snapshot is still held here, a new one cannot take over its address and
        // pass for the same object.
        EXPECT_NE(after, before);
        EXPECT_EQ(*after, b.get_fixture_offsets());
        EXPECT_EQ(*before, held);
        // The mask flag is the snapshot's: the drive keeps it while the snapshot stays.
        for (const char* fx : {"A", "B", "C", "D"}) {
            // A fixture missing from the snapshot gives null and is expected to be off, like one
            // whose entry lacks the flag.
            const Value* entry = after->contains(fx) ? &(*after)[fx] : nullptr;
            EXPECT_EQ(b.get_mask_enabled(fx), entry && loose::member_truthy(*entry, "mask_enabled", false)) << fx;
        }
    }
}

TEST(TrackingSettingsBridge, ExternalOffsetsAnswerWhetherTheStoredValueChanged)
{
    TrackingSettingsBridge b{make_beam_calibration_view};
    b.set_current_fixture("A");
    int offsets = 0, pan_notify = 0;
    QObject::connect(&b, &TrackingSettingsBridge::offsetsChanged, [&] { ++offsets; });
    QObject::connect(&b, &TrackingSettingsBridge::_panOffsetChanged, [&] { ++pan_notify; });
    // Set up before the cases run, so that the warning about the value 'x' is caught.
    LogCapture logs;

    // The order of the cases matters. " A " and "Pan_Offset" are trimmed and lowercased, and 5000
    // is stored as 2500, so the second case finds 2500 already there. The mask cannot be set this
    // way, and an empty id or unreadable value is refused. Tilt 0 for B is no change, since a
    // missing offset counts as 0, while the text "-30" is read as a number.
    struct Case {
        const char* fx;
        const char* offset;
        Value value;
        bool changed;
    } cases[] = {
        {" A ", "Pan_Offset", 5000, true}, {"A", "pan_offset", 2500, false}, {"A", "mask_enabled", 1, false},
        {"", "pan_offset", 10, false},     {"A", "pan_offset", "x", false},  {"B", "tilt_offset", 0, false},
        {"B", "tilt_offset", "-30", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(b.set_external_fixture_offset(c.fx, c.offset, c.value), c.changed) << c.fx << "/" << c.offset;
    // Two cases answer true, and the signal comes for those two alone, unlike the panel's slots,
    // which announce an unchanged value too.
    EXPECT_EQ(offsets, 2);
    EXPECT_EQ(pan_notify, 1) << "only the fixture shown moves the shown offsets";
    EXPECT_EQ(b.panOffset(), 2500);
    EXPECT_EQ(b.get_fixture_offsets(), Value::parse(R"({"A": {"pan_offset": 2500}, "B": {"tilt_offset": -30}})"));
    EXPECT_EQ(logs.matching("Cannot parse fixture offset value 'x'").size(), 1u);

    // Through the host the home page's mapping gets the same answers.
    QmlHomeTrackingSettingsHost host{make_beam_calibration_view};
    EXPECT_TRUE(host.set_external_fixture_offset("7", "tilt_offset", -3000));
    // -3000 was stored as -2500, so asking for -2500 now changes nothing.
    EXPECT_FALSE(host.set_external_fixture_offset("7", "tilt_offset", -2500));
    EXPECT_EQ(host.get_fixture_offsets(), Value::parse(R"({"7": {"tilt_offset": -2500}})"));
}

TEST(TrackingSettingsBridge, GlobalSettingsKeepThePanelsUnitsAndReportWorkingUnits)
{
    TrackingSettingsBridge b{make_beam_calibration_view};
    std::vector<std::string> log;
    // Of the single settings' signals, rise sensitivity's alone is recorded; the others show up
    // through the general signal.
    QObject::connect(&b, &TrackingSettingsBridge::_riseSensitivityChanged, [&] { log.push_back("rise"); });
    QObject::connect(&b, &TrackingSettingsBridge::globalSettingsChanged, [&] { log.push_back("global"); });

    // Trackpad values are held to a range: 5 becomes 10, a factor of 0.1, and 350 becomes 300, a
    // factor of 3.0. Times are in tenths of a second, so 7 becomes 0.7 and 25 becomes 2.5. The
    // deadzone keeps its -5.
    b.onTrackpadXyCoarseSensitivity(5);
    b.onTrackpadXyFineSensitivity(350);
    b.onCrossfade(7);
    b.onRiseReset(25);
    b.onDeadzone(-5);
    b.onSmoothing(40);
    b.onRiseSensitivityReset();
    EXPECT_EQ(log,
              (std::vector<std::string>{"global", "global", "global", "global", "global", "global", "rise", "global"}))
        << "a reset to the value held still announces it";
    EXPECT_EQ(b.get_global_settings(), Value::parse(R"({"deadzone": -5, "smoothing": 40, "crossfade_time": 0.7,
        "rise_sensitivity": 200, "rise_reset_time": 2.5, "trackpad_xy_coarse_sensitivity": 0.1,
        "trackpad_xy_fine_sensitivity": 3.0})"));
    // The panel reads back the value as stored, 10, and not the 5 it sent.
    EXPECT_EQ(b.trackpadXyCoarseSensitivity(), 10);
    EXPECT_EQ(b.crossfade(), 7);

    b.onTrackpadXyFineSensitivityReset();
    b.onCrossfadeReset();
    EXPECT_EQ(b.trackpadXyFineSensitivity(), 100);
    EXPECT_EQ(b.crossfade(), 0);
}

// The tracker drive reads the global settings again only when their version changes: every change
// draws a new one (a value set again too), a load as well, and no two bridges share one.
TEST(TrackingSettingsBridge, TheGlobalSettingsVersionChangesWithEveryChangeOfThem)
{
    TrackingSettingsBridge b{make_beam_calibration_view};
    TrackingSettingsBridge other{make_beam_calibration_view};
    EXPECT_NE(b.global_settings_version(), other.global_settings_version());
    // The second smoothing call and the rise sensitivity reset both set a value already held, and
    // must still draw a new version.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"deadzone", [&] { b.onDeadzone(3); }},
        {"smoothing", [&] { b.onSmoothing(40); }},
        {"the same smoothing", [&] { b.onSmoothing(40); }},
        {"crossfade", [&] { b.onCrossfade(7); }},
        {"rise sensitivity", [&] { b.onRiseSensitivityReset(); }},
        {"rise reset", [&] { b.onRiseReset(25); }},
        {"trackpad", [&] { b.onTrackpadXyFineSensitivity(350); }},
        {"a load", [&] { b.load_save_data(other.get_save_data()); }},
    };
    for (const auto& [what, change] : changes) {
        const std::uint64_t before = b.global_settings_version();
        // The result is dropped on purpose: the call is made to show that reading leaves the
        // version alone.
        b.get_global_settings();
        EXPECT_EQ(b.global_settings_version(), before) << "asking changes nothing";
        change();
        EXPECT_NE(b.global_settings_version(), before) << what;
        // Separate counters in each bridge would fail here: with b at 1 and the other at 2, one
        // change to b would make them equal, and a reader moved from one bridge to the other would
        // keep the wrong settings.
        EXPECT_NE(b.global_settings_version(), other.global_settings_version()) << what;
    }
}

TEST(TrackingSettingsBridge, BeamModesFollowTheFixturesAttributesAndReachTheBeamWindow)
{
    // Focus decides between "Zoom only" and "Zoom + Focus" and offers nothing by itself. Attribute
    // names are matched without regard to case or outer spaces. A maximum of 0 or one that is not
    // a number counts as not having the attribute.
    struct Case {
        const char* caps;
        QVariantList modes;
    } cases[] = {
        {R"({})", {"Off"}},
        {R"({"iris": 255})", {"Off", "Iris"}},
        {R"({"zoom": 255})", {"Off", "Zoom only"}},
        {R"({"zoom": 255, "focus": 255})", {"Off", "Zoom + Focus"}},
        {R"({"iris": 255, "zoom": 255})", {"Off", "Iris", "Zoom only"}},
        {R"({"Iris": 255, " Zoom ": 65535, "focus": 255})", {"Off", "Iris", "Zoom + Focus"}},
        {R"({"focus": 255})", {"Off"}},
        {R"({"iris": 0, "zoom": "lots"})", {"Off"}},
    };
    for (const auto& c : cases) {
        // A new bridge for each case, so that no stored mode or attributes carry over under the
        // same id "A".
        TrackingSettingsBridge b{make_beam_calibration_view};
        b.set_current_fixture("A", "Spot", Value::parse(c.caps));
        EXPECT_EQ(b.beamModes(), c.modes) << c.caps;
        EXPECT_EQ(b.beamModeIndex(), 0) << c.caps;
    }

    LogCapture logs;
    TrackingSettingsBridge b{make_beam_calibration_view};
    // A third number is dropped, and entries that are too short or not a list are skipped, which
    // leaves three points.
    b.set_mesh_points(Value::parse(R"([[0.25, 0.5, 9], [1, 2], [0.7], "ab", [0.1, 0.1]])"));
    EXPECT_EQ(b.mesh_points(), (std::vector<home::MeshPoint>{{0.25, 0.5}, {1.0, 2.0}, {0.1, 0.1}}));
    // A point of the right length with a non-number in it refuses the whole mesh, including the
    // good point before it.
    EXPECT_THROW(b.set_mesh_points(Value::parse(R"([[0.1, 0.1], ["x", 0]])")), DataError);
    EXPECT_EQ(b.mesh_points().size(), 3u) << "a refused mesh leaves the last one";

    // The unreadable gobo value is logged once and left out; the iris beside it still counts.
    b.set_current_fixture("A", "Spot", Value::parse(R"({"Iris": 255, "gobo": "x"})"));
    EXPECT_EQ(logs.matching("Cannot parse attr cap for 'gobo': 'x'").size(), 1u);
    EXPECT_EQ(b.beamStatusText(), "Disabled");
    EXPECT_FALSE(b.beamButtonEnabled());

    int offsets = 0;
    QObject::connect(&b, &TrackingSettingsBridge::offsetsChanged, [&] { ++offsets; });
    // The list is "Off" and "Iris", so -1 and 2 lie just outside it on either side and must be
    // ignored.
    b.onBeamModeActivated(-1);
    b.onBeamModeActivated(2);
    EXPECT_EQ(offsets, 0);
    b.onBeamModeActivated(1);
    b.onBeamModeActivated(1);
    EXPECT_EQ(offsets, 2) << "the same mode again is announced again";
    EXPECT_EQ(b.beamModeIndex(), 1);
    EXPECT_TRUE(b.beamButtonEnabled());
    // The 3 is the size of the mesh accepted above; none of its points is calibrated yet.
    EXPECT_EQ(b.beamStatusText(), "Iris \u00b7 0/3 points");
    // The data holds a lower-case key, not the label the panel shows.
    EXPECT_EQ(b.get_save_data()["beam_compensation"]["A"]["mode"], "iris");
    // The name is stored in lower case too, and gobo, which had no readable maximum, is absent.
    EXPECT_EQ(b.get_save_data()["beam_compensation"]["A"]["attr_max"], Value::parse(R"({"iris": 255})"));

    // Opening shows the beam window for the fixture; nothing is calibrated or computed yet.
    b.openBeamDialog();
    EXPECT_TRUE(wait_until([&] { return b.is_beam_dialog_visible(); }));
    EXPECT_FALSE(b.is_beam_calibrating());
    EXPECT_TRUE(b.evaluate_beam_values("A", 0.5, 0.5).empty());

    // A stored mode the fixture's attributes no longer allow falls back to off, in the window too.
    b.set_current_fixture("A", "Spot", Value::parse(R"({"zoom": 255})"));
    EXPECT_EQ(b.beamModes(), (QVariantList{"Off", "Zoom only"}));
    EXPECT_EQ(b.beamModeIndex(), 0);
    // The fallback is written to the saved data as well, so the iris mode does not come back when
    // the project is loaded.
    EXPECT_EQ(b.get_save_data()["beam_compensation"]["A"]["mode"], "off");
    b.set_current_fixture("");
    EXPECT_EQ(b.beamStatusText(), "") << "no fixture shown: no status";
}

TEST(TrackingSettingsHost, RelaysTheEightDomainSignalsAndNothingElse)
{
    QmlHomeTrackingSettingsHost host{make_beam_calibration_view};
    TrackingSettingsBridge& bridge = host.settings_bridge();
    // The object handed to the panel must be the very bridge the test drives, or the signals below
    // would come from another one.
    EXPECT_EQ(host.bridge(), &bridge);
    std::vector<std::string> log;
    // The name is captured by value because it is a parameter of the outer lambda and is gone once
    // that returns; the log outlives the connections' use and is captured by reference.
    auto rec = [&](const char* name) { return [&log, name] { log.push_back(name); }; };
    QObject::connect(&host, &home::TrackingSettingsHost::offsets_changed, rec("offsets"));
    QObject::connect(&host, &home::TrackingSettingsHost::global_settings_changed, rec("global"));
    QObject::connect(&host, &home::TrackingSettingsHost::beam_calibration_started, rec("started"));
    QObject::connect(&host, &home::TrackingSettingsHost::beam_calibration_stopped, rec("stopped"));
    // This signal and the point selection carry a value, so they get their own handlers that log
    // it too.
    QObject::connect(&host, &home::TrackingSettingsHost::beam_restore_values_requested,
                     [&](const Value& v) { log.push_back("restore:" + v.dump()); });
    QObject::connect(&host, &home::TrackingSettingsPort::beam_point_selection_requested,
                     [&](int i) { log.push_back("point:" + std::to_string(i)); });
    QObject::connect(&host, &home::TrackingSettingsPort::beam_dialog_opened, rec("opened"));
    QObject::connect(&host, &home::TrackingSettingsPort::beam_dialog_closed, rec("closed"));

    host.set_current_fixture("A");
    EXPECT_EQ(log, (std::vector<std::string>{"point:-1"})) << "the window clears its point on a fixture change";
    EXPECT_EQ(bridge.fixtureName(), "A");
    log.clear();
    bridge.onPanOffset(10);
    bridge.onSmoothing(5);
    host.load_save_data(Value::object());
    // The signals are emitted on the window by hand, which tests the relaying without running a
    // calibration.
    BeamCalibrationView& window = bridge.beam_view();
    emit window.beam_calibration_started();
    emit window.beam_calibration_stopped();
    emit window.beam_restore_values_requested(Value{{"iris", 12}});
    emit window.beam_dialog_opened();
    emit window.beam_dialog_closed();
    // Seven calls can log here besides the load, and the list holds exactly seven entries in call
    // order, so nothing is relayed twice.
    EXPECT_EQ(log, (std::vector<std::string>{"offsets", "global", "started", "stopped", R"(restore:{"iris":12})",
                                             "opened", "closed"}))
        << "a load announces no domain signal";
    // No calibration is under way, so the host answers false to the guard request.
    EXPECT_FALSE(host.request_beam_feed_switch_guard("z", [] {}, {}));
    // A zone is saved with the same content as the project's own settings.
    EXPECT_EQ(host.save_zone(), host.get_save_data());
}

}  // namespace
}  // namespace bl::test
