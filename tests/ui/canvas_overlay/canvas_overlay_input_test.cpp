// The overlay's state and input: mouse pass-through by mode, the tracker state the owner pushes in,
// tracker drags and free move through real mouse, context-menu, key and hide events, the wheel's
// rise notches, and mask edits (move, resize, rotate) with the gesture holding its mask.

#include "overlay_rig.h"
#include "support/event_loop.h"

#include <QContextMenuEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace bl::canvas_overlay::test {
namespace {

using bl::test::wait_until;

// Exercises a CanvasOverlay through its setters and through synthetic Qt events sent straight to
// it, then reads back its accessors and the lists in which the rig gathers what the overlay
// reports. A rig is built per test, and per case in the free move test, so no gesture, selection
// or report count carries over. Gestures need their events in order: a press picks the target,
// moves change it, a release ends it. Reports paced by a timer are awaited with wait_until, while
// the rest is checked right after the call. Mask tests keep their own handle on the records the
// overlay edits, so results are read straight from those.
bool transparent(const CanvasOverlay& w) { return w.testAttribute(Qt::WA_TransparentForMouseEvents); }

// Sends one wheel event and returns whether the overlay took it. sendEvent delivers synchronously,
// so the flag can be read from the stack object at once. dy is an angle delta, where 120 is one
// notch of an ordinary wheel; the pixel delta stays empty.
bool wheel(CanvasOverlay& w, QPoint at, int dy)
{
    QWheelEvent e(QPointF(at), QPointF(w.mapToGlobal(at)), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &e);
    return e.isAccepted();
}

// Delivers the context-menu event itself, with no right-button press before it, so what follows
// comes from the menu handler alone.
void context_menu(CanvasOverlay& w, QPoint at)
{
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, w.mapToGlobal(at));
    QCoreApplication::sendEvent(&w, &e);
}

TEST(CanvasOverlayState, MouseInputIsTakenOnlyWithSomethingToWorkOn)
{
    OverlayRig rig;
    EXPECT_TRUE(transparent(rig.w)) << "a new overlay lets everything through";
    rig.w.set_trackers_live(true);
    EXPECT_TRUE(transparent(rig.w)) << "live, but no tracker";
    rig.w.set_trackers({"A"});
    EXPECT_FALSE(transparent(rig.w));
    rig.w.set_calibration_active(true);
    EXPECT_TRUE(transparent(rig.w)) << "calibration owns the pointer";
    rig.w.set_mask_edit(true);
    EXPECT_FALSE(transparent(rig.w)) << "mask editing goes before calibration";
    // Mask editing and calibration are both still on here, so this shows the mesh setting
    // outranking the two of them.
    rig.w.set_mesh_edit_passthrough(true);
    EXPECT_TRUE(transparent(rig.w)) << "mesh editing lets everything through";
    // The modes are undone one at a time without pushing the trackers again: the input taken
    // afterwards rests on the live flag and list set at the start.
    rig.w.set_mesh_edit_passthrough(false);
    rig.w.set_mask_edit(false);
    rig.w.set_calibration_active(false);
    EXPECT_FALSE(transparent(rig.w));
    rig.w.set_tracker_visibility("A", false);
    EXPECT_TRUE(transparent(rig.w)) << "the only tracker hidden";
    rig.w.set_runtime_suspended(true);
    // Showing A again must bring mouse input back even during suspension. Only mouse tracking,
    // meaning moves with no button held, stays off.
    rig.w.set_tracker_visibility("A", true);
    EXPECT_FALSE(transparent(rig.w)) << "the rule applies while suspended";
    EXPECT_FALSE(rig.w.hasMouseTracking());
}

