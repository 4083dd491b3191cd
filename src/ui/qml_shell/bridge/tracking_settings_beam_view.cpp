/*
 * Keeps one JSON calibration record per fixture id and works out each fixture's status from it.
 * set_active_fixture chooses the fixture that set_mode then edits, and set_mesh_points sets how
 * many points a status counts. Loaded data is taken in without checking its entries, so the
 * readers go through entry_of and beam_mode, which treat a malformed record as absent and an
 * unknown mode as off. A changed mesh empties the recorded values of every fixture, so saved data
 * has to be loaded after its mesh is set, as TrackingSettingsBridge does.
 */
#include "ui/qml_shell/bridge/tracking_settings_beam_view.h"

#include "core/log.h"
#include "core/loose.h"

#include <cmath>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_tracking_settings_bridge"); }

// The attributes a mesh point must hold to count as done in this mode. The empty list for off or
// unknown text also tells get_beam_status to count nothing.
std::vector<std::string_view> mode_attributes(std::string_view mode)
{
    if (mode == BEAM_IRIS)
        return {"iris"};
    if (mode == BEAM_ZOOM)
        return {"zoom"};
    if (mode == BEAM_ZOOM_FOCUS)
        return {"zoom", "focus"};
    return {};
}

// The result points into data, so it must not be used after an entry is added to or removed from
// that map.
const json::Value* entry_of(const json::Value& data, const std::string& fx_id)
{
    if (!data.is_object())
        return nullptr;
    const auto it = data.find(fx_id);
    return it != data.end() && it->is_object() ? &*it : nullptr;
}

bool same_mesh(const std::vector<home::MeshPoint>& a, const std::vector<home::MeshPoint>& b)
{
    if (a.size() != b.size())
        return false;
    // The tests are negated so that a NaN coordinate counts as a difference. A shift from 0.5 to
    // 0.5000005 is still the same mesh, one to 0.50001 is not. Order matters, since recorded
    // values are keyed by point index.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::abs(a[i].first - b[i].first) <= 1e-6) || !(std::abs(a[i].second - b[i].second) <= 1e-6))
            return false;
    return true;
}

}  // namespace

std::string beam_mode(const json::Value& stored)
{
    const std::string mode = stored.is_string() ? loose::lower(loose::strip(stored.get_ref<const std::string&>())) : "";
    for (std::string_view known : {BEAM_IRIS, BEAM_ZOOM, BEAM_ZOOM_FOCUS})
        if (mode == known)
            return mode;
    return std::string(BEAM_OFF);
}

json::Value beam_attr_caps(const json::Value& attr_caps)
{
    json::Value caps = json::Value::object();
    if (attr_caps.is_object())
        for (auto it = attr_caps.begin(); it != attr_caps.end(); ++it) {
            const auto v = loose::to_int(it.value());
            if (!v) {
                logger().debug("Cannot parse attr cap for %r: %r", it.key(), it.value());
                continue;
            }
            // A cap of zero or less is left out, so set_mode treats it as unknown. Keys that
            // become equal once trimmed and lower-cased share one entry, and the last one read
            // wins.
            if (*v > 0)
                caps[loose::lower(loose::strip(it.key()))] = *v;
        }
    return caps;
}

BeamCalibrationView::Status BasicBeamCalibrationView::get_beam_status(const std::string& fx_id) const
{
    Status status;
    const json::Value* entry = entry_of(_data, fx_id);
    if (!entry)
        return status;
    status.mode = beam_mode(entry->value("mode", json::Value()));
    status.enabled = status.mode != BEAM_OFF;
    status.total = static_cast<int>(_mesh.size());
    status.completed = loose::member_truthy(*entry, "completed", false);
    const auto attrs = mode_attributes(status.mode);
    const json::Value* calib = entry->contains("calib_data") ? &(*entry)["calib_data"] : nullptr;
    // Points are keyed by their decimal index, and only indexes below the mesh size are looked at.
    // With four mesh points in zoom and focus mode, point "0" holding both attributes and point
    // "1" holding only zoom, done is 1 of 4. Without the check for empty attrs, every recorded
    // point would count as done while the mode is off.
    if (calib && calib->is_object() && !attrs.empty())
        for (int i = 0; i < status.total; ++i) {
            const auto point = calib->find(std::to_string(i));
            if (point == calib->end() || !point->is_object())
                continue;
            bool all = true;
            for (std::string_view attr : attrs)
                all = all && point->contains(attr);
            status.done += all ? 1 : 0;
        }
    return status;
}

