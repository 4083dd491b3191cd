/*
 * Holds one feed's mesh points in a list that its setters replace as a whole. Neither the setters
 * nor clear_points emit mesh_changed or adjust the selected index, so after the mesh shrinks the
 * index may point past its end.
 */
#include "ui/home/canvas/mesh_proxy.h"

#include "core/errors.h"
#include "core/loose.h"

namespace bl::home {

HomeMeshProxy::HomeMeshProxy(QObject* parent) : QObject(parent) {}

void HomeMeshProxy::set_points(std::vector<MeshPoint> pts) { _points = std::move(pts); }

void HomeMeshProxy::set_points_from_json(const json::Value& pts)
{
    // Built completely before it replaces the old list, so a bad item leaves the mesh intact.
    std::vector<MeshPoint> next;
    // Null is accepted and empties the mesh; any other value that is not a list throws before the
    // stored points are touched.
    if (!pts.is_null()) {
        if (!pts.is_array())
            throw DataError("mesh points must be a list, got " + loose::repr(pts));
        next.reserve(pts.size());
        for (const auto& item : pts) {
            if (!item.is_array() || item.size() < 2 || !item[0].is_number() || !item[1].is_number())
                throw DataError("mesh point needs two numbers, got " + loose::repr(item));
            next.emplace_back(item[0].get<double>(), item[1].get<double>());
        }
    }
    _points = std::move(next);
}

void HomeMeshProxy::clear_points() { _points.clear(); }

void HomeMeshProxy::set_calibrated_points(const std::vector<int>&) {}
void HomeMeshProxy::set_mesh_edit(bool) {}
void HomeMeshProxy::set_calibrating(bool) {}

}  // namespace bl::home
