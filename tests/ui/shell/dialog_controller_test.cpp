// The dialog controller against dialogs that offer different sets of the four operations.

#include "ui/shell/dialog_controller.h"

#include "support/log_capture.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using bl::DialogController;
using bl::test::LogCapture;

namespace {

// Shared by all the dialogs below, so a test must clear it before each call whose steps it
// compares.
std::vector<std::string> g_trail;

// The controller receives its dialog as a plain QObject, so the operations are Q_INVOKABLE to be
// found by name at run time. The guard records itself before it throws, so a failed guard still
// leaves a trace.
class FullDialog : public QObject {
    Q_OBJECT
public:
    bool fail_prepare = false;
    Q_INVOKABLE void prepare_direct_close()
    {
        g_trail.push_back("prepare_direct_close");
        if (fail_prepare)
            throw std::runtime_error("guard failed");
    }
    Q_INVOKABLE void accept() { g_trail.push_back("accept"); }
    Q_INVOKABLE void reject() { g_trail.push_back("reject"); }
    Q_INVOKABLE void close() { g_trail.push_back("close"); }
};

// Without prepare_direct_close the guard step is skipped and the close operation still runs.
class NoPrepareDialog : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void accept() { g_trail.push_back("accept"); }
    Q_INVOKABLE void reject() { g_trail.push_back("reject"); }
};

// Has neither accept nor reject, so both slots must fall back to close.
class CloseOnlyDialog : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void prepare_direct_close() { g_trail.push_back("prepare_direct_close"); }
    Q_INVOKABLE void close() { g_trail.push_back("close"); }
};

// Gets past the guard and then has nothing that could close it, which the controller must report
// as a failure.
class GuardOnlyDialog : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void prepare_direct_close() { g_trail.push_back("prepare_direct_close"); }
};

using Trail = std::vector<std::string>;

}  // namespace

TEST(DialogController, EachSlotRunsTheGuardThenItsOwnCloseOrTheFallback)
{
    FullDialog full;
    NoPrepareDialog no_prepare;
    CloseOnlyDialog close_only;
    const struct {
        const char* name;
        QObject* dialog;
        Trail on_accept;
        Trail on_reject;
    } cases[] = {
        {"all four", &full, {"prepare_direct_close", "accept"}, {"prepare_direct_close", "reject"}},
        {"no guard", &no_prepare, {"accept"}, {"reject"}},
        {"close only", &close_only, {"prepare_direct_close", "close"}, {"prepare_direct_close", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller is a child of the dialog but lives on the stack. It is destroyed first,
        // at the end of each pass, and so leaves the dialog's children before the dialog would
        // delete them.
        DialogController controller(c.dialog);
        g_trail.clear();
        controller.acceptDialog();
        EXPECT_EQ(g_trail, c.on_accept);
        g_trail.clear();
        controller.rejectDialog();
        EXPECT_EQ(g_trail, c.on_reject);
        // Nothing is kept between calls: the same steps again, guard first.
        g_trail.clear();
        controller.acceptDialog();
        EXPECT_EQ(g_trail, c.on_accept);
    }
}

TEST(DialogController, FailuresStopTheStepsAndAreReportedNotThrown)
{
    LogCapture logs;
    FullDialog failing;
    failing.fail_prepare = true;
    DialogController guarded(&failing);
    g_trail.clear();
    guarded.acceptDialog();
    EXPECT_EQ(g_trail, Trail{"prepare_direct_close"}) << "accept must not run after a failed guard";

    GuardOnlyDialog nothing_to_close;
    DialogController unsupported(&nothing_to_close);
    g_trail.clear();
    unsupported.rejectDialog();
    // The guard has already run when the missing operation comes to light.
    EXPECT_EQ(g_trail, Trail{"prepare_direct_close"});
    // One report comes from the guard that threw and one from the dialog without a close
    // operation.
    EXPECT_EQ(logs.count("Unhandled exception", bl::log::Level::Critical, "brightloom.crash"), 2);

    // Without a dialog both slots do nothing and say nothing.
    logs.clear();
    DialogController none(nullptr);
    none.acceptDialog();
    none.rejectDialog();
    EXPECT_EQ(logs.size(), 0u);
    // With no dialog and no parent given, there is nothing to own the controller.
    EXPECT_EQ(none.parent(), nullptr);
}

TEST(DialogController, LivesWithItsDialogUnlessGivenAParent)
{
    QPointer<DialogController> child_of_dialog;
    QObject owner;
    QPointer<DialogController> child_of_owner;
    {
        FullDialog dialog;
        // Neither controller is deleted by hand: this one goes with the dialog, the next with
        // owner. The QPointers turn null when that happens, which makes it visible to the checks
        // below.
        child_of_dialog = new DialogController(&dialog);
        child_of_owner = new DialogController(&dialog, &owner);
        EXPECT_EQ(child_of_dialog->parent(), &dialog);
        EXPECT_EQ(child_of_owner->parent(), &owner);
    }
    EXPECT_TRUE(child_of_dialog.isNull());
    ASSERT_FALSE(child_of_owner.isNull());
    // Its dialog gone, the controller closes nothing.
    g_trail.clear();
    child_of_owner->acceptDialog();
    EXPECT_TRUE(g_trail.empty());
}

#include "dialog_controller_test.moc"
