// Feed transforms from layout editing, the drag snapshot, stacking and the layout mode.

#include "ui/home/canvas/home_canvas_model.h"

#include "core/sections.h"

#include <algorithm>

namespace bl::home {

// Copies each feed's rect, rotation and crop by value and replaces the whole previous snapshot, so
// feeds that have since gone drop out of it. Stacking order and flips are not recorded, so
// revert_last_transform cannot bring them back.
void HomeCanvasModel::take_pre_drag_snapshot()
{
    OrderedMap<std::string, FeedTransformSnapshot> next;
    for (const auto& [zone_id, item] : _feeds)
        next[zone_id] = FeedTransformSnapshot{item->canvas_rect_frac(), item->rotation_deg, item->crop};
    _pre_drag_snapshot = std::move(next);
}

// Does nothing when the zone has no snapshot entry or no feed any more. The snapshot is left in
// place, so repeated calls return to the same state until take_pre_drag_snapshot runs again. The
// layout mode is not part of what is put back.
void HomeCanvasModel::revert_last_transform(const std::string& zone_id)
{
    const FeedTransformSnapshot* snap = _pre_drag_snapshot.find(zone_id);
    HomeFeedItem* item = get_feed_item(zone_id);
    if (!snap || !item)
        return;
    item->set_canvas_rect_frac(snap->rect);
    item->crop = snap->crop;
    item->rotation_deg = snap->rotation_deg;
    emit canvas_view_changed();
    emit feed_layout_changed();
}

// Shared first step of the rect, rotation, crop and stacking edits. An unknown zone returns null
// before anything is changed, so a stale id cannot switch the layout to custom.
HomeFeedItem* HomeCanvasModel::begin_custom_transform(const std::string& zone_id)
{
    HomeFeedItem* item = get_feed_item(zone_id);
    if (!item)
        return nullptr;
    // A hand-placed feed is the operator's: no later aspect report may refit it.
    _layout_mode = sections::LAYOUT_CUSTOM;
    _pending_custom_aspect_snap.erase(zone_id);
    return item;
}

void HomeCanvasModel::apply_feed_rect(const std::string& zone_id, const QRectF& rect)
{
    HomeFeedItem* item = begin_custom_transform(zone_id);
    if (!item)
        return;
    item->set_canvas_rect_frac(rect);
    emit canvas_view_changed();
    emit feed_geometry_changed(QString::fromStdString(zone_id));
}

void HomeCanvasModel::apply_feed_rotation(const std::string& zone_id, double deg)
{
    HomeFeedItem* item = begin_custom_transform(zone_id);
    if (!item)
        return;
    item->rotation_deg = deg;
    emit canvas_view_changed();
    emit feed_geometry_changed(QString::fromStdString(zone_id));
}

void HomeCanvasModel::apply_feed_crop(const std::string& zone_id, const FeedCrop& crop)
{
    HomeFeedItem* item = begin_custom_transform(zone_id);
    if (!item)
        return;
    item->crop = crop;
    emit canvas_view_changed();
    emit feed_geometry_changed(QString::fromStdString(zone_id));
}

void HomeCanvasModel::apply_feed_z_order(const std::string& zone_id, const std::string& mode)
{
    if (_feeds.empty())
        return;
    HomeFeedItem* item = begin_custom_transform(zone_id);
    if (!item)
        return;
    if (mode == "front" || mode == "back") {
        // Both extremes start from the feed's own order, so the result lies strictly outside the
        // range of all feeds. With orders 0, 1, 2, sending the first to the front gives it 3, and
        // _normalize_z_orders then renumbers the three to 0, 1, 2 with that feed last.
        int lo = item->z_order;
        int hi = item->z_order;
        for (const auto& [id, other] : _feeds) {
            lo = std::min(lo, other->z_order);
            hi = std::max(hi, other->z_order);
        }
        item->z_order = mode == "front" ? hi + 1 : lo - 1;
    }
    _normalize_z_orders();
    emit canvas_view_changed();
}

// Renumbers the stack from 0 without gaps and rebuilds _feed_order to match, lowest first. Both
// must change together, because export_feed_views lists feeds in _feed_order while reporting each
// one's z_order.
void HomeCanvasModel::_normalize_z_orders()
{
    std::vector<std::string> ids = _feeds.keys();
    // The sort has to be stable: feeds with equal z_order keep the sequence keys() gave them
    // instead of swapping at random.
    std::stable_sort(ids.begin(), ids.end(), [this](const std::string& a, const std::string& b) {
        return get_feed_item(a)->z_order < get_feed_item(b)->z_order;
    });
    for (std::size_t i = 0; i < ids.size(); ++i)
        get_feed_item(ids[i])->z_order = static_cast<int>(i);
    _feed_order = std::move(ids);
}

// Bypasses begin_custom_transform, so mirroring a picture leaves the layout mode alone and
// automatic placement stays in force.
void HomeCanvasModel::set_feed_flip(const std::string& zone_id, bool flip_h, bool flip_v)
{
    HomeFeedItem* item = get_feed_item(zone_id);
    if (!item)
        return;
    item->flip_h = flip_h;
    item->flip_v = flip_v;
    emit feed_flip_changed(QString::fromStdString(zone_id), flip_h, flip_v);
}

// The name goes through sections::layout_mode before the comparison, so _layout_mode only takes
// values that function returns. Switching to custom keeps every feed where it is and emits
// nothing; other modes place the feeds again at once.
void HomeCanvasModel::set_layout_mode(const std::string& mode)
{
    const std::string next(sections::layout_mode(mode));
    if (next == _layout_mode)
        return;
    _layout_mode = next;
    if (next == sections::LAYOUT_CUSTOM)
        return;
    // Aspect snaps still waiting from the custom layout are dropped first, since the automatic
    // layout now decides the rects.
    _pending_custom_aspect_snap.clear();
    if (_apply_auto_layout())
        emit canvas_view_changed();
}

}  // namespace bl::home
