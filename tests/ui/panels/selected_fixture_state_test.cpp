// The selected-fixture panel without its QML: the attribute rows under Qt's model tester, the
// state map's defaults and normalisation, the value operations, and the state the home page keeps
// of it, which is a copy of its own and must hear of every change the panel makes.

#include "selected_fixture_rig.h"

#include "support/log_capture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace bl::test {
namespace {

using Trail = std::vector<std::string>;

// What a signal carrying a map handed out, in order.
struct Maps {
    // One entry per emission, so the list length tells how often the sender signalled and each
    // entry tells what it handed out then.
    std::vector<Value> got;
    template <typename Sender, typename Signal>
    Maps(Sender* sender, Signal signal)
    {
        // There is no context object, so the connection lasts as long as the sender, and the
        // lambda holds this object's address. A recorder must therefore stay where it was built
        // and not be copied or moved while signals are expected.
        QObject::connect(sender, signal, [this](const Value& v) { got.push_back(v); });
    }
    std::size_t count() const { return got.size(); }
    // Reading past the end throws instead of giving undefined behaviour, so a missing emission
    // ends the test with a failure.
    const Value& operator[](std::size_t i) const { return got.at(i); }
};

// Records whose message starts with `prefix`.
std::size_t logged(const LogCapture& log, const std::string& prefix)
{
    // With a start position of 0, rfind can match only at the very beginning of the message. The
    // comparison yields 0 or 1 and is added to the count.
    std::size_t n = 0;
    for (const auto& r : log.records())
        n += r.message.rfind(prefix, 0) == 0;
    return n;
}

// Builds one attribute entry as a catalog mode holds it. A null `fine` gives an 8-bit attribute.
// The coarse channel is 1 for all rows, as these checks never look at the channel number itself.
Value attr(const char* name, Value fine, Value def = Value())
{
    Value a{{"attr", name}, {"coarse", 1}, {"fine", std::move(fine)}};
    // A null default leaves the key out altogether, so the entry reads like a catalog entry that
    // never named one.
    if (!def.is_null())
        a["default"] = std::move(def);
    return a;
}

// Loads a hand-made attribute list into the bare model, compares each role of each row with a
// table, then changes single cells and checks that the signal names just that row and role.
TEST(SelectedFixtureAttrModel, RowsTakeRangeDefaultAndStateAndSignalOneRoleAtATime)
{
    SelectedFixtureAttrModel model;
    // Stays attached for the whole test and checks the model's signals and indexes as they come.
    // In Fatal mode a breach of Qt's model contract aborts the run at the call that caused it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.clear();
    EXPECT_EQ(reset.count(), 0) << "clearing an empty model announces nothing";

    // clang-format off
    const Value attrs = Value::array({
        attr("Dimmer", Value(), 300),   // 8-bit, default limited to 255
        Value{{"attr", ""}},            // no name: no row
        Value{{"attr", "   "}},
        attr(" PAN ", 0, 255),          // a fine channel of 0 is one: 16-bit, default in the high byte
        attr("tilt", Value(), -5),
        attr("zoom", 7, "x"),           // an unreadable default reads as 0
        attr("zoom", Value(), 12.7),    // the same name again: a row of its own, found by the name
    });
    // clang-format on
    const Value state = Value::parse(R"({"dimmer": {"value": 40000}, "pan": {"value": null, "invert": 1},
                                         "tilt": {"value": -3}, "zoom": {"value": "9"}})");
    // Seven entries go in and five rows come out: the empty and the all-blank name are dropped.
    // State is looked up by the trimmed, lower-case name, so " PAN " finds "pan" and both zoom
    // rows read the same stored "9".
    model.load_attrs(attrs, state);
    ASSERT_EQ(reset.count(), 1);
    ASSERT_EQ(model.rowCount(), 5);

