// The mesh web: a table of point sets against edges worked out by hand, and larger sets against a
// plain reference (every neighbour list fully sorted) with the web's own invariants.

#include "ui/mesh_overlay/mesh_edges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using bl::mesh_overlay::_compute_edges;
using Points = std::vector<std::pair<double, double>>;
using Edges = std::vector<std::pair<int, int>>;

// Each point's others stably sorted by squared distance, the first three taken.
Edges reference_edges(const Points& pts)
{
    std::set<std::pair<int, int>> out;
    const int n = static_cast<int>(pts.size());
    for (int i = 0; i < n; ++i) {
        std::vector<std::pair<double, int>> others;
        for (int j = 0; j < n; ++j)
            if (j != i) {
                const double dx = pts[i].first - pts[j].first, dy = pts[i].second - pts[j].second;
                others.emplace_back(dx * dx + dy * dy, j);
            }
        std::stable_sort(others.begin(), others.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (int m = 0; m < std::min(3, n - 1); ++m)
            out.emplace(std::min(i, others[m].second), std::max(i, others[m].second));
    }
    return Edges(out.begin(), out.end());
}

std::string text(const Edges& e)
{
    std::string s;
    for (const auto& [a, b] : e)
        s += "(" + std::to_string(a) + "," + std::to_string(b) + ")";
    return s;
}

TEST(MeshEdges, PointSetsGiveTheWebWorkedOutByHand)
{
    // Four points at distance 10 around a centre (index 16), each with a close cluster of three
    // outward, so that none of the four counts the centre among its own nearest.
    Points tie;
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{10, 0}, {-10, 0}, {0, 10}, {0, -10}})
        tie.emplace_back(x, y);
    for (int o = 0; o < 4; ++o) {
        const double ux = tie[o].first / 10, uy = tie[o].second / 10;
        tie.emplace_back(tie[o].first + ux, tie[o].second + uy);
        tie.emplace_back(tie[o].first + ux - uy, tie[o].second + uy + ux);
        tie.emplace_back(tie[o].first + ux + uy, tie[o].second + uy - ux);
    }
    tie.emplace_back(0, 0);

    const struct {
        const char* name;
        Points points;
        Edges want;
    } cases[] = {
        {"none", {}, {}},
        {"one", {{0.3, 0.3}}, {}},
        {"two", {{0.1, 0.1}, {0.9, 0.9}}, {{0, 1}}},
        {"three anywhere", {{0, 0}, {0.9, 0.1}, {0.2, 0.95}}, {{0, 1}, {0, 2}, {1, 2}}},
        {"four anywhere", {{0, 0}, {1, 0}, {0, 1}, {0.3, 0.4}}, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
        {"collinear",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
         {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}},
        {"collinear, scaled",
         {{0.0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}, {0.4, 0}},
         {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}},
        {"centre and corners",
         {{0.5, 0.5}, {0, 0}, {1, 0}, {0, 1}, {1, 1}},
         {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {2, 4}, {3, 4}}},
        // 0 and 1 on one spot; 4 is as far from 0 as from 1 and takes the lower.
        {"duplicate",
         {{0, 0}, {0, 0}, {3, 0}, {0, 4}, {10, 10}},
         {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {2, 3}, {2, 4}, {3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(_compute_edges(c.points)), text(c.want));
    }

    // The tie: the centre joins the three of its four equal neighbours with the lowest indices.
    const Edges web = _compute_edges(tie);
    const auto has = [&](int a, int b) { return std::find(web.begin(), web.end(), std::pair{a, b}) != web.end(); };
    EXPECT_TRUE(has(0, 16) && has(1, 16) && has(2, 16));
    EXPECT_FALSE(has(3, 16));
    EXPECT_EQ(text(web), text(reference_edges(tie)));
}

TEST(MeshEdges, FullMeshesMatchTheReferenceAndKeepTheWebsInvariants)
{
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> coord(0.0, 1.0);
    Points grid;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            grid.emplace_back(0.1 + 0.16 * c, 0.1 + 0.26 * r);
    std::vector<std::pair<std::string, Points>> sets{{"6 x 4 grid", grid}};
    for (int s = 0; s < 20; ++s) {
        Points pts;
        for (int i = 0; i < 24; ++i)
            pts.emplace_back(coord(rng), coord(rng));
        sets.emplace_back("random " + std::to_string(s), pts);
    }
    for (const auto& [name, pts] : sets) {
        SCOPED_TRACE(name);
        const Edges web = _compute_edges(pts);
        EXPECT_EQ(text(web), text(reference_edges(pts)));
        EXPECT_GE(web.size(), 24u * 3 / 2);
        EXPECT_LE(web.size(), 24u * 3);
        for (const auto& [a, b] : web) {
            EXPECT_LT(a, b);
            EXPECT_LT(b, 24);
        }
        EXPECT_TRUE(std::is_sorted(web.begin(), web.end()));
        EXPECT_EQ(text(_compute_edges(pts)), text(web)) << "the same points give the same web";
    }
}

// Meshes of hundreds and thousands of points, where the neighbours are looked for cell by cell:
// the same web as the plain reference, ties of a regular grid and points on one spot included.
TEST(MeshEdges, LargeMeshesGiveTheWebOfTheReference)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(0.0, 1.0);
    std::vector<std::pair<std::string, Points>> sets;
    Points square;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 40; ++c)
            square.emplace_back(c / 39.0, r / 39.0);
    sets.emplace_back("40 x 40 grid", square);
    Points wide;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 120; ++c)
            wide.emplace_back(0.2 + 0.005 * c, 0.5 + 0.01 * r);
    sets.emplace_back("120 x 6 grid, off the origin", wide);
    Points scattered;
    for (int i = 0; i < 1500; ++i)
        scattered.emplace_back(coord(rng), coord(rng));
    sets.emplace_back("1500 scattered", scattered);
    Points clusters;
    for (int i = 0; i < 400; ++i) {
        const double cx = (i % 4) * 10.0, cy = (i % 4 == 3) ? 50.0 : 0.0;
        // Every fifth point lands on the one before it.
        if (i % 5 == 4)
            clusters.push_back(clusters.back());
        else
            clusters.emplace_back(cx + coord(rng) * 0.01, cy + coord(rng) * 0.01);
    }
    sets.emplace_back("far clusters with repeated points", clusters);
    Points line;
    for (int i = 0; i < 300; ++i)
        line.emplace_back((i * 37 % 300) / 300.0, 0.25);
    sets.emplace_back("300 on one line", line);
    Points spot(100, {0.5, 0.5});
    spot.emplace_back(0.6, 0.5);
    sets.emplace_back("100 on one spot and one beside", spot);
    for (const auto& [name, pts] : sets) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text(_compute_edges(pts)), text(reference_edges(pts)));
    }
}

