#pragma once

// The six panel hosts of the home view as the home page sees them (tracker list, tracking settings,
// selected fixture, topology, preset list and the position calibration window), the canvas
// bridge's overlay, and the factory the page builds them through: the ports of the home page to
// its panels. Each host is a Qt child of the page and also implements the narrower ports of the
// tracker drive, the canvas controller and the preset runtime. The in-memory factory the QML hosts
// are stacked on is basic_panel_hosts.h. GUI thread only.

#include "core/calibration/calibration_transform.h"
#include "core/json_text.h"
#include "ui/home/canvas/mesh_proxy.h"
#include "ui/home/canvas/panel_ports.h"
#include "ui/home/preset_runtime_ports.h"
#include "ui/home/drive/tracker_drive_ports.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bl::home {

class HomeCanvasController;
class HomeCanvasModel;

// ---------------------------------------------------------------- interfaces

class TrackersHost : public QObject, public TrackerDriveTrackersPanel {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QObject* bridge() const = 0;
    // Names trimmed; blank names and repeats (any letter case) dropped. Colours: name -> [r, g, b]
    // (else 200, 200, 200); visibility: name -> flag (else shown). Numbers are not used: rows are
    // numbered 1, 2, ... in list order.
    virtual void set_trackers(const std::vector<std::string>& names, const json::Value& colors,
                              const json::Value& numbers, const json::Value& visibility) = 0;
    // Display order.
    virtual std::vector<std::string> trackers() const = 0;

signals:
    void trackers_changed(const std::vector<std::string>& names);
    void tracker_numbers_changed(const bl::json::Value& numbers);
    void tracker_renamed(const QString& old_name, const QString& new_name);
    void tracker_deleted(const QString& name);
    void tracker_color_changed(const QString& name, const bl::home::Rgb& rgb);
    void tracker_visibility_changed(const QString& name, bool visible);
};

class TrackingSettingsHost : public TrackingSettingsPort, public TrackerDriveSettings {
    Q_OBJECT
public:
    using TrackingSettingsPort::TrackingSettingsPort;
    virtual QObject* bridge() const = 0;
    // Offsets, global settings, mesh points and beam data from a calibration map; empty resets all.
    virtual void load_save_data(const json::Value& data) = 0;
    // {"fixture_offsets", "global_settings", "beam_compensation"} as held now.
    virtual json::Value get_save_data() const = 0;
    virtual std::vector<MeshPoint> mesh_points() const = 0;
    // The fixture the settings and the beam calibration work on; empty id: none.
    virtual void set_current_fixture(const std::string& fx_id, const std::string& fx_name = "",
                                     const json::Value& attr_caps = json::Value()) = 0;
    virtual std::string current_fixture_id() const = 0;
    virtual void on_fixture_values_changed(const json::Value& state_map) = 0;
    // Offsets and beam data of every fixture.
    virtual void clear_all_offsets() = 0;
    virtual bool is_beam_calibrating() const = 0;
    // Asks whether to abort the beam run before the feed changes; false at once when the beam
    // window is hidden. The answer runs one action later on the GUI thread.
    virtual bool request_beam_feed_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                                std::function<void()> on_cancel) = 0;
    // Ends the beam run as aborted (beam_calibration_stopped follows).
    virtual void abort_beam_calibration() = 0;
    // offset: "pan_offset" or "tilt_offset"; true when a changed value was stored.
    virtual bool set_external_fixture_offset(const std::string& fx_id, const std::string& offset, std::int64_t value) = 0;

signals:
    void offsets_changed();
    void global_settings_changed();
    void beam_calibration_started();
    void beam_calibration_stopped();
    void beam_restore_values_requested(const bl::json::Value& values);
};

