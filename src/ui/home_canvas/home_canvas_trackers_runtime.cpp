// The canvas bridge's tracker overlay: the tracker view records that QML draws as crosses, the
// runtime events through which the tracker drive feeds them, the positions the canvas model reads
// back, and the pointer input on the crosses (hover, hit, drag, wheel rise, free move).

#include "ui/home_canvas/home_canvas_bridge.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "ui/home/canvas/tracker_palette.h"
#include "ui/home_canvas/home_canvas_bridge_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace bl {

namespace {

using home_canvas_internal::logger;

// Pixel delta of one wheel notch (touchpads), and angle delta of one notch.
constexpr double PIXEL_STEP = 30.0;
constexpr std::int64_t ANGLE_NOTCH = 120;

// Components must lie within 0 to 255 to give "#rrggbb"; nothing is clamped here. 255, 128, 0
// becomes "#ff8000", in lower case, which matters to the text comparison in _apply_tracker_color.
std::string colour_text(std::int64_t r, std::int64_t g, std::int64_t b)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%02llx%02llx%02llx", static_cast<long long>(r), static_cast<long long>(g),
                  static_cast<long long>(b));
    return buf;
}

// The index wraps round, so a list longer than the palette starts again at its first colour.
std::string palette_colour(std::size_t idx)
{
    const auto& c = home::TRACKER_PALETTE[idx % home::TRACKER_PALETTE.size()];
    return colour_text(c[0], c[1], c[2]);
}

// Throws when the value cannot be read as a number; `what` names the value in the message. Callers
// convert before they change a record, so a bad argument leaves the trackers as they were.
double number(const json::Value& v, std::string_view what)
{
    const auto f = loose::to_float(v);
    if (!f)
        throw std::invalid_argument(std::string(what) + " is not a number: " + loose::repr(v));
    return *f;
}

// Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
std::int64_t integer(const json::Value& v, std::string_view what)
{
    return static_cast<std::int64_t>(std::trunc(number(v, what)));
}

// Positions are fractions of the canvas size, so a record without a coordinate counts as centred
// on that axis, in the rows, the hit test and the positions read back alike.
double member_pos(const json::Value& rec, const char* key) { return loose::member_float(rec, key, 0.5); }

std::string record_name(const json::Value& rec) { return loose::member_text(rec, "name", ""); }

// The tracker record's keys, as the row model's roles.
constexpr std::array<const char*, 7> TRACKER_ROLES{"name", "nx", "ny", "color", "visible", "rise", "free_move"};

// The values are passed in the order of TRACKER_ROLES; a role added or moved there must be added
// or moved here too.
HomeCanvasRecordModel::Row tracker_row(const json::Value& rec)
{
    return record_row(TRACKER_ROLES, QString::fromStdString(record_name(rec)), member_pos(rec, "nx"),
                      member_pos(rec, "ny"), QString::fromStdString(loose::member_text(rec, "color", "")),
                      loose::member_truthy(rec, "visible", true),
                      static_cast<qlonglong>(loose::member_int(rec, "rise", 0)),
                      loose::member_truthy(rec, "free_move", false));
}

}  // namespace

std::vector<QByteArray> HomeCanvasBridge::_tracker_roles() { return record_roles(TRACKER_ROLES); }

// Announces the whole list, for changes that may touch several records or their number. Changes to
// a single record go through _announce_tracker, which leaves the other rows alone.
void HomeCanvasBridge::_announce_trackers()
{
    std::vector<HomeCanvasRecordModel::Row> rows;
    rows.reserve(_trackers.size());
    for (const auto& rec : _trackers.records())
        if (rec.is_object())
            rows.push_back(tracker_row(rec));
    tracker_model_->set_rows(std::move(rows));
    // Passes true because the records may differ even when the same indices are drawn as items;
    // without it the item rows could keep old values.
    _sync_tracker_items(true);
    emit _trackersChanged();
}

