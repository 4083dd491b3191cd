#include "core/calibration/calibration_transform.h"
#include "core/errors.h"
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace cal = bl::calibration;
namespace json = bl::json;
using cal::DelaunayTransform;
using cal::NormPair;
using cal::Rows;

namespace {

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The unit square with targets that are linear in x and y, so that every interpolated value is
// known exactly: pan = 0.2 + 0.5 x, tilt = 0.1 + 0.3 y.
Rows linear_targets(const Rows& src)
{
    Rows dst;
    for (const auto& p : src)
        dst.push_back({0.2 + 0.5 * p[0], 0.1 + 0.3 * p[1]});
    return dst;
}

DelaunayTransform square_fit(const Rows& corners) { return cal::delaunay_fit(corners, linear_targets(corners)); }

const Rows RING = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
const Rows ZIGZAG = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

json::Value record(const std::string& text) { return json::parse(text); }

}  // namespace

TEST(CalibrationTransform, InsideInterpolatesWithinTheTriangle)
{
    struct Case {
        double x, y;
    };
    const std::vector<Case> points = {{0.25, 0.25}, {0.75, 0.2}, {0.5, 0.5}, {0.1, 0.9}, {1, 1}, {0, 0}, {1, 0.3}};
    for (const Rows& corners : {RING, ZIGZAG}) {
        const DelaunayTransform tr = square_fit(corners);
        for (const auto& p : points) {
            SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
            const NormPair v = cal::apply_transform(tr, p.x, p.y);
            EXPECT_NEAR(v.first, 0.2 + 0.5 * p.x, 1e-12);
            EXPECT_NEAR(v.second, 0.1 + 0.3 * p.y, 1e-12);
        }
    }
    const DelaunayTransform tr = square_fit(RING);
    EXPECT_EQ(cal::apply_homography(tr, 0.3, 0.6), cal::apply_transform(tr, 0.3, 0.6));
}

// Outside, the value is that of the nearest boundary point, whatever the distance; beyond a corner it
// is exactly the corner's value, whichever of its two edges comes first in the hull.
TEST(CalibrationTransform, OutsideTakesTheNearestBoundaryPoint)
{
    struct Case {
        const char* name;
        double x, y;
        double pan, tilt;
    };
    const std::vector<Case> cases = {
        {"below the top edge", 0.5, -0.5, 0.45, 0.1},         {"far beyond the right edge", 40.0, 0.5, 0.7, 0.25},
        {"just beyond the left edge", -0.01, 0.8, 0.2, 0.34}, {"beyond the bottom edge", 0.3, 1.2, 0.35, 0.4},
        {"beyond the (1, 1) corner", 2.0, 3.0, 0.7, 0.4},     {"beyond the (0, 0) corner", -3.0, -1.0, 0.2, 0.1},
        {"beyond the (1, 0) corner", 1.5, -0.1, 0.7, 0.1},
    };
    for (const Rows& corners : {RING, ZIGZAG}) {
        const DelaunayTransform tr = square_fit(corners);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const NormPair v = cal::apply_transform(tr, c.x, c.y);
            EXPECT_NEAR(v.first, c.pan, 1e-12);
            EXPECT_NEAR(v.second, c.tilt, 1e-12);
        }
        // Corners are exact: the end point's value itself, not a blend that rounds near it.
        EXPECT_EQ(cal::apply_transform(tr, 2.0, 3.0), (NormPair{0.7, 0.4}));
        EXPECT_EQ(cal::apply_transform(tr, -3.0, -1.0), (NormPair{0.2, 0.1}));
    }
}

TEST(CalibrationTransform, FirstTriangleAndFirstHullEdgeWin)
{
    // Two triangles over the same area with different corner values: the first listed decides.
    DelaunayTransform overlap;
    overlap.src = {{0, 0}, {1, 0}, {0, 1}, {0, 1}};
    overlap.dst = {{0.1, 0.1}, {0.2, 0.2}, {0.9, 0.9}, {0.5, 0.5}};
    overlap.triangles = {{0, 1, 2}, {0, 1, 3}};
    EXPECT_NEAR(cal::apply_transform(overlap, 0.25, 0.25).first, 0.325, 1e-12);
    std::swap(overlap.triangles[0], overlap.triangles[1]);
    EXPECT_NEAR(cal::apply_transform(overlap, 0.25, 0.25).first, 0.225, 1e-12);

    // Two boundary edges at the same distance from the point: only a strictly nearer edge replaces.
    DelaunayTransform ties;
    ties.src = {{0, 0}, {1, 0}, {0, 2}, {1, 2}};
    ties.dst = {{0.1, 0.1}, {0.1, 0.1}, {0.8, 0.8}, {0.8, 0.8}};
    ties.hull = {{0, 1}, {2, 3}};
    EXPECT_EQ(cal::apply_transform(ties, 0.5, 1.0), (NormPair{0.1, 0.1}));
    ties.hull = {{2, 3}, {0, 1}};
    EXPECT_EQ(cal::apply_transform(ties, 0.5, 1.0), (NormPair{0.8, 0.8}));
}

