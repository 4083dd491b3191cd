// The file commands through the real main window: New, Save As, Open and Save with the file read
// back by an independent reader, the unsaved-changes question before New, Open and quitting, the
// name Save As makes, failures, the checks of a loaded show, and the fixture types a show carries.

#include "workspace_rig.h"

#include "core/app_paths.h"
#include "core/fixture_catalog/catalog.h"
#include "core/log_config.h"
#include "ui/home/home_page.h"
#include "ui/shell/app_state_bridge.h"
#include "ui/settings/shell_host.h"
#include "ui/feeds/video_feed_host.h"
#include "ui/feeds/video_feed_bridge.h"
#include "ui/masks/intensity_masks_bridge.h"
#include "ui/masks/intensity_masks_host.h"
#include "ui/workspace/workspace_basic_parts.h"
#include "support/test_env.h"

#include <QQuickItem>

#include <filesystem>

namespace {

using namespace workspace_test;

// The masks of the show file as the independent reader finds them.
std::size_t masks_in(const fs::path& file)
{
    return bl::test::read_show_independently(file)["intensity_masks"]["masks"].size();
}

// A change the workspace records at once: a mask accepted in the masks window.
void add_mask(WorkspaceRig& rig, const std::string& name)
{
    rig.workspace->openIntensityMasks();
    auto* host = static_cast<bl::QmlIntensityMasksHost*>(rig.workspace->masks_host());
    bl::IntensityMasksBridge* bridge = host->bridge();
    bridge->addMask();
    bridge->renameMask(bridge->selectedIndex(), QString::fromStdString(name));
    bridge->accept();
}

Value fixture_type(const std::string& id)
{
    return Value{{"fixture_type_id", id},
                 {"manufacturer", "Acme"},
                 {"model", id},
                 {"modes",
                  Value::array({Value{{"name", "Basic"},
                                      {"channels", 1},
                                      {"attributes", Value::array({Value{{"attr", "intensity"}, {"coarse", 1}}})}}})}};
}

Value patched(const std::string& fx_id, const std::string& type_id, int channel)
{
    return Value{{"fixture_id", fx_id}, {"name", fx_id},       {"fixture_type_id", type_id}, {"mode_name", "Basic"},
                 {"channels", 1},       {"patch_universe", 1}, {"patch_channel", channel}};
}

TEST(WorkspaceFiles, NewSaveAsAndOpenRoundTripThroughTheFile)
{
    TempDir tmp;
    WorkspaceRig rig;
    ASSERT_NE(rig.window, nullptr);
    ASSERT_TRUE(bl::test::expose(rig.window));
    EXPECT_EQ(rig.window->title(), "Brightloom");

    ASSERT_TRUE(bl::test::click(rig.window, "fileNew"));
    EXPECT_FALSE(rig.popup_visible("choiceDialog")) << "nothing to save, nothing to ask";
    add_mask(rig, "Stage left");
    EXPECT_TRUE(rig.workspace->project().dirty());
    EXPECT_EQ(rig.window->title(), "Brightloom *");
    EXPECT_TRUE(rig.workspace->shell_host()->app_state_bridge()->projectDirty());

    rig.dialogs->save_answers.push_back(qpath(tmp / "show"));
    ASSERT_TRUE(bl::test::click(rig.window, "fileSaveAs"));
    const fs::path file = tmp / "show.blm";
    ASSERT_TRUE(wait_until([&] { return fs::exists(file); }));
    EXPECT_EQ(rig.window->title(), "Brightloom - show.blm");
    EXPECT_EQ(rig.workspace->shell_host()->app_state_bridge()->projectName(), "show.blm");
    EXPECT_FALSE(rig.workspace->project().dirty());
    EXPECT_EQ(rig.dialogs->asked.back().toStdString(),
              "Save Project As @ " + (fs::path(getenv("HOME")) / "project.blm").string());

    const Value doc = bl::test::read_show_independently(file);
    EXPECT_EQ(doc["app"], "brightloom");
    EXPECT_EQ(doc["schema_version"], 2);
    ASSERT_EQ(doc["intensity_masks"]["masks"].size(), 1u);
    EXPECT_EQ(doc["intensity_masks"]["masks"][0]["name"], "Stage left");
    EXPECT_EQ(doc["remote"], bl::default_remote_section());
    EXPECT_EQ(doc["fixture_library"], Value::array());
    EXPECT_EQ(doc["tracking"]["mask_attenuation"], Value::object()) << "the dimming is saved, of no fixture here";

    ASSERT_TRUE(bl::test::click(rig.window, "fileNew"));
    EXPECT_EQ(rig.window->title(), "Brightloom");
    EXPECT_FALSE(rig.workspace->project().get_section("intensity_masks"));

    rig.dialogs->open_answers.push_back(qpath(file));
    ASSERT_TRUE(bl::test::click(rig.window, "fileOpen"));
    ASSERT_TRUE(wait_until([&] { return rig.window->title() == "Brightloom - show.blm"; }));
    EXPECT_FALSE(rig.workspace->project().dirty());
    EXPECT_EQ(rig.workspace->project().get_section("intensity_masks")->at("masks").size(), 1u);
    EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "home");

