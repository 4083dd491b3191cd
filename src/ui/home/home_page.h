#pragma once

// HomePage: the one object behind the home screen. It holds the live show state of the home view
// (zones and their transforms, the tracking section, fixture controls, ownership, masks), owns the
// canvas model, the canvas controller, the tracker drive and the panel hosts, loads the tracking,
// zones and home-canvas project sections and writes them back, and hands fixture controls and
// mask attenuation to the DMX engine. GUI thread only, except tracker_names(), which remote
// client threads read from a published snapshot.
//
// Implementation by concern: home_page.cpp (construction, wiring, zones, panel events),
// home_page_sections_in.cpp (project load), home_page_sections_out.cpp (export, engine hand-off,
// ordering, zone canonical form), home_page_ownership.cpp, home_page_remote.cpp (remote clients),
// home_page_trackers.cpp (tracker list, rename, delete), home_page_assignments.cpp (assignments
// and the fixture selection), preset_runtime.cpp (presets), calibration_runtime.cpp (sessions).

#include "core/json_text.h"
#include "ui/home/canvas/home_canvas_controller.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/home/panel_hosts.h"
#include "ui/home/tracker_drive.h"
#include "ui/home/tracker_drive_ports.h"

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bl::home {

// The engine as the page needs it: the tracker drive's side plus releasing a fixture to the
// console with a fade when it stops being tracked.
class HomePageEngine : public TrackerDriveEngine {
public:
    virtual void release_fixture(const std::string& fx_id, double duration) = 0;
};

// Why sections are being applied. Only the reload after a save carries the page's own mesh points
// over an incoming calibration that has none; opening or creating a project never does.
enum class SectionsApply { Open, SaveReload };

class HomePage : public QObject {
    Q_OBJECT
public:
    explicit HomePage(QObject* parent = nullptr, std::unique_ptr<PanelHostFactory> hosts = {});
    ~HomePage() override;

    // --- project sections in
    // Checks and converts everything first; throws (DataError and the like) leaving the page as it
    // was. Only once the input is known good is anything applied.
    void set_project_sections(const json::Value& patch_section, const json::Value& tracking_section,
                              const json::Value& zones = json::Value(), const json::Value& home_canvas_section = json::Value(),
                              SectionsApply why = SectionsApply::Open);

    // --- sections out and engine hand-off
    void _emit_tracking();
    std::string canvas_layout_mode() const;
    void set_canvas_layout_mode(const std::string& mode);
    // A deep copy without run-time state (mask attenuation).
    json::Value export_tracking_section() const;
    json::Value export_home_canvas_section() const;
    void _sync_tracker_numbers_compat();
    json::Value flush_zones_to_project();
    void _canonicalize_zones_for_project();
    void _restore_persistent_mesh_context(const std::string& last_id, const std::set<std::string>& new_ids);

    static std::vector<std::string> _ordered_trackers(const std::vector<std::string>& trackers,
                                                      const json::Value& tracker_numbers);
    // presets: list of maps; by_id: trimmed preset id -> record. Returns the by_id records.
    static json::Value _ordered_presets(const json::Value& presets, const json::Value& by_id);
    // In place: every preset map gets a unique, trimmed id; true when any id was written.
    static bool _ensure_preset_ids(json::Value& presets);
    void _sync_preset_numbers_from_panel();

    // --- engine
    // None detaches. The page does not own the engine.
    void set_dmx_engine(HomePageEngine* engine);
    HomePageEngine* dmx_engine() const { return _dmx_engine; }

    // --- zones, masks, ownership, trackers
    // from_project_load: the hosts already hold the incoming calibration, so the outgoing zone is
    // not saved (it would be saved from the new project's data).
    void set_zones(const json::Value& zones, bool from_project_load = false);
    void _prime_canvas_meshes_from_zones();
    json::Value zones() const { return _zones; }
    void set_intensity_masks(std::vector<intensity_masks::IntensityMask> masks);
    void _rebuild_fixture_ownership();
    void _override_single_fixture_ownership(const std::string& fx_id, const std::string& state);
    // Safe from any thread: a snapshot published on every change of the tracker list.
    std::vector<std::string> tracker_names() const;
    OrderedMap<std::string, std::int64_t> tracker_rise_offsets() const { return _drive->tracker_rise_offsets(); }
    // Coordinates and delta as the client sent them: numbers or numeric text.
    bool apply_remote_tracker_move(const std::string& tracker_name, const json::Value& nx, const json::Value& ny);
    void apply_remote_tracker_rise(const std::string& tracker_name, const json::Value& delta_dmx);
    static std::string _norm(const std::string& s);

    // --- calibration glue the sections need
    void _save_calib_state(const std::optional<std::string>& target_zone_id = std::nullopt);

    // --- panel events
    void _on_trackers_changed(const std::vector<std::string>& trackers);
    void _on_tracker_numbers_changed(const json::Value& numbers);
    void _on_tracker_color_changed(const std::string& name, const Rgb& rgb);
    void _on_tracker_visibility_changed(const std::string& name, bool visible);
    void _on_tracker_renamed(const std::string& old_name, const std::string& new_name);
    void _on_tracker_deleted(const std::string& name);
    void _on_assignments_changed(const json::Value& assignments);
    void _on_topology_layout_positions_changed(const json::Value& layout);
    void _on_topology_fixture_selected(const json::Value& fixture);
    void _apply_topology_fixture_selection(const json::Value& fixture, const std::string& prev_fx_id, bool force_abort);
    void _restore_topology_fixture_selection(const std::string& fixture_id);
    void _ensure_calibration_fixture_context();

    // --- presets
    static std::string _new_preset_id();
    // The stored record itself, or none.
    json::Value* _find_preset_by_id(const json::Value& preset_id);
    bool _reorder_presets_by_ids(const json::Value& preset_ids);
    void _on_preset_renamed(const std::string& old_name, const std::string& new_name);
    void _on_preset_deleted(const std::string& name);
    void _on_preset_numbers_changed(const json::Value& numbers);
    void _on_preset_order_changed(const json::Value& preset_ids);
    void _on_snapshot_requested(const std::string& name);
    void _on_preset_applied(const std::string& name);
    void _on_preset_update_requested(const std::string& name);
    bool _apply_preset_record(const json::Value& preset);

    // --- calibration sessions
    void _suspend_tracker_drive_for_fixture(const std::string& fx_id);
    void _on_position_calibration_started();
    void _on_position_calibration_stopped();
    void _on_beam_calibration_started();
    void _on_beam_calibration_stopped();
    void _on_mesh_reset();
    void _on_calib_dialog_finished();
    void _on_mesh_point_selected(int index);
    void _restore_mesh_points_before_close(const std::vector<MeshPoint>& points);
    void _on_restore_calib_values(int pan, int tilt);
    void _on_restore_beam_values(const json::Value& values);
    void _clear_zone_calibration(const std::string& zone_id);
    bool _request_beam_feed_switch(const std::string& zone_id);
    void _on_beam_dialog_opened();
    void _on_beam_dialog_closed();
    json::Value _current_attr_caps() const;
    // The catalog's attribute records of the fixture's mode that have a channel.
    json::Value _mode_attrs_for_fixture(const json::Value& fixture) const;

    // --- external control mappings
    json::Value external_mapping_targets();
    bool apply_external_mapping_target(const json::Value& target, const json::Value& value_0_127, bool trigger);
    void _on_fixture_controls_changed(const json::Value& state_map);
    void _notify_calib_panel_values(const json::Value& state_map);
    void _on_canvas_feed_selected(const std::string& zone_id);
    void enter_layout_edit();
    void exit_layout_edit();
    // Canvas feed edits written back into the zone list; each publishes and emits zones_changed.
    void _on_feed_layout_changed();
    void _on_feed_flip_changed(const std::string& zone_id, bool flip_h, bool flip_v);
    void _on_feed_reset_transform(const std::string& zone_id);
    bool has_renderable_feeds() const;
    HomeMeshProxy* mesh_overlay() const;
    void set_video_feed_config(const json::Value& cfg);

    // --- QML and calibration window
    std::vector<std::pair<std::string, QObject*>> qml_context_properties() const;
    void show_calibration_dialog();
    void shutdown_canvas();

    // --- parts, for the workspace and tests
    HomeCanvasModel& canvas() const { return *_canvas; }
    HomeCanvasModel* canvas_surface() const { return _canvas.get(); }
    HomeCanvasController& canvas_ctrl() const { return *_canvas_ctrl; }
    TrackerDrive& drive() const { return *_drive; }
    // The live tracking section (the tracker drive's state).
    json::Value& tracking() const { return _drive->state().tracking; }
    const json::Value& patch_section() const { return _patch_section; }
    const OrderedMap<std::string, std::string>& fixture_ownership() const { return _drive->state().fixture_ownership; }

    PresetsHost* presets_panel = nullptr;
    TrackersHost* trackers_panel = nullptr;
    SelectedFixtureHost* fixture_info_panel = nullptr;
    TrackingSettingsHost* tracking_settings = nullptr;
    TopologyHost* topology_panel = nullptr;
    CalibrationHost* calibration_panel = nullptr;
    CanvasRuntimeHost* canvas_runtime = nullptr;

signals:
    // The live tracking section itself; receivers copy what they keep.
    void tracking_changed(const bl::json::Value& tracking);
    void zones_changed(const bl::json::Value& zones);
    void canvasLayoutModeChanged(const QString& mode);
    void fixture_ownership_changed(const bl::json::Value& ownership);
    void rise_offsets_changed();

private:
    struct DriveSignals;
    void _init_qml_home_runtime();
    void _build_calib_panel();
    void _build_canvas_ctrl();
    void _connect_panels();
    void _connect_runtimes();
    void _store_tracker_colors_and_visibility();
    void _publish_tracker_names();
    void _rebuild_zone_transforms(const std::string& zone_id);
    json::Value& zone_by_id(const std::string& zone_id);

    // First so that it goes last: the controller and the drive refer to it.
    std::unique_ptr<HomeCanvasModel> _canvas;
    std::unique_ptr<PanelHostFactory> _hosts;
    json::Value _patch_section = json::Value::object();
    json::Value _zones = json::Value::array();
    HomePageEngine* _dmx_engine = nullptr;
    HomeCanvasController* _canvas_ctrl = nullptr;
    std::unique_ptr<DriveSignals> _drive_signals;
    std::unique_ptr<TrackerDrive> _drive;
    // Fixtures held by a running position or beam session (empty: none); every ownership rebuild
    // hands them back to the session.
    std::string _position_session_fx;
    std::string _beam_session_fx;

    mutable std::mutex _tracker_names_mutex;
    std::shared_ptr<const std::vector<std::string>> _tracker_names;
};

}  // namespace bl::home
