// CanvasOverlay: construction, modes and mouse pass-through, tracker and mask state, free move and
// drag announcement, coordinate mapping and the mask geometry the painting and the hit tests share.

#include "ui/canvas_overlay/canvas_overlay.h"

#include "ui/home/canvas/rotation_handle.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bl::canvas_overlay {

// _rotation_handle_info measures its local handle offset with ROTATION_STEM_LEN but takes the
// widget position from the shared home placement. The build stops if the two lengths drift apart.
static_assert(ROTATION_STEM_LEN == home::ROT_STEM, "one stem length for every rotation handle");

namespace {

// About 30 ticks a second, used for both the free move animation and the drag announcements.
constexpr int TICK_MS = 33;

double unit(double v) { return std::max(0.0, std::min(1.0, v)); }

double radians(double deg) { return deg * std::numbers::pi / 180.0; }

QTimer* make_tick_timer(QWidget* owner)
{
    // The owner is the Qt parent and deletes the timer. It is returned stopped; callers start it
    // when there is something to do.
    auto* t = new QTimer(owner);
    t->setTimerType(Qt::PreciseTimer);
    t->setInterval(TICK_MS);
    return t;
}

}  // namespace

CanvasOverlay::CanvasOverlay(QWidget* parent) : QWidget(parent)
{
    // Starts out letting clicks through; _update_passthrough takes over once a mode or tracker
    // changes. Mouse tracking is on because hovering needs move events without a pressed button.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setMouseTracking(true);
    _free_move_timer = make_tick_timer(this);
    _drag_timer = make_tick_timer(this);
    connect(_free_move_timer, &QTimer::timeout, this, [this] { _tick_free_move_anim(); });
    connect(_drag_timer, &QTimer::timeout, this, [this] { _tick_drag_emit(); });
}

bool CanvasOverlay::drag_timer_active() const { return _drag_timer->isActive(); }

bool CanvasOverlay::free_move_timer_active() const { return _free_move_timer->isActive(); }

// ---------------------------------------------------------------- modes

void CanvasOverlay::set_calibration_active(bool active)
{
    // Calibration takes the mouse away from the trackers but not from mask editing, so the
    // pass-through has to be worked out again.
    _feed_deco_calib = active;
    _update_passthrough();
    update();
}

void CanvasOverlay::set_mesh_edit_passthrough(bool active)
{
    _mesh_edit_passthrough = active;
    _update_passthrough();
}

void CanvasOverlay::set_feed_decorations(std::vector<FeedDecoration> feeds, const std::string& /*selected_zone_id*/,
                                         const std::string& hover_zone_id, bool editing)
{
    // The size has to be read before the vector is moved away on the next line.
    _feed_deco_multi = feeds.size() > 1;
    _feed_deco = std::move(feeds);
    _feed_deco_hover = hover_zone_id;
    _feed_deco_editing = editing;
    update();
}

void CanvasOverlay::set_feed_decorations_enabled(bool enabled)
{
    _feed_deco_enabled = enabled;
    update();
}

void CanvasOverlay::set_layout_chrome_suppressed(bool suppressed)
{
    _layout_chrome_suppressed = suppressed;
    update();
}

// Suspending forces clicks through and drops hover, drag and free move. Resuming works out the
// pass-through from the mode flags again, but does not bring back a free move or drag.
void CanvasOverlay::set_runtime_suspended(bool active)
{
    _runtime_suspended = active;
    setMouseTracking(!active);
    if (active) {
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        _free_move_timer->stop();
        _drag_timer->stop();
        _drag_dirty = false;
        _tracker_hover.clear();
        _tracker_drag.clear();
        // Free move holds the keyboard grab, and without the release key events would keep coming
        // to this widget. The check keeps the cursor and keyboard untouched when no free move was
        // running.
        if (!_free_move_tracker.empty()) {
            releaseKeyboard();
            setCursor(Qt::ArrowCursor);
            _free_move_tracker.clear();
        }
    } else {
        _update_passthrough();
    }
    update();
}

void CanvasOverlay::set_trackers_live(bool active)
{
    _trackers_live = active;
    if (!active)
        _exit_free_move();
    _update_passthrough();
    update();
}