void HomeCanvasBridge::_announce_tracker(std::size_t i)
{
    // The other rows are as they were: a load that colours every tracker stays linear.
    HomeCanvasRecordModel::Row row = tracker_row(_trackers[i]);
    // The record index serves directly as the row of tracker_model_, which holds as long as every
    // record is an object, as those made by _build_tracker_view are.
    const int at = static_cast<int>(i);
    tracker_model_->set_row(at, row);
    // Drawn as an item or painted: only the one that draws it hears of it.
    const auto item = std::lower_bound(_tracker_item_rows.begin(), _tracker_item_rows.end(), at);
    // The position within the ascending index list is the row in the item model: with item rows
    // {2, 7, 8, 9}, record 7 is item row 1, while record 5 is not found and goes to the painted
    // model.
    if (item != _tracker_item_rows.end() && *item == at)
        tracker_item_model_->set_row(static_cast<int>(item - _tracker_item_rows.begin()), std::move(row));
    else
        tracker_painted_model_->record_changed(at);
    emit _trackersChanged();
}

void HomeCanvasBridge::_announce_unchanged_tracker(std::size_t i)
{
    // As _announce_tracker of a record that did not change: the row models would find their rows
    // equal and announce nothing, so only the painting and the list's readers hear of it.
    const int at = static_cast<int>(i);
    if (!std::binary_search(_tracker_item_rows.begin(), _tracker_item_rows.end(), at))
        tracker_painted_model_->record_changed(at);
    emit _trackersChanged();
}

// Decides which records are drawn as items: the last TRACKER_ITEMS ones plus any earlier one that
// is hovered, dragged or in free move. If TRACKER_ITEMS were 3, ten records with the hovered one
// at index 2 would give {2, 7, 8, 9}. The result must stay ascending, because the announcing
// methods search it by bisection.
void HomeCanvasBridge::_sync_tracker_items(bool rows_changed)
{
    const json::Value& records = _trackers.records();
    const int n = static_cast<int>(records.size());
    const int first = std::max(0, n - TRACKER_ITEMS);
    // A cross under the pointer, dragged or in free move is lifted out of the painting, so that
    // its moves change one item, never the painting of every other cross.
    std::vector<int> items;
    for (const std::string* name : {&_drag_tracker, &_active_tracker, &_free_move_tracker}) {
        if (name->empty())
            continue;
        // Only records before the tail are lifted; one inside it is added by the loop below and
        // would otherwise appear twice.
        if (const auto i = _trackers.find(*name); i && static_cast<int>(*i) < first)
            items.push_back(static_cast<int>(*i));
    }
    std::sort(items.begin(), items.end());
    // One tracker can hold several of the three names at once, as startTrackerDrag makes the
    // dragged one active too, so equal indices are merged.
    items.erase(std::unique(items.begin(), items.end()), items.end());
    for (int i = first; i < n; ++i)
        items.push_back(i);
    if (!rows_changed && items == _tracker_item_rows)
        return;
    // Stored before either model is told, because the painted model works out its rows from this
    // list when it is read.
    _tracker_item_rows = std::move(items);
    std::vector<HomeCanvasRecordModel::Row> rows;
    rows.reserve(_tracker_item_rows.size());
    for (const int i : _tracker_item_rows)
        rows.push_back(tracker_row(records[static_cast<std::size_t>(i)]));
    tracker_item_model_->set_rows(std::move(rows));
    tracker_painted_model_->reset();
}

// ---------------------------------------------------------------- tracker view records

const json::Value* HomeCanvasBridge::_tracker_by_name(const std::string& name) const
{
    // The pointer leads into the tracker list, so use it before the list is replaced. Null means
    // that no record has this name.
    const auto i = _trackers.find(name);
    return i ? &_trackers[*i] : nullptr;
}

// Carries position, colour, visibility and rise over from the existing record, so a tracker that
// stays listed keeps its state. A new one starts centred, visible, at rise 0 and with the palette
// colour of its place in the list. The free-move flag comes from the bridge's own state, never
// from the old record.
json::Value HomeCanvasBridge::_build_tracker_view(const std::string& name, std::size_t idx,
                                                  const json::Value* existing) const
{
    json::Value rec = json::Value::object();
    rec["name"] = name;
    rec["nx"] = existing ? member_pos(*existing, "nx") : 0.5;
    rec["ny"] = existing ? member_pos(*existing, "ny") : 0.5;
    rec["color"] = existing && existing->contains("color") ? (*existing)["color"] : json::Value(palette_colour(idx));
    rec["visible"] = existing ? loose::member_truthy(*existing, "visible", true) : true;
    rec["rise"] = existing ? loose::member_int(*existing, "rise", 0) : std::int64_t{0};
    rec["free_move"] = !_free_move_tracker.empty() && name == _free_move_tracker;
    return rec;
}

