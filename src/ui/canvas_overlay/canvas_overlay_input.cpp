// CanvasOverlay's input: a press opens a gesture, each move carries it on from the press's start
// point and snapshot, any release ends every gesture; the wheel changes a tracker's rise in whole
// notches, a right click enters or leaves free move, Escape and leaving the widget end it.

#include "ui/canvas_overlay/canvas_overlay.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bl::canvas_overlay {

namespace {

// Qt reports wheel travel in eighths of a degree; a standard mouse wheel step of 15 degrees
// arrives as 120.
constexpr int NOTCH = 120;

double degrees(double rad) { return rad * 180.0 / std::numbers::pi; }

// Into 0..360, then onto a multiple of 45 within 5 degrees (355..360 onto 0).
double snap_rotation(double deg)
{
    // fmod keeps the sign of its argument, so -10 stays -10 here and becomes 350 just below.
    double r = std::fmod(deg, 360.0);
    if (r < 0)
        r += 360.0;
    for (int step = 0; step < 8; ++step) {
        const double sa = step * 45.0;
        const double diff = std::abs(r - sa);
        // The second test can only succeed at step 0, where it catches the wrap: 357 lies 357 away
        // from 0 and snaps to 0. 47 snaps to 45, while 51 is 6 away and stays as it is.
        if (diff <= 5.0 || diff >= 355.0)
            return sa;
    }
    return r;
}

Qt::CursorShape corner_cursor(int handle)
{
    // Corners 0 and 2 are top left and bottom right. The choice goes by corner index alone; the
    // mask's rotation does not enter into it.
    return handle == 0 || handle == 2 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
}

}  // namespace

// ---------------------------------------------------------------- press and release

void CanvasOverlay::mousePressEvent(QMouseEvent* event)
{
    if (_runtime_suspended || (!_trackers_live && !_mask_edit))
        return;
    const QPointF pos = event->position();
    if (_mask_edit) {
        if (event->button() != Qt::LeftButton)
            return;
        // Takes the record by shared pointer, to edit it in place, and a copy of its values, from
        // which every later move is computed. idx is used unchecked, so pass only one that a hit
        // test has just accepted.
        const auto begin = [&](MaskGesture gesture, int idx) {
            _mask_gesture = gesture;
            _mask_drag_target = _masks[static_cast<std::size_t>(idx)];
            _mask_drag_start = _to_norm(pos.x(), pos.y());
            _mask_drag_orig = *_mask_drag_target;
        };
        // The selected mask's handles are tried before any mask body, so they can still be grabbed
        // where another mask lies over them.
        if (_mask_selected_idx >= 0 && _hit_test_rotation_handle(pos, _mask_selected_idx)) {
            begin(MaskGesture::Rotate, _mask_selected_idx);
            return;
        }
        if (_mask_selected_idx >= 0)
            if (const int handle = _hit_test_mask_handle(pos, _mask_selected_idx); handle >= 0) {
                begin(MaskGesture::Resize, _mask_selected_idx);
                _mask_handle_drag = handle;
                return;
            }
        if (const int hit = _hit_test_mask(pos); hit >= 0) {
            // Selection and gesture are both in place before the signal, so a slot that reads the
            // overlay back sees the new state.
            _mask_selected_idx = hit;
            begin(MaskGesture::Move, hit);
            emit mask_selected(hit);
            update();
            return;
        }
        _mask_selected_idx = -1;
        emit mask_selected(-1);
        update();
        return;
    }
    // In free move the tracker already follows the pointer, so a press must not start a drag as
    // well.
    if (!_free_move_tracker.empty())
        return;
    if (event->button() == Qt::LeftButton) {
        // The press only arms the drag. A click without movement leaves _drag_dirty false and
        // announces no position.
        if (std::string name = _hit_test_tracker(pos); !name.empty())
            _tracker_drag = std::move(name);
    } else if (event->button() == Qt::MiddleButton) {
        if (const std::string name = _hit_test_tracker(pos); !name.empty())
            emit tracker_rise_reset(QString::fromStdString(name));
    }
}

void CanvasOverlay::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    if (_runtime_suspended)
        return;
    _end_gestures();
}