std::vector<std::string> CanvasOverlay::_visible_tracker_names() const
{
    std::vector<std::string> out;
    for (const auto& name : _tracker_names)
        if (_is_visible_tracker(name))
            out.push_back(name);
    return out;
}

// A name without an entry counts as visible; only a stored false hides a tracker.
bool CanvasOverlay::_is_visible_tracker(const std::string& name) const
{
    const auto it = _tracker_visible.find(name);
    return it == _tracker_visible.end() || it->second;
}

// Mesh editing always lets clicks through. Otherwise mask editing takes the mouse, even during
// calibration, while trackers take it only when they are live, at least one is visible and
// calibration is off. Code that changes one of these inputs has to call this afterwards.
void CanvasOverlay::_update_passthrough()
{
    bool interactive = false;
    if (!_mesh_edit_passthrough)
        interactive = _mask_edit || (_trackers_live && !_visible_tracker_names().empty() && !_feed_deco_calib);
    setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
}

// ---------------------------------------------------------------- trackers

void CanvasOverlay::set_trackers(const std::vector<std::string>& names)
{
    // The old maps are moved out and rebuilt from the new list, so trackers that stay keep
    // position, color and visibility by name, and those that went lose them. A new one starts
    // visible in the center, with the palette color of its place in the list, wrapping round at
    // the end.
    const auto old_pos = std::exchange(_tracker_pos, {});
    const auto old_colors = std::exchange(_tracker_colors, {});
    const auto old_visible = std::exchange(_tracker_visible, {});
    _tracker_names = names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const auto p = old_pos.find(name);
        _tracker_pos[name] = p != old_pos.end() ? p->second : std::pair{0.5, 0.5};
        const auto c = old_colors.find(name);
        const auto& entry = home::TRACKER_PALETTE[i % home::TRACKER_PALETTE.size()];
        _tracker_colors[name] = c != old_colors.end() ? c->second : home::Rgb{entry[0], entry[1], entry[2]};
        const auto v = old_visible.find(name);
        _tracker_visible[name] = v == old_visible.end() || v->second;
    }
    // Here a missing name counts as not shown, the opposite of _is_visible_tracker, so that a
    // removed tracker also gives up its drag, hover or free move.
    const auto still_shown = [&](const std::string& name) {
        const auto v = _tracker_visible.find(name);
        return v != _tracker_visible.end() && v->second;
    };
    if (!_tracker_drag.empty() && !still_shown(_tracker_drag))
        _tracker_drag.clear();
    if (!_tracker_hover.empty() && !still_shown(_tracker_hover))
        _tracker_hover.clear();
    if (!_free_move_tracker.empty() && !still_shown(_free_move_tracker))
        _exit_free_move();
    _update_passthrough();
    update();
}

void CanvasOverlay::set_tracker_color(const std::string& name, const home::Rgb& rgb)
{
    const auto it = _tracker_colors.find(name);
    if (it == _tracker_colors.end())
        return;
    it->second = rgb;
    update();
}

void CanvasOverlay::set_tracker_visibility(const std::string& name, bool visible)
{
    const auto it = _tracker_visible.find(name);
    if (it == _tracker_visible.end() || it->second == visible)
        return;
    // Written before _update_passthrough, which counts the visible trackers: hiding the last one
    // can turn the overlay click-through.
    it->second = visible;
    if (!visible) {
        if (_tracker_drag == name)
            _tracker_drag.clear();
        if (_tracker_hover == name)
            _tracker_hover.clear();
        if (_free_move_tracker == name)
            _exit_free_move();
    }
    _update_passthrough();
    update();
}

void CanvasOverlay::set_tracker_visibility_map(const std::map<std::string, bool>& visibility)
{
    bool changed = false;
    for (const auto& name : _tracker_names) {
        const bool old = _is_visible_tracker(name);
        const auto it = visibility.find(name);
        // A tracker missing from the map keeps its visibility, and names in the map that are not
        // in the tracker list are ignored.
        const bool now = it != visibility.end() ? it->second : old;
        changed = changed || old != now;
        _tracker_visible[name] = now;
    }
    // A hidden tracker must not stay dragged or hovered, since later moves would still act on
    // something the user cannot see.
    for (std::string* held : {&_tracker_drag, &_tracker_hover})
        if (!held->empty() && !_is_visible_tracker(*held)) {
            held->clear();
            changed = true;
        }
    if (!_free_move_tracker.empty() && !_is_visible_tracker(_free_move_tracker)) {
        _exit_free_move();
        changed = true;
    }
    if (!changed)
        return;
    _update_passthrough();
    update();
}

