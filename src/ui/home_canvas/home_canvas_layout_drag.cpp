// HomeCanvasBridge, layout editing: the handle drag (move, corner resize, rotate, crop), the crop
// guard that asks before a crop, flip or reset clears a zone's calibration, and the feed context
// actions. Every update starts again from the values recorded at the drag's start.

#include "core/log.h"
#include "core/sections.h"
#include "ui/home/canvas/transform_guard.h"
#include "ui/home_canvas/home_canvas_bridge.h"
#include "ui/home_canvas/home_canvas_bridge_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace bl {

namespace {

using home_canvas_internal::logger;
using home_canvas_internal::snap_rotation;

// A centre coordinate closer than this to 0.5 snaps to 0.5, each axis by itself.
constexpr double SNAP = 0.025;
// Smallest side a corner resize leaves, canvas-normalised.
constexpr double MIN_SIDE = 0.05;

double degrees(double rad) { return rad * 180.0 / std::numbers::pi; }

double crop_side(const home::FeedCrop& c, const std::string& edge)
{
    if (edge == "left")
        return c.left;
    if (edge == "right")
        return c.right;
    if (edge == "top")
        return c.top;
    return c.bottom;
}

double* crop_side_ref(home::FeedCrop& c, const std::string& edge)
{
    if (edge == "left")
        return &c.left;
    if (edge == "right")
        return &c.right;
    if (edge == "top")
        return &c.top;
    if (edge == "bottom")
        return &c.bottom;
    return nullptr;
}

std::string opposite(const std::string& edge)
{
    if (edge == "left")
        return "right";
    if (edge == "right")
        return "left";
    if (edge == "top")
        return "bottom";
    if (edge == "bottom")
        return "top";
    return {};
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// ---------------------------------------------------------------- drag

void HomeCanvasBridge::beginLayoutDrag(const QString& zone_id, const QString& handle, double nx, double ny)
{
    log::guarded(logger(), "beginLayoutDrag", [&] {
        nx = _clamp(nx);
        ny = _clamp(ny);
        _canvas.take_pre_drag_snapshot();
        const std::string zid = zone_id.toStdString();
        const home::HomeFeedItem* item = _canvas.get_feed_item(zid);
        if (!item) {
            _lo_drag = json::Value();
            return;
        }
        const std::string h = handle.toStdString();
        const QRectF r = item->canvas_rect_frac();
        json::Value d{{"zid", zid},
                      {"handle", h},
                      {"start_nx", nx},
                      {"start_ny", ny},
                      {"orig_rect", json::Value::array({r.x(), r.y(), r.width(), r.height()})},
                      {"orig_rotation", item->rotation_deg}};
        if (h == "rotation") {
            const auto [cw, ch] = _vp_size();
            const double cx = r.x() + r.width() / 2.0;
            const double cy = r.y() + r.height() / 2.0;
            d["rot_center_nx"] = cx;
            d["rot_center_ny"] = cy;
            d["rot_start_angle"] = degrees(std::atan2((nx - cx) * cw, -((ny - cy) * ch)));
        } else if (starts_with(h, "crop_")) {
            const std::string edge = h.substr(5);
            const auto [lx, ly] = _canvas_point_to_feed_local_axes(*item, nx, ny);
            d["crop_start_local"] = (edge == "left" || edge == "right") ? lx : ly;
            d["crop_orig_val"] = opposite(edge).empty() ? 0.0 : crop_side(item->crop, edge);
            d["crop_edge"] = edge;
        }
        _lo_drag = std::move(d);
        if (starts_with(h, "crop_"))
            _set_mesh_crop_preview(zid, item->crop.to_json());
        _canvas.select_feed(zid);
    });
}

void HomeCanvasBridge::updateLayoutDrag(double nx, double ny, bool /*alt_mod*/)
{
    log::guarded(logger(), "updateLayoutDrag", [&] {
        if (!_lo_drag.is_object())
            return;
        nx = _clamp(nx);
        ny = _clamp(ny);
        const json::Value d = _lo_drag;
        const std::string zid = d.at("zid").get<std::string>();
        const std::string handle = d.at("handle").get<std::string>();
        const home::HomeFeedItem* item = _canvas.get_feed_item(zid);
        if (!item)
            return;
        const auto& o = d.at("orig_rect");
        const double ox = o[0].get<double>(), oy = o[1].get<double>(), ow = o[2].get<double>(), oh = o[3].get<double>();
        const double sx = d.at("start_nx").get<double>(), sy = d.at("start_ny").get<double>();
        const auto [cw, ch] = _vp_size();

        if (handle == "rotation") {
            const double cx = d.at("rot_center_nx").get<double>(), cy = d.at("rot_center_ny").get<double>();
            const double angle = degrees(std::atan2((nx - cx) * cw, -((ny - cy) * ch)));
            const double delta = angle - d.at("rot_start_angle").get<double>();
            _canvas.apply_feed_rotation(zid, snap_rotation(d.at("orig_rotation").get<double>() + delta));
            return;
        }
        if (starts_with(handle, "crop_")) {
            const std::string edge = d.at("crop_edge").get<std::string>();
            const std::string opp = opposite(edge);
            if (opp.empty())
                return;
            const QRectF r = item->canvas_rect_frac();
            const auto [lx, ly] = _canvas_point_to_feed_local_axes(*item, nx, ny);
            const double start = d.at("crop_start_local").get<double>();
            const double orig = d.at("crop_orig_val").get<double>();
            double new_val = 0.0;
            if (edge == "left" || edge == "right") {
                const double diff = lx - start;
                new_val = orig + (edge == "left" ? diff : -diff) / std::max(r.width() * cw, 1e-9);
            } else {
                const double diff = ly - start;
                new_val = orig + (edge == "top" ? diff : -diff) / std::max(r.height() * ch, 1e-9);
            }
            home::FeedCrop crop = item->crop;
            const double max_val = 0.95 - crop_side(crop, opp);
            *crop_side_ref(crop, edge) = std::max(0.0, std::min(max_val, new_val));
            _canvas.apply_feed_crop(zid, crop);
            return;
        }
        const double dx = nx - sx;
        const double dy = ny - sy;
        if (handle == "body") {
            double ncx = std::max(0.0, std::min(1.0, ox + ow / 2.0 + dx));
            double ncy = std::max(0.0, std::min(1.0, oy + oh / 2.0 + dy));
            if (std::abs(ncx - 0.5) < SNAP)
                ncx = 0.5;
            if (std::abs(ncy - 0.5) < SNAP)
                ncy = 0.5;
            _canvas.apply_feed_rect(zid, QRectF(ncx - ow / 2.0, ncy - oh / 2.0, ow, oh));
            return;
        }
        if (starts_with(handle, "corner_") && handle.size() == 8 && handle[7] >= '0' && handle[7] <= '3') {
            const int hi = handle[7] - '0';
            double x0 = ox, y0 = oy, x1 = ox + ow, y1 = oy + oh;
            const double denom = std::max(ow * ow + oh * oh, 1e-12);
            const double min_s = MIN_SIDE / std::max(std::min(ow, oh), 1e-12);
            // The dragged corner moves along x to the right for corners 1 and 2, down for 2 and 3.
            const bool right = hi == 1 || hi == 2;
            const bool down = hi == 2 || hi == 3;
            const double s = std::max(min_s, ((ow + (right ? dx : -dx)) * ow + (oh + (down ? dy : -dy)) * oh) / denom);
            const double nw = ow * s, nh = oh * s;
            if (right)
                x1 = x0 + nw;
            else
                x0 = x1 - nw;
            if (down)
                y1 = y0 + nh;
            else
                y0 = y1 - nh;
            x0 = std::max(0.0, x0);
            y0 = std::max(0.0, y0);
            x1 = std::min(1.0, x1);
            y1 = std::min(1.0, y1);
            // A fixed corner beyond the canvas can leave the clipped rect empty or inverted: keep the
            // minimum side on the dragged corner's side instead.
            if (x1 - x0 < MIN_SIDE) {
                if (right)
                    x1 = x0 + MIN_SIDE;
                else
                    x0 = x1 - MIN_SIDE;
            }
            if (y1 - y0 < MIN_SIDE) {
                if (down)
                    y1 = y0 + MIN_SIDE;
                else
                    y0 = y1 - MIN_SIDE;
            }
            _canvas.apply_feed_rect(zid, QRectF(x0, y0, x1 - x0, y1 - y0));
        }
    });
}

void HomeCanvasBridge::endLayoutDrag()
{
    log::guarded(logger(), "endLayoutDrag", [&] {
        if (!_lo_drag.is_object())
            return;
        const std::string zid = _lo_drag.at("zid").get<std::string>();
        const std::string handle = _lo_drag.at("handle").get<std::string>();
        _lo_drag = json::Value();
        if (starts_with(handle, "crop_")) {
            _handle_crop_end(zid);
            return;
        }
        _clear_mesh_crop_preview();
        emit _canvas.feed_layout_changed();
    });
}

void HomeCanvasBridge::_drop_layout_drag()
{
    if (!_lo_drag.is_object())
        return;
    const json::Value d = std::exchange(_lo_drag, json::Value());
    if (!starts_with(d.value("handle", std::string()), "crop_"))
        return;
    // The crop was never confirmed nor announced: the zones still hold the former one.
    _clear_mesh_crop_preview();
    _canvas.revert_last_transform(d.value("zid", std::string()));
}

// ---------------------------------------------------------------- crop guard

void HomeCanvasBridge::_ask_layout_guard(const json::Value& guard, std::function<void()> on_accept,
                                         std::function<void()> on_cancel)
{
    if (std::function<void()> earlier = std::exchange(_pending_confirm_cancel, nullptr)) {
        _pending_confirm = nullptr;
        log::guarded(logger(), "replaced confirmation", earlier);
    }
    ConfirmOptions options;
    options.confirm_label = QString::fromStdString(guard.value("confirm_label", std::string("Confirm")));
    options.severity = QString::fromStdString(guard.value("severity", std::string("danger")));
    options.on_cancel = std::move(on_cancel);
    _confirm(QString::fromStdString(guard.value("title", std::string())),
             QString::fromStdString(guard.value("body", std::string())), std::move(on_accept), std::move(options));
}

namespace {

json::Value zone_of(const json::Value& zones, const std::string& zid)
{
    if (zones.is_array())
        for (const auto& z : zones)
            if (z.is_object() && sections::zone_id(z) == zid)
                return z;
    return json::Value();
}

}  // namespace

void HomeCanvasBridge::_handle_crop_end(const std::string& zid)
{
    const auto guard = home::build_transform_guard(zone_of(_zones_provider(), zid), std::string("crop"));
    if (!guard) {
        _clear_mesh_crop_preview();
        emit _canvas.feed_layout_changed();
        return;
    }
    _ask_layout_guard(
        guard->to_json(),
        [this, zid] {
            if (_on_calibration_cleared)
                _on_calibration_cleared(zid);
            _clear_mesh_crop_preview();
            emit _canvas.feed_layout_changed();
        },
        [this, zid] {
            _clear_mesh_crop_preview();
            _canvas.revert_last_transform(zid);
            emit _canvas.feed_layout_changed();
        });
}

// ---------------------------------------------------------------- context actions

void HomeCanvasBridge::requestContextMenuAction(const QString& zone_id, const QString& action)
{
    log::guarded(logger(), "requestContextMenuAction", [&] {
        const std::string zid = zone_id.toStdString();
        const std::string a = action.toStdString();
        if (!_canvas.get_feed_item(zid))
            return;
        if (a == "flip_h" || a == "flip_v" || a == "reset") {
            if (!_confirm_context_transform_action(zid, a))
                _run_context_transform_action(zid, a);
        } else if (a == "bring_front" || a == "send_back") {
            _canvas.apply_feed_z_order(zid, a == "bring_front" ? "front" : "back");
            emit _canvas.feed_layout_changed();
        }
    });
}

bool HomeCanvasBridge::_confirm_context_transform_action(const std::string& zone_id, const std::string& action)
{
    const auto guard = home::build_transform_guard(zone_of(_zones_provider(), zone_id),
                                                   action == "reset" ? std::string("reset_transform") : action);
    if (!guard)
        return false;
    _ask_layout_guard(guard->to_json(),
                      [this, zone_id, action] {
                          if (_on_calibration_cleared)
                              _on_calibration_cleared(zone_id);
                          _run_context_transform_action(zone_id, action);
                      },
                      {});
    return true;
}

void HomeCanvasBridge::_run_context_transform_action(const std::string& zone_id, const std::string& action)
{
    const home::HomeFeedItem* item = _canvas.get_feed_item(zone_id);
    if (!item)
        return;
    if (action == "flip_h")
        _canvas.set_feed_flip(zone_id, !item->flip_h, item->flip_v);
    else if (action == "flip_v")
        _canvas.set_feed_flip(zone_id, item->flip_h, !item->flip_v);
    else if (action == "reset")
        emit _canvas.feed_reset_transform(QString::fromStdString(zone_id));
}

void HomeCanvasBridge::deselectInLayoutEdit()
{
    log::guarded(logger(), "deselectInLayoutEdit", [&] { _canvas.deselect_all(); });
}

void HomeCanvasBridge::finishLayoutEdit()
{
    log::guarded(logger(), "finishLayoutEdit", [&] {
        _canvas.cancel_layout_edit_input_state();
        _drop_layout_drag();
        _canvas.deselect_all();
        emit _canvas.layout_editing_finished();
    });
}

}  // namespace bl