    // Saving an unchanged show rewrites it and leaves it unmodified.
    const auto before = fs::last_write_time(file);
    bl::test::spin(std::chrono::milliseconds(20));
    ASSERT_TRUE(bl::test::click(rig.window, "fileSave"));
    EXPECT_FALSE(rig.workspace->project().dirty());
    EXPECT_NE(fs::last_write_time(file), before);
    EXPECT_TRUE(rig.alerts.empty()) << rig.alerts.front().title;
}

// Visiting the settings pages without editing them is no change: the pages hand back the sections
// as the project holds them. Entering the settings stores the home page's own sections, so a new
// project takes the tracking section in the home page's full form there; a saved show holds that
// form already, and a visit leaves it unmodified.
TEST(WorkspaceFiles, SettingsVisitWithoutEditsLeavesTheShowUnmodified)
{
    TempDir tmp;
    WorkspaceRig rig;
    const auto visit = [&] {
        for (auto open : {&bl::ServerQmlWorkspace::openRemoteSettings, &bl::ServerQmlWorkspace::openMidiRemotes,
                          &bl::ServerQmlWorkspace::openDmxRemotes, &bl::ServerQmlWorkspace::openVideoFeed}) {
            (rig.workspace.get()->*open)();
            EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "setup");
        }
        rig.workspace->requestSettingsClose();
        EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "home");
    };
    const Value before = rig.workspace->project().data();
    visit();
    EXPECT_FALSE(rig.workspace->project().dirty()) << "a new show only visited";
    const Value after = rig.workspace->project().data();
    for (const auto& [key, value] : after.items())
        if (key != "updated_at" && key != "tracking")
            EXPECT_TRUE(bl::json::equal(value, before.value(key, Value()))) << key << ": " << bl::json::dump(value);
    EXPECT_EQ(after["tracking"], rig.workspace->home()->export_tracking_section());

    ASSERT_TRUE(rig.save_as(tmp / "show.blm"));
    visit();
    EXPECT_FALSE(rig.workspace->project().dirty()) << bl::json::dump(rig.workspace->project().data());
}