TEST(CanvasOverlayState, TrackersKeepWhatIsKnownAndNewOnesTakeThePaletteByPlace)
{
    OverlayRig rig;
    rig.w.set_trackers({"A", "B"});
    rig.w.set_tracker_position("A", -0.2, 1.7);
    rig.w.set_tracker_color("B", {1, 2, 3});
    rig.w.set_tracker_visibility("B", false);
    // The reordering tells kept state from state dealt out by place: A goes from place 0 to 2 yet
    // keeps palette entry 0, B goes from 1 to 0 with its own colour, and only the newcomer C takes
    // the entry of its place.
    rig.w.set_trackers({"B", "C", "A"});
    auto colors = rig.w.get_tracker_colors();
    EXPECT_EQ(colors["B"], (home::Rgb{1, 2, 3}));
    EXPECT_EQ(colors["C"], (home::Rgb{249, 115, 22})) << "palette entry of its place, 1";
    EXPECT_EQ(colors["A"], (home::Rgb{244, 63, 94}));
    EXPECT_EQ(rig.w.get_tracker_positions()["A"], (std::pair{0.0, 1.0})) << "clamped";
    EXPECT_EQ(rig.w.get_tracker_positions()["C"], (std::pair{0.5, 0.5}));
    EXPECT_FALSE(rig.w.get_tracker_visibility()["B"]);
    EXPECT_EQ(rig.w.visible_tracker_names(), (std::vector<std::string>{"C", "A"}));

    std::vector<std::string> many;
    // The palette has twelve entries and wraps: T12 gets entry 12 - 12 = 0, the colour A had
    // above, and T23 gets entry 11, the last.
    for (int i = 0; i < 24; ++i)
        many.push_back("T" + std::to_string(i));
    rig.w.set_trackers(many);
    colors = rig.w.get_tracker_colors();
    EXPECT_EQ(colors["T12"], (home::Rgb{244, 63, 94})) << "the thirteenth starts the palette again";
    EXPECT_EQ(colors["T23"], (home::Rgb{168, 85, 247}));
    EXPECT_TRUE(rig.moved.empty()) << "pushed state is never echoed";
}

TEST(CanvasOverlayInput, ADragAnnouncesTheFirstMoveAtOnceThenEveryTickAndTheLastOnRelease)
{
    OverlayRig rig;
    rig.trackers({{"A", 0.2, 0.5}, {"B", 0.8, 0.5}});
    // The offset is sqrt(10² + 10²), about 14.1 px. With the 17 px miss at the end of this test,
    // it brackets the reach of a press.
    rig.press(rig.px(0.2, 0.5) + QPoint(10, 10));  // 14 px off the centre: within reach
    EXPECT_EQ(rig.w.tracker_drag(), "A");
    EXPECT_TRUE(rig.moved.empty()) << "a press alone moves nothing";
    // The tracker's centre goes to the pointer itself; the 10 px offset of the press is not kept,
    // unlike in a mask move.
    rig.move(rig.px(0.3, 0.5));
    ASSERT_EQ(rig.moved.size(), 1u);
    EXPECT_NEAR(rig.moved[0].x, 0.3, 1e-3);
    rig.move(rig.px(0.4, 0.4));
    EXPECT_EQ(rig.moved.size(), 1u) << "held for the next tick";
    EXPECT_TRUE(rig.w.drag_dirty());
    // Nothing more is sent by the test: the held position goes out only when the event loop runs
    // the drag timer.
    ASSERT_TRUE(wait_until([&] { return rig.moved.size() == 2; }));
    EXPECT_NEAR(rig.moved[1].x, 0.4, 1e-3);
    // No wait follows this move, so the release has to flush the last position itself. The
    // fraction 1.3 is cut to exactly 1.0, which is why the check below needs no tolerance.
    rig.move(rig.px(1.3, 0.45));
    rig.release(rig.px(1.3, 0.45));
    ASSERT_EQ(rig.moved.back().name, "A");
    EXPECT_EQ(rig.moved.back().x, 1.0) << "past the edge: clamped, and sent by the release";
    EXPECT_TRUE(rig.w.tracker_drag().empty());
    EXPECT_FALSE(rig.w.drag_timer_active());

    // A press 17 px away reaches no tracker.
    rig.press(rig.px(0.8, 0.5) + QPoint(17, 0));
    EXPECT_TRUE(rig.w.tracker_drag().empty());
    rig.release(rig.px(0.8, 0.5));
}

