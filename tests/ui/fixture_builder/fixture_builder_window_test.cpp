// The fixture builder view of the real main window on the offscreen platform, driven by mouse and
// keys: a fixture type with a 16-bit pan and tilt built in the view, saved into the library, found
// in the catalog, patched on the patch page and sent on the wire by the real DMX engine over
// Art-Net on loopback; a GDTF file of ours imported through the view; and the two-click removal of
// a mode, which asks again for every mode it is aimed at.

#include "core/app_paths.h"
#include "core/fixture_catalog/catalog.h"
#include "core/loose.h"
#include "dmx/engine/dmx_engine.h"
#include "ui/fixture_builder/fixture_attr_editor_model.h"
#include "ui/fixture_builder/fixture_builder_bridge.h"
#include "ui/fixture_builder/fixture_builder_host.h"
#include "ui/settings/patch_page_bridge.h"
#include "ui/settings/shell_host.h"

#include "builder_files.h"
#include "workspace_rig.h"
#include "support/artnet_capture.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace workspace_test;
using bl::test::click;
using bl::test::find_item;

// Drives the builder page in a real workspace window. Each action waits for its item before using
// it, so the tests need no fixed delays between steps.
struct BuilderWindow {
    BuilderWindow()
    {
        // The members are initialised before this body runs, so the rig's workspace is there to
        // ask. The cast gives null for any other host type, and each test asserts on `host` before
        // going on.
        host = dynamic_cast<bl::QmlFixtureBuilderHost*>(rig.workspace->fixture_builder());
        if (host)
            host->bridge()->set_file_dialogs(pickers);
    }
    // Dereferences `host` without a check, so call it only after the test has asserted that it is
    // not null.
    bl::FixtureBuilderBridge* bridge() const { return host->bridge(); }

    bool shown(const char* name)
    {
        // The item is looked up again on each poll, because rows and editor fields may be created
        // only after the previous step. Zero width or a disabled state counts as not ready for a
        // click.
        return wait_until([&] {
            QQuickItem* i = find_item(rig.window, name);
            return i && i->isVisible() && i->width() > 0 && i->isEnabled();
        });
    }
    ::testing::AssertionResult press(const char* name)
    {
        // Waiting first separates an item that never appeared, reported by name, from a click that
        // failed.
        if (!shown(name))
            return ::testing::AssertionFailure() << name << " never shown";
        return click(rig.window, name);
    }
    // Clicks into the field, replaces its text by typing and presses Return.
    ::testing::AssertionResult type_into(const char* name, const QString& text)
    {
        auto clicked = press(name);
        if (!clicked)
            return clicked;
        // Select all and Backspace empty the field first; otherwise typing 5 into a field holding
        // 3 could give 35.
        QTest::keyClick(rig.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(rig.window, Qt::Key_Backspace);
        for (const QChar c : text)
            QTest::keyClick(rig.window, c.toLatin1());
        // Return commits the field, and in the "new" fields it also creates the fixture or the
        // mode.
        QTest::keyClick(rig.window, Qt::Key_Return);
        return ::testing::AssertionSuccess();
    }
    // Opens a combo box and picks the entry with this text from its popup.
    ::testing::AssertionResult choose(const char* combo, const QString& text)
    {
        auto opened = press(combo);
        if (!opened)
            return opened;
        return bl::test::click_popup_entry(rig.window, combo, text);
    }
    QVariant prop(const char* name, const char* property) const
    {
        // A missing item gives an invalid QVariant, which reads as an empty string, false or 0.
        // Wait for the item to be shown before expecting one of those values.
        QQuickItem* i = find_item(rig.window, name);
        return i ? i->property(property) : QVariant();
    }
    bool open_builder()
    {
        // The order matters: the window must be exposed before it can take the click, and the page
        // can only show after it.
        return bl::test::expose(rig.window) && click(rig.window, "view_fixture_builder") && shown("fixtureBuilderPage");
    }

    // The rig is declared first, so it is built before the constructor looks up the host and
    // destroyed last. `host` is a plain pointer that this struct does not delete.
    WorkspaceRig rig;
    std::shared_ptr<bl::test::ScriptedPickers> pickers = std::make_shared<bl::test::ScriptedPickers>();
    bl::QmlFixtureBuilderHost* host = nullptr;
};

TEST(FixtureBuilderWindowOnLoopback, AFixtureBuiltInTheViewIsPatchedAndSentOnTheWire)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    TempDir tmp;
    // The 9 given to the output is the same number that node.latest(9) reads back at the end, so
    // the two must change together.
    bl::test::write_show(tmp / "wire.blm", Value{{"network", bl::test::loopback_artnet_output(9)}});
    // Declared before the window, so the node is in place before anything is sent and outlives the
    // engine that sends to it.
    bl::test::ArtNetCaptureNode node;
    BuilderWindow w;
    ASSERT_NE(w.host, nullptr);
    ASSERT_TRUE(w.open_builder());
    ASSERT_TRUE(w.rig.open(tmp / "wire.blm"));
    // The builder is selected again after the show is opened, so the steps below do not depend on
    // which view opening leaves on screen.
    ASSERT_TRUE(click(w.rig.window, "view_fixture_builder"));

