/*
 * Turns zone records into placed feed items, works out where each tile sits, and answers hit tests
 * and coordinate conversions against those items. A zone load reads the records into plain values,
 * updates the items, rebuilds the stacking order, runs the automatic layout if that mode is on,
 * and then checks the selection. Later frame aspect and pane size changes re-enter the same layout
 * step. Rects are fractions of the pane, so any fit to a picture's shape also depends on the
 * stored viewport size. Tracker and mask setters change nothing here: each packs its arguments
 * into a JSON list and hands it to the sink.
 */
#include "ui/home/canvas/home_canvas_model.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/canvas/layouts.h"

#include <algorithm>
#include <QString>  // complete for the log formatter's overloads

#include <cmath>
#include <exception>

namespace bl::home {

namespace {

log::Logger& logger() { return log::get_logger("ui.home.canvas.model"); }

// A map-valued key of a zone record: anything that counts as false reads as an empty map.
const json::Value& map_key(const json::Value& record, std::string_view key)
{
    // Static because the function returns a reference, which must outlive the call. A reference to
    // a map found in the record is valid only as long as that record.
    static const json::Value empty = json::Value::object();
    auto it = record.find(key);
    if (it == record.end() || !loose::truthy(*it))
        return empty;
    // A value that counts as true without being a map, such as the number 5, is rejected, not
    // treated as missing.
    if (!it->is_object())
        throw DataError("zone " + std::string(key) + " must be a map, got " + loose::repr(*it));
    return *it;
}

double number_key(const json::Value& map, std::string_view key, double fallback)
{
    return loose::member_float(map, key, fallback, "zone value {key} is not a number: {value}");
}

}  // namespace

HomeFeedItem::HomeFeedItem(std::string zone_id, std::string name) : FeedGeometry(std::move(zone_id), std::move(name))
{
}

HomeCanvasModel::HomeCanvasModel(QObject* parent) : QObject(parent) {}

HomeCanvasModel::~HomeCanvasModel() = default;

// Null for an unknown id. The map owns the item, so the pointer holds only until set_zones drops
// that zone or shutdown clears the feeds.
HomeFeedItem* HomeCanvasModel::get_feed_item(const std::string& zone_id) const
{
    const auto* item = _feeds.find(zone_id);
    return item ? item->get() : nullptr;
}

namespace {

// One zone record read into the values a feed item takes from it.
struct ZoneFeedValues {
    std::string id;
    std::string name;
    QRectF rect;
    int z_order = 0;
    FeedCrop crop;
    double rotation_deg = 0.0;
    bool flip_h = false;
    bool flip_v = false;
    bool source_ready = false;
};

// Depends on nothing but its arguments, so a throw halfway through a record has changed no feed
// item.
ZoneFeedValues read_zone_record(const json::Value& record, const HomeCanvasModel::SourceReadyTest& source_ready)
{
    if (!record.is_object())
        throw DataError("zone record must be a map, got " + loose::repr(record));
    ZoneFeedValues out;
    out.id = sections::zone_id(record);
    out.name = loose::member_text(record, sections::ZONE_NAME, out.id);

    const json::Value& rect_map = map_key(record, sections::CANVAS_RECT);
    // A zone with no stored rect covers the whole canvas: origin 0, 0 and size 1 by 1.
    out.rect = QRectF(number_key(rect_map, "x", 0.0), number_key(rect_map, "y", 0.0), number_key(rect_map, "w", 1.0),
                      number_key(rect_map, "h", 1.0));
    out.z_order =
        static_cast<int>(loose::member_int(record, sections::CANVAS_Z, 0, "zone {key} is not an integer: {value}"));
    const json::Value& crop_map = map_key(record, sections::CROP);
    out.crop = FeedCrop{number_key(crop_map, "left", 0.0), number_key(crop_map, "top", 0.0),
                        number_key(crop_map, "right", 0.0), number_key(crop_map, "bottom", 0.0)};
    out.rotation_deg = number_key(record, sections::ROTATION_DEG, 0.0);
    const json::Value& feed_cfg = map_key(record, sections::VIDEO_FEED);
    out.flip_h = loose::member_truthy(feed_cfg, sections::FLIP_HORIZONTAL, false);
    out.flip_v = loose::member_truthy(feed_cfg, sections::FLIP_VERTICAL, false);
    // An empty test means not ready; calling an empty std::function would throw.
    out.source_ready = source_ready ? source_ready(feed_cfg) : false;
    return out;
}

std::vector<ZoneFeedValues> read_zone_records(const json::Value& zones,
                                              const HomeCanvasModel::SourceReadyTest& source_ready)
{
    // Null passes as an empty list, so set_zones(null) drops every feed. Any other value that is
    // not a list throws.
    if (!zones.is_null() && !zones.is_array())
        throw DataError("zones must be a list, got " + loose::repr(zones));
    std::vector<ZoneFeedValues> records;
    if (zones.is_array()) {
        records.reserve(zones.size());
        for (const json::Value& record : zones)
            records.push_back(read_zone_record(record, source_ready));
    }
    return records;
}

}  // namespace

// The values read are discarded and only a throw matters. The empty test means that no source is
// asked whether it is ready.
void HomeCanvasModel::check_zones(const json::Value& zones) { read_zone_records(zones, {}); }

void HomeCanvasModel::set_zones(const json::Value& zones)
{
    // Read everything first: a bad record must not leave the canvas half loaded.
    const std::vector<ZoneFeedValues> records = read_zone_records(zones, _source_ready);

    // _rect_matches compares against a map with x, y, w and h, hence the JSON form.
    const json::Value neutral_map = centered_new_feed_rect().to_json();
    std::set<std::string> seen;
    for (const ZoneFeedValues& v : records) {
        seen.insert(v.id);
        // A new id gets an empty slot, filled just below. A known id keeps its item object, so its
        // mesh and pointers to it survive a reload. If two records share an id, the later one
        // overwrites the values of the earlier.
        auto& slot = _feeds[v.id];
        if (!slot)
            slot = std::make_unique<HomeFeedItem>(v.id, v.name);
        HomeFeedItem& item = *slot;
        item.name = v.name;
        item.set_canvas_rect_frac(v.rect);
        item.z_order = v.z_order;
        item.crop = v.crop;
        item.rotation_deg = v.rotation_deg;
        item.flip_h = v.flip_h;
        item.flip_v = v.flip_v;
        item.source_ready = v.source_ready;

        // In custom mode a rect still within 0.0001 of the new-feed default is marked to be fitted
        // once its frame aspect is reported. Any other rect loses an older mark, so that a late
        // frame cannot reshape a placement that was stored.
        if (_layout_mode == sections::LAYOUT_CUSTOM && _rect_matches(v.rect, neutral_map))
            _pending_custom_aspect_snap.insert(v.id);
        else
            _pending_custom_aspect_snap.erase(v.id);
    }

    for (const std::string& id : _feeds.keys())
        if (!seen.count(id)) {
            // Destroys the item and its mesh. _feed_order may still name the zone until it is
            // rebuilt below, so nothing may walk it in between.
            _feeds.erase(id);
            _pending_custom_aspect_snap.erase(id);
        }

    // Bottom first; equal stacking values keep the order in which the feeds were first seen.
    _feed_order = _feeds.keys();
    // With values A 2, B 0, C 2 the order becomes B, A, C, and the hit test, which runs from the
    // back, tries C first.
    std::stable_sort(_feed_order.begin(), _feed_order.end(), [this](const std::string& a, const std::string& b) {
        return get_feed_item(a)->z_order < get_feed_item(b)->z_order;
    });

    // Replaces the rects just read for ready feeds. It has to follow the sort, because tiles are
    // assigned in stacking order. The result is ignored since the view is announced below in any
    // case.
    if (_layout_mode == sections::LAYOUT_AUTO)
        _apply_auto_layout();

    // A selection survives only while its feed exists and its source is ready.
    const std::vector<std::string> renderable = _renderable_feed_ids();
    if (!_selected_zone_id.empty() &&
        std::find(renderable.begin(), renderable.end(), _selected_zone_id) == renderable.end()) {
        // The id is copied because the selection is cleared before the signal, so listeners that
        // read it back see none. The item may still exist, merely without a ready source, and then
        // its selected flag must go too.
        const std::string gone = _selected_zone_id;
        _selected_zone_id.clear();
        if (HomeFeedItem* item = get_feed_item(gone))
            item->set_selected(false);
        emit feed_selected(QString());
    }
    // Switched off before the announcement, so listeners to the view change already read the new
    // flag.
    if (renderable.empty() && _layout_editing)
        _layout_editing = false;
    emit canvas_view_changed();
}

void HomeCanvasModel::set_feed_source_aspect(const std::string& zone_id, std::optional<double> aspect)
{
    HomeFeedItem* item = get_feed_item(zone_id);
    if (!item)
        return;
    // The aspect is recorded in every mode, but in automatic layout a repeated value stops here
    // and cannot move tiles.
    const bool changed = item->set_source_aspect(aspect);
    if (_layout_mode == sections::LAYOUT_AUTO) {
        if (changed && _apply_auto_layout())
            emit canvas_view_changed();
    } else if (_layout_mode == sections::LAYOUT_CUSTOM && _pending_custom_aspect_snap.count(zone_id)) {
        // The fit happens once per mark. When it changes nothing, for example because the aspect
        // is unknown, the mark stays and a later report tries again.
        if (_snap_feed_rect_to_aspect(zone_id)) {
            _pending_custom_aspect_snap.erase(zone_id);
            emit canvas_view_changed();
            emit feed_layout_changed();
        }
    }
}

void HomeCanvasModel::set_feed_config(const std::string&, const json::Value&) {}
void HomeCanvasModel::cancel_layout_edit_input_state() {}
void HomeCanvasModel::set_qml_feed_decorations_active(bool) {}
void HomeCanvasModel::set_qml_layout_edit_active(bool) {}
void HomeCanvasModel::set_qml_position_interaction_active(bool) {}

std::optional<std::string> HomeCanvasModel::feed_at_point(double cnx, double cny) const
{
    // Top feed first. The hit test turns the point as the tile is drawn, so a point inside the
    // picture of a rotated feed on a non-square pane finds that feed.
    const QSizeF viewport(_viewport_size);
    // The order is bottom first, so it is walked backwards. Feeds whose source is not ready are
    // tested as well.
    for (auto it = _feed_order.rbegin(); it != _feed_order.rend(); ++it) {
        const HomeFeedItem* item = get_feed_item(*it);
        if (item && item->contains_canvas_point(cnx, cny, viewport))
            return *it;
    }
    return std::nullopt;
}

// Compares squared distances to the rect centres in canvas fractions, ignoring size and rotation.
// From (0.5, 0.5), a centre at (0.25, 0.5) scores 0.0625 and beats one at (0.5, 0.9) with 0.16.
// Ties keep the feed met first; the result is empty only when there are no feeds.
std::optional<std::string> HomeCanvasModel::nearest_feed(double cnx, double cny) const
{
    std::optional<std::string> best;
    double best_d2 = 0.0;
    for (const auto& [zone_id, item] : _feeds) {
        const QRectF r = item->canvas_rect_frac();
        const double dx = cnx - (r.x() + r.width() / 2.0);
        const double dy = cny - (r.y() + r.height() / 2.0);
        const double d2 = dx * dx + dy * dy;
        if (!best || d2 < best_d2) {
            best = zone_id;
            best_d2 = d2;
        }
    }
    return best;
}

std::pair<double, double> HomeCanvasModel::canvas_to_feed_local(const std::string& zone_id, double cnx,
                                                                double cny) const
{
    const HomeFeedItem* item = get_feed_item(zone_id);
    // An unknown zone gives the point back unchanged, so a caller cannot tell this from a real
    // conversion.
    if (!item)
        return {cnx, cny};
    return item->canvas_to_feed_local(cnx, cny, QSizeF(_viewport_size));
}

std::pair<double, double> HomeCanvasModel::feed_local_to_canvas(const std::string& zone_id, double flx,
                                                                double fly) const
{
    const HomeFeedItem* item = get_feed_item(zone_id);
    if (!item)
        return {flx, fly};
    return item->feed_local_to_canvas(flx, fly, QSizeF(_viewport_size));
}

std::pair<double, double> HomeCanvasModel::feed_local_to_canvas_with_crop(const std::string& zone_id, double flx,
                                                                          double fly,
                                                                          const std::optional<FeedCrop>& crop_override) const
{
    const HomeFeedItem* item = get_feed_item(zone_id);
    if (!item)
        return {flx, fly};
    return item->feed_local_to_canvas(flx, fly, QSizeF(_viewport_size), crop_override);
}

void HomeCanvasModel::set_viewport_size(int w, int h)
{
    // The floor of 1 keeps the aspect ratio positive and finite while the pane has no size.
    _viewport_size = QSize(std::max(1, w), std::max(1, h));
    if (_layout_mode == sections::LAYOUT_AUTO && layout_aspect_moved() && _apply_auto_layout())
        emit canvas_view_changed();
}

bool HomeCanvasModel::run_transform_validator(const std::string& zone_id, const std::string& action) const
{
    // Without a validator every action is allowed.
    return _transform_validator ? _transform_validator(zone_id, action) : true;
}

TrackerPositions HomeCanvasModel::get_tracker_positions() const
{
    TrackerPositions out;
    if (!_tracker_positions_provider)
        return out;
    json::Value raw;
    // A throwing provider yields no positions at all, whereas a bad single entry further down is
    // skipped and the rest are kept.
    try {
        raw = _tracker_positions_provider();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "tracker positions provider failed");
        return out;
    }
    if (!raw.is_object())
        return out;
    for (const auto& [name, value] : raw.items()) {
        // Elements after the second are ignored: [0.2, 0.5, 9] reads as (0.2, 0.5).
        if (!value.is_array() || value.size() < 2)
            continue;
        const auto x = loose::to_float(value[0]);
        const auto y = loose::to_float(value[1]);
        if (!x || !y) {
            logger().debug("invalid tracker position for %r: %r", name, value);
            continue;
        }
        out.set(name, CanvasPos{*x, *y});
    }
    return out;
}