    // What each row must show. Pan is 16-bit, so its default of 255 becomes 255 * 256 = 65280,
    // which is below its limit of 65535 because the low byte stays 0. Tilt's default of -5 and its
    // stored -3 are both raised to 0.
    struct Want {
        const char* name;
        std::int64_t value, def, to;
        bool show_invert, invert, fine;
    } const want[] = {
        // clang-format off
        {"dimmer", 255, 255, 255, false, false, false},  // stored 40000 shows its limit
        {"pan", 65280, 65280, 65535, true, true, true},  // an unreadable stored value shows the default
        {"tilt", 0, 0, 255, true, false, false},
        {"zoom", 9, 0, 65535, false, false, true},
        {"zoom", 9, 12, 255, false, false, false},
    };
    // clang-format on
    for (int row = 0; row < 5; ++row) {
        const QModelIndex at = model.index(row, 0);
        const Want& w = want[row];
        SCOPED_TRACE(row);
        EXPECT_EQ(model.data(at, SelectedFixtureAttrModel::AttrNameRole).toString().toStdString(), w.name);
        EXPECT_EQ(model.data(at, SelectedFixtureAttrModel::ValueRole).toLongLong(), w.value);
        EXPECT_EQ(model.data(at, SelectedFixtureAttrModel::DefaultValRole).toLongLong(), w.def);
        EXPECT_EQ(model.data(at, SelectedFixtureAttrModel::FromValRole).toInt(), 0);
        EXPECT_EQ(model.data(at, SelectedFixtureAttrModel::ToValRole).toLongLong(), w.to);
        EXPECT_EQ(model.data(at, SelectedFixtureAttrModel::ShowInvertRole).toBool(), w.show_invert);
        EXPECT_EQ(model.data(at, SelectedFixtureAttrModel::InvertRole).toBool(), w.invert);
        EXPECT_EQ(model.data(at, SelectedFixtureAttrModel::HasFineRole).toBool(), w.fine);
    }
    // Only the model's own roles answer; a standard role such as DisplayRole gets an invalid
    // variant.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.roleNames().size(), 8);
    EXPECT_EQ(model.roleNames().value(SelectedFixtureAttrModel::InvertRole), "invert_checked");
    // Five rows give four limits, since the map is keyed by name. The second zoom row, 8-bit,
    // overwrites the first, so zoom ends at 255 and not 65535.
    EXPECT_EQ(model.attr_caps(), Value::parse(R"({"dimmer": 255, "pan": 65535, "tilt": 255, "zoom": 255})"));

    // One row, one role; unlimited; names in any case and with blanks; unknown names pass.
    model.set_value("  Zoom ", 300);
    // 300 is above this row's limit of 255 and is kept as it is: values are limited when rows are
    // loaded, not by set_value.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 4) << "the later of two equal names";
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{SelectedFixtureAttrModel::ValueRole});
    EXPECT_EQ(model.get_row("zoom")->value, 300);
    model.set_invert("DIMMER", true);
    EXPECT_EQ(changed[1][2].value<QList<int>>(), QList<int>{SelectedFixtureAttrModel::InvertRole});
    EXPECT_TRUE(model.data(model.index(0, 0), SelectedFixtureAttrModel::InvertRole).toBool());
    // The shared fixture tests have a gobo, but this model was loaded without one, so the call
    // changes nothing and the signal count stays at 2.
    model.set_value("gobo", 1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(model.get_row("gobo"));

    auto copy = model.get_row("pan");
    copy->value = 1;
    EXPECT_EQ(model.get_row("pan")->value, 65280) << "get_row hands out a copy";

    // Loading resets even with no attributes to show, while clear() on a model that is already
    // empty stays silent, as the last count proves.
    model.load_attrs(Value::array(), Value::object());
    EXPECT_EQ(reset.count(), 2) << "an empty load still resets";
    model.clear();
    EXPECT_EQ(reset.count(), 2);
}

