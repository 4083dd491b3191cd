/*
 * Builds the real main window for each test and drives it from C++, looking up QML objects by name
 * and reading their properties. The fixture sets the application's names, runs the registry setup,
 * builds the engine and waits until the window is exposed; the test bodies rely on all of that
 * being done. Requests go in through the workspace or its runtime bridge, and answers are given by
 * invoking methods on the dialogs. Dialogs open and close over several turns of the event loop, so
 * their state is polled rather than read once.
 */
#include "ui/qml_shell/workspace.h"

#include "ui/qml_shell/bridge/server_runtime_bridge.h"
#include "ui/qml_shell/qml_app_engine.h"
#include "ui/qml_shell/registry.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using bl::ServerQmlWorkspace;
using bl::ServerRuntimeBridge;
using bl::test::LogCapture;
using bl::test::wait_until;

namespace {

// The static cast is unchecked: it holds only if the test process has created a QApplication, not
// a bare QCoreApplication, before a test runs.
QApplication* app() { return static_cast<QApplication*>(QCoreApplication::instance()); }

// The main window built the way the program builds it, from the staged assets beside the test.
class ServerWindowTest : public ::testing::Test {
protected:
    // The order matters. The name and version come first because the window shows them in its
    // title and labels, and the window exists only after build_engine. The fatal assertions here
    // make GoogleTest skip the test body, so the bodies use the window without a null check.
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("Brightloom"));
        QCoreApplication::setOrganizationName(QStringLiteral("Brightloom"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        bl::qml_registry::setup();
        workspace = std::make_unique<ServerQmlWorkspace>(app());
        workspace->build_engine();
        window = qobject_cast<QQuickWindow*>(workspace->window());
        ASSERT_NE(window, nullptr);
        // Being created isn't enough to be drawn: the pixel test grabs the window's contents,
        // which needs a window that is on screen.
        ASSERT_TRUE(wait_until([&] { return window->isExposed(); }));
    }

    // Searches the whole tree below the window and gives null when the name is absent. It returns
    // a plain QObject because a QML popup is not itself a visual item.
    QObject* find(const char* object_name) const { return window->findChild<QObject*>(QString::fromLatin1(object_name)); }

    // Absent and hidden give the same answer, false. A wait for true therefore also proves that
    // the object exists, which is why the tests use find() without a null check after it.
    bool popup_visible(const char* object_name) const
    {
        QObject* o = find(object_name);
        return o && o->property("visible").toBool();
    }

    // Declared before the workspace, so it is already capturing while the window loads and is
    // destroyed after the workspace, whose closing messages it still receives.
    LogCapture logs;
    std::unique_ptr<ServerQmlWorkspace> workspace;
    // Borrowed from the workspace and valid only as long as that lives.
    QQuickWindow* window = nullptr;
};

// Sum of the differences of the three channels, with alpha ignored. A pixel two steps off in each
// channel is at distance 6, the most the test below still counts as background.
int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

}  // namespace