// Feeds saved on their page come in the page's short form; the home page completes them with their
// canvas place. Save and Save As straight after, still in the settings, store the completed zones,
// which the loader requires, so that the show opens again.
TEST(WorkspaceFiles, AShowSavedStraightAfterItsFeedsOpensAgain)
{
    TempDir tmp;
    {
        WorkspaceRig rig;
        ASSERT_TRUE(bl::test::expose(rig.window));
        rig.workspace->openVideoFeed();
        auto* host = dynamic_cast<bl::QmlVideoFeedHost*>(rig.workspace->video_feed_host());
        ASSERT_TRUE(host);
        bl::VideoFeedPageBridge* feeds = host->page_bridge();
        for (const char* name : {"Stage left", "Stage right"}) {
            ASSERT_TRUE(feeds->do_add_zone(name));
            feeds->setProtocol("srt");
            feeds->setSrtMode("caller");
            feeds->setSrtHost("127.0.0.1");
            feeds->setSrtPort("9");
        }
        ASSERT_TRUE(rig.settled("setupPageSave", "setupClose"));
        ASSERT_TRUE(bl::test::click(rig.window, "setupPageSave"));
        ASSERT_EQ(rig.workspace->project().get_section("zones")->size(), 2u);
        ASSERT_EQ(rig.workspace->workspace_bridge()->currentView(), "setup");

        ASSERT_TRUE(rig.save_as(tmp / "first.blm"));
        ASSERT_TRUE(rig.workspace->fileSave());
        ASSERT_TRUE(rig.save_as(tmp / "second.blm"));
        EXPECT_FALSE(rig.workspace->project().dirty());
    }
    for (const char* name : {"first.blm", "second.blm"}) {
        SCOPED_TRACE(name);
        const Value zones = bl::test::read_show_independently(tmp / name)["zones"];
        ASSERT_EQ(zones.size(), 2u);
        for (const auto& z : zones) {
            EXPECT_TRUE(z.contains("canvas_rect") && z["canvas_rect"].contains("w")) << bl::json::dump(z);
            EXPECT_TRUE(z.contains("canvas_z")) << bl::json::dump(z);
        }
        WorkspaceRig again;
        ASSERT_TRUE(again.open(tmp / name));
        EXPECT_EQ(again.alert("Open error"), nullptr) << again.alert("Open error")->body;
        const auto opened = again.workspace->project().get_section("zones");
        ASSERT_TRUE(opened && opened->size() == 2u);
        EXPECT_EQ((*opened)[1]["name"], "Stage right");
        EXPECT_EQ((*opened)[1]["video_feed"]["srt"]["host"], "127.0.0.1");
        EXPECT_FALSE(again.workspace->project().dirty()) << "an opened show is no change";
    }
}

TEST(WorkspaceFiles, SaveAsAsksBeforeReplacingAFileTheDialogNeverNamed)
{
    TempDir tmp;
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    bl::test::write_file(tmp / "show.blm", "someone else's show");
    add_mask(rig, "m");

    for (const char* chosen : {"show", "show.txt"}) {
        SCOPED_TRACE(chosen);
        rig.dialogs->save_answers.push_back(qpath(tmp / chosen));
        EXPECT_FALSE(rig.workspace->fileSaveAs());
        ASSERT_TRUE(wait_until([&] { return rig.popup_visible("confirmDialog"); }));
        EXPECT_EQ(rig.popup("confirmDialog")->property("title").toString(), "Replace File?");
        ASSERT_TRUE(rig.answer("confirmDialog", "confirmCancelButton"));
        EXPECT_EQ(bl::test::read_file(tmp / "show.blm"), "someone else's show");
        EXPECT_FALSE(rig.workspace->project().file_path());
        EXPECT_EQ(rig.window->title(), "Brightloom *");
    }

    rig.dialogs->save_answers.push_back(qpath(tmp / "show.txt"));
    rig.workspace->fileSaveAs();
    ASSERT_TRUE(rig.answer("confirmDialog", "confirmAcceptButton"));
    EXPECT_EQ(bl::test::read_show_independently(tmp / "show.blm")["app"], "brightloom");
    EXPECT_EQ(rig.window->title(), "Brightloom - show.blm");
    EXPECT_FALSE(fs::exists(tmp / "show.txt"));

    // A name the dialog itself asked about is written at once, and ".json" keeps its name while
    // holding the container.
    add_mask(rig, "n");
    EXPECT_TRUE(rig.save_as(tmp / "SHOW.JSON"));
    EXPECT_EQ(masks_in(tmp / "SHOW.JSON"), 2u);
    EXPECT_EQ(rig.window->title(), "Brightloom - SHOW.JSON");
}

