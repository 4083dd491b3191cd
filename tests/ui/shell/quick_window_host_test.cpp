// The Quick window host with the real About page from the staged assets, on the offscreen platform:
// loading, showing, hiding and the result protocol, with every hook and signal in one trail.

#include "core/errors.h"
#include "ui/shell/about_host.h"
#include "ui/shell/dialog_controller.h"
#include "ui/shell/quick_window_host.h"
#include "ui/shell/registry.h"

#include "quick_input.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using bl::QmlAboutHost;
using bl::QmlQuickWindowHost;
using bl::test::LogCapture;
using bl::test::wait_until;
using Trail = std::vector<std::string>;

namespace {

// Follows the host: its hooks, with vetoes to set, and its signals, in the order they come.
class RecordingAboutHost : public QmlAboutHost {
public:
    // The connections are made once the base constructor has run, so signals emitted during it are
    // not in the trail.
    explicit RecordingAboutHost(ParentWindowGetter getter = {}) : QmlAboutHost(nullptr, std::move(getter))
    {
        connect(this, &QmlQuickWindowHost::_closeDirectChanged, this,
                [this] { trail.push_back(closeDirect() ? "closeDirect(true)" : "closeDirect(false)"); });
        connect(this, &QmlQuickWindowHost::visibleChanged, this,
                [this] { trail.push_back(isVisible() ? "visible(true)" : "visible(false)"); });
        // Keeps the flag as it stood when accepted arrived. It starts out true, so a test
        // expecting false also fails when accepted never comes.
        connect(this, &QmlQuickWindowHost::accepted, this, [this] {
            trail.push_back("accepted");
            close_direct_at_result = closeDirect();
        });
        connect(this, &QmlQuickWindowHost::rejected, this, [this] { trail.push_back("rejected"); });
        connect(this, &QmlQuickWindowHost::finished, this,
                [this](int r) { trail.push_back("finished(" + std::to_string(r) + ")"); });
    }

    // Shows up in closes that go through the dialog controller; accept() and reject() called on
    // the host itself leave trails without it.
    void prepare_direct_close() override { trail.push_back("prepare_direct_close"); }

    Trail trail;
    // Read at each call of the hooks below, so a test may change a veto between two closes.
    bool allow_accept = true;
    bool allow_reject = true;
    bool close_direct_at_result = true;

protected:
    bool _can_accept() override
    {
        // The question is recorded before it is answered, so a refused close still leaves its mark
        // in the trail.
        trail.push_back("_can_accept");
        return allow_accept;
    }
    bool _can_reject() override
    {
        trail.push_back("_can_reject");
        return allow_reject;
    }
    void _before_close() override { trail.push_back("_before_close"); }
};

// Shown, exposed and focused, with the trail of getting there dropped.
void bring_up(RecordingAboutHost& host)
{
    // A failed ASSERT leaves this helper only, not the test that called it. The trail is cleared
    // last, so the visible(true) of the show stays out of the trails compared later.
    host.show_about();
    ASSERT_TRUE(bl::test::expose(host.window()));
    ASSERT_TRUE(wait_until([&] { return QGuiApplication::focusWindow() == host.window(); }));
    host.trail.clear();
}

}  // namespace

TEST(QuickWindowHost, WithoutAPageThereIsAnEngineAndAControllerButNoWindow)
{
    QmlAboutHost texts;  // outlives the page bound to it
    QmlQuickWindowHost host;
    ASSERT_NE(host.engine(), nullptr);
    // The controller is a child of the host, while the engine has no QObject parent and so is not
    // deleted through the host's child list.
    EXPECT_EQ(host.engine()->parent(), nullptr);
    ASSERT_NE(host.dialog_controller(), nullptr);
    EXPECT_EQ(host.dialog_controller()->parent(), &host);
    EXPECT_EQ(host.dialog_controller()->dialog(), &host);
    EXPECT_TRUE(bl::test::has_import_path(*host.engine(), bl::qml_registry::assets_qml_dir()));

    QSignalSpy finished(&host, &QmlQuickWindowHost::finished);
    QSignalSpy visible(&host, &QmlQuickWindowHost::visibleChanged);
    // With no page loaded these three calls have no window to act on, and must pass without a
    // crash or a visibleChanged.
    host.show();
    host.raise_();
    host.activateWindow();
    EXPECT_EQ(host.window(), nullptr);
    EXPECT_FALSE(host.isVisible());

    // An accept with nothing to close keeps no result: the first close of the window loaded later
    // is the title bar's, and reports rejected.
    host.accept();
    EXPECT_FALSE(host.closeDirect());
    host.load_window("AboutWindow.qml", {{"aboutHost", &texts}});
    ASSERT_NE(host.window(), nullptr);
    EXPECT_FALSE(host.isVisible()) << "the About page declares itself hidden";
    host.show();
    ASSERT_TRUE(bl::test::expose(host.window()));
    // Closes the window itself, as the title bar does, without accept() or reject() on the host.
    host.window()->close();
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }));
    // 0 is the rejected result; had the early accept been kept, this would be 1.
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    // One change for the show and one for the close: neither the calls made before the page
    // existed nor the load itself emitted any.
    EXPECT_EQ(visible.count(), 2);
}

