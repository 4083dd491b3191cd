// The main window as the program builds it: title, context properties, views switched from the top
// bar, the picture of a show with two zones, crash recovery and activation.

#include "workspace_rig.h"

#include "core/errors.h"
#include "ui/home/home_page.h"
#include "ui/home_canvas/home_canvas_bridge.h"
#include "ui/fixture_builder/fixture_builder_bridge.h"
#include "ui/shell/server_workspace_bridge.h"
#include "ui/fixture_builder/fixture_builder_host.h"
#include "ui/settings/shell_host.h"
#include "ui/workspace/workspace_basic_parts.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace {

using namespace workspace_test;
using bl::test::LogCapture;

Value zone(const std::string& id, const std::string& name, double x) { return bl::test::srt_zone(id, name, x); }

// Compares a rig built without a window with a full one, then checks that the QML context exposes
// live bridges and follows a page that is rebuilt.
TEST(MainWindow, BuiltBeforeTheWindowAndTitledAfterTheProject)
{
    // Declared ahead of both rigs so that messages logged during their construction are captured
    // as well.
    LogCapture logs;
    WorkspaceRig bare(false);
    EXPECT_EQ(bare.workspace->window(), nullptr);
    bare.workspace->raise_and_activate();  // nothing to raise, nothing to fail

    WorkspaceRig rig;
    ASSERT_NE(rig.window, nullptr);
    EXPECT_EQ(rig.window->objectName(), "serverWindow");
    EXPECT_EQ(rig.window->title(), "Brightloom");
    // Building the window must log nothing at Warning or above, apart from the MIDI message. The
    // level is a scoped enum, hence the casts for the comparison.
    for (const auto& r : logs.records())
        if (r.message.find("(no MIDI system)") == std::string::npos)  // a machine without one says so
            EXPECT_LT(static_cast<int>(r.level), static_cast<int>(bl::log::Level::Warning))
                << r.logger << ": " << r.message;

    // The bridges are looked up in the root context of the engine that created the window, which
    // is where QML resolves these names. An unknown name yields an invalid QVariant, whose QObject
    // pointer is null, so a renamed property fails below with its name.
    QQmlContext* context = qobject_cast<QQmlApplicationEngine*>(qmlEngine(rig.window))->rootContext();
    for (const char* name :
         {"serverWorkspaceBridge", "serverWorkspaceActions", "serverRuntimeBridge", "homeCanvasBridge",
          "homePresetsBridge", "homeTrackersBridge", "homeTopologyBridge", "selectedFixtureBridge",
          "trackingSettingsBridge", "appStateBridge", "networkBridge", "patchBridge", "remoteSettingsBridge",
          "externalMappingsBridge", "videoFeedBridge", "fixtureBridge"})
        EXPECT_NE(context->contextProperty(QString::fromLatin1(name)).value<QObject*>(), nullptr) << name;

    // A page rebuilt by the settings view is the one QML sees.
    QObject* before = context->contextProperty("networkBridge").value<QObject*>();
    // Opening the page replaces the network bridge, so the context property has to be set again or
    // QML would go on using the earlier object. The old pointer is compared by address and not
    // dereferenced afterwards.
    rig.workspace->openNetwork();
    QObject* after = context->contextProperty("networkBridge").value<QObject*>();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, rig.workspace->shell_host()->network_bridge());
}

