// The canvas bridge on the real home page, canvas model and controller, without a view: the
// interaction mode and what a refresh announces, the dialog requests, the pointer rules that the
// mouse tests do not reach, and the other feeds' meshes.

#include "canvas_rig.h"
#include "ui/calibration/calibration_test_kit.h"

#include "support/log_capture.h"

#include <QSignalSpy>

#include <memory>

namespace {

using bl::HomeCanvasBridge;
using bl::json::Value;
using bl::test::CanvasRig;
using bl::test::wait_until;

// Every notify signal of the bridge, counted together.
struct NotifyCount {
    int n = 0;
    explicit NotifyCount(HomeCanvasBridge* b)
    {
        for (auto sig :
             {&HomeCanvasBridge::_feedViewsChanged, &HomeCanvasBridge::_selectedZoneIdChanged,
              &HomeCanvasBridge::_layoutEditingChanged, &HomeCanvasBridge::_calibrationActiveChanged,
              &HomeCanvasBridge::_showDecorationsChanged, &HomeCanvasBridge::_interactionModeChanged,
              &HomeCanvasBridge::_meshPointsChanged, &HomeCanvasBridge::_meshEdgesChanged,
              &HomeCanvasBridge::_backgroundMeshPointsChanged, &HomeCanvasBridge::_backgroundMeshEdgesChanged,
              &HomeCanvasBridge::_meshVisibleChanged, &HomeCanvasBridge::_meshHelperTextChanged,
              &HomeCanvasBridge::_layoutEditFeedsChanged, &HomeCanvasBridge::_trackersInteractiveChanged})
            QObject::connect(b, sig, [this] { ++n; });
    }
};

TEST(CanvasBridgeState, ModeFollowsTheCalibrationSourcesAndARefreshAnnouncesOnlyChanges)
{
    CanvasRig rig;
    HomeCanvasBridge& bridge = *rig.bridge;
    EXPECT_EQ(bridge.interactionMode(), "none");
    EXPECT_EQ(bridge.feedViews().size(), 2) << "the feed without a source is not drawn";
    EXPECT_TRUE(bridge.showDecorations());
    EXPECT_DOUBLE_EQ(bridge.canvasAspectRatio(), 16.0 / 9.0);

    NotifyCount notified(&bridge);
    bridge.refresh();
    EXPECT_EQ(notified.n, 0) << "nothing changed";

    const struct {
        const char* name;
        std::function<void()> step;
        const char* mode;
    } steps[] = {
        {"calibration window shown",
         [&] {
             rig.calibration().show_window();
             bridge.refresh();
         },
         "feed_select_for_position"},
        {"feed picked", [&] { rig.page.canvas().select_feed("A"); }, "feed_select_for_position"},
        {"mesh edit", [&] { rig.calibration().panel_bridge().startMeshEdit(); }, "mesh_edit"},
        {"position calibration", [&] { rig.controller().set_position_calibration_active(true); },
         "position_calibration"},
        {"feed deselected", [&] { rig.page.canvas().deselect_all(); }, "feed_select_for_position"},
        {"window hidden",
         [&] {
             ASSERT_TRUE(bl::test::hide_calibration_window(rig.calibration()));
             bridge.refresh();
         },
         "none"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.step();
        EXPECT_EQ(bridge.interactionMode(), s.mode);
    }
    EXPECT_EQ(bridge.meshHelperText(), "");
}

TEST(CanvasBridgeState, CalibrationEndsLayoutEditing)
{
    CanvasRig rig;
    rig.page.enter_layout_edit();
    ASSERT_EQ(rig.bridge->interactionMode(), "layout_edit");
    EXPECT_FALSE(rig.bridge->showDecorations());
    rig.page.canvas().select_feed("A");
    rig.controller().set_position_calibration_active(true);
    EXPECT_FALSE(rig.page.canvas().is_layout_editing());
    EXPECT_FALSE(rig.bridge->layoutEditing());
    EXPECT_EQ(rig.bridge->interactionMode(), "position_calibration");
}

TEST(CanvasBridgeState, EachAnswerRunsOnlyItsOwnCallbackAndACallbackMayAskAgain)
{
    CanvasRig rig;
    HomeCanvasBridge& b = *rig.bridge;
    std::vector<std::string> trail;
    QSignalSpy confirms(&b, &HomeCanvasBridge::confirmRequested);
    QSignalSpy inputs(&b, &HomeCanvasBridge::inputRequested);
    QSignalSpy alerts(&b, &HomeCanvasBridge::alertRequested);

    b._alert("Note", "Body");
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.at(0).at(2).toString(), "warning");

    // A newer confirmation replaces the first, whose callbacks never run; accepting drops the cancel.
    HomeCanvasBridge::ConfirmOptions first;
    first.on_cancel = [&] { trail.push_back("first cancel"); };
    b._confirm(
        "One", "1", [&] { trail.push_back("first accept"); }, first);
    HomeCanvasBridge::ConfirmOptions second;
    second.on_cancel = [&] { trail.push_back("second cancel"); };
    b._confirm(
        "Two", "2", [&] { trail.push_back("second accept"); }, second);
    EXPECT_EQ(confirms.at(1).at(2).toString(), "Confirm");
    EXPECT_EQ(confirms.at(1).at(3).toString(), "danger");
    b.handleConfirmAccepted();
    b.handleConfirmRejected();
    EXPECT_EQ(trail, std::vector<std::string>{"second accept"});

    // An input answered with blanks keeps them; its callback may ask for input again, and that
    // request stays pending; a confirmation pending meanwhile is not touched.
    trail.clear();
    b._confirm("Keep", "k", [&] { trail.push_back("kept confirm"); });
    QString got;
    b._input("Name", "Name:", "", "old", [&](const QString& text) {
        got = text;
        b._input("Again", "Name:", "", text,
                 [&](const QString& t) { trail.push_back("second input " + t.toStdString()); });
    });
    b.handleInputConfirmed("  Lead  ");
    EXPECT_EQ(got, "  Lead  ");
    ASSERT_EQ(inputs.count(), 2);
    b.handleInputConfirmed("x");
    b.handleInputConfirmed("y");
    b.handleConfirmAccepted();
    EXPECT_EQ(trail, (std::vector<std::string>{"second input x", "kept confirm"}));

    // A callback that throws is logged and leaves nothing pending behind it.
    bl::test::LogCapture logs;
    b._confirm("Bad", "b", [] { throw std::runtime_error("boom"); });
    b.handleConfirmAccepted();
    EXPECT_EQ(logs.count("confirmation accepted failed", bl::log::Level::Error), 1);
    trail.clear();
    b.handleConfirmAccepted();
    EXPECT_TRUE(trail.empty());
}

TEST(CanvasBridgeState, PointerRulesOfThePressAndTheHitRadius)
{
    CanvasRig rig;
    HomeCanvasBridge& b = *rig.bridge;

    // Mode "none": a press on the selected feed changes nothing.
    rig.page.canvas().select_feed("A");
    b.handlePointerPress(0.3, 0.5, 1);
    EXPECT_EQ(rig.mesh_of("A").point_count(), 3);

    rig.edit_mesh_of_a();
    ASSERT_EQ(b.interactionMode(), "mesh_edit");
    // Point 0 of A is drawn at canvas (0.15, 0.3); the view is 800 x 600 until QML reports its size.
    const struct {
        const char* name;
        QSize viewport;
        double dx, dy;
        int hit;
    } hits[] = {
        {"14 px right", {800, 600}, 14.0 / 800, 0, 0},
        {"a little more than 14 px", {800, 600}, 14.01 / 800, 0, -1},
        {"10 px each way at 800 x 600", {800, 600}, 0.01, 0.01, 0},
        {"20 px each way at 1600 x 1200", {1600, 1200}, 0.01, 0.01, -1},
    };
    for (const auto& h : hits) {
        SCOPED_TRACE(h.name);
        b.setViewportSize(h.viewport.width(), h.viewport.height());
        EXPECT_EQ(b._hit_mesh_point(0.15 + h.dx, 0.3 + h.dy), h.hit);
    }
    b.setViewportSize(800, 600);

    // Buttons: 1.0 is left (grabs), "2" right (deletes), 4 neither; presses outside the canvas clamp.
    b.handlePointerPress(0.15, 0.3, 1.0);
    b.handlePointerRelease();
    EXPECT_EQ(rig.mesh_of("A").point_count(), 3) << "a press and release without a move changes nothing";
    b.handlePointerPress(0.3, 0.7, 4);
    EXPECT_EQ(rig.mesh_of("A").point_count(), 3);
    b.handlePointerPress(-0.5, 0.7, 1);
    ASSERT_EQ(rig.mesh_of("A").point_count(), 4);
    EXPECT_EQ(rig.mesh_of("A").get_points().back().first, 0.0) << "on the feed's border";
    b.handlePointerPress(0.15, 0.3, QStringLiteral("2"));
    EXPECT_EQ(rig.mesh_of("A").point_count(), 3);
    bl::test::LogCapture logs;
    b.handlePointerPress(0.3, 0.5, QStringLiteral("left"));
    EXPECT_EQ(rig.mesh_of("A").point_count(), 3) << "an unreadable button does nothing";
    EXPECT_EQ(logs.matching("unreadable button").size(), 1u);

    // The mesh holds 24 points at most.
    for (int k = 0; rig.mesh_of("A").point_count() < 24 && k < 30; ++k)
        b.handlePointerPress(0.07 + 0.02 * (k % 15), k < 15 ? 0.78 : 0.86, 1);
    b.handlePointerPress(0.4, 0.15, 1);
    EXPECT_EQ(rig.mesh_of("A").point_count(), 24);
}

TEST(CanvasBridgeState, PositionSwitchAsksWithTheFixtureLabelAndTheFirstTargetWins)
{
    const struct {
        const char* id;
        const char* name;
        const char* shown;
    } fixtures[] = {{"F1", "Front Left", "Front Left"}, {"F2", "", "F2"}, {"", "", "current fixture"}};
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.shown);
        CanvasRig rig;
        rig.page.canvas().select_feed("A");
        rig.calibration().set_current_fixture(f.id, f.name, false);
        ASSERT_TRUE(bl::test::start_calibration_session(rig.calibration()));
        rig.controller().set_position_calibration_active(true);
        ASSERT_EQ(rig.bridge->interactionMode(), "position_calibration");
        QSignalSpy asked(rig.bridge, &HomeCanvasBridge::confirmRequested);