TEST(QuickWindowHost, LoadFailuresCarryTheirTextsAndALaterLoadMayTryAgain)
{
    QmlAboutHost texts;
    QmlQuickWindowHost host;
    // The error text repeats the file name just as the caller passed it, "../" included.
    const struct {
        QString file;
        std::string error;
    } failures[] = {
        {"NoSuchPage.qml", "Failed to load NoSuchPage.qml"},
        // A real document of the module whose root is an item, not a window.
        {"../shell/BLPrompts.qml", "../shell/BLPrompts.qml root is not a QQuickWindow"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.error);
        try {
            host.load_window(f.file, {{"serverRuntimeBridge", nullptr}});
            ADD_FAILURE() << "no error";
        } catch (const bl::StateError& e) {
            EXPECT_EQ(std::string(e.what()), f.error);
        }
        // A failed load leaves the host without a window, so show() does nothing and the same host
        // can take the next file.
        EXPECT_EQ(host.window(), nullptr);
        host.show();
        EXPECT_FALSE(host.isVisible());
    }

    // The extra quickDialogHost entry lets the check further down tell whose value the context
    // kept: &texts means the caller's.
    host.load_window("AboutWindow.qml", {{"aboutHost", &texts}, {"quickDialogHost", &texts}});
    QQuickWindow* window = host.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "aboutWindow");
    QQmlContext* context = host.engine()->rootContext();
    EXPECT_EQ(context->contextProperty("dialogController").value<QObject*>(), host.dialog_controller());
    EXPECT_EQ(context->contextProperty("uiTypography").value<QObject*>(), bl::qml_registry::typography_bridge());
    EXPECT_EQ(context->contextProperty("quickDialogHost").value<QObject*>(), &texts) << "a host's own name wins";

    try {
        // The null aboutHost is there to be noticed: if the refused load had touched the context
        // before throwing, the property checked at the end would no longer be &texts.
        host.load_window("AboutWindow.qml", {{"aboutHost", nullptr}});
        ADD_FAILURE() << "a second load went through";
    } catch (const bl::StateError& e) {
        EXPECT_EQ(std::string(e.what()), "Quick window already loaded");
    }
    EXPECT_EQ(host.window(), window);
    EXPECT_EQ(context->contextProperty("aboutHost").value<QObject*>(), &texts);
}

TEST(QuickWindowHost, ClosesThroughTheDialogControllerInTheProtocolsOrder)
{
    RecordingAboutHost host;
    // This host has its window from construction on, unlike the bare QmlQuickWindowHost, which
    // needs load_window first.
    QQuickWindow* window = host.window();
    ASSERT_NE(window, nullptr);

    // Esc on the page: the page asks its dialog controller to reject.
    bring_up(host);
    QTest::keyClick(window, Qt::Key_Escape);
    // finished is the last entry of a close, so waiting for it means the trail is complete when it
    // is compared.
    ASSERT_TRUE(wait_until([&] { return !host.trail.empty() && host.trail.back() == "finished(0)"; }));
    // The veto is asked before _before_close, and closeDirect is true only around the hide. It is
    // false again before rejected and finished, so their handlers find it already cleared.
    EXPECT_EQ(host.trail, (Trail{"prepare_direct_close", "_can_reject", "_before_close", "closeDirect(true)",
                                 "visible(false)", "closeDirect(false)", "rejected", "finished(0)"}));
    EXPECT_FALSE(window->isVisible());

    // Shown again it is the same window; an accept through the controller reports accepted, once.
    bring_up(host);
    EXPECT_EQ(host.window(), window);
    // The same order as for Esc, with _can_accept in place of _can_reject and result 1 in place of
    // 0.
    host.dialog_controller()->acceptDialog();
    ASSERT_TRUE(wait_until([&] { return !host.trail.empty() && host.trail.back() == "finished(1)"; }));
    EXPECT_EQ(host.trail, (Trail{"prepare_direct_close", "_can_accept", "_before_close", "closeDirect(true)",
                                 "visible(false)", "closeDirect(false)", "accepted", "finished(1)"}));
    EXPECT_FALSE(host.close_direct_at_result);
    bl::test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(host.trail.back(), "finished(1)") << "one close, one finished";
}

