#pragma once

// Evaluation of a calibration transform at a feed-local point, and the per-fixture transforms of a
// zone's stored calibration record.

#include "core/calibration/delaunay.h"
#include "core/json_text.h"

#include <map>
#include <string>
#include <utility>

namespace bl::calibration {

// (pan_norm, tilt_norm): for a beam fit, its two normalised beam values.
using NormPair = std::pair<double, double>;

// Inside the triangulation: the barycentric blend of the first triangle that holds (x, y), clamped
// to 0..1. Outside: the value at the nearest point of the nearest boundary edge (earlier edge wins
// ties), clamped. With no triangles, or a non-finite coordinate, the first dst row unclamped.
// Throws DataError when an index names no row of src/dst, or dst is empty when it is needed.
NormPair apply_transform(const DelaunayTransform& tr, double x, double y);
// Same operation under the name older callers use.
inline NormPair apply_homography(const DelaunayTransform& tr, double x, double y) { return apply_transform(tr, x, y); }

// Fixture id (as text) -> transform, only for fixtures that could be fitted.
using FixtureTransforms = std::map<std::string, DelaunayTransform>;

// From a zone calibration record {"mesh_points": [[x, y], ...], "calib_data": {fixture: {index: [pan, tilt]}},
// "completed_fixtures": [...]}: one transform per completed fixture with at least three usable points
// (16-bit pan/tilt scaled by 1/65535.0). Throws DataError when the record is malformed; a failing fit
// of one fixture is logged as a warning and skips that fixture only.
FixtureTransforms compute_transforms_from_calib_data(const json::Value& calib_data);

}  // namespace bl::calibration
