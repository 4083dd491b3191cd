#pragma once

// The in-memory panel hosts: stand-ins for the QML panels not built yet. They keep their state in
// memory and show nothing; the home page runs on them until the QML hosts exist, and tests drive
// them by emitting their signals and reading what they were given. GUI thread only.

#include "core/sections.h"
#include "ui/home/panel_hosts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bl::home {

// Makes the Basic* hosts below. Panels whose QML hosts exist have no stand-in here: asking this
// factory for one throws; the shell's factories stack the real hosts on top of it.
std::unique_ptr<PanelHostFactory> make_basic_panel_host_factory();

class BasicTrackersHost final : public TrackersHost {
    Q_OBJECT
public:
    using TrackersHost::TrackersHost;
    QObject* bridge() const override { return const_cast<BasicTrackersHost*>(this); }
    void set_trackers(const std::vector<std::string>& names, const json::Value& colors, const json::Value& numbers,
                      const json::Value& visibility) override;
    std::vector<std::string> trackers() const override;
    TrackerColors get_colors() const override { return colors_; }
    TrackerVisibility get_visibility() const override { return visibility_; }

private:
    TrackerColors colors_;
    TrackerVisibility visibility_;
};

class BasicTrackingSettingsHost final : public TrackingSettingsHost {
    Q_OBJECT
public:
    using TrackingSettingsHost::TrackingSettingsHost;
    QObject* bridge() const override { return const_cast<BasicTrackingSettingsHost*>(this); }
    void set_active_zone(const std::string& name) override { active_zone = name; }
    void set_mesh_points(const std::vector<MeshPoint>& points) override { mesh_ = points; }
    void on_beam_point_clicked(int) override {}
    void load_zone(const json::Value& data) override;
    bool is_beam_dialog_visible() const override { return false; }
    void load_save_data(const json::Value& data) override;
    json::Value get_save_data() const override;
    std::vector<MeshPoint> mesh_points() const override { return mesh_; }
    void set_current_fixture(const std::string& fx_id, const std::string& fx_name,
                             const json::Value& attr_caps) override
    {
        current_fixture = fx_id;
        current_name = fx_name;
        current_caps = attr_caps;
    }
    std::string current_fixture_id() const override { return current_fixture; }
    void on_fixture_values_changed(const json::Value& state_map) override { last_values = state_map; }
    bool is_beam_calibrating() const override { return beam_calibrating; }
    bool request_beam_feed_switch_guard(const std::string&, std::function<void()> on_accept,
                                        std::function<void()> on_cancel) override
    {
        if (!beam_dialog_visible)
            return false;
        pending_accept = std::move(on_accept);
        pending_cancel = std::move(on_cancel);
        return true;
    }
    void abort_beam_calibration() override
    {
        if (!beam_calibrating)
            return;
        beam_calibrating = false;
        emit beam_calibration_stopped();
    }
    bool beam_calibrating = false;
    bool beam_dialog_visible = false;
    std::function<void()> pending_accept;
    std::function<void()> pending_cancel;

    bool set_external_fixture_offset(const std::string& fx_id, const std::string& offset, std::int64_t value) override
    {
        if (offset != sections::PAN_OFFSET && offset != sections::TILT_OFFSET)
            return false;
        const std::int64_t clean = sections::fixture_offset_in_range(value);
        if (!offsets.is_object())
            offsets = json::Value::object();
        json::Value& entry = offsets[fx_id];
        if (!entry.is_object())
            entry = json::Value::object();
        if (entry.contains(offset) && entry[offset] == clean)
            return false;
        entry[offset] = clean;
        // The page re-drives and saves on it, as for an edit in the panel.
        emit offsets_changed();
        return true;
    }
    void clear_all_offsets() override
    {
        offsets = json::Value::object();
        beam_compensation = json::Value::object();
    }

