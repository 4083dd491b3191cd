#pragma once

// HomePage: the one object behind the home screen. It holds the live show state of the home view
// (zones and their transforms, the tracking section, fixture controls, ownership, masks), owns the
// canvas model, the canvas controller, the tracker drive and the panel hosts, loads the tracking,
// zones and home-canvas project sections and writes them back, and hands fixture controls and
// mask attenuation to the DMX engine. GUI thread only, except tracker_names(), which remote
// client threads read from a published snapshot.
//
// Implementation by concern: home_page.cpp (construction, wiring, zones, ownership, panel events),
// home_page_sections_in.cpp (project load), home_page_sections_out.cpp (export, engine hand-off,
// ordering, zone canonical form).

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
    void set_zones(const json::Value& zones);
    void _prime_canvas_meshes_from_zones();
    json::Value zones() const { return _zones; }
    void set_intensity_masks(std::vector<intensity_masks::IntensityMask> masks);
    void _rebuild_fixture_ownership();
    void _override_single_fixture_ownership(const std::string& fx_id, const std::string& state);
    // Safe from any thread: a snapshot published on every change of the tracker list.
    std::vector<std::string> tracker_names() const;
    OrderedMap<std::string, std::int64_t> tracker_rise_offsets() const { return _drive->tracker_rise_offsets(); }
    bool apply_remote_tracker_move(const std::string& tracker_name, double nx, double ny);

    // --- calibration glue the sections need
    void _save_calib_state(const std::optional<std::string>& target_zone_id = std::nullopt);

    // --- panel events
    void _on_trackers_changed(const std::vector<std::string>& trackers);
    void _on_tracker_numbers_changed(const json::Value& numbers);
    void _on_assignments_changed(const json::Value& assignments);
    void _on_topology_layout_positions_changed(const json::Value& layout);
    void _on_fixture_controls_changed(const json::Value& state_map);
    void _on_canvas_feed_selected(const std::string& zone_id);
    void enter_layout_edit();
    void exit_layout_edit();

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

    mutable std::mutex _tracker_names_mutex;
    std::shared_ptr<const std::vector<std::string>> _tracker_names;
};

}  // namespace bl::home
