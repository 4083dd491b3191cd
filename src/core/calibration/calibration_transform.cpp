#include "core/calibration/calibration_transform.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/numeric.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace bl::calibration {

namespace {

log::Logger& logger() { return log::get_logger("core.calibration_math"); }

const std::array<double, 2>& row(const Rows& rows, int index, const char* which)
{
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size())
        throw DataError(std::string("Calibration transform index ") + std::to_string(index) + " names no row of " +
                        which);
    return rows[static_cast<std::size_t>(index)];
}

double unit_clamp(double v) { return clamp_nan_high(v, 0.0, 1.0); }

bool is_number(const json::Value& v) { return v.is_number() || v.is_boolean(); }

double number_value(const json::Value& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    return v.get<double>();
}

struct Entry {
    std::int64_t index;
    double pan;  // whole DMX16 steps, fraction dropped toward zero
    double tilt;
};

std::vector<Entry> read_fixture_entries(const std::string& fixture_id, const json::Value& entries)
{
    if (!entries.is_object())
        throw DataError("Calibration data of fixture '" + fixture_id + "' is not a map");
    std::vector<Entry> out;
    out.reserve(entries.size());
    for (const auto& [key, value] : entries.items()) {
        const auto index = loose::to_int(std::string_view(key));
        if (!index)
            throw DataError("Calibration point index '" + key + "' of fixture '" + fixture_id +
                            "' is not a whole number");
        if (!value.is_array() || value.size() < 2 || !is_number(value[0]) || !is_number(value[1]))
            throw DataError("Calibration point " + key + " of fixture '" + fixture_id + "' is not a pair of numbers");
        const double pan = number_value(value[0]);
        const double tilt = number_value(value[1]);
        if (!std::isfinite(pan) || !std::isfinite(tilt))
            throw DataError("Calibration point " + key + " of fixture '" + fixture_id +
                            "' holds a value that is not finite");
        out.push_back({*index, std::trunc(pan), std::trunc(tilt)});
    }
    return out;
}

}  // namespace

MeshHit locate_in_mesh(const DelaunayTransform& tr, double x, double y)
{
    // A dst row the evaluation will need but lacks is marked, not thrown, so the geometry's answer can
    // be kept; the evaluation throws for it where the blend would have read it.
    const auto lacks_dst = [&](int index) { return index < 0 || static_cast<std::size_t>(index) >= tr.dst.size(); };
    for (std::size_t i = 0; i < tr.triangles.size(); ++i) {
        const Triangle& t = tr.triangles[i];
        const auto& a = row(tr.src, t[0], "src");
        const auto& b = row(tr.src, t[1], "src");
        const auto& c = row(tr.src, t[2], "src");
        const PointInTriangle hit = point_in_triangle(x, y, a[0], a[1], b[0], b[1], c[0], c[1]);
        if (!hit.inside)
            continue;
        MeshHit out{MeshHit::Kind::Triangle, i, hit, 0.0, -1};
        for (const int corner : t)
            if (lacks_dst(corner)) {
                out.missing_dst = corner;
                break;
            }
        return out;
    }

    // Outside every triangle: the value of the nearest boundary point, so the aim stays put along
    // the hull instead of extrapolating wildly.
    MeshHit best{MeshHit::Kind::FirstRow, 0, {}, 0.0, -1};
    if (lacks_dst(0)) {
        best.missing_dst = 0;
        return best;
    }
    double best_dist = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < tr.hull.size(); ++i) {
        const Edge& e = tr.hull[i];
        const auto& a = row(tr.src, e[0], "src");
        const auto& b = row(tr.src, e[1], "src");
        const double abx = b[0] - a[0];
        const double aby = b[1] - a[1];
        const double len2 = abx * abx + aby * aby;
        double t = 0.0;
        if (!(len2 < 1e-15))
            t = unit_clamp(((x - a[0]) * abx + (y - a[1]) * aby) / len2);
        const double qx = a[0] + t * abx;
        const double qy = a[1] + t * aby;
        const double dist = (x - qx) * (x - qx) + (y - qy) * (y - qy);
        if (dist < best_dist) {
            best_dist = dist;
            best = MeshHit{MeshHit::Kind::Edge, i, {}, t, -1};
            for (const int end : e)
                if (lacks_dst(end)) {
                    best.missing_dst = end;
                    return best;
                }
        }
    }
    return best;
}

NormPair value_at_hit(const DelaunayTransform& tr, const MeshHit& hit)
{
    if (hit.missing_dst >= 0)
        row(tr.dst, hit.missing_dst, "dst");  // throws
    switch (hit.kind) {
    case MeshHit::Kind::Triangle: {
        const Triangle& t = tr.triangles.at(hit.index);
        const auto& d0 = row(tr.dst, t[0], "dst");
        const auto& d1 = row(tr.dst, t[1], "dst");
        const auto& d2 = row(tr.dst, t[2], "dst");
        const PointInTriangle& w = hit.weights;
        return {unit_clamp(w.wa * d0[0] + w.wb * d1[0] + w.wc * d2[0]),
                unit_clamp(w.wa * d0[1] + w.wb * d1[1] + w.wc * d2[1])};
    }
    case MeshHit::Kind::Edge: {
        const Edge& e = tr.hull.at(hit.index);
        const auto& d0 = row(tr.dst, e[0], "dst");
        const auto& d1 = row(tr.dst, e[1], "dst");
        const double t = hit.t;
        return {unit_clamp(d0[0] * (1.0 - t) + d1[0] * t), unit_clamp(d0[1] * (1.0 - t) + d1[1] * t)};
    }
    case MeshHit::Kind::FirstRow: break;
    }
    const auto& first = row(tr.dst, 0, "dst");
    return {first[0], first[1]};
}

