/*
 * Tests the bridge between the prompts and switches of the user interface and the application's
 * callbacks. App plays the application: it holds the states the bridge reads, and writes each
 * toggle and answer callback that runs into a trail. The cases send requests or call the bridge's
 * slots by name, then compare the trail, the signals seen by a spy, or the log. A request first
 * stores its callbacks and then emits its signal, and one answer uses the request up.
 */
#include "ui/shell/server_runtime_bridge.h"

#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using bl::ServerRuntimeBridge;
using bl::test::LogCapture;

namespace {

// The application side of the bridge: four states it can be asked about, the requests it gets,
// and a trail of every callback that ran.
struct App {
    // The states start out as false; tests set them directly, without telling the bridge.
    bool show_mode = false;
    bool release = false;
    bool dmx_in = false;
    bool dmx_out = false;
    // One counter for all four getters, so a test compares its value before and after instead of
    // expecting an absolute number.
    int getter_calls = 0;
    std::vector<std::string> trail;
    // Declared last, so the bridge is destroyed first, while the trail and states its callbacks
    // use still exist.
    std::unique_ptr<ServerRuntimeBridge> bridge;

    App()
    {
        // The callbacks hold the address of this App, so it has to stay where it was built; in a
        // moved App they would still point at the old one.
        ServerRuntimeBridge::Callbacks cb;
        cb.show_mode_getter = [this] { ++getter_calls; return show_mode; };
        cb.release_getter = [this] { ++getter_calls; return release; };
        cb.dmx_in_getter = [this] { ++getter_calls; return dmx_in; };
        cb.dmx_out_getter = [this] { ++getter_calls; return dmx_out; };
        // Records the wanted state without applying it, so a test can tell that the bridge itself
        // changes nothing.
        cb.on_show_mode_toggled = [this](bool on) { trail.push_back(on ? "show_mode(true)" : "show_mode(false)"); };
        cb.on_release_toggled = [this](bool on) { trail.push_back(on ? "release(true)" : "release(false)"); };
        bridge = std::make_unique<ServerRuntimeBridge>(std::move(cb));
    }

    std::function<void()> note(std::string what)
    {
        // The text is captured by copy, because the callback runs long after the argument is gone.
        return [this, what] { trail.push_back(what); };
    }

    void confirm(const std::string& tag, bool with_accept = true, bool with_cancel = true)
    {
        // A handler that is not wanted stays an empty function, which the bridge has to accept
        // when that answer comes.
        ServerRuntimeBridge::ConfirmOptions o;
        if (with_accept)
            o.on_accept = note(tag + ".accept");
        if (with_cancel)
            o.on_cancel = note(tag + ".cancel");
        // The tag goes into the title as well, so a spy can tell requests apart: tag "second"
        // gives "title second".
        bridge->request_confirm("title " + QString::fromStdString(tag), "body", std::move(o));
    }

    void choice(const std::string& tag)
    {
        // Tag "k" gives "k.accept", "k.alternate" or "k.cancel", depending on the answer.
        ServerRuntimeBridge::ChoiceOptions o;
        o.on_accept = note(tag + ".accept");
        o.on_alternate = note(tag + ".alternate");
        o.on_cancel = note(tag + ".cancel");
        bridge->request_choice("title", "body", "Save", "Discard", std::move(o));
    }
};

// Reads by name through Qt's property system, so a property that is missing there reads as false.
bool read(ServerRuntimeBridge& b, const char* property) { return b.property(property).toBool(); }

}  // namespace

