// HomePage: construction, wiring of the panels and the canvas, zones, ownership and the panel
// events that reach the page before the full runtimes exist.

#include "ui/home/home_page.h"

#include "core/log.h"
#include "core/loose.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace bl::home {

namespace {

log::Logger& logger() { return log::get_logger("ui.home.page"); }

std::string qs(const QString& s) { return s.toStdString(); }

}  // namespace

// The drive announces through the page's Qt signals.
struct HomePage::DriveSignals final : TrackerDriveSignals {
    HomePage& page;
    explicit DriveSignals(HomePage& p) : page(p) {}
    void tracking_changed(const json::Value& tracking) override { emit page.tracking_changed(tracking); }
    void rise_offsets_changed() override { emit page.rise_offsets_changed(); }
};

HomePage::HomePage(QObject* parent, std::unique_ptr<PanelHostFactory> hosts)
    : QObject(parent),
      _hosts(hosts ? std::move(hosts) : make_basic_panel_host_factory()),
      _tracker_names(std::make_shared<const std::vector<std::string>>())
{
    _init_qml_home_runtime();
    _connect_panels();
    _connect_runtimes();
    _drive->_sync_rise_sensitivity();
    _drive->_sync_xy_sensitivity();
}

HomePage::~HomePage()
{
    // The controller and the drive refer to the canvas model, which has no Qt parent.
    delete _canvas_ctrl;
    _canvas_ctrl = nullptr;
    _drive.reset();
    if (_canvas) {
        _canvas->set_runtime_sink({});
        _canvas->set_tracker_positions_provider({});
    }
}

void HomePage::_init_qml_home_runtime()
{
    _canvas = std::make_unique<HomeCanvasModel>();
    presets_panel = _hosts->make_presets(this);
    trackers_panel = _hosts->make_trackers(this);
    fixture_info_panel = _hosts->make_selected_fixture(this);
    tracking_settings = _hosts->make_tracking_settings(this);
    topology_panel = _hosts->make_topology(this);
    _build_calib_panel();
    _build_canvas_ctrl();

    _drive_signals = std::make_unique<DriveSignals>(*this);
    TrackerDrivePorts ports;
    ports.canvas = _canvas.get();
    ports.tracking_settings = tracking_settings;
    ports.trackers_panel = trackers_panel;
    ports.fixture_info_panel = fixture_info_panel;
    ports.calibration_panel = calibration_panel;
    ports.page_signals = _drive_signals.get();
    _drive = std::make_unique<TrackerDrive>(std::move(ports), this);

    canvas_runtime = _hosts->make_canvas_runtime(this);
    CanvasRuntimeHost* runtime = canvas_runtime;
    _canvas->set_runtime_sink([runtime](const std::string& kind, const json::Value& args) {
        runtime->apply_runtime_event(kind, args);
    });
    _canvas->set_tracker_positions_provider([runtime] { return runtime->get_tracker_positions(); });
}

void HomePage::_build_calib_panel() { calibration_panel = _hosts->make_calibration(this); }

void HomePage::_build_canvas_ctrl()
{
    _canvas_ctrl = new HomeCanvasController(
        *_canvas, *calibration_panel, *calibration_panel, *tracking_settings,
        [this](const std::optional<std::string>& zone_id) { _save_calib_state(zone_id); },
        [this] { return _zones; }, this);
}

