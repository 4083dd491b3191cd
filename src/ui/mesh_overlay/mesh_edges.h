#pragma once

// The web that joins the points of a calibration mesh when it is drawn: every point is joined to
// its few nearest neighbours rather than to all others, so that a mesh of 24 points stays readable.
// Pure and stateless: the same points always give the same edges.

#include <utility>
#include <vector>

namespace bl::mesh_overlay {

// Neighbours each point is joined to.
inline constexpr int KNN = 3;

// Index pairs (i, j) with i < j, each once, in ascending order, for points all in one coordinate
// space (whatever the caller draws in). A point joins its KNN nearest others by squared Euclidean
// distance, the lower index first on a tie; a pair stands when either point chose the other. Fewer
// than two points: no edges. A coordinate that is no number puts that point behind every other.
std::vector<std::pair<int, int>> _compute_edges(const std::vector<std::pair<double, double>>& points);

}  // namespace bl::mesh_overlay
