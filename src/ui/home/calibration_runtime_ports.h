#pragma once

// What the calibration runtime needs of its neighbours: the home canvas (the model's feed selection
// and overlay with the canvas controller's calibration target and mesh), the three panel hosts it
// works with (position calibration window, tracking settings with the beam window, selected
// fixture), and the page, which holds the tracking section and the zones and owns the tracker
// drive and the fixture ownership. The home page hands it the real objects. GUI thread only.

#include "core/json_text.h"
#include "ui/home/canvas/mesh_proxy.h"
#include "ui/home/drive/tracker_drive_ports.h"

#include <string>

namespace bl::home {

class CalibrationHost;
class SelectedFixtureHost;
class TrackingSettingsHost;

// The home canvas as the calibration sessions use it.
class CalibrationCanvas {
public:
    virtual ~CalibrationCanvas() = default;
    // Zone id of the feed selected on the canvas; empty: none.
    virtual std::string selected_zone_id() const = 0;
    // The zone the calibration hosts were last loaded for; empty: none.
    virtual std::string last_calibration_zone_id() const = 0;
    // Selects the feed on the canvas (its highlight and feed_selected).
    virtual void select_canvas_feed(const std::string& zone_id) = 0;
    // Makes the zone the calibration target: its mesh and stored calibration go to the hosts.
    virtual void select_calibration_feed(const std::string& zone_id) = 0;
    virtual void deselect_all() = 0;
    virtual void set_calibration_mode(bool active) = 0;
    virtual void set_selection_highlight_suppressed(bool suppressed) = 0;
    // The canvas views redraw now, or once the event loop runs again.
    virtual void redraw() = 0;
    virtual void redraw_later() = 0;
    // The calibration session flags the overlay follows.
    virtual void set_position_calibration_active(bool active) = 0;
    virtual void set_beam_calibration_active(bool active) = 0;
    virtual bool beam_calibration_active() const = 0;
    virtual void refresh_overlay_mode() = 0;
    // The calibration target's mesh; none without a target.
    virtual HomeMeshProxy* active_mesh() const = 0;
    // Tracker name -> canvas-normalised position, as the overlay shows them.
    virtual TrackerPositions tracker_positions() const = 0;
};

// The home page's side of calibration.
class CalibrationPage {
public:
    virtual ~CalibrationPage() = default;
    // The live tracking section; every save writes its "calibration" map.
    virtual json::Value& tracking() = 0;
    // The zone records.
    virtual const json::Value& zones() const = 0;
    // The zone record with that id, or a null value (writes to which go nowhere).
    virtual json::Value& zone(const std::string& zone_id) = 0;
    // The zone's calibrated transforms worked out again from its record, or forgotten.
    virtual void rebuild_zone_transforms(const std::string& zone_id) = 0;
    virtual void drop_zone_transforms(const std::string& zone_id) = 0;
    // A session aims the fixture by hand: it is owned by "manual_calibration" (announced) and the
    // tracker drive forgets its targets, smoothing and fade.
    virtual void take_fixture_for_session(const std::string& fx_id) = 0;
    // Ownership worked out again from the assignments (the sessions' fixtures stay held).
    virtual void rebuild_fixture_ownership() = 0;
    // The fixture starts again from where it is (its smoothed position forgotten).
    virtual void forget_smoothed_position(const std::string& fx_id) = 0;
    // Every assigned fixture recomputed from the tracker positions.
    virtual void snap_fixtures_to_trackers(bool ignore_deadzone) = 0;
    // With no fixture in the calibration window, the one the selected-fixture panel shows is taken.
    virtual void ensure_calibration_fixture_context() = 0;
    // Hands the section's controls to the engine and announces the section.
    virtual void publish_tracking() = 0;
};

// The neighbours handed to the runtime; all are required.
struct CalibrationRuntimePorts {
    CalibrationCanvas* canvas = nullptr;
    CalibrationHost* calibration_panel = nullptr;
    TrackingSettingsHost* tracking_settings = nullptr;
    SelectedFixtureHost* fixture_panel = nullptr;
    CalibrationPage* page = nullptr;
};

}  // namespace bl::home