void HomeCanvasModel::_notify_sink(const std::string& event_kind, json::Value args) const
{
    // Events sent before a sink is installed are dropped, not queued.
    if (!_runtime_sink)
        return;
    // Exceptions from the sink end here, so the setters' callers never see them.
    try {
        _runtime_sink(event_kind, args);
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "runtime_sink raised for %s", event_kind);
    }
}

void HomeCanvasModel::set_trackers(const std::vector<std::string>& names)
{
    json::Value list = json::Value::array();
    for (const auto& n : names)
        list.push_back(n);
    // The names form one argument: for A and B the list sent is [[A, B]], not [A, B].
    _notify_sink("set_trackers", json::Value::array({std::move(list)}));
}

void HomeCanvasModel::set_trackers_live(bool active) { _notify_sink("set_trackers_live", json::Value::array({active})); }

void HomeCanvasModel::set_tracker_color(const std::string& name, const Rgb& rgb)
{
    // Two arguments, the name and a nested [r, g, b].
    _notify_sink("set_tracker_color", json::Value::array({name, json::Value::array({rgb.r, rgb.g, rgb.b})}));
}

void HomeCanvasModel::set_tracker_visibility(const std::string& name, bool visible)
{
    _notify_sink("set_tracker_visibility", json::Value::array({name, visible}));
}