void CanvasOverlay::set_tracker_position(const std::string& name, double nx, double ny)
{
    const auto it = _tracker_pos.find(name);
    if (it == _tracker_pos.end())
        return;
    // min keeps 1 unless the value is smaller, so NaN ends at 1.
    const auto clamp = [](double v) { return std::max(0.0, std::min(1.0, v)); };
    it->second = {clamp(nx), clamp(ny)};
    update();
}

// At least 1, so a setting of 0 or below cannot stop or reverse the step.
void CanvasOverlay::set_rise_sensitivity(int dmx_per_notch) { _rise_sensitivity = std::max(1, dmx_per_notch); }

void CanvasOverlay::set_tracker_rise(const std::string& name, int value)
{
    // Zero is stored as no entry, so the map holds only trackers with a rise.
    if (value == 0)
        _tracker_rise.erase(name);
    else
        _tracker_rise[name] = value;
    update();
}

// Free move comes first, then a drag, then the hover. The result is empty when there is none, and
// it refers to the member itself, so it changes when that member does.
const std::string& CanvasOverlay::_active_tracker() const
{
    return !_free_move_tracker.empty() ? _free_move_tracker : !_tracker_drag.empty() ? _tracker_drag : _tracker_hover;
}

void CanvasOverlay::reset_active_tracker_rise()
{
    // Only asks for the reset; the stored rise stays until set_tracker_rise is called.
    if (const std::string& target = _active_tracker(); !target.empty())
        emit tracker_rise_reset(QString::fromStdString(target));
}

// ---------------------------------------------------------------- masks

void CanvasOverlay::set_masks(MaskList masks)
{
    // Replacing the list ends any gesture and selection, as both refer to the old masks.
    // masks_changed is not emitted, unlike in add_mask and remove_mask, so a handler that hands
    // the list back here does not cause a loop.
    _masks = std::move(masks);
    _mask_selected_idx = -1;
    _end_mask_gesture();
    update();
}

void CanvasOverlay::set_mask_edit(bool active)
{
    _mask_edit = active;
    if (!active) {
        _mask_selected_idx = -1;
        _end_mask_gesture();
    }
    _update_passthrough();
    update();
    emit mask_edit_changed(active);
}

void CanvasOverlay::select_mask(int idx)
{
    _mask_selected_idx = idx;
    update();
}

void CanvasOverlay::add_mask(MaskRecord mask)
{
    _masks.push_back(std::move(mask));
    _mask_selected_idx = static_cast<int>(_masks.size()) - 1;
    _emit_masks_changed();
    update();
}

void CanvasOverlay::remove_mask(int idx)
{
    if (idx < 0 || idx >= static_cast<int>(_masks.size()))
        return;
    _masks.erase(_masks.begin() + idx);
    // A selection past the end falls back to the last mask: with 3 masks and index 2 selected,
    // removing one leaves index 1. Removing the only mask gives -1, meaning none.
    if (_mask_selected_idx >= static_cast<int>(_masks.size()))
        _mask_selected_idx = static_cast<int>(_masks.size()) - 1;
    _emit_masks_changed();
    update();
}

void CanvasOverlay::_emit_masks_changed() { emit masks_changed(_masks); }

void CanvasOverlay::_end_mask_gesture()
{
    _mask_gesture = MaskGesture::None;
    _mask_drag_target.reset();
    _mask_handle_drag = -1;
    _mask_drag_start.reset();
    _mask_drag_orig.reset();
}

// The gesture remembers the mask record instead of its index, so it survives changes to the list.
// If the target was at 2 and mask 0 is removed, this returns 1; if the target itself is gone, it
// returns -1.
int CanvasOverlay::_mask_gesture_index() const
{
    if (!_mask_drag_target)
        return -1;
    const auto it = std::find(_masks.begin(), _masks.end(), _mask_drag_target);
    return it == _masks.end() ? -1 : static_cast<int>(it - _masks.begin());
}

