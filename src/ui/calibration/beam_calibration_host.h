#pragma once

// QmlBeamCalibrationHost: the beam calibration window as the tracking settings panel drives it. It
// owns the BeamCalibrationBridge and the window "BeamCalibrationWindow.qml" (a secondary Quick
// window with its own engine, the bridge published there as "beamBridge"), re-emits the bridge's
// domain signals inside the bridge's own emission, announces the window's opening and closing, and
// forwards the panel's calls to the bridge unchanged.
//
// Every way the window goes away ends a running session first: the close protocol (the window's own
// close control, Esc, accept or reject) and a plain hide (the window manager's close, code hiding
// it) alike; beam_dialog_closed follows once per showing. GUI thread only.
//
// A Qt object has one QObject base: the host is the panel's BeamCalibrationView, and the window side
// (the page's "quickDialogHost", with its close hook and the abort slot) is a window host it owns.

#include "ui/shell/beam_calibration_view.h"
#include "ui/shell/quick_window_host.h"

#include <memory>

namespace bl {

class BeamCalibrationBridge;
class QmlBeamCalibrationHost;

// The window side: what the page reaches as "quickDialogHost".
class BeamCalibrationWindowHost final : public QmlQuickWindowHost {
    Q_OBJECT
public:
    BeamCalibrationWindowHost(QmlBeamCalibrationHost& host, QObject* parent);

public slots:
    void abort_calibration_qml();

protected:
    void _before_close() override;

private:
    QmlBeamCalibrationHost& host_;
};

class QmlBeamCalibrationHost final : public BeamCalibrationView {
    Q_OBJECT
public:
    // Loads the window at once (hidden); a page that does not load fails the constructor.
    explicit QmlBeamCalibrationHost(QObject* parent = nullptr);
    // The window goes before the bridge its bindings read.
    ~QmlBeamCalibrationHost() override;

    BeamCalibrationBridge& bridge() const { return *bridge_; }
    BeamCalibrationWindowHost& window_host() const { return *window_; }

    // --- forwarded to the bridge
    void reset_calibration_data_only() override;
    void set_active_zone(const std::string& zone_name) override;
    void set_active_fixture(const std::string& fx_id, const std::string& fx_name,
                            const json::Value& attr_caps) override;
    void set_mode(const std::string& mode) override;
    void set_mesh_points(const std::vector<home::MeshPoint>& points) override;
    void on_fixture_values_changed(const json::Value& state_map) override;
    void on_point_clicked(int index) override;
    bool is_beam_calibrating() const override;
    Status get_beam_status(const std::string& fx_id) const override;
    json::Value evaluate_beam_values(const std::string& fx_id, double nx, double ny) const override;
    void evaluate_beam_values_into(const std::string& fx_id, double nx, double ny, json::Value& out) const override;
    bool has_beam_calibration(const std::string& fx_id) const override;
    std::uint64_t beam_calibration_version() const override;
    void clear_beam_data() override;
    json::Value get_save_data() const override;
    void load_save_data(const json::Value& data) override;

    // --- the window
    // Nothing without an active fixture; an alert, nothing shown, while its mode is "off". A parent
    // window, when given, becomes the window's transient parent from now on.
    void open_for_fixture() override { open_for_fixture(nullptr); }
    void open_for_fixture(QWindow* parent_window);
    bool isVisible() const override;
    // Ends a running session as aborted; the window stays as it is.
    void abort_calibration() override;
    // Asks in the window and returns true; false at once, asking nothing, while it is hidden.
    bool request_feed_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                   std::function<void()> on_cancel) override;

    // The end of a showing: a running session aborted, then, once the window is hidden,
    // beam_dialog_closed, once.
    void finalize_close();

private:
    void on_visible_changed();

    BeamCalibrationBridge* bridge_ = nullptr;
    BeamCalibrationWindowHost* window_ = nullptr;
    bool close_notified_ = false;
};

// The beam calibration window the tracking settings bridge drives (its BeamCalibrationViewMaker).
std::unique_ptr<BeamCalibrationView> make_beam_calibration_view();

}  // namespace bl
