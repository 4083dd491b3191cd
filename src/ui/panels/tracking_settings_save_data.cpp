// TrackingSettingsBridge: the save data and the mesh points. A load reads the whole record into a
// staged copy first and applies it only once everything has been read, so a record that fails
// half-way leaves the panel, the tracker drive and the beam window as they were.

#include "ui/panels/tracking_settings_bridge.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/drive/calibration_state.h"
#include "ui/shell/beam_calibration_view.h"

#include <cmath>
#include <limits>
#include <optional>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_tracking_settings_bridge"); }

bool fits_int(double v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

// A whole number that fits the panel's int.
std::optional<int> whole(const json::Value& v)
{
    const auto n = loose::to_int(v);
    if (!n || !fits_int(static_cast<double>(*n)))
        return std::nullopt;
    return static_cast<int>(*n);
}

// Seconds or a factor, back to the tenths or percent the panel edits: the product rounded to the
// nearest whole number, a tie to the even one (0.25 s -> 2, 0.35 s -> 4).
std::optional<int> scaled(const json::Value& v, double factor)
{
    const auto r = loose::to_float(v);
    if (!r)
        return std::nullopt;
    const double x = *r * factor;
    if (!std::isfinite(x))
        return std::nullopt;
    const double down = std::floor(x);
    const double rest = x - down;
    const double rounded = rest > 0.5 ? down + 1 : rest < 0.5 ? down : (std::fmod(down, 2.0) == 0.0 ? down : down + 1);
    if (!fits_int(rounded))
        return std::nullopt;
    return static_cast<int>(rounded);
}

// A member that counts as absent when it is missing, null, false, 0 or empty.
json::Value given(const json::Value& data, std::string_view key)
{
    const auto it = data.find(key);
    return it != data.end() && loose::truthy(*it) ? *it : json::Value();
}

// The points of a list: entries of at least two numbers, others skipped; a map or a text holds no
// list entries. Anything else, and an entry whose x or y is no number, is refused.
std::vector<home::MeshPoint> mesh_from(const json::Value& points)
{
    if (points.is_object() || points.is_string())
        return {};
    return home::read_mesh_points(points, home::PointRule::SkipNonLists);
}

// One fixture's offsets as stored: the offsets as whole steps (not clamped: the drive keeps its own
// bounds), the mask flag as a flag; other members kept as they are.
json::Value offsets_entry(const std::string& fx_id, const json::Value& raw)
{
    if (!raw.is_object())
        throw DataError("Offsets of fixture '" + fx_id + "' are not a map: " + loose::repr(raw));
    json::Value entry = raw;
    for (const std::string_view key : {sections::PAN_OFFSET, sections::TILT_OFFSET}) {
        const auto it = entry.find(key);
        if (it == entry.end())
            continue;
        if (const auto n = loose::to_int(*it)) {
            *it = *n;
        } else {
            logger().debug("Cannot parse %s of fixture %r: %r", key, fx_id, *it);
            entry.erase(it);
        }
    }
    if (const auto it = entry.find("mask_enabled"); it != entry.end())
        *it = loose::truthy(*it);
    return entry;
}

}  // namespace

void TrackingSettingsBridge::set_mesh_points(const json::Value& points)
{
    std::vector<home::MeshPoint> mesh = mesh_from(points);
    _mesh_points = mesh;
    _beam_dlg->set_mesh_points(mesh);
    _refresh_beam_summary();
}

json::Value TrackingSettingsBridge::get_save_data() const
{
    return json::Value{{sections::FIXTURE_OFFSETS, _fixture_offsets},
                       {sections::GLOBAL_SETTINGS, get_global_settings()},
                       {sections::BEAM_COMPENSATION, _beam_dlg->get_save_data()}};
}

TrackingSettingsBridge::Staged TrackingSettingsBridge::_stage(const json::Value& data) const
{
    if (!data.is_object())
        throw DataError("Tracking settings are not a map: " + loose::repr(data));
    Staged staged;
    staged.offsets = json::Value::object();
    // Read in place and taken into a map with room made first: a show holds an entry per fixture.
    const auto offsets = data.find(sections::FIXTURE_OFFSETS);
    if (offsets != data.end() && loose::truthy(*offsets)) {
        if (!offsets->is_object())
            throw DataError("Fixture offsets are not a map: " + loose::repr(*offsets));
        staged.offsets.get_ref<json::Value::object_t&>().reserve(offsets->size());
        for (auto it = offsets->begin(); it != offsets->end(); ++it)
            staged.offsets[it.key()] = offsets_entry(it.key(), it.value());
    }
    staged.mesh = mesh_from(given(data, sections::MESH_POINTS));
    staged.beam = given(data, sections::BEAM_COMPENSATION);
    return staged;
}