TEST(QuickWindowHost, AVetoKeepsTheWindowAndATitleBarCloseReportsRejectedWithoutHooks)
{
    RecordingAboutHost host;
    host.allow_accept = false;
    host.allow_reject = false;
    bring_up(host);
    // Each way to close through the host, with the one hook that may stop it. close() and
    // requestClose() count as a reject and so ask _can_reject.
    const struct {
        const char* name;
        std::function<void()> close;
        const char* veto;
    } vetoed[] = {
        {"accept", [&] { host.accept(); }, "_can_accept"},
        {"reject", [&] { host.reject(); }, "_can_reject"},
        {"close", [&] { host.close(); }, "_can_reject"},
        {"requestClose", [&] { host.requestClose(); }, "_can_reject"},
    };
    for (const auto& v : vetoed) {
        SCOPED_TRACE(v.name);
        host.trail.clear();
        v.close();
        // Lets queued events run, so a close that was only put off would still show in the trail.
        bl::test::spin(std::chrono::milliseconds(20));
        // The question is the whole trail: after a veto there is no _before_close, no change of
        // closeDirect and no result signal.
        EXPECT_EQ(host.trail, Trail{v.veto});
        EXPECT_TRUE(host.isVisible());
        EXPECT_FALSE(host.closeDirect());
    }

    host.trail.clear();
    // Both vetoes are still set, yet this close goes through: it comes from the window, asks no
    // hook and never raises closeDirect.
    host.window()->close();
    ASSERT_TRUE(wait_until([&] { return !host.trail.empty() && host.trail.back() == "finished(0)"; }));
    EXPECT_EQ(host.trail, (Trail{"visible(false)", "rejected", "finished(0)"}));
}

TEST(QuickWindowHost, AHiddenWindowKeepsNoResultForALaterHide)
{
    RecordingAboutHost host;
    ASSERT_FALSE(host.isVisible());
    // The veto is asked even while the window is hidden, but the accept ends there, without
    // _before_close or a result.
    host.accept();
    EXPECT_EQ(host.trail, Trail{"_can_accept"}) << "nothing to close";
    EXPECT_FALSE(host.closeDirect());
    bring_up(host);
    // An accept remembered from before the show would turn this close into accepted and
    // finished(1).
    host.window()->close();
    ASSERT_TRUE(wait_until([&] { return !host.trail.empty() && host.trail.back() == "finished(0)"; }));
    EXPECT_EQ(host.trail, (Trail{"visible(false)", "rejected", "finished(0)"}));
}

TEST(QuickWindowHost, TheTransientParentIsFoundAtEachShow)
{
    LogCapture logs;
    // Declared before the host, the windows and the getter's variables outlive it.
    QWindow main_window, other_window;
    int getter_calls = 0;
    bool getter_fails = false;
    RecordingAboutHost host([&]() -> QWindow* {
        ++getter_calls;
        if (getter_fails)
            throw std::runtime_error("no main window");
        return &main_window;
    });
    host.show();
    EXPECT_EQ(host.window()->transientParent(), &main_window);
    // One call in all, made for the show: building the host did not ask the getter.
    EXPECT_EQ(getter_calls, 1);

    // An explicit parent wins, and takes effect at the next show only.
    host.set_parent_window(&other_window);
    EXPECT_EQ(host.window()->transientParent(), &main_window);
    // The window is already visible here, and show() still looks up the parent again.
    host.show();
    EXPECT_EQ(host.window()->transientParent(), &other_window);
    EXPECT_EQ(getter_calls, 1) << "the getter is not asked while an explicit parent is set";

    // A failing getter is logged, and the window is shown all the same.
    host.set_parent_window(nullptr);
    // Hidden first, so that isVisible() below proves the show worked despite the exception. The
    // null parent set above puts the getter back in charge.
    host.window()->hide();
    getter_fails = true;
    host.show();
    EXPECT_TRUE(host.isVisible());
    const auto failed = logs.matching("parent_window_getter failed");
    // An ASSERT, since the lines below index the first record.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, bl::log::Level::Debug);
    EXPECT_EQ(failed[0].logger, "ui.qml_shell.pages.quick_window_host");
    EXPECT_TRUE(failed[0].has_error);
}