void HomeCanvasModel::set_tracker_visibility_map(const TrackerVisibility& visibility)
{
    json::Value map = json::Value::object();
    for (const auto& [name, visible] : visibility)
        map[name] = visible;
    _notify_sink("set_tracker_visibility_map", json::Value::array({std::move(map)}));
}

void HomeCanvasModel::set_tracker_position(const std::string& name, double nx, double ny)
{
    _notify_sink("set_tracker_position", json::Value::array({name, nx, ny}));
}

void HomeCanvasModel::set_tracker_rise(const std::string& name, std::int64_t value)
{
    _notify_sink("set_tracker_rise", json::Value::array({name, value}));
}

void HomeCanvasModel::set_rise_sensitivity(std::int64_t dmx_per_notch)
{
    _notify_sink("set_rise_sensitivity", json::Value::array({dmx_per_notch}));
}

void HomeCanvasModel::set_intensity_masks(const std::vector<intensity_masks::IntensityMask>& masks)
{
    _notify_sink("set_intensity_masks", json::Value::array({intensity_masks::masks_to_json(masks)}));
}

void HomeCanvasModel::set_mask_edit(bool active) { _notify_sink("set_mask_edit", json::Value::array({active})); }

void HomeCanvasModel::select_mask(int idx) { _notify_sink("select_mask", json::Value::array({idx})); }

