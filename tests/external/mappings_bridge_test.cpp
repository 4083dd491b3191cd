// The mappings pages' bridge over the real controller (its MIDI system scripted): the targets list
// with its headers, labels and learn marks, the edited copy of the section and the section it
// saves, MIDI and DMX learn as the bridge sees them; and the MIDI Remotes page's real QML offscreen,
// learning a note by clicks on its list.

#include "ui/settings/external_mappings_bridge.h"

#include "external/mappings_section.h"
#include "ui/shell/registry.h"

#include "scripted_midi.h"
#include "support/event_loop.h"
#include "ui/shell/quick_input.h"

#include <QAbstractItemModelTester>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace bl {
namespace {

using json::Value;
using test::wait_until;

Value entry(const Value& target, const char* label, const char* group, const char* mode = "range")
{
    return Value{{"target", target}, {"label", label}, {"group_label", group}, {"mode", mode}};
}
Value preset(const char* id, const char* name) { return Value{{"type", "preset"}, {"preset_id", id}, {"name", name}}; }
Value attr(const char* fx, const char* a) { return Value{{"type", "fixture_attr"}, {"fixture_id", fx}, {"attr", a}}; }

// The targets the home page offers for a preset and two fixtures.
Value offered()
{
    // The tests address rows by number, so the order matters. With the headers put in, the rows
    // are 0 Presets, 1 preset p1, 2 Spot, 3 intensity, 4 pan, 5 Wash, 6 zoom. A new entry here
    // shifts the row numbers used below.
    return Value::array({entry(preset("p1", "Verse"), "Preset 01 Verse", "Presets", "button"),
                         entry(attr("10", "intensity"), "Spot - Intensity", "Spot"),
                         entry(attr("10", "pan"), "Spot - Pan", "Spot"),
                         entry(attr("9", "zoom"), "Wash - Zoom", "Wash")});
}

// The member order is also the lifetime order: the controller is built on midi's backend and the
// bridge holds a pointer to the controller, so they are destroyed in reverse, bridge first.
struct Rig {
    test::ScriptedMidiSystem midi;
    // The applier accepts every value and does nothing with it, since these tests look at learning
    // and editing and not at what is carried out.
    external::ExternalMappingsController controller{[](const Value&, int, bool) { return true; }, midi.backend()};
    std::unique_ptr<ExternalMappingsPageBridge> bridge;

    explicit Rig(const Value& section = Value())
    {
        bridge = std::make_unique<ExternalMappingsPageBridge>(section, &controller);
        bridge->set_targets(offered());
    }
    // The model's rows as "id|label|midi|dmx" (headers as "# label").
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        // Header rows are told apart by isGroup first, and only their label is read. For a target
        // the texts of both inputs are joined, with "-" where nothing is bound.
        for (const auto& r : bridge->mappings_model()->rows())
            out.push_back(r["isGroup"].get<bool>()
                              ? "# " + r["label"].get<std::string>()
                              : r["id"].get<std::string>() + "|" + r["label"].get<std::string>() + "|" +
                                    r["midiInput"].get<std::string>() + "|" + r["dmxInput"].get<std::string>());
        return out;
    }
};

