/*
 * Converts between canvas-normalised and feed-local coordinates for one placed feed, and reads and
 * writes its crop. Both conversions and the hit test turn offsets about the centre of the feed
 * rect through rotate_canvas_offset, which works in pane pixels. The conversions then scale by the
 * letterboxed rect from rendered_rect_frac. They undo each other only when given the same viewport
 * size, since both the turn and the letterbox depend on it.
 */
#include "ui/home/canvas/geometry.h"

#include "core/errors.h"
#include "core/loose.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bl::home {

namespace {

double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }

// Pane pixels as the pixel maths count them: integer part, at least 1.
std::pair<double, double> pane_pixels(QSizeF viewport_size)
{
    // Truncated before the floor of 1, so 799.6 counts as 799 and an empty pane as 1, which keeps
    // the divisions by these sizes defined.
    const double cw = std::max(1.0, std::trunc(viewport_size.width()));
    const double ch = std::max(1.0, std::trunc(viewport_size.height()));
    return {cw, ch};
}

double unit_clamp(double v) { return std::max(0.0, std::min(1.0, v)); }

double crop_side(const json::Value& crop, const char* key)
{
    return loose::member_float(crop, key, 0.0, "Crop value '{key}' is not a number: {value}");
}

}  // namespace

FeedCrop FeedCrop::from_json(const json::Value& v)
{
    // A null crop is a feed without crop: all four sides are 0.
    if (v.is_null())
        return {};
    if (!v.is_object())
        throw DataError("Crop is not a map: " + loose::repr(v));
    // Braces evaluate from left to right, so with several bad sides the error names the first in
    // the order left, top, right, bottom.
    return {crop_side(v, "left"), crop_side(v, "top"), crop_side(v, "right"), crop_side(v, "bottom")};
}

json::Value FeedCrop::to_json() const
{
    json::Value out = json::Value::object();
    out["left"] = left;
    out["top"] = top;
    out["right"] = right;
    out["bottom"] = bottom;
    return out;
}

std::pair<double, double> rotate_canvas_offset(double dx, double dy, double degrees, QSizeF viewport_size)
{
    // Turning (dx * cw, dy * ch) in pixels and dividing back out: written so that a zero sine, or a
    // square pane, leaves the plain normalised formula bit for bit.
    const auto [cw, ch] = pane_pixels(viewport_size);
    const double t = radians(degrees);
    const double c = std::cos(t);
    const double s = std::sin(t);
    // The ratios carry pixels of one axis into the units of the other. On an 800 x 600 pane, (0.1,
    // 0) turned by 90 degrees is 80 px downwards, which is 0.1 * 800 / 600 = 0.133 of the height.
    return {dx * c - dy * s * (ch / cw), dx * s * (cw / ch) + dy * c};
}

// The fallback name reads the member zone_id, not the parameter, which has already been moved
// from. This relies on zone_id being declared before name in the class.
FeedGeometry::FeedGeometry(std::string zone_id_, std::string name_)
    : zone_id(std::move(zone_id_)), name(name_.empty() ? zone_id : std::move(name_))
{
}

bool FeedGeometry::set_source_aspect(std::optional<double> aspect)
{
    if (!aspect || *aspect <= 0) {
        const bool changed = source_aspect_.has_value();
        source_aspect_.reset();
        return changed;
    }
    const double a = *aspect;
    // Compared with the value stored last: going from 1.77780 to 1.77785 reports no change, yet
    // 1.77785 is kept.
    const bool changed = !source_aspect_ || std::abs(*source_aspect_ - a) > 0.0001;
    source_aspect_ = a;
    return changed;
}

QRectF FeedGeometry::visible_rect_with_crop(const std::optional<FeedCrop>& crop_arg) const
{
    const QRectF r = canvas_rect_frac_;
    const FeedCrop& c = crop_arg ? *crop_arg : crop;
    if (c.left <= 0 && c.top <= 0 && c.right <= 0 && c.bottom <= 0)
        return r;
    // The offsets are fractions of the feed rect, not of the pane: with a rect 0.5 wide at x 0.2,
    // a left crop of 0.1 moves the edge to 0.25.
    return QRectF(r.x() + c.left * r.width(), r.y() + c.top * r.height(),
                  r.width() * std::max(0.01, 1 - c.left - c.right), r.height() * std::max(0.01, 1 - c.top - c.bottom));
}