// ---------------------------------------------------------------- free move and drag announcement

void CanvasOverlay::_enter_free_move(const std::string& name)
{
    _free_move_tracker = name;
    _free_move_anim_offset = 0.0;
    _free_move_timer->start();
    // Has to be paired with releaseKeyboard, which _exit_free_move and set_runtime_suspended do.
    grabKeyboard();
    setCursor(Qt::SizeAllCursor);
    update();
}

void CanvasOverlay::_exit_free_move()
{
    // Callers need not check first: without an active free move the keyboard and cursor stay as
    // they are.
    if (_free_move_tracker.empty())
        return;
    _free_move_tracker.clear();
    _free_move_timer->stop();
    releaseKeyboard();
    setCursor(Qt::ArrowCursor);
    update();
}

void CanvasOverlay::_tick_free_move_anim()
{
    // The offset wraps at 24 after 60 steps of 0.4, about 2 seconds at 33 ms a tick.
    _free_move_anim_offset = std::fmod(_free_move_anim_offset + 0.4, 24.0);
    // The position is announced on every tick, even when the tracker has not moved since the last
    // one.
    if (!_free_move_tracker.empty())
        if (const auto it = _tracker_pos.find(_free_move_tracker); it != _tracker_pos.end())
            emit tracker_moved(QString::fromStdString(_free_move_tracker), it->second.first, it->second.second);
    update();
}

void CanvasOverlay::_tick_drag_emit()
{
    // Several moves between two ticks lead to a single announcement with the latest position. The
    // timer stops itself on the first tick after the drag has ended.
    if (_drag_dirty && !_tracker_drag.empty()) {
        if (const auto it = _tracker_pos.find(_tracker_drag); it != _tracker_pos.end())
            emit tracker_moved(QString::fromStdString(_tracker_drag), it->second.first, it->second.second);
        _drag_dirty = false;
    } else if (_tracker_drag.empty()) {
        _drag_timer->stop();
    }
}

// ---------------------------------------------------------------- mapping and hit tests

QPointF CanvasOverlay::_to_widget(double nx, double ny) const
{
    // Does not clamp, so positions outside 0 to 1 land outside the widget. On a 400 pixel wide
    // widget, 0.25 maps to 100.
    const QRect r = rect();
    return {r.x() + nx * r.width(), r.y() + ny * r.height()};
}

std::pair<double, double> CanvasOverlay::_to_norm(double px, double py) const
{
    const QRect r = rect();
    // At least 1 pixel, so a widget without size does not divide by zero. The result is clamped:
    // 500 pixels on a width of 400 gives 1.
    const double w = std::max(r.width(), 1);
    const double h = std::max(r.height(), 1);
    return {unit((px - r.x()) / w), unit((py - r.y()) / h)};
}

std::string CanvasOverlay::_hit_test_tracker(QPointF pos) const
{
    // Distances are compared squared, which needs no square root. The limit shrinks to the best
    // match so far, so the nearest tracker wins, and the later one on a tie.
    double best_d2 = double(home::CROSS_HIT) * home::CROSS_HIT;
    std::string best;
    for (const auto& name : _visible_tracker_names()) {
        const auto it = _tracker_pos.find(name);
        const auto [nx, ny] = it != _tracker_pos.end() ? it->second : std::pair{0.5, 0.5};
        const QPointF wp = _to_widget(nx, ny);
        const double dx = pos.x() - wp.x();
        const double dy = pos.y() - wp.y();
        const double d2 = dx * dx + dy * dy;
        if (d2 <= best_d2) {
            best_d2 = d2;
            best = name;
        }
    }
    return best;
}