TEST(RuntimeBridge, PropertiesAskTheApplicationOnEveryRead)
{
    App app;
    QSignalSpy changed(app.bridge.get(), &ServerRuntimeBridge::stateChanged);
    const struct {
        const char* property;
        bool App::*state;
    } props[] = {
        {"showModeEnabled", &App::show_mode},
        {"releaseEnabled", &App::release},
        {"dmxInEnabled", &App::dmx_in},
        {"dmxOutEnabled", &App::dmx_out},
    };
    const QMetaObject* meta = app.bridge->metaObject();
    const QMetaMethod notify = QMetaMethod::fromSignal(&ServerRuntimeBridge::stateChanged);
    for (const auto& p : props) {
        SCOPED_TRACE(p.property);
        // An unknown name gives index -1 and an invalid property, which the ASSERT below catches
        // before the other checks.
        const QMetaProperty mp = meta->property(meta->indexOfProperty(p.property));
        ASSERT_TRUE(mp.isValid());
        EXPECT_FALSE(mp.isWritable());
        // A constant property would not be read again by a binding; this one changes, and
        // stateChanged is what tells bindings so.
        EXPECT_FALSE(mp.isConstant());
        EXPECT_EQ(mp.notifySignal(), notify);

        const int calls = app.getter_calls;
        EXPECT_FALSE(read(*app.bridge, p.property));
        // Changed with no refresh(): the next read has to see it all the same, so the bridge may
        // keep no copy.
        app.*p.state = true;
        EXPECT_TRUE(read(*app.bridge, p.property));
        app.*p.state = false;
        EXPECT_FALSE(read(*app.bridge, p.property));
        // Three reads, three getter calls: none is answered from a cache and none asks twice.
        EXPECT_EQ(app.getter_calls, calls + 3);
    }
    // Reads announce nothing; refresh announces every time, changed or not.
    EXPECT_EQ(changed.count(), 0);
    app.bridge->refresh();
    app.bridge->refresh();
    EXPECT_EQ(changed.count(), 2);
}