TEST(MappingsBridge, TheTargetsListWithHeadersLabelsAndRoles)
{
    // The CC binding has no channel and is shown as channel 1 further down. The preset "gone" is
    // not among the offered targets, so it has no row, yet it has to survive until the save at the
    // end.
    const Value section = Value::parse(R"({"midi": {"bindings": [
        {"target": {"type": "fixture_attr", "fixture_id": "10", "attr": "pan"}, "input": {"kind": "cc", "number": 7}},
        {"target": {"type": "preset", "preset_id": "gone"}, "input": {"kind": "note", "channel": 10, "number": 60}}]},
      "dmx_in": {"bindings": [
        {"target": {"type": "fixture_attr", "fixture_id": "10", "attr": "pan"}, "input": {"kind": "dmx", "channel": 12}}]}})");
    Rig rig(section);
    // In Fatal mode the tester aborts the run on a broken model rule. It is attached before the
    // targets are replaced, so the resets below are checked as well.
    QAbstractItemModelTester tester(rig.bridge->mappings_model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);

    const auto roles = rig.bridge->mappings_model()->roleNames();
    const char* names[] = {"id",        "isGroup",  "label",    "mode",       "groupLabel",
                           "midiInput", "dmxInput", "learning", "dmxLearning"};
    ASSERT_EQ(roles.size(), 9);
    // The roles are numbered without gaps from Qt::UserRole, so the order of names must follow the
    // order of the role values. QML finds the values by these names.
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(roles.value(Qt::UserRole + k), names[k]);

    EXPECT_EQ(rig.rows(), (std::vector<std::string>{"# Presets", "preset:p1|Preset 01 Verse|-|-", "# Spot",
                                                    "fixture_attr:10:intensity|Spot - Intensity|-|-",
                                                    "fixture_attr:10:pan|Spot - Pan|CC ch1 #7|DMX ch 12", "# Wash",
                                                    "fixture_attr:9:zoom|Wash - Zoom|-|-"}));
    auto* model = rig.bridge->mappings_model();
    EXPECT_EQ(model->data(model->index(1), MappingsModel::ModeRole).toString(), "Button");
    EXPECT_EQ(model->data(model->index(3), MappingsModel::ModeRole).toString(), "Range");
    // A header's id carries the prefix "__group__:", which keeps it apart from target ids such as
    // "preset:p1".
    EXPECT_EQ(model->data(model->index(0), MappingsModel::IdRole).toString(), "__group__:Presets");
    EXPECT_FALSE(model->data(model->index(1), Qt::DisplayRole).isValid());
    // The row just past the end gives an invalid index, and data has to answer it with an invalid
    // QVariant. The list is flat, so a row reports no children.
    EXPECT_FALSE(model->data(model->index(model->rowCount()), MappingsModel::IdRole).isValid());
    EXPECT_EQ(model->rowCount(model->index(0)), 0);

    // Groups that come back get a header again; entries without a group or label fall back; entries
    // without a valid target give nothing; the mode reads loosely.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(rig.bridge.get(), &ExternalMappingsPageBridge::_targetsModelChanged);
    // Eight entries go in and the last three have no usable target. The other five need five
    // headers, because A returns after B, which makes ten rows. An empty label stays empty; only a
    // missing one falls back to the target's id.
    rig.bridge->set_targets(
        Value::array({entry(attr("A", "pan"), "A pan", "A"), entry(attr("B", "pan"), "B pan", "B"),
                      entry(attr("A", "tilt"), "", "A", " BUTTON "), Value{{"target", preset("p2", "Solo")}},
                      Value{{"target", attr("7", "zoom")}, {"mode", "toggle"}},
                      Value{{"target", Value{{"type", "macro"}}}}, Value{{"label", "no target"}}, Value("not a map")}));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rig.rows(),
              (std::vector<std::string>{"# A", "fixture_attr:A:pan|A pan|-|-", "# B", "fixture_attr:B:pan|B pan|-|-",
                                        "# A", "fixture_attr:A:tilt||-|-", "# Presets", "preset:p2|preset:p2|-|-",
                                        "# Fixture 7", "fixture_attr:7:zoom|fixture_attr:7:zoom|-|-"}));
    // " BUTTON " is trimmed and compared without regard to case, while the unknown "toggle" is
    // shown as Range.
    EXPECT_EQ(model->data(model->index(5), MappingsModel::ModeRole).toString(), "Button");
    EXPECT_EQ(model->data(model->index(9), MappingsModel::ModeRole).toString(), "Range");

    // Bindings of targets no longer offered stay, and are saved.
    rig.bridge->set_targets(Value());
    EXPECT_EQ(model->rowCount(), 0);
    QSignalSpy saved(rig.bridge.get(), &ExternalMappingsBridge::saved);
    // Saving from the DMX page emits the whole section, so the MIDI half goes along, including the
    // binding for "gone". The list of targets governs what is shown, not what is kept.
    rig.bridge->saveDmx();
    const Value out = saved.at(0).at(0).value<Value>();
    EXPECT_EQ(out["midi"]["bindings"].size(), 2u);
    EXPECT_EQ(out["dmx_in"]["bindings"].size(), 1u);
}

