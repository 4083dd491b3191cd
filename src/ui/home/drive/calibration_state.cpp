/*
 * Converts mesh points between their stored JSON form and number pairs, with the caller's
 * PointRule deciding whether malformed input is skipped or thrown as DataError.
 */
#include "ui/home/drive/calibration_state.h"

#include "core/errors.h"
#include "core/loose.h"

namespace bl::home {

std::vector<MeshPoint> read_mesh_points(const json::Value& points, PointRule rule)
{
    std::vector<MeshPoint> out;
    // Tested before the list check, so that null gives no points under the strict rules too
    // instead of throwing.
    if (!loose::truthy(points))
        return out;
    if (!points.is_array()) {
        if (rule == PointRule::SkipUnusable)
            return out;
        throw DataError("Mesh points are not a list: " + loose::repr(points));
    }
    out.reserve(points.size());
    for (const auto& p : points) {
        if (!p.is_array()) {
            if (rule == PointRule::SkipNonLists || rule == PointRule::SkipUnusable)
                continue;
            throw DataError("Mesh point is not a list: " + loose::repr(p));
        }
        // Skipped whatever the rule: [0.5] is dropped even where a non-list element throws, while
        // [0.5, 0.2, 9] gives (0.5, 0.2).
        if (p.size() < 2)
            continue;
        const auto x = loose::to_float(p[0]);
        const auto y = loose::to_float(p[1]);
        if (!x || !y) {
            if (rule == PointRule::SkipUnusable)
                continue;
            throw DataError("Mesh point is not a pair of numbers: " + loose::repr(p));
        }
        out.emplace_back(*x, *y);
    }
    return out;
}

json::Value mesh_points_json(const std::vector<MeshPoint>& points)
{
    json::Value out = json::Value::array();
    for (const auto& [x, y] : points)
        out.push_back(json::Value::array({x, y}));
    return out;
}

}  // namespace bl::home
