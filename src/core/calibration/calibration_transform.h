#pragma once

// Evaluation of a calibration transform at a feed-local point, and the per-fixture transforms of a
// zone's stored calibration record.

#include "core/calibration/delaunay.h"
#include "core/json_text.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>
#include <string>
#include <utility>

namespace bl::calibration {

// (pan_norm, tilt_norm): for a beam fit, its two normalised beam values.
using NormPair = std::pair<double, double>;

// Inside the triangulation: the barycentric blend of the first triangle that holds (x, y), clamped
// to 0..1. Outside: the value at the nearest point of the nearest boundary edge (earlier edge wins
// ties), clamped. With no triangles, or a non-finite coordinate, the first dst row unclamped.
// Throws DataError when an index names no row of src/dst, or dst is empty when it is needed.
NormPair apply_transform(const DelaunayTransform& tr, double x, double y);

// Where a point falls in a fit's triangulation: what apply_transform searches for, before it blends
// the dst values there. It depends on src, triangles, hull and the number of dst rows only.
struct MeshHit {
    enum class Kind { Triangle, Edge, FirstRow };
    Kind kind = Kind::FirstRow;
    std::size_t index = 0;    // into triangles (Triangle) or hull (Edge)
    PointInTriangle weights;  // Triangle
    double t = 0.0;           // Edge: 0 at its first point, 1 at its second
    int missing_dst = -1;     // a dst row the blend needs that is not there (throws when evaluated)
};
// Throws DataError as apply_transform does for an index that names no row of src.
MeshHit locate_in_mesh(const DelaunayTransform& tr, double x, double y);
// apply_transform's value at a hit located in the same fit (or one of the same geometry).
NormPair value_at_hit(const DelaunayTransform& tr, const MeshHit& hit);

// apply_transform over many fits at one point, the result exactly as apply_transform gives it. The
// fixtures of a zone are mostly calibrated on the same mesh points: for the current point the
// search is made once per distinct geometry (compared bit for bit), and only the blend per fit.
// Keeps copies of the last few geometries, so a changed mesh is never mistaken for a known one.
class PointTransformCache {
public:
    // Which known geometry a fit was last found to have. A caller that can tell the fit has not
    // changed since (no one could have written it) keeps one per fit and hands it back: the fit's
    // geometry is then not compared again while that known geometry stays in the cache.
    struct Hint {
        std::size_t slot = static_cast<std::size_t>(-1);
        std::uint64_t filled = 0;
    };

    NormPair apply(const DelaunayTransform& tr, double x, double y);
    // hint: the fit's own; reset it whenever the fit may have changed.
    NormPair apply(const DelaunayTransform& tr, double x, double y, Hint& hint);

private:
    struct Known {
        std::uint64_t filled = 0;  // when this slot took its geometry: a hint from before is void
        Rows src;
        std::vector<Triangle> triangles;
        std::vector<Edge> hull;
        std::size_t dst_rows = 0;
        bool current = false;  // hit is for the current point
        MeshHit hit;
    };
    static constexpr std::size_t MAX_MESHES = 8;
    double x_ = 0.0;
    double y_ = 0.0;
    std::vector<Known> known_;
    std::size_t next_replaced_ = 0;
    std::uint64_t fills_ = 0;
};

// Same operation under the name older callers use.
inline NormPair apply_homography(const DelaunayTransform& tr, double x, double y) { return apply_transform(tr, x, y); }

// Fixture id (as text) -> transform, only for fixtures that could be fitted.
using FixtureTransforms = std::map<std::string, DelaunayTransform>;

// From a zone calibration record {"mesh_points": [[x, y], ...], "calib_data": {fixture: {index: [pan, tilt]}},
// "completed_fixtures": [...]}: one transform per completed fixture with at least three usable points
// (16-bit pan/tilt scaled by 1/65535.0), also when they lie on one line and give no triangle (logged
// as a warning; the fit then answers its first row everywhere). Throws DataError when the record is
// malformed; a failing fit of one fixture is logged as a warning and skips that fixture only.
FixtureTransforms compute_transforms_from_calib_data(const json::Value& calib_data);

}  // namespace bl::calibration