// Walks from home to setup, to the fixture builder and back by clicking. The bridge's current view
// is read right after a click, while the items' visibility is waited for because QML may need
// event loop turns to catch up.
TEST(MainWindow, TopBarSwitchesTheViews)
{
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    auto* builder = dynamic_cast<bl::QmlFixtureBuilderHost*>(rig.workspace->fixture_builder());
    ASSERT_NE(builder, nullptr);
    // Leaves a fixture in the builder before it is first shown. Without it, the later check that
    // the builder opens cleared would pass even if nothing were cleared.
    builder->bridge()->newFixture("Acme", "Left over");
    // Looks the item up again on each call, and an item not found counts as not visible, so the
    // lambda can be polled while a view is still being created.
    const auto visible = [&](const char* name) {
        QQuickItem* item = bl::test::find_item(rig.window, name);
        return item && item->isVisible();
    };
    EXPECT_TRUE(visible("homeView"));

    ASSERT_TRUE(bl::test::click(rig.window, "view_setup"));
    EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "setup");
    ASSERT_TRUE(wait_until([&] { return visible("setupView"); }));
    ASSERT_TRUE(rig.settled("setupPage_network", "setupPage_remote"));
    ASSERT_TRUE(bl::test::click(rig.window, "setupPage_remote"));
    EXPECT_EQ(rig.workspace->workspace_bridge()->currentSetupPage(), "remote");
    EXPECT_NE(rig.workspace->shell_host()->remote_bridge(), nullptr);

    ASSERT_TRUE(bl::test::click(rig.window, "view_fixture_builder"));
    ASSERT_TRUE(wait_until([&] { return visible("fixtureBuilderView"); }));
    EXPECT_FALSE(builder->bridge()->hasFixture()) << "the builder opens on a cleared fixture";
    ASSERT_TRUE(bl::test::click(rig.window, "fixtureBuilderBack"));
    EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "home");
    ASSERT_TRUE(wait_until([&] { return visible("homeView"); }));
}

// The whole window with a show of two zones: canvas with both tiles, both side columns and the
// status bar, not an empty background.
TEST(MainWindow, PictureOfAShowWithTwoZones)
{
    TempDir tmp;
    bl::test::write_show(tmp / "two.blm", Value{{"zones", Value::array({zone("zone_0000000a", "Stage left", 0.03),
                                                                        zone("zone_0000000b", "Stage right", 0.52)})}});
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    ASSERT_TRUE(rig.open(tmp / "two.blm"));
    ASSERT_TRUE(wait_until([&] {
        return bl::test::find_item(rig.window, "feedTile_zone_0000000a") &&
               bl::test::find_item(rig.window, "feedTile_zone_0000000b");
    }));
    // The tiles existing does not mean they have been painted; the extra turns of the event loop
    // let the scene render before the grab.
    bl::test::spin(std::chrono::milliseconds(100));

    // RGB32 stores every pixel with full alpha, as qRgb does, so the whole-value comparison with
    // the backdrop below depends on colour alone.
    const QImage img = rig.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    // Saved ahead of the pixel checks, so the picture is there to look at when one of them fails.
    img.save(QString::fromStdString((fs::path(BL_TEST_ARTIFACT_DIR) / "main_window_two_zones.png").string()));

    // Each tile is outlined on the canvas backdrop (a tile without a picture yet shows the video
    // backdrop, the canvas's own colour), with its name.
    const QRgb backdrop = qRgb(9, 13, 20);
    for (const char* tile : {"feedTile_zone_0000000a", "feedTile_zone_0000000b"}) {
        QQuickItem* item = bl::test::find_item(rig.window, tile);
        const QRect r = bl::test::image_rect(rig.window, item);
        EXPECT_GT(r.width(), 100) << tile;
        // The threshold is half the tile's perimeter. For a tile of 200 by 100 more than 300
        // pixels must differ from the backdrop; a closed outline one pixel wide has 596, while a
        // stray line along one side stays below.
        EXPECT_GT(bl::test::count_pixels(img, r, [&](QRgb px) { return px != backdrop; }), r.width() + r.height())
            << tile << " not outlined";
        EXPECT_GT(bl::test::count_pixels(img, r, bl::test::is_light), 20) << tile << " without its name";
    }
    for (const char* part : {"topBar", "statusBar", "leftColumn", "rightColumn"}) {
        QQuickItem* item = bl::test::find_item(rig.window, part);
        ASSERT_NE(item, nullptr) << part;
        EXPECT_GT(bl::test::count_pixels(img, bl::test::image_rect(rig.window, item), bl::test::is_light), 20)
            << part << " shows no text";
    }
    EXPECT_EQ(rig.window->title(), "Brightloom - two.blm");
}

