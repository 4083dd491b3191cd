// The fixture builder's bridge and host against the real fixture library in the test's own user
// folder: the header, the modes and the mode editor (which follows the list of modes), the
// imports with their confirmation, saving into the library (ids from imported files become safe
// file names or are refused) and export.

#include "core/app_paths.h"
#include "core/fixture_builder/library_files.h"
#include "core/fixture_catalog/catalog.h"
#include "core/json_text.h"
#include "ui/fixture_builder/fixture_builder_bridge.h"
#include "ui/fixture_builder/fixture_attr_editor_model.h"
#include "ui/fixture_builder/fixture_modes_model.h"
#include "ui/fixture_builder/fixture_builder_host.h"

#include "builder_files.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace fb = bl::fixture_builder;
using bl::FixtureBuilderBridge;
using bl::json::Value;
using bl::test::qstr;
using bl::test::ScriptedPickers;
using bl::test::TempDir;

// Every signal of the bridge, in the order emitted.
class Recorder {
public:
    // The bridge is the context of each connection, so the connections end with it. The lambdas
    // write into this recorder, which therefore has to be alive whenever the bridge emits.
    explicit Recorder(FixtureBuilderBridge& b)
    {
        // Serves the signals whose arguments are of no interest. The inner lambda copies the name
        // because the helper and its parameters are gone once the constructor returns.
        const auto on = [&](auto signal, const char* name) {
            QObject::connect(&b, signal, &b, [this, name] { seen.push_back(name); });
        };
        on(&FixtureBuilderBridge::_stateChanged, "state");
        on(&FixtureBuilderBridge::_editorChanged, "editor");
        on(&FixtureBuilderBridge::_errorChanged, "error");
        on(&FixtureBuilderBridge::_conflictsChanged, "conflicts");
        on(&FixtureBuilderBridge::librarySaved, "librarySaved");
        on(&FixtureBuilderBridge::cancelled, "cancelled");
        // For signals with arguments the values become part of the text, so one comparison checks
        // both that the signal came and what it carried.
        QObject::connect(&b, &FixtureBuilderBridge::savedToLibrary, &b,
                         [this](const QString& p) { seen.push_back("savedToLibrary " + p.toStdString()); });
        QObject::connect(&b, &FixtureBuilderBridge::saveToLibraryFailed, &b,
                         [this](const QString& m) { seen.push_back("saveFailed " + m.toStdString()); });
        QObject::connect(&b, &FixtureBuilderBridge::exportedCopy, &b,
                         [this](const QString& p) { seen.push_back("exported " + p.toStdString()); });
        QObject::connect(&b, &FixtureBuilderBridge::alertRequested, &b,
                         [this](const QString& t, const QString& body, const QString& s) {
                             seen.push_back("alert " + t.toStdString() + ": " + body.toStdString() + " (" +
                                            s.toStdString() + ")");
                         });
        QObject::connect(&b, &FixtureBuilderBridge::confirmRequested, &b,
                         [this](const QString& t, const QString& body, const QString& label, const QString& s) {
                             seen.push_back("confirm " + t.toStdString() + ": " + body.toStdString() + " [" +
                                            label.toStdString() + "] (" + s.toStdString() + ")");
                         });
    }
    // Hands over the list and leaves it empty, so each check sees only the signals since the last
    // one. Calling it without using the result discards the signals of the setup.
    std::vector<std::string> take() { return std::exchange(seen, {}); }
    std::vector<std::string> seen;
};

using Seen = std::vector<std::string>;

// A bridge whose file pickers are answered from a queue, so no dialog opens. Tests share the queue
// with the bridge through the pointer and can fill it just before an action.
struct Builder {
    Builder() : pickers(std::make_shared<ScriptedPickers>()) { bridge.set_file_dialogs(pickers); }
    // Null while no editor is open. A closed editor's model is released later, so a test has to
    // ask again after each opening instead of keeping the pointer.
    bl::AttrEditorModel* rows() const { return bridge.attr_model(); }
    // A mode with 16-bit pan and tilt on 1..4, made through the editor.
    void add_pan_tilt_mode(const QString& name)
    {
        // A new mode opens in the editor with a pan row and a tilt row that already have a default
        // of 128, so only the channels are missing before it can be saved.
        bridge.addMode(name);
        ASSERT_NE(rows(), nullptr);
        rows()->setCoarse(0, 1);
        rows()->setFine(0, 2);
        rows()->setCoarse(1, 3);
        rows()->setFine(1, 4);
        bridge.saveModeEditor();
        // An editor still open means that the save was refused, and the message then gives the
        // reason.
        ASSERT_FALSE(bridge.modeEditorOpen()) << bridge.editorError().toStdString();
    }