TEST_F(ServerWindowTest, LoadsWithTitleFontsAndTheDarkLook)
{
    EXPECT_EQ(window->title(), "Brightloom");
    EXPECT_EQ(window->objectName(), "serverWindow");
    EXPECT_TRUE(window->isVisible());
    // The capture began before the window was built, so a warning or worse logged while loading
    // fails the test.
    for (const auto& r : logs.records())
        EXPECT_LT(static_cast<int>(r.level), static_cast<int>(bl::log::Level::Warning)) << r.logger << ": " << r.message;

    QObject* name = find("productName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("text").toString(), "Brightloom");
    EXPECT_EQ(name->property("font").value<QFont>().family(), bl::qml_registry::family_ui());
    QObject* version = find("productVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->property("text").toString(), "Server 1.0.0");
    EXPECT_EQ(version->property("font").value<QFont>().family(), bl::qml_registry::family_mono());

    // Converted to one fixed format, so the colour checks don't depend on what the platform's grab
    // returns.
    const QImage img = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    const QRgb background = qRgb(0x0f, 0x11, 0x15);
    int dark = 0, bright = 0, bright_in_middle = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            // The comparison adds 1 or 0, which makes this a pixel count.
            dark += distance(px, background) <= 6;
            if (qRed(px) > 200 && qGreen(px) > 200 && qBlue(px) > 200) {
                ++bright;
                // The middle is the central half in each direction: in a window 800 wide, x from
                // 201 to 599.
                bright_in_middle += std::abs(x - img.width() / 2) < img.width() / 4 &&
                                    std::abs(y - img.height() / 2) < img.height() / 4;
            }
        }
    const int total = img.width() * img.height();
    // Multiplied before dividing: 9 / 10 on its own would be 0 in whole numbers, and the check
    // would ask for almost nothing.
    EXPECT_GT(dark, total * 9 / 10) << "the window is not mostly the dark background";
    // Also keeps the next check honest, which would pass with no bright pixels at all, as 0 equals
    // 0.
    EXPECT_GT(bright, 100) << "no light text drawn";
    EXPECT_EQ(bright_in_middle, bright) << "light pixels outside the centred title";
}

TEST_F(ServerWindowTest, CrashRecoveryAsksThroughTheConfirmDialog)
{
    EXPECT_FALSE(popup_visible("confirmDialog"));
    workspace->showCrashRecovery();
    const auto line = logs.matching("The previous session did not end cleanly; offering to export its logs");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].level, bl::log::Level::Info);

    ASSERT_TRUE(wait_until([&] { return popup_visible("confirmDialog"); }));
    QObject* dialog = find("confirmDialog");
    EXPECT_EQ(dialog->property("title").toString(), "Crash Recovery");
    EXPECT_EQ(dialog->property("body").toString(),
              "Brightloom did not shut down cleanly last time.\n\n"
              "Would you like to export the log files to send to the developer?");
    EXPECT_EQ(dialog->property("confirmLabel").toString(), "Export Logs");
    EXPECT_EQ(dialog->property("severity").toString(), "warning");

    // Accepting runs the export; with logging never set up in this process it says so.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
    ASSERT_TRUE(wait_until([&] { return popup_visible("alertDialog"); }));
    QObject* alert = find("alertDialog");
    EXPECT_EQ(alert->property("title").toString(), "No Logs");
    EXPECT_EQ(alert->property("body").toString(), "Logging has not been initialised.");
    EXPECT_EQ(alert->property("severity").toString(), "info");
    EXPECT_TRUE(wait_until([&] { return !popup_visible("confirmDialog"); }));
}

// Asks the same question three times, answers it differently each time, and records which callback
// ran.
TEST_F(ServerWindowTest, EachChoiceAnswerReachesItsOwnCallback)
{
    std::vector<std::string> trail;
    // The two columns differ for reject only: the dialog's reject has to arrive at on_cancel.
    const struct {
        const char* answer;
        const char* expected;
    } cases[] = {{"accept", "accept"}, {"alternate", "alternate"}, {"reject", "cancel"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        trail.clear();
        // Rebuilt on each pass because the request takes the options by move.
        ServerRuntimeBridge::ChoiceOptions o;
        o.severity = "danger";
        o.on_accept = [&] { trail.push_back("accept"); };
        o.on_alternate = [&] { trail.push_back("alternate"); };
        o.on_cancel = [&] { trail.push_back("cancel"); };
        workspace->runtime_bridge()->request_choice("Unsaved Changes", "Save first?", "Save", "Discard", std::move(o));
        ASSERT_TRUE(wait_until([&] { return popup_visible("choiceDialog"); }));
        QObject* dialog = find("choiceDialog");
        EXPECT_EQ(dialog->property("title").toString(), "Unsaved Changes");
        EXPECT_EQ(dialog->property("acceptLabel").toString(), "Save");
        EXPECT_EQ(dialog->property("alternateLabel").toString(), "Discard");
        EXPECT_EQ(dialog->property("severity").toString(), "danger");

        // The third answer goes through the button itself, found by its label. Its clicked signal
        // is emitted directly, so no mouse position is involved.
        if (std::string(c.answer) == "alternate") {
            QQuickItem* button = nullptr;
            for (auto* item : dialog->findChildren<QQuickItem*>())
                if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == "Discard")
                    button = item;
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
        } else {
            ASSERT_TRUE(QMetaObject::invokeMethod(dialog, c.answer));
        }
        ASSERT_TRUE(wait_until([&] { return !popup_visible("choiceDialog"); }));
        // Extra time after closing, so a second callback that arrives late, such as a cancel
        // caused by the closing, would still land in the trail and break the comparison.
        bl::test::spin(std::chrono::milliseconds(100));
        EXPECT_EQ(trail, std::vector<std::string>{c.expected});
    }
}

TEST_F(ServerWindowTest, ActivationBringsAHiddenWindowBack)
{
    window->hide();
    ASSERT_FALSE(window->isVisible());
    workspace->raise_and_activate();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(logs.matching("Activation requested by another instance").size(), 1u);

    // Without an engine there is no window, and nothing to do.
    ServerQmlWorkspace bare(app());
    EXPECT_EQ(bare.window(), nullptr);
    // There is nothing to compare: the test passes if the call returns without touching a window
    // that isn't there.
    bare.raise_and_activate();
}
