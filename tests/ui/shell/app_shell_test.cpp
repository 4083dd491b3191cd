// The shell document on the main engine with the real top-level bridges, driven by mouse and keys:
// the top bar and view switcher, a settings page saved through its bridge, the status bar switches,
// and the application's prompts answered from the window.

#include "ui/shell/app_state_bridge.h"
#include "ui/shell/server_runtime_bridge.h"
#include "ui/shell/server_workspace_bridge.h"
#include "ui/settings/shell_host.h"
#include "ui/shell/qml_app_engine.h"

#include "quick_input.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using bl::json::Value;
using bl::test::click;
using bl::test::find_item;
using bl::test::wait_until;
using Trail = std::vector<std::string>;

namespace {

// Plays the application's part. The callbacks record each request in trail, and the two flags are
// the state that the runtime bridge reads back through its getters. Every test gets a fresh
// fixture, so neither carries over.
class AppShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bl::ServerRuntimeBridge::Callbacks cb;
        // The getters capture this rather than a copy of the flag, so each call returns the value
        // of that moment.
        cb.show_mode_getter = [this] { return show_mode; };
        cb.release_getter = [this] { return release; };
        cb.dmx_in_getter = [] { return false; };
        cb.dmx_out_getter = [] { return true; };
        // The flag is stored before refresh, so that a getter called from there already returns
        // the new state. In the other order the switch could show the old one.
        cb.on_show_mode_toggled = [this](bool on) {
            trail.push_back(on ? "show_mode(true)" : "show_mode(false)");
            show_mode = on;
            runtime->refresh();
        };
        cb.on_release_toggled = [this](bool on) {
            // Refused: release needs show mode. The switch must show the real state again.
            trail.push_back(on ? "release(true)" : "release(false)");
            runtime->refresh();
        };
        // The lambdas above use runtime only when they are called, so they may be built before it
        // is assigned.
        runtime = std::make_unique<bl::ServerRuntimeBridge>(std::move(cb));
        // Comes before context_properties is read below, because setting the config rebuilds the
        // page bridge that the list must carry.
        host.set_network_config(network);
        bl::ContextProperties props = {{"serverWorkspaceBridge", &views}, {"serverRuntimeBridge", runtime.get()}};
        for (const auto& p : host.context_properties())
            props.push_back(p);
        // Published before the shell loads, so that its bindings find every name on their first
        // evaluation.
        engine.set_context_properties(props);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use window
        // without checking it again.
        ASSERT_TRUE(engine.load_shell());
        // value(0) gives null for an empty list and the cast gives null for a root that is no
        // window, so the next check covers both cases.
        window = qobject_cast<QQuickWindow*>(engine.engine()->rootObjects().value(0));
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(bl::test::expose(window));
    }

    // The item must exist, since the result of the lookup is used directly. The same holds for
    // shown and opened.
    QString text_of(const char* item) const { return find_item(window, item)->property("text").toString(); }
    // isVisible also takes the parents into account, so an item inside a hidden view reads as not
    // shown.
    bool shown(const char* item) const { return find_item(window, item)->isVisible(); }
    // A Qt Quick Controls popup is a QObject but not an item, so it is looked up by object name in
    // the object tree instead of with find_item.
    QObject* popup(const char* name) const { return window->findChild<QObject*>(QString::fromLatin1(name)); }
    // opened turns true only once the enter transition has ended, while visible stays true until
    // the exit transition has. The tests therefore wait for opened before they click and for
    // visible to clear afterwards.
    bool opened(const char* name) const { return popup(name)->property("opened").toBool(); }

    // The returned callback holds its own copy of the label, so it can run long after this call.
    std::function<void()> note(std::string what)
    {
        return [this, what] { trail.push_back(what); };
    }

    // Declared before the bridges and the engine, so capture starts before they are built and the
    // load in SetUp is recorded too.
    bl::test::LogCapture logs;
    bool show_mode = false;
    bool release = false;
    Trail trail;
    const Value network = {{"protocol", "sacn"}};
    std::unique_ptr<bl::ServerRuntimeBridge> runtime;
    bl::QmlShellHost host;
    bl::ServerWorkspaceBridge views;
    // Declared after the bridges and therefore destroyed before them, so the loaded QML does not
    // outlive the objects it is bound to.
    bl::QmlAppEngine engine{nullptr};
    QQuickWindow* window = nullptr;
};

}  // namespace

