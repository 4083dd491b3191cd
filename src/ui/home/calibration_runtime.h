#pragma once

// The calibration side of the home view. While a position or beam session aims a fixture by hand,
// the fixture is held under "manual_calibration" and the tracker drive forgets it; at the end the
// ownership is rebuilt from the assignments. Also: saving the hosts' calibration into the tracking
// section and the zone being calibrated, the calibration window's mesh clear, close and discarded
// mesh edit, clearing a zone's calibration, the beam window's feed switch and its jump to a
// position-calibrated point, and the catalog readings the fixture selection needs.
//
// Its own state is which fixture each running session holds. Everything runs on the GUI thread;
// the entry points let the neighbours' errors through, and the page's slots wrap each call in
// log::guarded.

#include "core/json_text.h"
#include "ui/home/calibration_runtime_ports.h"

#include <optional>
#include <string>
#include <vector>

namespace bl::home {

class CalibrationRuntime {
public:
    explicit CalibrationRuntime(CalibrationRuntimePorts ports);
    CalibrationRuntime(const CalibrationRuntime&) = delete;
    CalibrationRuntime& operator=(const CalibrationRuntime&) = delete;

    // The fixtures held by a running position and beam session; empty: none. Every ownership
    // rebuild hands them back to their session.
    const std::string& position_session_fixture() const { return position_session_fx_; }
    const std::string& beam_session_fixture() const { return beam_session_fx_; }
    // A project's sections are being applied: a running position or beam session is aborted and
    // an open mesh edit discarded first, each with its signals; meanwhile nothing is saved.
    void reset_for_project_load();

    // The hosts' calibration (and the tracker positions) into the tracking section and into the
    // target zone: the one named, else the selected, the last calibrated or the only zone. Announces.
    void save_state(const std::optional<std::string>& target_zone_id = std::nullopt);

    // --- sessions
    void on_position_calibration_started();
    void on_position_calibration_stopped();
    void on_beam_calibration_started();
    void on_beam_calibration_stopped();

    // --- the position calibration window
    // Shows the window on the selected, last calibrated or only zone, with a fixture to work on.
    void show_window();
    void on_mesh_cleared();
    void on_window_finished();
    // The window discards a mesh edit: the points it had before go back everywhere.
    void restore_mesh_points_before_close(const std::vector<MeshPoint>& points);
    void restore_fixture_values(int pan, int tilt);
    // The shown fixture's pan and tilt (from the fixture controls) to the window.
    void show_fixture_values(const json::Value& state_map);

    // --- the beam window
    // During a beam session, a clicked mesh point takes the fixture to the aim recorded there.
    void on_mesh_point_selected(int index);
    void restore_beam_values(const json::Value& values);
    // Switches the calibration feed; while a beam run is on the user is asked first (true: asked or
    // switched, false: refused).
    bool request_beam_feed_switch(const std::string& zone_id);
    void on_beam_dialog_opened();
    void on_beam_dialog_closed();

    // The zone's calibration emptied (and the hosts', when they hold that zone); announces.
    void clear_zone_calibration(const std::string& zone_id);

    // --- the selected-fixture panel's catalog
    // Lower-case attribute -> slider maximum of the shown fixture, for maxima above 0.
    json::Value current_attr_caps() const;
    // The catalog's attribute records of the fixture's mode that have a channel.
    json::Value mode_attrs_for_fixture(const json::Value& fixture) const;

private:
    void clear_mesh_selection();

    CalibrationRuntimePorts ports_;
    std::string position_session_fx_;
    std::string beam_session_fx_;
    bool project_loading_ = false;
};

}  // namespace bl::home