TEST(RuntimeBridge, TogglesAskForTheOppositeStateAndLeaveTheRefreshToTheApplication)
{
    const struct {
        const char* slot;
        bool App::*state;
        bool before;
        const char* asked;
    } cases[] = {
        {"toggleShowMode", &App::show_mode, false, "show_mode(true)"},
        {"toggleShowMode", &App::show_mode, true, "show_mode(false)"},
        {"toggleRelease", &App::release, false, "release(true)"},
        {"toggleRelease", &App::release, true, "release(false)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.slot) + (c.before ? " from on" : " from off"));
        App app;
        // Set before the slot runs, because the bridge asks for the opposite of what the getter
        // returns: a state of false leads to "show_mode(true)".
        app.*c.state = c.before;
        QSignalSpy changed(app.bridge.get(), &ServerRuntimeBridge::stateChanged);
        ASSERT_TRUE(QMetaObject::invokeMethod(app.bridge.get(), c.slot));
        EXPECT_EQ(app.trail, std::vector<std::string>{c.asked});
        // No stateChanged comes from the toggle: the application calls refresh() once it has acted
        // on the request.
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(app.*c.state, c.before);
    }
}

TEST(RuntimeBridge, AnswersRunTheCallbackOfThatAnswerOnce)
{
    using Steps = std::function<void(App&)>;
    // Makes a step that calls a slot by name. invokeMethod returns false for an unknown slot, so a
    // misspelled name fails instead of passing as an answer that ran nothing.
    const auto answer = [](const char* slot) {
        return [slot](App& a) { ASSERT_TRUE(QMetaObject::invokeMethod(a.bridge.get(), slot)); };
    };
    // Joins steps into one that runs them in order; the list is copied into the result, so it may
    // be kept in the table below.
    const auto then = [](std::vector<Steps> steps) {
        return [steps](App& a) {
            for (const auto& s : steps)
                s(a);
        };
    };
    // One confirmation and one choice can be pending at a time, each apart from the other. In the
    // row without a second cancel, the second request replaces both of the first one's callbacks.
    // The reject then uses that request up with nothing to run, and the accept after it finds
    // nothing, so the trail stays empty.
    const struct {
        const char* name;
        Steps steps;
        std::vector<std::string> trail;
    } cases[] = {
        {"accept", then({[](App& a) { a.confirm("c"); }, answer("handleConfirmAccepted")}), {"c.accept"}},
        {"reject", then({[](App& a) { a.confirm("c"); }, answer("handleConfirmRejected")}), {"c.cancel"}},
        {"an answered confirmation takes no second answer",
         then({[](App& a) { a.confirm("c"); }, answer("handleConfirmAccepted"), answer("handleConfirmAccepted"),
               answer("handleConfirmRejected")}),
         {"c.accept"}},
        {"nothing pending",
         then({answer("handleConfirmAccepted"), answer("handleConfirmRejected"), answer("handleChoiceAccepted"),
               answer("handleChoiceAlternate"), answer("handleChoiceRejected")}),
         {}},
        {"a second request replaces the first",
         then({[](App& a) { a.confirm("first"); }, [](App& a) { a.confirm("second"); }, answer("handleConfirmAccepted"),
               answer("handleConfirmRejected")}),
         {"second.accept"}},
        {"a request without a cancel drops the earlier cancel",
         then({[](App& a) { a.confirm("first"); }, [](App& a) { a.confirm("second", true, false); },
               answer("handleConfirmRejected"), answer("handleConfirmAccepted")}),
         {}},
        {"choice accept", then({[](App& a) { a.choice("k"); }, answer("handleChoiceAccepted"), answer("handleChoiceRejected")}),
         {"k.accept"}},
        {"choice alternate",
         then({[](App& a) { a.choice("k"); }, answer("handleChoiceAlternate"), answer("handleChoiceAccepted")}),
         {"k.alternate"}},
        {"choice reject", then({[](App& a) { a.choice("k"); }, answer("handleChoiceRejected"), answer("handleChoiceAlternate")}),
         {"k.cancel"}},
        {"answering the choice leaves the confirmation pending",
         then({[](App& a) { a.confirm("c"); }, [](App& a) { a.choice("k"); }, answer("handleChoiceAlternate"),
               answer("handleConfirmAccepted")}),
         {"k.alternate", "c.accept"}},
        {"answering the confirmation leaves the choice pending",
         then({[](App& a) { a.choice("k"); }, [](App& a) { a.confirm("c"); }, answer("handleConfirmRejected"),
               answer("handleChoiceRejected")}),
         {"c.cancel", "k.cancel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new App for each row, so a request left pending cannot answer in the next one.
        App app;
        c.steps(app);
        EXPECT_EQ(app.trail, c.trail);
    }
}

TEST(RuntimeBridge, ACallbackMayAskAgainAndItsFailureIsReportedNotThrown)
{
    LogCapture logs;
    App app;
    QSignalSpy confirms(app.bridge.get(), &ServerRuntimeBridge::confirmRequested);

    ServerRuntimeBridge::ConfirmOptions first;
    first.on_accept = [&] {
        app.trail.push_back("first.accept");
        // Asks again from inside the answer. The bridge must have let go of the first request
        // before running this callback, or clearing it afterwards would wipe out the second.
        app.confirm("second");
    };
    app.bridge->request_confirm("one", "body", std::move(first));
    ASSERT_TRUE(QMetaObject::invokeMethod(app.bridge.get(), "handleConfirmAccepted"));
    // One signal for the first request and one for the request made inside its callback.
    ASSERT_EQ(confirms.count(), 2);
    EXPECT_EQ(confirms.at(1).at(0).toString(), "title second");
    // Answers the second request, which shows that its callbacks outlived the end of the first
    // answer.
    ASSERT_TRUE(QMetaObject::invokeMethod(app.bridge.get(), "handleConfirmRejected"));
    EXPECT_EQ(app.trail, (std::vector<std::string>{"first.accept", "second.cancel"}));

    app.trail.clear();
    ServerRuntimeBridge::ChoiceOptions ask_again;
    ask_again.on_alternate = [&] {
        app.trail.push_back("first.alternate");
        app.choice("again");
    };
    app.bridge->request_choice("t", "b", "A", "B", std::move(ask_again));
    ASSERT_TRUE(QMetaObject::invokeMethod(app.bridge.get(), "handleChoiceAlternate"));
    // The same slot again, but now it answers the request made inside the first callback, hence
    // "again.alternate".
    ASSERT_TRUE(QMetaObject::invokeMethod(app.bridge.get(), "handleChoiceAlternate"));
    EXPECT_EQ(app.trail, (std::vector<std::string>{"first.alternate", "again.alternate"}));
    app.trail.clear();

    // A failing answer callback is the application's unhandled error; the prompt is answered anyway.
    ServerRuntimeBridge::ChoiceOptions failing;
    failing.on_accept = [] { throw std::runtime_error("boom"); };
    failing.on_cancel = app.note("must not run");
    app.bridge->request_choice("t", "b", "A", "B", std::move(failing));
    // The slot returns normally although the callback throws: the exception ends in the log, not
    // in the caller.
    ASSERT_TRUE(QMetaObject::invokeMethod(app.bridge.get(), "handleChoiceAccepted"));
    // The failed accept has used the request up, so this reject finds no callback and the trail
    // stays empty.
    ASSERT_TRUE(QMetaObject::invokeMethod(app.bridge.get(), "handleChoiceRejected"));
    const auto crash = logs.matching("Unhandled exception");
    ASSERT_EQ(crash.size(), 1u);
    EXPECT_EQ(crash[0].level, bl::log::Level::Critical);
    EXPECT_EQ(crash[0].logger, "brightloom.crash");
    EXPECT_TRUE(app.trail.empty());
}

TEST(RuntimeBridge, RequestsSendTheirTextsWithTheDefaults)
{
    App app;
    QSignalSpy alerts(app.bridge.get(), &ServerRuntimeBridge::alertRequested);
    QSignalSpy confirms(app.bridge.get(), &ServerRuntimeBridge::confirmRequested);
    QSignalSpy choices(app.bridge.get(), &ServerRuntimeBridge::choiceRequested);

    app.bridge->show_alert("T", "B");
    app.bridge->show_alert("T2", "B2", "danger");
    // Without options the label is "Confirm" and the severity "warning", as the comparisons below
    // show.
    app.bridge->request_confirm("T", "B");
    ServerRuntimeBridge::ConfirmOptions o;
    o.confirm_label = "Export Logs";
    o.severity = "info";
    app.bridge->request_confirm("T", "B", std::move(o));
    app.bridge->request_choice("T", "B", "Save", "Discard");
    ServerRuntimeBridge::ChoiceOptions co;
    // The severity is passed on as it is, not checked against a list of known words.
    co.severity = "any word";
    app.bridge->request_choice("T", "B", "Save", "Discard", std::move(co));

    // Turns the arguments of the i-th emission into strings, so that a whole signal is compared at
    // once, in the order of its parameters.
    const auto args = [](const QSignalSpy& spy, int i) {
        QStringList out;
        for (const auto& v : spy.at(i))
            out << v.toString();
        return out;
    };
    // The counts are asserted first, since args() indexes into the spy.
    ASSERT_EQ(alerts.count(), 2);
    EXPECT_EQ(args(alerts, 0), (QStringList{"T", "B", "warning"}));
    EXPECT_EQ(args(alerts, 1), (QStringList{"T2", "B2", "danger"}));
    ASSERT_EQ(confirms.count(), 2);
    EXPECT_EQ(args(confirms, 0), (QStringList{"T", "B", "Confirm", "warning"}));
    EXPECT_EQ(args(confirms, 1), (QStringList{"T", "B", "Export Logs", "info"}));
    ASSERT_EQ(choices.count(), 2);
    EXPECT_EQ(args(choices, 0), (QStringList{"T", "B", "Save", "Discard", "warning"}));
    EXPECT_EQ(args(choices, 1), (QStringList{"T", "B", "Save", "Discard", "any word"}));
}

TEST(RuntimeBridge, AnAnswerGivenWhileTheRequestIsDeliveredFindsItsCallbacks)
{
    App app;
    // Bridge and receiver live in the same thread, so the slot runs inside the emit, before
    // request_confirm returns. If the callbacks were stored only after the signal, the answer
    // would find nothing and the trail would lack "c.accept".
    QObject::connect(app.bridge.get(), &ServerRuntimeBridge::confirmRequested, app.bridge.get(),
                     &ServerRuntimeBridge::handleConfirmAccepted);
    QObject::connect(app.bridge.get(), &ServerRuntimeBridge::choiceRequested, app.bridge.get(),
                     &ServerRuntimeBridge::handleChoiceAlternate);
    // No answer slot is called by hand here: each request is answered by its own signal.
    app.confirm("c");
    app.choice("k");
    EXPECT_EQ(app.trail, (std::vector<std::string>{"c.accept", "k.alternate"}));
}