// Follows the recovery offer from the log line through the dialog's texts to the export. Accepting
// here ends in an information alert and not in a file, because the process has no logging to
// export.
TEST(MainWindow, CrashRecoveryAsksThroughTheConfirmDialog)
{
    LogCapture logs;
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    rig.workspace->showCrashRecovery();
    // Exactly one record is required, so an offer made twice would fail as well.
    ASSERT_EQ(logs.matching("The previous session did not end cleanly; offering to export its logs").size(), 1u);
    ASSERT_TRUE(wait_until([&] { return rig.popup_visible("confirmDialog"); }));
    QObject* dialog = rig.popup("confirmDialog");
    EXPECT_EQ(dialog->property("title").toString(), "Crash Recovery");
    EXPECT_EQ(dialog->property("body").toString(), "Brightloom did not shut down cleanly last time.\n\n"
                                                   "Would you like to export the log files to send to the developer?");
    EXPECT_EQ(dialog->property("confirmLabel").toString(), "Export Logs");

    // Accepting runs the export; with logging never set up in this process it says so.
    ASSERT_TRUE(rig.answer("confirmDialog", "confirmAcceptButton"));
    ASSERT_NE(rig.alert("No Logs"), nullptr);
    EXPECT_EQ(rig.alert("No Logs")->body, "Logging has not been initialised.");
    EXPECT_EQ(rig.alert("No Logs")->severity, "info");
}

// Hiding the window first gives the activation something to undo; the log must show the request
// once.
TEST(MainWindow, ActivationBringsAHiddenWindowBack)
{
    LogCapture logs;
    WorkspaceRig rig;
    rig.window->hide();
    rig.workspace->raise_and_activate();
    EXPECT_TRUE(rig.window->isVisible());
    EXPECT_EQ(logs.matching("Activation requested by another instance").size(), 1u);
}

// Opens the same choice three times and answers with a different button each time. The callbacks
// append to a shared trail, so the test sees both which of them ran and how often.
TEST(MainWindow, EachChoiceAnswerReachesItsOwnCallback)
{
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    std::vector<std::string> trail;
    const struct {
        const char* button;
        const char* expected;
    } cases[] = {{"choiceAcceptButton", "accept"},
                 {"choiceAlternateButton", "alternate"},
                 {"choiceCancelButton", "cancel"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Emptied for each case because the vector outlives the loop; the callbacks hold it by
        // reference.
        trail.clear();
        bl::ServerRuntimeBridge::ChoiceOptions o;
        o.severity = "danger";
        o.on_accept = [&] { trail.push_back("accept"); };
        o.on_alternate = [&] { trail.push_back("alternate"); };
        o.on_cancel = [&] { trail.push_back("cancel"); };
        rig.workspace->runtime_bridge()->request_choice("Unsaved Changes", "Save first?", "Save", "Discard",
                                                        std::move(o));
        ASSERT_TRUE(wait_until([&] { return rig.popup_visible("choiceDialog"); }));
        EXPECT_EQ(rig.popup("choiceDialog")->property("acceptLabel").toString(), "Save");
        EXPECT_EQ(rig.popup("choiceDialog")->property("alternateLabel").toString(), "Discard");
        ASSERT_TRUE(rig.answer("choiceDialog", c.button));
        // Leaves time for a late second callback. If closing the dialog also counted as a cancel,
        // the trail would be accept, cancel and the comparison below would fail.
        bl::test::spin(std::chrono::milliseconds(50));
        EXPECT_EQ(trail, std::vector<std::string>{c.expected});
    }
}

}  // namespace

