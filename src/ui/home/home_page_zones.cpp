// HomePage: feed edits on the canvas written back into the zone list (geometry, flips, reset),
// the layout-edit entry and the compatibility accessors for the calibration mesh and video.

#include "ui/home/home_page.h"

#include "core/sections.h"
#include "ui/home/canvas/layouts.h"

namespace bl::home {

// Carries geometry one way, from the canvas into the zone records, matched by zone id. Zones that
// are not objects or have no transform keep their values, and a coordinate or rotation missing
// from a transform is stored as 0.0.
void HomePage::_on_feed_layout_changed()
{
    const json::Value transforms = _canvas->get_canvas_transforms();
    for (auto& z : _zones) {
        if (!z.is_object())
            continue;
        const std::string id = sections::zone_id(z);
        if (!transforms.is_object() || !transforms.contains(id))
            continue;
        const json::Value& t = transforms[id];
        z[sections::CANVAS_RECT] = json::Value{{"x", t.value("x", json::Value(0.0))},
                                               {"y", t.value("y", json::Value(0.0))},
                                               {"w", t.value("w", json::Value(0.0))},
                                               {"h", t.value("h", json::Value(0.0))}};
        // A transform without a crop means uncropped, so the zero crop replaces whatever the zone
        // held before.
        z[sections::CROP] = t.contains("crop") ? t["crop"] : sections::zero_crop();
        z[sections::ROTATION_DEG] = t.value("rotation_deg", json::Value(0.0));
        // Unlike the fields above there is no fallback: a zone keeps its stacking value when the
        // canvas reports none.
        if (t.contains("z_order"))
            z[sections::CANVAS_Z] = t["z_order"];
    }
    _emit_tracking();
    emit zones_changed(_zones);
}

void HomePage::_on_feed_flip_changed(const std::string& zone_id, bool flip_h, bool flip_v)
{
    // If the lookup gives something other than an object, nothing is written, but both
    // notifications below still go out.
    json::Value& z = zone_by_id(zone_id);
    if (z.is_object()) {
        json::Value& feed = z[sections::VIDEO_FEED];
        // The keyed access adds an empty entry to a zone without a feed; it has to become an
        // object before the flags can be stored.
        if (!feed.is_object())
            feed = json::Value::object();
        feed[sections::FLIP_HORIZONTAL] = flip_h;
        feed[sections::FLIP_VERTICAL] = flip_v;
    }
    _emit_tracking();
    emit zones_changed(_zones);
}

// Resets the zone record and the live canvas item together, then hands the whole list to the
// canvas. An unknown id changes no zone but still reloads the canvas and notifies.
void HomePage::_on_feed_reset_transform(const std::string& zone_id)
{
    const auto n = static_cast<std::int64_t>(_zones.size());
    for (std::int64_t i = 0; i < n; ++i) {
        json::Value& z = _zones[static_cast<std::size_t>(i)];
        if (!z.is_object() || sections::zone_id(z) != zone_id)
            continue;
        // The default place depends on the zone's index and the number of zones, hence the
        // counting loop: the second of three zones gets default_canvas_rect(1, 3).
        z[sections::CANVAS_RECT] = default_canvas_rect(i, n).to_json();
        json::Value& feed = z[sections::VIDEO_FEED];
        if (!feed.is_object())
            feed = json::Value::object();
        feed[sections::FLIP_HORIZONTAL] = false;
        feed[sections::FLIP_VERTICAL] = false;
        z[sections::CROP] = sections::zero_crop();
        z[sections::ROTATION_DEG] = 0.0;
        // The item carries its own flips, crop and rotation, which are cleared along with the
        // record; there may be no item for the zone.
        if (HomeFeedItem* item = _canvas->get_feed_item(zone_id)) {
            item->flip_h = false;
            item->flip_v = false;
            item->crop = FeedCrop{};
            item->rotation_deg = 0.0;
        }
        break;
    }
    _canvas->set_zones(_zones);
    _emit_tracking();
    emit zones_changed(_zones);
}

bool HomePage::has_renderable_feeds() const
{
    // A failure while exporting the views counts as having none, so callers need not handle
    // exceptions from this query.
    try {
        return !_canvas->export_feed_views().empty();
    } catch (...) {
        return false;
    }
}

HomeMeshProxy* HomePage::mesh_overlay() const { return _canvas_ctrl->active_mesh(); }

void HomePage::set_video_manager(CanvasVideoPort* video)
{
    _video = video;
    // The test captures the bare pointer, so the port must stay alive while the test is set;
    // passing null here replaces it with an empty one.
    if (video)
        _canvas->set_source_ready_test([video](const json::Value& feed) { return video->source_ready(feed); });
    else
        _canvas->set_source_ready_test({});
    // Zones loaded before the test was there were read as not ready.
    if (!_zones.empty())
        _canvas->set_zones(_zones);
}

ZoneFrames HomePage::latest_video_frames() const { return _video ? _video->latest_video_frames() : ZoneFrames{}; }

QObject* HomePage::video_preview() const
{
    // Without a video port or a selected zone there is no preview, and the result is null.
    const std::string selected = _canvas->selected_zone_id().toStdString();
    return _video && !selected.empty() ? _video->video_preview(selected) : nullptr;
}

void HomePage::set_video_feed_config(const json::Value& cfg)
{
    const std::string selected = _canvas->selected_zone_id().toStdString();
    // The config applies to the selected zone; with no selection it is dropped.
    if (!selected.empty())
        _canvas->set_feed_config(selected, cfg);
}

}  // namespace bl::home