void HomeCanvasBridge::_apply_set_trackers(const json::Value& names)
{
    if (!names.is_array())
        throw std::invalid_argument("tracker names are not a list: " + loose::repr(names));
    // These pointers lead into the present list and are good only until assign() replaces it
    // below.
    std::map<std::string, const json::Value*> by_name;
    for (const auto& rec : _trackers.records())
        if (rec.is_object())
            by_name[record_name(rec)] = &rec;  // the later record of a repeated name wins
    // Built whole before it replaces the shown list, so a failing entry leaves the old list.
    json::Value next = json::Value::array();
    bool free_move_listed = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name = loose::text_form(names[i]);
        const auto it = by_name.find(name);
        next.push_back(_build_tracker_view(name, i, it == by_name.end() ? nullptr : it->second));
        free_move_listed = free_move_listed || name == _free_move_tracker;
    }
    // From here on by_name must not be used, since the records it points to have been replaced.
    _trackers.assign(std::move(next));
    // Also taken when no free move is running; _exit_free_move then returns at once.
    if (!free_move_listed)
        _exit_free_move("removed");
    else
        _sync_tracker_free_move_flags();
    // Needed even after _exit_free_move, which announces the rows only when it really ended a free
    // move.
    _announce_trackers();
}

void HomeCanvasBridge::_apply_trackers_live(bool active)
{
    if (active == _trackers_live)
        return;
    _trackers_live = active;
    emit _trackersLiveChanged();
    emit _trackersInteractiveChanged();
}

void HomeCanvasBridge::_apply_tracker_color(const std::string& name, const json::Value& rgb)
{
    // An unknown name is ignored before the colour is looked at, so a malformed colour raises an
    // error only for a listed tracker.
    const auto i = _trackers.find(name);
    if (!i)
        return;
    if (!rgb.is_array() || rgb.size() < 3)
        throw std::invalid_argument("tracker colour needs three components: " + loose::repr(rgb));
    // All three components are converted before the record is touched, so a failing one leaves the
    // old colour. Components after the third are ignored.
    const std::string colour = colour_text(integer(rgb[0], "red"), integer(rgb[1], "green"), integer(rgb[2], "blue"));
    // A load hands every tracker the colour its view already has: its rows would come out the same.
    const json::Value& rec = _trackers[*i];
    if (const auto it = rec.find("color"); it != rec.end() && it->is_string() && it->get_ref<const std::string&>() == colour) {
        _announce_unchanged_tracker(*i);
        return;
    }
    _trackers.change_other_members(*i, [&](json::Value& r) { r["color"] = colour; });
    _announce_tracker(*i);
}

void HomeCanvasBridge::_apply_tracker_visibility(const std::string& name, bool visible)
{
    const auto i = _trackers.find(name);
    if (!i)
        return;
    // Written before free move may end below, so that the announcement made there already shows
    // the tracker as hidden.
    _trackers.change_other_members(*i, [&](json::Value& rec) { rec["visible"] = visible; });
    // The free-move flags follow the free-move tracker wherever it changes; hiding that tracker
    // ends free move, which announces every row.
    if (!visible && name == _free_move_tracker)
        _exit_free_move("hidden");
    // The index is still good after _exit_free_move, which changes flags but neither adds nor
    // removes records.
    _announce_tracker(*i);
}