TEST(WorkspaceFiles, FailedSaveAsKeepsTheOldFileAndTellsWhy)
{
    TempDir tmp;
    WorkspaceRig rig;
    ASSERT_TRUE(rig.save_as(tmp / "a.blm"));
    add_mask(rig, "m");

    EXPECT_FALSE(rig.save_as(tmp / "missing" / "b.blm"));
    const auto* alert = rig.alert("Save As error");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->severity, "danger");
    EXPECT_FALSE(alert->body.empty());
    EXPECT_EQ(*rig.workspace->project().file_path(), tmp / "a.blm");
    EXPECT_EQ(rig.window->title(), "Brightloom - a.blm *");

    EXPECT_TRUE(rig.workspace->fileSave());
    EXPECT_EQ(masks_in(tmp / "a.blm"), 1u);
    EXPECT_EQ(rig.window->title(), "Brightloom - a.blm");
}

TEST(WorkspaceFiles, UnsavedChangesAreAskedAboutBeforeNewOpenAndQuit)
{
    TempDir tmp;
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    add_mask(rig, "m");

    // Cancel: nothing happens.
    EXPECT_FALSE(rig.workspace->fileNew());
    ASSERT_TRUE(rig.answer("choiceDialog", "choiceCancelButton"));
    EXPECT_TRUE(rig.workspace->project().dirty());

    // Save for a show never saved asks for a name; cancelling that leaves everything as it was.
    EXPECT_FALSE(rig.workspace->fileOpen());
    EXPECT_EQ(rig.popup("choiceDialog")->property("title").toString(), "Unsaved Changes");
    ASSERT_TRUE(rig.answer("choiceDialog", "choiceAcceptButton"));
    EXPECT_EQ(rig.dialogs->asked.back().left(15), "Save Project As");
    EXPECT_TRUE(rig.workspace->project().dirty());
    EXPECT_EQ(rig.dialogs->asked.size(), 1u) << "Open must not run after a cancelled save";

    // Closing the window asks the same; the window stays until it is answered.
    rig.window->close();
    ASSERT_TRUE(wait_until([&] { return rig.popup_visible("choiceDialog"); }));
    EXPECT_TRUE(rig.window->isVisible());
    ASSERT_TRUE(rig.answer("choiceDialog", "choiceCancelButton"));
    EXPECT_TRUE(rig.window->isVisible());

    // Save, then quit: the file is written and the window may close.
    rig.dialogs->save_answers.push_back(qpath(tmp / "kept.blm"));
    EXPECT_FALSE(rig.workspace->requestQuit());
    ASSERT_TRUE(rig.answer("choiceDialog", "choiceAcceptButton"));
    EXPECT_TRUE(fs::exists(tmp / "kept.blm"));
    EXPECT_TRUE(rig.workspace->requestQuit());

    // Discard before New: the changes go.
    WorkspaceRig other(true);
    add_mask(other, "x");
    EXPECT_FALSE(other.workspace->fileNew());
    ASSERT_TRUE(other.answer("choiceDialog", "choiceAlternateButton"));
    EXPECT_FALSE(other.workspace->project().dirty());
    EXPECT_FALSE(other.workspace->project().get_section("intensity_masks"));
}

TEST(WorkspaceFiles, OpenFailureKeepsTheShowAndSaysWhy)
{
    TempDir tmp;
    WorkspaceRig rig;
    ASSERT_TRUE(rig.save_as(tmp / "good.blm"));
    bl::test::write_file(tmp / "plain.json", R"({"app": "brightloom"})");
    EXPECT_TRUE(rig.open(tmp / "plain.json"));
    const auto* alert = rig.alert("Open error");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->body, "This file does not look like a Brightloom project.");
    EXPECT_EQ(alert->severity, "danger");
    EXPECT_EQ(rig.window->title(), "Brightloom - good.blm");
}