bool FeedGeometry::has_crop() const
{
    return crop.left > 0 || crop.top > 0 || crop.right > 0 || crop.bottom > 0;
}

QRectF FeedGeometry::rendered_rect_frac(QSizeF viewport_size, const std::optional<FeedCrop>&) const
{
    const QRectF r = canvas_rect_frac_;
    if (!source_aspect_ || *source_aspect_ <= 0)
        return r;
    const double a = *source_aspect_;
    const auto [cw, ch] = pane_pixels(viewport_size);
    const double avail_w = r.width() * cw;
    const double avail_h = r.height() * ch;
    if (avail_w <= 0 || avail_h <= 0)
        return r;
    // Fits the width first and falls back to the height when that is too tall. A full-pane rect of
    // 800 x 600 with aspect 16:9 gives 800 x 450, leaving 75 px above and below: y 0.125, height
    // 0.75.
    double target_w = avail_w;
    double target_h = avail_w / a;
    if (target_h > avail_h) {
        target_h = avail_h;
        target_w = avail_h * a;
    }
    const double offset_x = (avail_w - target_w) * 0.5;
    const double offset_y = (avail_h - target_h) * 0.5;
    return QRectF(r.x() + offset_x / cw, r.y() + offset_y / ch, target_w / cw, target_h / ch);
}

std::pair<double, double> FeedGeometry::canvas_to_feed_local(double cnx, double cny,
                                                             std::optional<QSizeF> viewport_size,
                                                             const std::optional<FeedCrop>& crop_override) const
{
    const QSizeF vp = viewport_size.value_or(DEFAULT_VIEWPORT_SIZE);
    const QRectF r = canvas_rect_frac_;
    const double cx = r.x() + r.width() / 2;
    const double cy = r.y() + r.height() / 2;
    // The turn is undone about the centre of the feed rect before scaling. The letterboxed frame
    // shares that centre, so its upright rect can be used from here on.
    const auto [rx, ry] = rotate_canvas_offset(cnx - cx, cny - cy, -rotation_deg, vp);
    const QRectF vr = rendered_rect_frac(vp, crop_override);
    // Keeps the division defined for a feed rect without width or height.
    const double w = std::max(vr.width(), 1e-09);
    const double h = std::max(vr.height(), 1e-09);
    const double flx = (cx + rx - vr.x()) / w;
    const double fly = (cy + ry - vr.y()) / h;
    // A point in the letterbox bars lands on the nearest frame edge. With the frame at y 0.125 and
    // height 0.75, canvas y 0.05 gives -0.1 and so 0.
    return {unit_clamp(flx), unit_clamp(fly)};
}

std::pair<double, double> FeedGeometry::feed_local_to_canvas(double flx, double fly,
                                                             std::optional<QSizeF> viewport_size,
                                                             const std::optional<FeedCrop>& crop_override) const
{
    const QSizeF vp = viewport_size.value_or(DEFAULT_VIEWPORT_SIZE);
    const QRectF vr = rendered_rect_frac(vp, crop_override);
    // Scales first and turns afterwards, the reverse order of canvas_to_feed_local.
    const double ux = vr.x() + flx * vr.width();
    const double uy = vr.y() + fly * vr.height();
    const QRectF r = canvas_rect_frac_;
    const double cx = r.x() + r.width() / 2;
    const double cy = r.y() + r.height() / 2;
    const auto [rx, ry] = rotate_canvas_offset(ux - cx, uy - cy, rotation_deg, vp);
    return {cx + rx, cy + ry};
}

// Turns the point back instead of turning the rect, then compares it with the upright half sizes.
// For a centred 0.5 x 0.5 rect turned by 90 degrees on 800 x 600, a point 0.2 right of the centre
// comes back as 0.267 vertically, beyond 0.25, so it misses.
bool FeedGeometry::contains_canvas_point(double cnx, double cny, std::optional<QSizeF> viewport_size) const
{
    const QRectF r = canvas_rect_frac_;
    const double cx = r.x() + r.width() / 2;
    const double cy = r.y() + r.height() / 2;
    const auto [lx, ly] =
        rotate_canvas_offset(cnx - cx, cny - cy, -rotation_deg, viewport_size.value_or(DEFAULT_VIEWPORT_SIZE));
    const double hw = r.width() / 2;
    const double hh = r.height() / 2;
    return -hw <= lx && lx <= hw && -hh <= ly && ly <= hh;
}

}  // namespace bl::home