TEST(CalibrationTransform, FallsBackToTheFirstTargetRowUnclamped)
{
    // No triangles and no hull: every point gets the first row as stored.
    DelaunayTransform bare;
    bare.src = {{0, 0}, {1, 1}};
    bare.dst = {{1.5, -0.2}, {0.5, 0.5}};
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {0.5, 0.5}, {7, -7}})
        EXPECT_EQ(cal::apply_transform(bare, x, y), (NormPair{1.5, -0.2}));

    // A coordinate that is not finite finds neither a triangle nor a nearer edge.
    Rows dst = linear_targets(RING);
    dst[0] = {1.5, -0.2};
    const DelaunayTransform tr = cal::delaunay_fit(RING, dst);
    const std::vector<std::pair<double, double>> odd = {{Inf, 0.5}, {-Inf, 0.5}, {NaN, 0.5},
                                                        {0.5, Inf}, {0.5, -Inf}, {0.5, NaN}};
    for (const auto& [x, y] : odd) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        EXPECT_EQ(cal::apply_transform(tr, x, y), (NormPair{1.5, -0.2}));
    }
}

TEST(CalibrationTransform, DegenerateHullEdgeIsMeasuredFromItsFirstEnd)
{
    DelaunayTransform tr;
    tr.src = {{0.5, 0.5}, {0.5, 0.5}, {0.0, 0.9}};
    tr.dst = {{0.3, 0.3}, {0.8, 0.8}, {0.6, 0.6}};
    tr.hull = {{0, 1}};
    EXPECT_EQ(cal::apply_transform(tr, 0.9, 0.9), (NormPair{0.3, 0.3}));
}

// Stored values beyond 16 bits must not aim beyond the range, on either path.
TEST(CalibrationTransform, ResultsAreClampedToUnitRange)
{
    Rows dst = {{70000.0 / 65535.0, -0.5}, {1.2, 1.2}, {1.3, -0.1}, {0.5, 2.0}};
    const DelaunayTransform tr = cal::delaunay_fit(RING, dst);
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {0, 0}, {0.1, 0.1}, {0.5, 0.5}, {-1, -1}, {3, 0.5}, {0.5, -2}, {1, 1}}) {
        const NormPair v = cal::apply_transform(tr, x, y);
        EXPECT_TRUE(v.first >= 0.0 && v.first <= 1.0) << x << ", " << y << ": " << v.first;
        EXPECT_TRUE(v.second >= 0.0 && v.second <= 1.0) << x << ", " << y << ": " << v.second;
    }
    EXPECT_EQ(cal::apply_transform(tr, 0, 0), (NormPair{1.0, 0.0}));
    EXPECT_EQ(cal::apply_transform(tr, -1, -1), (NormPair{1.0, 0.0}));
}

TEST(CalibrationTransform, BrokenIndicesFailTheCall)
{
    DelaunayTransform tr = square_fit(RING);
    tr.triangles.push_back({0, 1, 9});
    EXPECT_THROW(cal::apply_transform(tr, 5, 5), bl::DataError);

    DelaunayTransform hull_only = square_fit(RING);
    hull_only.hull.push_back({2, 7});
    EXPECT_NO_THROW(cal::apply_transform(hull_only, 0.5, 0.5));  // the hull is read only outside
    EXPECT_THROW(cal::apply_transform(hull_only, 5, 5), bl::DataError);

    DelaunayTransform no_rows;
    EXPECT_THROW(cal::apply_transform(no_rows, 0.5, 0.5), bl::DataError);
}

namespace {

// The pair an evaluation gives, to the last bit, or the message it throws.
std::string outcome(const std::function<NormPair()>& eval)
{
    try {
        const NormPair v = eval();
        char text[64];
        std::snprintf(text, sizeof text, "%a %a", v.first, v.second);
        return text;
    } catch (const bl::DataError& e) {
        return std::string("throws: ") + e.what();
    }
}

}  // namespace