void HomePage::_connect_panels()
{
    // Every handler runs guarded: nothing thrown may cross a signal emission.
    auto guard = [](const char* what, auto fn) {
        return [what, fn](auto&&... args) { log::guarded(logger(), what, [&] { fn(args...); }); };
    };
    auto* tp = trackers_panel;
    connect(tp, &TrackersHost::trackers_changed, this,
            guard("trackers_changed", [this](const std::vector<std::string>& t) { _on_trackers_changed(t); }));
    connect(tp, &TrackersHost::tracker_numbers_changed, this,
            guard("tracker_numbers_changed", [this](const json::Value& n) { _on_tracker_numbers_changed(n); }));
    connect(topology_panel, &TopologyHost::assignments_changed, this,
            guard("assignments_changed", [this](const json::Value& a) { _on_assignments_changed(a); }));
    connect(topology_panel, &TopologyHost::selected_fixture_changed, this,
            guard("selected_fixture_changed", [this](const json::Value& f) { _on_topology_fixture_selected(f); }));
    connect(topology_panel, &TopologyHost::layout_positions_changed, this,
            guard("layout_positions_changed", [this](const json::Value& l) { _on_topology_layout_positions_changed(l); }));
    connect(fixture_info_panel, &SelectedFixtureHost::state_changed, this,
            guard("fixture state_changed", [this](const json::Value& s) { _on_fixture_controls_changed(s); }));

    HomeCanvasModel* c = _canvas.get();
    connect(c, &HomeCanvasModel::tracker_moved, this, guard("tracker_moved", [this](const QString& n, double x, double y) {
                _drive->_on_tracker_moved(qs(n), x, y);
            }));
    connect(c, &HomeCanvasModel::tracker_rise_changed, this,
            guard("tracker_rise_changed", [this](const QString& n, int d) { _drive->_on_tracker_rise_changed(qs(n), d); }));
    connect(c, &HomeCanvasModel::tracker_rise_reset, this,
            guard("tracker_rise_reset", [this](const QString& n) { _drive->_on_tracker_rise_reset(qs(n)); }));
    connect(c, &HomeCanvasModel::feed_selected, this,
            guard("feed_selected", [this](const QString& z) { _on_canvas_feed_selected(qs(z)); }));
    connect(c, &HomeCanvasModel::layout_editing_finished, this, guard("layout_editing_finished", [this] { exit_layout_edit(); }));

    connect(calibration_panel, &CalibrationHost::calibration_data_changed, this,
            guard("calibration_data_changed", [this] { _save_calib_state(); }));

    // Order matters: re-drive first, then store the state the re-drive produced.
    TrackingSettingsHost* ts = tracking_settings;
    connect(ts, &TrackingSettingsHost::offsets_changed, this,
            guard("offsets_changed/snap", [this] { _drive->_snap_fixtures_to_trackers(true); }));
    connect(ts, &TrackingSettingsHost::offsets_changed, this, guard("offsets_changed/save", [this] { _save_calib_state(); }));
    connect(ts, &TrackingSettingsHost::global_settings_changed, this,
            guard("global_settings_changed/snap", [this] { _drive->_snap_fixtures_to_trackers(false); }));
    connect(ts, &TrackingSettingsHost::global_settings_changed, this,
            guard("global_settings_changed/save", [this] { _save_calib_state(); }));
    connect(ts, &TrackingSettingsHost::global_settings_changed, this,
            guard("global_settings_changed/rise", [this] { _drive->_sync_rise_sensitivity(); }));
    connect(ts, &TrackingSettingsHost::global_settings_changed, this,
            guard("global_settings_changed/xy", [this] { _drive->_sync_xy_sensitivity(); }));
}

// ---------------------------------------------------------------- engine

void HomePage::set_dmx_engine(HomePageEngine* engine)
{
    _dmx_engine = engine;
    _drive->set_engine(engine);
}

// ---------------------------------------------------------------- tracker names snapshot

void HomePage::_publish_tracker_names()
{
    auto names = std::make_shared<std::vector<std::string>>();
    const json::Value& trackers = tracking()["trackers"];
    if (trackers.is_array())
        for (const auto& t : trackers) {
            std::string text = loose::text_form(t);
            if (!loose::strip(text).empty())
                names->push_back(std::move(text));
        }
    std::lock_guard lock(_tracker_names_mutex);
    _tracker_names = std::move(names);
}

std::vector<std::string> HomePage::tracker_names() const
{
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
    static json::Value none;
    for (auto& z : _zones)
        if (z.is_object() && loose::text_form(z.value("id", json::Value(""))) == zone_id)
            return z;
    none = json::Value();
    return none;
}

