/*
 * Pins the triangulation of calibration points, including the order of its results, and the two
 * geometric tests it builds on. Triangles and hull edges are indices into the point list, so the
 * table can compare complete lists for small layouts. Random sets are checked by properties
 * instead, with circumcircles and edge counts worked out here independently of the tested code.
 * The last tests call the circle and triangle checks directly, at their borders and on degenerate
 * triangles.
 */
#include "core/calibration/delaunay.h"
#include "core/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace cal = bl::calibration;
using cal::Edge;
using cal::Rows;
using cal::Triangle;

namespace {

// The indices refer to positions in points, and both lists are given in the exact order expected.
struct TriangulationCase {
    std::string name;
    Rows points;
    std::vector<Triangle> triangles;
    std::vector<Edge> hull;
};

}  // namespace

// Order is part of the result: the first triangle that holds a point decides its value, and the
// first hull edge wins distance ties, so these compare whole lists.
TEST(CalibrationDelaunay, TriangulationAndHullTable)
{
    // A square's corners share one circle, so both diagonals are valid and the point order
    // decides: ring order cuts from (1, 0) to (0, 1), zigzag order from (0, 0) to (1, 1). The hull
    // follows the triangle list, taking edges first-second, second-third, first-third and keeping
    // those used once. For {0, 1, 3}, {1, 2, 3} the shared edge 1-3 drops out and 0-1, 0-3, 1-2,
    // 2-3 remain.
    const std::vector<TriangulationCase> cases = {
        {"square in ring order", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1, 3}, {1, 2, 3}}, {{0, 1}, {0, 3}, {1, 2}, {2, 3}}},
        {"square in zigzag order", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {{0, 1, 3}, {0, 2, 3}}, {{0, 1}, {1, 3}, {0, 2}, {2, 3}}},
        {"3x3 grid",
         {{0, 0}, {0.5, 0}, {1, 0}, {0, 0.5}, {0.5, 0.5}, {1, 0.5}, {0, 1}, {0.5, 1}, {1, 1}},
         {{0, 1, 4}, {0, 3, 4}, {1, 2, 5}, {1, 4, 5}, {3, 4, 7}, {3, 6, 7}, {4, 5, 8}, {4, 7, 8}},
         {{0, 1}, {0, 3}, {1, 2}, {2, 5}, {3, 6}, {6, 7}, {5, 8}, {7, 8}}},
        {"square with centre",
         {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}, {0.5, 0.5}},
         {{0, 1, 4}, {0, 3, 4}, {1, 2, 4}, {2, 3, 4}},
         {{0, 1}, {0, 3}, {1, 2}, {2, 3}}},
        {"one triangle", {{0.1, 0.1}, {0.9, 0.2}, {0.4, 0.8}}, {{0, 1, 2}}, {{0, 1}, {1, 2}, {0, 2}}},
        {"collinear", {{0, 0}, {0.5, 0.5}, {1, 1}}, {}, {}},
        {"one point", {{0.3, 0.4}}, {}, {}},
        {"two points", {{0.3, 0.4}, {0.6, 0.1}}, {}, {}},
        {"three equal points", {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, {}, {}},
        {"collinear points on the boundary", {{0, 0}, {0.5, 0}, {1, 0}, {0.5, 1}}, {{0, 1, 3}, {1, 2, 3}},
         {{0, 1}, {0, 3}, {1, 2}, {2, 3}}},
        {"later duplicate replaces the earlier", {{0, 0}, {1, 0}, {0, 1}, {0, 0}}, {{1, 2, 3}}, {{1, 2}, {2, 3}, {1, 3}}},
        {"flat triangle", {{0, 0}, {1, 0}, {0.5, 1e-7}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cal::bowyer_watson(c.points), c.triangles);
        // The targets play no part in the geometry; one fixed row per point is enough to show that
        // they are passed through.
        const Rows dst(c.points.size(), {0.25, 0.75});
        const cal::DelaunayTransform tr = cal::delaunay_fit(c.points, dst);
        EXPECT_EQ(tr.triangles, c.triangles);
        EXPECT_EQ(tr.hull, c.hull);
        // All points are kept, replaced duplicates included, because the indices would otherwise
        // shift.
        EXPECT_EQ(tr.src, c.points);
        EXPECT_EQ(tr.dst, dst);
    }
}

TEST(CalibrationDelaunay, EmptyPointSetIsRefused)
{
    // Too few or collinear points give empty lists, as the table shows, but having no points at
    // all is an error.
    EXPECT_THROW(cal::bowyer_watson({}), bl::DataError);
    EXPECT_THROW(cal::delaunay_fit({}, {}), bl::DataError);
}