TrackingSettingsBridge::Settings TrackingSettingsBridge::_read_settings(const json::Value& data)
{
    json::Value gs = given(data, sections::GLOBAL_SETTINGS);
    if (gs.is_null())
        gs = json::Value::object();
    if (!gs.is_object())
        throw DataError("Global tracking settings are not a map: " + loose::repr(gs));

    const auto required = [&gs](std::string_view key) {
        const auto it = gs.find(key);
        if (it == gs.end())
            return 0;
        if (const auto v = whole(*it))
            return *v;
        throw DataError("Tracking setting '" + std::string(key) + "' is not a whole number: " + loose::repr(*it));
    };
    const auto read = [&gs](std::string_view key, int absent, auto convert) -> std::optional<int> {
        const auto it = gs.find(key);
        return it == gs.end() ? std::optional<int>(absent) : convert(*it);
    };
    // The other five never fail a load: an unreadable value takes its default, with a debug note.
    const auto or_default = [](std::string_view key, std::optional<int> v, int fallback) {
        if (v)
            return *v;
        logger().debug("Cannot parse %s, defaulting to %d", key, fallback);
        return fallback;
    };
    const auto tenths = [](const json::Value& v) { return scaled(v, 10.0); };
    const auto percent = [](const json::Value& v) { return scaled(v, 100.0); };

    Settings s;
    s.deadzone = required("deadzone");
    s.smoothing = required(sections::SMOOTHING);
    s.crossfade = or_default("crossfade_time", read("crossfade_time", 0, tenths), 0);
    s.rise_sensitivity =
        or_default("rise_sensitivity", read("rise_sensitivity", RISE_SENS_DEFAULT, whole), RISE_SENS_DEFAULT);
    s.rise_reset = or_default("rise_reset_time", read("rise_reset_time", 0, tenths), 0);
    s.trackpad_xy_coarse_sensitivity =
        trackpad_in_range(or_default("trackpad_xy_coarse_sensitivity",
                                     read("trackpad_xy_coarse_sensitivity", TRACKPAD_XY_SENS_DEFAULT, percent),
                                     TRACKPAD_XY_SENS_DEFAULT));
    s.trackpad_xy_fine_sensitivity = trackpad_in_range(
        or_default("trackpad_xy_fine_sensitivity",
                   read("trackpad_xy_fine_sensitivity", TRACKPAD_XY_SENS_DEFAULT, percent), TRACKPAD_XY_SENS_DEFAULT));
    return s;
}

void TrackingSettingsBridge::_apply_settings(const Settings& s)
{
    _settings = s;
    _settings_version = next_settings_version();
    emit _deadzoneChanged();
    emit _smoothingChanged();
    emit _crossfadeChanged();
    emit _riseSensitivityChanged();
    emit _riseResetChanged();
    emit _trackpadXyCoarseSensitivityChanged();
    emit _trackpadXyFineSensitivityChanged();
}

void TrackingSettingsBridge::_commit(Staged staged, const Settings* settings)
{
    // The shown offsets stay until the next set_current_fixture.
    _fixture_offsets = std::move(staged.offsets);
    offsets_written_();
    if (settings)
        _apply_settings(*settings);
    _mesh_points = std::move(staged.mesh);
    _beam_dlg->set_mesh_points(_mesh_points);
    if (loose::truthy(staged.beam))
        _beam_dlg->load_save_data(staged.beam);
    else
        _beam_dlg->reset_calibration_data_only();
    _sync_beam_mode_combo();
    _refresh_beam_summary();
}

void TrackingSettingsBridge::load_save_data(const json::Value& data)
{
    Staged staged = _stage(data);
    const Settings settings = _read_settings(data);
    _commit(std::move(staged), &settings);
}

void TrackingSettingsBridge::load_zone(const json::Value& data) { _commit(_stage(data), nullptr); }

}  // namespace bl
