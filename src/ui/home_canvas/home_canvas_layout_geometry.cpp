// HomeCanvasBridge, layout editing: the geometry of a feed's handles in viewport pixels, the feed
// records QML draws the edit decorations from, and the handle under the pointer. Radii are pixels so
// handles keep their size on any canvas; rotation turns pixel offsets so a turned feed keeps its shape
// on a canvas of any aspect ratio.

#include "ui/home/canvas/rotation_handle.h"
#include "ui/home_canvas/home_canvas_bridge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace bl {

namespace {

// Hit radius around a corner handle.
constexpr int HANDLE_HIT = 14;
// Half the width of the hit band along each visible (crop) edge.
constexpr int EDGE_HIT = 8;

double radians(double deg) { return deg * std::numbers::pi / 180.0; }

// The feed's full rectangle in viewport pixels: centre, half extents and angle in radians. Width
// and height are halved so that corners and edges can be written as plus or minus offsets from the
// centre, the point the feed turns about.
struct FeedPixels {
    double cx, cy, hw, hh, theta;
};

FeedPixels feed_pixels(const home::HomeFeedItem& item, std::pair<int, int> vp)
{
    // Fractions of the canvas become pixels axis by axis. With x 0.25 and width 0.5 on a 1600
    // pixel wide viewport, cx is 800 and hw is 400.
    const QRectF r = item.canvas_rect_frac();
    const auto [cw, ch] = vp;
    return {(r.x() + r.width() / 2.0) * cw, (r.y() + r.height() / 2.0) * ch, r.width() * cw / 2.0,
            r.height() * ch / 2.0, radians(item.rotation_deg)};
}

// The layout-edit feed keys; a record writes its values in this order.
constexpr std::array<const char*, 28> LAYOUT_EDIT_ROLES{"zone_id",
                                                        "name",
                                                        "x",
                                                        "y",
                                                        "w",
                                                        "h",
                                                        "visible_x",
                                                        "visible_y",
                                                        "visible_w",
                                                        "visible_h",
                                                        "selected",
                                                        "z_order",
                                                        "has_crop",
                                                        "rotation_deg",
                                                        "flip_h",
                                                        "flip_v",
                                                        "corner_0_x",
                                                        "corner_0_y",
                                                        "corner_1_x",
                                                        "corner_1_y",
                                                        "corner_2_x",
                                                        "corner_2_y",
                                                        "corner_3_x",
                                                        "corner_3_y",
                                                        "rotation_handle_x",
                                                        "rotation_handle_y",
                                                        "rotation_handle_visible",
                                                        "rotation_handle_below"};

// One record: the values in key order, one per key.
template <std::size_t N, typename... V>
json::Value keyed_record(const std::array<const char*, N>& keys, V&&... values)
{
    // Only the number of values is checked here. Two values swapped in a call still compile and
    // land under each other's keys.
    static_assert(sizeof...(V) == N, "one value per key");
    json::Value rec = json::Value::object();
    // The fold over the comma operator runs left to right, so the index steps through the keys in
    // the same order as the values.
    std::size_t i = 0;
    ((rec[keys[i++]] = std::forward<V>(values)), ...);
    return rec;
}

// Compares squares, so no root is needed, and a point exactly on the circle counts as inside. With
// radius 14 the limit is 196: an offset of (10, 9) gives 181 and hits, (10, 10) gives 200 and
// misses.
bool within(double dx, double dy, int radius) { return dx * dx + dy * dy <= double(radius) * radius; }

QVariantMap handle_hit(const std::string& zone_id, const std::string& handle)
{
    return QVariantMap{{"zone_id", QString::fromStdString(zone_id)}, {"handle", QString::fromStdString(handle)}};
}

}  // namespace

std::pair<int, int> HomeCanvasBridge::_vp_size() const
{
    // Each side is at least 1, because callers divide by these numbers to get back to fractions
    // and an item not yet laid out can have size zero.
    const QSize s = _canvas.viewport_size();
    return {std::max(1, s.width()), std::max(1, s.height())};
}