    FixtureBuilderBridge bridge;
    std::shared_ptr<ScriptedPickers> pickers;
};

// The folder belongs to the whole process, so a file saved by one test is still there for the
// next.
fs::path user_dir() { return bl::app_paths::get_user_fixtures_dir(); }

// Missing parent folders are created first, since opening the stream would fail without them. The
// stream is a temporary that closes at the end of its statement, so the file is complete when this
// returns.
void write_text(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(FixtureBuilderBridge, StartsEmptyAndEditsTheHeaderOfANewFixture)
{
    Builder b;
    auto& bridge = b.bridge;
    // The tester watches the model through the rest of the test and aborts on a row change that
    // breaks the rules of Qt's item models.
    QAbstractItemModelTester tester(bridge.modes_model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(bridge.hasFixture());
    EXPECT_FALSE(bridge.canExport());
    EXPECT_FALSE(bridge.modeEditorOpen());
    // With no editor open, the variant holds a null object pointer, which is what QML gets to see.
    EXPECT_TRUE(bridge.attrModelVariant().value<QObject*>() == nullptr);
    EXPECT_EQ(bridge.modeEditorTitle(), "");
    EXPECT_EQ(bridge.computedChannels(), 0);
    EXPECT_EQ(bridge.modes_model()->rowCount(), 0);
    // Remembered so that the end of the test can show that creating and clearing a fixture did not
    // replace the model.
    QObject* modes = bridge.modesModelVariant().value<QObject*>();

    Recorder rec(bridge);
    // Without a fixture nothing happens.
    bridge.setManufacturer("x");
    bridge.addMode("Basic");
    bridge.removeMode(0);
    bridge.openModeEditor(0);
    bridge.saveModeEditor();
    EXPECT_TRUE(rec.take().empty());

    bridge.newFixture("  Acme ", "");
    // One signal covers the new header. The manufacturer is trimmed, and an empty model name is
    // replaced by "New Fixture".
    EXPECT_EQ(rec.take(), (Seen{"state"}));
    EXPECT_EQ(bridge.manufacturer(), "Acme");
    EXPECT_EQ(bridge.model(), "New Fixture");
    // The id is made from the manufacturer and the model in lower case with underscores for
    // spaces: "Acme" and "New Fixture" give acme_new_fixture.
    EXPECT_EQ(bridge.fixture()->fixture_type_id, "acme_new_fixture");
    EXPECT_FALSE(bridge.canExport()) << "no mode yet";

    bridge.setModel("  Spot 600 ");
    bridge.setModel("Spot 600");
    // The second call sets the name that the first had already left after trimming, and it still
    // notifies.
    EXPECT_EQ(rec.take(), (Seen{"state", "state"})) << "every edit notifies";
    EXPECT_EQ(bridge.fixture()->fixture_type_id, "acme_spot_600");
    bridge.setManufacturer("   ");
    // A blank manufacturer drops out of the id together with its underscore.
    EXPECT_EQ(bridge.fixture()->fixture_type_id, "spot_600");
    rec.take();

    bridge.clearFixture();
    // Clearing reports the editor group even though no editor was open, and does so before the
    // state.
    EXPECT_EQ(rec.take(), (Seen{"editor", "state"}));
    EXPECT_FALSE(bridge.hasFixture());
    EXPECT_EQ(bridge.modesModelVariant().value<QObject*>(), modes) << "one modes model for the bridge's life";

    // Labels.
    for (const auto& [in, out] : std::vector<std::pair<QString, QString>>{{"uv", "UV"},
                                                                          {"Uv", "UV"},
                                                                          {"CTO", "CTO"},
                                                                          {"color_wheel", "Color Wheel"},
                                                                          {"PAN", "Pan"},
                                                                          {"colorWheel", "Colorwheel"},
                                                                          {"gobo1", "Gobo1"},
                                                                          {"", ""}})
        EXPECT_EQ(bridge.attrDisplayName(in), out) << in.toStdString();
    // The suggestions leave out pan and tilt, which a new mode already has as rows. The exact
    // count is checked, so adding a suggestion means changing the number here.
    const QStringList presets = bridge.presetAttrs().toStringList();
    EXPECT_EQ(presets.size(), 25);
    EXPECT_FALSE(presets.contains("pan") || presets.contains("tilt"));
    EXPECT_EQ(presets.front(), "intensity");
}

// The test takes one mode through the reasons for which a save is refused, and checks in between
// that the fixture keeps its old values until a save succeeds.
TEST(FixtureBuilderBridge, TheModeEditorWorksOnACopyAndSavesOnlyAValidMode)
{
    Builder b;
    auto& bridge = b.bridge;
    bridge.newFixture("Acme", "Spot");
    Recorder rec(bridge);
    bridge.addMode("   ");
    EXPECT_TRUE(rec.take().empty());

    bridge.addMode(" 16-bit ");
    // The mode joins the fixture first, then its editor opens, so a listener to the first signal
    // already finds the mode in the list.
    EXPECT_EQ(rec.take(), (Seen{"state", "editor"}));
    ASSERT_TRUE(bridge.modeEditorOpen());
    EXPECT_EQ(bridge.modeEditorTitle(), "Edit Mode — 16-bit");
    const fb::ModeDef& mode = bridge.fixture()->modes.at(0);
    // The stored mode starts with one channel, while the editor works out its own figure from the
    // rows and finds none assigned.
    EXPECT_EQ(mode.channels, 1);
    ASSERT_EQ(mode.attrs.size(), 2u);
    EXPECT_EQ(mode.attrs[0], (fb::AttrDef{"pan", std::nullopt, std::nullopt, 128}));
    EXPECT_EQ(bridge.computedChannels(), 0);
    EXPECT_EQ(bridge.computedGaps(), 0);
    // Having a mode is enough to allow an export, even while its rows have no channels.
    EXPECT_TRUE(bridge.canExport());

    bridge.saveModeEditor();
    // The message names the first row without a channel. Either the coarse or the fine channel
    // would be enough.
    EXPECT_EQ(bridge.editorError(), "pan: assign at least Coarse or Fine channel.");
    EXPECT_TRUE(bridge.modeEditorOpen());
    rec.take();

    // Each row change clears the error first, then is passed on.
    auto* rows = b.rows();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    rows->setCoarse(0, 1);
    EXPECT_EQ(rec.take(), (Seen{"editor", "editor"}));
    EXPECT_EQ(bridge.editorError(), "");
    rows->setCoarse(1, 1);
    // The row itself, then the marks of both rows, then the banner.
    EXPECT_EQ(rec.take(), (Seen{"editor", "editor", "editor", "conflicts"}));
    // Pan and tilt now both use channel 1. That is still one assigned channel, because a channel
    // used twice counts once.
    EXPECT_TRUE(bridge.hasConflicts());
    EXPECT_EQ(bridge.conflictMessage(), "Duplicate channel(s): ch 1");
    EXPECT_EQ(bridge.computedChannels(), 1);
    EXPECT_EQ(bridge.computedAssigned(), 1);
    // With a conflict present the save stops at the general message, although neither row lacks a
    // channel any more.
    bridge.saveModeEditor();
    EXPECT_EQ(bridge.editorError(), "Resolve conflicts before saving.");
    EXPECT_EQ(bridge.fixture()->modes[0].attrs[0].coarse, std::nullopt) << "the mode is untouched";

    // Moving tilt from channel 1 to 3 ends the conflict. The third row then goes to channel 6,
    // which leaves channel 5 free on purpose.
    rows->setFine(0, 2);
    rows->setCoarse(1, 3);
    rows->setFine(1, 4);
    rows->addAttr();
    rows->setAttrName(2, "intensity");
    rows->setCoarse(2, 6);
    // The rows use channels 1, 2, 3, 4 and 6. The count of channels is the highest one, 6; five
    // are assigned, and channel 5 is the one gap.
    EXPECT_EQ(bridge.computedChannels(), 6);
    EXPECT_EQ(bridge.computedAssigned(), 5);
    EXPECT_EQ(bridge.computedGaps(), 1);
    bridge.saveModeEditor();
    // A row added by hand has no default, unlike the first two. Zero is a real value, so setting
    // it is enough to pass.
    EXPECT_EQ(bridge.editorError(), "Default value required for: intensity");
    rows->setDefault(2, 0);
    // This pointer turns null when the model is deleted, so it can show that the model outlives
    // the save and is then released.
    QPointer<bl::AttrEditorModel> old = rows;
    rec.take();
    bridge.saveModeEditor();
    // The editor closes before the changed mode is reported, so a listener to the state signal
    // finds no editor open.
    EXPECT_EQ(rec.take(), (Seen{"editor", "state"}));
    EXPECT_FALSE(bridge.modeEditorOpen());
    EXPECT_FALSE(bridge.hasConflicts());
    EXPECT_EQ(bridge.fixture()->modes[0].channels, 6);
    EXPECT_EQ(bridge.fixture()->modes[0].attrs[1], (fb::AttrDef{"tilt", 3, 4, 128}));
    EXPECT_EQ(bridge.modes_model()->index(0).data(bl::FixtureModesModel::AttrCountRole).toInt(), 3);
    EXPECT_FALSE(old.isNull()) << "released later, by the event loop";
    // No event loop runs in this test, so the pending deletion has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the closed editor's model is released";

    // An editor closed with conflicts says so through the editor group alone.
    bridge.openModeEditor(0);
    // Intensity moves to channel 1, where pan has its coarse channel, so the editor is closed
    // while a conflict stands.
    b.rows()->setCoarse(2, 1);
    ASSERT_TRUE(bridge.hasConflicts());
    rec.take();
    bridge.closeModeEditor();
    bridge.closeModeEditor();
    // The second close finds no editor and still notifies. No separate signal tells that the
    // conflict is gone, so whoever shows conflicts has to follow the editor signal too.
    EXPECT_EQ(rec.take(), (Seen{"editor", "editor"}));
    EXPECT_FALSE(bridge.hasConflicts());
    EXPECT_EQ(bridge.fixture()->modes[0].attrs[2].coarse, 6) << "closing drops the edits";

    bridge.setModeName(0, "  ");
    // A blank name is ignored and the old one stays; any other name is trimmed.
    EXPECT_EQ(bridge.fixture()->modes[0].name, "16-bit");
    bridge.setModeName(0, " Extended ");
    EXPECT_EQ(bridge.fixture()->modes[0].name, "Extended");
    EXPECT_TRUE(rec.take().empty()) << "a rename refreshes the list row only";
}

// An open editor is tied to a row number, and removing a mode shifts the rows after it. The test
// checks that the number is corrected, since a save would otherwise land in the wrong mode.
TEST(FixtureBuilderBridge, AnOpenEditorFollowsTheListOfModes)
{
    Builder b;
    auto& bridge = b.bridge;
    bridge.newFixture("Acme", "Spot");
    b.add_pan_tilt_mode("A");
    b.add_pan_tilt_mode("B");
    b.add_pan_tilt_mode("C");

    // Editing C while A goes: the editor moves up with C and saves into C.
    bridge.openModeEditor(2);
    // An unsaved change marks the copy of C: pan moves from channel 1 to 9, so it shows later
    // which mode the save went into.
    b.rows()->setCoarse(0, 9);
    // Both -1 and 3 lie outside the three rows and must change nothing. Removing row 0 then moves
    // C from row 2 to row 1.
    bridge.removeMode(-1);
    bridge.removeMode(3);
    bridge.removeMode(0);
    ASSERT_TRUE(bridge.modeEditorOpen());
    EXPECT_EQ(bridge.editing_row(), 1);
    EXPECT_EQ(bridge.modeEditorTitle(), "Edit Mode — C");
    bridge.saveModeEditor();
    EXPECT_EQ(bridge.fixture()->modes[1].attrs[0].coarse, 9);
    EXPECT_EQ(bridge.fixture()->modes[0].attrs[0].coarse, 1) << "B untouched";

    // Removing the edited mode closes its editor; removing one below leaves it.
    bridge.openModeEditor(0);
    // The list is now B and C with B being edited. Removing C behind it leaves the row at 0;
    // removing row 0 takes away the edited mode itself.
    bridge.removeMode(1);
    EXPECT_TRUE(bridge.modeEditorOpen());
    EXPECT_EQ(bridge.editing_row(), 0);
    bridge.removeMode(0);
    EXPECT_FALSE(bridge.modeEditorOpen());
    EXPECT_EQ(bridge.attr_model(), nullptr);
    // The last mode is gone, so the fixture can no longer be exported.
    EXPECT_FALSE(bridge.canExport());

    // Another fixture closes an editor opened on this one.
    b.add_pan_tilt_mode("D");
    bridge.openModeEditor(0);
    bridge.newFixture("Other", "Head");
    EXPECT_FALSE(bridge.modeEditorOpen());
    // The save comes after the fixture was replaced. It must do nothing, or the mode of the old
    // fixture would turn up in the new one.
    bridge.saveModeEditor();
    EXPECT_TRUE(bridge.fixture()->modes.empty());
}

// A save is followed from its refusals to the file on disk, which is then read back and looked up
// in the catalog.
TEST(FixtureBuilderBridge, SavingWritesTheLibraryFileOfTheCurrentId)
{
    bl::test::LogCapture logs;
    Builder b;
    auto& bridge = b.bridge;
    Recorder rec(bridge);
    bridge.saveToLibrary();
    // The error text is set before the failure is announced, so a listener to the failure can
    // already read it.
    EXPECT_EQ(rec.take(), (Seen{"error", "saveFailed No fixture defined."}));
    EXPECT_EQ(bridge.errorText(), "No fixture defined.");

    bridge.newFixture("", "   ");
    // A new fixture takes away the error of the one before.
    EXPECT_EQ(bridge.errorText(), "");
    rec.take();
    bridge.saveToLibrary();
    // A blank model is trimmed to nothing and is not replaced by the default name, which an empty
    // one gets. The fixture exists but cannot be saved.
    EXPECT_EQ(rec.take(), (Seen{"error", "saveFailed Fixture: fixture model is required."}));

    bridge.newFixture("Acme", "Spot");
    b.add_pan_tilt_mode("16-bit");
    // The file is already there with two entries, so the save has to replace its content and not
    // add to it.
    write_text(user_dir() / "acme_spot.json", R"({"fixtures": [{"fixture_type_id": "acme_spot"}, {"x": 1}]})");
    rec.take();
    bridge.saveToLibrary();
    const fs::path file = user_dir() / "acme_spot.json";
    EXPECT_EQ(rec.take(), (Seen{"librarySaved", "savedToLibrary " + file.string()}));
    // Loading the file and comparing the whole definition covers each field the comparison looks
    // at, so a value lost in writing or reading shows up here.
    const auto back = fb::load_fixture_defs_from_file(file);
    ASSERT_EQ(back.size(), 1u) << "the file holds this fixture alone";
    EXPECT_EQ(back[0], *bridge.fixture());
    // The catalog reads the same folder, so the saved fixture must be found there, and only once.
    EXPECT_EQ(bl::fixture_catalog::build_fixture_catalog().count("acme_spot"), 1u);
    EXPECT_FALSE(logs.matching("Fixture saved to library: " + file.string()).empty());

    // A renamed model saves to the file of its new id and leaves the old one.
    bridge.setModel("Spot II");
    bridge.saveToLibrary();
    // The new model changes the id to acme_spot_ii and with it the file name. The earlier file is
    // not tidied up.
    EXPECT_TRUE(fs::exists(user_dir() / "acme_spot_ii.json"));
    EXPECT_TRUE(fs::exists(file));
}

// Modes may share a name, and attribute names that differ only in case are two names: the editor
// flags neither, and the fixture saves with them.
TEST(FixtureBuilderBridge, RepeatedModeNamesAndNamesOfAnotherCaseAreSaved)
{
    Builder b;
    auto& bridge = b.bridge;
    bridge.newFixture("Acme", "Twin");
    b.add_pan_tilt_mode("Basic");
    // The name is trimmed when the mode is added, so this one equals the first. The third gets the
    // same name through a rename, which covers both ways in.
    b.add_pan_tilt_mode(" Basic ");
    b.add_pan_tilt_mode("Other");
    bridge.setModeName(2, "Basic");
    const auto& modes = bridge.fixture()->modes;
    ASSERT_EQ(modes.size(), 3u);
    for (const fb::ModeDef& m : modes)
        EXPECT_EQ(m.name, "Basic");

    bridge.openModeEditor(0);
    auto* rows = b.rows();
    rows->addAttr();
    // The row differs from "pan" in one letter's case and gets the free channel 5, so a conflict
    // reported here could only come from the name.
    rows->setAttrName(2, "Pan");
    rows->setCoarse(2, 5);
    rows->setDefault(2, 0);
    EXPECT_FALSE(bridge.hasConflicts()) << bridge.conflictMessage().toStdString();
    // Using the exact name for a moment shows that the check is active, so the earlier silence is
    // not the silence of a check that never ran.
    rows->setAttrName(2, "pan");
    EXPECT_EQ(bridge.conflictMessage(), "Duplicate name: pan");
    rows->setAttrName(2, "Pan");
    bridge.saveModeEditor();
    ASSERT_FALSE(bridge.modeEditorOpen()) << bridge.editorError().toStdString();

    Recorder rec(bridge);
    bridge.saveToLibrary();
    const fs::path file = user_dir() / "acme_twin.json";
    EXPECT_EQ(rec.take(), (Seen{"librarySaved", "savedToLibrary " + file.string()}));
    const auto back = fb::load_fixture_defs_from_file(file);
    ASSERT_EQ(back.size(), 1u);
    // Both spellings and all three modes have to survive the file, so neither may be merged on
    // writing or on loading.
    EXPECT_EQ(back[0], *bridge.fixture());
}

// An imported id is taken over as it stands and is only judged when saving, where it would become
// a file name. Each id here would name a place other than a plain file in the library folder.
TEST(FixtureBuilderBridge, ImportedIdsBecomeSafeFileNamesOrAreRefused)
{
    TempDir tmp;
    Builder b;
    auto& bridge = b.bridge;
    Recorder rec(bridge);
    // The text begins with a comma because it continues an object that already holds the id.
    const std::string body = R"(,"manufacturer": "Evil", "model": "Spot", "modes": [{"name": "M", "channels": 4,
        "attributes": [{"attr": "pan", "coarse": 1, "fine": 2, "default": 128},
                       {"attr": "tilt", "coarse": 3, "fine": 4, "default": 128}]}]})";
    for (const char* id : {"../../escape", "sub/dir", ".hidden", "a\\b"}) {
        SCOPED_TRACE(id);
        const fs::path src = tmp / "import.json";
        // Writing the id as a JSON value escapes it, so the backslash in the last id arrives as
        // one character and does not make the file invalid.
        write_text(src, std::string(R"({"fixture_type_id": )") + Value(id).dump() + body);
        b.pickers->answers.push_back(qstr(src));
        // Without a fixture the import goes straight to the picker. Otherwise the second round
        // would stop at the question whether to replace.
        bridge.clearFixture();
        bridge.importLocal();
        ASSERT_TRUE(bridge.hasFixture()) << bridge.errorText().toStdString();
        ASSERT_EQ(bridge.fixture()->fixture_type_id, id);
        rec.take();
        bridge.saveToLibrary();
        const Seen seen = rec.take();
        // The two signals are the error and the failure, in that order, so the second one is
        // checked.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].rfind("saveFailed ", 0), 0u) << seen[1];
        EXPECT_FALSE(bridge.errorText().isEmpty());
        // From the library folder, "../../escape" would lead two folders up, so that is where a
        // stray file would appear.
        EXPECT_FALSE(fs::exists(user_dir().parent_path().parent_path() / "escape.json"));
        // The id with a slash must not leave a folder behind either, so the refusal has to come
        // before any folder is created.
        EXPECT_FALSE(fs::exists(user_dir() / "sub"));
    }
    // The header's own id is always a plain name.
    bridge.setModel("Spot");
    // Setting the model builds the id anew from the header, so "Evil" and "Spot" give evil_spot
    // and the save goes through.
    bridge.saveToLibrary();
    EXPECT_TRUE(fs::exists(user_dir() / "evil_spot.json"));
    EXPECT_TRUE(fs::exists(tmp / "import.json")) << "never written back to the imported file";
    EXPECT_NE(bridge.errorText(), "") << "a later save leaves the last failure shown";
}