// A runtime that reports MIDI inputs, so that the device check has something to check against.
class MidiPorts final : public bl::ExternalMappingsRuntime {
public:
    void set_dmx_engine(bl::dmx::DmxEngine*) override {}
    void set_runtime_section(const Value&) override {}
    std::optional<std::vector<std::string>> midi_input_names() const override { return {{"Other Controller"}}; }
};

TEST(WorkspaceFiles, LoadIssuesComeInOneAlertAfterTheOpen)
{
    TempDir tmp;
    Value net{{"bind_ip", " 10.99.99.99 "}};
    net["universes"] = Value::array({Value{{"enabled", true}, {"direction", "in"}}});
    Value patch{{"fixtures", Value::array({patched("1", "t1", 1), patched("2", "t1", 2), patched("3", "a", 3),
                                           patched("4", "", 4), patched("5", "embedded", 5)})}};
    Value mappings = bl::json::parse(R"({"midi": {"enabled": true, "device_name": "Desk", "bindings": []}})");
    bl::test::write_show(tmp / "away.blm", Value{{"network", net},
                                                 {"patch", patch},
                                                 {"external_mappings", mappings},
                                                 {"fixture_library", Value::array({fixture_type("embedded")})}});

    bl::WorkspaceParts parts;
    parts.make_mappings_runtime = [](bl::ExternalMappingsController&) { return std::make_unique<MidiPorts>(); };
    WorkspaceRig rig(true, std::move(parts));
    EXPECT_TRUE(rig.open(tmp / "away.blm"));
    EXPECT_FALSE(rig.has_alert("Project loaded with issues")) << "shown after the open has returned";
    ASSERT_TRUE(wait_until([&] { return rig.has_alert("Project loaded with issues"); }));
    const auto* alert = rig.alert("Project loaded with issues");
    EXPECT_EQ(alert->severity, "warning");
    EXPECT_EQ(alert->body,
              "\u2022 Network interface (10.99.99.99) is no longer available. Open Network settings to select a valid "
              "interface.\n\n"
              "\u2022 MIDI device \"Desk\" is not connected. Open Controls settings to select a different device.\n\n"
              "\u2022 2 fixture type(s) referenced in this show are not available here: a, t1. Those fixtures will "
              "produce no DMX output. Select a missing fixture in the layout to import it from the show file.");
    ASSERT_TRUE(rig.answer("alertDialog", "alertOkButton"));

    // An open without issues shows nothing.
    bl::test::write_show(tmp / "clean.blm", Value::object());
    rig.alerts.clear();
    EXPECT_TRUE(rig.open(tmp / "clean.blm"));
    bl::test::spin(std::chrono::milliseconds(400));
    EXPECT_TRUE(rig.alerts.empty());
}

