/*
 * Answers the page's beam window questions from plain public fields while a real settings host
 * does the rest, and supplies a panel host factory that hands this pair out as one host. A call
 * from the page reads or changes those fields, is delegated to `real`, or, for fixture values,
 * does both. Signals raised by `real` are emitted again by the wrapper, so a listener connects to
 * the wrapper alone. The two beam flags are not tied to `real`: a test sets them before it
 * triggers the page.
 */
#pragma once

// The real tracking settings host with the beam calibration window's side played by the test, so
// the home page's own rules are seen alone: a beam run, its visibility and its pending question are set here, and
// the values the page hands over for it are kept; everything else goes to the real host, whose
// signals are passed on. GUI thread only.

#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/panel_hosts.h"
#include "ui/panels/tracking_settings_host.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bl::home {

class BeamWindowSettings final : public TrackingSettingsHost {
public:
    explicit BeamWindowSettings(QObject* parent = nullptr) : TrackingSettingsHost(parent)
    {
        using H = TrackingSettingsHost;
        // Signal-to-signal connections: `real` is a member and so already built when this body
        // runs. A signal left out here would be raised on `real` and never reach a listener of the
        // wrapper.
        connect(&real, &H::offsets_changed, this, &H::offsets_changed);
        connect(&real, &H::global_settings_changed, this, &H::global_settings_changed);
        connect(&real, &H::beam_calibration_started, this, &H::beam_calibration_started);
        connect(&real, &H::beam_calibration_stopped, this, &H::beam_calibration_stopped);
        connect(&real, &H::beam_restore_values_requested, this, &H::beam_restore_values_requested);
        connect(&real, &H::beam_point_selection_requested, this, &H::beam_point_selection_requested);
        connect(&real, &H::beam_dialog_opened, this, &H::beam_dialog_opened);
        connect(&real, &H::beam_dialog_closed, this, &H::beam_dialog_closed);
    }

    QmlHomeTrackingSettingsHost real{make_beam_calibration_view};
    // Set by the test and cleared by abort_beam_calibration(). A start signal passed on from
    // `real` does not set it.
    bool beam_calibrating = false;
    bool beam_dialog_visible = false;
    // The test plays the user's answer by calling one of these two. They stay empty until a guard
    // request arrives while the dialog counts as visible, and a later request overwrites them;
    // calling an empty one throws std::bad_function_call.
    std::function<void()> pending_accept;
    std::function<void()> pending_cancel;
    json::Value last_values;

    bool is_beam_dialog_visible() const override { return beam_dialog_visible; }
    bool is_beam_calibrating() const override { return beam_calibrating; }
    void on_fixture_values_changed(const json::Value& state_map) override
    {
        last_values = state_map;
        real.on_fixture_values_changed(state_map);
    }
    // False means no question is open: both callbacks are dropped uncalled. True means the answer
    // is pending and nothing happens until the test calls a stored callback.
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
        // Cleared before the signal, so a slot that asks is_beam_calibrating() already gets false,
        // and a repeated abort emits nothing. `real` is not told of the abort.
        beam_calibrating = false;
        emit beam_calibration_stopped();
    }

    QObject* bridge() const override { return real.bridge(); }
    void set_active_zone(const std::string& name) override { real.set_active_zone(name); }
    void set_mesh_points(const std::vector<MeshPoint>& points) override { real.set_mesh_points(points); }
    void on_beam_point_clicked(int index) override { real.on_beam_point_clicked(index); }
    void load_zone(const json::Value& data) override { real.load_zone(data); }
    void load_save_data(const json::Value& data) override { real.load_save_data(data); }
    json::Value get_save_data() const override { return real.get_save_data(); }
    std::vector<MeshPoint> mesh_points() const override { return real.mesh_points(); }
    void set_current_fixture(const std::string& fx_id, const std::string& fx_name,
                             const json::Value& attr_caps) override
    {
        real.set_current_fixture(fx_id, fx_name, attr_caps);
    }
    std::string current_fixture_id() const override { return real.current_fixture_id(); }
    void clear_all_offsets() override { real.clear_all_offsets(); }
    bool set_external_fixture_offset(const std::string& fx_id, const std::string& offset, std::int64_t value) override
    {
        return real.set_external_fixture_offset(fx_id, offset, value);
    }
    json::Value get_global_settings() const override { return real.get_global_settings(); }
    json::Value get_fixture_offsets() const override { return real.get_fixture_offsets(); }
    bool get_mask_enabled(const std::string& fx_id) const override { return real.get_mask_enabled(fx_id); }
    json::Value evaluate_beam_values(const std::string& fx_id, double nx, double ny) const override
    {
        return real.evaluate_beam_values(fx_id, nx, ny);
    }
};

// `hosts` with the tracking settings host above.
inline std::unique_ptr<PanelHostFactory> with_beam_window_settings(std::unique_ptr<PanelHostFactory> hosts)
{
    // The inherited constructor takes the wrapped factory, and the tracking settings call is the
    // only one replaced here.
    class Factory final : public ForwardingPanelHostFactory {
    public:
        using ForwardingPanelHostFactory::ForwardingPanelHostFactory;
        TrackingSettingsHost* make_tracking_settings(QObject* parent) override
        {
            return new BeamWindowSettings(parent);
        }
    };
    return std::make_unique<Factory>(std::move(hosts));
}

}  // namespace bl::home