void HomePage::_rebuild_zone_transforms(const std::string& zone_id)
{
    auto& transforms = _drive->state().zone_transforms;
    const json::Value& zone = zone_by_id(zone_id);
    if (!zone.is_object())
        return;
    auto it = zone.find("calibration");
    if (it == zone.end() || !it->is_object() || it->empty()) {
        transforms.erase(zone_id);
        return;
    }
    // Points whose coordinates cannot be read are skipped, as the canvas mesh skips them, so that
    // one bad entry does not stop a zone load half-way.
    json::Value cal = *it;
    if (auto pts = cal.find("mesh_points"); pts != cal.end() && pts->is_array()) {
        json::Value kept = json::Value::array();
        for (const auto& p : *pts) {
            if (!p.is_array() || p.size() < 2)
                continue;
            const auto x = loose::to_float(p[0]);
            const auto y = loose::to_float(p[1]);
            if (x && y && std::isfinite(*x) && std::isfinite(*y))
                kept.push_back(json::Value::array({*x, *y}));
        }
        *pts = std::move(kept);
    }
    transforms.set(zone_id, calibration::compute_transforms_from_calib_data(cal));
}

void HomePage::set_zones(const json::Value& zones, bool from_project_load)
{
    const std::string last_id = _canvas_ctrl->last_calib_zone_id();
    if (!last_id.empty() && !from_project_load)
        _save_calib_state(last_id);
    _canvas->set_mesh_edit_active(false);
    _canvas->deselect_all();
    std::set<std::string> ids;
    if (zones.is_array())
        for (const auto& z : zones)
            ids.insert(z.is_object() ? loose::text_form(z.value("id", json::Value(""))) : std::string());
    _canvas_ctrl->prepare_for_zone_reload(ids);
    _zones = zones.is_array() ? zones : json::Value::array();
    _canonicalize_zones_for_project();
    _drive->state().zone_transforms.clear();
    for (const auto& z : _zones)
        if (z.is_object())
            _rebuild_zone_transforms(loose::text_form(z.value("id", json::Value(""))));
    _canvas->set_zones(_zones);
    _prime_canvas_meshes_from_zones();
    _restore_persistent_mesh_context(last_id, ids);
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
        HomeFeedItem* item = _canvas->get_feed_item(loose::text_form(z.value("id", json::Value(""))));
        if (!item)
            continue;
        const json::Value cal = z.value("calibration", json::Value::object());
        const json::Value pts = cal.is_object() ? cal.value("mesh_points", json::Value::array()) : json::Value::array();
        // A point whose coordinates cannot be read is skipped: one bad entry must not stop the load.
        std::vector<MeshPoint> usable;
        if (pts.is_array())
            for (const auto& p : pts) {
                if (!p.is_array() || p.size() < 2)
                    continue;
                const auto x = loose::to_float(p[0]);
                const auto y = loose::to_float(p[1]);
                if (x && y && std::isfinite(*x) && std::isfinite(*y))
                    usable.emplace_back(*x, *y);
            }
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
    // The old attenuation no longer holds: the engine hears so now, not at the next move.
    tracking()["mask_attenuation"] = json::Value::object();
    _emit_tracking();
}

// ---------------------------------------------------------------- calibration state

void HomePage::_save_calib_state(const std::optional<std::string>& target_zone_id)
{
    if (HomeMeshProxy* mesh = _canvas_ctrl->active_mesh()) {
        const auto pts = mesh->get_points();
        tracking_settings->set_mesh_points(pts);
        if (!calibration_panel->has_mesh_points())
            calibration_panel->set_mesh_points(pts);
    }
    json::Value cal = calibration_panel->get_save_data();
    const json::Value extra = tracking_settings->get_save_data();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        cal[it.key()] = it.value();
    json::Value positions = json::Value::object();
    for (const auto& [name, pos] : _canvas->get_tracker_positions())
        positions[name] = json::Value::array({pos.first, pos.second});
    cal["tracker_positions"] = std::move(positions);
    tracking()["calibration"] = cal;

    std::string target = target_zone_id.value_or("");
    if (target.empty())
        target = qs(_canvas->selected_zone_id());
    if (target.empty())
        target = _canvas_ctrl->last_calib_zone_id();
    if (target.empty() && _zones.size() == 1 && _zones[0].is_object())
        target = loose::text_form(_zones[0].value("id", json::Value("")));
    json::Value& zone = zone_by_id(target);
    if (zone.is_object()) {
        zone["calibration"] = std::move(cal);
        _rebuild_zone_transforms(target);
    }
    _emit_tracking();
}