void CanvasOverlay::_end_gestures()
{
    // Must run before _tracker_drag is cleared, because the name is needed to look up and announce
    // the last position.
    if (!_tracker_drag.empty() && _drag_dirty) {
        if (const auto it = _tracker_pos.find(_tracker_drag); it != _tracker_pos.end())
            emit tracker_moved(QString::fromStdString(_tracker_drag), it->second.first, it->second.second);
        _drag_dirty = false;
    }
    _drag_timer->stop();
    _tracker_drag.clear();
    // Read before the gesture is ended; the cursor is put back only if there was one.
    const bool had_mask_gesture = _mask_gesture != MaskGesture::None;
    _end_mask_gesture();
    if (had_mask_gesture && _mask_edit)
        setCursor(Qt::ArrowCursor);
}

// ---------------------------------------------------------------- move

void CanvasOverlay::mouseMoveEvent(QMouseEvent* event)
{
    if (_runtime_suspended || (!_trackers_live && !_mask_edit))
        return;
    const QPointF pos = event->position();
    if (_mask_edit) {
        const auto [nx, ny] = _to_norm(pos.x(), pos.y());
        if (_mask_gesture != MaskGesture::None)
            _move_mask_gesture(pos, nx, ny);
        else
            _hover_masks(pos);
        return;
    }
    if (!_free_move_tracker.empty()) {
        // Moves the cross on this widget only; no tracker_moved is emitted from here.
        _tracker_pos[_free_move_tracker] = _to_norm(pos.x(), pos.y());
        update();
        return;
    }
    if (!_tracker_drag.empty()) {
        const auto [nx, ny] = _to_norm(pos.x(), pos.y());
        _tracker_pos[_tracker_drag] = {nx, ny};
        _drag_dirty = true;
        // Limits how often a drag is announced. The first move goes out at once and starts the
        // timer; moves made while it runs only update the position and leave _drag_dirty set, so
        // that a release can still announce the last one.
        if (!_drag_timer->isActive()) {
            emit tracker_moved(QString::fromStdString(_tracker_drag), nx, ny);
            _drag_dirty = false;
            _drag_timer->start();
        }
        update();
        return;
    }
    const std::string old = _tracker_hover;
    _tracker_hover = _hit_test_tracker(pos);
    if (_tracker_hover != old)
        update();
}

void CanvasOverlay::_move_mask_gesture(QPointF pos, double nx, double ny)
{
    // The mask the press took, wherever the list has put it; gone from the list, the gesture ends.
    if (_mask_gesture_index() < 0 || !_mask_drag_orig || !_mask_drag_start) {
        _end_mask_gesture();
        return;
    }
    intensity_masks::IntensityMask& m = *_mask_drag_target;
    const intensity_masks::IntensityMask& orig = *_mask_drag_orig;
    const auto [sx, sy] = *_mask_drag_start;
    const QRect r = rect();
    switch (_mask_gesture) {
    case MaskGesture::Resize: {
        if (r.width() <= 0 || r.height() <= 0)
            return;
        // Uses the raw pointer position, not the clamped nx and ny, so a corner can be dragged
        // beyond the widget's edge.
        const double mx = pos.x() - (r.x() + orig.cx * r.width());
        const double my = pos.y() - (r.y() + orig.cy * r.height());
        // Turns the pointer offset back into the mask's own frame. With a rotation of 90, a
        // pointer 50 pixels below the centre gives lx = 50 and ly = 0, which is the mask's right
        // side.
        const double a = -orig.rotation * std::numbers::pi / 180.0;
        const double lx = mx * std::cos(a) - my * std::sin(a);
        const double ly = mx * std::sin(a) + my * std::cos(a);
        const int h = _mask_handle_drag;
        // The centre stays fixed, so the pointer's distance from it is half the side: lx = 100 on
        // an 800 pixel wide widget gives 0.25. Corners 1 and 2 are on the right, 2 and 3 at the
        // bottom. Dragging past the centre turns the value negative and leaves MIN_MASK_SIDE.
        const double new_w = std::max(MIN_MASK_SIDE, (h == 1 || h == 2 ? lx : -lx) * 2 / r.width());
        const double new_h = std::max(MIN_MASK_SIDE, (h == 2 || h == 3 ? ly : -ly) * 2 / r.height());
        m.width = new_w;
        m.height = new_h;
        setCursor(corner_cursor(h));
        break;
    }
    case MaskGesture::Rotate: {
        // Angles of the pointer about the centre as drawn, in pixels, so the handle stays under
        // the pointer on a canvas that is not square.
        const double w = r.width();
        const double h = r.height();
        const double angle = degrees(std::atan2((ny - m.cy) * h, (nx - m.cx) * w));
        const double start = degrees(std::atan2((sy - orig.cy) * h, (sx - orig.cx) * w));
        // A jump of atan2 at 180 degrees does no harm, as snap_rotation wraps the sum: from 170 to
        // -170 with an original rotation of 10 gives -330, hence 30.
        m.rotation = snap_rotation(orig.rotation + (angle - start));
        setCursor(Qt::CrossCursor);
        break;
    }
    case MaskGesture::Move:
        // Adding the pointer's travel to the original centre keeps the grab point: centre 0.5,
        // grabbed at 0.6, pointer at 0.8 gives 0.7. Only the centre is clamped, so the mask's
        // edges may pass the canvas border.
        m.cx = std::max(0.0, std::min(1.0, orig.cx + (nx - sx)));
        m.cy = std::max(0.0, std::min(1.0, orig.cy + (ny - sy)));
        setCursor(Qt::ClosedHandCursor);
        break;
    case MaskGesture::None: return;
    }
    // Sent on every move that edits the mask, without the timer that holds back tracker drags.
    _emit_masks_changed();
    update();
}

