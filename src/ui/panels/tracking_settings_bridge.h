#pragma once

// TrackingSettingsBridge: the object behind the tracking settings panel (context property
// "trackingSettingsBridge"). It keeps every fixture's pan/tilt offsets (16-bit steps, -2500..2500)
// and mask flag with mirrors of the fixture shown, the seven global tracking settings as the panel
// edits them (tenths of a second and percent, turned into seconds and factors only where they are
// reported), and the beam compensation controls of the fixture shown. It owns the beam calibration
// window and is the home screen's one road to it. Its save data is one map, read back staged: a
// load that fails changes nothing. QML changes state only through the slots; the rest of the
// program uses the snake_case operations (through the host). GUI thread only.
//
// One class, by concern: tracking_settings_bridge.cpp (fixture offsets and mask, global settings,
// beam control), tracking_settings_save_data.cpp (save data).

#include "core/json_text.h"
#include "core/keyed_hash.h"
#include "ui/home/canvas/mesh_proxy.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace bl {

class BeamCalibrationView;
using BeamCalibrationViewMaker = std::function<std::unique_ptr<BeamCalibrationView>()>;

class TrackingSettingsBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasFixture READ hasFixture NOTIFY _hasFixtureChanged)
    Q_PROPERTY(QString fixtureName READ fixtureName NOTIFY _fixtureNameChanged)
    Q_PROPERTY(int panOffset READ panOffset NOTIFY _panOffsetChanged)
    Q_PROPERTY(int tiltOffset READ tiltOffset NOTIFY _tiltOffsetChanged)
    Q_PROPERTY(bool maskEnabled READ maskEnabled NOTIFY _maskEnabledChanged)
    // The labels of the modes offered for the fixture shown; an index names the key at that place.
    Q_PROPERTY(QVariantList beamModes READ beamModes NOTIFY _beamModesChanged)
    Q_PROPERTY(int beamModeIndex READ beamModeIndex NOTIFY _beamModeIndexChanged)
    Q_PROPERTY(bool beamButtonEnabled READ beamButtonEnabled NOTIFY _beamButtonEnabledChanged)
    Q_PROPERTY(QString beamStatusText READ beamStatusText NOTIFY _beamStatusTextChanged)
    Q_PROPERTY(int deadzone READ deadzone NOTIFY _deadzoneChanged)
    Q_PROPERTY(int smoothing READ smoothing NOTIFY _smoothingChanged)
    Q_PROPERTY(int crossfade READ crossfade NOTIFY _crossfadeChanged)  // tenths of a second
    Q_PROPERTY(int riseSensitivity READ riseSensitivity NOTIFY _riseSensitivityChanged)
    Q_PROPERTY(int riseReset READ riseReset NOTIFY _riseResetChanged)  // tenths of a second
    Q_PROPERTY(int trackpadXyCoarseSensitivity READ trackpadXyCoarseSensitivity NOTIFY
                   _trackpadXyCoarseSensitivityChanged)  // percent
    Q_PROPERTY(int trackpadXyFineSensitivity READ trackpadXyFineSensitivity NOTIFY
                   _trackpadXyFineSensitivityChanged)  // percent