std::vector<QPointF> CanvasOverlay::_mask_corners_widget(const intensity_masks::IntensityMask& m) const
{
    const QRect r = rect();
    const QPointF c = _to_widget(m.cx, m.cy);
    // Sizes are turned into pixels before rotating, so the corners stay square on a widget that is
    // not. With half sizes 100 and 50 and a rotation of 90 degrees, the corner (-100, -50) goes to
    // (50, -100) from the center.
    const double hw = m.width / 2.0 * r.width();
    const double hh = m.height / 2.0 * r.height();
    const double t = radians(m.rotation);
    const double cs = std::cos(t);
    const double sn = std::sin(t);
    std::vector<QPointF> out;
    out.reserve(4);
    // The order runs clockwise on screen from the top left. _point_in_quad depends on it, and the
    // handle hit test returns positions in it.
    for (const auto& [lx, ly] : {std::pair{-hw, -hh}, std::pair{hw, -hh}, std::pair{hw, hh}, std::pair{-hw, hh}})
        out.emplace_back(c.x() + lx * cs - ly * sn, c.y() + lx * sn + ly * cs);
    return out;
}

bool CanvasOverlay::_point_in_quad(double px, double py, const std::vector<QPointF>& corners)
{
    const std::size_t n = corners.size();
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF& a = corners[i];
        const QPointF& b = corners[(i + 1) % n];
        // With y pointing down and clockwise corners, the product is negative outside an edge. For
        // the edge (0,0) to (10,0), the point (5,5) gives 50 and (5,-1) gives -10. Points on an
        // edge count as inside.
        if ((b.x() - a.x()) * (py - a.y()) - (b.y() - a.y()) * (px - a.x()) < 0)
            return false;
    }
    return true;
}

int CanvasOverlay::_hit_test_mask(QPointF pos) const
{
    // Searched from the end, so where masks overlap the later one in the list is hit.
    for (int i = static_cast<int>(_masks.size()) - 1; i >= 0; --i)
        if (_point_in_quad(pos.x(), pos.y(), _mask_corners_widget(*_masks[static_cast<std::size_t>(i)])))
            return i;
    return -1;
}

int CanvasOverlay::_hit_test_mask_handle(QPointF pos, int mask_idx) const
{
    // Accepts the -1 of an empty selection and reports no hit.
    if (mask_idx < 0 || mask_idx >= static_cast<int>(_masks.size()))
        return -1;
    const double hr2 = double(MASK_HANDLE_HIT) * MASK_HANDLE_HIT;
    const auto corners = _mask_corners_widget(*_masks[static_cast<std::size_t>(mask_idx)]);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const double dx = pos.x() - corners[i].x();
        const double dy = pos.y() - corners[i].y();
        if (dx * dx + dy * dy <= hr2)
            return static_cast<int>(i);
    }
    return -1;
}

RotationHandleInfo CanvasOverlay::_rotation_handle_info(const intensity_masks::IntensityMask& m) const
{
    const QRect r = rect();
    const double hh = m.height / 2.0 * r.height();
    // The shared placement: the side with more room to the nearest border, the top on a tie.
    const home::RotationHandlePlacement place =
        home::place_rotation_handle(_to_widget(m.cx, m.cy), hh, m.rotation, QSizeF(r.width(), r.height()));
    // The first two returned points are offsets from the mask center before rotation, one on the
    // edge and one at the end of the stem. The third is already in widget coordinates. With y
    // pointing down, the lower side has the positive offset.
    const double d = hh + ROTATION_STEM_LEN;
    if (place.below)
        return {QPointF(0.0, hh), QPointF(0.0, d), place.bottom};
    return {QPointF(0.0, -hh), QPointF(0.0, -d), place.top};
}

QPointF CanvasOverlay::_rotation_handle_widget(const intensity_masks::IntensityMask& m) const
{
    return _rotation_handle_info(m).handle_widget;
}

bool CanvasOverlay::_hit_test_rotation_handle(QPointF pos, int mask_idx) const
{
    if (mask_idx < 0 || mask_idx >= static_cast<int>(_masks.size()))
        return false;
    // Uses the same placement as _rotation_handle_info and the same reach as the corner handles,
    // so the hit area follows the handle when it changes sides.
    const QPointF hp = _rotation_handle_widget(*_masks[static_cast<std::size_t>(mask_idx)]);
    const double dx = pos.x() - hp.x();
    const double dy = pos.y() - hp.y();
    return dx * dx + dy * dy <= double(MASK_HANDLE_HIT) * MASK_HANDLE_HIT;
}

}  // namespace bl::canvas_overlay