void HomeCanvasModel::reset_active_tracker_rise() { _notify_sink("reset_active_tracker_rise"); }

void HomeCanvasModel::shutdown()
{
    // Frees all items with their meshes and emits nothing. The selected id is left as it is, but
    // lookups now return null.
    _feeds.clear();
    _feed_order.clear();
}

// Follows _feed_order, so the result is bottom first. Layout and selection checks both rely on
// this list.
std::vector<std::string> HomeCanvasModel::_renderable_feed_ids() const
{
    std::vector<std::string> out;
    for (const std::string& id : _feed_order)
        if (const HomeFeedItem* item = get_feed_item(id); item && item->source_ready)
            out.push_back(id);
    return out;
}

double HomeCanvasModel::canvas_aspect() const
{
    return double(_viewport_size.width()) / double(std::max(1, _viewport_size.height()));
}

bool HomeCanvasModel::layout_aspect_moved() const
{
    // Near a tie of two arrangements, pixel rounding alone would decide between them.
    constexpr double LAYOUT_ASPECT_TOLERANCE = 0.01;
    // Compares with the aspect last laid out for, not the previous size, so small steps add up.
    // From 800x600, a width of 806 is off by 0.75% and changes nothing; 812 is off by 1.5% and
    // counts as moved. An unset aspect counts as moved.
    return !_layout_aspect || std::abs(canvas_aspect() / *_layout_aspect - 1.0) > LAYOUT_ASPECT_TOLERANCE;
}

