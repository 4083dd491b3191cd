#pragma once

// What the project's home-view sections hold, in one place: the names of the tracking, zones and
// home_canvas sections and of their members, their defaults, and the small readers of their
// records that more than one part of the program needs. The project file (core/project_io) and
// the home page (ui/home) both take them from here.

#include "core/json_text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bl::sections {

// ---------------------------------------------------------------- section names

inline constexpr std::string_view TRACKING = "tracking";
inline constexpr std::string_view ZONES = "zones";
inline constexpr std::string_view HOME_CANVAS = "home_canvas";

// ---------------------------------------------------------------- the tracking section

inline constexpr std::string_view TRACKERS = "trackers";                      // [name, ...] in list order
inline constexpr std::string_view TRACKER_COLORS = "tracker_colors";          // name -> [r, g, b]
inline constexpr std::string_view TRACKER_NUMBERS = "tracker_numbers";        // name -> row number from 1
inline constexpr std::string_view TRACKER_VISIBILITY = "tracker_visibility";  // name -> flag
inline constexpr std::string_view ASSIGNMENTS = "assignments";                // fixture id -> tracker name
inline constexpr std::string_view TOPOLOGY_LAYOUT = "topology_layout";        // {"fixtures": .., "trackers": ..}
inline constexpr std::string_view PRESETS = "presets";                        // [preset record, ...]
inline constexpr std::string_view FIXTURE_CONTROLS = "fixture_controls";      // fixture id -> {"attrs": ..}
inline constexpr std::string_view CALIBRATION = "calibration";                // a calibration map (also per zone)
// Run-time output of the intensity masks: worked out again after a load, never read from a file.
inline constexpr std::string_view MASK_ATTENUATION = "mask_attenuation";

// A calibration map: the position calibration window's part, the tracking settings' part and the
// tracker positions saved with them.
inline constexpr std::string_view MESH_POINTS = "mesh_points";                // [[x, y], ...] feed-local
inline constexpr std::string_view CALIB_DATA = "calib_data";                  // fixture id -> point -> [pan, tilt]
inline constexpr std::string_view COMPLETED_FIXTURES = "completed_fixtures";  // [fixture id, ...]
inline constexpr std::string_view TRACKER_POSITIONS = "tracker_positions";    // name -> [nx, ny]
inline constexpr std::string_view FIXTURE_OFFSETS = "fixture_offsets";
inline constexpr std::string_view GLOBAL_SETTINGS = "global_settings";
inline constexpr std::string_view BEAM_COMPENSATION = "beam_compensation";

// A preset record of the "presets" list.
inline constexpr std::string_view PRESET_ID = "preset_id";
inline constexpr std::string_view PRESET_NAME = "name";
inline constexpr std::string_view PRESET_NUMBER = "number";
inline constexpr std::string_view PRESET_MAPPING = "mapping";  // fixture id -> tracker name

// ---------------------------------------------------------------- the zones section (a list of zone records)

inline constexpr std::string_view ZONE_ID = "id";
inline constexpr std::string_view ZONE_NAME = "name";
inline constexpr std::string_view CANVAS_RECT = "canvas_rect";  // {"x", "y", "w", "h"} canvas-normalised
inline constexpr std::string_view CANVAS_Z = "canvas_z";        // stacking order, bottom first
inline constexpr std::string_view CROP = "crop";                // {"left", "top", "right", "bottom"}
inline constexpr std::string_view ROTATION_DEG = "rotation_deg";
inline constexpr std::string_view VIDEO_FEED = "video_feed";  // the feed's source settings and flips
inline constexpr std::string_view FLIP_HORIZONTAL = "flip_horizontal";
inline constexpr std::string_view FLIP_VERTICAL = "flip_vertical";
// A zone's own calibration map sits under CALIBRATION.

// ---------------------------------------------------------------- the home_canvas section

inline constexpr std::string_view LAYOUT_MODE = "layout_mode";
inline constexpr std::string_view LAYOUT_AUTO = "auto";
inline constexpr std::string_view LAYOUT_CUSTOM = "custom";