// Trackers missing from the map keep their visibility. However many records change, the rows are
// announced together at the end, and a map that changes nothing announces nothing.
void HomeCanvasBridge::_apply_tracker_visibility_map(const json::Value& vis)
{
    if (!vis.is_object())
        throw std::invalid_argument("tracker visibility is not a map: " + loose::repr(vis));
    bool changed = false;
    _trackers.change_all([&](json::Value& records) {
        for (auto& rec : records) {
            if (!rec.is_object())
                continue;
            const std::string name = record_name(rec);
            const auto it = vis.find(name);
            if (it == vis.end())
                continue;
            const bool next = loose::truthy(*it);
            // Compared as truth values, with a missing member counting as visible, so a record
            // that already reads the same is not rewritten.
            if (loose::member_truthy(rec, "visible", true) == next)
                continue;
            rec["visible"] = next;
            changed = true;
            if (!next && !_free_move_tracker.empty() && name == _free_move_tracker)
                _exit_free_move("hidden");
        }
    });
    if (!changed)
        return;
    _sync_tracker_free_move_flags();
    _announce_trackers();
}

// Replaces the rise with an absolute value, whereas adjustTrackerRise adds to it. No canvas signal
// is emitted here; a caller that needs one sends it itself.
void HomeCanvasBridge::_apply_tracker_rise(const std::string& name, std::int64_t value)
{
    const auto i = _trackers.find(name);
    if (!i)
        return;
    _trackers.change_other_members(*i, [&](json::Value& rec) { rec["rise"] = value; });
    _announce_tracker(*i);
}

// Shared by the runtime event and the pointer methods. Nothing is clamped here: the pointer
// methods clamp first, while positions from a runtime event are stored as they come.
void HomeCanvasBridge::_apply_tracker_pos(const std::string& name, double nx, double ny)
{
    const auto i = _trackers.find(name);
    if (!i)
        return;
    _trackers.change_other_members(*i, [&](json::Value& rec) {
        rec["nx"] = nx;
        rec["ny"] = ny;
    });
    // Keeps the free-move position in step with the record; otherwise the next tickFreeMove would
    // send out the position from before this change.
    if (!_free_move_tracker.empty() && name == _free_move_tracker)
        _free_move_pos = {nx, ny};
    _announce_tracker(*i);
}

// Recomputes the flag in every record from _free_move_tracker, so call it after that name changes.
// It announces nothing; the callers announce the rows afterwards.
void HomeCanvasBridge::_sync_tracker_free_move_flags()
{
    _trackers.change_all([&](json::Value& records) {
        for (auto& rec : records)
            if (rec.is_object())
                rec["free_move"] =
                    !_free_move_tracker.empty() && rec.contains("name") && record_name(rec) == _free_move_tracker;
    });
}

// ---------------------------------------------------------------- runtime sink and positions

void HomeCanvasBridge::apply_runtime_event(const std::string& event_kind, const json::Value& args)
{
    // Arguments that are not a list count as none, so the size checks below also cover them.
    // Events with too few arguments are either ignored or take a default, and unknown kinds do
    // nothing. Conversion errors pass on to the caller.
    const std::size_t n = args.is_array() ? args.size() : 0;
    // Unchecked access: call it only after comparing n with the index.
    const auto arg = [&](std::size_t i) -> const json::Value& { return args[i]; };
    if (event_kind == "set_trackers") {
        // Without an argument the tracker list is emptied.
        _apply_set_trackers(n >= 1 ? arg(0) : json::Value::array());
    } else if (event_kind == "set_trackers_live") {
        _apply_trackers_live(n >= 1 && loose::truthy(arg(0)));
    } else if (event_kind == "set_tracker_color") {
        if (n >= 2)
            _apply_tracker_color(loose::text_form(arg(0)), arg(1));
    } else if (event_kind == "set_tracker_visibility") {
        if (n >= 2)
            _apply_tracker_visibility(loose::text_form(arg(0)), loose::truthy(arg(1)));
    } else if (event_kind == "set_tracker_visibility_map") {
        if (n >= 1)
            _apply_tracker_visibility_map(arg(0));
    } else if (event_kind == "set_tracker_position") {
        if (n >= 3) {
            // Both coordinates are converted before either is applied, so a bad y cannot leave a
            // half-moved tracker.
            const double nx = number(arg(1), "tracker x");
            const double ny = number(arg(2), "tracker y");
            _apply_tracker_pos(loose::text_form(arg(0)), nx, ny);
        }
    } else if (event_kind == "set_tracker_rise") {
        if (n >= 2)
            _apply_tracker_rise(loose::text_form(arg(0)), integer(arg(1), "tracker rise"));
    } else if (event_kind == "set_rise_sensitivity") {
        // The value multiplies the wheel notches in adjustTrackerRise; the floor of 1 keeps a
        // notch from having no effect at 0 or reversing its direction below that.
        if (n >= 1)
            _rise_sensitivity = std::max<std::int64_t>(1, integer(arg(0), "rise sensitivity"));
    } else if (event_kind == "set_intensity_masks") {
        if (n >= 1)
            _apply_masks(arg(0));
    } else if (event_kind == "set_mask_edit") {
        _apply_mask_edit(n >= 1 && loose::truthy(arg(0)));
    } else if (event_kind == "select_mask") {
        if (n >= 1) {
            _mask_selected = static_cast<int>(integer(arg(0), "mask index"));
            _rebuild_mask_view();
        }
    } else if (event_kind == "reset_active_tracker_rise") {
        // The dragged tracker is not consulted here, unlike the QML slot.
        const std::string target = !_active_tracker.empty() ? _active_tracker : _free_move_tracker;
        if (target.empty())
            return;
        _apply_tracker_rise(target, 0);
        emit _canvas.tracker_rise_reset(QString::fromStdString(target));
    }
}