    // Header, then a mode: the editor opens on pan and tilt.
    ASSERT_TRUE(w.type_into("fixtureNewManufacturer", "Acme"));
    ASSERT_TRUE(w.type_into("fixtureNewModel", "Loop Head"));  // Return makes it
    ASSERT_TRUE(wait_until([&] { return w.bridge()->hasFixture(); }));
    // The id is the manufacturer and model in lower case joined by underscores. It later serves as
    // the file name, the catalog key and the patched type.
    EXPECT_EQ(w.bridge()->fixture()->fixture_type_id, "acme_loop_head");
    ASSERT_TRUE(w.type_into("fixtureNewModeName", "16-bit"));
    ASSERT_TRUE(wait_until([&] { return w.bridge()->modeEditorOpen(); }));
    // Waiting for the second row's field shows that both starting rows, pan and tilt, have been
    // created.
    ASSERT_TRUE(w.shown("attrCoarse_1"));
    EXPECT_EQ(w.prop("modeEditorTitle", "text").toString(), "Edit Mode — 16-bit");

    ASSERT_TRUE(w.type_into("attrCoarse_0", "1"));
    ASSERT_TRUE(w.type_into("attrFine_0", "2"));
    ASSERT_TRUE(w.type_into("attrCoarse_1", "3"));
    ASSERT_TRUE(w.type_into("attrFine_1", "4"));
    ASSERT_TRUE(w.press("attrAddPreset"));  // the first suggestion: intensity
    ASSERT_TRUE(w.shown("attrCoarse_2"));
    EXPECT_EQ(w.prop("attrName_2", "text").toString(), "intensity");

