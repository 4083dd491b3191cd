#pragma once

// The beam calibration window as the tracking settings panel drives it: the per-fixture beam data
// (mode, attribute maxima, values recorded per mesh point, completed flag), the window's current
// fixture and mesh, and its session signals. The panel's bridge owns one and is the only road to it;
// the one kind is the QML window of the calibration feature (ui/calibration/beam_calibration_host.h),
// which the panel reaches only through this port and the maker it is handed. GUI thread only.

#include "core/json_text.h"
#include "ui/home/beam_calibration.h"
#include "ui/home/canvas/mesh_proxy.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bl {

// Beam mode keys; a stored mode is read trimmed and lower-cased, anything else as BEAM_OFF.
using home::BEAM_OFF;
using home::BEAM_IRIS;
using home::BEAM_ZOOM;
using home::BEAM_ZOOM_FOCUS;
class BeamCalibrationView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A fixture's beam state: no beam data reads as "off", 0 of 0 points, not completed, not computed.
    using Status = home::BeamStatus;

    virtual Status get_beam_status(const std::string& fx_id) const = 0;
    // The fixture the window works on (name: the id when empty), with its attribute maxima
    // (name -> maximum); clears the selected point. Another fixture ends a running session first.
    virtual void set_active_fixture(const std::string& fx_id, const std::string& fx_name,
                                    const json::Value& attr_caps) = 0;
    // The current fixture's mode. A change ends a running session first; a change between two modes
    // other than "off" drops the fixture's recorded values.
    virtual void set_mode(const std::string& mode) = 0;
    // A mesh that differs from the one held ends a running session and drops every fixture's
    // recorded values.
    virtual void set_mesh_points(const std::vector<home::MeshPoint>& points) = 0;
    virtual void open_for_fixture() = 0;
    virtual void on_fixture_values_changed(const json::Value& state_map) = 0;
    virtual void on_point_clicked(int index) = 0;
    virtual bool is_beam_calibrating() const = 0;
    virtual void abort_calibration() = 0;
    virtual bool isVisible() const = 0;
    // Asks whether to abort the running calibration; false, asking nothing, while hidden.
    virtual bool request_feed_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                           std::function<void()> on_cancel) = 0;
    // Another zone ends a running session first.
    virtual void set_active_zone(const std::string& zone_name) = 0;
    // Attribute -> value at a feed-local point; empty without a computed calibration.
    virtual json::Value evaluate_beam_values(const std::string& fx_id, double nx, double ny) const = 0;
    // The same answer written into `out`, which may hold an earlier one.
    virtual void evaluate_beam_values_into(const std::string& fx_id, double nx, double ny, json::Value& out) const
    {
        out = evaluate_beam_values(fx_id, nx, ny);
    }
    // False when the evaluation is sure to be empty (no beam data, or the mode is off): a tracker
    // move then skips most fixtures of a show without building an empty answer for each.
    virtual bool has_beam_calibration(const std::string& /*fx_id*/) const { return true; }
    // Unique to the state of every fixture's beam data: while it stays, has_beam_calibration answers
    // as it did. 0 when there is none to give: ask every time.
    virtual std::uint64_t beam_calibration_version() const { return 0; }
    // Recorded values and completed flags dropped; modes and maxima stay.
    virtual void clear_beam_data() = 0;
    virtual void reset_calibration_data_only() = 0;
    // Fixture id -> {"mode", "attr_max", "calib_data", "completed"}. A load ends a running session
    // first.
    virtual json::Value get_save_data() const = 0;
    virtual void load_save_data(const json::Value& data) = 0;

signals:
    void beam_calibration_started();
    void beam_calibration_stopped();
    void beam_restore_values_requested(const bl::json::Value& values);
    void selected_point_changed(int index);
    void beam_dialog_opened();
    void beam_dialog_closed();
};

// Makes the beam calibration window the tracking settings bridge drives (no Qt parent); the program's
// is make_beam_calibration_view (ui/calibration/beam_calibration_host.h).
using BeamCalibrationViewMaker = std::function<std::unique_ptr<BeamCalibrationView>()>;

}  // namespace bl
