// Selection, mode flags and the read-outs the canvas is drawn and saved from.

#include "ui/home/canvas/home_canvas_model.h"

#include <algorithm>

namespace bl::home {

// Writes the crop as four flat keys, unlike get_canvas_transforms, which nests it under "crop".
json::Value FeedView::to_json() const
{
    json::Value v = json::Value::object();
    v["zone_id"] = zone_id;
    v["name"] = name;
    v["x"] = x;
    v["y"] = y;
    v["w"] = w;
    v["h"] = h;
    v["visible_x"] = visible_x;
    v["visible_y"] = visible_y;
    v["visible_w"] = visible_w;
    v["visible_h"] = visible_h;
    v["selected"] = selected;
    v["z_order"] = z_order;
    v["has_crop"] = has_crop;
    v["rotation_deg"] = rotation_deg;
    v["flip_h"] = flip_h;
    v["flip_v"] = flip_v;
    v["crop_left"] = crop_left;
    v["crop_top"] = crop_top;
    v["crop_right"] = crop_right;
    v["crop_bottom"] = crop_bottom;
    return v;
}

// Moves the selection to a feed whose source is ready. An unknown or unready zone is refused and
// the current selection stays. The signals go out last, when the id, the highlight flag and both
// items' selected flags already agree, so a slot that reads the model sees the finished state.
void HomeCanvasModel::select_feed(const std::string& zone_id)
{
    if (zone_id == _selected_zone_id) {
        // Re-selecting brings a suppressed highlight back; the selection itself did not change.
        _selection_highlight_suppressed = false;
        emit canvas_view_changed();
        return;
    }
    HomeFeedItem* next = get_feed_item(zone_id);
    if (!next || !next->source_ready)
        return;
    // Copied before the id is overwritten, because the old feed still has to be looked up to clear
    // its flag.
    const std::string previous = _selected_zone_id;
    _selected_zone_id = zone_id;
    _selection_highlight_suppressed = false;
    if (HomeFeedItem* old = get_feed_item(previous))
        old->set_selected(false);
    next->set_selected(true);
    emit feed_selected(QString::fromStdString(zone_id));
    emit canvas_view_changed();
}

// Returns without signals when nothing is selected. Otherwise listeners get feed_selected with an
// empty string, which stands for no selection.
void HomeCanvasModel::deselect_all()
{
    if (_selected_zone_id.empty())
        return;
    const std::string previous = _selected_zone_id;
    _selected_zone_id.clear();
    _selection_highlight_suppressed = false;
    if (HomeFeedItem* old = get_feed_item(previous))
        old->set_selected(false);
    emit canvas_view_changed();
    emit feed_selected(QString());
}

// Hides or shows the highlight without touching _selected_zone_id. Selecting or deselecting a feed
// resets the flag, so suppression lasts at most until the next such change.
void HomeCanvasModel::set_selection_highlight_suppressed(bool suppressed)
{
    if (suppressed == _selection_highlight_suppressed)
        return;
    _selection_highlight_suppressed = suppressed;
    emit canvas_view_changed();
}

// Lists the feeds in _feed_order, which is bottom to top once _normalize_z_orders has run. Feeds
// whose source is not ready are skipped, so the result can be shorter than the number of feeds.
std::vector<FeedView> HomeCanvasModel::export_feed_views() const
{
    std::vector<FeedView> out;
    out.reserve(_feed_order.size());
    for (const std::string& id : _feed_order) {
        const HomeFeedItem* item = get_feed_item(id);
        if (!item || !item->source_ready)
            continue;
        const QRectF r = item->canvas_rect_frac();
        const QRectF vis = item->visible_rect_frac();
        FeedView v;
        v.zone_id = id;
        v.name = item->name;
        v.x = r.x();
        v.y = r.y();
        v.w = r.width();
        v.h = r.height();
        v.visible_x = vis.x();
        v.visible_y = vis.y();
        v.visible_w = vis.width();
        v.visible_h = vis.height();
        // This is the drawn highlight, not the selection itself: it is false for the selected feed
        // while the highlight is suppressed.
        v.selected = id == _selected_zone_id && !_selection_highlight_suppressed;
        v.z_order = item->z_order;
        v.has_crop = item->has_crop();
        v.rotation_deg = item->rotation_deg;
        v.flip_h = item->flip_h;
        v.flip_v = item->flip_v;
        v.crop_left = item->crop.left;
        v.crop_top = item->crop.top;
        v.crop_right = item->crop.right;
        v.crop_bottom = item->crop.bottom;
        out.push_back(std::move(v));
    }
    return out;
}

json::Value HomeCanvasModel::export_feed_views_json() const
{
    json::Value list = json::Value::array();
    for (const FeedView& v : export_feed_views())
        list.push_back(v.to_json());
    return list;
}

// Walks _feeds rather than _feed_order and does not test source_ready, so a feed without a picture
// keeps its placement in the result. The map is keyed by zone id and leaves out flips and
// selection.
json::Value HomeCanvasModel::get_canvas_transforms() const
{
    json::Value out = json::Value::object();
    for (const auto& [zone_id, item] : _feeds) {
        const QRectF r = item->canvas_rect_frac();
        json::Value t = json::Value::object();
        t["x"] = r.x();
        t["y"] = r.y();
        t["w"] = r.width();
        t["h"] = r.height();
        t["crop"] = item->crop.to_json();
        t["rotation_deg"] = item->rotation_deg;
        t["z_order"] = item->z_order;
        out[zone_id] = std::move(t);
    }
    return out;
}

// Emits even when the value is unchanged, so each call refreshes the view.
void HomeCanvasModel::set_calibration_mode(bool active)
{
    _calibration_active = active;
    emit canvas_view_changed();
}

void HomeCanvasModel::set_mesh_edit_active(bool active)
{
    _mesh_edit_active = active;
    emit canvas_view_changed();
}

// Editing cannot be switched on while there is no renderable feed; the request then stores false.
// The check is made only at this call. The signal goes out either way, so a caller whose request
// was turned down still gets a refresh.
void HomeCanvasModel::set_layout_editing(bool active)
{
    _layout_editing = active && !_renderable_feed_ids().empty();
    emit canvas_view_changed();
}

}  // namespace bl::home
