// HomePage calibration sessions: while a position or beam session aims a fixture by hand, the
// fixture is held under "manual_calibration" and the tracker drive forgets it; at the end the
// ownership is rebuilt from the assignments. Also the calibration window's mesh clear, close and
// discarded mesh edit, and the beam session's jump to a position-calibrated point.

#include "ui/home/home_page.h"

#include "core/log.h"
#include "core/loose.h"

namespace bl::home {

namespace {

void clear_mesh_selection(HomeCanvasController& ctrl)
{
    if (HomeMeshProxy* mesh = ctrl.active_mesh())
        mesh->set_selected_index(-1);
}

}  // namespace

void HomePage::_connect_runtimes()
{
    auto guard = [](const char* what, auto fn) {
        return [what, fn](auto&&... args) {
            log::guarded(log::get_logger("ui.home.page"), what, [&] { fn(args...); });
        };
    };
    auto s = [](const QString& q) { return q.toStdString(); };
    TrackersHost* tp = trackers_panel;
    connect(tp, &TrackersHost::tracker_renamed, this, guard("tracker_renamed", [this, s](const QString& o, const QString& n) {
                _on_tracker_renamed(s(o), s(n));
            }));
    connect(tp, &TrackersHost::tracker_deleted, this,
            guard("tracker_deleted", [this, s](const QString& n) { _on_tracker_deleted(s(n)); }));
    connect(tp, &TrackersHost::tracker_color_changed, this, guard("tracker_color_changed", [this, s](const QString& n, const Rgb& c) {
                _on_tracker_color_changed(s(n), c);
            }));
    connect(tp, &TrackersHost::tracker_visibility_changed, this,
            guard("tracker_visibility_changed", [this, s](const QString& n, bool v) { _on_tracker_visibility_changed(s(n), v); }));

    PresetsHost* pp = presets_panel;
    connect(pp, &PresetsHost::snapshot_requested, this,
            guard("snapshot_requested", [this, s](const QString& n) { _on_snapshot_requested(s(n)); }));
    connect(pp, &PresetsHost::preset_applied, this, guard("preset_applied", [this, s](const QString& n) { _on_preset_applied(s(n)); }));
    connect(pp, &PresetsHost::preset_update_requested, this,
            guard("preset_update_requested", [this, s](const QString& n) { _on_preset_update_requested(s(n)); }));
    connect(pp, &PresetsHost::preset_renamed, this, guard("preset_renamed", [this, s](const QString& o, const QString& n) {
                _on_preset_renamed(s(o), s(n));
            }));
    connect(pp, &PresetsHost::preset_deleted, this, guard("preset_deleted", [this, s](const QString& n) { _on_preset_deleted(s(n)); }));
    connect(pp, &PresetsHost::preset_numbers_changed, this,
            guard("preset_numbers_changed", [this](const json::Value& n) { _on_preset_numbers_changed(n); }));
    connect(pp, &PresetsHost::preset_order_changed, this, guard("preset_order_changed", [this](const std::vector<std::string>& ids) {
                json::Value list = json::Value::array();
                for (const auto& id : ids)
                    list.push_back(id);
                _on_preset_order_changed(list);
            }));

    CalibrationHost* cp = calibration_panel;
    connect(cp, &CalibrationHost::calibration_started, this,
            guard("calibration_started", [this] { _on_position_calibration_started(); }));
    connect(cp, &CalibrationHost::calibration_stopped, this,
            guard("calibration_stopped", [this] { _on_position_calibration_stopped(); }));
    connect(cp, &CalibrationHost::mesh_cleared, this, guard("mesh_cleared", [this] { _on_mesh_reset(); }));
    connect(cp, &CalibrationHost::finished, this, guard("calibration finished", [this](int) { _on_calib_dialog_finished(); }));
    connect(cp, &CalibrationHost::restore_fixture_values, this,
            guard("restore_fixture_values", [this](int pan, int tilt) { _on_restore_calib_values(pan, tilt); }));

    TrackingSettingsHost* ts = tracking_settings;
    connect(ts, &TrackingSettingsHost::beam_calibration_started, this,
            guard("beam_calibration_started", [this] { _on_beam_calibration_started(); }));
    connect(ts, &TrackingSettingsHost::beam_calibration_stopped, this,
            guard("beam_calibration_stopped", [this] { _on_beam_calibration_stopped(); }));
    connect(ts, &TrackingSettingsHost::beam_dialog_opened, this, guard("beam_dialog_opened", [this] { _on_beam_dialog_opened(); }));
    connect(ts, &TrackingSettingsHost::beam_dialog_closed, this, guard("beam_dialog_closed", [this] { _on_beam_dialog_closed(); }));
    connect(ts, &TrackingSettingsHost::beam_restore_values_requested, this,
            guard("beam_restore_values_requested", [this](const json::Value& v) { _on_restore_beam_values(v); }));

    HomeCanvasModel* c = _canvas.get();
    connect(c, &HomeCanvasModel::feed_layout_changed, this, guard("feed_layout_changed", [this] { _on_feed_layout_changed(); }));
    connect(c, &HomeCanvasModel::feed_flip_changed, this, guard("feed_flip_changed", [this, s](const QString& z, bool h, bool v) {
                _on_feed_flip_changed(s(z), h, v);
            }));
    connect(c, &HomeCanvasModel::feed_reset_transform, this,
            guard("feed_reset_transform", [this, s](const QString& z) { _on_feed_reset_transform(s(z)); }));

    connect(_canvas_ctrl, &HomeCanvasController::mesh_point_selected, this,
            guard("mesh_point_selected", [this](const MeshPointSelection& sel) { _on_mesh_point_selected(sel.index()); }));
}

void HomePage::_suspend_tracker_drive_for_fixture(const std::string& fx_id)
{
    _drive->_suspend_tracker_drive_for_fixture(fx_id);
}

void HomePage::_on_position_calibration_started()
{
    _canvas_ctrl->set_position_calibration_active(true);
    clear_mesh_selection(*_canvas_ctrl);
    const std::string fx = calibration_panel->current_fixture_id();
    if (fx.empty())
        return;
    _position_session_fx = fx;
    _override_single_fixture_ownership(fx, OWNERSHIP_MANUAL_CALIBRATION);
    _suspend_tracker_drive_for_fixture(fx);
}

void HomePage::_on_beam_calibration_started()
{
    _canvas_ctrl->set_beam_calibration_active(true);
    clear_mesh_selection(*_canvas_ctrl);
    const std::string fx = tracking_settings->current_fixture_id();
    if (fx.empty())
        return;
    _beam_session_fx = fx;
    _override_single_fixture_ownership(fx, OWNERSHIP_MANUAL_CALIBRATION);
    _suspend_tracker_drive_for_fixture(fx);
}

void HomePage::_on_position_calibration_stopped()
{
    _canvas_ctrl->set_position_calibration_active(false);
    clear_mesh_selection(*_canvas_ctrl);
    _position_session_fx.clear();
    _save_calib_state();
    _rebuild_fixture_ownership();
    const std::string fx = calibration_panel->current_fixture_id();
    if (!fx.empty())
        _drive->state().smoothed_values.erase(fx);
    _drive->_snap_fixtures_to_trackers(true);
}

void HomePage::_on_beam_calibration_stopped()
{
    _canvas_ctrl->set_beam_calibration_active(false);
    clear_mesh_selection(*_canvas_ctrl);
    _beam_session_fx.clear();
    _rebuild_fixture_ownership();
}

void HomePage::_on_mesh_reset()
{
    if (HomeMeshProxy* mesh = _canvas_ctrl->active_mesh())
        mesh->clear_points();
    tracking_settings->set_mesh_points({});
    tracking_settings->clear_all_offsets();
    _save_calib_state();
}

void HomePage::_on_calib_dialog_finished()
{
    _save_calib_state();
    _canvas_ctrl->refresh_overlay_mode();
    clear_mesh_selection(*_canvas_ctrl);
    _canvas->deselect_all();
}

void HomePage::_on_mesh_point_selected(int index)
{
    if (!_canvas_ctrl->calibration_mode().beam_active() || index < 0)
        return;
    const json::Value fixture = fixture_info_panel->fixture();
    if (!fixture.is_object())
        return;
    const std::string id = loose::text_form(fixture.value("fixture_id", json::Value("")));
    if (id.empty())
        return;
    if (const auto values = calibration_panel->get_fixture_point_values(id, index))
        _on_restore_calib_values(values->first, values->second);
}

void HomePage::_restore_mesh_points_before_close(const std::vector<MeshPoint>& points)
{
    if (HomeMeshProxy* mesh = _canvas_ctrl->active_mesh())
        mesh->set_points(points);
    calibration_panel->set_mesh_points(points);
    tracking_settings->set_mesh_points(points);
}

void HomePage::_on_restore_calib_values(int pan, int tilt)
{
    fixture_info_panel->set_attr_values(json::Value{{"pan", pan}, {"tilt", tilt}});
}

void HomePage::_clear_zone_calibration(const std::string& zone_id)
{
    json::Value& zone = zone_by_id(zone_id);
    if (!zone.is_object())
        return;
    const bool loaded = _canvas_ctrl->last_calib_zone_id() == zone_id;
    if (loaded) {
        if (HomeMeshProxy* mesh = _canvas_ctrl->active_mesh())
            mesh->clear_points();
        calibration_panel->load_save_data(json::Value::object());
        tracking_settings->load_save_data(json::Value::object());
    }
    zone["calibration"] = json::Value::object();
    _drive->state().zone_transforms.erase(zone_id);
    if (loaded)
        _save_calib_state(zone_id);
    else
        _emit_tracking();
    emit _canvas->canvas_view_changed();
}

bool HomePage::_request_beam_feed_switch(const std::string& zone_id)
{
    if (tracking_settings->is_beam_calibrating()) {
        auto accept = [this, zone_id] {
            tracking_settings->abort_beam_calibration();
            _save_calib_state();
            _canvas->select_feed(zone_id);
            _canvas_ctrl->select_feed(zone_id);
        };
        if (tracking_settings->request_beam_feed_switch_guard(zone_id, accept, [] {}))
            return true;
    }
    if (tracking_settings->is_beam_calibrating())
        return false;
    _canvas->select_feed(zone_id);
    _canvas_ctrl->select_feed(zone_id);
    return true;
}

void HomePage::_on_beam_dialog_opened()
{
    _canvas->set_selection_highlight_suppressed(false);
    std::string zone = _canvas->selected_zone_id().toStdString();
    if (zone.empty())
        zone = _canvas_ctrl->last_calib_zone_id();
    if (zone.empty() && !_zones.empty() && _zones[0].is_object())
        zone = loose::text_form(_zones[0].value("id", json::Value("")));
    if (!zone.empty()) {
        if (zone != _canvas->selected_zone_id().toStdString())
            _canvas->select_feed(zone);
        _canvas_ctrl->select_feed(zone);
    }
    _canvas->set_calibration_mode(true);
}

void HomePage::_on_beam_dialog_closed()
{
    _canvas_ctrl->refresh_overlay_mode();
    clear_mesh_selection(*_canvas_ctrl);
    _canvas->set_selection_highlight_suppressed(true);
}

void HomePage::_on_restore_beam_values(const json::Value& values)
{
    if (!values.is_object())
        return;
    for (auto it = values.begin(); it != values.end(); ++it)
        fixture_info_panel->set_attr_values(json::Value{{it.key(), it.value()}});
}

json::Value HomePage::_current_attr_caps() const
{
    json::Value out = json::Value::object();
    const json::Value controls = fixture_info_panel->controls();
    if (!controls.is_object())
        return out;
    for (auto it = controls.begin(); it != controls.end(); ++it) {
        std::int64_t cap = 255;
        if (it->is_object() && it->contains("max")) {
            const auto v = loose::to_int((*it)["max"]);
            if (!v) {
                log::get_logger("ui.home.home_calibration_runtime").debug("Cannot parse attr cap for %r", it.key());
                continue;
            }
            cap = *v;
        }
        if (cap > 0)
            out[loose::lower(loose::strip_copy(it.key()))] = cap;
    }
    return out;
}

json::Value HomePage::_mode_attrs_for_fixture(const json::Value& fixture) const
{
    json::Value out = json::Value::array();
    if (!fixture.is_object())
        return out;
    const std::string type = loose::text_form(fixture.value("fixture_type_id", json::Value("")));
    const std::string mode_name = loose::text_form(fixture.value("mode_name", json::Value("Default")));
    const json::Value catalog = fixture_info_panel->catalog();
    const json::Value def = catalog.is_object() ? catalog.value(type, json::Value::object()) : json::Value::object();
    const json::Value modes = def.is_object() ? def.value("modes", json::Value::array()) : json::Value::array();
    if (!modes.is_array() || modes.empty())
        return out;
    const json::Value* mode = nullptr;
    for (const auto& m : modes)
        if (m.is_object() && loose::text_form(m.value("name", json::Value("Default"))) == mode_name) {
            mode = &m;
            break;
        }
    if (!mode && modes[0].is_object())
        mode = &modes[0];
    if (!mode)
        return out;
    const json::Value attrs = mode->value("attributes", json::Value::array());
    if (attrs.is_array())
        for (const auto& a : attrs)
            if (a.is_object() && ((a.contains("coarse") && a["coarse"].is_number_integer()) ||
                                  (a.contains("fine") && a["fine"].is_number_integer())))
                out.push_back(a);
    return out;
}

}  // namespace bl::home