// Enter and Esc on each kind of prompt: each answer reaches exactly one callback, Enter never the
// destructive one.
TEST(MainWindow, EnterAndEscAnswerEachKindOfPrompt)
{
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    bl::ServerRuntimeBridge* runtime = rig.workspace->runtime_bridge();
    std::vector<std::string> trail;
    // Builds a callback that records its label. The label is captured as a pointer, which stays
    // valid because the callers pass string literals; the trail is captured by reference.
    const auto note = [&](const char* what) { return [&trail, what] { trail.push_back(what); }; };
    // Return is the main key and Enter the one on the keypad, and Qt reports them as different
    // keys. A confirmation takes both as cancel, since its accept button may destroy something,
    // whereas a choice takes them as accept, which here is Save. An alert has no callbacks, so its
    // expected trail is empty and the test is that the key closes it.
    const struct {
        const char* dialog;
        Qt::Key key;
        std::vector<std::string> expected;
    } cases[] = {
        {"confirmDialog", Qt::Key_Return, {"cancel"}}, {"confirmDialog", Qt::Key_Enter, {"cancel"}},
        {"confirmDialog", Qt::Key_Escape, {"cancel"}}, {"choiceDialog", Qt::Key_Return, {"accept"}},
        {"choiceDialog", Qt::Key_Enter, {"accept"}},   {"choiceDialog", Qt::Key_Escape, {"cancel"}},
        {"alertDialog", Qt::Key_Return, {}},           {"alertDialog", Qt::Key_Escape, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dialog) + " key " + std::to_string(c.key));
        trail.clear();
        // Copied to a std::string so that the comparisons below look at the text; == on two const
        // char pointers would compare addresses.
        const std::string dialog = c.dialog;
        if (dialog == "confirmDialog") {
            bl::ServerRuntimeBridge::ConfirmOptions o;
            o.confirm_label = "Replace";
            o.on_accept = note("accept");
            o.on_cancel = note("cancel");
            runtime->request_confirm("Replace File?", "It exists.", std::move(o));
        } else if (dialog == "choiceDialog") {
            bl::ServerRuntimeBridge::ChoiceOptions o;
            o.on_accept = note("accept");
            o.on_alternate = note("alternate");
            o.on_cancel = note("cancel");
            runtime->request_choice("Unsaved Changes", "Save first?", "Save", "Discard", std::move(o));
        } else {
            runtime->show_alert("Open error", "Not a project.", "danger");
        }
        // A Qt Quick popup is visible as soon as its enter transition starts, but opened only once
        // that has finished. Waiting for opened keeps the key from arriving while the dialog is
        // still coming up.
        ASSERT_TRUE(wait_until([&] { return rig.popup(c.dialog)->property("opened").toBool(); }));
        if (dialog == "alertDialog")
            EXPECT_EQ(bl::test::find_item(rig.window, "lastAlert")->property("text").toString(), "Open error");
        QTest::keyClick(rig.window, c.key);
        ASSERT_TRUE(wait_until([&] { return !rig.popup_visible(c.dialog); })) << "the key left it open";
        // The dialog is already gone here; the pause catches a callback that would arrive after
        // it, such as a cancel following an accept.
        bl::test::spin(std::chrono::milliseconds(50));
        EXPECT_EQ(trail, c.expected);
    }
    // The table ends with an alert closed by Escape, so this reads the status bar just after an
    // alert that had put its title there.
    EXPECT_EQ(bl::test::find_item(rig.window, "lastAlert")->property("text").toString(), "")
        << "a closed alert leaves the status bar";
}

