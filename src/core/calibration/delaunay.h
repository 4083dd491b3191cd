#pragma once

// Delaunay triangulation of calibration points and the calibration fit built on it. A fit relates
// points of a feed's picture (feed-local, 0..1) to normalised fixture values (pan/tilt, or beam
// values); apply_transform (calibration_transform.h) evaluates it. Plain doubles throughout: no
// geometry library, no state between calls.

#include <array>
#include <vector>

namespace bl::calibration {

// N rows of (x, y) or (value 1, value 2).
using Rows = std::vector<std::array<double, 2>>;
// Three point indices in ascending order (no winding implied).
using Triangle = std::array<int, 3>;
// Two point indices, the lower first.
using Edge = std::array<int, 2>;

// The calibration transform of one fixture in one zone. Lives in memory only: rebuilt from the
// stored calibration data, never written to the project.
struct DelaunayTransform {
    std::vector<Triangle> triangles;  // in the result order of the triangulation
    Rows src;                         // copy of the calibration points (feed-local)
    Rows dst;                         // copy of the target values (normalised)
    std::vector<Edge> hull;           // edges that belong to exactly one triangle, in first-counted order

    bool operator==(const DelaunayTransform&) const = default;
};

// Inside flag and barycentric weights of A, B and C (P = wa*A + wb*B + wc*C). The weights are
// filled in whether or not the point is inside; a degenerate triangle gives (false, 0, 0, 0).
struct PointInTriangle {
    bool inside = false;
    double wa = 0.0;
    double wb = 0.0;
    double wc = 0.0;

    bool operator==(const PointInTriangle&) const = default;
};

// Bowyer-Watson insertion inside a super-triangle, points inserted in index order. Triangles that
// touch a super-vertex are dropped, so fewer than three points, collinear or all-equal points give
// no triangle. Throws DataError for an empty point set.
std::vector<Triangle> bowyer_watson(const Rows& points);

// Whether (px, py) lies inside or on (within 1e-10 of the squared radius) the circumcircle of
// `tri`, whose corners index `all_pts`. A triangle of near-zero area contains nothing.
bool circumcircle_contains(const Rows& all_pts, const Triangle& tri, double px, double py);

// Barycentric test of P against A, B, C with a 1e-10 allowance, so points on an edge count as inside.
PointInTriangle point_in_triangle(double px, double py, double ax, double ay, double bx, double by, double cx,
                                  double cy);

// Triangulates src and derives the boundary edges; the record keeps its own copies of src and dst.
// dst is not looked at here. Throws DataError when src is empty.
DelaunayTransform delaunay_fit(const Rows& src, const Rows& dst);

}  // namespace bl::calibration