// Takes one panel through a known type, an unknown type, no fixture and an empty map, and checks
// both what it shows and the order of its property signals. The has-fixture signal comes last in
// each trail.
TEST(SelectedFixtureBridge, SelectionSplitsTheModeIntoStandardAndExtraRowsAndFlagsUnknownTypes)
{
    FixturePanelsPage p;
    SelectedFixtureBridge& b = p.fixture();
    Trail trail;
    // Makes one recorder per signal. All of them append to the same trail, which is what lets the
    // test compare the order across different signals. Capturing the bare pointer is fine because
    // string literals last for the whole program.
    const auto note = [&](const char* what) { return [&trail, what] { trail.push_back(what); }; };
    QObject::connect(&b, &SelectedFixtureBridge::_definitionMissingChanged, note("missing"));
    QObject::connect(&b, &SelectedFixtureBridge::_xyModeChanged, note("xy"));
    QObject::connect(&b, &SelectedFixtureBridge::_hasExtraChanged, note("extra"));
    QObject::connect(&b, &SelectedFixtureBridge::_fixtureNameChanged, note("name"));
    QObject::connect(&b, &SelectedFixtureBridge::_fixtureTypeChanged, note("type"));
    QObject::connect(&b, &SelectedFixtureBridge::_hasFixtureChanged, note("has"));
    Maps state(&b, &SelectedFixtureBridge::stateChanged);

    // The map must be in place before the fixture is loaded, as the load reads the XY mode from
    // the fixture's own entry.
    b.set_state_map(Value::parse(R"({"1": {"attrs": {}, "xy_mode": "FINE"}})"));
    b.load_fixture(Value::parse(R"({"fixture_id": 1, "name": "  ", "fixture_type_id": "spot"})"));
    // No "missing" here: a known type on a fresh panel does not raise that signal.
    EXPECT_EQ(trail, (Trail{"xy", "extra", "name", "type", "has"}));
    EXPECT_EQ(b.fixtureName(), "Fixture 1") << "a blank name shows the id";
    EXPECT_EQ(b.fixtureType(), "spot");
    EXPECT_FALSE(b.xyModeCoarse()) << "the stored mode, read in any letter case";
    // Intensity, pan and tilt are the standard rows; the spot's fourth attribute, gobo, goes to
    // the extra model.
    EXPECT_EQ(b.standard_model().rowCount(), 3);
    EXPECT_EQ(b.extra_model().get_row("gobo")->to_val, 255);
    EXPECT_TRUE(b.hasExtraAttrs());
    EXPECT_EQ(state.count(), 0) << "a selection is no operator change";

    // A type this machine does not know: flagged, no rows, name and type still shown.
    trail.clear();
    // The type id is compared as it stands, so the leading blank makes " spot" unknown although
    // the catalog has "spot". The blanks around the name, by contrast, are cut.
    b.load_fixture(Value::parse(R"({"fixture_id": 2, "name": " Far ", "fixture_type_id": " spot"})"));
    EXPECT_EQ(trail, (Trail{"missing", "xy", "extra", "name", "type", "has"}));
    EXPECT_TRUE(b.definitionMissing());
    EXPECT_EQ(b.fixtureName(), "Far");
    EXPECT_EQ(b.standard_model().rowCount() + b.extra_model().rowCount(), 0);
    EXPECT_EQ(b.state_map()["2"], Value::parse(R"({"attrs": {}})")) << "the entry is made all the same";

    // No fixture: everything empty, the XY mode kept.
    trail.clear();
    // A null value means no fixture is selected. An empty map, loaded a few lines below, counts as
    // a fixture that merely has no id, name or type.
    b.load_fixture(Value());
    EXPECT_EQ(trail, (Trail{"extra", "missing", "name", "type", "has"}));
    EXPECT_FALSE(b.hasFixture());
    EXPECT_EQ(b.fixtureName(), "");
    EXPECT_TRUE(b.attr_caps().empty());
    b.load_fixture(Value::object());
    EXPECT_TRUE(b.hasFixture()) << "an empty map is held";
    EXPECT_EQ(b.fixtureName(), "");
    // The two entries are those of fixtures 1 and 2: dropping the selection does not remove what
    // was stored for them.
    EXPECT_EQ(b.state_map().size(), 2u) << "and makes no entry";
}