// The test goes through both kinds of import, the question asked when a fixture is loaded, and the
// files that cannot be used. The log of picker calls shows when a picker really opened.
TEST(FixtureBuilderBridge, ImportsAskBeforeReplacingAndReportWhatTheFileLacks)
{
    TempDir tmp;
    Builder b;
    auto& bridge = b.bridge;
    Recorder rec(bridge);
    const fs::path one = tmp / "one.json";
    write_text(one, R"({"fixture_type_id": "acme_one", "manufacturer": "Acme", "model": "One", "modes": []})");
    const fs::path two = tmp / "two.json";
    // A bare list, unlike the object with "fixtures" below, so the importer meets both shapes as
    // well as a single fixture.
    write_text(two, R"([{"model": "A", "modes": []}, {"model": "B", "modes": []}])");
    const fs::path none = tmp / "none.json";
    write_text(none, R"({"fixtures": []})");
    const fs::path spot = tmp / "spot.gdtf";
    bl::test::write_gdtf(spot);

    // Without a fixture the picker opens at once, in the user fixture folder.
    b.pickers->answers.push_back(qstr(one));
    bridge.importLocal();
    ASSERT_TRUE(bridge.hasFixture());
    EXPECT_EQ(bridge.fixture()->fixture_type_id, "acme_one");
    EXPECT_EQ(b.pickers->asked.back(),
              "Import Local Fixture @ " + qstr(user_dir()) + " | Fixture Library (*.json);;All Files (*.*)");
    rec.take();

    // Two requests leave the second pending; rejecting runs nothing.
    const std::string ask = "confirm Replace Fixture: A fixture is already loaded. Replace it? [Replace] (danger)";
    bridge.importLocal();
    bridge.importGdtf();
    EXPECT_EQ(rec.take(), (Seen{ask, ask}));
    bridge.handleConfirmRejected();
    // The rejection has dropped the pending import, so this acceptance finds nothing to run and
    // the picker count stays at one.
    bridge.handleConfirmAccepted();
    EXPECT_EQ(b.pickers->asked.size(), 1u);
    EXPECT_EQ(bridge.fixture()->fixture_type_id, "acme_one");

    // Accepted: the picker opens; cancelled, the fixture stays.
    bridge.importGdtf();
    bridge.handleConfirmAccepted();
    // No answer is queued, so the picker replies as cancelled. It did open, which raises the count
    // to two, but the fixture is not touched.
    ASSERT_EQ(b.pickers->asked.size(), 2u);
    EXPECT_EQ(b.pickers->asked.back(), "Import GDTF @ " + QDir::homePath() + " | GDTF Files (*.gdtf);;All Files (*.*)");
    EXPECT_EQ(bridge.fixture()->fixture_type_id, "acme_one");
    bridge.handleConfirmAccepted();
    EXPECT_EQ(b.pickers->asked.size(), 2u) << "an answer with nothing pending does nothing";

    // Files that hold two fixtures or none.
    rec.take();
    bridge.clearFixture();
    // One answer for each of the three imports that follow. No fixture is loaded and none of these
    // files supplies one, so none of the imports asks for confirmation.
    b.pickers->answers = {qstr(two), qstr(none), qstr(tmp / "missing.json")};
    bridge.importLocal();
    bridge.importLocal();
    EXPECT_EQ(bridge.errorText(), "No fixture definitions found in selected file.");
    bridge.importLocal();
    EXPECT_EQ(bridge.errorText().left(26), "Cannot read fixture file: ");
    // Clearing gives the first two signals, editor and state. The alert for the file with two
    // fixtures comes third, with no error signal before it.
    const Seen seen = rec.take();
    EXPECT_EQ(seen.at(2), "alert Invalid Fixture File: Local fixture import only supports JSON files containing "
                          "exactly one fixture. (warning)");
    EXPECT_FALSE(bridge.hasFixture());

    // GDTF: ours imports with its 16-bit pan and tilt; a file that is no archive is refused.
    write_text(tmp / "broken.gdtf", "not a zip at all");
    // The first file has the right ending but is no archive. It leaves an error, and the good
    // import after it has to clear that error.
    b.pickers->answers = {qstr(tmp / "broken.gdtf"), qstr(spot)};
    bridge.importGdtf();
    EXPECT_EQ(bridge.errorText(), "Invalid GDTF file (not a valid zip archive).");
    bridge.importGdtf();
    ASSERT_TRUE(bridge.hasFixture());
    EXPECT_EQ(bridge.errorText(), "");
    // The id is built from the manufacturer and the name in the archive, in the same form as an id
    // from the header.
    EXPECT_EQ(bridge.fixture()->fixture_type_id, "brightloom_test_loop_spot");
    ASSERT_EQ(bridge.fixture()->modes.size(), 1u);
    const auto& attrs = bridge.fixture()->modes[0].attrs;
    // Only the first two rows are checked, so the number of further rows is left open.
    ASSERT_GE(attrs.size(), 2u);
    EXPECT_EQ(attrs[0].attr, "pan");
    // The archive gives pan the offset "1,2", which becomes coarse 1 and fine 2. Tilt has "3,4",
    // so its fine channel is 4.
    EXPECT_EQ(attrs[0].coarse, 1);
    EXPECT_EQ(attrs[0].fine, 2);
    EXPECT_EQ(attrs[1].attr, "tilt");
    EXPECT_EQ(attrs[1].fine, 4);
}

