#include "ui/mesh_overlay/mesh_edges.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bl::mesh_overlay {

std::vector<std::pair<int, int>> _compute_edges(const std::vector<std::pair<double, double>>& points)
{
    const int n = static_cast<int>(points.size());
    std::vector<std::pair<int, int>> edges;
    if (n < 2)
        return edges;
    const int k = std::min(KNN, n - 1);
    edges.reserve(static_cast<std::size_t>(n * k));

    // The k nearest so far, nearest first. Others are visited in index order, so a later one at an
    // equal distance never displaces an earlier one: the lower index wins a tie.
    struct Candidate {
        double d;
        int j;
    };
    Candidate best[KNN];
    for (int i = 0; i < n; ++i) {
        const auto [x1, y1] = points[static_cast<std::size_t>(i)];
        int held = 0;
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const auto [x2, y2] = points[static_cast<std::size_t>(j)];
            double d = (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2);
            // A NaN would compare false both ways.
            if (std::isnan(d))
                d = std::numeric_limits<double>::infinity();
            if (held == k && !(d < best[k - 1].d))
                continue;
            int at = held < k ? held++ : k - 1;
            while (at > 0 && d < best[at - 1].d) {
                best[at] = best[at - 1];
                --at;
            }
            best[at] = {d, j};
        }
        for (int m = 0; m < held; ++m)
            edges.emplace_back(std::min(i, best[m].j), std::max(i, best[m].j));
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

}  // namespace bl::mesh_overlay
