#pragma once

// HomePage: the one object behind the home screen. It holds the live show state of the home view
// (zones and their transforms, the tracking section, fixture controls, ownership, masks), owns the
// canvas model, the canvas controller, the tracker drive and the panel hosts, loads the tracking,
// zones and home-canvas project sections and writes them back, and hands fixture controls and
// mask attenuation to the DMX engine. GUI thread only, except tracker_names(), which remote
// client threads read from a published snapshot.
//
// Its parts, each with ports to its neighbours that the page implements or hands over: the tracker
// drive (tracker_drive.h), the preset runtime (preset_runtime.h) and the calibration runtime
// (calibration_runtime.h). The panel hosts are the ports of the panels (panel_hosts.h); the UI
// features stack their QML hosts on the in-memory factory (basic_panel_hosts.h), which alone cannot
// make the page.
//
// Implementation by concern: home_page.cpp (construction, wiring, the parts' ports, zones, panel
// events), home_page_sections_in.cpp (project load), home_page_sections_out.cpp (export, engine
// hand-off, zone canonical form), home_page_ownership.cpp, home_page_remote.cpp (remote clients),
// home_page_trackers.cpp (tracker list, rename, delete), home_page_assignments.cpp (assignments
// and the fixture selection), home_page_external.cpp (external control mappings),
// home_page_zones.cpp (feed edits written back into the zones).