TEST_F(AppShellTest, TheTopBarShowsTheProjectAsPlainTextAndSwitchesViews)
{
    // These records come from SetUp, which has already loaded the shell. One warning or worse
    // during the load fails the test.
    for (const auto& r : logs.records())
        EXPECT_LT(static_cast<int>(r.level), static_cast<int>(bl::log::Level::Warning))
            << r.logger << ": " << r.message;
    EXPECT_EQ(text_of("projectName"), "Untitled");
    EXPECT_FALSE(shown("modifiedDot"));
    EXPECT_FALSE(shown("showModeText"));

    auto* state = host.app_state_bridge();
    state->set_project_name("<b>Gala</b>.blm");
    state->set_project_dirty(true);
    state->set_show_mode("merge");
    EXPECT_EQ(text_of("projectName"), "<b>Gala</b>.blm");
    EXPECT_EQ(find_item(window, "projectName")->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_TRUE(shown("modifiedDot"));
    // The mode arrives as "merge" and is shown in capitals after a middle dot.
    EXPECT_EQ(text_of("showModeText"), QString::fromUtf8("SHOW \u00b7 MERGE"));

    EXPECT_TRUE(shown("homeView"));
    ASSERT_TRUE(click(window, "view_setup"));
    // The bridge must have changed by the time the click returns, but the view itself is given
    // time to appear.
    EXPECT_EQ(views.currentView(), "setup");
    EXPECT_TRUE(wait_until([&] { return shown("setupView"); }));
    ASSERT_TRUE(click(window, "view_fixture_builder"));
    EXPECT_EQ(views.currentView(), "fixture_builder");
    EXPECT_TRUE(wait_until([&] { return shown("fixtureBuilderView"); }));
    ASSERT_TRUE(click(window, "view_home"));
    EXPECT_EQ(views.currentView(), "home");
    EXPECT_TRUE(wait_until([&] { return shown("homeView"); }));
}

TEST_F(AppShellTest, ASettingsPageSavesThroughItsBridgeAndAPageNotBuiltCannot)
{
    QSignalSpy saved(&host, &bl::QmlShellHost::networkSaved);
    QSignalSpy cancelled(&host, &bl::QmlShellHost::networkCancelled);
    ASSERT_TRUE(click(window, "view_setup"));
    ASSERT_TRUE(wait_until([&] { return shown("setupView"); }));
    EXPECT_EQ(text_of("pageTitle"), "Network");

    ASSERT_TRUE(click(window, "page_patch"));
    EXPECT_EQ(views.currentSetupPage(), "patch");
    EXPECT_EQ(text_of("pageTitle"), "Patch");
    EXPECT_TRUE(shown("pageState"));
    EXPECT_FALSE(find_item(window, "pageSave")->isEnabled());

    ASSERT_TRUE(click(window, "page_network"));
    EXPECT_FALSE(shown("pageState"));
    ASSERT_TRUE(click(window, "pageSave"));
    ASSERT_EQ(saved.count(), 1);
    // Nothing was edited, so saving must hand back exactly the config given in SetUp.
    EXPECT_EQ(saved.at(0).at(0).value<Value>(), network);
    ASSERT_TRUE(click(window, "pageCancel"));
    EXPECT_EQ(cancelled.count(), 1);

    // A rebuilt page bridge, published again, is the one the page saves through.
    host.set_network_config({{"protocol", "artnet"}});
    // Only the host's own properties are replaced, and the shell is not reloaded: the open Network
    // page has to follow the new bridge through its bindings. The spies sit on the host, so they
    // go on counting across the change.
    engine.set_context_properties(host.context_properties());
    ASSERT_TRUE(click(window, "pageSave"));
    ASSERT_EQ(saved.count(), 2);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(saved.at(1).at(0).value<Value>(), (Value{{"protocol", "artnet"}}));
}

TEST_F(AppShellTest, TheStatusBarSwitchesAskTheApplicationAndShowItsAnswer)
{
    EXPECT_TRUE(find_item(window, "dmxOutIndicator")->property("lit").toBool());
    EXPECT_FALSE(find_item(window, "dmxInIndicator")->property("lit").toBool());
    QQuickItem* show_switch = find_item(window, "showModeSwitch");
    EXPECT_FALSE(show_switch->property("active").toBool());

    ASSERT_TRUE(click(window, "showModeSwitch"));
    EXPECT_EQ(trail, Trail{"show_mode(true)"});
    EXPECT_TRUE(show_switch->property("active").toBool());
    EXPECT_EQ(show_switch->property("text").toString(), "Show mode on");

    ASSERT_TRUE(click(window, "releaseSwitch"));
    ASSERT_TRUE(click(window, "showModeSwitch"));
    // A click asks for the opposite of the state shown: show mode was on, so the second click
    // sends false. The refused release is still recorded, because the callback notes the request
    // before it answers.
    EXPECT_EQ(trail, (Trail{"show_mode(true)", "release(true)", "show_mode(false)"}));
    EXPECT_FALSE(find_item(window, "releaseSwitch")->property("active").toBool()) << "a refused change shows no change";
    EXPECT_FALSE(show_switch->property("active").toBool());
}

TEST_F(AppShellTest, PromptsAreAnsweredFromTheWindowInsideTheClick)
{
    // Confirm with the mouse: the callback has run by the time the click returns.
    bl::ServerRuntimeBridge::ConfirmOptions confirm;
    confirm.confirm_label = "Discard";
    confirm.severity = "danger";
    confirm.on_accept = note("confirm.accept");
    confirm.on_cancel = note("confirm.cancel");
    runtime->request_confirm("Discard changes?", "<i>Unsaved</i> edits are lost.", std::move(confirm));
    ASSERT_TRUE(wait_until([&] { return opened("confirmDialog"); }));
    EXPECT_EQ(text_of("confirmAcceptButton"), "Discard");
    ASSERT_TRUE(click(window, "confirmAcceptButton"));
    // Comparing the whole trail also proves that the cancel callback did not run.
    EXPECT_EQ(trail, Trail{"confirm.accept"});
    // Waits out the closing transition, so that the next prompt does not open over this one.
    ASSERT_TRUE(wait_until([&] { return !popup("confirmDialog")->property("visible").toBool(); }));

    // A choice answered with its alternate runs only that answer.
    trail.clear();
    bl::ServerRuntimeBridge::ChoiceOptions choice;
    choice.on_accept = note("choice.accept");
    choice.on_alternate = note("choice.alternate");
    choice.on_cancel = note("choice.cancel");
    runtime->request_choice("Unsaved Changes", "Save first?", "Save", "Don't Save", std::move(choice));
    ASSERT_TRUE(wait_until([&] { return opened("choiceDialog"); }));
    EXPECT_EQ(text_of("choiceAlternateButton"), "Don't Save");
    ASSERT_TRUE(click(window, "choiceAlternateButton"));
    EXPECT_EQ(trail, Trail{"choice.alternate"});
    ASSERT_TRUE(wait_until([&] { return !popup("choiceDialog")->property("visible").toBool(); }));

    // Esc declines a confirmation.
    trail.clear();
    bl::ServerRuntimeBridge::ConfirmOptions second;
    second.on_accept = note("second.accept");
    second.on_cancel = note("second.cancel");
    runtime->request_confirm("Open project?", "Body", std::move(second));
    ASSERT_TRUE(wait_until([&] { return opened("confirmDialog"); }));
    QTest::keyClick(window, Qt::Key_Escape);
    // Unlike the mouse answers above, the answer to the key is waited for rather than expected at
    // once.
    ASSERT_TRUE(wait_until([&] { return !trail.empty(); }));
    EXPECT_EQ(trail, Trail{"second.cancel"});

    // An alert shows its body as plain text and stays in the status bar.
    runtime->show_alert("Show mode refused", "No <b>output</b> universe.", "warning");
    ASSERT_TRUE(wait_until([&] { return opened("alertDialog"); }));
    EXPECT_EQ(popup("alertDialog")->property("body").toString(), "No <b>output</b> universe.");
    // The status bar keeps the alert's title, not its body.
    EXPECT_EQ(text_of("lastAlert"), "Show mode refused");
    ASSERT_TRUE(click(window, "alertOkButton"));
    ASSERT_TRUE(wait_until([&] { return !popup("alertDialog")->property("visible").toBool(); }));
    // The trail was not cleared after the Esc case, so an unchanged trail shows that dismissing
    // the alert ran none of the callbacks.
    EXPECT_EQ(trail, Trail{"second.cancel"});
}