// Maps each name to [nx, ny], hidden trackers included. Records without a name are left out, and
// of a repeated name the last record's position remains.
json::Value HomeCanvasBridge::get_tracker_positions() const
{
    json::Value out = json::Value::object();
    for (const auto& rec : _trackers.records()) {
        if (!rec.is_object())
            continue;
        const std::string name = record_name(rec);
        if (name.empty())
            continue;
        out[name] = json::Value::array({member_pos(rec, "nx"), member_pos(rec, "ny")});
    }
    return out;
}

// Pairs with end_event_run, which releases the same two models. The painted model keeps no rows of
// its own and is not held.
void HomeCanvasBridge::begin_event_run()
{
    tracker_model_->hold();
    tracker_item_model_->hold();
}

void HomeCanvasBridge::end_event_run()
{
    tracker_model_->release();
    tracker_item_model_->release();
}

// Clears the state without emitting the bridge's change signals. The item indices go together with
// the records they refer to.
void HomeCanvasBridge::_shutdown_overlay_runtime()
{
    _trackers.assign(json::Value::array());
    _tracker_item_rows.clear();
    _masks.assign(json::Value::array());
    _free_move_tracker.clear();
    _mask_edit_active = false;
}

// ---------------------------------------------------------------- pointer: hover, hit, drag

void HomeCanvasBridge::setTrackerHover(const QString& name)
{
    std::string next = name.toStdString();
    // Repeated hover reports for the same cross stop here, before the item set is worked out
    // again.
    if (next == _active_tracker)
        return;
    _active_tracker = std::move(next);
    _lift_trackers();
}

// Call after the hover or drag name has changed. It passes false because the records are as they
// were, so the models are reset only when a different set of crosses is to be items.
void HomeCanvasBridge::_lift_trackers()
{
    // Below the last rows nothing is painted, and nothing is lifted.
    if (_trackers.size() > static_cast<std::size_t>(TRACKER_ITEMS))
        log::guarded(logger(), "tracker lift", [&] { _sync_tracker_items(false); });
}

// An empty result means either that no cross is within reach or that the test failed, which is
// logged.
QString HomeCanvasBridge::hitTrackerAt(double nx, double ny) const
{
    try {
        return QString::fromStdString(_hit_tracker_at(_clamp(nx), _clamp(ny)));
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "tracker hit test failed");
        return {};
    }
}