public:
    static constexpr int OFFSET_LIMIT = 2500;
    static constexpr int RISE_SENS_DEFAULT = 200;
    static constexpr int TRACKPAD_XY_SENS_DEFAULT = 100;
    static constexpr int TRACKPAD_XY_SENS_MIN = 10;
    static constexpr int TRACKPAD_XY_SENS_MAX = 300;
    static int trackpad_in_range(int v);

    // Creates the beam calibration window through `make_beam_view` and passes its signals on.
    explicit TrackingSettingsBridge(const BeamCalibrationViewMaker& make_beam_view, QObject* parent = nullptr);
    ~TrackingSettingsBridge() override;

    // --- properties
    bool hasFixture() const { return _has_fixture; }
    QString fixtureName() const { return _fixture_name; }
    int panOffset() const { return _pan_offset; }
    int tiltOffset() const { return _tilt_offset; }
    bool maskEnabled() const { return _mask_enabled; }
    QVariantList beamModes() const;
    int beamModeIndex() const { return _beam_mode_index; }
    bool beamButtonEnabled() const { return _beam_button_enabled; }
    QString beamStatusText() const { return _beam_status_text; }
    int deadzone() const { return _settings.deadzone; }
    int smoothing() const { return _settings.smoothing; }
    int crossfade() const { return _settings.crossfade; }
    int riseSensitivity() const { return _settings.rise_sensitivity; }
    int riseReset() const { return _settings.rise_reset; }
    int trackpadXyCoarseSensitivity() const { return _settings.trackpad_xy_coarse_sensitivity; }
    int trackpadXyFineSensitivity() const { return _settings.trackpad_xy_fine_sensitivity; }

    BeamCalibrationView& beam_view() const { return *_beam_dlg; }
    const std::vector<std::string>& beam_mode_keys() const { return _beam_mode_keys; }

    // --- fixture offsets and mask
    std::string current_fixture_id() const { return _current_fixture_id; }
    // attr_caps: attribute name -> maximum value; names are trimmed and lower-cased, values above 0 kept.
    void set_current_fixture(const std::string& fixture_id, const std::string& fixture_name = "",
                             const json::Value& attr_caps = json::Value());
    // Fixture id -> {"pan_offset", "tilt_offset", "mask_enabled"}, each key only once written.
    json::Value get_fixture_offsets() const { return _fixture_offsets; }
    // The same, shared until the offsets next change.
    std::shared_ptr<const json::Value> fixture_offsets_snapshot() const;
    // offset: "pan_offset" or "tilt_offset" (any case, blanks around); value clamped to the limit.
    // True when the stored value changed.
    bool set_external_fixture_offset(const std::string& fixture_id, const std::string& offset,
                                     const json::Value& value);
    bool get_mask_enabled(const std::string& fixture_id) const;
    void clear_all_offsets();

    // --- global settings
    // {"deadzone", "smoothing", "crossfade_time" (s), "rise_sensitivity", "rise_reset_time" (s),
    //  "trackpad_xy_coarse_sensitivity", "trackpad_xy_fine_sensitivity" (factors)}.
    json::Value get_global_settings() const;
    // Drawn anew with every change of the global settings, and unique among all bridges.
    std::uint64_t global_settings_version() const { return _settings_version; }

    // --- beam calibration
    // Entries of at least two numbers give (x, y); other entries are skipped. Throws DataError,
    // changing nothing, for an entry whose x or y is no number.
    void set_mesh_points(const json::Value& points);
    const std::vector<home::MeshPoint>& mesh_points() const { return _mesh_points; }
    void on_fixture_values_changed(const json::Value& state_map);
    void on_beam_point_clicked(int index);
    bool is_beam_calibrating() const;
    bool is_beam_dialog_visible() const;
    void abort_beam_calibration();
    bool request_beam_feed_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                        std::function<void()> on_cancel = {});
    void set_active_zone(const std::string& zone_name);
    json::Value evaluate_beam_values(const std::string& fixture_id, double nx, double ny) const;
    void evaluate_beam_values_into(const std::string& fixture_id, double nx, double ny, json::Value& out) const;
    bool has_beam_calibration(const std::string& fixture_id) const;
    std::uint64_t beam_calibration_version() const;

    // --- save data (tracking_settings_save_data.cpp)
    // {"fixture_offsets", "global_settings", "beam_compensation"}, sharing nothing with the bridge.
    json::Value get_save_data() const;
    json::Value save_zone() const { return get_save_data(); }
    // Everything, global settings included, from a calibration record (also its "mesh_points").
    // Read whole before anything is applied: unreadable data throws DataError and changes nothing.
    void load_save_data(const json::Value& data);
    // As load_save_data, leaving the global settings as they are.
    void load_zone(const json::Value& data);

    std::vector<std::string> _beam_available_modes() const;
    void _sync_beam_mode_combo();
    void _refresh_beam_summary();

