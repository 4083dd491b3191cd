/*
 * Holds a list of normalised mesh points, turns pointer events into edits or selections of them,
 * and paints them joined by the web from _compute_edges. Clicks and moves come in through
 * _hit_test and _to_norm, and points go to the screen through _to_widget; all of them rest on
 * _effective_content_rect, so what is drawn and what is hit agree. The drag, hover, selected and
 * calibrated marks are plain indices into the list, so code that removes points has to renumber or
 * drop them.
 */
#include "ui/mesh_overlay/mesh_overlay_widget.h"

#include "ui/mesh_overlay/mesh_edges.h"

#include <QColor>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace bl::mesh_overlay {

MeshOverlayWidget::MeshOverlayWidget(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    _update_passthrough();
}

// ---------------------------------------------------------------- modes and state

void MeshOverlayWidget::set_mesh_edit(bool active)
{
    _mesh_edit = active;
    if (active) {
        _calibrating = false;
        _selected_idx = -1;
    }
    // Cleared on leaving as well as on entering: a leftover drag index would let a later move
    // shift a point that nobody pressed.
    _drag_idx = -1;
    _hover_idx = -1;
    _update_passthrough();
    update();
}

void MeshOverlayWidget::set_calibrating(bool active)
{
    // The selection is kept in both directions, unlike in set_mesh_edit.
    _calibrating = active;
    if (active) {
        _mesh_edit = false;
        _hover_idx = -1;
        _drag_idx = -1;
    }
    _update_passthrough();
    update();
}

void MeshOverlayWidget::set_preview(bool active)
{
    // Preview affects painting only, so the mouse passthrough needs no new decision here.
    _preview = active;
    update();
}

void MeshOverlayWidget::set_qml_controlled(bool active)
{
    // The edit and calibrating flags stay as they are, so the earlier mode resumes when QML gives
    // up control.
    _qml_controlled = active;
    if (active) {
        _drag_idx = -1;
        _hover_idx = -1;
    }
    _update_passthrough();
    update();
}

void MeshOverlayWidget::set_calibrated_points(const std::set<int>& indices)
{
    _calibrated = indices;
    update();
}

void MeshOverlayWidget::set_selected_index(int idx)
{
    _selected_idx = idx;
    update();
}

void MeshOverlayWidget::set_points(const std::vector<MeshPoint>& pts)
{
    // The drag index is not reset: a drag under way continues on whichever point now has that
    // index, and mouseMoveEvent tests its range.
    _points = pts;
    _selected_idx = -1;
    _calibrated.clear();
    update();
}

void MeshOverlayWidget::clear_points()
{
    _points.clear();
    _drag_idx = -1;
    _hover_idx = -1;
    _selected_idx = -1;
    _calibrated.clear();
    // Sent once the marks are gone too, so a directly connected slot reading the widget finds it
    // already empty.
    emit_mesh_changed();
    update();
}

void MeshOverlayWidget::set_content_rect(const QRect& rect)
{
    // The host calls this after every paint of its own: an unchanged rectangle must not repaint.
    if (_content_rect && *_content_rect == rect)
        return;
    _content_rect = rect;
    update();
}

QRect MeshOverlayWidget::_effective_content_rect() const
{
    return _content_rect && _content_rect->isValid() ? *_content_rect : rect();
}

void MeshOverlayWidget::_update_passthrough()
{
    // Calibrating under QML control, for instance, gives false, and clicks reach the view below.
    const bool interactive = (_mesh_edit || _calibrating) && !_qml_controlled;
    setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
}

void MeshOverlayWidget::emit_mesh_changed()
{
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(_points.size()));
    for (const auto& [x, y] : _points)
        out.append(QPointF(x, y));
    emit mesh_changed(out);
}

// ---------------------------------------------------------------- geometry