// ---------------------------------------------------------------- the patch, as these sections key it

inline constexpr std::string_view FIXTURES = "fixtures";
inline constexpr std::string_view FIXTURE_ID = "fixture_id";

// ---------------------------------------------------------------- defaults

// {"trackers": [], "tracker_colors": {}, "tracker_numbers": {}, "tracker_visibility": {},
//  "assignments": {}, "topology_layout": {}, "presets": [], "fixture_controls": {}, "calibration": {}}:
// the tracking section of a project or page that has none.
json::Value default_tracking_section();
// {"layout_mode": "auto"}.
json::Value default_home_canvas_section();
// {"left": 0.0, "top": 0.0, "right": 0.0, "bottom": 0.0}: the crop of a zone that has none.
json::Value zero_crop();

// ---------------------------------------------------------------- ranges of the tracking settings

// The global setting "smoothing" of a calibration map's GLOBAL_SETTINGS: a percent, 0 (written at
// once) to 100 (the slowest). Outside it the smoothing step overshoots and never settles.
inline constexpr std::string_view SMOOTHING = "smoothing";
inline constexpr double SMOOTHING_MAX = 100.0;
// A fixture's entry in FIXTURE_OFFSETS: whole DMX16 steps added to its pan and tilt, this far at
// most either way.
inline constexpr std::string_view PAN_OFFSET = "pan_offset";
inline constexpr std::string_view TILT_OFFSET = "tilt_offset";
inline constexpr std::int64_t FIXTURE_OFFSET_LIMIT = 2500;

// The global settings "deadzone" (a percent, 0..100) and "crossfade_time" and "rise_reset_time"
// (seconds, 0..10), as far as the tracking panel goes. Beyond them a deadzone holds a tracker
// still for good and a fade never ends.
inline constexpr std::string_view DEADZONE = "deadzone";
inline constexpr double DEADZONE_MAX = 100.0;
inline constexpr std::string_view CROSSFADE_TIME = "crossfade_time";
inline constexpr std::string_view RISE_RESET_TIME = "rise_reset_time";
inline constexpr double FADE_TIME_MAX = 10.0;

// Each setting in its range, wherever it enters: NaN, and a value that reads as no number, give
// the default 0; infinities land on a bound. Offsets are cut toward zero to whole steps.
double smoothing_in_range(const json::Value& smoothing);
double deadzone_in_range(const json::Value& deadzone);
double fade_time_in_range(const json::Value& seconds);  // crossfade_time and rise_reset_time
std::int64_t fixture_offset_in_range(const json::Value& offset);
// In place, in a calibration map (the tracking section's or a zone's): the smoothing, deadzone and
// fade times and every fixture's offsets brought into range; values already in range are left
// exactly as stored.
void clamp_tracking_settings(json::Value& calibration);

// ---------------------------------------------------------------- readers

// "custom" when the text is that word in any letter case (no white space around it), else "auto".
std::string_view layout_mode(std::string_view mode);

// The record's member as text ("" when it has none); for maps only, as every caller checks first.
std::string zone_id(const json::Value& zone);
std::string fixture_id(const json::Value& fixture);
std::string preset_name(const json::Value& preset);
// The preset record's id, trimmed; "" when it has none or a null one.
std::string preset_id(const json::Value& preset);

// The form under which two tracker names, or two preset names, are one name: trimmed of white
// space and case-folded, so " Été" and "été" are the same. For comparing only, never shown.
std::string name_key(std::string_view name);

// The tracking section's preset list when it is a list; none otherwise.
const json::Value* preset_list(const json::Value& tracking);
json::Value* preset_list(json::Value& tracking);

// The member when it is a map; an empty map otherwise (also when `section` is no map).
json::Value map_member(const json::Value& section, std::string_view key);

// The entries of a point list that hold two numbers ([x, y], longer entries give their first two);
// the others are skipped, as is everything when `points` is no list. finite_only: NaN and the
// infinities do not count as numbers.
std::vector<std::pair<double, double>> point_pairs(const json::Value& points, bool finite_only);

}  // namespace bl::sections