// The cache shares the search between fits of one geometry: whatever it has seen, every answer is
// the search's own, including after a fit was edited in place between two calls at one point.
TEST(CalibrationTransform, PointCacheAnswersAsTheSearchDoes)
{
    std::vector<DelaunayTransform> fits;
    for (int i = 0; i < 12; ++i) {
        Rows corners = RING;
        corners.push_back({0.5, 0.4 + 0.01 * (i % 10)});  // ten geometries: more than the cache keeps
        Rows dst = linear_targets(corners);
        dst[1][0] += 0.01 * i;  // same geometry, other values
        fits.push_back(cal::delaunay_fit(corners, dst));
    }
    DelaunayTransform short_dst = fits[0];
    short_dst.dst.resize(2);  // reads of missing rows throw, as the search's would
    fits.push_back(short_dst);
    DelaunayTransform bad_hull = fits[1];
    bad_hull.hull.push_back({2, 9});
    fits.push_back(bad_hull);

    const std::vector<std::pair<double, double>> points = {{0.5, 0.45}, {0.5, 0.45}, {0.2, 0.7}, {-0.5, 0.5},
                                                           {0.5, 0.4},  {1.0, 1.0},  {NaN, 0.5}, {0.5, 0.45}};
    // Also with a hint kept per fit, as a caller that knows its fits unchanged does: the geometries
    // push each other out of the cache, and a hint to a slot taken since must not be believed.
    for (const bool hinted : {false, true}) {
        cal::PointTransformCache fresh;
        std::vector<cal::PointTransformCache::Hint> hints(fits.size());
        for (const auto& point : points)
            for (int round = 0; round < 2; ++round)
                for (std::size_t f = 0; f < fits.size(); ++f) {
                    const std::size_t at = (f * 5 + round) % fits.size();
                    const DelaunayTransform& tr = fits[at];
                    const double x = point.first;
                    const double y = point.second;
                    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y) + " fit " + std::to_string(f) +
                                 (hinted ? " hinted" : ""));
                    EXPECT_EQ(outcome(
                                  [&] { return hinted ? fresh.apply(tr, x, y, hints[at]) : fresh.apply(tr, x, y); }),
                              outcome([&] { return cal::apply_transform(tr, x, y); }));
                }
    }

    cal::PointTransformCache cache;

    // Edited in place at the same point: a moved mesh point, a reordered triangle list, a shorter dst.
    DelaunayTransform tr = fits[0];
    const auto same = [&] {
        EXPECT_EQ(outcome([&] { return cache.apply(tr, 0.5, 0.45); }),
                  outcome([&] { return cal::apply_transform(tr, 0.5, 0.45); }));
    };
    same();
    tr.src[4] = {0.6, 0.6};
    same();
    std::reverse(tr.triangles.begin(), tr.triangles.end());
    same();
    tr.dst.resize(3);
    same();
}

TEST(CalibrationTransform, ZoneRecordBuildsOneFitPerCompletedFixture)
{
    const auto transforms = cal::compute_transforms_from_calib_data(record(R"({
        "mesh_points": [[0.1, 0.1], [0.5], [0.9, 0.1], [0.5, 0.9, "extra"], [0.9, 0.9]],
        "calib_data": {
            "7": {"2": [65535, 0], "0": [0, 65535], "1": [32767.9, 1000, 5]},
            "8": {"0": [1, 1], "1": [2, 2], "2": [3, 3]},
            "9": {"0": [1, 1], "1": [2, 2], "5": [3, 3]}
        },
        "completed_fixtures": [7, "7", "9", "missing"]
    })"));
    ASSERT_EQ(transforms.size(), 1u);  // 8 is not completed; 9 keeps two usable points
    const DelaunayTransform& tr = transforms.at("7");
    // The short item is dropped, so index 1 names (0.9, 0.1); stored entry order becomes row order.
    EXPECT_EQ(tr.src, (Rows{{0.5, 0.9}, {0.1, 0.1}, {0.9, 0.1}}));
    EXPECT_EQ(tr.dst, (Rows{{1.0, 0.0}, {0.0, 1.0}, {32767.0 / 65535.0, 1000.0 / 65535.0}}));
    EXPECT_EQ(tr.triangles.size(), 1u);
    // The first stored entry is the fall-back of the evaluation.
    EXPECT_EQ(cal::apply_transform(tr, NaN, 0.5), (NormPair{1.0, 0.0}));
}