public slots:
    void onPanOffset(int value);
    void onPanReset();
    void onTiltOffset(int value);
    void onTiltReset();
    void onMaskToggled(bool checked);
    void onBeamModeActivated(int index);
    void openBeamDialog();
    void onDeadzone(int value);
    void onDeadzoneReset();
    void onSmoothing(int value);
    void onSmoothingReset();
    void onCrossfade(int value);
    void onCrossfadeReset();
    void onRiseSensitivity(int value);
    void onRiseSensitivityReset();
    void onRiseReset(int value);
    void onRiseResetReset();
    void onTrackpadXyCoarseSensitivity(int value);
    void onTrackpadXyCoarseSensitivityReset();
    void onTrackpadXyFineSensitivity(int value);
    void onTrackpadXyFineSensitivityReset();

signals:
    void offsetsChanged();
    void globalSettingsChanged();
    void beamCalibrationStarted();
    void beamCalibrationStopped();
    void beamRestoreValuesRequested(const bl::json::Value& values);
    void beamPointSelectionRequested(int index);
    void beamDialogOpened();
    void beamDialogClosed();

    void _hasFixtureChanged();
    void _fixtureNameChanged();
    void _panOffsetChanged();
    void _tiltOffsetChanged();
    void _maskEnabledChanged();
    void _beamModesChanged();
    void _beamModeIndexChanged();
    void _beamButtonEnabledChanged();
    void _beamStatusTextChanged();
    void _deadzoneChanged();
    void _smoothingChanged();
    void _crossfadeChanged();
    void _riseSensitivityChanged();
    void _riseResetChanged();
    void _trackpadXyCoarseSensitivityChanged();
    void _trackpadXyFineSensitivityChanged();

private:
    // The seven global settings, in the units the panel edits.
    struct Settings {
        int deadzone = 0;
        int smoothing = 0;
        int crossfade = 0;
        int rise_sensitivity = RISE_SENS_DEFAULT;
        int rise_reset = 0;
        int trackpad_xy_coarse_sensitivity = TRACKPAD_XY_SENS_DEFAULT;
        int trackpad_xy_fine_sensitivity = TRACKPAD_XY_SENS_DEFAULT;
    };
    // What a load applies, read in full first.
    struct Staged {
        json::Value offsets;
        std::vector<home::MeshPoint> mesh;
        json::Value beam;
    };
    Staged _stage(const json::Value& data) const;
    // Settings: none for a zone load, which keeps the global settings.
    void _commit(Staged staged, const Settings* settings);
    static Settings _read_settings(const json::Value& data);
    void _apply_settings(const Settings& s);

    void _set_global(int& field, int value, void (TrackingSettingsBridge::*notify)());
    // An offset from QML for the fixture shown, stored under `key` and mirrored in `shown`.
    void _set_shown_offset(const char* key, int value, int& shown, void (TrackingSettingsBridge::*notify)());

    json::Value _fixture_offsets = json::Value::object();
    // The fixtures whose entry enables masking, made on the first question after _fixture_offsets
    // changed (every write resets it): a tracker move asks for each fixture it drives.
    mutable std::optional<std::unordered_set<std::string, KeyedHash>> mask_enabled_ids_;
    mutable std::shared_ptr<const json::Value> offsets_snapshot_;
    // Drops what is made from _fixture_offsets; called on every write of them.
    void offsets_written_()
    {
        mask_enabled_ids_.reset();
        offsets_snapshot_.reset();
    }
    std::string _current_fixture_id;
    std::string _current_fixture_name;
    json::Value _current_attr_caps = json::Value::object();
    std::vector<home::MeshPoint> _mesh_points;
    bool _has_fixture = false;
    QString _fixture_name;
    int _pan_offset = 0;
    int _tilt_offset = 0;
    bool _mask_enabled = false;
    std::vector<std::string> _beam_mode_keys;
    QVariantList _beam_mode_labels;
    int _beam_mode_index = 0;
    bool _beam_button_enabled = false;
    QString _beam_status_text = QStringLiteral("Disabled");
    Settings _settings;
    std::uint64_t _settings_version = next_settings_version();
    static std::uint64_t next_settings_version();
    std::unique_ptr<BeamCalibrationView> _beam_dlg;
};

}  // namespace bl
