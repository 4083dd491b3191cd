#pragma once

// A transparent widget laid over a widget-based video view that edits a calibration mesh and picks
// its points for calibration. Points are normalised 0..1 over the rectangle the picture is drawn in
// (the content rectangle), so they stay on the picture when the view is resized.
//
// Modes: idle (every mouse event passes through to the view below), mesh edit (a dark veil; a left
// click adds a point, a drag moves one, a right click deletes one) and calibrating (a left click on a
// point selects it). Beside them, preview shows the mesh read-only in idle mode, and QML-controlled
// makes the widget inert while a QML layer owns the mesh display. The running application edits its
// meshes on the QML canvas; this widget serves widget-based hosts. GUI thread only.

#include "ui/home/canvas/mesh_proxy.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QWidget>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace bl::mesh_overlay {

using home::MeshPoint;

// Radius in pixels of a drawn point.
inline constexpr int POINT_RADIUS = 7;
// Distance in pixels within which the pointer hits a point.
inline constexpr int HIT_RADIUS = 14;
// Most points clicking can create.
inline constexpr int MAX_POINTS = 24;

class MeshOverlayWidget : public QWidget {
    Q_OBJECT
public:
    explicit MeshOverlayWidget(QWidget* parent = nullptr);

    // Switching one mode on switches the other off; entering mesh edit drops the selection.
    void set_mesh_edit(bool active);
    void set_calibrating(bool active);
    void set_preview(bool active);
    void set_qml_controlled(bool active);

    void set_calibrated_points(const std::set<int>& indices);
    // Not range-tested: an index that names no point highlights nothing.
    void set_selected_index(int idx);
    std::vector<MeshPoint> get_points() const { return _points; }
    // Any number of points; clears the selection and the calibrated marks; emits nothing.
    void set_points(const std::vector<MeshPoint>& pts);
    // Emits mesh_changed with an empty list.
    void clear_points();

    int point_count() const { return static_cast<int>(_points.size()); }
    int selected_index() const { return _selected_idx; }
    int drag_index() const { return _drag_idx; }
    int hover_index() const { return _hover_idx; }
    const std::set<int>& calibrated_points() const { return _calibrated; }
    bool is_mesh_edit() const { return _mesh_edit; }
    bool is_calibrating() const { return _calibrating; }

    // The rectangle, in this widget's coordinates, in which the host draws the picture; repaints only
    // when it changed.
    void set_content_rect(const QRect& rect);
    // The stored rectangle when it is valid, else the whole widget.
    QRect _effective_content_rect() const;
    void _update_passthrough();

    // Normalised point -> widget position, unclamped.
    QPointF _to_widget(double nx, double ny) const;
    // Widget position -> normalised point, each coordinate clamped to 0..1.
    MeshPoint _to_norm(double px, double py) const;
    // The nearest point within HIT_RADIUS pixels (boundary included, the higher index on a tie), or -1.
    int _hit_test(const QPointF& pos) const;

signals:
    void mesh_changed(const QList<QPointF>& points);
    void point_selected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void emit_mesh_changed();

    bool _mesh_edit = false;
    bool _calibrating = false;
    bool _preview = false;
    std::vector<MeshPoint> _points;
    int _drag_idx = -1;
    int _hover_idx = -1;
    int _selected_idx = -1;
    std::set<int> _calibrated;
    bool _qml_controlled = false;
    std::optional<QRect> _content_rect;
};

}  // namespace bl::mesh_overlay
