#pragma once

// What the canvas controller needs of the position calibration window and the tracking settings
// panel: the hosts derive from these, tests use fakes. Points are feed-local (x, y) pairs.
// GUI thread only.

#include "core/json_text.h"
#include "ui/home/canvas/mesh_proxy.h"

#include <QObject>

#include <string>
#include <vector>

namespace bl::home {

// The position calibration window host.
class CalibrationPanelPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The zone label shown in the window; empty clears it and the window reports no selected point.
    virtual void set_active_zone(const std::string& name) = 0;
    // Takes the points as its mesh and brings its per-point data in line with them.
    virtual void set_mesh_points(const std::vector<MeshPoint>& points) = 0;
    // The canvas mesh changed while it is edited.
    virtual void on_mesh_changed(const std::vector<MeshPoint>& points) = 0;
    virtual void on_point_clicked(int index) = 0;
    // A zone calibration map ({mesh_points, calib_data, completed_fixtures}); empty clears.
    virtual void load_zone(const json::Value& data) = 0;
    virtual bool is_mesh_editing() const = 0;

signals:
    void mesh_edit_started();
    void mesh_edit_stopped();
    void selected_point_changed(int index);
    void calibrated_points_changed(const std::vector<int>& indices);
};

// Only the visibility of the calibration window (the same host object in the running system).
class CalibrationWindowPort {
public:
    virtual ~CalibrationWindowPort() = default;
    virtual bool is_window_visible() const = 0;
};

// The tracking settings panel host, with its beam calibration window.
class TrackingSettingsPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void set_active_zone(const std::string& name) = 0;
    virtual void set_mesh_points(const std::vector<MeshPoint>& points) = 0;
    virtual void on_beam_point_clicked(int index) = 0;
    // A zone calibration map ({fixture_offsets, mesh_points, beam_compensation}); empty clears.
    virtual void load_zone(const json::Value& data) = 0;
    virtual bool is_beam_dialog_visible() const = 0;

signals:
    void beam_point_selection_requested(int index);
};

}  // namespace bl::home
