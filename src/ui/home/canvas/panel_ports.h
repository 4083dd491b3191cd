#pragma once

// What the canvas controller and the canvas bridge need of the position calibration window and the
// tracking settings panel: the hosts derive from these, tests use fakes. Points are feed-local
// (x, y) pairs. The operations with a body are the ones a panel may lack: the body is what the
// canvas does with a panel that lacks it. GUI thread only.

#include "core/json_text.h"
#include "ui/home/canvas/mesh_proxy.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <utility>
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

    // A position calibration run is in progress.
    virtual bool is_calibrating() const { return false; }
    // Ends a mesh edit, taking the window's own mesh back to where the edit began; the canvas mesh
    // is left as it is.
    virtual void discard_mesh_edit() {}
    // Puts the canvas mesh back to where the edit began, then discards the edit: what a feed switch
    // that drops the edit calls, so that nothing saves the dropped points.
    virtual void discardMeshAndPrepareClose() { discard_mesh_edit(); }
    // Ends a running calibration with its data as before the run; false when none runs.
    virtual bool abort_calibration() { return false; }
    // The name of the fixture under calibration, else its id; empty for none.
    virtual std::string current_fixture_label() const { return {}; }
    virtual std::string current_fixture_id() const { return {}; }
    // The window asks the user before the canvas switches feeds during a mesh edit or a run; the
    // answer runs one of the actions later on the GUI thread. False (nothing asked, no action will
    // run) when the window is hidden: the caller then decides itself.
    virtual bool request_mesh_switch_guard(const std::string& /*zone_id*/, std::function<void()> /*on_accept*/,
                                           std::function<void()> /*on_cancel*/)
    {
        return false;
    }
    virtual bool request_calibration_switch_guard(const std::string& /*zone_id*/, std::function<void()> /*on_accept*/,
                                                  std::function<void()> /*on_cancel*/)
    {
        return false;
    }
    // Recorded (pan, tilt) of a fixture (empty id: the current one) at a mesh point of the loaded
    // zone; none when nothing is recorded there.
    virtual std::optional<std::pair<int, int>> get_fixture_point_values(const std::string& /*fx_id*/,
                                                                        int /*index*/) const
    {
        return std::nullopt;
    }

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
    // The beam calibration window was shown, or closed.
    void beam_dialog_opened();
    void beam_dialog_closed();
};

}  // namespace bl::home