TEST(CalibrationTransform, ZoneRecordsWithoutTransforms)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"empty record", "{}"},
        {"no mesh, malformed data", R"({"mesh_points": [], "calib_data": 5})"},
        {"all mesh points short",
         R"({"mesh_points": [[0.1], []], "calib_data": "nonsense", "completed_fixtures": [1]})"},
        {"nothing completed",
         R"({"mesh_points": [[0, 0], [1, 0], [0, 1]], "calib_data": {"1": {"0": [1, 1], "1": [2, 2], "2": [3, 3]}}})"},
        {"completed without entries",
         R"({"mesh_points": [[0, 0], [1, 0], [0, 1]], "calib_data": {}, "completed_fixtures": ["1"]})"},
        {"index past the mesh",
         R"({"mesh_points": [[0, 0], [1, 0], [0, 1]], "calib_data": {"1": {"0": [1, 1], "1": [2, 2], "5": [3, 3]}}, "completed_fixtures": ["1"]})"},
        {"negative index",
         R"({"mesh_points": [[0, 0], [1, 0], [0, 1]], "calib_data": {"1": {"0": [1, 1], "1": [2, 2], "-1": [3, 3]}}, "completed_fixtures": ["1"]})"},
        {"null keys", R"({"mesh_points": [[0, 0], [1, 0], [0, 1]], "calib_data": null, "completed_fixtures": null})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(cal::compute_transforms_from_calib_data(record(text)).empty());
    }
}

// Points that give no triangle still make a transform: it answers the first usable entry in stored
// order wherever the point is, so the fixture is aimed there rather than left where it was.
TEST(CalibrationTransform, PointsThatGiveNoTriangleKeepAFitAnsweringTheFirstUsableEntry)
{
    // Entry 9 names no mesh point and is skipped; 2 is the first usable one.
    const std::vector<std::pair<const char*, const char*>> meshes = {
        {"on one line", "[[0, 0], [0.5, 0.5], [1, 1], [0.25, 0.25]]"},
        {"on one spot", "[[0.3, 0.3], [0.3, 0.3], [0.3, 0.3], [0.3, 0.3]]"},
        {"two spots", "[[0.2, 0.7], [0.2, 0.7], [0.9, 0.1], [0.9, 0.1]]"},
    };
    for (const auto& [name, mesh] : meshes) {
        SCOPED_TRACE(name);
        const auto transforms = cal::compute_transforms_from_calib_data(record(
            std::string(R"({"mesh_points": )") + mesh +
            R"(, "calib_data": {"7": {"9": [5, 5], "2": [13107, 52428], "0": [0, 0], "3": [65535, 65535], "1": [1, 1]}},
                "completed_fixtures": [7]})"));
        ASSERT_EQ(transforms.size(), 1u);
        const DelaunayTransform& tr = transforms.at("7");
        EXPECT_TRUE(tr.triangles.empty());
        EXPECT_TRUE(tr.hull.empty());
        ASSERT_EQ(tr.dst.size(), 4u);
        for (const auto& [x, y] :
             std::vector<std::pair<double, double>>{{0.5, 0.5}, {0.0, 1.0}, {3.0, -2.0}, {NaN, 0.5}})
            EXPECT_EQ(cal::apply_transform(tr, x, y), (NormPair{0.2, 0.8})) << x << ", " << y;
    }
}

TEST(CalibrationTransform, MalformedZoneRecordsFailTheWholeCall)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"record not a map", "[1, 2]"},
        {"mesh point not a list", R"({"mesh_points": [[0, 0], 5]})"},
        {"mesh coordinate not a number", R"({"mesh_points": [[0, "0.5"]]})"},
        {"calib_data not a map", R"({"mesh_points": [[0, 0]], "calib_data": [1]})"},
        {"entry of an uncompleted fixture not a map", R"({"mesh_points": [[0, 0]], "calib_data": {"3": [1, 2]}})"},
        {"index not a whole number", R"({"mesh_points": [[0, 0]], "calib_data": {"3": {"1.5": [1, 2]}}})"},
        {"value with one number", R"({"mesh_points": [[0, 0]], "calib_data": {"3": {"0": [1]}}})"},
        {"value not numbers", R"({"mesh_points": [[0, 0]], "calib_data": {"3": {"0": ["a", 2]}}})"},
        {"value not finite", R"({"mesh_points": [[0, 0]], "calib_data": {"3": {"0": [NaN, 2]}}})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(cal::compute_transforms_from_calib_data(record(text)), bl::DataError);
    }
}