void CanvasOverlay::_hover_masks(QPointF pos)
{
    const int old = _mask_hover_idx;
    _mask_hover_idx = _hit_test_mask(pos);
    if (_mask_hover_idx != old)
        update();
    const Qt::CursorShape over_body = _mask_hover_idx >= 0 ? Qt::OpenHandCursor : Qt::ArrowCursor;
    // Same order as in the press, so the cursor shows which gesture a click here would start.
    if (_mask_selected_idx >= 0 && _hit_test_rotation_handle(pos, _mask_selected_idx)) {
        setCursor(Qt::CrossCursor);
    } else if (_mask_selected_idx >= 0) {
        const int h = _hit_test_mask_handle(pos, _mask_selected_idx);
        setCursor(h >= 0 ? corner_cursor(h) : over_body);
    } else {
        setCursor(over_body);
    }
}

// ---------------------------------------------------------------- wheel, context menu, leave, keys

void CanvasOverlay::wheelEvent(QWheelEvent* event)
{
    // The base class ignores the event, which lets Qt offer it to the parent widget.
    if (_runtime_suspended || !_trackers_live) {
        QWidget::wheelEvent(event);
        return;
    }
    const std::string name = _hit_test_tracker(event->position());
    if (name.empty()) {
        QWidget::wheelEvent(event);
        return;
    }
    // A part notch left over from one tracker must not count towards another.
    if (name != _wheel_accum_tracker) {
        _wheel_accum = 0;
        _wheel_accum_tracker = name;
    }
    _wheel_accum += event->angleDelta().y();
    const int notches = _wheel_accum / NOTCH;  // toward zero
    if (notches != 0) {
        // Keeps the remainder for the next event. Three deltas of 50 make 150: one notch is sent,
        // 200 at a sensitivity of 200, and 30 stays. -130 sends one notch down and keeps -10.
        _wheel_accum -= notches * NOTCH;
        emit tracker_rise_changed(QString::fromStdString(name), notches * _rise_sensitivity);
    }
    // Accepted even when no whole notch has built up, so the parent does not scroll in the
    // meantime.
    event->accept();
}

void CanvasOverlay::contextMenuEvent(QContextMenuEvent* event)
{
    if (_runtime_suspended || !_trackers_live) {
        QWidget::contextMenuEvent(event);
        return;
    }
    // While a free move runs, a right click anywhere ends it, even over another tracker.
    if (!_free_move_tracker.empty()) {
        _exit_free_move();
        event->accept();
        return;
    }
    if (const std::string name = _hit_test_tracker(QPointF(event->pos())); !name.empty()) {
        _enter_free_move(name);
        event->accept();
    }
}

void CanvasOverlay::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!_runtime_suspended)
        _exit_free_move();
}

void CanvasOverlay::keyPressEvent(QKeyEvent* event)
{
    if (_runtime_suspended) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Without a free move Escape is not consumed here and goes on to the base class.
    if (event->key() == Qt::Key_Escape && !_free_move_tracker.empty()) {
        _exit_free_move();
        event->accept();
        return;
    }
    const std::string& target = _active_tracker();
    // Only the Shift bit is tested, so further modifiers held with it do not prevent the reset.
    if (event->key() == Qt::Key_R && (event->modifiers() & Qt::ShiftModifier) && !target.empty()) {
        emit tracker_rise_reset(QString::fromStdString(target));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CanvasOverlay::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Unlike the release and leave handlers this does not check for suspension, so no gesture
    // outlasts the hide. A drag position still pending is announced by _end_gestures.
    _exit_free_move();
    _end_gestures();
}

}  // namespace bl::canvas_overlay