QPointF MeshOverlayWidget::_to_widget(double nx, double ny) const
{
    // With the rectangle at x = 100 and 200 wide, nx = 0.25 lands on 150.
    const QRect r = _effective_content_rect();
    return QPointF(r.x() + nx * r.width(), r.y() + ny * r.height());
}

MeshPoint MeshOverlayWidget::_to_norm(double px, double py) const
{
    const QRect r = _effective_content_rect();
    // At least 1, so that a widget with no size yet does not divide by zero.
    const int w = std::max(r.width(), 1);
    const int h = std::max(r.height(), 1);
    const double nx = (px - r.x()) / w;
    const double ny = (py - r.y()) / h;
    // With the same rectangle, 150 gives back 0.25, while 320 gives 1.1 and is held at 1.
    return {std::max(0.0, std::min(1.0, nx)), std::max(0.0, std::min(1.0, ny))};
}

int MeshOverlayWidget::_hit_test(const QPointF& pos) const
{
    int best = -1;
    // Squared distances avoid the root: the limit starts at 14 * 14 = 196 and shrinks to each hit.
    // A point 6 across and 8 down sets it to 100, and a later one also at 100 still passes, which
    // suits the painting order, where later points lie on top.
    double limit = double(HIT_RADIUS) * HIT_RADIUS;
    for (std::size_t i = 0; i < _points.size(); ++i) {
        const QPointF wp = _to_widget(_points[i].first, _points[i].second);
        const double dx = pos.x() - wp.x();
        const double dy = pos.y() - wp.y();
        const double sq = dx * dx + dy * dy;
        if (sq <= limit) {
            best = static_cast<int>(i);
            limit = sq;
        }
    }
    return best;
}

// ---------------------------------------------------------------- pointer editing

void MeshOverlayWidget::mousePressEvent(QMouseEvent* event)
{
    if (!_mesh_edit && !_calibrating)
        return;
    const QPointF pos = event->position();
    if (_mesh_edit && event->button() == Qt::RightButton) {
        const int hit = _hit_test(pos);
        if (hit < 0)
            return;
        _points.erase(_points.begin() + hit);
        // Points after the erased one move down by one, and the marks must follow: with point 2
        // erased, calibrated {1, 2, 4} becomes {1, 3} and a selected 4 becomes 3.
        std::set<int> calibrated;
        for (int i : _calibrated)
            if (i != hit)
                calibrated.insert(i > hit ? i - 1 : i);
        _calibrated = std::move(calibrated);
        if (_selected_idx == hit)
            _selected_idx = -1;
        else if (_selected_idx > hit)
            --_selected_idx;
        _drag_idx = -1;
        _hover_idx = -1;
        emit_mesh_changed();
        update();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const int hit = _hit_test(pos);
    // A click that misses keeps the current selection and emits nothing.
    if (_calibrating) {
        if (hit >= 0) {
            _selected_idx = hit;
            update();
            emit point_selected(hit);
        }
        return;
    }
    if (hit >= 0) {
        _drag_idx = hit;
        return;
    }
    // Only clicks are limited, as set_points takes any number. A click beside the picture lands on
    // its edge through the clamp, and the new point is not dragged until it is pressed again.
    if (static_cast<int>(_points.size()) < MAX_POINTS) {
        _points.push_back(_to_norm(pos.x(), pos.y()));
        emit_mesh_changed();
        update();
    }
}

void MeshOverlayWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!_mesh_edit && !_calibrating)
        return;
    const QPointF pos = event->position();
    if (_mesh_edit && _drag_idx >= 0) {
        // The list may have been replaced by a shorter one during the drag.
        if (_drag_idx >= static_cast<int>(_points.size()))
            return;
        // The point's centre goes to the pointer, wherever inside the hit radius it was grabbed,
        // and listeners get the full list on every move.
        _points[static_cast<std::size_t>(_drag_idx)] = _to_norm(pos.x(), pos.y());
        emit_mesh_changed();
        update();
        return;
    }
    if (_mesh_edit) {
        const int old = _hover_idx;
        _hover_idx = _hit_test(pos);
        // Moves within one point, or over empty ground, cause no repaint.
        if (_hover_idx != old)
            update();
    }
}

