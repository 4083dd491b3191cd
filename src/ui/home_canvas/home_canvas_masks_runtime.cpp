// The canvas bridge's mask overlay: the intensity masks shown on the canvas as view records,
// mask-edit mode with the interaction mode following, where each mask's rotation handle sits, and
// the drag that moves, resizes (about the centre) and turns a mask, every step announced to the
// masks window.

#include "ui/home_canvas/home_canvas_bridge.h"

#include "core/intensity_masks/intensity_masks.h"
#include "core/log.h"
#include "core/loose.h"
#include "ui/home_canvas/home_canvas_bridge_internal.h"
#include "ui/home/canvas/rotation_handle.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace bl {

namespace {

// Falls back only when the key is absent. A value that is present but cannot be read as a number
// throws, so a malformed mask is reported instead of quietly taking the default; callers have to
// expect std::invalid_argument.
double mask_number(const json::Value& entry, const char* key, double fallback)
{
    const auto it = entry.find(key);
    if (it == entry.end())
        return fallback;
    const auto f = loose::to_float(*it);
    if (!f)
        throw std::invalid_argument(std::string(key) + " is not a number: " + loose::repr(*it));
    return *f;
}

}  // namespace

// Turns a list of mask settings into the view records. Entries that are not objects are skipped,
// absent numbers come from a default IntensityMask, and one unreadable number throws out of the
// whole call.
void HomeCanvasBridge::_apply_masks(const json::Value& masks)
{
    // The drag owns the records until it ends.
    if (_mask_drag_active)
        return;
    if (!masks.is_array())
        throw std::invalid_argument("masks are not a list: " + loose::repr(masks));
    const intensity_masks::IntensityMask defaults;
    // Built whole, then swapped in: a failing entry leaves the list QML shows as it was, never a
    // part of the new one.
    json::Value next = json::Value::array();
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const json::Value& entry = masks[i];
        if (!entry.is_object())
            continue;
        json::Value rec = json::Value::object();
        rec["idx"] = static_cast<std::int64_t>(i);
        // Names made up here count from one: the entry at index 0 without a name becomes "Mask 1".
        rec["name"] = entry.contains("name") ? loose::text_form(entry["name"]) : "Mask " + std::to_string(i + 1);
        rec["cx"] = mask_number(entry, "cx", defaults.cx);
        rec["cy"] = mask_number(entry, "cy", defaults.cy);
        rec["width"] = mask_number(entry, "width", defaults.width);
        rec["height"] = mask_number(entry, "height", defaults.height);
        rec["rotation"] = mask_number(entry, "rotation", defaults.rotation);
        rec["feather"] = mask_number(entry, "feather", defaults.feather);
        // Only a placeholder. The real side depends on the viewport and is filled in by
        // _refresh_mask_handle_side_flags() once the list is stored, before the change signal goes
        // out.
        rec["rotHandleBelow"] = false;
        rec["selected"] = static_cast<std::int64_t>(i) == _mask_selected;
        next.push_back(std::move(rec));
    }
    _masks.assign(std::move(next));
    _refresh_mask_handle_side_flags();
    emit _masksChanged();
}

// Brings the records' selected flags in line with _mask_selected without touching their geometry,
// so callers set _mask_selected first and call this afterwards.
void HomeCanvasBridge::_rebuild_mask_view()
{
    _masks.change_all([&](json::Value& records) {
        for (auto& rec : records)
            if (rec.is_object())
                rec["selected"] = loose::member_int(rec, "idx", -1) == _mask_selected;
    });
    _refresh_mask_handle_side_flags();
    emit _masksChanged();
}

// Ends the drag's hold on the records, so _apply_masks() accepts lists again. The geometry reached
// so far stays: nothing is restored from _mask_drag_orig.
void HomeCanvasBridge::_reset_mask_drag()
{
    _mask_drag_active = false;
    _mask_drag_idx = -1;
    _mask_drag_handle.clear();
    _mask_drag_start = {0.0, 0.0};
    _mask_drag_orig = json::Value::object();
}

// Switches mask editing on or off and then works out the interaction mode anew. The edit signal is
// sent for every real change, the mode signals only if the computed mode differs as well.
void HomeCanvasBridge::_apply_mask_edit(bool active)
{
    if (active == _mask_edit_active)
        return;
    _mask_edit_active = active;
    // Leaving the mode also drops the selection and a drag under way. Both are cleared before the
    // rebuild, so the published records show no mask as selected.
    if (!active) {
        _mask_selected = -1;
        _reset_mask_drag();
        _rebuild_mask_view();
    }
    emit _maskEditActiveChanged();
    const std::string mode = _compute_interaction_mode(_canvas.is_layout_editing());
    if (mode == _interaction_mode)
        return;
    // Free move is left while _interaction_mode still holds the old mode; the new one is stored
    // and announced only after that.
    if (mode != canvas_mode::NONE && !_free_move_tracker.empty())
        _exit_free_move("mode_change");
    _interaction_mode = mode;
    emit _interactionModeChanged();
    emit _trackersInteractiveChanged();
}

