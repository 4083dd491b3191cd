/*
 * Builds a triangle mesh over calibration points and tests points against single triangles.
 * delaunay_fit runs bowyer_watson on the source points, then counts the edges of the result to
 * find its boundary. The same edge counting works inside the triangulation, where it outlines the
 * hole that each new point opens. Triangles hold indices, not coordinates, so a result has meaning
 * only together with the rows it was made from.
 */
#include "core/calibration/delaunay.h"

#include "core/errors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>

namespace bl::calibration {

namespace {

// Edges counted in the order they were first seen: the order of a cavity boundary and of the hull
// is behaviour (it decides the order of the result), so a plain map is not enough.
class EdgeCounter {
public:
    // The lower index goes first, so (5, 2) and (2, 5) from two neighbouring triangles share one
    // key. The map stores a position in order_, which stays valid because entries are only
    // appended.
    void count(int a, int b)
    {
        const Edge e = a < b ? Edge{a, b} : Edge{b, a};
        auto [it, inserted] = index_.try_emplace(e, order_.size());
        if (inserted)
            order_.push_back({e, 1});
        else
            ++order_[it->second].second;
    }

    // An edge counted twice is shared by two triangles and lies inside the region; the edges
    // counted once form its outline.
    std::vector<Edge> counted_once() const
    {
        std::vector<Edge> out;
        for (const auto& [e, n] : order_)
            if (n == 1)
                out.push_back(e);
        return out;
    }

private:
    std::map<Edge, std::size_t> index_;
    std::vector<std::pair<Edge, int>> order_;
};

Triangle sorted(Triangle t)
{
    std::sort(t.begin(), t.end());
    return t;
}

}  // namespace

bool circumcircle_contains(const Rows& all_pts, const Triangle& tri, double px, double py)
{
    const double ax = all_pts.at(tri[0])[0], ay = all_pts.at(tri[0])[1];
    const double bx = all_pts.at(tri[1])[0], by = all_pts.at(tri[1])[1];
    const double cx = all_pts.at(tri[2])[0], cy = all_pts.at(tri[2])[1];

    const double d = 2.0 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    // d is four times the signed area. Near zero the corners are almost in line and the centre
    // would come from a division by almost nothing.
    if (std::abs(d) < 1e-15)
        return false;
    const double a2 = ax * ax + ay * ay;
    const double b2 = bx * bx + by * by;
    const double c2 = cx * cx + cy * cy;
    // For corners (0,0), (1,0), (0,1) d is 2, the centre (0.5, 0.5) and r2 0.5. The point (1,1)
    // has dist2 0.5 too, so a fourth point on the circle counts as contained.
    const double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
    const double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    const double r2 = (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy);
    const double dist2 = (px - ux) * (px - ux) + (py - uy) * (py - uy);
    return dist2 <= r2 + 1e-10;
}

std::vector<Triangle> bowyer_watson(const Rows& points)
{
    if (points.empty())
        throw DataError("Cannot triangulate an empty set of calibration points");

    const int n = static_cast<int>(points.size());
    double xmin = points[0][0], xmax = points[0][0], ymin = points[0][1], ymax = points[0][1];
    for (const auto& p : points) {
        xmin = std::min(xmin, p[0]);
        xmax = std::max(xmax, p[0]);
        ymin = std::min(ymin, p[1]);
        ymax = std::max(ymax, p[1]);
    }
    // The small addend keeps dmax above zero when all points coincide; otherwise the
    // super-triangle would shrink to a point.
    const double dx = (xmax - xmin) + 1e-06;
    const double dy = (ymax - ymin) + 1e-06;
    const double dmax = std::max(dx, dy);
    const double mx = (xmin + xmax) / 2.0;
    const double my = (ymin + ymax) / 2.0;

    Rows all_pts = points;
    // The super-vertices follow the real points and so take indices n to n + 2, which lets the
    // final filter know them by index alone. A unit square gives corners near (-19.5, -0.5), (0.5,
    // 20.5) and (20.5, -0.5).
    all_pts.push_back({mx - 20.0 * dmax, my - dmax});
    all_pts.push_back({mx, my + 20.0 * dmax});
    all_pts.push_back({mx + 20.0 * dmax, my - dmax});

    std::vector<Triangle> working{{n, n + 1, n + 2}};
    std::vector<Triangle> kept;
    std::vector<Triangle> bad;
    for (int idx = 0; idx < n; ++idx) {
        const double px = all_pts[idx][0];
        const double py = all_pts[idx][1];

        bad.clear();
        kept.clear();
        for (const auto& tri : working)
            (circumcircle_contains(all_pts, tri, px, py) ? bad : kept).push_back(tri);

        EdgeCounter edges;
        for (const auto& tri : bad) {
            // Sorted corners fix the order in which the three edges are counted, and with it the
            // order of the new triangles.
            const Triangle s = sorted(tri);
            edges.count(s[0], s[1]);
            edges.count(s[0], s[2]);
            edges.count(s[1], s[2]);
        }
        // The untouched triangles stay in front, then each outline edge is joined to the new
        // point, which fills the hole again.
        working.swap(kept);
        for (const auto& e : edges.counted_once())
            working.push_back({e[0], e[1], idx});
    }

    std::vector<Triangle> out;
    for (const auto& tri : working) {
        if (tri[0] >= n || tri[1] >= n || tri[2] >= n)
            continue;
        out.push_back(sorted(tri));
    }
    return out;
}

PointInTriangle point_in_triangle(double px, double py, double ax, double ay, double bx, double by, double cx,
                                  double cy)
{
    const double v0x = cx - ax, v0y = cy - ay;
    const double v1x = bx - ax, v1y = by - ay;
    const double v2x = px - ax, v2y = py - ay;

    const double dot00 = v0x * v0x + v0y * v0y;
    const double dot01 = v0x * v1x + v0y * v1y;
    const double dot02 = v0x * v2x + v0y * v2y;
    const double dot11 = v1x * v1x + v1y * v1y;
    const double dot12 = v1x * v2x + v1y * v2y;

    // This is the square of twice the area, so it is near zero for corners in line.
    const double denom = dot00 * dot11 - dot01 * dot01;
    if (std::abs(denom) < 1e-15)
        return {};
    const double inv = 1.0 / denom;
    const double u = (dot11 * dot02 - dot01 * dot12) * inv;
    const double v = (dot00 * dot12 - dot01 * dot02) * inv;
    const bool inside = u >= -1e-10 && v >= -1e-10 && u + v <= 1.0000000001;
    // u weighs C and v weighs B, hence the swapped order. With A (0,0), B (1,0), C (0,1) and P
    // (0.25, 0.5), u is 0.5, v is 0.25 and A gets 0.25.
    return {inside, 1.0 - u - v, v, u};
}

DelaunayTransform delaunay_fit(const Rows& src, const Rows& dst)
{
    DelaunayTransform tr;
    tr.triangles = bowyer_watson(src);

    EdgeCounter edges;
    for (const auto& t : tr.triangles) {
        // This counting order decides the hull order: a lone triangle (0, 1, 2) gives (0,1),
        // (1,2), (0,2). Without triangles the hull is empty.
        edges.count(t[0], t[1]);
        edges.count(t[1], t[2]);
        edges.count(t[0], t[2]);
    }
    tr.hull = edges.counted_once();
    tr.src = src;
    tr.dst = dst;
    return tr;
}

}  // namespace bl::calibration