TEST(MeshEdges, PointThatIsNoNumberStaysInRange)
{
    const Points pts{{0, 0}, {std::nan(""), 0.5}, {1, 0}, {0, 1}, {1, 1}};
    const Edges web = _compute_edges(pts);
    for (const auto& [a, b] : web) {
        EXPECT_LT(a, b);
        EXPECT_LT(b, 5);
    }
    EXPECT_GE(web.size(), 5u * 3 / 2);

    // In a large mesh the point without a number joins the three lowest others, as every point
    // is as far from it, and the others keep the web they have without it.
    Points large;
    for (int i = 0; i < 100; ++i)
        large.emplace_back((i % 10) / 9.0, (i / 10) / 9.0);
    Points without = large;
    large[50] = {0.5, std::nan("")};
    without.erase(without.begin() + 50);
    const Edges big = _compute_edges(large);
    Edges others;
    for (const auto& [a, b] : big) {
        if (a == 50 || b == 50)
            continue;
        others.emplace_back(a > 50 ? a - 1 : a, b > 50 ? b - 1 : b);
    }
    EXPECT_EQ(text(others), text(_compute_edges(without)));
    for (const int j : {0, 1, 2})
        EXPECT_NE(std::find(big.begin(), big.end(), std::pair{j, 50}), big.end()) << j;
}

}  // namespace