// Prompts of two sets open at once in the window (a canvas confirmation, then an application alert
// over it): Enter answers the one on top, then the one under it, never both and never neither.
TEST(MainWindow, EnterAnswersTheTopPromptWhenTwoSetsHaveOneOpen)
{
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    QQmlContext* context = qobject_cast<QQmlApplicationEngine*>(qmlEngine(rig.window))->rootContext();
    // The canvas bridge is taken from the QML context, so the confirmation is raised on the very
    // object the window's QML is bound to.
    auto* canvas = qobject_cast<bl::HomeCanvasBridge*>(context->contextProperty("homeCanvasBridge").value<QObject*>());
    ASSERT_NE(canvas, nullptr);
    std::vector<std::string> trail;
    bl::HomeCanvasBridge::ConfirmOptions o;
    o.confirm_label = "Delete";
    o.on_cancel = [&] { trail.push_back("canvas cancel"); };
    // The panels' prompts carry the same names: the canvas's is the one open.
    const auto canvas_confirm_open = [&](const char* state) {
        // Several dialogs share this object name, so a search for a single child could return one
        // that is closed. The property to test is passed in: opened to wait for the dialog to be
        // ready for keys, visible to tell whether it is still on screen.
        for (QObject* d : rig.window->findChildren<QObject*>("canvasConfirmDialog"))
            if (d->property(state).toBool())
                return true;
        return false;
    };
    // Accept is passed as an argument of its own while cancel travels in the options; both write
    // to the trail, so either answer would be noticed.
    canvas->_confirm("Delete Feed", "Delete it?", [&] { trail.push_back("canvas accept"); }, o);
    ASSERT_TRUE(wait_until([&] { return canvas_confirm_open("opened"); }));
    // Raised after the canvas confirmation has fully opened, which fixes the stacking order: the
    // alert lies on top.
    rig.workspace->runtime_bridge()->show_alert("Worker", "A feed stopped.", "warning");
    ASSERT_TRUE(wait_until([&] { return rig.popup("alertDialog")->property("opened").toBool(); }));

    QTest::keyClick(rig.window, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return !rig.popup_visible("alertDialog"); })) << "the alert on top takes Enter";
    bl::test::spin(std::chrono::milliseconds(50));
    // The first Enter must be used up by the alert. Had it reached the confirmation too, that
    // dialog would be closing or the trail would already hold an entry.
    EXPECT_TRUE(canvas_confirm_open("visible"));
    EXPECT_TRUE(trail.empty());

    QTest::keyClick(rig.window, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return !canvas_confirm_open("visible"); }));
    bl::test::spin(std::chrono::milliseconds(50));
    // Enter means cancel on this confirmation as well, so the feed's deletion is not accepted by
    // the key that dismissed the alert a moment earlier.
    EXPECT_EQ(trail, std::vector<std::string>{"canvas cancel"});
}

// An alert answered with Enter leaves the window to the next command: Ctrl+O asks for a file.
TEST(MainWindow, AnAlertAnsweredWithEnterLetsTheNextOpenThrough)
{
    TempDir tmp;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the workspace opens it.
    std::ofstream(tmp / "broken.blm") << "not a show";
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    // The result is not asserted because this open is meant to fail; the alert awaited next is the
    // evidence.
    rig.open(tmp / "broken.blm");
    ASSERT_TRUE(wait_until([&] { return rig.popup("alertDialog")->property("opened").toBool(); }));
    EXPECT_EQ(rig.popup("alertDialog")->property("title").toString(), "Open error");
    QTest::keyClick(rig.window, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return !rig.popup_visible("alertDialog"); }));
    EXPECT_EQ(bl::test::find_item(rig.window, "lastAlert")->property("text").toString(), "");

    // Clears earlier requests, so that the wait below can be met only by a file dialog asked for
    // after the alert was closed.
    rig.dialogs->asked.clear();
    QTest::keyClick(rig.window, Qt::Key_O, Qt::ControlModifier);
    // Asserted, not just expected, because the next line reads the first entry and needs the list
    // to be non-empty.
    ASSERT_TRUE(wait_until([&] { return !rig.dialogs->asked.empty(); }));
    EXPECT_TRUE(rig.dialogs->asked[0].startsWith("Open Project"));
}