// Returns pixels measured from the feed's centre along its own unturned axes, not fractions.
// Callers can then test a turned feed as if it were upright.
std::pair<double, double> HomeCanvasBridge::_canvas_point_to_feed_local_axes(const home::HomeFeedItem& item, double nx,
                                                                             double ny) const
{
    const auto vp = _vp_size();
    const FeedPixels f = feed_pixels(item, vp);
    const double dx = nx * vp.first - f.cx;
    const double dy = ny * vp.second - f.cy;
    // Turning by the negative angle undoes the feed's rotation. For a feed turned 90 degrees, a
    // point 100 pixels right of the centre becomes (0, -100), which is towards the feed's own top
    // edge.
    const double t = -f.theta;
    return {dx * std::cos(t) - dy * std::sin(t), dx * std::sin(t) + dy * std::cos(t)};
}

std::vector<std::pair<double, double>> HomeCanvasBridge::_rotated_corners_n(const home::HomeFeedItem& item) const
{
    const auto [cw, ch] = _vp_size();
    const FeedPixels f = feed_pixels(item, {cw, ch});
    const double c = std::cos(f.theta);
    const double s = std::sin(f.theta);
    std::vector<std::pair<double, double>> out;
    // The order is top left, top right, bottom right, bottom left of the unturned feed. It fixes
    // the meaning of the corner indexes in both the records and the hit names, so corner_0 stays
    // the feed's own top left however it is turned.
    for (const auto& [lx, ly] : {std::pair{-f.hw, -f.hh}, {f.hw, -f.hh}, {f.hw, f.hh}, {-f.hw, f.hh}})
        out.emplace_back((f.cx + lx * c - ly * s) / cw, (f.cy + lx * s + ly * c) / ch);
    return out;
}

std::optional<std::pair<double, double>> HomeCanvasBridge::_rotation_handle_pos_n(const std::string& zid) const
{
    const home::HomeFeedItem* item = _canvas.get_feed_item(zid);
    // A zone without a feed gives no position, which callers must check before using the result.
    if (!item)
        return std::nullopt;
    const auto [cw, ch] = _vp_size();
    const FeedPixels f = feed_pixels(*item, {cw, ch});
    const QPointF p = home::place_rotation_handle(QPointF(f.cx, f.cy), f.hh, item->rotation_deg, QSizeF(cw, ch)).pos();
    return std::pair{p.x() / cw, p.y() / ch};
}

std::string HomeCanvasBridge::_hit_edge_n(double nx, double ny, const std::string& zid) const
{
    const home::HomeFeedItem* item = _canvas.get_feed_item(zid);
    if (!item)
        return {};
    const auto [cw, ch] = _vp_size();
    const QRectF r = item->canvas_rect_frac();
    const QRectF vr = item->visible_rect_frac();
    const auto [lx, ly] = _canvas_point_to_feed_local_axes(*item, nx, ny);
    const double hw = r.width() * cw / 2.0;
    const double hh = r.height() * ch / 2.0;
    // The crop edges are moved to the origin used by the local point, the centre of the full feed
    // rather than of its visible part. On a 1000 pixel wide canvas, a feed at x 0.2 with width 0.5
    // and a visible part from 0.3 with width 0.3 has edges at -150 and 150.
    const double vis_left = (vr.x() - r.x()) * cw - hw;
    const double vis_right = vis_left + vr.width() * cw;
    const double vis_top = (vr.y() - r.y()) * ch - hh;
    const double vis_bot = vis_top + vr.height() * ch;
    const double m = EDGE_HIT;
    // An edge is hit only alongside its own length, stretched by the margin at both ends. Without
    // these spans, the pointer would hit the endless line through the edge far away from the feed.
    const bool in_h = vis_top - m <= ly && ly <= vis_bot + m;
    const bool in_w = vis_left - m <= lx && lx <= vis_right + m;
    // The vertical edges first, so they win near a corner.
    if (in_h && std::abs(lx - vis_left) <= m)
        return "left";
    if (in_h && std::abs(lx - vis_right) <= m)
        return "right";
    if (in_w && std::abs(ly - vis_top) <= m)
        return "top";
    if (in_w && std::abs(ly - vis_bot) <= m)
        return "bottom";
    return {};
}