TEST(CanvasOverlayInput, FreeMoveReportsEveryTickAndEndsEveryWayTheOperatorLeavesIt)
{
    // One way of leaving free move; end runs on a rig where A is already following the pointer.
    struct Case {
        const char* how;
        std::function<void(OverlayRig&)> end;
    };
    const std::vector<Case> cases = {
        {"Escape", [](OverlayRig& r) { QTest::keyClick(&r.w, Qt::Key_Escape); }},
        {"a second right click", [](OverlayRig& r) { context_menu(r.w, r.px(0.9, 0.9)); }},
        {"the pointer leaving",
         [](OverlayRig& r) {
             QEvent leave(QEvent::Leave);
             QCoreApplication::sendEvent(&r.w, &leave);
         }},
        // A hidden overlay gets no Escape and no leave: the keyboard grab would outlive it.
        {"the overlay hidden", [](OverlayRig& r) { r.w.hide(); }},
        {"trackers no longer live", [](OverlayRig& r) { r.w.set_trackers_live(false); }},
        {"the tracker hidden", [](OverlayRig& r) { r.w.set_tracker_visibility("A", false); }},
        {"the tracker hidden by map",
         [](OverlayRig& r) {
             // The map is a separate setter from the single-tracker one, so it has to end the free
             // move on its own account.
             r.w.set_tracker_visibility_map({{"A", false}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        OverlayRig rig(400, 200);
        rig.trackers({{"A", 0.5, 0.5}});
        // The widget must really be shown, or hide() in one of the cases would deliver no hide
        // event.
        rig.w.show();
        ASSERT_TRUE(wait_until([&] { return rig.w.isVisible(); }));
        context_menu(rig.w, rig.px(0.5, 0.5));
        ASSERT_EQ(rig.w.free_move_tracker(), "A");
        EXPECT_EQ(rig.w.cursor().shape(), Qt::SizeAllCursor);
        EXPECT_EQ(QWidget::keyboardGrabber(), &rig.w);
        rig.move(rig.px(0.25, 0.75));  // no button held: the tracker follows
        // A single move has to lead to at least two reports, so reporting is paced by the timer
        // and not by the number of mouse events.
        ASSERT_TRUE(wait_until([&] { return rig.moved.size() >= 2; })) << "a report every tick";
        EXPECT_NEAR(rig.moved.back().x, 0.25, 1e-2);
        EXPECT_NEAR(rig.moved.back().y, 0.75, 1e-2);

        c.end(rig);
        // Whatever the exit, four things must be undone together: the tracker name, the timer, the
        // keyboard grab and the cursor. The grab is application-wide, so one left behind would
        // keep keys from other widgets and spill into the next case.
        EXPECT_TRUE(rig.w.free_move_tracker().empty());
        EXPECT_FALSE(rig.w.free_move_timer_active());
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
        EXPECT_EQ(rig.w.cursor().shape(), Qt::ArrowCursor);
    }
}

TEST(CanvasOverlayInput, SuspendingDropsADragAndAFreeMoveWithoutAnnouncingThem)
{
    OverlayRig rig(400, 200);
    rig.trackers({{"A", 0.5, 0.5}, {"B", 0.2, 0.2}});
    rig.press(rig.px(0.5, 0.5));
    rig.move(rig.px(0.6, 0.5));
    rig.move(rig.px(0.7, 0.5));  // pending
    // Counted before suspending, so a position flushed by the suspension or by the release after
    // it would show as a larger size.
    const std::size_t sent = rig.moved.size();
    rig.w.set_runtime_suspended(true);
    EXPECT_TRUE(rig.w.tracker_drag().empty());
    EXPECT_FALSE(rig.w.drag_timer_active());
    rig.release(rig.px(0.7, 0.5));
    EXPECT_EQ(rig.moved.size(), sent) << "the pending position is dropped";
    // Sampled at B, which took no part in the drag, so a blank pixel there means painting stopped
    // altogether and not just for the dropped tracker.
    EXPECT_EQ(rig.picture().pixel(rig.px(0.2, 0.2)), 0u) << "paints nothing";

    rig.w.set_runtime_suspended(false);
    EXPECT_TRUE(rig.w.hasMouseTracking());
    EXPECT_FALSE(transparent(rig.w));
}

TEST(CanvasOverlayInput, TheWheelSendsWholeNotchesOfTheTrackerUnderThePointer)
{
    OverlayRig rig(400, 200);
    rig.trackers({{"A", 0.25, 0.5}, {"B", 0.75, 0.5}});
    const QPoint a = rig.px(0.25, 0.5);
    const QPoint b = rig.px(0.75, 0.5);

    EXPECT_FALSE(wheel(rig.w, rig.px(0.5, 0.1), 120)) << "empty canvas: the base ignores it";
    // Half a notch is accepted although it reports nothing yet; the second half completes 120 and
    // sends one step of 200, the sensitivity in force before any is set.
    EXPECT_TRUE(wheel(rig.w, a, 60));
    EXPECT_TRUE(rig.rise_changes.empty());
    EXPECT_TRUE(wheel(rig.w, a, 60));
    ASSERT_EQ(rig.rise_changes.size(), 1u);
    EXPECT_EQ(rig.rise_changes[0], (std::pair<std::string, int>{"A", 200}));

    wheel(rig.w, a, 60);
    // If the remainder were shared, A's 60 and B's 60 would make a notch here. B needs a further
    // 60 of its own before it reports.
    wheel(rig.w, b, 60);  // the remainder moves to B and starts again
    EXPECT_EQ(rig.rise_changes.size(), 1u);
    wheel(rig.w, b, 60);
    ASSERT_EQ(rig.rise_changes.size(), 2u);
    EXPECT_EQ(rig.rise_changes[1], (std::pair<std::string, int>{"B", 200}));

    // A sensitivity below 1 is raised to 1: the two notches down that follow give -2, where -5
    // taken as it stands would give +10.
    rig.w.set_rise_sensitivity(-5);
    wheel(rig.w, a, -250);  // two notches down, 10 left over
    EXPECT_EQ(rig.rise_changes.back(), (std::pair<std::string, int>{"A", -2}));
    // The 10 left over joins this 110 to make one full notch down, so remainders keep their sign
    // between events.
    wheel(rig.w, a, -110);
    EXPECT_EQ(rig.rise_changes.back(), (std::pair<std::string, int>{"A", -1}));

    rig.w.set_trackers_live(false);
    EXPECT_FALSE(wheel(rig.w, a, 120));
}

TEST(CanvasOverlayInput, ResetsGoToTheTrackerBeingWorkedWith)
{
    OverlayRig rig(400, 200);
    rig.trackers({{"A", 0.25, 0.5}, {"B", 0.75, 0.5}});
    rig.press(rig.px(0.75, 0.5), Qt::MiddleButton);
    EXPECT_EQ(rig.rise_resets, (std::vector<std::string>{"B"}));
    EXPECT_TRUE(rig.w.tracker_drag().empty()) << "a middle press starts no drag";

    rig.move(rig.px(0.75, 0.5));
    EXPECT_EQ(rig.w.tracker_hover(), "B");
    rig.press(rig.px(0.25, 0.5));
    // Ctrl is held as well to show that Shift need not be the only modifier.
    QTest::keyClick(&rig.w, Qt::Key_R, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(rig.rise_resets.back(), "A") << "the dragged tracker before the hovered one";
    QTest::keyClick(&rig.w, Qt::Key_R);
    EXPECT_EQ(rig.rise_resets.size(), 2u) << "R without Shift resets nothing";
    rig.release(rig.px(0.25, 0.5));
    // The pointer has not moved since it hovered B, and the press and release on A left that hover
    // alone, so with the drag over the reset falls to B.
    rig.w.reset_active_tracker_rise();
    EXPECT_EQ(rig.rise_resets.back(), "B");

    rig.w.set_tracker_rise("B", -40);
    EXPECT_EQ(rig.w.tracker_rises().at("B"), -40);
    // A rise of zero is removed from the map and not stored, so tracker_rises() lists only
    // trackers with a non-zero rise.
    rig.w.set_tracker_rise("B", 0);
    EXPECT_TRUE(rig.w.tracker_rises().empty());
}

TEST(CanvasOverlayMasks, ListOperationsShareTheRecordsAndKeepTheSelectionInTheList)
{
    OverlayRig rig;
    std::vector<bool> edit_changes;
    QObject::connect(&rig.w, &CanvasOverlay::mask_edit_changed, [&](bool on) { edit_changes.push_back(on); });
    const MaskRecord a = mask_record(0.2, 0.5, 0.1, 0.1);
    rig.w.add_mask(a);
    EXPECT_EQ(rig.w.mask_selected_index(), 0);
    rig.w.add_mask(mask_record(0.5, 0.5, 0.1, 0.1));
    rig.w.add_mask(mask_record(0.8, 0.5, 0.1, 0.1));
    EXPECT_EQ(rig.masks_changed, 3);
    // Adding selects the new mask, so the selection stood at 2. Removing that last entry pulls it
    // back to 1, the new end of the list.
    rig.w.remove_mask(2);
    EXPECT_EQ(rig.w.mask_selected_index(), 1);
    rig.w.remove_mask(5);
    rig.w.remove_mask(-1);
    EXPECT_EQ(rig.masks_changed, 4) << "out of range: nothing";

    // The list is copied but its records are shared: the push_back stays with the caller, while an
    // edit through an element would reach the overlay's mask.
    MaskList out = rig.w.get_masks();
    out.push_back(mask_record(0, 0, 1, 1));
    EXPECT_EQ(rig.w.get_masks().size(), 2u) << "a handed-out list is the caller's";
    EXPECT_EQ(rig.w.get_masks()[0], a) << "the same record";

    rig.w.set_mask_edit(true);
    // Setting the mode it already has still emits the signal, so a listener must cope with
    // repeats.
    rig.w.set_mask_edit(true);
    rig.w.set_mask_edit(false);
    EXPECT_EQ(edit_changes, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(rig.w.mask_selected_index(), -1);
    // The index is kept as given, though the list holds two masks; set_masks then clears the
    // selection whatever it was.
    rig.w.select_mask(7);
    EXPECT_EQ(rig.w.mask_selected_index(), 7);
    rig.w.set_masks({a});
    EXPECT_EQ(rig.w.mask_selected_index(), -1);
    EXPECT_TRUE(rig.selected.empty()) << "only a press reports a selection";
}

TEST(CanvasOverlayMasks, GeometryCornersHandlesAndThePointInside)
{
    OverlayRig rig(1000, 500);
    const MaskRecord m = mask_record(0.5, 0.5, 0.2, 0.1);
    rig.w.set_masks({m});
    const auto corners = rig.w._mask_corners_widget(*m);
    // Centre (500, 250) with half sides 0.2 * 1000 / 2 = 100 and 0.1 * 500 / 2 = 25. The order is
    // top left, top right, bottom right, bottom left, and handle numbers follow it.
    EXPECT_EQ(corners, (std::vector<QPointF>{{400, 225}, {600, 225}, {600, 275}, {400, 275}}));
    m->rotation = 90;
    const auto turned = rig.w._mask_corners_widget(*m);
    // The turn is made in pixels and clockwise on screen: corner 0, at (-100, -25) from the
    // centre, goes to (25, -100), which is (525, 150).
    const std::vector<QPointF> want{{525, 150}, {525, 350}, {475, 350}, {475, 150}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(turned[i].x(), want[i].x(), 1e-9) << i;
        EXPECT_NEAR(turned[i].y(), want[i].y(), 1e-9) << i;
    }
    m->rotation = 0;
    // Points on the outline count as inside, both along an edge and at a corner.
    EXPECT_TRUE(CanvasOverlay::_point_in_quad(600, 250, corners));
    EXPECT_FALSE(CanvasOverlay::_point_in_quad(600.0001, 250, corners));
    EXPECT_TRUE(CanvasOverlay::_point_in_quad(400, 225, corners));
    // Corner 2 is at (600, 275), so this is exactly 14 px away: the handle's reach includes its
    // limit.
    EXPECT_EQ(rig.w._hit_test_mask_handle({614, 275}, 0), 2);
    EXPECT_EQ(rig.w._hit_test_mask_handle({614.01, 275}, 0), -1);
    EXPECT_EQ(rig.w._hit_test_mask_handle({600, 225}, 1), -1) << "no such mask";

    struct Case {
        double cx, cy, rotation;
        QPointF handle;
    };
    // The handle sits 28 px beyond the edge: 250 - 25 - 28 = 197. At cy 0.4 that would be 147, but
    // for cx 0.5 it flips to the far side, 200 + 25 + 28 = 253, while cx 0.02 keeps 147, so the
    // flip depends on x too. Turned by 180 the handle already points down to 253.
    for (const Case c : {Case{0.5, 0.5, 0, {500, 197}}, Case{0.5, 0.4, 0, {500, 253}}, Case{0.5, 0.4, 180, {500, 253}},
                         Case{0.02, 0.4, 0, {20, 147}}}) {
        const MaskRecord h = mask_record(c.cx, c.cy, 0.15, 0.1, c.rotation);
        const QPointF got = rig.w._rotation_handle_widget(*h);
        EXPECT_NEAR(got.x(), c.handle.x(), 1e-9) << c.cx << "," << c.cy << "@" << c.rotation;
        EXPECT_NEAR(got.y(), c.handle.y(), 1e-9) << c.cx << "," << c.cy << "@" << c.rotation;
    }

    // The masks span x 400 to 600 and 450 to 650, so 520 lies in both, and the later one in the
    // list wins.
    rig.w.set_masks({mask_record(0.5, 0.5, 0.2, 0.2), mask_record(0.55, 0.5, 0.2, 0.2)});
    EXPECT_EQ(rig.w._hit_test_mask({520, 250}), 1) << "the one on top";
    EXPECT_EQ(rig.w._hit_test_mask({100, 100}), -1);
}

TEST(CanvasOverlayMasks, PointerMovesResizesAndTurnsAMaskAndReportsEveryStep)
{
    OverlayRig rig(1000, 500);
    const MaskRecord m = mask_record(0.5, 0.5, 0.2, 0.1);
    rig.w.set_masks({m});
    rig.w.set_mask_edit(true);

    // Move: the grabbed point stays under the pointer.
    rig.press({520, 260});
    EXPECT_EQ(rig.selected, (std::vector<int>{0}));
    // The pointer travels (50, 25) px, which is 0.05 of the width and 0.05 of the height. The
    // press was 20 px right of the centre and 10 below, and that offset is kept.
    rig.move({570, 285});
    EXPECT_EQ(rig.w.cursor().shape(), Qt::ClosedHandCursor);
    rig.release({570, 285});
    EXPECT_NEAR(m->cx, 0.55, 1e-9);
    EXPECT_NEAR(m->cy, 0.55, 1e-9);
    EXPECT_EQ(rig.masks_changed, 1);
    EXPECT_EQ(rig.w.cursor().shape(), Qt::ArrowCursor);

    // Resize by corner 2 (bottom right): symmetric about the fixed centre, never below 0.02.
    m->cx = 0.5;
    m->cy = 0.5;
    // The new half sides are the pointer's distances from the centre, 150 and 50 px, giving 300 /
    // 1000 = 0.3 and 100 / 500 = 0.2.
    rig.drag({600, 275}, {650, 300});
    EXPECT_NEAR(m->width, 0.3, 1e-9);
    EXPECT_NEAR(m->height, 0.2, 1e-9);
    // The pointer ends 200 px left of the centre, on the far side of it: the width stops at the
    // minimum and the mask does not turn inside out.
    rig.drag({650, 300}, {300, 300});
    EXPECT_EQ(m->width, MIN_MASK_SIDE);

    // Rotate by the handle above: a quarter turn about the centre as drawn, snapped to 90.
    m->width = 0.2;
    m->height = 0.1;
    const QPointF handle = rig.w._rotation_handle_widget(*m);
    ASSERT_NEAR(handle.y(), 250 - 25 - 28, 1e-9);
    rig.press(handle.toPoint());
    // An offset of (53, 2) from the centre is about 92.2 degrees clockwise from straight up, near
    // enough to snap to exactly 90.
    rig.move({500 + 53, 250 + 2});
    EXPECT_EQ(rig.w.cursor().shape(), Qt::CrossCursor);
    rig.release({553, 252});
    EXPECT_EQ(m->rotation, 90.0);
    // On this 2:1 widget the turn is measured in pixels: 45 degrees on screen, not in fractions.
    m->rotation = 0;
    rig.press(rig.w._rotation_handle_widget(*m).toPoint());
    // Equal pixel offsets of 60 give 45 degrees; as fractions they would be 0.06 and 0.12, about
    // 27 degrees.
    rig.move({500 + 60, 250 - 60});
    rig.release({560, 190});
    EXPECT_EQ(m->rotation, 45.0);

    // Hover: the body gives the open hand, empty canvas the arrow.
    rig.move({500, 250});
    EXPECT_EQ(rig.w.mask_hover_index(), 0);
    EXPECT_EQ(rig.w.cursor().shape(), Qt::OpenHandCursor);
    rig.move({50, 50});
    EXPECT_EQ(rig.w.mask_hover_index(), -1);
    EXPECT_EQ(rig.w.cursor().shape(), Qt::ArrowCursor);
    rig.press({50, 50});
    EXPECT_EQ(rig.selected.back(), -1);
    EXPECT_EQ(rig.w.mask_selected_index(), -1);
}

TEST(CanvasOverlayMasks, ADragKeepsEditingItsOwnMaskWhenTheListChangesUnderIt)
{
    OverlayRig rig(1000, 500);
    const MaskRecord left = mask_record(0.2, 0.5, 0.1, 0.1);
    const MaskRecord right = mask_record(0.8, 0.5, 0.1, 0.1);
    rig.w.set_masks({left, right});
    rig.w.set_mask_edit(true);
    // The press takes index 1. Had the gesture kept that index and not the mask, removing the
    // other one would leave it pointing past the end of the list.
    rig.press(rig.px(0.8, 0.5));
    rig.move(rig.px(0.8, 0.4));
    rig.w.remove_mask(0);  // the dragged mask is now at index 0, where `left` was
    rig.move(rig.px(0.8, 0.3));
    EXPECT_NEAR(right->cy, 0.3, 1e-9);
    EXPECT_EQ(left->cy, 0.5) << "the other mask is never edited";

    rig.w.remove_mask(0);  // the dragged mask itself goes: the gesture ends
    // Read after the removal, which may report a change itself, so the comparison covers only the
    // move that follows.
    const int reports = rig.masks_changed;
    rig.move(rig.px(0.8, 0.2));
    EXPECT_FALSE(rig.w.mask_gesture_active());
    EXPECT_EQ(rig.masks_changed, reports);
    EXPECT_NEAR(right->cy, 0.3, 1e-9);
    rig.release(rig.px(0.8, 0.2));
}

TEST(CanvasOverlayMasks, MaskEditModeGoesBeforeTrackers)
{
    OverlayRig rig(400, 200);
    // The tracker and the mask share a centre, so the same press could reach either and only the
    // mode decides.
    rig.trackers({{"A", 0.5, 0.5}});
    rig.w.set_masks({mask_record(0.5, 0.5, 0.2, 0.2)});
    rig.w.set_mask_edit(true);
    rig.press(rig.px(0.5, 0.5));
    EXPECT_TRUE(rig.w.tracker_drag().empty());
    rig.move(rig.px(0.6, 0.5));
    rig.release(rig.px(0.6, 0.5));
    EXPECT_TRUE(rig.moved.empty());
    EXPECT_EQ(rig.w.get_tracker_positions()["A"], (std::pair{0.5, 0.5}));
    // Pressed where the mask now lies, so it is the button and not a miss that leaves the
    // selection reports at the one from the left press.
    rig.press(rig.px(0.6, 0.5), Qt::RightButton);
    EXPECT_EQ(rig.selected.size(), 1u) << "only the left button edits masks";
}

}  // namespace
}  // namespace bl::canvas_overlay::test