// ---------------------------------------------------------------- rotation handles

namespace {

// Scales the normalised record to viewport pixels and passes half the height as the distance from
// centre to edge: height 0.1 in a viewport 800 pixels high gives 40. The drawn side and the hit
// test both go through here, so they cannot disagree.
home::RotationHandlePlacement mask_handle(const json::Value& m, QSize vp)
{
    const double vw = vp.width();
    const double vh = vp.height();
    const auto num = [&](const char* key, double fallback) { return mask_number(m, key, fallback); };
    const QPointF centre(num("cx", 0.5) * vw, num("cy", 0.5) * vh);
    return home::place_rotation_handle(centre, num("height", 0.1) * vh / 2.0, num("rotation", 0.0), QSizeF(vw, vh));
}

}  // namespace

bool HomeCanvasBridge::_rotation_handle_below(const json::Value& m) const
{
    return mask_handle(m, _canvas.viewport_size()).below;
}

std::pair<double, double> HomeCanvasBridge::_rotation_handle_px(const json::Value& m) const
{
    const QPointF p = mask_handle(m, _canvas.viewport_size()).pos();
    return {p.x(), p.y()};
}

// Has to run after a change to a mask's geometry, since moving or turning a mask can put its
// handle on the other side. It sends no signal; callers emit _masksChanged() afterwards.
void HomeCanvasBridge::_refresh_mask_handle_side_flags()
{
    _masks.change_all([&](json::Value& records) {
        for (auto& rec : records)
            if (rec.is_object())
                rec["rotHandleBelow"] = _rotation_handle_below(rec);
    });
}

// Compares squared distances in pixels, not in normalised units, where a round reach would become
// an ellipse on a viewport that is not square. A point exactly on the radius counts as a hit.
bool HomeCanvasBridge::_hit_test_rotation_handle(int idx, double nx, double ny) const
{
    if (idx < 0 || static_cast<std::size_t>(idx) >= _masks.size())
        return false;
    const QSize vp = _canvas.viewport_size();
    const auto [hx, hy] = _rotation_handle_px(_masks[static_cast<std::size_t>(idx)]);
    const double dx = nx * vp.width() - hx;
    const double dy = ny * vp.height() - hy;
    return dx * dx + dy * dy <= double(home::ROT_HANDLE_HIT) * home::ROT_HANDLE_HIT;
}