// Returns whether any tile moved, which lets callers announce only real changes. Feeds that are
// not ready keep their rects.
bool HomeCanvasModel::_apply_auto_layout()
{
    const std::vector<std::string> ids = _renderable_feed_ids();
    if (ids.empty())
        return false;
    std::vector<double> aspects;
    aspects.reserve(ids.size());
    for (const std::string& id : ids) {
        const auto a = get_feed_item(id)->source_aspect();
        // A feed with no usable frame aspect yet still gets a tile, shaped by the default.
        aspects.push_back(a && *a > 0.0 ? *a : DEFAULT_FEED_ASPECT);
    }
    // Must run before the value is dereferenced below: on the first run it is unset, which counts
    // as moved, so it is filled here.
    if (layout_aspect_moved())
        _layout_aspect = canvas_aspect();
    const std::vector<CanvasRect> rects = auto_layout_rects(aspects, *_layout_aspect);
    bool changed = false;
    for (std::size_t i = 0; i < ids.size() && i < rects.size(); ++i) {
        HomeFeedItem* item = get_feed_item(ids[i]);
        const QRectF next(rects[i].x, rects[i].y, rects[i].w, rects[i].h);
        // QRectF compares with a small tolerance, so rounding noise does not count as a move.
        if (item->canvas_rect_frac() != next) {
            item->set_canvas_rect_frac(next);
            changed = true;
        }
    }
    return changed;
}

bool HomeCanvasModel::_rect_matches(const QRectF& rect, const json::Value& expected, double eps)
{
    auto value = [&](const char* key) { return loose::member_float(expected, key, 0.0); };
    return std::fabs(rect.x() - value("x")) <= eps && std::fabs(rect.y() - value("y")) <= eps &&
           std::fabs(rect.width() - value("w")) <= eps && std::fabs(rect.height() - value("h")) <= eps;
}

// Shrinks the rect around its centre to the picture's shape and never enlarges it. False means
// that nothing was changed.
bool HomeCanvasModel::_snap_feed_rect_to_aspect(const std::string& zone_id)
{
    HomeFeedItem* item = get_feed_item(zone_id);
    if (!item)
        return false;
    const auto aspect = item->source_aspect();
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!aspect || !(*aspect > 0.0))
        return false;
    const QRectF r = item->canvas_rect_frac();
    // Converts the frame aspect to a ratio of canvas fractions. A 16:9 picture on 800x600 gives
    // 1.778 / 1.333 = 1.333, so a 0.5 by 0.5 rect becomes 0.5 by 0.375, which is 400x225 pixels.
    // The floors of 0.1 keep both divisions away from zero.
    const double a = std::max(0.1, *aspect / std::max(0.1, canvas_aspect()));
    double tw = r.width();
    double th = tw / a;
    // Full width would be too tall, so height limits instead. A 9:16 picture on that pane has
    // ratio 0.422: width 0.5 would need height 1.185, so the result is about 0.211 by 0.5.
    if (th > r.height()) {
        th = r.height();
        tw = th * a;
    }
    const QRectF next(r.x() + (r.width() - tw) * 0.5, r.y() + (r.height() - th) * 0.5, tw, th);
    if (next == r)
        return false;
    item->set_canvas_rect_frac(next);
    return true;
}

}  // namespace bl::home
