#pragma once

// The position calibration's state and limits, shared by the calibration window, the canvas (which
// refuses a point past the limit) and the beam calibration; and the one reader of stored mesh point
// lists, whose callers differ on purpose in what they refuse and what they skip.

#include "core/json_text.h"

#include <utility>
#include <vector>

namespace bl::home {

// A point of a calibration mesh in feed-local normalised coordinates (0..1 over the full video
// frame), as the canvas's mesh proxy holds them and the calibration records store them.
using MeshPoint = std::pair<double, double>;

// No committed mesh; the mesh is edited on the canvas; a committed mesh without a map from the last
// computation; a fixture is being aimed point by point; at least one fixture map exists. Only ever
// compared, never stored or shown.
enum class CalibState { IDLE = 0, MESH_EDIT = 1, MESH_LOCKED = 2, CALIBRATING = 3, COMPUTED = 4 };

// The most points one zone's calibration mesh holds.
inline constexpr int MAX_CALIBRATION_POINTS = 24;

// What a reader does with an element of a point list that is not a usable (x, y).
enum class PointRule {
    // Elements with fewer than two items are skipped; a non-list element or a first or second item
    // that is not a number throws DataError.
    SkipShort,
    // Elements that are not lists, or have fewer than two items, are skipped; a first or second
    // item that is not a number throws DataError.
    SkipNonLists,
    // Whatever does not give two numbers is skipped; nothing throws.
    SkipUnusable,
};

// The (x, y) of each element of `points` (further items ignored). Null, absent-like and empty
// values give no points; any other value that is not a list throws DataError, except under
// SkipUnusable, where it gives no points.
std::vector<MeshPoint> read_mesh_points(const json::Value& points, PointRule rule);

// The points as the calibration record stores them: [[x, y], ...].
json::Value mesh_points_json(const std::vector<MeshPoint>& points);

}  // namespace bl::home