        // Two presses on other feeds before the event loop turns: only the first is decided on.
        rig.bridge->handlePointerPress(0.75, 0.5, 1);
        rig.bridge->handlePointerPress(0.5, 0.95, 1);
        EXPECT_EQ(asked.count(), 0) << "asked only once control is back in the event loop";
        ASSERT_TRUE(wait_until([&] { return asked.count() == 1; }));
        bl::test::spin(std::chrono::milliseconds(20));
        ASSERT_EQ(asked.count(), 1);
        EXPECT_EQ(asked.at(0).at(0).toString(), "Abort Calibration");
        EXPECT_EQ(asked.at(0).at(1).toString(), QString("Calibration is still active for '") + f.shown +
                                                    "'.\n\nDo you want to abort this calibration?");
        EXPECT_EQ(asked.at(0).at(2).toString(), "Abort calibration");

        rig.bridge->handleConfirmAccepted();
        EXPECT_FALSE(rig.calibration().is_calibrating());
        EXPECT_EQ(rig.page.canvas().selected_zone_id(), "B");
    }
}

TEST(CanvasBridgeState, OtherFeedsMeshesAreDrawnBehindWithTheirZone)
{
    CanvasRig rig;
    rig.page.canvas().select_feed("B");
    rig.mesh_of("B").set_points({{0.5, 0.5}, {0.1, 0.1}});
    rig.bridge->refresh();
    const QVariantList points = rig.bridge->backgroundMeshPoints();
    ASSERT_EQ(points.size(), 3);
    for (const QVariant& p : points)
        EXPECT_EQ(p.toMap().value("zone_id").toString(), "A");
    EXPECT_EQ(rig.bridge->backgroundMeshEdges().size(), 3);
    EXPECT_EQ(rig.bridge->meshPoints().size(), 2);
    const QVariantMap first = rig.bridge->meshPoints().at(0).toMap();
    EXPECT_DOUBLE_EQ(first.value("x").toDouble(), 0.55 + 0.5 * 0.4);
    EXPECT_DOUBLE_EQ(first.value("y").toDouble(), 0.1 + 0.5 * 0.8);

    // With no feed selected the mesh of the zone last calibrated stays on show, and behind too.
    rig.page.canvas().deselect_all();
    EXPECT_EQ(rig.bridge->meshPoints().size(), 2);
    EXPECT_EQ(rig.bridge->backgroundMeshPoints().size(), 5);
}

}  // namespace