// Runs the defaults pass on a host without a page, so the state map changes only through the
// bridge and this test. The return value tells whether a default was written, the signal whether
// any entry changed, and the two can differ.
TEST(SelectedFixtureBridge, DefaultsAndNormalisationOfEveryPatchedFixture)
{
    QmlHomeSelectedFixtureHost host(nullptr, [] {
        fixture_catalog::FixtureCatalog c;
        // Each attribute is named after the case it covers: defaults beyond the byte range,
        // fractional, null or absent, and channels that are null, zero or left out. The last item
        // is not a map and must be skipped.
        c["t"] = Value::parse(R"({"modes": [
            {"name": "Default", "attributes": [
              {"attr": "f255", "coarse": 1, "fine": 2, "default": 255}, {"attr": "f300", "coarse": 1, "fine": 0, "default": 300},
              {"attr": "c300", "coarse": 1, "default": 300}, {"attr": "neg", "coarse": 1, "default": -5},
              {"attr": "frac", "coarse": 1, "default": 12.7}, {"attr": "none", "coarse": 1, "default": null},
              {"attr": "nulfine", "coarse": 1, "fine": null, "default": 10}, {"attr": "onlyfine", "fine": 3},
              {"attr": "nochan", "coarse": null}, "not a map"]},
            {"name": "Other", "attributes": [{"attr": "zoom", "coarse": 1}]}]})");
        return c;
    });
    SelectedFixtureBridge& b = host.panel();
    Maps published(&host, &home::SelectedFixtureHost::controls_normalized);

    // An id of 0 is a real id and gets an entry. The map without an id, the one with an unknown
    // type and the bare string get none.
    const Value fixtures = Value::parse(R"([{"fixture_id": 0, "fixture_type_id": "t"}, {"fixture_type_id": "t"},
        {"fixture_id": 9, "fixture_type_id": "unknown"}, {"fixture_id": 3, "fixture_type_id": "t", "mode_name": "default"},
        {"fixture_id": 4, "fixture_type_id": "t", "mode_name": "Other"}, "no map"])");
    ASSERT_TRUE(b.ensure_all_defaults(fixtures));
    // The default is limited to one byte before it moves to the high byte, so f300 becomes 255 *
    // 256 = 65280 and not 76800. A fine channel alone is enough for an entry, hence onlyfine,
    // whereas nochan has neither channel and is absent.
    const Value want = Value::parse(R"({"f255": 65280, "f300": 65280, "c300": 255, "neg": 0, "frac": 12, "none": 0,
                                        "nulfine": 10, "onlyfine": 0})");
    for (const char* key : {"0", "3"}) {
        SCOPED_TRACE(key);
        const Value& attrs = b.state_map()[key]["attrs"];
        // The loop below only looks up the wanted names, so the size check is what catches an
        // attribute that should not be there.
        ASSERT_EQ(attrs.size(), want.size()) << attrs.dump() << ": only attributes with a channel";
        for (const auto& [name, value] : want.items()) {
            EXPECT_EQ(attrs[name]["value"], value) << name;
            EXPECT_EQ(attrs[name]["invert"], false) << name;
        }
    }
    EXPECT_EQ(b.state_map()["4"]["attrs"], Value::parse(R"({"zoom": {"value": 0, "invert": false}})"))
        << "the mode named exactly; a name in other letter case falls back to the first mode";
    EXPECT_EQ(b.state_map().size(), 3u) << "no id or an unknown type: no entry";
    // Three new entries go out in one signal, not one signal per fixture.
    ASSERT_EQ(published.count(), 1);
    EXPECT_EQ(published[0], b.state_map()) << "every new entry reaches the page";

    EXPECT_FALSE(b.ensure_all_defaults(fixtures)) << "nothing left to write";
    EXPECT_EQ(published.count(), 1) << "nor to publish";

    // Stored values out of range, flags that are no booleans, entries that are no maps and values
    // that cannot be read: pulled into shape, and only a written default counts as one.
    Value m = b.state_map();
    // Each line breaks one rule: 70000 is above the 16-bit limit of 65535, -3 is below 0, 1 is no
    // boolean and "junk" is no map.
    m["0"]["attrs"]["f255"]["value"] = 70000;
    m["0"]["attrs"]["c300"]["value"] = -3;
    m["0"]["attrs"]["neg"]["invert"] = 1;
    m["3"]["attrs"]["frac"] = "junk";
    // Replacing the map publishes nothing by itself. The count rises from 1 to 2 across this call
    // and the next, and the one signal carries the corrected entries.
    b.set_state_map(m);
    EXPECT_TRUE(b.ensure_all_defaults(fixtures)) << "fixture 3's replaced entry took its default";
    EXPECT_EQ(b.state_map()["0"]["attrs"]["f255"]["value"], 65535);
    EXPECT_EQ(b.state_map()["0"]["attrs"]["c300"]["value"], 0);
    EXPECT_EQ(b.state_map()["0"]["attrs"]["neg"]["invert"], true);
    EXPECT_EQ(b.state_map()["3"]["attrs"]["frac"], Value::parse(R"({"value": 12, "invert": false})"));
    ASSERT_EQ(published.count(), 2);
    EXPECT_EQ(published[1], (Value{{"0", b.state_map()["0"]}, {"3", b.state_map()["3"]}}))
        << "both changed entries are published, the untouched one not";

    m = b.state_map();
    m["0"]["attrs"]["f300"]["value"] = 70000;
    b.set_state_map(m);
    // The 70000 becomes 65535, yet the result is false. A caller that needs to know about every
    // change has to listen to the signal and not rely on the return value.
    EXPECT_FALSE(b.ensure_all_defaults(fixtures)) << "a value pulled into range is no new default";
    ASSERT_EQ(published.count(), 3) << "but the page must still hear of it";
    EXPECT_EQ(published[2], (Value{{"0", b.state_map()["0"]}})) << "only the changed entry";
}

