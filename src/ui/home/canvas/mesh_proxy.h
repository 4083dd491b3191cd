#pragma once

// The calibration mesh of one feed on the home canvas: its points in feed-local normalised
// coordinates (0..1 over the feed's full video frame) and the selected point. It draws nothing;
// the canvas bridge emits its signals while the operator edits the mesh, the canvas controller
// wires them to the calibration and tracking settings panels.

#include "core/json_text.h"
#include "ui/home/drive/calibration_state.h"

#include <QList>
#include <QObject>
#include <QPointF>

#include <vector>

namespace bl::home {

class HomeMeshProxy : public QObject {
    Q_OBJECT
public:
    explicit HomeMeshProxy(QObject* parent = nullptr);

    // Nothing ties the index to the point count: readers check it against point_count().
    int selected_index() const { return _selected_index; }
    int point_count() const { return static_cast<int>(_points.size()); }

    std::vector<MeshPoint> get_points() const { return _points; }

    void set_points(std::vector<MeshPoint> pts);
    // Each item a list of at least two numbers; further items are dropped. Throws DataError on a
    // shorter item or a non-number, leaving the stored points as they were.
    void set_points_from_json(const json::Value& pts);
    void clear_points();

    void set_selected_index(int idx) { _selected_index = idx; }

    // Calibrated marks and the edit modes live in the canvas bridge and QML; callers still
    // report them here.
    void set_calibrated_points(const std::vector<int>& indices);
    void set_mesh_edit(bool active);
    void set_calibrating(bool active);

signals:
    void mesh_changed(const QList<QPointF>& points);
    void point_selected(int index);

private:
    std::vector<MeshPoint> _points;
    int _selected_index = -1;
};

}  // namespace bl::home