TEST(MappingsBridge, MidiLearnEditsTheCopyAndSaveHandsBackTheWholeSectionSorted)
{
    Rig rig(Value::parse(R"({"dmx_in": {"enabled": true, "bindings": [
        {"target": {"type": "preset", "preset_id": "p1"}, "input": {"kind": "dmx", "channel": 5}}]}})"));
    EXPECT_EQ(rig.bridge->midiStatus(), "Click Refresh to scan MIDI input devices.");
    EXPECT_EQ(rig.bridge->dmxStatus(), "");
    QSignalSpy learning(rig.bridge.get(), &ExternalMappingsPageBridge::_learningTargetIdChanged);
    QSignalSpy model_changed(rig.bridge.get(), &ExternalMappingsPageBridge::_targetsModelChanged);
    QSignalSpy devices(rig.bridge.get(), &ExternalMappingsPageBridge::_deviceListChanged);

    // The target is checked before the device: an unknown id gives the target message even though
    // no device is chosen yet.
    rig.bridge->startLearn("preset:nope");
    EXPECT_EQ(rig.bridge->midiStatus(), "Invalid learn target.");
    rig.bridge->startLearn("preset:p1");
    EXPECT_EQ(rig.bridge->midiStatus(), "Select a MIDI input device first.");

    rig.bridge->refreshDevices();
    rig.bridge->refreshDevices();
    EXPECT_EQ(devices.count(), 1) << "the same names again change nothing";
    EXPECT_EQ(static_cast<QStringListModel*>(rig.bridge->deviceList())->stringList(), (QStringList{"Desk", "Pads"}));
    QSignalSpy device_changed(rig.bridge.get(), &ExternalMappingsPageBridge::_deviceNameChanged);
    // The name is trimmed before it is compared, so the second call finds nothing new and sends no
    // signal.
    rig.bridge->setDevice(" Pads ");
    rig.bridge->setDevice("Pads");
    EXPECT_EQ(device_changed.count(), 1);
    EXPECT_EQ(rig.midi.open_port(), "") << "choosing a port opens nothing";

    rig.bridge->startLearn(" fixture_attr:9:zoom ");
    EXPECT_EQ(rig.bridge->learningTargetId(), "fixture_attr:9:zoom");
    EXPECT_EQ(learning.count(), 1);
    // The spy has been counting since before the refused learns, the refreshes and the choice of
    // port. None of those touched the list; only the started learn did, to mark its row.
    EXPECT_EQ(model_changed.count(), 1);
    EXPECT_EQ(rig.bridge->midiStatus(), "Learning... move a MIDI control now.");
    EXPECT_EQ(rig.bridge->mappings_model()->rows()[6]["learning"], true);
    // Another target before any capture takes the learn over.
    rig.bridge->startLearn("preset:p1");
    EXPECT_EQ(rig.bridge->learningTargetId(), "preset:p1");
    // Only channel 2 and controller number 7 go into the binding. The value 99 does not matter,
    // and further down a value of 0 is learned just the same.
    ASSERT_TRUE(rig.midi.play({test::cc(2, 7, 99)}));
    // The capture may reach the bridge after play has returned, so the test waits for the learning
    // id to empty before it reads the status and the row.
    ASSERT_TRUE(wait_until([&] { return rig.bridge->learningTargetId().isEmpty(); }));
    EXPECT_EQ(rig.bridge->midiStatus(), "Learned CC ch2 #7.");
    EXPECT_EQ(rig.rows()[1], "preset:p1|Preset 01 Verse|CC ch2 #7|DMX ch 5");

    // The same control for a second target: both keep it.
    rig.bridge->startLearn("fixture_attr:10:intensity");
    ASSERT_TRUE(rig.midi.play({test::cc(2, 7, 0)}));
    ASSERT_TRUE(wait_until([&] { return rig.bridge->learningTargetId().isEmpty(); }));
    rig.bridge->setMidiEnabled(true);

    QSignalSpy saved(rig.bridge.get(), &ExternalMappingsBridge::saved);
    rig.bridge->saveMidi();
    const Value out = saved.at(0).at(0).value<Value>();
    // The expected section goes through the same normaliser, so both dumps have the same form and
    // can be compared as text. The learned preset carries the name "Verse" from the offered
    // target, while the DMX binding keeps its target as loaded, without a name.
    EXPECT_EQ(out.dump(), external::normalize_external_mappings_section(Value::parse(R"({
        "midi": {"enabled": true, "device_name": "Pads", "bindings": [
          {"target": {"type": "fixture_attr", "fixture_id": "10", "attr": "intensity"}, "input": {"kind": "cc", "channel": 2, "number": 7}},
          {"target": {"type": "preset", "preset_id": "p1", "name": "Verse"}, "input": {"kind": "cc", "channel": 2, "number": 7}}]},
        "dmx_in": {"enabled": true, "bindings": [
          {"target": {"type": "preset", "preset_id": "p1"}, "input": {"kind": "dmx", "channel": 5}}]}})"))
                              .dump())
        << "fixture attributes sort before presets; the DMX half goes with it";

    // Clearing twice is allowed, and the second call finds nothing to remove. The DMX clear after
    // it leaves the MIDI binding of the same target alone, as row 1 shows.
    rig.bridge->clearBinding("fixture_attr:10:intensity");
    rig.bridge->clearBinding("fixture_attr:10:intensity");
    rig.bridge->clearDmxBinding("preset:p1");
    EXPECT_EQ(rig.rows()[1], "preset:p1|Preset 01 Verse|CC ch2 #7|-");

    QSignalSpy cancelled(rig.bridge.get(), &ExternalMappingsBridge::cancelled);
    // The target is already bound to CC 7. The old binding is replaced only by a capture, so
    // cancelling the new learn leaves it in place and one binding remains.
    rig.bridge->startLearn("preset:p1");
    rig.bridge->cancelMidi();
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(rig.bridge->learningTargetId(), "");
    EXPECT_EQ(rig.bridge->midiStatus(), "Learn cancelled.");
    EXPECT_EQ(rig.bridge->midi_bindings().size(), 1u) << "a cancel keeps the edits";
}