TEST(FixtureBuilderBridge, ExportWritesTheChosenPathExactly)
{
    TempDir tmp;
    // The user folder is the process's: a library save of an earlier test in this run must not count.
    fs::remove(user_dir() / "acme_spot.json");
    Builder b;
    auto& bridge = b.bridge;
    Recorder rec(bridge);
    bridge.exportCopy();
    // An export without a fixture only sets the error text; the failure signal belongs to saving
    // into the library.
    EXPECT_EQ(rec.take(), (Seen{"error"}));
    EXPECT_EQ(bridge.errorText(), "No fixture defined.");

    bridge.newFixture("Acme", "Spot");
    b.add_pan_tilt_mode("16-bit");
    // The folder does not exist and the name has no ending, so the export has to create the one
    // and must not add the other.
    const fs::path target = tmp / "out" / "copy";
    // The empty string stands for a cancelled picker, which uses up the first call. The second
    // call gets the real path.
    b.pickers->answers = {QString(), qstr(target)};
    bridge.exportCopy();  // cancelled
    rec.take();
    bridge.exportCopy();
    // The proposed name is the fixture's id with .json in the home folder, not in the library
    // folder.
    EXPECT_EQ(b.pickers->asked.back(), "Export Fixture @ " + QDir(QDir::homePath()).filePath("acme_spot.json") +
                                           " | Fixture Library (*.json);;All Files (*.*)");
    EXPECT_EQ(rec.take(), (Seen{"exported " + target.string()}));
    const auto back = fb::load_fixture_defs_from_file(target);
    ASSERT_EQ(back.size(), 1u);
    // An exported file has the same form as a library file, so the same loader reads it back to an
    // equal fixture.
    EXPECT_EQ(back[0], *bridge.fixture());
    EXPECT_FALSE(fs::exists(user_dir() / "acme_spot.json")) << "an export is not a save";
}

