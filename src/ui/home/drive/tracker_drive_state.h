#pragma once

// The state the tracker drive works on: the home page's tracking section, the live fixture
// controls, and the drive's per-fixture targets, smoothed outputs, fades and per-tracker rises.
// A plain structure: the home page owns it (through its TrackerDrive) and edits it directly where
// its own operations say so (project load, calibration hand-over, tracker rename).
//
// Units: DMX16 is an integer 0..65535 (pan and tilt); normalised = DMX16 / 65535.0. Positions are
// canvas-normalised (trackers) or feed-local (calibration). Fixture ids and tracker names are text.

#include "core/calibration/calibration_transform.h"
#include "core/intensity_masks/intensity_masks.h"
#include "core/json_text.h"
#include "core/sections.h"
#include "ui/home/drive/tracker_drive_ordered_map.h"
#include "ui/home/drive/tracker_drive_ports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bl::home {

struct PanTilt {
    int pan = 0;
    int tilt = 0;
    bool operator==(const PanTilt&) const = default;
};

// Unrounded pan/tilt in DMX16 units: sub-unit progress accumulates from tick to tick.
struct PanTiltF {
    double pan = 0.0;
    double tilt = 0.0;
    bool operator==(const PanTiltF&) const = default;
};

// A running cross-fade. It holds no end point: every tick reads the fixture's current target, so
// the fade follows a tracker that moves while it runs.
struct FadeRecord {
    int start_pan = 0;
    int start_tilt = 0;
    double start_time = 0.0;  // monotonic seconds
    double duration = 0.0;    // seconds, > 0
    bool operator==(const FadeRecord&) const = default;
};

using BeamValuesF = OrderedMap<std::string, double>;
// Versioned: the drive remembers where each fixture's transform is while the map stays the same.
using ZoneTransforms = OrderedMap<std::string, calibration::FixtureTransforms, true>;

inline constexpr const char* OWNERSHIP_TRACKED = "tracked";
inline constexpr const char* OWNERSHIP_IDLE = "idle";
inline constexpr const char* OWNERSHIP_MANUAL_CALIBRATION = "manual_calibration";

struct TrackerDriveState {
    // The tracking project section. Read: "assignments" (fixture id -> tracker name). Written:
    // "calibration"/"tracker_positions", "fixture_controls", "mask_attenuation".
    json::Value tracking = sections::default_tracking_section();
    // Fixture id -> {"attrs": {name: {"value", "invert"}}}: the live control values. They are the
    // section's "fixture_controls" itself, not a copy kept beside it: whatever is handed the
    // section (the engine, the file, a listener) has what the drive and the page last wrote.
    json::Value& selected_fixture_controls();
    const json::Value& selected_fixture_controls() const;
    // Fixture id -> "tracked", "idle" or "manual_calibration"; kept by the home page.
    OrderedMap<std::string, std::string> fixture_ownership;
    std::vector<intensity_masks::IntensityMask> intensity_masks;
    // Fixture id -> attenuation 0..1 at its tracker, for fixtures taking part in masking.
    OrderedMap<std::string, double> mask_attenuation;
    // Tracker name -> where the deadzone last let a move through (only while the deadzone is on).
    OrderedMap<std::string, CanvasPos> last_committed_pos;
    // Fixture id -> where it is going (rise included).
    OrderedMap<std::string, PanTilt> target_values;
    // Fixture id -> where it is now, unrounded; rounded half-to-even this is what was written.
    OrderedMap<std::string, PanTiltF> smoothed_values;
    // Fixture id -> beam attribute -> target (as the evaluation gave it; converted when used).
    OrderedMap<std::string, json::Value> target_beam_values;
    // Fixture id -> beam attribute -> value last written, unrounded.
    OrderedMap<std::string, BeamValuesF> smoothed_beam_values;
    OrderedMap<std::string, FadeRecord> fade_state;
    // Tracker name -> signed DMX16 tilt offset added to every fixture it drives.
    OrderedMap<std::string, std::int64_t> tracker_rise_offsets;
    // Zone id -> fixture id -> calibrated transform.
    ZoneTransforms zone_transforms;
};

// Global tracking settings as the drive reads them, each with its default when absent.
struct DriveSettings {
    double deadzone = 0.0;        // percent; radius = value * 0.0003 canvas units
    double smoothing = 0.0;       // percent 0..100; 0 writes at once
    double crossfade_time = 0.0;  // seconds
    double rise_reset_time = 0.0; // seconds
    std::int64_t rise_sensitivity = 200;
    double trackpad_xy_coarse_sensitivity = 1.0;
    double trackpad_xy_fine_sensitivity = 1.0;

    static DriveSettings from_json(const json::Value& settings);
};

// The control entry controls[fx_id]["attrs"][attr], when every level is there.
const json::Value* find_control_attr(const json::Value& controls, const std::string& fx_id, const std::string& attr);
// The control entry's "value" as an integer, when there is an entry with a value that converts.
std::optional<std::int64_t> control_value(const json::Value* attr);

// Saturating signed addition: rises accumulate without bound from remote clients.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

// Nearest integer, halves to even, then 0..65535; NaN goes to the top.
int round_clamp_dmx16(double v);
// Integer part (toward zero) of a normalised value scaled to DMX16, then 0..65535.
int scale_to_dmx16(double normalised);

}  // namespace bl::home
