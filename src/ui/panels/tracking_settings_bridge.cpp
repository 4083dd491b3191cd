// TrackingSettingsBridge: construction, fixture offsets and mask, global settings, beam control.

#include "ui/panels/tracking_settings_bridge.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/shell/beam_calibration_view.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_tracking_settings_bridge"); }

// Off has no branch of its own: it is the answer for BEAM_OFF and for a key that is not known
// here.
QString beam_label(std::string_view key)
{
    if (key == BEAM_IRIS)
        return QStringLiteral("Iris");
    if (key == BEAM_ZOOM)
        return QStringLiteral("Zoom only");
    if (key == BEAM_ZOOM_FOCUS)
        return QStringLiteral("Zoom + Focus");
    return QStringLiteral("Off");
}

// Attribute name -> maximum, as the beam controls read a fixture's capabilities: names trimmed and
// lower-cased, whole values above 0 kept; a value that is no whole number is skipped with a debug note.
json::Value beam_attr_caps(const json::Value& attr_caps)
{
    json::Value caps = json::Value::object();
    for (const auto& [attr, max] : home::read_beam_attr_caps(attr_caps, logger()))
        caps[attr] = max;
    return caps;
}

// Takes 64 bits so that a large number is limited before it is narrowed: 5000000000 gives
// OFFSET_LIMIT, not a wrapped int.
int clamp_offset(std::int64_t v)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(v, -TrackingSettingsBridge::OFFSET_LIMIT, TrackingSettingsBridge::OFFSET_LIMIT));
}