// The host owns the bridge, offers it to QML under a name and repeats its outcomes as signals of
// its own. The test checks each of these and what a reset clears.
TEST(QmlFixtureBuilderHost, PublishesItsOneBridgeAndPassesItsOutcomesOn)
{
    auto host = std::make_unique<bl::QmlFixtureBuilderHost>();
    // Asking twice must give the same bridge, or views created at different times would edit
    // different fixtures.
    const auto a = host->context_properties();
    const auto b = host->context_properties();
    ASSERT_EQ(a.size(), 1u);
    // QML finds the bridge by this name, so changing it means changing the QML that uses it.
    EXPECT_EQ(a[0].first, "fixtureBridge");
    EXPECT_EQ(a[0].second, host->bridge());
    EXPECT_EQ(b[0].second, host->bridge());

    // The spies listen to the signals of the port class, so the test covers what a user of the
    // host sees and not only what the bridge emits.
    QSignalSpy saved(host.get(), &bl::FixtureBuilderHostPort::librarySaved);
    QSignalSpy cancelled(host.get(), &bl::FixtureBuilderHostPort::cancelled);
    // A reset before any fixture exists must be harmless and leave the builder empty.
    host->reset();
    EXPECT_FALSE(host->bridge()->hasFixture());
    host->bridge()->newFixture("Acme", "Spot");
    host->bridge()->addMode("M");
    // A coarse channel alone is enough for each row, and the defaults are already there, so the
    // mode can be saved.
    host->bridge()->attr_model()->setCoarse(0, 1);
    host->bridge()->attr_model()->setCoarse(1, 2);
    host->bridge()->saveModeEditor();
    host->bridge()->saveToLibrary();
    host->bridge()->cancel();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(host->bridge()->hasFixture()) << "neither a save nor a cancel clears the builder";
    host->reset();
    EXPECT_FALSE(host->bridge()->hasFixture());

    // This pointer turns null if the bridge is deleted. The check follows without an event loop,
    // so the bridge has to be destroyed together with the host and not later.
    QPointer<FixtureBuilderBridge> bridge = host->bridge();
    host.reset();
    EXPECT_TRUE(bridge.isNull());
}

}  // namespace