// Loads a whole project through the page, with one null value in the first fixture, to show that
// the damage stays within that attribute.
TEST(SelectedFixtureBridge, AnUnreadableStoredValueCostsOnlyItsOwnAttribute)
{
    // A project whose first fixture holds a null pan: the push goes on, that pan takes its default
    // (with a debug line), and every fixture after it still gets its defaults.
    LogCapture log({"ui.qml_shell.bridge.home_selected_fixture_bridge"});
    FixturePanelsPage p;
    // Fixture 1 lacks intensity and gobo, and fixture 2 has no entry at all, so the same load also
    // has to fill those gaps from the catalog.
    const Value tracking =
        Value::parse(R"({"fixture_controls": {"1": {"attrs": {"pan": {"value": null, "invert": false},
                                                                             "tilt": {"value": 1000, "invert": false}}}}})");
    ASSERT_NO_THROW(p.page.set_project_sections(two_spots_patch(), tracking));
    // 128 in the high byte: 128 * 256 = 32768. Tilt's 1000 is within the 16-bit range and stays
    // untouched.
    EXPECT_EQ(p.stored("1", "pan"), 32768);
    EXPECT_EQ(p.stored("1", "tilt"), 1000);
    EXPECT_EQ(p.stored("1", "intensity"), 255);
    EXPECT_EQ(p.stored("2", "pan"), 32768) << "the fixture after the bad value";
    EXPECT_EQ(p.stored("2", "gobo"), 0);
    EXPECT_EQ(logged(log, "Cannot parse stored value None of attr 'pan'"), 1u);
}

// Follows corrected values along the whole path: the panel pulls them into range, the page stores
// them, and the engine builds its DMX frame from them.
TEST(SelectedFixtureBridge, WhatTheProjectLoadNormalisesReachesThePageAndTheEngine)
{
    FixturePanelsPage p;
    dmx::DmxEngine engine(nullptr, fixture_panels_catalog);
    home::DmxHomePageEngine adapter(engine);
    // The patch and the show mode are set before the project load, so the engine already knows
    // both fixtures when the page hands it their controls.
    engine.set_patch(two_spots_patch());
    engine.set_show_mode(Value{{"enabled", false}});
    p.page.set_dmx_engine(&adapter);
    // Every attribute has a value, so no default is written; two are out of shape.
    const Value tracking = Value::parse(R"({"fixture_controls": {"1": {"attrs": {
        "intensity": {"value": 999, "invert": false}, "pan": {"value": 70000, "invert": false},
        "tilt": {"value": 256, "invert": 1}, "gobo": {"value": 3, "invert": false}}}}})");
    p.page.set_project_sections(two_spots_patch(), tracking);
    EXPECT_EQ(p.stored("1", "intensity"), 255);
    EXPECT_EQ(p.stored("1", "pan"), 65535);
    EXPECT_EQ(p.controls("1")["attrs"]["tilt"]["invert"], true);
    // The frame counts from 0, so for a fixture patched at channel 1 these are intensity, pan
    // coarse and pan fine. 999 is limited to 255, and 70000 to 65535, which is 255 in both bytes.
    // Merely cutting 70000 to 16 bits would give 17 and 112.
    const auto frame = engine._build_local_frames().at(1);
    EXPECT_EQ((std::array<int, 3>{frame[0], frame[1], frame[2]}), (std::array<int, 3>{255, 255, 255}))
        << "the engine sends what the panel shows, not the raw file values";
    engine.close();
}

