// HomePage: construction, the page's ends of its parts' ports, the wiring of the panels, the canvas
// and the runtimes, zones and the panel events that belong to no other concern.

#include "ui/home/home_page.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/basic_panel_hosts.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>

namespace bl::home {

namespace {

log::Logger& logger() { return log::get_logger("ui.home.page"); }

std::string qs(const QString& s) { return s.toStdString(); }

// Every handler runs guarded: nothing thrown may cross a signal emission. Each is one operation of
// the engine: what it changes reaches the output in one piece, when it returns.
auto guard(HomePage* page, const char* what, auto fn)
{
    // The closure keeps `what` as a bare pointer, so pass a string literal. The engine is read
    // from the page at each emission, so an engine set after the wiring is still the one used. The
    // operation is opened inside the guarded body: when `fn` throws, `op` is closed by the
    // unwinding before the error leaves the body.
    return [page, what, fn](auto&&... args) {
        log::guarded(logger(), what, [&] {
            const EngineOperation op(page->dmx_engine());
            fn(args...);
        });
    };
}

// A move hands over once, in an operation of its own that ends before the listeners hear of it:
// held open around them, the move would reach the output later.
auto guard_move(const char* what, auto fn)
{
    // Takes no page because it opens no operation here; the handler it wraps has to see to its
    // own. Use it for a handler that must announce its result after its operation has ended, and
    // `guard` for the rest.
    return [what, fn](auto&&... args) { log::guarded(logger(), what, [&] { fn(args...); }); };
}

}  // namespace

// ---------------------------------------------------------------- the page's ends of the ports

// The drive announces through the page's Qt signals.
struct HomePage::DriveSignals final : TrackerDriveSignals {
    // A plain reference: the page owns this object through `_drive_signals`, and the drive gets a
    // raw pointer to it, so it has to stay alive as long as the drive does.
    HomePage& page;
    explicit DriveSignals(HomePage& p) : page(p) {}
    void tracking_changed(const json::Value& tracking) override { emit page.tracking_changed(tracking); }
    void rise_offsets_changed() override { emit page.rise_offsets_changed(); }
};

// Lets the preset runtime work on the page's live tracking data: `tracking()` hands out a mutable
// reference, so a write through it changes the page at once but is announced to others when
// `publish_tracking()` is called.
struct HomePage::PresetSide final : PresetPage {
    HomePage& page;
    explicit PresetSide(HomePage& p) : page(p) {}
    json::Value& tracking() override { return page.tracking(); }
    void recall_assignments(const json::Value& next) override { page._recall_assignments(next); }
    void publish_tracking() override { page._emit_tracking(); }
};

// The canvas model and its controller, as the calibration runtime sees them.
struct HomePage::CalibrationCanvasSide final : CalibrationCanvas {
    HomePage& page;
    explicit CalibrationCanvasSide(HomePage& p) : page(p) {}
    std::string selected_zone_id() const override { return qs(page._canvas->selected_zone_id()); }
    std::string last_calibration_zone_id() const override { return page._canvas_ctrl->last_calib_zone_id(); }
    // Goes to the canvas model, while `select_calibration_feed` below goes straight to the
    // controller, the same call `_on_canvas_feed_selected` makes when the model reports a
    // selection. The two are not interchangeable.
    void select_canvas_feed(const std::string& zone_id) override { page._canvas->select_feed(zone_id); }
    void select_calibration_feed(const std::string& zone_id) override { page._canvas_ctrl->select_feed(zone_id); }
    void deselect_all() override { page._canvas->deselect_all(); }
    void set_calibration_mode(bool active) override { page._canvas->set_calibration_mode(active); }
    void set_selection_highlight_suppressed(bool suppressed) override
    {
        page._canvas->set_selection_highlight_suppressed(suppressed);
    }
    void redraw() override { emit page._canvas->canvas_view_changed(); }
    void redraw_later() override
    {
        // The zero timer runs the redraw from the event loop, after the current handler has
        // returned. The page is the timer's context object, so a pending call is dropped if the
        // page is destroyed first; that matters because the lambda holds a raw pointer to a model
        // the page owns.
        HomeCanvasModel* c = page._canvas.get();
        QTimer::singleShot(0, &page, [c] { emit c->canvas_view_changed(); });
    }
    void set_position_calibration_active(bool active) override
    {
        page._canvas_ctrl->set_position_calibration_active(active);
    }
    void set_beam_calibration_active(bool active) override { page._canvas_ctrl->set_beam_calibration_active(active); }
    bool beam_calibration_active() const override { return page._canvas_ctrl->calibration_mode().beam_active(); }
    void refresh_overlay_mode() override { page._canvas_ctrl->refresh_overlay_mode(); }
    HomeMeshProxy* active_mesh() const override { return page._canvas_ctrl->active_mesh(); }
    TrackerPositions tracker_positions() const override { return page._canvas->get_tracker_positions(); }
};

struct HomePage::CalibrationSide final : CalibrationPage {
    HomePage& page;
    explicit CalibrationSide(HomePage& p) : page(p) {}
    json::Value& tracking() override { return page.tracking(); }
    const json::Value& zones() const override { return page._zones; }
    // An unknown id does not fail: it yields the shared null value of `zone_by_id`, so the caller
    // has to test `is_object()` before treating the result as a record.
    json::Value& zone(const std::string& zone_id) override { return page.zone_by_id(zone_id); }
    void rebuild_zone_transforms(const std::string& zone_id) override { page._rebuild_zone_transforms(zone_id); }
    // Removes the fitted transforms from the drive's state and leaves the zone record as it is, so
    // a later `rebuild_zone_transforms` can fit them again from whatever calibration the record
    // then holds.
    void drop_zone_transforms(const std::string& zone_id) override
    {
        page._drive->state().zone_transforms.erase(zone_id);
    }
    void take_fixture_for_session(const std::string& fx_id) override
    {
        // The ownership is set to manual calibration before the drive is told to let go of the
        // fixture, so the new owner is already in place when the suspension runs.
        page._override_single_fixture_ownership(fx_id, OWNERSHIP_MANUAL_CALIBRATION);
        page._drive->_suspend_tracker_drive_for_fixture(fx_id);
    }
    void rebuild_fixture_ownership() override { page._rebuild_fixture_ownership(); }
    // Drops the smoothing state of this one fixture; the other fixtures keep theirs.
    void forget_smoothed_position(const std::string& fx_id) override
    {
        page._drive->state().smoothed_values.erase(fx_id);
    }
    void snap_fixtures_to_trackers(bool ignore_deadzone) override
    {
        page._drive->_snap_fixtures_to_trackers(ignore_deadzone);
    }
    void ensure_calibration_fixture_context() override { page._ensure_calibration_fixture_context(); }
    void publish_tracking() override { page._emit_tracking(); }
};

// ---------------------------------------------------------------- construction

HomePage::HomePage(QObject* parent, std::unique_ptr<PanelHostFactory> hosts)
    : QObject(parent), _hosts(hosts ? std::move(hosts) : make_basic_panel_host_factory()),
      _tracker_names(std::make_shared<const std::vector<std::string>>())
{
    // These steps build on each other. The first creates the panels, the canvas, the controller
    // and the drive; `_build_runtimes` copies pointers to them into its ports; `_connect_runtimes`
    // then captures raw pointers to the two runtimes, which must exist by then.
    _init_qml_home_runtime();
    _build_runtimes();
    _connect_panels();
    _connect_runtimes();
    // The same two syncs run on `global_settings_changed`, but no such signal need arrive at
    // startup, so the drive is brought in line with the settings panel once by hand.
    _drive->_sync_rise_sensitivity();
    _drive->_sync_xy_sensitivity();
}

HomePage::~HomePage()
{
    // The controller and the drive refer to the canvas model, which has no Qt parent.
    delete _canvas_ctrl;
    // The destructor body runs before the members and the QObject base are torn down, so the
    // pointer is cleared to keep the rest of the teardown from reaching a deleted controller.
    _canvas_ctrl = nullptr;
    _drive.reset();
    if (_canvas) {
        // Both callbacks hold a raw pointer to the canvas runtime. Replacing them with empty ones
        // cuts the model off from it for the rest of the teardown.
        _canvas->set_runtime_sink({});
        _canvas->set_tracker_positions_provider({});
    }
}

// Builds the parts from the least dependent to the most: panels, canvas controller, drive, canvas
// runtime. The two runtimes behind `_presets` and `_calibration` do not exist yet, so a callback
// set up here that needs one has to test for it when called.
void HomePage::_init_qml_home_runtime()
{
    // Comes first because the controller takes a reference to this model, and the drive and the
    // canvas runtime take raw pointers to it.
    _canvas = std::make_unique<HomeCanvasModel>();
    presets_panel = _hosts->make_presets(this);
    trackers_panel = _hosts->make_trackers(this);
    fixture_info_panel = _hosts->make_selected_fixture(this);
    tracking_settings = _hosts->make_tracking_settings(this);
    topology_panel = _hosts->make_topology(this);
    // The calibration panel has to precede the controller, whose constructor dereferences it along
    // with the tracking settings panel.
    _build_calib_panel();
    _build_canvas_ctrl();

    // Created before the drive because the ports carry a raw pointer to it. The panels in the
    // ports are borrowed in the same way and have to exist by now.
    _drive_signals = std::make_unique<DriveSignals>(*this);
    TrackerDrivePorts ports;
    ports.canvas = _canvas.get();
    ports.tracking_settings = tracking_settings;
    ports.trackers_panel = trackers_panel;
    ports.fixture_info_panel = fixture_info_panel;
    ports.calibration_panel = calibration_panel;
    ports.page_signals = _drive_signals.get();
    _drive = std::make_unique<TrackerDrive>(std::move(ports), this);

    // The callbacks reach the calibration runtime, which is built after the canvas runtime.
    CanvasRuntimeParts parts;
    parts.canvas = _canvas.get();
    parts.controller = _canvas_ctrl;
    // While the calibration runtime is not there the test stops at the null pointer and answers
    // false, so a switch requested that early is refused.
    parts.request_beam_feed_switch = [this](const std::string& zone_id) {
        return _calibration && _calibration->request_beam_feed_switch(zone_id);
    };
    // The explicit return type matters: without it the lambda would return a copy of the whole
    // zone list. It reads `_zones` when called, so it also gives the current list after
    // `_replace_zones` has swapped it.
    parts.zones_provider = [this]() -> const json::Value& { return _zones; };
    parts.on_calibration_cleared = [this](const std::string& zone_id) {
        if (_calibration)
            _calibration->clear_zone_calibration(zone_id);
    };
    canvas_runtime = _hosts->make_canvas_runtime(parts, this);
    CanvasRuntimeHost* runtime = canvas_runtime;
    // Canvas events flow from the model through this sink into the runtime, and tracker positions
    // flow back through the provider below. Both capture the runtime pointer by value, so they
    // have to be emptied before the runtime goes, as `shutdown_canvas` and the destructor do.
    _canvas->set_runtime_sink(
        [runtime](const std::string& kind, const json::Value& args) { runtime->apply_runtime_event(kind, args); });
    _canvas->set_tracker_positions_provider([runtime] { return runtime->get_tracker_positions(); });
}

void HomePage::_build_calib_panel()
{
    calibration_panel = _hosts->make_calibration(this);
    // The panel exists before the calibration runtime, so the callback looks the runtime up at
    // call time instead of capturing it; a call without one does nothing.
    calibration_panel->set_restore_mesh_callback([this](const std::vector<MeshPoint>& points) {
        if (_calibration)
            _calibration->restore_mesh_points_before_close(points);
    });
}

void HomePage::_build_canvas_ctrl()
{
    // The calibration panel is passed twice because it fills two separate parameters of the
    // controller. The first callback turns the controller's request to save into a `save_state`
    // for the zone it names, or for none when the optional is empty.
    _canvas_ctrl = new HomeCanvasController(
        *_canvas, *calibration_panel, *calibration_panel, *tracking_settings,
        [this](const std::optional<std::string>& zone_id) {
            if (_calibration)
                _calibration->save_state(zone_id);
        },
        [this] { return _zones; }, this);
    // Before the canvas runtime connects its own handler: the runtime redraws what this one set.
    connect(_canvas_ctrl, &HomeCanvasController::mesh_point_selected, this,
            guard(this, "mesh_point_selected", [this](const MeshPointSelection& sel) {
                // Passes on just the index of the selection. The null test is needed because this
                // connection is made before `_build_runtimes` runs.
                if (_calibration)
                    _calibration->on_mesh_point_selected(sel.index());
            }));
}

void HomePage::_build_runtimes()
{
    // Each side object is created before the runtime that uses it, since the ports hold raw
    // pointers. The runtimes borrow the panels and the sides, so none of these may be replaced
    // while a runtime lives.
    _preset_side = std::make_unique<PresetSide>(*this);
    PresetRuntimePorts presets;
    presets.presets_panel = presets_panel;
    presets.plan = topology_panel;
    presets.page = _preset_side.get();
    _presets = std::make_unique<PresetRuntime>(std::move(presets));

    _calibration_canvas = std::make_unique<CalibrationCanvasSide>(*this);
    _calibration_side = std::make_unique<CalibrationSide>(*this);
    CalibrationRuntimePorts calibration;
    calibration.canvas = _calibration_canvas.get();
    calibration.calibration_panel = calibration_panel;
    calibration.tracking_settings = tracking_settings;
    calibration.fixture_panel = fixture_info_panel;
    calibration.page = _calibration_side.get();
    _calibration = std::make_unique<CalibrationRuntime>(calibration);
}

// ---------------------------------------------------------------- wiring

void HomePage::_connect_panels()
{
    // The handlers below use `_drive` and `_calibration` without a null test. That holds because
    // this runs after both have been built.
    auto* tp = trackers_panel;
    connect(tp, &TrackersHost::trackers_changed, this,
            guard(this, "trackers_changed", [this](const std::vector<std::string>& t) { _on_trackers_changed(t); }));
    connect(tp, &TrackersHost::tracker_numbers_changed, this,
            guard(this, "tracker_numbers_changed", [this](const json::Value& n) { _on_tracker_numbers_changed(n); }));
    connect(topology_panel, &TopologyHost::assignments_changed, this,
            guard(this, "assignments_changed", [this](const json::Value& a) { _on_assignments_changed(a); }));
    connect(topology_panel, &TopologyHost::selected_fixture_changed, this,
            guard(this, "selected_fixture_changed",
                  [this](const json::Value& f) { _on_topology_fixture_selected(f); }));
    connect(topology_panel, &TopologyHost::layout_positions_changed, this,
            guard(this, "layout_positions_changed",
                  [this](const json::Value& l) { _on_topology_layout_positions_changed(l); }));
    connect(fixture_info_panel, &SelectedFixtureHost::state_changed, this,
            guard(this, "fixture state_changed", [this](const json::Value& s) { _on_fixture_controls_changed(s); }));
    connect(fixture_info_panel, &SelectedFixtureHost::controls_normalized, this,
            guard(this, "fixture controls_normalized",
                  [this](const json::Value& e) { _on_fixture_controls_normalized(e); }));

    HomeCanvasModel* c = _canvas.get();
    // Of the connections made here this is the one that uses `guard_move`; the rise handlers below
    // change the output inside the ordinary operation opened by `guard`.
    connect(c, &HomeCanvasModel::tracker_moved, this,
            guard_move("tracker_moved",
                       [this](const QString& n, double x, double y) { _drive->_on_tracker_moved(qs(n), x, y); }));
    connect(c, &HomeCanvasModel::tracker_rise_changed, this,
            guard(this, "tracker_rise_changed",
                  [this](const QString& n, int d) { _drive->_on_tracker_rise_changed(qs(n), d); }));
    connect(c, &HomeCanvasModel::tracker_rise_reset, this,
            guard(this, "tracker_rise_reset", [this](const QString& n) { _drive->_on_tracker_rise_reset(qs(n)); }));
    connect(c, &HomeCanvasModel::feed_selected, this,
            guard(this, "feed_selected", [this](const QString& z) { _on_canvas_feed_selected(qs(z)); }));
    connect(c, &HomeCanvasModel::layout_editing_finished, this,
            guard(this, "layout_editing_finished", [this] { exit_layout_edit(); }));

    connect(calibration_panel, &CalibrationHost::calibration_data_changed, this,
            guard(this, "calibration_data_changed", [this] { _calibration->save_state(); }));

    // Order matters: re-drive first, then store the state the re-drive produced.
    TrackingSettingsHost* ts = tracking_settings;
    // Qt calls the slots of one signal in the order they were connected, so the order of these
    // calls is the order of the work. Snap and save are guarded separately: if the snap throws,
    // the error is logged and the save still runs. The argument true makes the snap ignore the
    // deadzone.
    connect(ts, &TrackingSettingsHost::offsets_changed, this,
            guard(this, "offsets_changed/snap", [this] { _drive->_snap_fixtures_to_trackers(true); }));
    connect(ts, &TrackingSettingsHost::offsets_changed, this,
            guard(this, "offsets_changed/save", [this] { _calibration->save_state(); }));
    // Here the snap is given false, so the deadzone still applies, unlike for a change of offsets.
    connect(ts, &TrackingSettingsHost::global_settings_changed, this,
            guard(this, "global_settings_changed/snap", [this] { _drive->_snap_fixtures_to_trackers(false); }));
    connect(ts, &TrackingSettingsHost::global_settings_changed, this,
            guard(this, "global_settings_changed/save", [this] { _calibration->save_state(); }));
    connect(ts, &TrackingSettingsHost::global_settings_changed, this,
            guard(this, "global_settings_changed/rise", [this] { _drive->_sync_rise_sensitivity(); }));
    connect(ts, &TrackingSettingsHost::global_settings_changed, this,
            guard(this, "global_settings_changed/xy", [this] { _drive->_sync_xy_sensitivity(); }));
}

// The preset and calibration handlers capture the raw runtime pointers, not the page. Replacing
// `_presets` or `_calibration` later would leave these connections pointing at a destroyed object,
// so they would have to be connected anew.
void HomePage::_connect_runtimes()
{
    TrackersHost* tp = trackers_panel;
    connect(tp, &TrackersHost::tracker_renamed, this,
            guard(this, "tracker_renamed",
                  [this](const QString& o, const QString& n) { _on_tracker_renamed(qs(o), qs(n)); }));
    connect(tp, &TrackersHost::tracker_deleted, this,
            guard(this, "tracker_deleted", [this](const QString& n) { _on_tracker_deleted(qs(n)); }));
    connect(tp, &TrackersHost::tracker_color_changed, this,
            guard(this, "tracker_color_changed",
                  [this](const QString& n, const Rgb& c) { _on_tracker_color_changed(qs(n), c); }));
    connect(tp, &TrackersHost::tracker_visibility_changed, this,
            guard(this, "tracker_visibility_changed",
                  [this](const QString& n, bool v) { _on_tracker_visibility_changed(qs(n), v); }));

    PresetsHost* pp = presets_panel;
    PresetRuntime* presets = _presets.get();
    connect(pp, &PresetsHost::snapshot_requested, this,
            guard(this, "snapshot_requested", [presets](const QString& n) { presets->on_snapshot_requested(qs(n)); }));
    connect(pp, &PresetsHost::preset_applied, this,
            guard(this, "preset_applied", [presets](const QString& n) { presets->on_applied(qs(n)); }));
    connect(pp, &PresetsHost::preset_update_requested, this,
            guard(this, "preset_update_requested",
                  [presets](const QString& n) { presets->on_update_requested(qs(n)); }));
    connect(pp, &PresetsHost::preset_renamed, this,
            guard(this, "preset_renamed",
                  [presets](const QString& o, const QString& n) { presets->on_renamed(qs(o), qs(n)); }));
    connect(pp, &PresetsHost::preset_deleted, this,
            guard(this, "preset_deleted", [presets](const QString& n) { presets->on_deleted(qs(n)); }));
    connect(pp, &PresetsHost::preset_numbers_changed, this,
            guard(this, "preset_numbers_changed", [presets](const json::Value& n) { presets->on_numbers_changed(n); }));
    connect(pp, &PresetsHost::preset_order_changed, this,
            guard(this, "preset_order_changed", [presets](const std::vector<std::string>& ids) {
                // The runtime takes the order as JSON, so the ids are copied one by one in the
                // order received: the ids b, a become the array ["b", "a"]. Starting from
                // `array()` makes an empty list arrive as an empty array and not as null.
                json::Value list = json::Value::array();
                for (const auto& id : ids)
                    list.push_back(id);
                presets->on_order_changed(list);
            }));

    CalibrationRuntime* cal = _calibration.get();
    CalibrationHost* cp = calibration_panel;
    connect(cp, &CalibrationHost::calibration_started, this,
            guard(this, "calibration_started", [cal] { cal->on_position_calibration_started(); }));
    connect(cp, &CalibrationHost::calibration_stopped, this,
            guard(this, "calibration_stopped", [cal] { cal->on_position_calibration_stopped(); }));
    connect(cp, &CalibrationHost::mesh_cleared, this, guard(this, "mesh_cleared", [cal] { cal->on_mesh_cleared(); }));
    // The result code of the window is dropped, so the runtime is told that it finished but not
    // how.
    connect(cp, &CalibrationHost::finished, this,
            guard(this, "calibration finished", [cal](int) { cal->on_window_finished(); }));
    connect(cp, &CalibrationHost::restore_fixture_values, this,
            guard(this, "restore_fixture_values",
                  [cal](int pan, int tilt) { cal->restore_fixture_values(pan, tilt); }));

    TrackingSettingsHost* ts = tracking_settings;
    connect(ts, &TrackingSettingsHost::beam_calibration_started, this,
            guard(this, "beam_calibration_started", [cal] { cal->on_beam_calibration_started(); }));
    connect(ts, &TrackingSettingsHost::beam_calibration_stopped, this,
            guard(this, "beam_calibration_stopped", [cal] { cal->on_beam_calibration_stopped(); }));
    connect(ts, &TrackingSettingsHost::beam_dialog_opened, this,
            guard(this, "beam_dialog_opened", [cal] { cal->on_beam_dialog_opened(); }));
    connect(ts, &TrackingSettingsHost::beam_dialog_closed, this,
            guard(this, "beam_dialog_closed", [cal] { cal->on_beam_dialog_closed(); }));
    connect(ts, &TrackingSettingsHost::beam_restore_values_requested, this,
            guard(this, "beam_restore_values_requested", [cal](const json::Value& v) { cal->restore_beam_values(v); }));

    HomeCanvasModel* c = _canvas.get();
    connect(c, &HomeCanvasModel::feed_layout_changed, this,
            guard(this, "feed_layout_changed", [this] { _on_feed_layout_changed(); }));
    connect(c, &HomeCanvasModel::feed_flip_changed, this,
            guard(this, "feed_flip_changed",
                  [this](const QString& z, bool h, bool v) { _on_feed_flip_changed(qs(z), h, v); }));
    connect(c, &HomeCanvasModel::feed_reset_transform, this,
            guard(this, "feed_reset_transform", [this](const QString& z) { _on_feed_reset_transform(qs(z)); }));
}

// ---------------------------------------------------------------- engine

void HomePage::set_dmx_engine(HomePageEngine* engine)
{
    // The page and the drive each keep the pointer and have to be changed together: `guard` opens
    // its operations on the page's engine while the drive works with its own. With two different
    // engines, an operation would not enclose what the drive sends.
    _dmx_engine = engine;
    _drive->set_engine(engine);
}

// ---------------------------------------------------------------- tracker names snapshot

void HomePage::_publish_tracker_names()
{
    // The new list is filled without the lock, which is then held just for the pointer swap, so a
    // caller of `tracker_names` does not wait for the conversion. If the tracker entry is not an
    // array, an empty list is published.
    auto names = std::make_shared<std::vector<std::string>>();
    const json::Value& trackers = tracking()[sections::TRACKERS];
    if (trackers.is_array())
        for (const auto& t : trackers) {
            // Stripping serves only as the test for blank names; the text itself is stored
            // unstripped. A name of three spaces is left out, while " A " is kept with its spaces.
            std::string text = loose::text_form(t);
            if (!loose::strip(text).empty())
                names->push_back(std::move(text));
        }
    std::lock_guard lock(_tracker_names_mutex);
    _tracker_names = std::move(names);
}

std::vector<std::string> HomePage::tracker_names() const
{
    // Only the pointer is copied under the lock. `snap` then keeps that list alive while its
    // strings are copied, even if a new one is published meanwhile. The constructor starts with an
    // empty list, so there is something to dereference before the first publish.
    std::shared_ptr<const std::vector<std::string>> snap;
    {
        std::lock_guard lock(_tracker_names_mutex);
        snap = _tracker_names;
    }
    return *snap;
}

// ---------------------------------------------------------------- zones

json::Value& HomePage::zone_by_id(const std::string& zone_id)
{
    // Gives callers a reference to return when no zone matches. It is one object shared by all
    // misses and set back to null at each of them, so a value written to it does not show up in a
    // later lookup, and nothing may be stored there.
    static json::Value none;
    for (auto& z : _zones)
        if (z.is_object() && sections::zone_id(z) == zone_id)
            return z;
    none = json::Value();
    return none;
}

std::optional<calibration::FixtureTransforms> HomePage::_zone_transforms_of(const json::Value& zone)
{
    // A missing, non-object or empty calibration means the zone has no transforms, which is a
    // normal result and not an error; callers then drop the entry or set none.
    auto it = zone.find(sections::CALIBRATION);
    if (it == zone.end() || !it->is_object() || it->empty())
        return std::nullopt;
    // Points whose coordinates cannot be read are skipped, as the canvas mesh skips them, so that
    // one bad entry does not stop a zone load half-way.
    json::Value cal = *it;
    // Works on a copy, so the record keeps its unreadable points and only the fit goes without
    // them. With three stored points of which one cannot be read, the fit gets two.
    if (auto pts = cal.find(sections::MESH_POINTS); pts != cal.end() && pts->is_array()) {
        json::Value kept = json::Value::array();
        for (const auto& [x, y] : sections::point_pairs(*pts, true))
            kept.push_back(json::Value::array({x, y}));
        *pts = std::move(kept);
    }
    return _zone_fits.fit(cal);
}

void HomePage::_rebuild_zone_transforms(const std::string& zone_id)
{
    // Brings the drive's transforms in line with one zone record. An unknown id changes nothing,
    // whereas a known zone without a calibration loses its old entry, so that the drive does not
    // go on using a fit that no longer has a source.
    auto& transforms = _drive->state().zone_transforms;
    const json::Value& zone = zone_by_id(zone_id);
    if (!zone.is_object())
        return;
    if (auto t = _zone_transforms_of(zone))
        transforms.set(zone_id, std::move(*t));
    else
        transforms.erase(zone_id);
}

namespace {

// The canvas makes one feed of records with the same id, from the later record's values at the
// place of the first; the list becomes just that, so that transforms, meshes, saves and the
// canvas all read the same record.
json::Value one_record_per_zone(const json::Value& zones)
{
    // Traced on ids a, b, a: the first a goes to place 0, b to place 1, and the second a
    // overwrites place 0, giving the later a followed by b. Input that is not an array gives an
    // empty list.
    json::Value out = json::Value::array();
    if (!zones.is_array())
        return out;
    std::map<std::string, std::size_t> at;
    for (const auto& z : zones) {
        // An entry that is not an object has no id to compare, so it is kept at its place, and
        // repeated ones are not merged.
        if (!z.is_object()) {
            out.push_back(z);
            continue;
        }
        const std::string id = sections::zone_id(z);
        // `out.size()` is the place the record will take if it is pushed next. Because kept
        // non-objects count too, the index stays right: in 7, a, a the first a is noted at 1 and
        // the second overwrites `out[1]`. For a known id `emplace` leaves the earlier place
        // untouched.
        const auto [it, first] = at.emplace(id, out.size());
        if (first) {
            out.push_back(z);
        } else {
            logger().warning("Zone id %r appears more than once; the later record is used", id);
            out[it->second] = z;
        }
    }
    return out;
}

}  // namespace

void HomePage::set_zones(const json::Value& zones)
{
    // The id is taken and its state saved while the old list is still in place; after the swap
    // that zone may be gone. `_replace_zones` needs the same id to restore the calibration
    // context.
    const std::string last_id = _canvas_ctrl->last_calib_zone_id();
    if (!last_id.empty())
        _calibration->save_state(last_id);
    _replace_zones(zones, last_id);
}

void HomePage::_replace_zones(const json::Value& zones, const std::string& last_id)
{
    // Works on its own copy from here on, so clamping and canonicalizing do not touch the caller's
    // list.
    json::Value records = one_record_per_zone(zones);
    std::set<std::string> ids;
    for (auto& z : records) {
        // An entry that is not an object is entered under the empty id. The `last_id` test further
        // down rules out the empty string itself, so such an entry cannot be mistaken for the last
        // zone.
        ids.insert(z.is_object() ? sections::zone_id(z) : std::string());
        if (z.is_object())
            if (auto cal = z.find(sections::CALIBRATION); cal != z.end())
                sections::clamp_tracking_settings(*cal);
    }
    // Everything that can refuse the list runs on the new records before anything is replaced: a
    // record the canvas cannot read, or a calibration that gives no transforms, leaves the zones,
    // their transforms and the canvas as they were, and the error reaches the caller.
    _canonicalize_zones(records);
    // Collected in a local object so that a fit that throws half-way leaves the drive with its
    // complete old set.
    ZoneTransforms transforms;
    for (const auto& z : records)
        if (z.is_object())
            if (auto t = _zone_transforms_of(z))
                transforms.set(sections::zone_id(z), std::move(*t));
    HomeCanvasModel::check_zones(records);

    // The replacement starts here. Mesh editing and the selection are ended and the controller is
    // told which ids will remain while the old zones are still in place.
    _canvas->set_mesh_edit_active(false);
    _canvas->deselect_all();
    _canvas_ctrl->prepare_for_zone_reload(ids);
    // The records and their transforms are both replaced before the canvas is given the zones, so
    // a handler that runs during `set_zones` and reads them finds new records with new transforms.
    _zones = std::move(records);
    _drive->state().zone_transforms = std::move(transforms);
    _canvas->set_zones(_zones);
    // Has to follow `set_zones`, because it looks up the canvas's feed item for each of the new
    // zones.
    _prime_canvas_meshes_from_zones();
    _restore_persistent_mesh_context(last_id, ids);
    // A feed the canvas has selected by now is passed to the controller. Otherwise the last
    // calibrated zone is selected again, provided it survived and the calibration window is open:
    // with last zone z2 and new ids z1 and z3, nothing is selected.
    const std::string selected = qs(_canvas->selected_zone_id());
    if (!selected.empty())
        _canvas_ctrl->select_feed(selected);
    else if (!last_id.empty() && ids.count(last_id) && calibration_panel->is_window_visible())
        _canvas->select_feed(last_id);
}

void HomePage::_prime_canvas_meshes_from_zones()
{
    for (const auto& z : _zones) {
        if (!z.is_object())
            continue;
        // A zone without a feed on the canvas has no mesh to fill and is passed over.
        HomeFeedItem* item = _canvas->get_feed_item(sections::zone_id(z));
        if (!item)
            continue;
        // A record without a calibration reads as an empty object and thus as an empty point list.
        // The `is_object()` test below is needed because `value()` with a key works on objects
        // only.
        const json::Value cal = z.value(sections::CALIBRATION, json::Value::object());
        const json::Value pts =
            cal.is_object() ? cal.value(sections::MESH_POINTS, json::Value::array()) : json::Value::array();
        // A point whose coordinates cannot be read is skipped: one bad entry must not stop the load.
        std::vector<MeshPoint> usable = sections::point_pairs(pts, true);
        // An empty result clears the mesh explicitly, so the feed does not keep points it held
        // before.
        if (usable.empty())
            item->mesh.clear_points();
        else
            item->mesh.set_points(std::move(usable));
    }
}

// ---------------------------------------------------------------- masks

void HomePage::set_intensity_masks(std::vector<intensity_masks::IntensityMask> masks)
{
    _drive->set_intensity_masks(std::move(masks));
    // The engine hears the factors now, not at the next move: after a load this is what hands it
    // the show's dimming whatever the smoothing holds back.
    _emit_tracking();
}

// ---------------------------------------------------------------- panel events

void HomePage::_on_tracker_numbers_changed(const json::Value&)
{
    // The signal's payload is not read; the sync takes what it needs from elsewhere. It runs
    // before the publish so that listeners get the tracking data with the numbers already in line.
    _sync_tracker_numbers_compat();
    _emit_tracking();
}

void HomePage::_on_fixture_controls_changed(const json::Value& state_map)
{
    // Only the fixture shown in the panel is stored, even if the map holds more. With f1 shown and
    // a map of f1 and f2, `controls` changes for f1 alone. The calibration runtime and the
    // tracking settings below still receive the whole map, and the publish happens even when
    // nothing was stored.
    const json::Value shown = fixture_info_panel->fixture();
    const std::string id = shown.is_object() ? sections::fixture_id(shown) : std::string();
    auto& controls = _drive->state().selected_fixture_controls();
    if (!id.empty() && state_map.is_object() && state_map.contains(id))
        controls[id] = state_map[id];
    _emit_tracking();
    _calibration->show_fixture_values(state_map);
    tracking_settings->on_fixture_values_changed(state_map);
}

void HomePage::_on_fixture_controls_normalized(const json::Value& entries)
{
    if (!entries.is_object() || entries.empty())
        return;
    // Unlike `_on_fixture_controls_changed`, this takes over every entry, whichever fixture is
    // shown. The reserved size is an upper limit: 10 held and 40 incoming entries reserve 50,
    // though ids present in both need no new place.
    auto& controls = _drive->state().selected_fixture_controls();
    // Room made first: a load hands over an entry per patched fixture, and a growing map copies
    // every entry it holds each time it moves them.
    if (controls.is_object())
        controls.get_ref<json::Value::object_t&>().reserve(controls.size() + entries.size());
    // Entries with a known id are overwritten, and fixtures not named in the input keep their
    // controls.
    for (const auto& [id, entry] : entries.items())
        controls[id] = entry;
    // Published once after the loop, not per entry, so listeners see the finished set. Input that
    // is empty or not an object has returned earlier and publishes nothing.
    _emit_tracking();
}

void HomePage::_on_canvas_feed_selected(const std::string& zone_id) { _canvas_ctrl->select_feed(zone_id); }

void HomePage::enter_layout_edit()
{
    // Without a feed to draw there is nothing to arrange, so the request is ignored. Leaving the
    // mode has no such condition, so it also works after the last feed has gone.
    if (has_renderable_feeds())
        _canvas->set_layout_editing(true);
}

void HomePage::exit_layout_edit() { _canvas->set_layout_editing(false); }

// ---------------------------------------------------------------- QML and calibration window

std::vector<std::pair<std::string, QObject*>> HomePage::qml_context_properties() const
{
    // QML finds these objects by the given names, so a name changed here has to be changed in the
    // QML as well. The pointers are borrowed from the page's panels; the canvas runtime is exposed
    // itself, the others through their `bridge()`.
    return {{"homeCanvasBridge", canvas_runtime},
            {"homePresetsBridge", presets_panel->bridge()},
            {"homeTrackersBridge", trackers_panel->bridge()},
            {"homeTopologyBridge", topology_panel->bridge()},
            {"selectedFixtureBridge", fixture_info_panel->bridge()},
            {"trackingSettingsBridge", tracking_settings->bridge()}};
}

void HomePage::show_calibration_dialog() { _calibration->show_window(); }

void HomePage::shutdown_canvas()
{
    // The runtime shuts down while its callbacks are still set, and then the model is cut off from
    // it. The destructor empties the same callbacks again, so it does not depend on this having
    // been called.
    canvas_runtime->shutdown();
    _canvas->set_runtime_sink({});
    _canvas->set_tracker_positions_provider({});
}

}  // namespace bl::home