namespace {

// The canvas's prompts as the user sees them: the text input pre-filled and answered with what was
// typed, the alert shown and dismissed, both as plain text.
TEST(CanvasPrompts, InputAndAlertAreShownAndAnswered)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    QString got = "<none>";
    rig.bridge->_input("Rename", "Name:", "zone name", "<b>Old</b>", [&](const QString& text) { got = text; });
    QQuickItem* field = nullptr;
    ASSERT_TRUE(wait_until([&] {
        field = bl::test::find_item(rig.view.get(), "canvasInputField");
        return field && field->isVisible() && field->hasActiveFocus();
    }));
    EXPECT_EQ(field->property("text").toString(), "<b>Old</b>");
    QTest::keyClick(rig.view.get(), Qt::Key_End);
    QTest::keyClick(rig.view.get(), ' ');
    QTest::keyClick(rig.view.get(), '2');
    ASSERT_TRUE(bl::test::click(rig.view.get(), "canvasInputOk"));
    ASSERT_TRUE(wait_until([&] { return got != "<none>"; }));
    EXPECT_EQ(got, "<b>Old</b> 2");

    rig.bridge->_alert("Note", "<i>plain</i>");
    ASSERT_TRUE(wait_until([&] {
        QQuickItem* ok = bl::test::find_item(rig.view.get(), "canvasAlertOk");
        return ok && ok->isVisible();
    }));
    ASSERT_TRUE(bl::test::click(rig.view.get(), "canvasAlertOk"));
    EXPECT_TRUE(wait_until([&] {
        QQuickItem* ok = bl::test::find_item(rig.view.get(), "canvasAlertOk");
        return !ok || !ok->isVisible();
    }));
}