// A stored offset as the panel shows it. Loaded values are whole numbers already (never clamped on
// load); the mirror only has to fit an int.
int shown_offset(const json::Value& entry, std::string_view key)
{
    // A missing offset counts as 0. A stored 3000000000 is shown as 2147483647 while the stored
    // value stays as it is.
    const std::int64_t v = loose::member_int(entry, key, 0);
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

int TrackingSettingsBridge::trackpad_in_range(int v)
{
    return std::clamp(v, TRACKPAD_XY_SENS_MIN, TRACKPAD_XY_SENS_MAX);
}

// Starts with no more than Off in the mode list. Keys and labels are parallel lists, so an index
// picked in the panel means the same entry in both. The view is used without a null check from
// here on, so the maker must return one.
TrackingSettingsBridge::TrackingSettingsBridge(const BeamCalibrationViewMaker& make_beam_view, QObject* parent)
    : QObject(parent), _beam_mode_keys{std::string(BEAM_OFF)}, _beam_mode_labels{beam_label(BEAM_OFF)},
      _beam_dlg(make_beam_view())
{
    BeamCalibrationView* w = _beam_dlg.get();
    connect(w, &BeamCalibrationView::beam_calibration_started, this, &TrackingSettingsBridge::beamCalibrationStarted);
    connect(w, &BeamCalibrationView::beam_calibration_stopped, this, &TrackingSettingsBridge::beamCalibrationStopped);
    connect(w, &BeamCalibrationView::beam_restore_values_requested, this,
            &TrackingSettingsBridge::beamRestoreValuesRequested);
    // After the relays above: their receivers still see the status of before the start or stop.
    connect(w, &BeamCalibrationView::beam_calibration_started, this, [this] { _refresh_beam_summary(); });
    connect(w, &BeamCalibrationView::beam_calibration_stopped, this, [this] { _refresh_beam_summary(); });
    connect(w, &BeamCalibrationView::beam_dialog_opened, this, &TrackingSettingsBridge::beamDialogOpened);
    connect(w, &BeamCalibrationView::beam_dialog_closed, this, &TrackingSettingsBridge::beamDialogClosed);
    connect(w, &BeamCalibrationView::selected_point_changed, this,
            &TrackingSettingsBridge::beamPointSelectionRequested);
}

TrackingSettingsBridge::~TrackingSettingsBridge() = default;

QVariantList TrackingSettingsBridge::beamModes() const { return _beam_mode_labels; }

// ---------------------------------------------------------------- fixture offsets and mask

void TrackingSettingsBridge::_set_shown_offset(const char* key, int value, int& shown,
                                               void (TrackingSettingsBridge::*notify)())
{
    // Offsets are stored under the fixture's id, so without a selected fixture there is nowhere to
    // put the value and the call does nothing.
    if (_current_fixture_id.empty())
        return;
    const int v = clamp_offset(value);
    offsets_written_();
    // Indexing adds an entry for a fixture that has none yet. That entry, or a stored one of
    // another type, is made an object before the key is set, and the other keys of an existing
    // object are kept.
    json::Value& entry = _fixture_offsets[_current_fixture_id];
    if (!entry.is_object())
        entry = json::Value::object();
    entry[key] = v;
    shown = v;
    // The store and the shown value are both written by now, so a receiver of either signal reads
    // the new offset. The panel's own property is announced first, then the change of offsets as a
    // whole.
    emit(this->*notify)();
    emit offsetsChanged();
}

// The key, the shown field and its signal have to belong to the same axis: _set_shown_offset
// cannot tell if they are mixed. The reset goes the same way with 0, so it stores and announces
// like any other edit.
void TrackingSettingsBridge::onPanOffset(int value)
{
    _set_shown_offset("pan_offset", value, _pan_offset, &TrackingSettingsBridge::_panOffsetChanged);
}
void TrackingSettingsBridge::onPanReset() { onPanOffset(0); }
void TrackingSettingsBridge::onTiltOffset(int value)
{
    _set_shown_offset("tilt_offset", value, _tilt_offset, &TrackingSettingsBridge::_tiltOffsetChanged);
}
void TrackingSettingsBridge::onTiltReset() { onTiltOffset(0); }

// Follows the same steps as _set_shown_offset, for a flag: it needs a selected fixture, keeps the
// offsets in the entry and signals once both copies are written.
void TrackingSettingsBridge::onMaskToggled(bool checked)
{
    if (_current_fixture_id.empty())
        return;
    offsets_written_();
    json::Value& entry = _fixture_offsets[_current_fixture_id];
    if (!entry.is_object())
        entry = json::Value::object();
    entry["mask_enabled"] = checked;
    _mask_enabled = checked;
    emit _maskEnabledChanged();
    emit offsetsChanged();
}

// Selects the fixture the panel edits; an empty id selects none, which shows zero offsets and the
// mask off. The stored offsets are only read here, so offsetsChanged is not emitted.
void TrackingSettingsBridge::set_current_fixture(const std::string& fixture_id, const std::string& fixture_name,
                                                 const json::Value& attr_caps)
{
    _current_fixture_id = fixture_id;
    _current_fixture_name = fixture_name.empty() ? _current_fixture_id : fixture_name;
    _current_attr_caps = beam_attr_caps(attr_caps);
    _has_fixture = !_current_fixture_id.empty();
    _fixture_name = QString::fromStdString(_current_fixture_name);
    emit _hasFixtureChanged();
    emit _fixtureNameChanged();

    json::Value entry = json::Value::object();
    // The contains check keeps a mere selection from adding an entry to the store, which indexing
    // an unknown id would do.
    if (_has_fixture && _fixture_offsets.contains(_current_fixture_id))
        entry = _fixture_offsets[_current_fixture_id];
    // All three shown values are set before the first of their signals, so a receiver never sees
    // the pan of one fixture with the tilt of another.
    _pan_offset = shown_offset(entry, "pan_offset");
    _tilt_offset = shown_offset(entry, "tilt_offset");
    _mask_enabled = loose::member_truthy(entry, "mask_enabled", false);
    emit _panOffsetChanged();
    emit _tiltOffsetChanged();
    emit _maskEnabledChanged();

    // The view has to know the fixture before the mode list is synced, because that step may call
    // set_mode, which names no fixture. The summary comes last, as it shows the mode which the
    // sync has settled.
    _beam_dlg->set_active_fixture(_current_fixture_id, _current_fixture_name, _current_attr_caps);
    _sync_beam_mode_combo();
    _refresh_beam_summary();
}

// Sets one offset from outside the panel, for any fixture id, selected or not. True means that the
// stored value changed; an empty id, an unknown offset name, an unreadable value or an unchanged
// one gives false without a signal.
bool TrackingSettingsBridge::set_external_fixture_offset(const std::string& fixture_id, const std::string& offset,
                                                         const json::Value& value)
{
    const std::string id = loose::strip_copy(fixture_id);
    const std::string key = loose::lower(loose::strip(offset));
    if (id.empty() || (key != sections::PAN_OFFSET && key != sections::TILT_OFFSET))
        return false;
    const auto n = loose::to_int(value);
    if (!n) {
        logger().debug("Cannot parse fixture offset value %r", value);
        return false;
    }
    // The limit is applied before the comparison below, so repeating a value beyond the limit
    // counts as unchanged after the first time.
    const int v = clamp_offset(*n);
    offsets_written_();
    json::Value& entry = _fixture_offsets[id];
    if (!entry.is_object())
        entry = json::Value::object();
    // A missing offset reads as 0, so setting 0 on a fixture without one is no change.
    if (loose::member_int(entry, key, 0) == v)
        return false;
    entry[key] = v;
    // The shown fields mirror the selected fixture alone. An offset for another one goes into the
    // store and is announced by offsetsChanged only.
    if (id == _current_fixture_id) {
        if (key == sections::PAN_OFFSET) {
            _pan_offset = v;
            emit _panOffsetChanged();
        } else {
            _tilt_offset = v;
            emit _tiltOffsetChanged();
        }
    }
    emit offsetsChanged();
    return true;
}

bool TrackingSettingsBridge::get_mask_enabled(const std::string& fixture_id) const
{
    // The first call collects the ids of all masked fixtures, and later calls are a set lookup for
    // as long as that set is held. The set is created even when no mask is on, so an empty result
    // is remembered too.
    if (!mask_enabled_ids_) {
        mask_enabled_ids_.emplace();
        if (_fixture_offsets.is_object())
            for (const auto& [id, entry] : _fixture_offsets.items())
                if (loose::member_truthy(entry, "mask_enabled", false))
                    mask_enabled_ids_->insert(id);
    }
    return mask_enabled_ids_->count(fixture_id) != 0;
}

std::shared_ptr<const json::Value> TrackingSettingsBridge::fixture_offsets_snapshot() const
{
    // The store is copied once and the copy shared by later callers while it is held. A caller may
    // keep its pointer across edits, as they change the store and not the copy.
    if (!offsets_snapshot_)
        offsets_snapshot_ = std::make_shared<const json::Value>(_fixture_offsets);
    return offsets_snapshot_;
}

// Empties the offsets, masks and beam data of all fixtures but keeps the selection. The shown
// values are reset and announced; offsetsChanged is not emitted.
void TrackingSettingsBridge::clear_all_offsets()
{
    _fixture_offsets = json::Value::object();
    offsets_written_();
    _pan_offset = 0;
    _tilt_offset = 0;
    _mask_enabled = false;
    emit _panOffsetChanged();
    emit _tiltOffsetChanged();
    emit _maskEnabledChanged();
    _beam_dlg->clear_beam_data();
    _refresh_beam_summary();
}

// ---------------------------------------------------------------- global settings

std::uint64_t TrackingSettingsBridge::next_settings_version()
{
    // One counter serves all bridges in the process, so two of them never hold the same version
    // from here. It is atomic, and the first number given out is 1.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void TrackingSettingsBridge::_set_global(int& field, int value, void (TrackingSettingsBridge::*notify)())
{
    // The value is not compared with the old one: setting the same number again still takes a new
    // version and emits both signals. The version is raised before the signals, so a receiver that
    // compares versions sees the change.
    field = value;
    _settings_version = next_settings_version();
    emit(this->*notify)();
    emit globalSettingsChanged();
}

using B = TrackingSettingsBridge;
// These handlers store the panel's number unchanged; only the two trackpad sensitivities are
// limited here. Each reset calls its handler, so it takes a version and signals in the same way.
void B::onDeadzone(int value) { _set_global(_settings.deadzone, value, &B::_deadzoneChanged); }
void B::onDeadzoneReset() { onDeadzone(0); }
void B::onSmoothing(int value) { _set_global(_settings.smoothing, value, &B::_smoothingChanged); }
void B::onSmoothingReset() { onSmoothing(0); }
void B::onCrossfade(int value) { _set_global(_settings.crossfade, value, &B::_crossfadeChanged); }
void B::onCrossfadeReset() { onCrossfade(0); }
void B::onRiseSensitivity(int value) { _set_global(_settings.rise_sensitivity, value, &B::_riseSensitivityChanged); }
void B::onRiseSensitivityReset() { onRiseSensitivity(RISE_SENS_DEFAULT); }
void B::onRiseReset(int value) { _set_global(_settings.rise_reset, value, &B::_riseResetChanged); }
void B::onRiseResetReset() { onRiseReset(0); }
void B::onTrackpadXyCoarseSensitivity(int value)
{
    _set_global(_settings.trackpad_xy_coarse_sensitivity, trackpad_in_range(value),
                &B::_trackpadXyCoarseSensitivityChanged);
}
void B::onTrackpadXyCoarseSensitivityReset() { onTrackpadXyCoarseSensitivity(TRACKPAD_XY_SENS_DEFAULT); }
void B::onTrackpadXyFineSensitivity(int value)
{
    _set_global(_settings.trackpad_xy_fine_sensitivity, trackpad_in_range(value),
                &B::_trackpadXyFineSensitivityChanged);
}
void B::onTrackpadXyFineSensitivityReset() { onTrackpadXyFineSensitivity(TRACKPAD_XY_SENS_DEFAULT); }

json::Value TrackingSettingsBridge::get_global_settings() const
{
    // The panel keeps whole numbers, and four of them are scaled for the reader: a crossfade of 15
    // is given as 1.5, a trackpad sensitivity of 150 also as 1.5. The double divisors keep the
    // fraction.
    return json::Value{{"deadzone", _settings.deadzone},
                       {"smoothing", _settings.smoothing},
                       {"crossfade_time", _settings.crossfade / 10.0},
                       {"rise_sensitivity", _settings.rise_sensitivity},
                       {"rise_reset_time", _settings.rise_reset / 10.0},
                       {"trackpad_xy_coarse_sensitivity", _settings.trackpad_xy_coarse_sensitivity / 100.0},
                       {"trackpad_xy_fine_sensitivity", _settings.trackpad_xy_fine_sensitivity / 100.0}};
}

// ---------------------------------------------------------------- beam compensation

std::vector<std::string> TrackingSettingsBridge::_beam_available_modes() const
{
    // Off comes first and is always there; _sync_beam_mode_combo relies on that when it falls back
    // to the first entry.
    std::vector<std::string> modes{std::string(BEAM_OFF)};
    const bool iris = _current_attr_caps.contains("iris");
    const bool zoom = _current_attr_caps.contains("zoom");
    const bool focus = _current_attr_caps.contains("focus");
    if (iris)
        modes.emplace_back(BEAM_IRIS);
    // Zoom only and Zoom + Focus exclude each other. A fixture with iris, zoom and focus gets Off,
    // Iris and Zoom + Focus; focus without zoom adds nothing.
    if (zoom && !focus)
        modes.emplace_back(BEAM_ZOOM);
    if (zoom && focus)
        modes.emplace_back(BEAM_ZOOM_FOCUS);
    return modes;
}

void TrackingSettingsBridge::_sync_beam_mode_combo()
{
    std::vector<std::string> keys =
        _current_fixture_id.empty() ? std::vector<std::string>{std::string(BEAM_OFF)} : _beam_available_modes();
    std::string current = _beam_dlg->get_beam_status(_current_fixture_id).mode;
    auto at = std::find(keys.begin(), keys.end(), current);
    if (at == keys.end()) {
        // The stored mode needs an attribute the fixture no longer has.
        current = std::string(BEAM_OFF);
        // The fallback is also written to the view, so that the combo and the stored mode agree.
        _beam_dlg->set_mode(current);
        at = keys.begin();
    }
    // The index is worked out while the iterator is valid, before the keys are moved away. With
    // Off, Iris and Zoom + Focus, a stored Zoom + Focus gives 2.
    _beam_mode_index = static_cast<int>(at - keys.begin());
    _beam_mode_labels.clear();
    for (const auto& key : keys)
        _beam_mode_labels.push_back(beam_label(key));
    _beam_mode_keys = std::move(keys);
    // The list is announced before the index, so the combo already has its new entries when it is
    // told which to select.
    emit _beamModesChanged();
    emit _beamModeIndexChanged();
}

// Rebuilds the status line and the button state from the view's status. There are three outcomes:
// no fixture gives an empty text, compensation switched off gives "Disabled", and otherwise the
// line reads like "Iris · 3/9 points · calibrated".
void TrackingSettingsBridge::_refresh_beam_summary()
{
    if (_current_fixture_id.empty()) {
        _beam_button_enabled = false;
        _beam_status_text.clear();
        emit _beamButtonEnabledChanged();
        emit _beamStatusTextChanged();
        return;
    }
    const BeamCalibrationView::Status status = _beam_dlg->get_beam_status(_current_fixture_id);
    _beam_button_enabled = status.enabled;
    emit _beamButtonEnabledChanged();
    if (!status.enabled) {
        _beam_status_text = QStringLiteral("Disabled");
        emit _beamStatusTextChanged();
        return;
    }
    const QString dot = QStringLiteral(" \u00b7 ");
    QString text = beam_label(status.mode) + dot + QString::number(status.done) + QStringLiteral("/") +
                   QString::number(status.total) + QStringLiteral(" points");
    if (status.completed)
        text += dot + QStringLiteral("calibrated");
    if (status.computed)
        text += dot + QStringLiteral("computed");
    _beam_status_text = text;
    emit _beamStatusTextChanged();
}

void TrackingSettingsBridge::onBeamModeActivated(int index)
{
    // The index comes from QML and is checked against the keys, since it is used to index them
    // below.
    if (_current_fixture_id.empty() || index < 0 || index >= static_cast<int>(_beam_mode_keys.size()))
        return;
    _beam_dlg->set_mode(_beam_mode_keys[static_cast<std::size_t>(index)]);
    _beam_mode_index = index;
    emit _beamModeIndexChanged();
    _refresh_beam_summary();
    // The beam values that go with the aim change with the mode.
    emit offsetsChanged();
}

void TrackingSettingsBridge::openBeamDialog()
{
    if (_current_fixture_id.empty())
        return;
    // Fixture, mode and mesh points are handed over again before the dialog opens, so that it
    // starts from what the panel shows now.
    _beam_dlg->set_active_fixture(_current_fixture_id, _current_fixture_name, _current_attr_caps);
    if (_beam_mode_index >= 0 && _beam_mode_index < static_cast<int>(_beam_mode_keys.size()))
        _beam_dlg->set_mode(_beam_mode_keys[static_cast<std::size_t>(_beam_mode_index)]);
    _beam_dlg->set_mesh_points(_mesh_points);
    _beam_dlg->open_for_fixture();
    _refresh_beam_summary();
}

void TrackingSettingsBridge::on_fixture_values_changed(const json::Value& state_map)
{
    _beam_dlg->on_fixture_values_changed(state_map);
}
void TrackingSettingsBridge::on_beam_point_clicked(int index) { _beam_dlg->on_point_clicked(index); }
bool TrackingSettingsBridge::is_beam_calibrating() const { return _beam_dlg->is_beam_calibrating(); }
bool TrackingSettingsBridge::is_beam_dialog_visible() const { return _beam_dlg->isVisible(); }
void TrackingSettingsBridge::abort_beam_calibration() { _beam_dlg->abort_calibration(); }

// Both callbacks are moved on to the view and none is kept here; the result is the view's answer.
bool TrackingSettingsBridge::request_beam_feed_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                                            std::function<void()> on_cancel)
{
    return _beam_dlg->request_feed_switch_guard(zone_id, std::move(on_accept), std::move(on_cancel));
}

void TrackingSettingsBridge::set_active_zone(const std::string& zone_name) { _beam_dlg->set_active_zone(zone_name); }

bool TrackingSettingsBridge::has_beam_calibration(const std::string& fixture_id) const
{
    return _beam_dlg->has_beam_calibration(fixture_id);
}

// Counted by the view, apart from the version of the global settings, so a reader that caches both
// has to compare both.
std::uint64_t TrackingSettingsBridge::beam_calibration_version() const
{
    return _beam_dlg->beam_calibration_version();
}

json::Value TrackingSettingsBridge::evaluate_beam_values(const std::string& fixture_id, double nx, double ny) const
{
    return _beam_dlg->evaluate_beam_values(fixture_id, nx, ny);
}

// The caller's value is passed straight through, so no result object is made here on each call.
void TrackingSettingsBridge::evaluate_beam_values_into(const std::string& fixture_id, double nx, double ny,
                                                       json::Value& out) const
{
    _beam_dlg->evaluate_beam_values_into(fixture_id, nx, ny, out);
}

}  // namespace bl