    // A channel given twice is marked on both rows and blocks the save; mended, it clears.
    ASSERT_TRUE(w.type_into("attrCoarse_2", "3"));
    ASSERT_TRUE(wait_until([&] { return w.prop("attrRow_2", "hasChannelConflict").toBool(); }));
    EXPECT_TRUE(w.prop("attrRow_1", "hasConflict").toBool());
    EXPECT_EQ(w.prop("modeEditorConflicts", "text").toString(), "Duplicate channel(s): ch 3");
    EXPECT_FALSE(w.prop("modeEditorSave", "enabled").toBool());
    {
        // The marks are drawn: amber on the conflicting row, none on the clean one.
        bl::test::spin(std::chrono::milliseconds(50));
        const QImage img = w.rig.window->grabWindow().convertToFormat(QImage::Format_RGB32);
        img.save(QString::fromStdString((fs::path(BL_TEST_ARTIFACT_DIR) / "fixture_builder_conflict.png").string()));
        const auto amber = [](QRgb px) {
            // The target is red 245 and green 158, each within 15, with little blue. Red from 230
            // up and green from 143 to 173 pass, which leaves room for blended edges.
            return std::abs(qRed(px) - 0xf5) < 16 && std::abs(qGreen(px) - 0x9e) < 16 && qBlue(px) < 48;
        };
        const QRect marked = bl::test::image_rect(w.rig.window, find_item(w.rig.window, "attrRow_2"));
        const QRect clean = bl::test::image_rect(w.rig.window, find_item(w.rig.window, "attrRow_0"));
        // Asking for more amber pixels than the row is wide means a few stray ones are not enough.
        // The clean row must have none at all.
        EXPECT_GT(bl::test::count_pixels(img, marked, amber), marked.width());
        EXPECT_EQ(bl::test::count_pixels(img, clean, amber), 0);
    }
    // Channel 5 is the first one free after pan on 1 and 2 and tilt on 3 and 4. Row 1 must clear
    // too, although only row 2 was edited.
    ASSERT_TRUE(w.type_into("attrCoarse_2", "5"));
    ASSERT_TRUE(wait_until([&] { return !w.prop("attrRow_1", "hasConflict").toBool(); }));
    EXPECT_FALSE(w.prop("attrRow_2", "hasConflict").toBool());
    ASSERT_TRUE(w.type_into("attrDefault_2", "0"));
    // Esc in a field puts back what the row holds.
    ASSERT_TRUE(w.press("attrCoarse_0"));
    QTest::keyClick(w.rig.window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.rig.window, '9');
    QTest::keyClick(w.rig.window, Qt::Key_Escape);
    EXPECT_EQ(w.prop("attrCoarse_0", "text").toString(), "1");
    // The typed 9 must reach neither the field's final text nor the model row behind it.
    EXPECT_EQ(w.bridge()->attr_model()->rows()[0].coarse, 1);
    // Pan and tilt take two channels each and intensity one: five assigned, the highest is 5, so
    // nothing between is left free.
    EXPECT_EQ(w.prop("modeEditorFigures", "text").toString(), "5 ch · 5 assigned · 0 gaps");

    ASSERT_TRUE(w.press("modeEditorSave"));
    // The editor closes only when the save succeeds, so on failure the editor's own error is
    // printed.
    ASSERT_TRUE(wait_until([&] { return !w.bridge()->modeEditorOpen(); })) << w.bridge()->editorError().toStdString();
    const auto& mode = w.bridge()->fixture()->modes.at(0);
    EXPECT_EQ(mode.channels, 5);
    ASSERT_EQ(mode.attrs.size(), 3u);
    // The default of 128 was never typed: it is the value tilt had when the editor opened, and
    // saving must keep it.
    EXPECT_EQ(mode.attrs[1], (bl::fixture_builder::AttrDef{"tilt", 3, 4, 128}));

    // Saved into the library; the catalogs reload and the patch page offers the type.
    ASSERT_TRUE(w.press("fixtureSaveToLibrary"));
    const fs::path file = bl::app_paths::get_user_fixtures_dir() / "acme_loop_head.json";
    ASSERT_TRUE(wait_until([&] { return fs::exists(file); }));
    EXPECT_TRUE(w.prop("fixtureBuilderStatus", "text").toString().contains("acme_loop_head.json"));
    // A catalog built here from the library shows that the saved file can be read back, apart from
    // what the window holds.
    const auto catalog = bl::fixture_catalog::build_fixture_catalog();
    ASSERT_EQ(catalog.count("acme_loop_head"), 1u);
    EXPECT_EQ(catalog.at("acme_loop_head")["modes"][0]["channels"], 5);
    EXPECT_EQ(w.rig.workspace->workspace_bridge()->currentView(), "fixture_builder") << "a save stays in the builder";