void BasicBeamCalibrationView::set_active_fixture(const std::string& fx_id, const std::string& fx_name,
                                                  const json::Value& attr_caps)
{
    _fx_id = fx_id;
    _fx_name = fx_name.empty() ? fx_id : fx_name;
    _attr_caps = beam_attr_caps(attr_caps);
    emit selected_point_changed(-1);
}

void BasicBeamCalibrationView::set_mode(const std::string& mode)
{
    if (_fx_id.empty())
        return;
    const std::string next = beam_mode(json::Value(mode));
    const json::Value* existing = entry_of(_data, _fx_id);
    const std::string stored = existing ? beam_mode(existing->value("mode", json::Value())) : std::string(BEAM_OFF);
    // Compared after both sides are normalised, so choosing the current mode again never wipes
    // recorded values.
    if (next == stored)
        return;
    if (!_data.is_object())
        _data = json::Value::object();
    // Adds a null member for a new fixture, which the next check turns into a full record. The
    // pointer in existing must not be used from here on.
    json::Value& entry = _data[_fx_id];
    if (!entry.is_object())
        entry = json::Value{{"mode", BEAM_OFF},
                            {"attr_max", json::Value::object()},
                            {"calib_data", json::Value::object()},
                            {"completed", false}};
    // Values recorded for one set of attributes mean nothing for another.
    if (stored != BEAM_OFF && next != BEAM_OFF) {
        // A switch to or from off does not come here, so turning a fixture off keeps its recorded
        // values.
        entry["calib_data"] = json::Value::object();
        entry["completed"] = false;
    }
    entry["mode"] = next;
    emit selected_point_changed(-1);
    if (!entry["attr_max"].is_object())
        entry["attr_max"] = json::Value::object();
    json::Value& max = entry["attr_max"];
    // A cap of the active fixture replaces the stored maximum, a stored maximum is kept when there
    // is no cap, and 255 is the last resort. With a zoom cap of 200 and a stored focus maximum of
    // 180, the result is zoom 200 and focus 180.
    for (std::string_view attr : mode_attributes(next)) {
        const std::string key(attr);
        if (_attr_caps.contains(key))
            max[key] = _attr_caps[key];
        else if (!max.contains(key))
            max[key] = 255;
    }
}

void BasicBeamCalibrationView::set_mesh_points(const std::vector<home::MeshPoint>& points)
{
    if (!same_mesh(points, _mesh))
        clear_beam_data();
    _mesh = points;
}

void BasicBeamCalibrationView::open_for_fixture()
{
    if (_fx_id.empty())
        return;
    logger().info("Beam calibration is not available yet; nothing opened for %s", _fx_name);
}

void BasicBeamCalibrationView::clear_beam_data()
{
    if (!_data.is_object())
        return;
    // Only members already present are reset, so no record grows; mode and attr_max stay as they
    // are.
    for (auto& entry : _data)
        if (entry.is_object()) {
            if (entry.contains("calib_data"))
                entry["calib_data"] = json::Value::object();
            if (entry.contains("completed"))
                entry["completed"] = false;
        }
}

void BasicBeamCalibrationView::load_save_data(const json::Value& data)
{
    _data = data.is_object() ? data : json::Value::object();
}

std::unique_ptr<BeamCalibrationView> make_beam_calibration_view()
{
    return std::make_unique<BasicBeamCalibrationView>();
}

}  // namespace bl