TEST(MappingsBridge, UniverseShownAndCloseEndsBothLearns)
{
    test::ScriptedMidiSystem midi;
    // The backend is switched off before the controller and bridge are built, because the status
    // is checked straight after construction, with no refresh between.
    midi.available = false;
    external::ExternalMappingsController controller([](const Value&, int, bool) { return true; }, midi.backend());
    ExternalMappingsPageBridge bridge(Value(), &controller);
    EXPECT_EQ(bridge.midiStatus(), "MIDI backend unavailable.");
    EXPECT_EQ(bridge.deviceName(), "");
    EXPECT_FALSE(bridge.midiEnabled());
    EXPECT_FALSE(bridge.dmxEnabled());

    QSignalSpy universe(&bridge, &ExternalMappingsPageBridge::_dmxMappingUniverseChanged);
    QSignalSpy protocol(&bridge, &ExternalMappingsPageBridge::_dmxMappingProtocolChanged);
    // The protocol is trimmed and lowercased before it is compared. The first call changes both
    // values, the second neither, and the third only the protocol, which gives one universe signal
    // and two protocol signals.
    bridge.set_mapping_universe(1, "ArtNet ");
    bridge.set_mapping_universe(1, "artnet");
    EXPECT_EQ(bridge.dmxMappingUniverse(), 1);
    EXPECT_EQ(bridge.dmxMappingProtocol(), "artnet");
    bridge.set_mapping_universe(1, "sacn");
    EXPECT_EQ(universe.count(), 1);
    EXPECT_EQ(protocol.count(), 2);

    bridge.set_targets(offered());
    bridge.startDmxLearn("preset:p1");
    EXPECT_EQ(bridge.dmxStatus(), "DMX Input is not configured.");
    EXPECT_EQ(bridge.dmxLearningTargetId(), "");
    // DMX input is still not configured here, yet the message is about the target, so the target
    // is checked first, as with MIDI learn.
    bridge.startDmxLearn("nothing");
    EXPECT_EQ(bridge.dmxStatus(), "Invalid learn target.");

    QSignalSpy cancelled(&bridge, &ExternalMappingsBridge::cancelled);
    // Unlike cancelMidi, closing sends no cancelled signal. Both status texts are set even though
    // no learn was running: the MIDI one was never started and the DMX one was refused.
    bridge.prepare_close();
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_EQ(bridge.midiStatus(), "Learn cancelled.");
    EXPECT_EQ(bridge.dmxStatus(), "Learn cancelled.");
}