std::string HomeCanvasBridge::_hit_tracker_at(double nx, double ny) const
{
    const QSize vp = _canvas.viewport_size();
    const double cw = vp.width();
    const double ch = vp.height();
    std::string best;
    // Starts at the squared hit radius, so a cross farther away can never become the best, and
    // distances are compared without a square root.
    double best_d2 = double(home::CROSS_HIT) * home::CROSS_HIT;
    for (const auto& rec : _trackers.records()) {
        if (!rec.is_object() || !loose::member_truthy(rec, "visible", true))
            continue;
        // Scaling to pixels keeps the reach circular on a canvas that is not square: at 1000 by
        // 500, an offset of 0.01 on both axes is 10 and 5 pixels, a squared distance of 125.
        const double dx = (member_pos(rec, "nx") - nx) * cw;
        const double dy = (member_pos(rec, "ny") - ny) * ch;
        const double d2 = dx * dx + dy * dy;
        // "<=": of two crosses at the same distance the later one, drawn on top, wins.
        if (d2 <= best_d2) {
            best_d2 = d2;
            best = record_name(rec);
        }
    }
    return best;
}

void HomeCanvasBridge::startTrackerDrag(const QString& name)
{
    _drag_tracker = name.toStdString();
    // The dragged tracker becomes the active one too and stays so when endTrackerDrag clears only
    // the drag name.
    _active_tracker = _drag_tracker;
    _drag_wheel_accum = 0;
    // With the name cleared, the next wheel event for a named tracker counts as a change of
    // tracker, which also empties the pixel remainder not reset here.
    _drag_wheel_tracker.clear();
    _lift_trackers();
}

void HomeCanvasBridge::updateTrackerDrag(const QString& name, double nx, double ny)
{
    // Every pointer move goes straight through: the drive follows the pointer without a throttle.
    log::guarded(logger(), "tracker drag", [&] {
        const double cx = _clamp(nx);
        const double cy = _clamp(ny);
        // The record is updated before the signal goes out, so a receiver that reads the positions
        // back finds the new one.
        _apply_tracker_pos(name.toStdString(), cx, cy);
        emit _canvas.tracker_moved(name, cx, cy);
    });
}

void HomeCanvasBridge::endTrackerDrag()
{
    _drag_tracker.clear();
    // The cross stays lifted as long as it is still the active tracker; otherwise it returns to
    // the painting unless it is among the last records.
    _lift_trackers();
}

// ---------------------------------------------------------------- wheel rise

void HomeCanvasBridge::adjustTrackerRise(const QString& qname, double angle_delta_y, double pixel_delta_y)
{
    log::guarded(logger(), "tracker rise", [&] {
        const std::string name = qname.toStdString();
        // The remainder of a partial notch belongs to one tracker; carried over, it would move the
        // next one too early.
        if (name != _drag_wheel_tracker) {
            _drag_wheel_accum = 0;
            _pixel_wheel_accum = 0.0;
            _drag_wheel_tracker = name;
        }
        std::int64_t notches = 0;
        // A pixel delta takes precedence, and the angle delta of the same event is then ignored.
        if (pixel_delta_y != 0.0) {
            _pixel_wheel_accum += pixel_delta_y;
            // Small touchpad steps add up: 20 gives no notch, a further 25 makes 45, which is one
            // notch with 15 left over.
            notches = static_cast<std::int64_t>(std::trunc(_pixel_wheel_accum / PIXEL_STEP));
            if (notches == 0)
                return;
            _pixel_wheel_accum -= double(notches) * PIXEL_STEP;
        } else {
            // Infinity and NaN have no integer value, so they must be turned away before the cast
            // below.
            if (!std::isfinite(angle_delta_y))
                return;
            _drag_wheel_accum += static_cast<std::int64_t>(std::trunc(angle_delta_y));
            // Two deltas of 80 make 160: one notch, with 40 kept. A delta of -150 gives -1 and
            // keeps -30, so both directions behave alike.
            notches = _drag_wheel_accum / ANGLE_NOTCH;  // truncates toward zero
            if (notches == 0)
                return;
            _drag_wheel_accum -= notches * ANGLE_NOTCH;
        }
        const std::int64_t delta = notches * _rise_sensitivity;
        if (const auto i = _trackers.find(name)) {
            _trackers.change(*i, [&](json::Value& rec) { rec["rise"] = loose::member_int(rec, "rise", 0) + delta; });
            _announce_tracker(*i);
        }
        // Carries the change, not the resulting rise: two notches at a sensitivity of 5 send 10.
        // It is sent even when no record has the name.
        emit _canvas.tracker_rise_changed(qname, static_cast<int>(delta));
    });
}