TEST(SelectedFixtureBridge, DefaultsWrittenOnSelectionReachThePage)
{
    // The spot type comes into the library after the show was opened: the load knew no defaults
    // for fixture 2, the selection writes them, and the page must take them.
    bool known = false;
    // The loader reads the flag through a reference each time it runs, so flipping it later
    // changes what the next catalog load returns. The flag is declared before the page and so
    // outlives it.
    FixturePanelsPage p([&known] {
        auto c = fixture_panels_catalog();
        if (!known)
            c.erase("spot");
        return c;
    });
    p.page.set_project_sections(two_spots_patch(), Value::object());
    // With the type unknown, the load made no entry for fixture 2; this is the starting point the
    // selection has to improve on.
    EXPECT_TRUE(p.controls("2").is_null());
    known = true;
    p.page.fixture_info_panel->reload_fixture_catalog();
    int published = 0;
    // Connected only after the project load, so the count covers selections alone.
    QObject::connect(p.page.fixture_info_panel, &home::SelectedFixtureHost::controls_normalized,
                     [&](const Value&) { ++published; });
    p.plan().selectFixtureId("2");
    EXPECT_EQ(published, 1);
    EXPECT_EQ(p.stored("2", "intensity"), 255);
    EXPECT_EQ(p.stored("2", "pan"), 32768);
    // The page keeps its own copy, so comparing it with the panel's entry shows that the whole
    // entry arrived and not just the two values above.
    EXPECT_EQ(p.page.tracking()["fixture_controls"]["2"], p.fixture().state_map()["2"]);

    p.plan().selectFixtureId("1");
    p.plan().selectFixtureId("2");
    EXPECT_EQ(published, 2) << "fixture 1's defaults the first time, nothing again for 2";
}

// Guards the hand-over between two copies of the same controls: a selection must first fetch the
// page's values, because a later slider move writes the panel's entry back to the page.
TEST(SelectedFixtureBridge, ASelectionShowsThePagesCurrentValuesAndASliderKeepsThem)
{
    // The page changes fixture 2 while fixture 1 is shown (an external mapping drives its gobo);
    // selecting 2 must show that, and a slider move must not put the panel's older copy back.
    FixturePanelsPage p;
    p.page.set_project_sections(two_spots_patch(), Value::object());
    p.plan().selectFixtureId("1");
    // The incoming 127 is stored as 255, the top of the gobo's 8-bit range.
    ASSERT_TRUE(p.page.apply_external_mapping_target(
        Value{{"type", "fixture_attr"}, {"fixture_id", "2"}, {"attr", "gobo"}}, 127, false));
    ASSERT_EQ(p.stored("2", "gobo"), 255);

    p.plan().selectFixtureId("2");
    EXPECT_EQ(p.fixture().extra_model().get_row("gobo")->value, 255);
    p.fixture().onSliderMoved("intensity", 40);
    // The gobo check that follows is the telling one: its default is 0, so a panel still holding
    // its older copy would bring it back to 0 here.
    EXPECT_EQ(p.stored("2", "intensity"), 40);
    EXPECT_EQ(p.stored("2", "gobo"), 255);
}