// The MIDI Remotes page as the setup view shows it: Refresh, the port chosen in the list, Learn on
// a row and a note played; the bridge holds the binding and the row shows it.
TEST(MidiRemotesPage, LearnANoteByClicks)
{
    // The rig is declared before the view, so the view and its items are destroyed while the
    // bridge they refer to still exists.
    Rig rig;
    QAbstractItemModelTester tester(rig.bridge->mappings_model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QQuickView view;
    // The engine and the context property have to be ready before the page is loaded, because its
    // bindings are evaluated while loading.
    qml_registry::configure_engine(view.engine());
    view.rootContext()->setContextProperty("uiTypography", qml_registry::typography_bridge());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(720, 480);
    ASSERT_TRUE(
        test::load_and_show(&view, qml_registry::assets_qml_dir() + "/brightloom/settings/MidiRemotesPage.qml"));
    // The bridge is handed over only after loading, as a QObject pointer so that QML can reach its
    // properties and signals. The rows appear after this, hence the wait for the first Learn
    // button.
    view.rootObject()->setProperty("bridge", QVariant::fromValue<QObject*>(rig.bridge.get()));

    ASSERT_TRUE(wait_until([&] { return test::find_item(&view, "midiLearn_1") != nullptr; }));
    ASSERT_TRUE(test::click(&view, "midiRefreshButton"));
    EXPECT_EQ(static_cast<QStringListModel*>(rig.bridge->deviceList())->stringList(), (QStringList{"Desk", "Pads"}));

    // The port from the list: open it, step down to the first name and take it.
    ASSERT_TRUE(test::click(&view, "midiDeviceCombo"));
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_Return);
    // Any port satisfies the wait, because the test needs some device chosen and not a particular
    // one. Without one, the learn below would be refused.
    ASSERT_TRUE(wait_until([&] { return !rig.bridge->deviceName().isEmpty(); })) << "no port was chosen";

    ASSERT_TRUE(test::click(&view, "midiEnabledSwitch"));
    EXPECT_TRUE(rig.bridge->midiEnabled());
    // The number in the item's name is the model row with headers counted, so 6 is the Wash zoom.
    ASSERT_TRUE(test::click(&view, "midiLearn_6"));
    EXPECT_EQ(rig.bridge->learningTargetId(), "fixture_attr:9:zoom");
    EXPECT_EQ(test::find_item(&view, "midiInput_6")->property("text").toString(), "Learning…");
    ASSERT_TRUE(rig.midi.play({test::note_on(1, 60, 100)}));
    ASSERT_TRUE(wait_until([&] { return rig.bridge->learningTargetId().isEmpty(); }));
    EXPECT_EQ(rig.bridge->midi_bindings().at("fixture_attr:9:zoom")["input"].dump(),
              R"({"kind":"note","channel":1,"number":60})");
    // The label is looked up again on each try and may be null, since the list can rebuild its
    // items when the model changes and a kept pointer could then dangle.
    ASSERT_TRUE(wait_until([&] {
        QQuickItem* label = test::find_item(&view, "midiInput_6");
        return label && label->property("text").toString() == "NOTE ch1 #60";
    }));
    EXPECT_EQ(test::find_item(&view, "midiStatusText")->property("text").toString(), "Learned NOTE ch1 #60.");

    // This was the only binding, so the map must be empty afterwards and not hold an entry without
    // an input.
    ASSERT_TRUE(test::click(&view, "midiClear_6"));
    EXPECT_TRUE(rig.bridge->midi_bindings().empty());
}

}  // namespace
}  // namespace bl