// Any button's release ends the drag; nothing is emitted, since each move has already sent its
// result.
void MeshOverlayWidget::mouseReleaseEvent(QMouseEvent*) { _drag_idx = -1; }

// ---------------------------------------------------------------- painting

namespace {

struct PointColours {
    const char* fill;
    const char* ring;
};

PointColours point_colours(bool selected, bool calibrated, bool hover)
{
    // The combined case must come first, or either single test would hide it. Hover comes last and
    // so shows only on a point that is neither selected nor calibrated.
    if (selected && calibrated)
        return {"#3b82f6", "#93c5fd"};
    if (selected)
        return {"#fb923c", "#fed7aa"};
    if (calibrated)
        return {"#f59e0b", "#fde68a"};
    if (hover)
        return {"#f97316", "#fed7aa"};
    return {"#ef4444", "#fca5a5"};
}

}  // namespace

void MeshOverlayWidget::paintEvent(QPaintEvent*)
{
    if (_qml_controlled)
        return;
    const bool has_mesh = !_points.empty();
    const bool mesh_visible = has_mesh && (_mesh_edit || _calibrating || _preview);
    // Mesh edit goes on even with no points, because its veil is still due.
    if (!mesh_visible && !_mesh_edit)
        return;

    // Ends itself however the paint is left.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_mesh_edit)
        p.fillRect(rect(), QColor(0, 0, 0, 130));
    if (!mesh_visible)
        return;

    // Same order as _points, so the edge indices below fit both lists.
    std::vector<QPointF> pts_w;
    pts_w.reserve(_points.size());
    for (const auto& [x, y] : _points)
        pts_w.push_back(_to_widget(x, y));

    if (_points.size() >= 2) {
        const int alpha = _mesh_edit || _calibrating ? 255 : 150;
        QPen pen(QColor(34, 197, 94, alpha), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Neighbours are chosen in normalised space, so resizing never changes the web. They may
        // differ from the nearest on screen: on a picture of 1600 by 900, 0.1 is 160 pixels across
        // but 90 down, and both count the same.
        for (const auto& [i, j] : _compute_edges(_points))
            p.drawLine(pts_w[static_cast<std::size_t>(i)], pts_w[static_cast<std::size_t>(j)]);
    }

    QFont font;
    font.setPixelSize(8);
    font.setBold(true);
    p.setFont(font);
    // Drawn after the edges, so that the discs cover the line ends.
    for (std::size_t n = 0; n < pts_w.size(); ++n) {
        const int i = static_cast<int>(n);
        const QPointF wp = pts_w[n];
        const bool is_selected = i == _selected_idx;
        const bool is_calibrated = _calibrated.count(i) > 0;
        const bool is_hover = i == _hover_idx && _mesh_edit;
        const PointColours colours = point_colours(is_selected, is_calibrated, is_hover);
        if (is_selected && _calibrating) {
            p.setPen(QPen(QColor(255, 255, 255, 220), 2.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(wp, POINT_RADIUS + 5, POINT_RADIUS + 5);
        }
        p.setPen(QPen(QColor(colours.ring), 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(wp, POINT_RADIUS + 2, POINT_RADIUS + 2);
        p.setPen(QPen(QColor(0, 0, 0, 180), 1.0));
        p.setBrush(QColor(colours.fill));
        p.drawEllipse(wp, POINT_RADIUS, POINT_RADIUS);
        p.setPen(QColor("white"));
        // Labels count from 1, while the indices in signals and marks count from 0.
        p.drawText(QRectF(wp.x() - POINT_RADIUS, wp.y() - POINT_RADIUS, 2 * POINT_RADIUS, 2 * POINT_RADIUS),
                   Qt::AlignCenter, QString::number(i + 1));
    }
}

}  // namespace bl::mesh_overlay