#include "core/json_text.h"
#include "ui/home/calibration_runtime.h"
#include "ui/home/canvas_video_port.h"
#include "ui/home/canvas/home_canvas_controller.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/home/panel_hosts.h"
#include "ui/home/preset_runtime.h"
#include "ui/home/zone_fits.h"
#include "ui/home/drive/tracker_drive.h"
#include "ui/home/drive/tracker_drive_ports.h"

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
                              const json::Value& zones = json::Value(),
                              const json::Value& home_canvas_section = json::Value(),
                              SectionsApply why = SectionsApply::Open);

    // --- sections out
    std::string canvas_layout_mode() const;
    void set_canvas_layout_mode(const std::string& mode);
    // A deep copy without run-time state (mask attenuation).
    json::Value export_tracking_section() const;
    json::Value export_home_canvas_section() const;
    // Saves the calibration into the zone being calibrated, then the zones in their project form.
    json::Value flush_zones_to_project();

    // --- engine
    // None detaches. The page does not own the engine.
    void set_dmx_engine(HomePageEngine* engine);
    HomePageEngine* dmx_engine() const { return _dmx_engine; }

    // --- zones, masks, trackers
    // Saves the zone being calibrated first. Records with the same id count as one: the later
    // record's values at the place of the first, as the canvas shows them.
    void set_zones(const json::Value& zones);
    json::Value zones() const { return _zones; }
    void set_intensity_masks(std::vector<intensity_masks::IntensityMask> masks);
    // Safe from any thread: a snapshot published on every change of the tracker list.
    std::vector<std::string> tracker_names() const;
    OrderedMap<std::string, std::int64_t> tracker_rise_offsets() const { return _drive->tracker_rise_offsets(); }
    // Coordinates and delta as the client sent them: numbers or numeric text.
    bool apply_remote_tracker_move(const std::string& tracker_name, const json::Value& nx, const json::Value& ny);
    void apply_remote_tracker_rise(const std::string& tracker_name, const json::Value& delta_dmx);

    // --- external control mappings
    json::Value external_mapping_targets();
    bool apply_external_mapping_target(const json::Value& target, const json::Value& value_0_127, bool trigger);

    // --- canvas
    void enter_layout_edit();
    void exit_layout_edit();
    bool has_renderable_feeds() const;
    HomeMeshProxy* mesh_overlay() const;
    void set_video_feed_config(const json::Value& cfg);

    // --- canvas video
    // Not owned; null detaches. Installs the port's readiness test on the canvas and reads the
    // loaded zones' readiness again with it.
    void set_video_manager(CanvasVideoPort* video);
    ZoneFrames latest_video_frames() const;
    // The selected feed's preview widget, or null.
    QObject* video_preview() const;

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
    // Tests reach the internals through it (tests/ui/home/home_page_test_access.h).
    friend struct HomePageTestAccess;
    // The page's ends of its parts' ports (home_page.cpp).
    struct DriveSignals;
    struct PresetSide;
    struct CalibrationCanvasSide;
    struct CalibrationSide;

    // --- construction and wiring
    void _init_qml_home_runtime();
    void _build_calib_panel();
    void _build_canvas_ctrl();
    void _build_runtimes();
    void _connect_panels();
    void _connect_runtimes();

    // --- sections out and engine hand-off
    // Hands fixture controls and mask attenuation to the engine, then announces the section.
    void _emit_tracking();
    void _sync_tracker_numbers_compat();
    void _canonicalize_zones_for_project();
    // The same on any zone list, in place.
    static void _canonicalize_zones(json::Value& zones);
    void _restore_persistent_mesh_context(const std::string& last_id, const std::set<std::string>& new_ids);

    // --- zones, ownership, trackers
    // The zone list replaced without saving the outgoing zone; last_id: the zone to select again
    // when it is still there with a mesh.
    void _replace_zones(const json::Value& zones, const std::string& last_id);
    void _prime_canvas_meshes_from_zones();
    void _rebuild_zone_transforms(const std::string& zone_id);
    // The transforms of a zone record's calibration; none when it has no calibration. Throws what
    // the calibration maths throws.
    std::optional<calibration::FixtureTransforms> _zone_transforms_of(const json::Value& zone);
    // The zone record with that id, or a null value (writes to which go nowhere).
    json::Value& zone_by_id(const std::string& zone_id);
    void _rebuild_fixture_ownership();
    void _override_single_fixture_ownership(const std::string& fx_id, const std::string& state);
    void _store_tracker_colors_and_visibility();
    void _publish_tracker_names();
    static std::string _norm(const std::string& s);

    // --- panel events
    void _on_trackers_changed(const std::vector<std::string>& trackers);
    void _on_tracker_numbers_changed(const json::Value& numbers);
    void _on_tracker_color_changed(const std::string& name, const Rgb& rgb);
    void _on_tracker_visibility_changed(const std::string& name, bool visible);
    void _on_tracker_renamed(const std::string& old_name, const std::string& new_name);
    void _on_tracker_deleted(const std::string& name);
    void _on_assignments_changed(const json::Value& assignments);
    // The preset runtime's recall: the steps of an assignment change plus the push to the plan.
    void _recall_assignments(const json::Value& next);
    void _on_topology_layout_positions_changed(const json::Value& layout);
    void _on_topology_fixture_selected(const json::Value& fixture);
    void _apply_topology_fixture_selection(const json::Value& fixture, const std::string& prev_fx_id, bool force_abort);
    void _restore_topology_fixture_selection(const std::string& fixture_id);
    void _ensure_calibration_fixture_context();
    void _on_fixture_controls_changed(const json::Value& state_map);
    // Entries the panel changed by itself (defaults, normalisation) become the page's too.
    void _on_fixture_controls_normalized(const json::Value& entries);
    void _on_canvas_feed_selected(const std::string& zone_id);
    // Canvas feed edits written back into the zone list; each publishes and emits zones_changed.
    void _on_feed_layout_changed();
    void _on_feed_flip_changed(const std::string& zone_id, bool flip_h, bool flip_v);
    void _on_feed_reset_transform(const std::string& zone_id);

    // First so that it goes last: the controller and the drive refer to it.
    std::unique_ptr<HomeCanvasModel> _canvas;
    std::unique_ptr<PanelHostFactory> _hosts;
    json::Value _patch_section = json::Value::object();
    json::Value _zones = json::Value::array();
    HomePageEngine* _dmx_engine = nullptr;
    CanvasVideoPort* _video = nullptr;
    HomeCanvasController* _canvas_ctrl = nullptr;
    std::unique_ptr<DriveSignals> _drive_signals;
    std::unique_ptr<TrackerDrive> _drive;
    std::unique_ptr<PresetSide> _preset_side;
    std::unique_ptr<PresetRuntime> _presets;
    std::unique_ptr<CalibrationCanvasSide> _calibration_canvas;
    std::unique_ptr<CalibrationSide> _calibration_side;
    std::unique_ptr<CalibrationRuntime> _calibration;

    // Every position fit of a calibration record goes through it: an open needs the same one thrice.
    ZoneFits _zone_fits;

    mutable std::mutex _tracker_names_mutex;
    std::shared_ptr<const std::vector<std::string>> _tracker_names;
};

}  // namespace bl::home