class SelectedFixtureHost : public QObject, public TrackerDriveFixturePanel {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QObject* bridge() const = 0;
    virtual void reload_fixture_catalog() = 0;
    virtual void set_state_map(const json::Value& state_map) = 0;
    // Adds every attribute default the catalog knows for the patch fixtures; true when it added any.
    virtual bool ensure_all_defaults(const json::Value& fixtures) = 0;
    virtual json::Value state_map() const = 0;
    // Fixture map or null.
    virtual void set_fixture(const json::Value& fixture) = 0;
    // The fixture map shown, or null.
    virtual json::Value fixture() const = 0;
    // Shows and stores the values for the shown fixture, then emits state_changed once.
    virtual void set_attr_values(const json::Value& values) = 0;
    // Attribute name -> {"max": slider maximum} for the shown fixture; empty when none is shown.
    virtual json::Value controls() const = 0;
    // Fixture type id -> definition, as the panel loaded it.
    virtual json::Value catalog() const = 0;

signals:
    void state_changed(const bl::json::Value& state_map);
    void invert_toggled(const QString& fx_id, const QString& attr);
    // Fixture id -> entry, for the entries the panel changed by itself (defaults written, stored
    // values pulled into range, flags made booleans): the page keeps its own copy of the controls.
    void controls_normalized(const bl::json::Value& entries);
};

class TopologyHost : public QObject, public PresetPlanView {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QObject* bridge() const = 0;
    virtual void set_data(const json::Value& fixtures, const std::vector<std::string>& trackers,
                          const json::Value& assignments) = 0;
    virtual void set_tracker_colors(const TrackerColors& colors) = 0;
    virtual void set_layout_positions(const json::Value& layout) = 0;
    // {"fixtures": id -> [x, y], "trackers": name -> [x, y]}, coordinates rounded to 4 places.
    virtual json::Value layout_positions() const = 0;
    // assignments(): the plan's fixture id -> tracker name, from PresetPlanView.
    // Replaces the plan view's tracker names, keeping its assignments.
    virtual void set_trackers_only(const std::vector<std::string>& trackers) = 0;
    // Replaces the plan view's assignments; emits no assignments_changed.
    virtual void apply_assignments(const json::Value& assignments) = 0;
    virtual void set_selected_fixture(const std::string& fx_id, bool emit_signal = true) = 0;
    // The plan view's fixture record, or null.
    virtual json::Value fixture_by_id(const std::string& fx_id) const = 0;

signals:
    void assignments_changed(const bl::json::Value& assignments);
    void selected_fixture_changed(const bl::json::Value& fixture);
    void layout_positions_changed(const bl::json::Value& layout);
};

// set_presets, get_numbers and show_duplicate_preset_warning come from PresetListPanel.
class PresetsHost : public QObject, public PresetListPanel {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QObject* bridge() const = 0;

signals:
    void snapshot_requested(const QString& name);
    void preset_applied(const QString& name);
    void preset_renamed(const QString& old_name, const QString& new_name);
    void preset_deleted(const QString& name);
    void preset_update_requested(const QString& name);
    void preset_numbers_changed(const bl::json::Value& numbers);
    void preset_order_changed(const std::vector<std::string>& preset_ids);
};

class CalibrationHost : public CalibrationPanelPort, public CalibrationWindowPort, public TrackerDriveCalibrationPanel {
    Q_OBJECT
public:
    using CalibrationPanelPort::CalibrationPanelPort;
    // Mesh points, per-fixture values and completed fixtures from a calibration map; empty clears.
    virtual void load_save_data(const json::Value& data) = 0;
    // {"mesh_points", "calib_data", "completed_fixtures"} as held now.
    virtual json::Value get_save_data() const = 0;
    virtual bool has_mesh_points() const = 0;
    // Show, raise and activate the window; it does not block.
    virtual void show_window() = 0;
    // False, changing nothing, while a run is in progress unless force_abort aborts it first.
    virtual bool set_current_fixture(const std::string& fx_id, const std::string& fx_name = "", bool force_abort = false) = 0;
    // The fixture's current aim; stored for the selected mesh point while a run is in progress.
    virtual void on_fixture_values_changed(int pan, int tilt) = 0;
    // What discardMeshAndPrepareClose() hands the mesh from before the edit to: the page puts it
    // back on the canvas mesh and both panels.
    using RestoreMesh = std::function<void(const std::vector<MeshPoint>& points)>;
    virtual void set_restore_mesh_callback(RestoreMesh restore) = 0;

signals:
    void calibration_started();
    void calibration_stopped();
    void restore_fixture_values(int pan, int tilt);
    void calibration_data_changed();
    void mesh_cleared();
    void finished(int result);
};