// ---------------------------------------------------------------- panel events

void HomePage::_on_tracker_numbers_changed(const json::Value&)
{
    _sync_tracker_numbers_compat();
    _emit_tracking();
}

void HomePage::_on_fixture_controls_changed(const json::Value& state_map)
{
    const json::Value shown = fixture_info_panel->fixture();
    const std::string id = shown.is_object() ? loose::text_form(shown.value("fixture_id", json::Value(""))) : std::string();
    auto& controls = _drive->state().selected_fixture_controls;
    if (!id.empty() && state_map.is_object() && state_map.contains(id))
        controls[id] = state_map[id];
    tracking()["fixture_controls"] = controls;
    _emit_tracking();
    _notify_calib_panel_values(state_map);
    tracking_settings->on_fixture_values_changed(state_map);
}

void HomePage::_notify_calib_panel_values(const json::Value& state_map)
{
    const json::Value shown = fixture_info_panel->fixture();
    if (!shown.is_object())
        return;
    const std::string id = loose::text_form(shown.value("fixture_id", json::Value("")));
    json::Value attrs = json::Value::object();
    if (state_map.is_object() && state_map.contains(id) && state_map[id].is_object())
        attrs = state_map[id].value("attrs", json::Value::object());
    auto value_of = [&](const char* attr) -> int {
        if (!attrs.is_object() || !attrs.contains(attr) || !attrs[attr].is_object())
            return 0;
        return static_cast<int>(loose::to_int_or(attrs[attr].value("value", json::Value(0)), 0));
    };
    calibration_panel->on_fixture_values_changed(value_of("pan"), value_of("tilt"));
}

void HomePage::_on_canvas_feed_selected(const std::string& zone_id) { _canvas_ctrl->select_feed(zone_id); }

void HomePage::enter_layout_edit()
{
    if (has_renderable_feeds())
        _canvas->set_layout_editing(true);
}

void HomePage::exit_layout_edit() { _canvas->set_layout_editing(false); }

// ---------------------------------------------------------------- QML and calibration window

std::vector<std::pair<std::string, QObject*>> HomePage::qml_context_properties() const
{
    return {{"homeCanvasBridge", canvas_runtime},
            {"homePresetsBridge", presets_panel->bridge()},
            {"homeTrackersBridge", trackers_panel->bridge()},
            {"homeTopologyBridge", topology_panel->bridge()},
            {"selectedFixtureBridge", fixture_info_panel->bridge()},
            {"trackingSettingsBridge", tracking_settings->bridge()}};
}

void HomePage::show_calibration_dialog()
{
    std::string candidate = qs(_canvas->selected_zone_id());
    if (candidate.empty()) {
        if (!_canvas_ctrl->last_calib_zone_id().empty()) {
            candidate = _canvas_ctrl->last_calib_zone_id();
            _canvas->select_feed(candidate);
        } else if (_zones.size() == 1 && _zones[0].is_object()) {
            candidate = loose::text_form(_zones[0].value("id", json::Value("")));
            _canvas->select_feed(candidate);
        }
    }
    if (!candidate.empty())
        _canvas_ctrl->select_feed(candidate);
    _ensure_calibration_fixture_context();
    _canvas->set_calibration_mode(true);
    calibration_panel->show_window();
    HomeCanvasModel* c = _canvas.get();
    QTimer::singleShot(0, this, [c] { emit c->canvas_view_changed(); });
}

void HomePage::shutdown_canvas()
{
    canvas_runtime->shutdown();
    _canvas->set_runtime_sink({});
    _canvas->set_tracker_positions_provider({});
}

}  // namespace bl::home
