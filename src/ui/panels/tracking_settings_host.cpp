/*
 * Passes the home page's calls down to one TrackingSettingsBridge and the bridge's signals back
 * up. A call runs straight through and returns the bridge's answer, while changes come back
 * through the signal connections made in the constructor. The bridge pointer is the only state
 * added here, so two readers of the host see the same data as QML does. Mesh points and offset
 * values are the two arguments rewrapped on the way, because the bridge takes them as JSON.
 */
#include "ui/panels/tracking_settings_host.h"

#include "ui/panels/tracking_settings_bridge.h"

namespace bl {

// The bridge gets this host as its QObject parent, which deletes it; the raw pointer must not be
// deleted by hand. Anything the bridge emits while being constructed is not relayed, since the
// connections follow.
QmlHomeTrackingSettingsHost::QmlHomeTrackingSettingsHost(const BeamCalibrationViewMaker& make_beam_view,
                                                         QObject* parent)
    : home::TrackingSettingsHost(parent), _bridge(new TrackingSettingsBridge(make_beam_view, this))
{
    using B = TrackingSettingsBridge;
    using H = QmlHomeTrackingSettingsHost;
    // Signal is connected to signal, so no slot body is needed. The bridge's underscore signals
    // are left out: they are the notifiers of its QML properties.
    connect(_bridge, &B::offsetsChanged, this, &H::offsets_changed);
    connect(_bridge, &B::globalSettingsChanged, this, &H::global_settings_changed);
    connect(_bridge, &B::beamCalibrationStarted, this, &H::beam_calibration_started);
    connect(_bridge, &B::beamCalibrationStopped, this, &H::beam_calibration_stopped);
    connect(_bridge, &B::beamRestoreValuesRequested, this, &H::beam_restore_values_requested);
    connect(_bridge, &B::beamPointSelectionRequested, this, &H::beam_point_selection_requested);
    connect(_bridge, &B::beamDialogOpened, this, &H::beam_dialog_opened);
    connect(_bridge, &B::beamDialogClosed, this, &H::beam_dialog_closed);
}

// The conversion to QObject needs the bridge's full definition, which the host's header only
// forward-declares. Ownership stays with the host.
QObject* QmlHomeTrackingSettingsHost::bridge() const { return _bridge; }

std::string QmlHomeTrackingSettingsHost::current_fixture_id() const { return _bridge->current_fixture_id(); }

void QmlHomeTrackingSettingsHost::set_current_fixture(const std::string& fx_id, const std::string& fx_name,
                                                      const json::Value& attr_caps)
{
    _bridge->set_current_fixture(fx_id, fx_name, attr_caps);
}

void QmlHomeTrackingSettingsHost::set_mesh_points(const std::vector<home::MeshPoint>& points)
{
    // Points (0.25, 0.5) and (1, 0) become [[0.25, 0.5], [1, 0]]. Each entry has two elements, so
    // the bridge's skipping of short entries drops none and indexes stay aligned. No points give
    // an empty array, not null.
    json::Value list = json::Value::array();
    for (const auto& [x, y] : points)
        list.push_back(json::Value::array({x, y}));
    _bridge->set_mesh_points(list);
}

// Returns a copy of the bridge's list, which stays valid when the mesh is next replaced.
std::vector<home::MeshPoint> QmlHomeTrackingSettingsHost::mesh_points() const { return _bridge->mesh_points(); }

void QmlHomeTrackingSettingsHost::on_fixture_values_changed(const json::Value& state_map)
{
    _bridge->on_fixture_values_changed(state_map);
}

void QmlHomeTrackingSettingsHost::on_beam_point_clicked(int index) { _bridge->on_beam_point_clicked(index); }
bool QmlHomeTrackingSettingsHost::is_beam_calibrating() const { return _bridge->is_beam_calibrating(); }
bool QmlHomeTrackingSettingsHost::is_beam_dialog_visible() const { return _bridge->is_beam_dialog_visible(); }
void QmlHomeTrackingSettingsHost::abort_beam_calibration() { _bridge->abort_beam_calibration(); }

bool QmlHomeTrackingSettingsHost::request_beam_feed_switch_guard(const std::string& zone_id,
                                                                 std::function<void()> on_accept,
                                                                 std::function<void()> on_cancel)
{
    return _bridge->request_beam_feed_switch_guard(zone_id, std::move(on_accept), std::move(on_cancel));
}

void QmlHomeTrackingSettingsHost::set_active_zone(const std::string& zone_name) { _bridge->set_active_zone(zone_name); }

json::Value QmlHomeTrackingSettingsHost::evaluate_beam_values(const std::string& fx_id, double nx, double ny) const
{
    return _bridge->evaluate_beam_values(fx_id, nx, ny);
}

void QmlHomeTrackingSettingsHost::evaluate_beam_values_into(const std::string& fx_id, double nx, double ny,
                                                            json::Value& out) const
{
    _bridge->evaluate_beam_values_into(fx_id, nx, ny, out);
}

bool QmlHomeTrackingSettingsHost::has_beam_calibration(const std::string& fx_id) const
{
    return _bridge->has_beam_calibration(fx_id);
}

json::Value QmlHomeTrackingSettingsHost::get_fixture_offsets() const { return _bridge->get_fixture_offsets(); }
std::shared_ptr<const json::Value> QmlHomeTrackingSettingsHost::fixture_offsets_snapshot() const
{
    // Shares the bridge's pointer instead of copying the map. A holder keeps the old offsets after
    // a write, so ask again to see new ones.
    return _bridge->fixture_offsets_snapshot();
}

bool QmlHomeTrackingSettingsHost::set_external_fixture_offset(const std::string& fx_id, const std::string& offset,
                                                              std::int64_t value)
{
    // The full 64-bit value reaches the bridge's clamp unnarrowed: 4000 is stored as 2500, and
    // sending 4000 again returns false.
    return _bridge->set_external_fixture_offset(fx_id, offset, json::Value(value));
}

json::Value QmlHomeTrackingSettingsHost::get_global_settings() const { return _bridge->get_global_settings(); }
std::uint64_t QmlHomeTrackingSettingsHost::global_settings_version() const
{
    return _bridge->global_settings_version();
}
std::uint64_t QmlHomeTrackingSettingsHost::beam_calibration_version() const
{
    return _bridge->beam_calibration_version();
}

bool QmlHomeTrackingSettingsHost::get_mask_enabled(const std::string& fx_id) const
{
    return _bridge->get_mask_enabled(fx_id);
}
void QmlHomeTrackingSettingsHost::clear_all_offsets() { _bridge->clear_all_offsets(); }
json::Value QmlHomeTrackingSettingsHost::get_save_data() const { return _bridge->get_save_data(); }
// A DataError from unreadable data passes through to the caller.
void QmlHomeTrackingSettingsHost::load_save_data(const json::Value& data) { _bridge->load_save_data(data); }
// Yields the same map as get_save_data, global settings included; load_zone leaves that part
// unapplied.
json::Value QmlHomeTrackingSettingsHost::save_zone() const { return _bridge->save_zone(); }
void QmlHomeTrackingSettingsHost::load_zone(const json::Value& data) { _bridge->load_zone(data); }

}  // namespace bl