// What the canvas bridge's overlay gives the canvas model: the display events and the live tracker
// positions read back.
class CanvasRuntimeHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void apply_runtime_event(const std::string& event_kind, const json::Value& args) = 0;
    // Tracker name -> [nx, ny].
    virtual json::Value get_tracker_positions() const = 0;
    virtual void shutdown() = 0;
    // A run of events handed over in one go (a show's load): until it ends, the runtime may announce
    // what they change in place once for the run instead of once per event. Runs nest.
    virtual void begin_event_run() {}
    virtual void end_event_run() {}
};

// One run of canvas events, for the scope it lives in.
class CanvasEventRun {
public:
    explicit CanvasEventRun(CanvasRuntimeHost* host) : host_(host)
    {
        if (host_)
            host_->begin_event_run();
    }
    ~CanvasEventRun()
    {
        if (host_)
            host_->end_event_run();
    }
    CanvasEventRun(const CanvasEventRun&) = delete;
    CanvasEventRun& operator=(const CanvasEventRun&) = delete;

private:
    CanvasRuntimeHost* host_;
};

// What the canvas runtime is built from: the page's canvas model and controller, and the page's
// callbacks for a guarded beam feed switch, the current zone records and a calibration cleared by
// a layout transform.
struct CanvasRuntimeParts {
    HomeCanvasModel* canvas = nullptr;
    HomeCanvasController* controller = nullptr;
    std::function<bool(const std::string& zone_id)> request_beam_feed_switch;
    // The page's own zone list, read in place.
    std::function<const json::Value&()> zones_provider;
    std::function<void(const std::string& zone_id)> on_calibration_cleared;
};

// ---------------------------------------------------------------- factory

class PanelHostFactory {
public:
    virtual ~PanelHostFactory() = default;
    virtual PresetsHost* make_presets(QObject* parent) = 0;
    virtual TrackersHost* make_trackers(QObject* parent) = 0;
    virtual SelectedFixtureHost* make_selected_fixture(QObject* parent) = 0;
    virtual TrackingSettingsHost* make_tracking_settings(QObject* parent) = 0;
    virtual TopologyHost* make_topology(QObject* parent) = 0;
    virtual CalibrationHost* make_calibration(QObject* parent) = 0;
    virtual CanvasRuntimeHost* make_canvas_runtime(QObject* parent) = 0;
    // The page builds its canvas runtime through this one, once its canvas model and controller exist.
    virtual CanvasRuntimeHost* make_canvas_runtime(const CanvasRuntimeParts& /*parts*/, QObject* parent)
    {
        return make_canvas_runtime(parent);
    }
};

// Hands every host to another factory; a subclass builds the hosts it overrides itself, so factories
// stack: each layer replaces its own panels' hosts and leaves the rest to the one below.
class ForwardingPanelHostFactory : public PanelHostFactory {
public:
    explicit ForwardingPanelHostFactory(std::unique_ptr<PanelHostFactory> inner) : inner_(std::move(inner)) {}
    PresetsHost* make_presets(QObject* parent) override { return inner_->make_presets(parent); }
    TrackersHost* make_trackers(QObject* parent) override { return inner_->make_trackers(parent); }
    SelectedFixtureHost* make_selected_fixture(QObject* parent) override
    {
        return inner_->make_selected_fixture(parent);
    }
    TrackingSettingsHost* make_tracking_settings(QObject* parent) override
    {
        return inner_->make_tracking_settings(parent);
    }
    TopologyHost* make_topology(QObject* parent) override { return inner_->make_topology(parent); }
    CalibrationHost* make_calibration(QObject* parent) override { return inner_->make_calibration(parent); }
    CanvasRuntimeHost* make_canvas_runtime(QObject* parent) override { return inner_->make_canvas_runtime(parent); }
    CanvasRuntimeHost* make_canvas_runtime(const CanvasRuntimeParts& parts, QObject* parent) override
    {
        return inner_->make_canvas_runtime(parts, parent);
    }

private:
    std::unique_ptr<PanelHostFactory> inner_;
};

}  // namespace bl::home