    json::Value get_global_settings() const override;
    json::Value get_fixture_offsets() const override { return offsets; }
    bool get_mask_enabled(const std::string& fx_id) const override;
    json::Value evaluate_beam_values(const std::string&, double, double) const override
    {
        return json::Value::object();
    }

    json::Value global_settings = json::Value::object();
    json::Value offsets = json::Value::object();
    json::Value beam_compensation = json::Value::object();
    std::string active_zone;
    std::string current_fixture;
    std::string current_name;
    json::Value current_caps;
    json::Value last_values;

private:
    std::vector<MeshPoint> mesh_;
};

class BasicCalibrationHost final : public CalibrationHost {
    Q_OBJECT
public:
    using CalibrationHost::CalibrationHost;
    void set_active_zone(const std::string& name) override { active_zone = name; }
    void set_mesh_points(const std::vector<MeshPoint>& points) override { mesh_ = points; }
    // An edit takes the canvas mesh as its own.
    void on_mesh_changed(const std::vector<MeshPoint>& points) override
    {
        if (mesh_editing_)
            mesh_ = points;
    }
    void on_point_clicked(int) override {}
    void load_zone(const json::Value& data) override { load_save_data(data); }
    bool is_mesh_editing() const override { return mesh_editing_; }
    bool is_window_visible() const override { return visible; }

    // The window's mesh edit: started on the mesh as it stands (what a discard goes back to),
    // finished keeping the edited points, or discarded.
    void start_mesh_edit();
    void finish_mesh_edit();
    void discard_mesh_edit() override;
    void discardMeshAndPrepareClose() override;
    void set_restore_mesh_callback(RestoreMesh restore) override { restore_mesh_ = std::move(restore); }
    bool abort_calibration() override;
    std::string current_fixture_label() const override { return current_name.empty() ? current_fixture : current_name; }
    bool request_mesh_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                   std::function<void()> on_cancel) override;
    const calibration::FixtureTransforms& get_transforms() const override { return transforms_; }

    void load_save_data(const json::Value& data) override;
    json::Value get_save_data() const override;
    bool has_mesh_points() const override { return !mesh_.empty(); }
    void show_window() override { visible = true; }
    std::string current_fixture_id() const override { return current_fixture; }
    bool is_calibrating() const override { return calibrating; }
    bool set_current_fixture(const std::string& fx_id, const std::string& fx_name, bool force_abort) override;
    bool request_calibration_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                          std::function<void()> on_cancel) override;
    std::optional<std::pair<int, int>> get_fixture_point_values(const std::string& fx_id, int index) const override;
    std::vector<MeshPoint> mesh_points() const { return mesh_; }
    void on_fixture_values_changed(int pan, int tilt) override { last_aim = {pan, tilt}; }

    // The user answers the pending question; its action runs from the event loop, as a dialog's
    // would. False when no question is pending.
    bool answer_pending_question(bool accept);

    bool visible = false;
    bool calibrating = false;
    std::string active_zone;
    std::string current_fixture;
    std::string current_name;
    int questions_asked = 0;
    std::optional<std::pair<int, int>> last_aim;

private:
    std::vector<MeshPoint> mesh_;
    json::Value calib_data_ = json::Value::object();
    json::Value completed_ = json::Value::array();
    calibration::FixtureTransforms transforms_;
    std::function<void()> pending_accept_;
    std::function<void()> pending_cancel_;
    bool mesh_editing_ = false;
    std::vector<MeshPoint> mesh_before_edit_;
    RestoreMesh restore_mesh_;
};

// Keeps the tracker list and positions that the overlay would draw.
class BasicCanvasRuntime final : public CanvasRuntimeHost {
    Q_OBJECT
public:
    using CanvasRuntimeHost::CanvasRuntimeHost;
    void apply_runtime_event(const std::string& event_kind, const json::Value& args) override;
    json::Value get_tracker_positions() const override;
    void shutdown() override { shut_down = true; }

    bool shut_down = false;

private:
    std::vector<std::string> trackers_;
    json::Value positions_ = json::Value::object();
};

}  // namespace bl::home