// Expects a convex outline whose corners run clockwise on the screen, where y points down; in the
// opposite order, inner points would be refused.
bool HomeCanvasBridge::_point_in_quad(double px, double py, const std::vector<std::pair<double, double>>& corners)
{
    const std::size_t n = corners.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto [x1, y1] = corners[i];
        const auto [x2, y2] = corners[(i + 1) % n];
        // The cross product is negative when the point lies on the outer side of this edge. For
        // the edge (0,0) to (10,0), the point (5,5) gives 50 and passes, while (5,-5) gives -50
        // and fails. Zero passes, so the outline itself belongs to the mask.
        if ((x2 - x1) * (py - y1) - (y2 - y1) * (px - x1) < 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- hit testing and selection

namespace {

// Reach of a mask's corner handles, in viewport pixels.
constexpr int HANDLE_HIT = 14;

}  // namespace

// Scales to pixels first and rotates afterwards, which keeps a turned mask rectangular on a
// viewport that is not square. The order top left, top right, bottom right, bottom left refers to
// the unrotated mask; both _point_in_quad() and the handle names depend on it. At 90 degrees the
// "tl" corner is at (cx + hh, cy - hw), the upper right on the screen.
std::vector<std::pair<double, double>> HomeCanvasBridge::_mask_corners_px(const json::Value& m) const
{
    const QSize vp = _canvas.viewport_size();
    const double cx = mask_number(m, "cx", 0.5) * vp.width();
    const double cy = mask_number(m, "cy", 0.5) * vp.height();
    const double hw = mask_number(m, "width", 0.15) * vp.width() / 2.0;
    const double hh = mask_number(m, "height", 0.1) * vp.height() / 2.0;
    const double r = mask_number(m, "rotation", 0.0) * std::numbers::pi / 180.0;
    const double c = std::cos(r);
    const double s = std::sin(r);
    std::vector<std::pair<double, double>> out;
    for (const auto [lx, ly] : {std::pair{-hw, -hh}, std::pair{hw, -hh}, std::pair{hw, hh}, std::pair{-hw, hh}})
        out.emplace_back(cx + lx * c - ly * s, cy + lx * s + ly * c);
    return out;
}

// Goes from the last record to the first, so where masks overlap the later one in the list wins.
// Returns the record's position, or -1.
int HomeCanvasBridge::_hit_test_mask(double nx, double ny) const
{
    const QSize vp = _canvas.viewport_size();
    for (int i = static_cast<int>(_masks.size()) - 1; i >= 0; --i)
        if (_point_in_quad(nx * vp.width(), ny * vp.height(), _mask_corners_px(_masks[static_cast<std::size_t>(i)])))
            return i;
    return -1;
}

std::string HomeCanvasBridge::_hit_test_mask_handle(int idx, double nx, double ny) const
{
    if (idx < 0 || static_cast<std::size_t>(idx) >= _masks.size())
        return {};
    const QSize vp = _canvas.viewport_size();
    const double px = nx * vp.width();
    const double py = ny * vp.height();
    // Parallel to the corners from _mask_corners_px(); changing either order alone would make a
    // drag resize the wrong way.
    static const char* const names[] = {"tl", "tr", "br", "bl"};
    const auto corners = _mask_corners_px(_masks[static_cast<std::size_t>(idx)]);
    // The first corner in reach wins, not the nearest. On a mask 20 pixels wide, a pointer midway
    // between the top corners is 10 pixels from both and gives "tl".
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const double dx = px - corners[i].first;
        const double dy = py - corners[i].second;
        if (dx * dx + dy * dy <= double(HANDLE_HIT) * HANDLE_HIT)
            return names[i];
    }
    return {};
}

// Answers with the mask's position and the part hit, such as "2:rot", "2:tl" or "2:body". An empty
// string means no hit, mask editing being off, or a failure, which is logged.
QString HomeCanvasBridge::maskHitAt(double nx, double ny) const
{
    if (!_mask_edit_active)
        return {};
    try {
        const double x = _clamp(nx);
        const double y = _clamp(ny);
        // The selected mask's handles first: they are found also where they stick out of its outline.
        const auto handle_of = [&](int i) -> std::string {
            if (_hit_test_rotation_handle(i, x, y))
                return std::to_string(i) + ":rot";
            const std::string h = _hit_test_mask_handle(i, x, y);
            return h.empty() ? std::string() : std::to_string(i) + ":" + h;
        };
        if (_mask_selected >= 0 && static_cast<std::size_t>(_mask_selected) < _masks.size())
            if (std::string h = handle_of(_mask_selected); !h.empty())
                return QString::fromStdString(h);
        // Other masks are first found by their outline, so their handles count only where the
        // pointer is inside it. A handle still takes precedence over the body.
        const int hit = _hit_test_mask(x, y);
        if (hit < 0)
            return {};
        const std::string h = handle_of(hit);
        return QString::fromStdString(h.empty() ? std::to_string(hit) + ":body" : h);
    } catch (...) {
        home_canvas_internal::logger().log_error(log::Level::Warning, std::current_exception(), "mask hit test failed");
        return {};
    }
}

// A negative index clears the selection and is silent if nothing was selected; an index past the
// end is ignored. The canvas signal comes after the rebuild, so its receivers find the records
// already updated.
void HomeCanvasBridge::maskSelectAt(int idx)
{
    log::guarded(home_canvas_internal::logger(), "mask selection", [&] {
        if (idx < 0) {
            if (_mask_selected == -1)
                return;
            _mask_selected = -1;
        } else if (static_cast<std::size_t>(idx) < _masks.size()) {
            _mask_selected = idx;
        } else {
            return;
        }
        _rebuild_mask_view();
        emit _canvas.mask_selected(_mask_selected);
    });
}

// ---------------------------------------------------------------- drag

namespace {

// Smallest width and height a corner drag leaves, canvas-normalised.
constexpr double MIN_MASK_SIDE = 0.02;

double degrees(double rad) { return rad * 180.0 / std::numbers::pi; }

}  // namespace

// The records in the form the masks_changed signal carries, in list order, so positions match
// those of the view.
std::vector<intensity_masks::IntensityMask> HomeCanvasBridge::_masks_as_dataclasses() const
{
    std::vector<intensity_masks::IntensityMask> out;
    out.reserve(_masks.size());
    for (const json::Value& rec : _masks.records())
        out.push_back(intensity_masks::IntensityMask::from_dict(rec));
    return out;
}

void HomeCanvasBridge::maskBeginDrag(int idx, const QString& handle, double nx, double ny)
{
    log::guarded(home_canvas_internal::logger(), "mask drag begin", [&] {
        if (idx < 0 || static_cast<std::size_t>(idx) >= _masks.size())
            return;
        _mask_drag_active = true;
        _mask_drag_idx = idx;
        _mask_drag_handle = handle.toStdString();
        _mask_drag_start = {_clamp(nx), _clamp(ny)};
        // A copy of the mask as it was when grabbed. Each step computes from this copy and the
        // start point rather than from the previous step, so rounding and clamping do not add up
        // during a drag.
        _mask_drag_orig = _masks[static_cast<std::size_t>(idx)];
        if (_mask_selected != idx) {
            _mask_selected = idx;
            _rebuild_mask_view();
            emit _canvas.mask_selected(idx);
        }
    });
}

// One drag step, doing nothing without an active drag. The handle text chooses what changes: the
// centre, the size or the rotation.
void HomeCanvasBridge::maskUpdateDrag(double nx, double ny)
{
    log::guarded(home_canvas_internal::logger(), "mask drag step", [&] {
        if (!_mask_drag_active || _mask_drag_idx < 0)
            return;
        const double x = _clamp(nx);
        const double y = _clamp(ny);
        if (static_cast<std::size_t>(_mask_drag_idx) >= _masks.size())
            return;
        const json::Value& o = _mask_drag_orig;
        // Plain names, not a structured binding: the lambda below captures them.
        const double sx = _mask_drag_start.first;
        const double sy = _mask_drag_start.second;
        const double ocx = mask_number(o, "cx", 0.5);
        const double ocy = mask_number(o, "cy", 0.5);
        const QSize vp = _canvas.viewport_size();
        const double vw = vp.width();
        const double vh = vp.height();
        const std::string& h = _mask_drag_handle;
        _masks.change(static_cast<std::size_t>(_mask_drag_idx), [&](json::Value& m) {
            if (h == "body") {
                // Moves by the pointer's travel, so the mask does not jump to the pointer: with cx
                // 0.5, grabbed at 0.52 and now at 0.60, the centre goes to 0.58. Only the centre
                // is kept on the canvas; the edges may reach beyond it.
                m["cx"] = std::clamp(ocx + (x - sx), 0.0, 1.0);
                m["cy"] = std::clamp(ocy + (y - sy), 0.0, 1.0);
            } else if (h == "tl" || h == "tr" || h == "br" || h == "bl") {
                // The pointer in the mask's own frame; the mask grows about its fixed centre.
                const double wx = x * vw - ocx * vw;
                const double wy = y * vh - ocy * vh;
                const double t = mask_number(o, "rotation", 0.0) * std::numbers::pi / 180.0;
                // Turns the pointer's offset back by the mask's rotation, so that lx runs along
                // its width and ly along its height however it is turned.
                const double lx = wx * std::cos(t) + wy * std::sin(t);
                const double ly = -wx * std::sin(t) + wy * std::cos(t);
                const bool right = h == "tr" || h == "br";
                const bool bottom = h == "br" || h == "bl";
                // The pointer marks half the side, hence the factor 2: 100 pixels right of the
                // centre in a viewport 1000 wide makes the width 0.2. Left handles flip the sign,
                // and pulling a handle past the centre gives a negative value, which ends at
                // MIN_MASK_SIDE instead of mirroring the mask.
                m["width"] = std::max(MIN_MASK_SIDE, (right ? 2.0 : -2.0) * lx / vw);
                m["height"] = std::max(MIN_MASK_SIDE, (bottom ? 2.0 : -2.0) * ly / vh);
            } else if (h == "rot") {
                const double angle = degrees(std::atan2(y * vh - ocy * vh, x * vw - ocx * vw));
                const double start = degrees(std::atan2(sy * vh - ocy * vh, sx * vw - ocx * vw));
                // Adds the angle swept since the grab, so the mask does not jump when the handle
                // is caught off its middle. From straight above the centre (-90) to its right (0)
                // adds 90 degrees before snapping.
                m["rotation"] = home_canvas_internal::snap_rotation(mask_number(o, "rotation", 0.0) + (angle - start));
            }
        });
        _refresh_mask_handle_side_flags();
        emit _masksChanged();
        emit _canvas.masks_changed(_masks_as_dataclasses());
    });
}

void HomeCanvasBridge::maskEndDrag()
{
    log::guarded(home_canvas_internal::logger(), "mask drag end", [&] {
        if (!_mask_drag_active)
            return;
        // The drag is over before the signal goes out, so a mask list sent back in answer to it is
        // no longer turned away by _apply_masks(). A second call finds no active drag and
        // announces nothing.
        _reset_mask_drag();
        emit _canvas.masks_changed(_masks_as_dataclasses());
    });
}

}  // namespace bl