// Compares the ways to change a value by three effects: whether the row shows it, whether the
// state keeps it, and whether the page is told. The running signal count links the steps, so their
// order matters.
TEST(SelectedFixtureBridge, ValueOperationsStoreShowAndAnnounceAsTheirCallersNeed)
{
    FixturePanelsPage p;
    p.page.set_project_sections(two_spots_patch(), Value::object());
    p.plan().selectFixtureId("1");
    SelectedFixtureBridge& b = p.fixture();
    auto& host = static_cast<QmlHomeSelectedFixtureHost&>(*p.page.fixture_info_panel);
    // Listening starts after the load and the first selection, so the counts below begin at 0.
    Maps state(&host, &home::SelectedFixtureHost::state_changed);
    QSignalSpy inverted(&host, &home::SelectedFixtureHost::invert_toggled);
    // Looks in the standard rows only and dereferences the result unchecked, so it is good for
    // intensity, pan and tilt but not for gobo.
    const auto row_value = [&](const char* a) { return b.standard_model().get_row(a)->value; };

    LogCapture log({"ui.qml_shell.bridge.home_selected_fixture_bridge"});
    // The two values make one batch with one signal. Pan comes first and cannot be read, which
    // shows that the batch carries on to tilt.
    b.set_attr_values(Value{{" PAN ", "left"}, {"Tilt", 100}});
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(row_value("tilt"), 100);
    EXPECT_EQ(p.stored("1", "tilt"), 100) << "the page took the change inside the call";
    EXPECT_EQ(p.stored("1", "pan"), 32768);
    EXPECT_EQ(logged(log, "Cannot parse value for attr 'pan'"), 1u) << "the unreadable pan is logged and skipped";
    b.set_attr_values(Value::object());
    EXPECT_EQ(state.count(), 1);

    // Changes the row and the stored value but announces nothing: the signal count is still 1
    // afterwards.
    b.update_attr_display("pan", 1234);
    EXPECT_EQ(row_value("pan"), 1234);
    EXPECT_EQ(b.get_attr_value("pan"), Value(1234));
    // Changes the row alone. The stored intensity stays at 255, which is what get_attr_value
    // reads.
    b.set_attr_visual_value("intensity", 7);
    EXPECT_EQ(row_value("intensity"), 7);
    EXPECT_EQ(b.get_attr_value("Intensity"), Value(255)) << "shown only";
    EXPECT_EQ(state.count(), 1);

    // Returns pan from 1234 to its default of 128 * 256 = 32768 and, unlike the two display calls
    // above, tells the page.
    b.onDoubleClickReset("pan");
    EXPECT_EQ(row_value("pan"), 32768);
    EXPECT_EQ(state.count(), 2);

    // Both toggles change the state and are announced, taking the count from 2 to 4, but gobo
    // raises no invert_toggled.
    b.onInvertToggled("gobo", true);
    b.onInvertToggled(" Tilt ", true);
    EXPECT_EQ(state.count(), 4);
    ASSERT_EQ(inverted.count(), 1) << "only pan and tilt raise the toggle";
    EXPECT_EQ(inverted[0][0].toString(), "1");
    // The signal carries the trimmed, lower-case name, not " Tilt " as the caller passed it.
    EXPECT_EQ(inverted[0][1].toString(), "tilt");
    EXPECT_EQ(p.controls("1")["attrs"]["tilt"], Value::parse(R"({"value": 100, "invert": true})"))
        << "the flag changes no value";

    // Standard and extra attributes share one map, each with the upper limit of its range: 255 for
    // one channel, 65535 for a coarse and fine pair.
    EXPECT_EQ(host.controls(), Value::parse(R"({"gobo": {"max": 255}, "intensity": {"max": 255}, "pan": {"max": 65535},
                                                "tilt": {"max": 65535}})"));
    EXPECT_EQ(host.shown_fixture_id(), "1");
    p.plan().clearSelection();
    // Without a selection the id and the value are empty optionals, so a caller has to test them
    // before use.
    EXPECT_FALSE(host.shown_fixture_id());
    EXPECT_TRUE(host.controls().empty());
    EXPECT_FALSE(b.get_attr_value("pan"));
}

}  // namespace
}  // namespace bl::test
