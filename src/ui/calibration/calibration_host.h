#pragma once

// QmlCalibrationHost: the position calibration window as the home page, the canvas controller and
// the canvas bridge see it. It owns the CalibrationPanelBridge and the window "CalibrationWindow.qml"
// (a secondary Quick window with its own engine, the bridge published there as "calibrationBridge"),
// re-emits the bridge's domain signals inside the bridge's own emission, and forwards the rest of
// the program's calls to the bridge unchanged. It asks the user, in the window, before a feed or
// fixture switch would end a mesh edit or a session. GUI thread only.
//
// A Qt object has one QObject base: the host is the home page's CalibrationHost, and the window
// side (the page's "quickDialogHost", with its close hooks and the discard slot) is a window host
// it owns.

#include "ui/home/panel_hosts.h"
#include "ui/shell/quick_window_host.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bl {

class CalibrationPanelBridge;
class QmlCalibrationHost;

// The window side: what the page reaches as "quickDialogHost".
class CalibrationWindowHost final : public QmlQuickWindowHost {
    Q_OBJECT
public:
    CalibrationWindowHost(QmlCalibrationHost& host, CalibrationPanelBridge& bridge, QObject* parent);

    void prepare_direct_close() override { skip_close_guard_once_ = true; }
    bool skip_close_guard_once() const { return skip_close_guard_once_; }

public slots:
    // Hands the mesh from before the edit back to the owner, then discards the edit.
    void discardMeshAndPrepareClose();
    void discard_mesh_edit();

protected:
    bool _can_accept() override;
    bool _can_reject() override;

private:
    QmlCalibrationHost& host_;
    CalibrationPanelBridge& bridge_;
    bool skip_close_guard_once_ = false;
};

class QmlCalibrationHost final : public home::CalibrationHost {
    Q_OBJECT
public:
    // Loads the window at once (hidden); a page that does not load fails the constructor.
    explicit QmlCalibrationHost(QObject* parent = nullptr, RestoreMesh restore_mesh = {});
    ~QmlCalibrationHost() override;

    CalibrationPanelBridge& panel_bridge() const { return *bridge_; }
    CalibrationWindowHost& window_host() const { return *window_; }

    // --- forwarded to the bridge
    void set_active_zone(const std::string& name) override;
    void set_mesh_points(const std::vector<home::MeshPoint>& points) override;
    bool set_current_fixture(const std::string& fx_id, const std::string& fx_name = "",
                             bool force_abort = false) override;
    bool is_calibrating() const override;
    bool is_mesh_editing() const override;
    std::vector<home::MeshPoint> mesh_points() const;
    bool has_mesh_points() const override;
    std::string current_fixture_id() const override;
    std::string current_fixture_label() const override;
    void finish_mesh_edit();
    bool abort_calibration() override;
    void discard_mesh_edit() override;
    void on_fixture_values_changed(int pan, int tilt) override;
    void on_point_clicked(int index) override;
    void on_mesh_changed(const std::vector<home::MeshPoint>& points) override;
    const calibration::FixtureTransforms& get_transforms() const override;
    std::optional<std::pair<int, int>> get_fixture_point_values(const std::string& fx_id, int index) const override;
    json::Value get_save_data() const override;
    void load_save_data(const json::Value& data) override;
    json::Value save_zone() const;
    void load_zone(const json::Value& data) override;

    // --- the window
    void show_window() override;
    bool is_window_visible() const override;
    void set_restore_mesh_callback(RestoreMesh restore) override { restore_mesh_ = std::move(restore); }
    void discardMeshAndPrepareClose() override;
    // Each asks in the window and returns true; false at once, asking nothing, while it is hidden.
    bool request_mesh_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                   std::function<void()> on_cancel) override;
    bool request_calibration_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                          std::function<void()> on_cancel) override;

private:
    void on_window_visibility();

    CalibrationPanelBridge* bridge_ = nullptr;
    CalibrationWindowHost* window_ = nullptr;
    RestoreMesh restore_mesh_;
};

}  // namespace bl