// On random point sets: no point lies strictly inside a triangle's circumcircle, every triangle is
// ascending, and the hull is exactly the set of edges used by one triangle.
TEST(CalibrationDelaunay, RandomSetsAreDelaunay)
{
    // The fixed seed repeats the same sets on every run with one standard library, so a reported
    // round can be reproduced.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> coord(0.0, 1.0);
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 3 to 24 and start over: round 21 has 24 points, round 22 has 3 again.
        const int n = 3 + round % 22;
        Rows pts;
        for (int i = 0; i < n; ++i)
            pts.push_back({coord(rng), coord(rng)});
        const cal::DelaunayTransform tr = cal::delaunay_fit(pts, pts);
        // A very flat set may lose its triangles to the super-triangle; the hull goes with them.
        EXPECT_EQ(tr.triangles.empty(), tr.hull.empty());
        if (n >= 6) {
            EXPECT_FALSE(tr.triangles.empty()) << "round " << round;
        }

        std::map<Edge, int> uses;
        for (const auto& t : tr.triangles) {
            // Strictly ascending corners also mean that an edge shared by two triangles gets the
            // same key from both, which the counting below depends on.
            ASSERT_TRUE(t[0] < t[1] && t[1] < t[2]);
            const auto& a = pts[t[0]];
            const auto& b = pts[t[1]];
            const auto& c = pts[t[2]];
            // Circumcentre from the three corners. For (0, 0), (1, 0), (0, 1): d is 2, the centre
            // is (0.5, 0.5) and the squared radius is 0.5.
            const double d = 2.0 * (a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]));
            const double a2 = a[0] * a[0] + a[1] * a[1], b2 = b[0] * b[0] + b[1] * b[1], c2 = c[0] * c[0] + c[1] * c[1];
            const double ux = (a2 * (b[1] - c[1]) + b2 * (c[1] - a[1]) + c2 * (a[1] - b[1])) / d;
            const double uy = (a2 * (c[0] - b[0]) + b2 * (a[0] - c[0]) + c2 * (b[0] - a[0])) / d;
            const double r2 = (a[0] - ux) * (a[0] - ux) + (a[1] - uy) * (a[1] - uy);
            for (int k = 0; k < n; ++k) {
                if (k == t[0] || k == t[1] || k == t[2])
                    continue;
                const double d2 = (pts[k][0] - ux) * (pts[k][0] - ux) + (pts[k][1] - uy) * (pts[k][1] - uy);
                // A point on the circle is allowed, and the small margin on the squared distance
                // absorbs rounding.
                EXPECT_GE(d2, r2 - 1e-9) << "round " << round << ": point " << k << " inside a circumcircle";
            }
            ++uses[{t[0], t[1]}];
            ++uses[{t[1], t[2]}];
            ++uses[{t[0], t[2]}];
        }
        std::set<Edge> once;
        for (const auto& [e, count] : uses) {
            // More than two triangles on one edge would mean that some of them overlap.
            EXPECT_LE(count, 2);
            if (count == 1)
                once.insert(e);
        }
        EXPECT_EQ(std::set<Edge>(tr.hull.begin(), tr.hull.end()), once) << "round " << round;
        // Turning the hull into a set hides repeated edges, so the length is compared as well.
        EXPECT_EQ(tr.hull.size(), once.size());
    }
}

TEST(CalibrationDelaunay, CircumcircleCountsThePointOnTheCircle)
{
    // The circle has centre (0.5, 0.5) and squared radius 0.5. (1, 1) is at exactly 0.5, while
    // (1.01, 1.01) is at 2 * 0.51 * 0.51 = 0.5202 and so outside.
    const Rows pts = {{0, 0}, {1, 0}, {0, 1}};
    const Triangle t{0, 1, 2};
    EXPECT_TRUE(cal::circumcircle_contains(pts, t, 1, 1));       // on the circle
    EXPECT_TRUE(cal::circumcircle_contains(pts, t, 0.5, 0.5));   // the centre
    EXPECT_FALSE(cal::circumcircle_contains(pts, t, 1.01, 1.01));
    // Points on one line have no circumcircle, so the answer is false even for one of the corners.
    const Rows flat = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_FALSE(cal::circumcircle_contains(flat, t, 1, 1));
}

TEST(CalibrationDelaunay, PointInTriangleTable)
{
    struct Case {
        double px, py;
        cal::PointInTriangle expected;
    };
    // The weights belong to the corners (0, 0), (1, 0), (0, 1) in that order and add up to 1. At
    // (1, 1) the last two are 1 each, which leaves -1 for the first and puts the point outside.
    const std::vector<Case> cases = {
        {0.25, 0.25, {true, 0.5, 0.25, 0.25}},
        {0.5, 0.0, {true, 0.5, 0.5, 0.0}},
        {0.0, 1.0, {true, 0.0, 0.0, 1.0}},
        {1.0, 1.0, {false, -1.0, 1.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.px) + ", " + std::to_string(c.py));
        const auto r = cal::point_in_triangle(c.px, c.py, 0, 0, 1, 0, 0, 1);
        EXPECT_EQ(r.inside, c.expected.inside);
        EXPECT_DOUBLE_EQ(r.wa, c.expected.wa);
        EXPECT_DOUBLE_EQ(r.wb, c.expected.wb);
        EXPECT_DOUBLE_EQ(r.wc, c.expected.wc);
    }

    // Just outside an edge, within the allowance.
    const auto near = cal::point_in_triangle(-1e-11, 0.5, 0, 0, 1, 0, 0, 1);
    EXPECT_TRUE(near.inside);
    EXPECT_NEAR(near.wa, 0.50000000001, 1e-15);
    EXPECT_NEAR(near.wb, -1e-11, 1e-15);
    EXPECT_NEAR(near.wc, 0.5, 1e-15);
    // A weight of -1e-11 still counts as inside and -1e-9 does not, so the allowance lies between
    // them.
    EXPECT_FALSE(cal::point_in_triangle(-1e-9, 0.5, 0, 0, 1, 0, 0, 1).inside);

    // A degenerate triangle holds nothing, not even its own corners.
    for (const auto& [px, py] : std::vector<std::pair<double, double>>{{1, 1}, {0, 0}, {5, -3}})
        EXPECT_EQ(cal::point_in_triangle(px, py, 0, 0, 1, 1, 2, 2), (cal::PointInTriangle{false, 0.0, 0.0, 0.0}));
}