    ASSERT_TRUE(click(w.rig.window, "view_setup"));
    ASSERT_TRUE(w.press("setupPage_patch"));
    ASSERT_TRUE(w.shown("patchAddType"));
    // The patch page must offer the new type in the same session, without a restart.
    ASSERT_TRUE(w.rig.workspace->shell_host()
                    ->patch_bridge()
                    ->property("fixtureCatalog")
                    .toString()
                    .contains("acme_loop_head"));
    // The entry text joins manufacturer and model with an em dash, written as an escape, and must
    // match the popup's text.
    ASSERT_TRUE(w.choose("patchAddType", QStringLiteral("Acme \u2014 Loop Head")));
    // Choosing the type fills the mode box, so wait for the label made of the mode's name and its
    // channel count before adding.
    ASSERT_TRUE(wait_until([&] { return w.prop("patchAddMode", "currentText").toString() == "16-bit (5 ch)"; }))
        << w.prop("patchAddMode", "currentText").toString().toStdString();
    ASSERT_TRUE(w.press("patchAdd"));
    ASSERT_TRUE(w.press("setupPageSave"));
    ASSERT_TRUE(wait_until([&] {
        // The section and its list may not exist until the save lands, so both are checked before
        // the size is read.
        const auto patch = w.rig.workspace->project().get_section("patch");
        return patch && patch->contains("fixtures") && (*patch)["fixtures"].size() == 1;
    }));
    const Value patched = (*w.rig.workspace->project().get_section("patch"))["fixtures"][0];
    EXPECT_EQ(patched["fixture_type_id"], "acme_loop_head");
    EXPECT_EQ(patched["channels"], 5);
    // The controls are keyed by text, so the fixture id is turned into its text form whatever type
    // it was saved as.
    const std::string id = bl::loose::text_form(patched["fixture_id"]);

    // Its channels on the wire, as the tracking drive hands them to the engine.
    Value controls;
    // A 16-bit value is split with the high byte on the coarse channel: 0x1234 gives 0x12 on slot
    // 1 and 0x34 on slot 2. Intensity has no fine channel, so 200 goes out as it is.
    controls[id]["attrs"]["pan"] = {{"value", 0x1234}, {"invert", false}};
    controls[id]["attrs"]["tilt"] = {{"value", 0xABCD}, {"invert", false}};
    controls[id]["attrs"]["intensity"] = {{"value", 200}, {"invert", false}};
    w.rig.workspace->dmx_engine()->set_fixture_controls(controls);
    // The sixth value is the slot just after the five-channel fixture and must stay 0.
    const std::vector<int> expected{0x12, 0x34, 0xAB, 0xCD, 200, 0};
    std::vector<int> got;
    ASSERT_TRUE(wait_until([&] {
        const auto f = node.latest(9);
        got.clear();
        // Until a frame has arrived `f` is empty, the loop does not run and `got` stays empty, so
        // the comparison fails and the wait goes on.
        for (std::size_t i = 0; f && i < expected.size(); ++i)
            got.push_back((*f)[i]);
        return got == expected;
    })) << "slots 1..6 never read as the 16-bit pan, tilt and the dimmer: "
        << testing::PrintToString(got);
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(w.rig.alerts.empty()) << w.rig.alerts.front().title;
}

