#pragma once

// The six panel hosts of the home view as the home page sees them (tracker list, tracking settings,
// selected fixture, topology, preset list and the position calibration window), the stand-in for
// the canvas bridge's overlay, and the factory the page builds them through. Each host is a Qt
// child of the page. The Basic* hosts keep their state in memory and show nothing: the page runs
// on them until the QML hosts exist, and tests drive them by emitting their signals.
// GUI thread only.

#include "core/calibration/calibration_transform.h"
#include "core/json_text.h"
#include "ui/home/canvas/mesh_proxy.h"
#include "ui/home/canvas/panel_ports.h"
#include "ui/home/tracker_drive_ports.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bl::home {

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

signals:
    void offsets_changed();
    void global_settings_changed();
    void beam_calibration_started();
    void beam_calibration_stopped();
    void beam_restore_values_requested(const bl::json::Value& values);
    void beam_dialog_opened();
    void beam_dialog_closed();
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

signals:
    void state_changed(const bl::json::Value& state_map);
    void invert_toggled(const QString& fx_id, const QString& attr);
};

class TopologyHost : public QObject {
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
    virtual json::Value assignments() const = 0;

signals:
    void assignments_changed(const bl::json::Value& assignments);
    void selected_fixture_changed(const bl::json::Value& fixture);
    void layout_positions_changed(const bl::json::Value& layout);
};

class PresetsHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QObject* bridge() const = 0;
    virtual void set_presets(const json::Value& presets) = 0;
    // Preset name -> row number from 1.
    virtual json::Value get_numbers() const = 0;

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
};

// Makes the Basic* hosts below.
std::unique_ptr<PanelHostFactory> make_basic_panel_host_factory();

// ---------------------------------------------------------------- in-memory hosts

class BasicTrackersHost final : public TrackersHost {
    Q_OBJECT
public:
    using TrackersHost::TrackersHost;
    QObject* bridge() const override { return const_cast<BasicTrackersHost*>(this); }
    void set_trackers(const std::vector<std::string>& names, const json::Value& colors, const json::Value& numbers,
                      const json::Value& visibility) override;
    std::vector<std::string> trackers() const override;
    TrackerColors get_colors() const override { return colors_; }
    TrackerVisibility get_visibility() const override { return visibility_; }

private:
    TrackerColors colors_;
    TrackerVisibility visibility_;
};

class BasicTrackingSettingsHost final : public TrackingSettingsHost {
    Q_OBJECT
public:
    using TrackingSettingsHost::TrackingSettingsHost;
    QObject* bridge() const override { return const_cast<BasicTrackingSettingsHost*>(this); }
    void set_active_zone(const std::string& name) override { active_zone = name; }
    void set_mesh_points(const std::vector<MeshPoint>& points) override { mesh_ = points; }
    void on_beam_point_clicked(int) override {}
    void load_zone(const json::Value& data) override;
    bool is_beam_dialog_visible() const override { return false; }
    void load_save_data(const json::Value& data) override;
    json::Value get_save_data() const override;
    std::vector<MeshPoint> mesh_points() const override { return mesh_; }

    json::Value get_global_settings() const override;
    json::Value get_fixture_offsets() const override { return offsets; }
    bool get_mask_enabled(const std::string& fx_id) const override;
    json::Value evaluate_beam_values(const std::string&, double, double) const override { return json::Value::object(); }

    json::Value global_settings = json::Value::object();
    json::Value offsets = json::Value::object();
    json::Value beam_compensation = json::Value::object();
    std::string active_zone;

private:
    std::vector<MeshPoint> mesh_;
};

class BasicSelectedFixtureHost final : public SelectedFixtureHost {
    Q_OBJECT
public:
    using SelectedFixtureHost::SelectedFixtureHost;
    QObject* bridge() const override { return const_cast<BasicSelectedFixtureHost*>(this); }
    void reload_fixture_catalog() override {}
    void set_state_map(const json::Value& state_map) override { state_ = state_map; }
    // Without a catalog no defaults are known.
    bool ensure_all_defaults(const json::Value&) override { return false; }
    json::Value state_map() const override { return state_; }
    void set_fixture(const json::Value& fixture) override;

    std::optional<std::string> shown_fixture_id() const override { return shown_; }
    void update_attr_display(const std::string&, std::int64_t) override {}
    void set_attr_visual_value(const std::string&, std::int64_t) override {}
    void set_xy_sensitivity(double coarse, double fine) override
    {
        xy_coarse = coarse;
        xy_fine = fine;
    }

    double xy_coarse = 1.0;
    double xy_fine = 1.0;

private:
    json::Value state_ = json::Value::object();
    std::optional<std::string> shown_;
};

class BasicTopologyHost final : public TopologyHost {
    Q_OBJECT
public:
    using TopologyHost::TopologyHost;
    QObject* bridge() const override { return const_cast<BasicTopologyHost*>(this); }
    void set_data(const json::Value& fixtures, const std::vector<std::string>& trackers,
                  const json::Value& assignments) override;
    void set_tracker_colors(const TrackerColors& colors) override { colors_ = colors; }
    void set_layout_positions(const json::Value& layout) override;
    json::Value layout_positions() const override;
    json::Value assignments() const override { return assignments_; }

private:
    std::vector<std::string> fixture_ids_;
    std::vector<std::string> trackers_;
    json::Value assignments_ = json::Value::object();
    TrackerColors colors_;
    json::Value positions_ = json::Value::object();
};

class BasicPresetsHost final : public PresetsHost {
    Q_OBJECT
public:
    using PresetsHost::PresetsHost;
    QObject* bridge() const override { return const_cast<BasicPresetsHost*>(this); }
    void set_presets(const json::Value& presets) override;
    json::Value get_numbers() const override;
    const json::Value& presets() const { return presets_; }

private:
    json::Value presets_ = json::Value::array();
};

class BasicCalibrationHost final : public CalibrationHost {
    Q_OBJECT
public:
    using CalibrationHost::CalibrationHost;
    void set_active_zone(const std::string& name) override { active_zone = name; }
    void set_mesh_points(const std::vector<MeshPoint>& points) override { mesh_ = points; }
    void on_mesh_changed(const std::vector<MeshPoint>&) override {}
    void on_point_clicked(int) override {}
    void load_zone(const json::Value& data) override { load_save_data(data); }
    bool is_mesh_editing() const override { return false; }
    bool is_window_visible() const override { return visible; }
    const calibration::FixtureTransforms& get_transforms() const override { return transforms_; }

    void load_save_data(const json::Value& data) override;
    json::Value get_save_data() const override;
    bool has_mesh_points() const override { return !mesh_.empty(); }
    void show_window() override { visible = true; }

    bool visible = false;
    std::string active_zone;

private:
    std::vector<MeshPoint> mesh_;
    json::Value calib_data_ = json::Value::object();
    json::Value completed_ = json::Value::array();
    calibration::FixtureTransforms transforms_;
};

// Keeps the tracker list and positions that the overlay would draw.
class BasicCanvasRuntime final : public CanvasRuntimeHost {
    Q_OBJECT
public:
    using CanvasRuntimeHost::CanvasRuntimeHost;
    void apply_runtime_event(const std::string& event_kind, const json::Value& args) override;
    json::Value get_tracker_positions() const override;
    void shutdown() override { shut_down = true; }

    bool shut_down = false;

private:
    std::vector<std::string> trackers_;
    json::Value positions_ = json::Value::object();
};

}  // namespace bl::home
