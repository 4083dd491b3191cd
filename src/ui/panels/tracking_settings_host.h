#pragma once

// QmlHomeTrackingSettingsHost: the tracking settings panel as the home page, the tracker drive, the
// calibration runtime and the canvas controller use it. It owns the panel's TrackingSettingsBridge
// (what QML binds to), relays the bridge's eight domain signals under the home page's names, inside
// the bridge's own emission and in its order, and hands every operation to the bridge operation of
// the same name, adding no check, conversion or handling of its own. GUI thread only.

#include "ui/home/panel_hosts.h"
#include "ui/shell/beam_calibration_view.h"

namespace bl {

class TrackingSettingsBridge;

class QmlHomeTrackingSettingsHost final : public home::TrackingSettingsHost {
    Q_OBJECT
public:
    // The panel's beam calibration window comes from `make_beam_view`.
    explicit QmlHomeTrackingSettingsHost(const BeamCalibrationViewMaker& make_beam_view, QObject* parent = nullptr);

    QObject* bridge() const override;
    TrackingSettingsBridge& settings_bridge() const { return *_bridge; }

    std::string current_fixture_id() const override;
    void set_current_fixture(const std::string& fx_id, const std::string& fx_name = "",
                             const json::Value& attr_caps = json::Value()) override;
    void set_mesh_points(const std::vector<home::MeshPoint>& points) override;
    std::vector<home::MeshPoint> mesh_points() const override;
    void on_fixture_values_changed(const json::Value& state_map) override;
    void on_beam_point_clicked(int index) override;
    bool is_beam_calibrating() const override;
    bool is_beam_dialog_visible() const override;
    void abort_beam_calibration() override;
    bool request_beam_feed_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                        std::function<void()> on_cancel) override;
    void set_active_zone(const std::string& zone_name) override;
    json::Value evaluate_beam_values(const std::string& fx_id, double nx, double ny) const override;
    void evaluate_beam_values_into(const std::string& fx_id, double nx, double ny, json::Value& out) const override;
    bool has_beam_calibration(const std::string& fx_id) const override;
    std::uint64_t beam_calibration_version() const override;
    json::Value get_fixture_offsets() const override;
    std::shared_ptr<const json::Value> fixture_offsets_snapshot() const override;
    bool set_external_fixture_offset(const std::string& fx_id, const std::string& offset, std::int64_t value) override;
    json::Value get_global_settings() const override;
    std::uint64_t global_settings_version() const override;
    bool get_mask_enabled(const std::string& fx_id) const override;
    void clear_all_offsets() override;
    json::Value get_save_data() const override;
    void load_save_data(const json::Value& data) override;
    json::Value save_zone() const;
    void load_zone(const json::Value& data) override;

private:
    TrackingSettingsBridge* _bridge;
};

}  // namespace bl
