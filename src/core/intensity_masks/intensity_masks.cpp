/*
 * Computes how strongly rotated, feathered rectangles dim a canvas point, and converts the
 * rectangles to and from JSON. Loading runs from masks_from_json through from_dict for each map in
 * the list. A dimming query runs from compute_mask_attenuation through single_mask_attenuation for
 * each mask and keeps the largest result, so overlapping masks do not add up.
 */
#include "core/intensity_masks/intensity_masks.h"

#include "core/errors.h"
#include "core/loose.h"
#include "core/numeric.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bl::intensity_masks {

namespace {

// A member that does not read as a number (null, a list, a map, other text) refuses the record.
constexpr std::string_view NOT_A_NUMBER = "Intensity mask value '{key}' is not a number: {value}";

double unit_clamp(double v) { return clamp_nan_high(v, 0.0, 1.0); }

}  // namespace

// The Id128 form has no braces or dashes, so the first 8 characters are all hex digits. The id is
// not checked against those in use.
std::string new_mask_id() { return QUuid::createUuid().toString(QUuid::Id128).left(8).toLower().toStdString(); }

json::Value IntensityMask::to_dict() const
{
    json::Value d = json::Value::object();
    d["id"] = id;
    d["name"] = name;
    d["cx"] = cx;
    d["cy"] = cy;
    d["width"] = width;
    d["height"] = height;
    d["rotation"] = rotation;
    d["feather"] = feather;
    return d;
}

IntensityMask IntensityMask::from_dict(const json::Value& d)
{
    if (!d.is_object())
        throw DataError("Intensity mask is not a map");
    // An id is drawn only when the key is missing, so a map stored without one gets a different id
    // at each read.
    IntensityMask m{
        .id = d.contains("id") ? loose::member_text(d, "id", {}) : new_mask_id(),
        .name = loose::member_text(d, "name", ""),
        .cx = loose::member_float(d, "cx", 0.5, NOT_A_NUMBER),
        .cy = loose::member_float(d, "cy", 0.5, NOT_A_NUMBER),
        .width = loose::member_float(d, "width", 0.15, NOT_A_NUMBER),
        .height = loose::member_float(d, "height", 0.1, NOT_A_NUMBER),
        .rotation = loose::member_float(d, "rotation", 0.0, NOT_A_NUMBER),
        .feather = unit_clamp(loose::member_float(d, "feather", 0.3, NOT_A_NUMBER)),
    };
    return m;
}

json::Value masks_to_json(const std::vector<IntensityMask>& masks)
{
    json::Value out = json::Value::array();
    for (const auto& m : masks)
        out.push_back(m.to_dict());
    return out;
}

std::vector<IntensityMask> masks_from_json(const json::Value& data)
{
    std::vector<IntensityMask> out;
    if (!loose::truthy(data) || data.is_object() || data.is_string())
        return out;  // a map or a text holds no mask maps
    // A non-zero number gets past the test above and is refused here.
    if (!data.is_array())
        throw DataError("Intensity masks are not a list");
    for (const auto& element : data)
        if (element.is_object())
            out.push_back(IntensityMask::from_dict(element));
    return out;
}

bool same_shapes(const std::vector<IntensityMask>& a, const std::vector<IntensityMask>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const IntensityMask& x = a[i];
        const IntensityMask& y = b[i];
        // The comparison is exact, and a NaN differs even from itself, so a list holding one never
        // matches its own copy.
        if (x.cx != y.cx || x.cy != y.cy || x.width != y.width || x.height != y.height || x.rotation != y.rotation ||
            x.feather != y.feather)
            return false;
    }
    return true;
}

double single_mask_attenuation(const IntensityMask& mask, double nx, double ny, double aspect)
{
    // Offsets and half sizes in canvas heights: x scaled by the aspect, y as it is.
    const double ax = std::isfinite(aspect) && aspect > 0.0 ? aspect : 1.0;
    const double dx = (nx - mask.cx) * ax;
    const double dy = ny - mask.cy;
    // The angle is negated because the point is turned back into the mask's axes, not the mask
    // forward. At rotation 90, a point with dx 0 and dy 0.1 gets lx 0.1 and ly 0: it lies on the
    // mask's own x axis.
    const double theta = -(mask.rotation * (std::numbers::pi / 180.0));
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double lx = dx * c - dy * s;
    const double ly = dx * s + dy * c;

    // The half width takes the same factor as dx, so for an unturned mask the aspect cancels out.
    const double hw = mask.width / 2.0 * ax;
    const double hh = mask.height / 2.0;
    if (hw <= 0 || hh <= 0)
        return 0.0;
    // A NaN half size passes the test above; 999 puts the point far outside.
    const double rx = hw > 0 ? std::abs(lx) / hw : 999.0;
    const double ry = hh > 0 ? std::abs(ly) / hh : 999.0;
    // Distance as a share of the half size, 0 at the centre and 1 on the edge. The larger axis
    // decides, so lines of equal dimming are rectangles: 0.5 across and 0.8 down give 0.8.
    const double d = std::max(rx, ry);
    if (d > 1.0)
        return 0.0;

    const double f = unit_clamp(mask.feather);
    // No feather means a hard edge; leaving here also keeps the division by f below from dividing
    // by zero.
    if (f <= 0.0)
        return 1.0;
    const double inner = 1.0 - f;
    if (d <= inner)
        return 1.0;
    // With feather 0.3 the solid core ends at 0.7; a point at 0.85 is halfway through the band, so
    // t and the result are both about 0.5.
    const double t = (d - inner) / f;
    return unit_clamp(1.0 - t);
}

double compute_mask_attenuation(const std::vector<IntensityMask>& masks, double nx, double ny, double aspect)
{
    double best = 0.0;
    for (const auto& mask : masks) {
        const double a = single_mask_attenuation(mask, nx, ny, aspect);
        if (a > best) {
            best = a;
            // A single mask gives at most 1, so no later mask could change the result.
            if (best >= 1.0)
                return 1.0;
        }
    }
    return best;
}

}  // namespace bl::intensity_masks