// Keys on the canvas's prompts: Enter in the input gives its text, Enter on an alert is its OK,
// Enter on a confirmation is its Cancel (it confirms deleting), Esc declines; one answer each.
TEST(CanvasPrompts, EnterAndEscGiveOneSafeAnswer)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    QQuickWindow* w = rig.view.get();
    const auto open = [&](const char* dialog) {
        return wait_until([&] {
            auto* d = w->findChild<QObject*>(dialog);
            return d && d->property("opened").toBool();
        });
    };
    const auto closed = [&](const char* dialog) {
        return wait_until([&] { return !w->findChild<QObject*>(dialog)->property("visible").toBool(); });
    };

    QString got = "<none>";
    rig.bridge->_input("Rename", "Name:", "zone name", "Old", [&](const QString& text) { got = text; });
    ASSERT_TRUE(open("canvasInputDialog"));
    ASSERT_TRUE(wait_until([&] { return bl::test::find_item(w, "canvasInputField")->hasActiveFocus(); }));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return got == "Old"; }));

    rig.bridge->_alert("Note", "Body");
    ASSERT_TRUE(open("canvasAlertDialog"));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(closed("canvasAlertDialog"));

    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        std::vector<std::string> trail;
        bl::HomeCanvasBridge::ConfirmOptions o;
        o.confirm_label = "Delete";
        o.on_cancel = [&] { trail.push_back("cancel"); };
        rig.bridge->_confirm(
            "Delete Feed", "Delete it?", [&] { trail.push_back("accept"); }, o);
        ASSERT_TRUE(open("canvasConfirmDialog"));
        QTest::keyClick(w, key);
        ASSERT_TRUE(closed("canvasConfirmDialog"));
        bl::test::spin(std::chrono::milliseconds(50));
        EXPECT_EQ(trail, std::vector<std::string>{"cancel"});
    }
}

}  // namespace