TEST(FixtureBuilderWindow, AGdtfFileOfOursImportsThroughTheView)
{
    TempDir tmp;
    bl::test::write_gdtf(tmp / "loop_spot.gdtf");
    BuilderWindow w;
    ASSERT_NE(w.host, nullptr);
    ASSERT_TRUE(w.open_builder());

    // The picker's answer must be in place before the press, because the import asks for the file
    // as soon as it starts.
    w.pickers->answers = {bl::test::qstr(tmp / "loop_spot.gdtf")};
    ASSERT_TRUE(w.press("fixtureImportGdtf"));
    ASSERT_TRUE(wait_until([&] { return w.bridge()->hasFixture(); })) << w.bridge()->errorText().toStdString();
    ASSERT_TRUE(wait_until([&] { return w.prop("fixtureManufacturer", "text").toString() == "Brightloom Test"; }));
    EXPECT_EQ(w.prop("fixtureModel", "text").toString(), "Loop Spot");
    ASSERT_TRUE(w.shown("fixtureMode_0"));

    // A second import asks first; declined, the fixture stays.
    w.pickers->answers = {bl::test::qstr(tmp / "loop_spot.gdtf")};
    ASSERT_TRUE(w.press("fixtureImportGdtf"));
    // The dialog is searched for as a QObject, since a Qt Quick popup is not itself an item in the
    // visual tree.
    QObject* confirm = find_item(w.rig.window, "fixtureBuilderPage")->findChild<QObject*>("canvasConfirmDialog");
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(wait_until([&] { return confirm->property("opened").toBool(); }));
    EXPECT_EQ(confirm->property("title").toString(), "Replace Fixture");
    QTest::keyClick(w.rig.window, Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return !confirm->property("visible").toBool(); }));
    // Only the first import reached the file picker: the question comes before it, so declining
    // leaves the second answer unused.
    EXPECT_EQ(w.pickers->asked.size(), 1u);
    EXPECT_TRUE(w.bridge()->hasFixture());

    // Opened in the editor, its 16-bit pan reads as imported.
    ASSERT_TRUE(w.press("fixtureModeEdit_0"));
    ASSERT_TRUE(w.shown("attrFine_0"));
    EXPECT_EQ(w.prop("attrName_0", "text").toString(), "pan");
    EXPECT_EQ(w.prop("attrCoarse_0", "text").toString(), "1");
    EXPECT_EQ(w.prop("attrFine_0", "text").toString(), "2");

    // A broken file is reported on the page.
    bl::test::write_file(tmp / "broken.gdtf", "not a zip");
    w.pickers->answers = {bl::test::qstr(tmp / "broken.gdtf")};
    ASSERT_TRUE(w.press("modeEditorClose"));
    // With the fixture cleared, the next import has nothing to replace and goes straight to the
    // picker without the question.
    w.bridge()->clearFixture();
    ASSERT_TRUE(w.press("fixtureImportGdtf"));
    ASSERT_TRUE(wait_until([&] {
        // The file has the right extension but is no archive, so the import must stop with this
        // message on the page.
        return w.prop("fixtureBuilderError", "text").toString() == "Invalid GDTF file (not a valid zip archive).";
    }));
    EXPECT_TRUE(w.prop("fixtureBuilderError", "visible").toBool());
}