TEST(WorkspaceFiles, ShowsCarryTheirFixtureTypesAndOneCanBeImported)
{
    TempDir tmp;
    Value patch{{"fixtures", Value::array({patched("1", "A", 1), patched("2", "A", 2), patched("3", "A", 3),
                                           patched("4", "B", 4), patched("5", "unknown", 5)})}};
    bl::test::write_show(tmp / "carry.blm",
                         Value{{"patch", patch},
                               {"fixture_library",
                                Value::array({fixture_type("A"), fixture_type("B"), fixture_type("../away")})}});
    WorkspaceRig rig;
    ASSERT_TRUE(rig.open(tmp / "carry.blm"));
    ASSERT_TRUE(rig.save_as(tmp / "again.blm"));
    const Value library = bl::test::read_show_independently(tmp / "again.blm")["fixture_library"];
    ASSERT_EQ(library.size(), 4u) << library.dump();
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(library[k]["fixture_type_id"], k < 3 ? "A" : "B");

    const fs::path folder = bl::app_paths::get_user_fixtures_dir();
    const struct {
        const char* id;
        const char* title;
        const char* severity;
        std::string body_start;
    } cases[] = {
        {"none", "Import failed", "warning", "No embedded definition found for 'none'."},
        // The show has it, but its id is no file name: said so, not that nothing was found.
        {"../away", "Import failed", "warning", "Cannot use '../away' as a fixture file name"},
        {"A", "Fixture imported", "info", "'A' has been added to your fixture library."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        rig.alerts.clear();
        rig.workspace->importSessionFixtureToLibrary(QString::fromLatin1(c.id));
        ASSERT_EQ(rig.alerts.size(), 1u);
        EXPECT_EQ(rig.alerts[0].title, c.title);
        EXPECT_EQ(rig.alerts[0].severity, c.severity);
        EXPECT_EQ(rig.alerts[0].body.substr(0, c.body_start.size()), c.body_start);
    }
    EXPECT_TRUE(fs::exists(folder / "A.json"));

    // A file that cannot be written is reported, not passed over.
    fs::create_directories(folder / "B.json" / "in-the-way");
    rig.alerts.clear();
    rig.workspace->importSessionFixtureToLibrary("B");
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_EQ(rig.alerts[0].title, "Import failed");
    EXPECT_EQ(rig.alerts[0].severity, "danger");
}

TEST(WorkspaceFiles, LogExportWritesTheArchiveOrSaysWhyNot)
{
    bl::log_config::setup_logging(false);
    TempDir tmp;
    WorkspaceRig rig(false);
    rig.dialogs->save_answers.push_back(qpath(tmp / "missing" / "logs.zip"));
    rig.workspace->exportLogs();
    const auto* failed = rig.alert("Log Export Failed");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->severity, "danger");

    rig.dialogs->save_answers.push_back(qpath(tmp / "logs.zip"));
    rig.workspace->exportLogs();
    ASSERT_NE(rig.alert("Logs Exported"), nullptr);
    EXPECT_EQ(rig.alert("Logs Exported")->body, "Logs saved to:\n" + (tmp / "logs.zip").string());
    EXPECT_TRUE(fs::exists(tmp / "logs.zip"));
    EXPECT_EQ(rig.dialogs->asked.back().left(14), "Export Logs @ ");
}

}  // namespace

// Cancel puts a page back to what the project holds, so closing the settings afterwards saves nothing
// of what was cancelled.
TEST(WorkspaceFiles, ACancelledPageIsNotSavedWhenTheSettingsClose)
{
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    const auto control_universe = [&] {
        const auto section = rig.workspace->project().get_section("network");
        return section && section->is_object() ? section->value("control_universe", 0) : 0;
    };
    const int universe_before = control_universe();

    rig.workspace->openNetwork();
    QObject* network = rig.workspace->shell_host()->network_bridge();
    ASSERT_TRUE(QMetaObject::invokeMethod(network, "setControlUniverse", Q_ARG(int, universe_before + 7)));
    ASSERT_TRUE(bl::test::click(rig.window, "setupPageCancel"));
    QObject* fresh = rig.workspace->shell_host()->network_bridge();
    EXPECT_EQ(fresh->property("controlUniverse").toInt(), universe_before) << "the page shows the project again";

    rig.workspace->openVideoFeed();
    QObject* feeds = rig.workspace->video_feed_host()->bridge();
    ASSERT_TRUE(QMetaObject::invokeMethod(feeds, "addZone"));
    bool taken = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(feeds, "handleInputConfirmed", Q_RETURN_ARG(bool, taken),
                                          Q_ARG(QString, QStringLiteral("Cancelled feed"))));
    ASSERT_TRUE(taken);
    EXPECT_TRUE(feeds->property("hasZones").toBool());
    // The name prompt is answered above, past its window; the page's Cancel is the same slot.
    ASSERT_TRUE(QMetaObject::invokeMethod(feeds, "cancel"));
    EXPECT_FALSE(feeds->property("hasZones").toBool()) << "the dialog holds the project's feeds again";

    rig.workspace->requestSettingsClose();
    EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "home");
    EXPECT_EQ(control_universe(), universe_before);
    const auto zones = rig.workspace->project().get_section("zones");
    EXPECT_TRUE(!zones || zones->is_null() || zones->empty()) << bl::json::dump(*zones);
}