json::Value HomeCanvasBridge::_build_layout_edit_feeds() const
{
    json::Value out = json::Value::array();
    const std::string selected = _canvas.selected_zone_id().toStdString();
    const auto [cw, ch] = _vp_size();
    for (const std::string& zid : _canvas.get_feed_order()) {
        const home::HomeFeedItem* item = _canvas.get_feed_item(zid);
        // An id without a feed gets no record, so the array can be shorter than the feed order and
        // its indexes need not match.
        if (!item)
            continue;
        const QRectF r = item->canvas_rect_frac();
        const QRectF vr = item->visible_rect_frac();
        const auto corners = _rotated_corners_n(*item);
        std::optional<std::pair<double, double>> handle;
        bool below = false;
        // Only the selected feed gets a rotation handle. The others carry 0, 0 as its position, so
        // rotation_handle_visible has to be read before the coordinates are used.
        if (!selected.empty() && zid == selected) {
            handle = _rotation_handle_pos_n(zid);
            if (handle) {
                // The placement is worked out again from the same inputs as in
                // _rotation_handle_pos_n, which returns only the position. Change both calls
                // together, or the flag and the point will disagree.
                const FeedPixels f = feed_pixels(*item, {cw, ch});
                below =
                    home::place_rotation_handle(QPointF(f.cx, f.cy), f.hh, item->rotation_deg, QSizeF(cw, ch)).below;
            }
        }
        // The values are matched to LAYOUT_EDIT_ROLES by position alone, so a new key must be
        // inserted at the same place in both lists.
        json::Value rec =
            keyed_record(LAYOUT_EDIT_ROLES, zid, item->name, r.x(), r.y(), r.width(), r.height(), vr.x(), vr.y(),
                         vr.width(), vr.height(), zid == selected, item->z_order, item->has_crop(), item->rotation_deg,
                         item->flip_h, item->flip_v, corners[0].first, corners[0].second, corners[1].first,
                         corners[1].second, corners[2].first, corners[2].second, corners[3].first, corners[3].second,
                         handle ? handle->first : 0.0, handle ? handle->second : 0.0, handle.has_value(), below);
        out.push_back(std::move(rec));
    }
    return out;
}

std::vector<QByteArray> HomeCanvasBridge::_layout_edit_roles() { return record_roles(LAYOUT_EDIT_ROLES); }

QVariant HomeCanvasBridge::getLayoutEditFeed(const QString& zone_id) const
{
    // A linear search through the records. When no record has the id, the invalid QVariant
    // returned below reaches QML as undefined.
    for (const QVariant& rec : layoutEditFeeds())
        if (rec.toMap().value("zone_id").toString() == zone_id)
            return rec;
    return QVariant();
}

QVariantMap HomeCanvasBridge::hitLayoutHandle(double nx, double ny, bool alt_mod) const
{
    nx = _clamp(nx);
    ny = _clamp(ny);
    const auto [cw, ch] = _vp_size();
    std::vector<std::string> order = _canvas.get_feed_order();
    // Reversed so that the feed last in the order is tested first and wins where handles of
    // several feeds overlap.
    std::reverse(order.begin(), order.end());
    const std::string selected = _canvas.selected_zone_id().toStdString();

    // The selected feed's rotation handle is tested before everything else, so it can still be
    // grabbed where it lies over another feed's corner or body.
    if (!selected.empty())
        if (const auto h = _rotation_handle_pos_n(selected);
            h && within((nx - h->first) * cw, (ny - h->second) * ch, home::ROT_HANDLE_HIT))
            return handle_hit(selected, "rotation");
    // Corners of all feeds are tried before any edge or body, so a corner wins even where another
    // feed's body covers it.
    for (const std::string& zid : order) {
        const home::HomeFeedItem* item = _canvas.get_feed_item(zid);
        if (!item)
            continue;
        const auto corners = _rotated_corners_n(*item);
        // Differences are scaled back to pixels so the hit area is round on any aspect ratio. On a
        // 1600 by 900 viewport, 0.01 sideways is 16 pixels and misses, while 0.01 downwards is 9
        // pixels and hits.
        for (std::size_t i = 0; i < corners.size(); ++i)
            if (within((nx - corners[i].first) * cw, (ny - corners[i].second) * ch, HANDLE_HIT))
                return handle_hit(zid, "corner_" + std::to_string(i));
    }
    // Crop edges answer only while the modifier is held; otherwise the same point falls through to
    // the body test.
    if (alt_mod)
        for (const std::string& zid : order)
            if (const std::string edge = _hit_edge_n(nx, ny, zid); !edge.empty())
                return handle_hit(zid, "crop_" + edge);
    if (const auto body = _canvas.feed_at_point(nx, ny); body && !body->empty())
        return handle_hit(*body, "body");
    // A miss still has both keys, with empty strings, so the caller tests for an empty handle
    // rather than a missing one.
    return handle_hit({}, {});
}

}  // namespace bl
