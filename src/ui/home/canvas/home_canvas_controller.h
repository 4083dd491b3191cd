#pragma once

// Ties the active feed's calibration mesh to the position calibration window and the tracking
// settings panel: wires and unwires the mesh signals, loads a zone's stored calibration into the
// mesh and both panels, has the zone being left saved, and keeps the calibration session flags
// from which the canvas's calibration overlay follows. GUI thread only.

#include "core/json_text.h"
#include "ui/home/canvas/contracts.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/home/canvas/panel_ports.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bl::home {

class HomeCanvasController : public QObject {
    Q_OBJECT
public:
    // Stores the panels' mesh and calibration data into the zone (none: the page's current zone).
    using SaveCalibState = std::function<void(const std::optional<std::string>& zone_id)>;
    // The page's current zone records.
    using ZonesGetter = std::function<json::Value()>;

    HomeCanvasController(HomeCanvasModel& canvas, CalibrationPanelPort& calibration_panel,
                         CalibrationWindowPort& calib_dialog, TrackingSettingsPort& tracking_settings,
                         SaveCalibState save_calib_state_cb, ZonesGetter zones_getter, QObject* parent = nullptr);
    ~HomeCanvasController() override;

    HomeMeshProxy* active_mesh() const { return _active_mesh.data(); }
    const std::string& last_calib_zone_id() const { return _last_calib_zone_id; }
    const CalibrationMode& calibration_mode() const { return _calibration_mode; }
    // The zone whose data the two panels hold; empty when they hold none (nothing loaded yet, or
    // that zone was removed). Saves go to this zone only.
    const std::string& panel_zone_id() const { return _panel_zone_id; }
    CalibrationPanelPort& calibration_panel() const { return _calibration_panel; }
    CalibrationWindowPort& calib_dialog() const { return _calib_dialog; }
    TrackingSettingsPort& tracking_settings() const { return _tracking_settings; }

    // Makes the zone the calibration target; empty: none.
    void select_feed(const std::string& zone_id);
    // Undoes every connection; saves nothing.
    void shutdown();

    void set_position_calibration_active(bool active);
    // Switching on with no feed selected brings the last calibrated zone back first.
    void set_beam_calibration_active(bool active);
    void refresh_overlay_mode();
    // Before the zone list is replaced: forgets the last target, its wiring and the panels' data
    // when their zone is not among the survivors.
    void prepare_for_zone_reload(const std::set<std::string>& surviving_zone_ids);
    // A project's sections are being applied: forgets the last target, its wiring and whose data the
    // panels hold, even where the new show has a zone of the same id.
    void reset_for_project_load();

    void _on_cp_point_selected(int idx);

signals:
    void active_feed_changed(const bl::home::FeedSelection& selection);
    void calibration_mode_changed(const bl::home::CalibrationMode& mode);
    void mesh_point_selected(const bl::home::MeshPointSelection& selection);

private:
    void _rewire_to_feed(const std::string& zone_id);
    void _load_for_feed(const std::string& zone_id);
    void _apply_overlay_mode();
    static void undo(std::vector<QMetaObject::Connection>& connections);

    HomeCanvasModel& _canvas;
    CalibrationPanelPort& _calibration_panel;
    CalibrationWindowPort& _calib_dialog;
    TrackingSettingsPort& _tracking_settings;
    SaveCalibState _save_calib_state_cb;
    ZonesGetter _zones_getter;

    // Guarded: the feed item owning the mesh may go with a zone reload.
    QPointer<HomeMeshProxy> _active_mesh;
    std::vector<QMetaObject::Connection> _calib_connections;
    std::vector<QMetaObject::Connection> _permanent_connections;
    std::string _last_calib_zone_id;
    std::string _panel_zone_id;
    CalibrationMode _calibration_mode{false, false};
};

}  // namespace bl::home