void HomeCanvasBridge::_reset_tracker_rise(const std::string& name)
{
    // A rise that is already 0 is neither rewritten nor announced, but the reset signal below
    // still goes out.
    if (const auto i = _trackers.find(name); i && loose::member_int(_trackers[*i], "rise", 0) != 0) {
        _trackers.change(*i, [](json::Value& rec) { rec["rise"] = std::int64_t{0}; });
        _announce_tracker(*i);
    }
    emit _canvas.tracker_rise_reset(QString::fromStdString(name));
}

void HomeCanvasBridge::resetTrackerRise(const QString& name)
{
    log::guarded(logger(), "tracker rise reset", [&] { _reset_tracker_rise(name.toStdString()); });
}

void HomeCanvasBridge::resetActiveTrackerRise()
{
    // Free move comes first, then the drag, then the hovered tracker.
    const std::string& target = !_free_move_tracker.empty() ? _free_move_tracker
                                : !_drag_tracker.empty()    ? _drag_tracker
                                                            : _active_tracker;
    if (target.empty())
        return;
    // `target` refers to a member that may change while the reset's signals are handled; the copy
    // keeps the name steady.
    const std::string name = target;
    log::guarded(logger(), "tracker rise reset", [&] { _reset_tracker_rise(name); });
}

// ---------------------------------------------------------------- free move

void HomeCanvasBridge::toggleFreeMove(const QString& qname)
{
    log::guarded(logger(), "free move", [&] {
        // A running free move is ended whatever name is passed, so going from one tracker to
        // another takes two calls.
        if (!_free_move_tracker.empty()) {
            _exit_free_move("toggle");
            return;
        }
        const std::string name = qname.toStdString();
        const json::Value* rec = _tracker_by_name(name);
        if (!rec || !loose::member_truthy(*rec, "visible", true))
            return;
        _active_tracker = name;
        _free_move_tracker = name;
        // Starts from the cross's present position, so a tick before the first pointer move does
        // not make it jump. Read while `rec` is still good, before the records are changed below.
        _free_move_pos = {member_pos(*rec, "nx"), member_pos(*rec, "ny")};
        _sync_tracker_free_move_flags();
        _announce_trackers();
        emit _freeMoveActiveChanged();
    });
}

void HomeCanvasBridge::exitFreeMove(const QString& reason)
{
    log::guarded(logger(), "free move", [&] { _exit_free_move(reason.toStdString()); });
}

void HomeCanvasBridge::_exit_free_move(const std::string& reason)
{
    if (_free_move_tracker.empty())
        return;
    logger().debug("free move of %r ends (%s)", _free_move_tracker, reason);
    // Cleared first because the flags are computed from this name, and the rows are announced only
    // once the flags are right.
    _free_move_tracker.clear();
    _sync_tracker_free_move_flags();
    _announce_trackers();
    emit _freeMoveActiveChanged();
}

// Moves the cross on the canvas but emits no tracker_moved; the position goes out with the next
// tickFreeMove.
void HomeCanvasBridge::updateFreeMovePosition(double nx, double ny)
{
    if (_free_move_tracker.empty())
        return;
    log::guarded(logger(), "free move", [&] {
        const double cx = _clamp(nx);
        const double cy = _clamp(ny);
        _apply_tracker_pos(_free_move_tracker, cx, cy);
        // _apply_tracker_pos sets this only when it finds the record; here it is set in either
        // case.
        _free_move_pos = {cx, cy};
    });
}

void HomeCanvasBridge::tickFreeMove()
{
    if (_free_move_tracker.empty())
        return;
    log::guarded(logger(), "free move", [&] {
        emit _canvas.tracker_moved(QString::fromStdString(_free_move_tracker), _free_move_pos.first,
                                   _free_move_pos.second);
    });
}

}  // namespace bl
