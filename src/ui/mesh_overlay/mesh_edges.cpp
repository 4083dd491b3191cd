#include "ui/mesh_overlay/mesh_edges.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace bl::mesh_overlay {

namespace {

struct Candidate {
    double d;
    int j;
};

// Nearer first, the lower index on a tie: the order in which neighbours are chosen, whatever order
// they are visited in.
bool before(double d, int j, const Candidate& c) { return d < c.d || (d == c.d && j < c.j); }

// The k nearest so far, in that order; a candidate after the k-th is dropped.
void offer(Candidate* best, int& held, int k, double d, int j)
{
    if (held == k && !before(d, j, best[k - 1]))
        return;
    int at = held < k ? held++ : k - 1;
    while (at > 0 && before(d, j, best[at - 1])) {
        best[at] = best[at - 1];
        --at;
    }
    best[at] = {d, j};
}

double squared_distance(const std::pair<double, double>& a, const std::pair<double, double>& b)
{
    const double d = (a.first - b.first) * (a.first - b.first) + (a.second - b.second) * (a.second - b.second);
    // A NaN would compare false both ways.
    return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

void add_edges(std::vector<std::pair<int, int>>& edges, int i, const Candidate* best, int held)
{
    for (int m = 0; m < held; ++m)
        edges.emplace_back(std::min(i, best[m].j), std::max(i, best[m].j));
}

// Every other point of each one looked at: for small meshes, and for points the cells cannot hold.
void edges_by_scan(const std::vector<std::pair<double, double>>& points, int k, std::vector<std::pair<int, int>>& edges)
{
    const int n = static_cast<int>(points.size());
    Candidate best[KNN];
    for (int i = 0; i < n; ++i) {
        int held = 0;
        for (int j = 0; j < n; ++j)
            if (j != i)
                offer(best, held, k, squared_distance(points[static_cast<std::size_t>(i)],
                                                      points[static_cast<std::size_t>(j)]),
                      j);
        add_edges(edges, i, best, held);
    }
}

// The points sorted into square cells of about two points each; each point looks at the rings of
// cells around its own, nearest first, until no point further out could be among its nearest. The
// same neighbours as the scan, at a cost that grows with the points rather than with their square.
// False when the points do not fit cells (a coordinate that is no finite number of a sane size, or
// all points on one spot), for the scan to do instead.
bool edges_by_cells(const std::vector<std::pair<double, double>>& points, int k,
                    std::vector<std::pair<int, int>>& edges)
{
    constexpr double LARGEST = 1e100;
    const int n = static_cast<int>(points.size());
    double x0 = points[0].first, x1 = x0, y0 = points[0].second, y1 = y0;
    for (const auto& [x, y] : points) {
        if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > LARGEST || std::abs(y) > LARGEST)
            return false;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    const double wx = x1 - x0, wy = y1 - y0;
    const double target = std::max(1.0, n / 2.0);
    // Square cells, about `target` of them over the points' box (a box of no height takes a row).
    const double cell = std::max(std::sqrt(wx * wy / target), std::max(wx, wy) / target);
    if (!(cell > 0.0) || !std::isfinite(cell))
        return false;
    const int cols = static_cast<int>(std::min(wx / cell, target)) + 1;
    const int rows = static_cast<int>(std::min(wy / cell, target)) + 1;
    const auto col_of = [&](double x) { return std::min(cols - 1, static_cast<int>((x - x0) / cell)); };
    const auto row_of = [&](double y) { return std::min(rows - 1, static_cast<int>((y - y0) / cell)); };

    // The points of cell c are members[first[c] .. first[c + 1]).
    std::vector<int> first(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows) + 1, 0);
    std::vector<int> cell_of(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto& [x, y] = points[static_cast<std::size_t>(i)];
        const int c = row_of(y) * cols + col_of(x);
        cell_of[static_cast<std::size_t>(i)] = c;
        ++first[static_cast<std::size_t>(c) + 1];
    }
    for (std::size_t c = 1; c < first.size(); ++c)
        first[c] += first[c - 1];
    std::vector<int> members(static_cast<std::size_t>(n));
    {
        std::vector<int> next(first.begin(), first.end() - 1);
        for (int i = 0; i < n; ++i)
            members[static_cast<std::size_t>(next[static_cast<std::size_t>(cell_of[static_cast<std::size_t>(i)])]++)] =
                i;
    }

    const int widest = std::max(cols, rows);
    Candidate best[KNN];
    for (int i = 0; i < n; ++i) {
        const std::pair<double, double>& p = points[static_cast<std::size_t>(i)];
        const int cx = cell_of[static_cast<std::size_t>(i)] % cols;
        const int cy = cell_of[static_cast<std::size_t>(i)] / cols;
        int held = 0;
        const auto visit = [&](int col, int row) {
            if (col < 0 || col >= cols || row < 0 || row >= rows)
                return;
            const std::size_t c = static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) + col;
            for (int m = first[c]; m < first[c + 1]; ++m) {
                const int j = members[static_cast<std::size_t>(m)];
                if (j != i)
                    offer(best, held, k, squared_distance(p, points[static_cast<std::size_t>(j)]), j);
            }
        };
        for (int r = 0; r <= widest; ++r) {
            if (r == 0) {
                visit(cx, cy);
            } else {
                for (int col = cx - r; col <= cx + r; ++col) {
                    visit(col, cy - r);
                    visit(col, cy + r);
                }
                for (int row = cy - r + 1; row <= cy + r - 1; ++row) {
                    visit(cx - r, row);
                    visit(cx + r, row);
                }
            }
            // Every point in ring r + 1 or beyond is more than r cells away on one axis. A point as
            // far as the k-th may still win on its lower index, so only a bound beyond it stops.
            const double bound = r * cell * (1.0 - 1e-9);
            if (held == k && bound * bound > best[k - 1].d)
                break;
        }
        add_edges(edges, i, best, held);
    }
    return true;
}

}  // namespace

std::vector<std::pair<int, int>> _compute_edges(const std::vector<std::pair<double, double>>& points)
{
    // Beyond this many points the cells pay for themselves.
    constexpr int SCANNED = 64;
    const int n = static_cast<int>(points.size());
    std::vector<std::pair<int, int>> edges;
    if (n < 2)
        return edges;
    const int k = std::min(KNN, n - 1);
    edges.reserve(static_cast<std::size_t>(n * k));
    if (n <= SCANNED || !edges_by_cells(points, k, edges)) {
        edges.clear();
        edges_by_scan(points, k, edges);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

}  // namespace bl::mesh_overlay