NormPair apply_transform(const DelaunayTransform& tr, double x, double y)
{
    return value_at_hit(tr, locate_in_mesh(tr, x, y));
}

namespace {

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace

NormPair PointTransformCache::apply(const DelaunayTransform& tr, double x, double y)
{
    Hint none;
    return apply(tr, x, y, none);
}

NormPair PointTransformCache::apply(const DelaunayTransform& tr, double x, double y, Hint& hint)
{
    // Bit for bit the same point: the search of the same geometry gives the same answer.
    const bool same_point = std::memcmp(&x, &x_, sizeof x) == 0 && std::memcmp(&y, &y_, sizeof y) == 0;
    if (!same_point) {
        x_ = x;
        y_ = y;
        for (Known& k : known_)
            k.current = false;
    }
    Known* match = nullptr;
    if (hint.slot < known_.size() && known_[hint.slot].filled == hint.filled &&
        known_[hint.slot].dst_rows == tr.dst.size())
        match = &known_[hint.slot];
    for (std::size_t i = 0; i < known_.size() && !match; ++i) {
        Known& k = known_[i];
        if (k.dst_rows == tr.dst.size() && same_bits(k.src, tr.src) && same_bits(k.triangles, tr.triangles) &&
            same_bits(k.hull, tr.hull))
            match = &k;
    }
    if (!match) {
        if (known_.size() < MAX_MESHES) {
            match = &known_.emplace_back();
        } else {
            match = &known_[next_replaced_];
            next_replaced_ = (next_replaced_ + 1) % MAX_MESHES;
        }
        match->src = tr.src;
        match->triangles = tr.triangles;
        match->hull = tr.hull;
        match->dst_rows = tr.dst.size();
        match->current = false;
        match->filled = ++fills_;
    }
    hint.slot = static_cast<std::size_t>(match - known_.data());
    hint.filled = match->filled;
    if (!match->current) {
        match->hit = locate_in_mesh(tr, x, y);
        match->current = true;
    }
    return value_at_hit(tr, match->hit);
}

FixtureTransforms compute_transforms_from_calib_data(const json::Value& calib_data)
{
    if (!calib_data.is_object())
        throw DataError("Zone calibration record is not a map");

    Rows mesh;
    if (const auto it = calib_data.find("mesh_points"); it != calib_data.end() && loose::truthy(*it)) {
        if (!it->is_array())
            throw DataError("Zone calibration mesh_points is not a list");
        for (const auto& p : *it) {
            if (!p.is_array())
                throw DataError("Zone calibration mesh point is not a list");
            if (p.size() < 2)
                continue;  // dropped; later points move up so indices count kept points
            if (!is_number(p[0]) || !is_number(p[1]))
                throw DataError("Zone calibration mesh point holds a value that is not a number");
            mesh.push_back({number_value(p[0]), number_value(p[1])});
        }
    }
    FixtureTransforms out;
    if (mesh.empty())
        return out;

    std::vector<std::pair<std::string, std::vector<Entry>>> per_fixture;
    if (const auto it = calib_data.find("calib_data"); it != calib_data.end() && loose::truthy(*it)) {
        if (!it->is_object())
            throw DataError("Zone calibration calib_data is not a map");
        for (const auto& [fixture_id, entries] : it->items())
            per_fixture.emplace_back(fixture_id, read_fixture_entries(fixture_id, entries));
    }

    std::vector<std::string> completed;
    if (const auto it = calib_data.find("completed_fixtures"); it != calib_data.end() && loose::truthy(*it)) {
        if (!it->is_array())
            throw DataError("Zone calibration completed_fixtures is not a list");
        std::set<std::string> seen;
        for (const auto& id : *it) {
            std::string text = loose::text_form(id);
            if (seen.insert(text).second)
                completed.push_back(std::move(text));
        }
    }

    for (const auto& fixture_id : completed) {
        const std::vector<Entry>* entries = nullptr;
        for (const auto& [id, list] : per_fixture)
            if (id == fixture_id) {
                entries = &list;
                break;
            }
        if (!entries)
            continue;

        Rows src;
        Rows dst;
        for (const auto& e : *entries) {
            // Negative indices are skipped as well: a stored index never counts from the end.
            if (e.index < 0 || e.index >= static_cast<std::int64_t>(mesh.size()))
                continue;
            src.push_back(mesh[static_cast<std::size_t>(e.index)]);
            dst.push_back({e.pan / 65535.0, e.tilt / 65535.0});
        }
        if (src.size() < 3)
            continue;
        try {
            DelaunayTransform fit = delaunay_fit(src, dst);
            // Collinear or coincident points give no triangle. The fit is kept all the same and
            // answers its first row wherever the tracker is: dropped, the fixture would keep whatever
            // aim it last had, and the same show reopened would aim it otherwise.
            if (fit.triangles.empty())
                logger().warning("Calibration points of fixture %r give no triangle", fixture_id);
            out.insert_or_assign(fixture_id, std::move(fit));
        } catch (...) {
            logger().log_error(log::Level::Warning, std::current_exception(), "Delaunay fit failed for fixture %r",
                               fixture_id);
        }
    }
    return out;
}

}  // namespace bl::calibration