TEST(FixtureBuilderWindow, RemoveAsksAgainForEachMode)
{
    TempDir tmp;
    bl::test::write_gdtf(tmp / "loop_spot.gdtf");
    BuilderWindow w;
    ASSERT_NE(w.host, nullptr);
    ASSERT_TRUE(w.open_builder());
    // A model name alone is enough to make a fixture; the manufacturer stays empty.
    ASSERT_TRUE(w.type_into("fixtureNewModel", "Spot"));
    ASSERT_TRUE(wait_until([&] { return w.bridge()->hasFixture(); }));
    ASSERT_TRUE(w.type_into("fixtureNewModeName", "A"));
    ASSERT_TRUE(w.type_into("fixtureNewModeName", "B"));
    ASSERT_TRUE(w.shown("fixtureMode_1"));
    // Reads the names from the bridge's own record, so a removal is seen there and not only in the
    // list on screen.
    const auto modes = [&] {
        std::vector<std::string> names;
        for (const auto& m : w.bridge()->fixture()->modes)
            names.push_back(m.name);
        return names;
    };
    // The armed state is read from the button's label, which changes to the question after the
    // first click.
    const auto armed = [&] { return w.prop("fixtureRemoveMode", "text").toString() == "Remove this mode?"; };
    // Waits for the page to take the selection, because the remove button acts on the selected
    // mode.
    const auto select = [&](const char* row, int index) {
        return w.press(row) &&
               wait_until([&] { return w.prop("fixtureBuilderPage", "selectedMode").toInt() == index; });
    };

    // Armed on A, then B selected: the first click on B only arms again.
    ASSERT_TRUE(select("fixtureMode_0", 0));
    ASSERT_TRUE(w.press("fixtureRemoveMode"));
    ASSERT_TRUE(wait_until(armed));
    ASSERT_TRUE(select("fixtureMode_1", 1));
    // Changing the selection alone must disarm the button, before anything is clicked on B.
    EXPECT_FALSE(armed());
    ASSERT_TRUE(w.press("fixtureRemoveMode"));
    // Leaves time for a wrong removal to happen; checking at once could miss it.
    bl::test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(modes(), (std::vector<std::string>{"A", "B"})) << "removed without asking";
    EXPECT_TRUE(armed());
    // This is the second click in a row on B, so now the mode goes.
    ASSERT_TRUE(w.press("fixtureRemoveMode"));
    ASSERT_TRUE(wait_until([&] { return modes() == std::vector<std::string>{"A"}; }));

    // Armed on A, then another fixture imported with a mode in the same row: asked again.
    ASSERT_TRUE(select("fixtureMode_0", 0));
    ASSERT_TRUE(w.press("fixtureRemoveMode"));
    ASSERT_TRUE(wait_until(armed));
    w.pickers->answers = {bl::test::qstr(tmp / "loop_spot.gdtf")};
    ASSERT_TRUE(w.press("fixtureImportGdtf"));
    auto* confirm = find_item(w.rig.window, "fixtureBuilderPage")->findChild<QObject*>("canvasConfirmDialog");
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(wait_until([&] { return confirm->property("opened").toBool(); }));
    // The button sits inside the popup, so it is found through the dialog, and its centre is
    // mapped to scene coordinates for a real mouse click.
    auto* accept = confirm->findChild<QQuickItem*>("canvasConfirmAccept");
    ASSERT_NE(accept, nullptr);
    QTest::mouseClick(w.rig.window, Qt::LeftButton, Qt::NoModifier,
                      accept->mapToScene(QPointF(accept->width() / 2, accept->height() / 2)).toPoint());
    ASSERT_TRUE(wait_until([&] { return w.bridge()->model() == "Loop Spot"; }));
    // A dialog still closing could take the next press, so wait until it is gone.
    ASSERT_TRUE(wait_until([&] { return !confirm->property("visible").toBool(); }));
    // The selected index is 0 before and after the import, so disarming cannot rely on the index
    // changing. This check keeps the case meaningful.
    ASSERT_EQ(w.prop("fixtureBuilderPage", "selectedMode").toInt(), 0);
    EXPECT_FALSE(armed());
    ASSERT_TRUE(w.press("fixtureRemoveMode"));
    bl::test::spin(std::chrono::milliseconds(50));
    // The imported mode must survive the first click, which may only arm the button for it.
    EXPECT_EQ(modes(), (std::vector<std::string>{"Standard"})) << "removed without asking";
}

TEST(FixtureBuilderWindow, BackLeavesAndReturningStartsEmpty)
{
    BuilderWindow w;
    ASSERT_NE(w.host, nullptr);
    ASSERT_TRUE(w.open_builder());
    ASSERT_TRUE(w.type_into("fixtureNewModel", "Spot"));
    ASSERT_TRUE(wait_until([&] { return w.bridge()->hasFixture(); }));
    ASSERT_TRUE(w.press("fixtureBuilderBack"));
    EXPECT_EQ(w.rig.workspace->workspace_bridge()->currentView(), "home");
    EXPECT_TRUE(w.bridge()->hasFixture()) << "kept until the builder is entered again";
    ASSERT_TRUE(click(w.rig.window, "view_fixture_builder"));
    // Entering the builder clears the fixture as part of the click itself, so no wait is needed
    // here. Leaving through Back does not clear it.
    EXPECT_FALSE(w.bridge()->hasFixture());
    ASSERT_TRUE(w.shown("fixtureBuilderHint"));
}

}  // namespace
