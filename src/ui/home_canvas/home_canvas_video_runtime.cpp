// The canvas bridge's video runtime: one receiver per feed on the canvas, taken from the feed manager
// as the "home_canvas" consumer and given back when the feed leaves the canvas or its source stops
// being usable; each receiver's newest frame goes to the zone's tile and into the zone's copy for
// the remote relay, and the first frame sets the canvas aspect ratio.
//
// Nesting: the manager's source_changed is handled directly, inside the attach call that caused it,
// and a frame's source aspect may make the canvas model refresh the bridge, which syncs again. So a
// state is stored before the manager is asked, states are shared (a handler keeps its own even when
// the map drops it), and every loop walks a copy of the ids.

#include "ui/home_canvas/home_canvas_bridge.h"

#include "core/log.h"
#include "core/loose.h"
#include "ui/home_canvas/home_canvas_bridge_internal.h"
#include "video/feeds/feed_manager.h"
#include "video/render/frame_forwarder.h"
#include "video/render/home_video_tile.h"

#include <cmath>
#include <set>

namespace bl {

namespace {

using home_canvas_internal::logger;

}  // namespace

void HomeCanvasBridge::set_video_manager(video::VideoFeedManager* manager)
{
    if (manager == _video_manager.data())
        return;
    _video_manager = manager;
    if (manager) {
        connect(manager, &video::VideoFeedManager::receiver_replaced, this, &HomeCanvasBridge::_on_receiver_replaced,
                Qt::QueuedConnection);
        connect(manager, &video::VideoFeedManager::source_changed, this, &HomeCanvasBridge::_on_source_changed,
                Qt::DirectConnection);
    }
    log::guarded(logger(), "video consumer sync", [&] { _sync_video_consumers(); });
}

bool HomeCanvasBridge::source_ready(const json::Value& video_feed) const { return video::source_ready(video_feed); }

json::Value HomeCanvasBridge::_video_cfg_for(const std::string& zone_id) const
{
    const json::Value& zones = _zones_provider();
    if (!zones.is_array())
        return json::Value::object();
    for (const json::Value& z : zones) {
        if (!z.is_object() || loose::member_text(z, "id", "") != zone_id)
            continue;
        const auto it = z.find("video_feed");
        if (it == z.end() || it->is_null() || it->empty())
            return json::Value::object();
        return *it;
    }
    return json::Value::object();
}

void HomeCanvasBridge::_sync_video_consumers()
{
    if (!_video_manager)
        return;
    const std::vector<std::string> order = _canvas.get_feed_order();
    const std::set<std::string> current(order.begin(), order.end());
    std::set<std::string> existing;
    for (const auto& [id, state] : _video_state)
        existing.insert(id);

    for (const std::string& id : existing)
        if (!current.count(id))
            _detach_zone(id);

    for (const std::string& id : current) {
        if (!_video_manager)
            return;
        VideoStatePtr& slot = _video_state[id];
        if (!slot)
            slot = std::make_shared<VideoState>();
        const VideoStatePtr state = slot;
        if (!state->receiver) {
            if (video::ReceiverPtr receiver =
                    _video_manager->attach(id, _video_cfg_for(id), video::CONSUMER_HOME_CANVAS))
                _attach_receiver_to_state(id, *state, receiver);
            continue;
        }
        if (video::source_ready(_video_cfg_for(id)))
            continue;
        // The source is no longer usable: the receiver goes back, the picture is cleared, and the
        // tile stays with the zone's new state so that it shows the feed again once it is usable.
        const QPointer<video::HomeVideoTile> tile = state->tile;
        _detach_zone(id);
        if (tile) {
            tile->clearFrame();
            VideoStatePtr& renewed = _video_state[id];
            if (!renewed)
                renewed = std::make_shared<VideoState>();
            renewed->tile = tile;
        }
    }
}

void HomeCanvasBridge::_attach_receiver_to_state(const std::string& zone_id, VideoState& state,
                                                 const video::ReceiverPtr& receiver)
{
    if (state.forwarder)
        state.forwarder->release();
    state.receiver = receiver;
    state.forwarder = new video::FrameForwarder(
        zone_id, receiver, [this](const std::string& zone, const QImage& image) { _on_frame_ready(zone, image); },
        this);
}

void HomeCanvasBridge::_detach_zone(const std::string& zone_id)
{
    const auto it = _video_state.find(zone_id);
    if (it == _video_state.end())
        return;
    const VideoStatePtr state = it->second;
    _video_state.erase(it);
    if (state->forwarder)
        state->forwarder->release();
    state->forwarder = nullptr;
    state->receiver.reset();
    if (_video_manager)
        _video_manager->detach(zone_id, video::CONSUMER_HOME_CANVAS);
    if (_video_state.empty())
        _canvas_ar_locked = false;
}

void HomeCanvasBridge::_on_source_changed(const QString& zone_id, qint64 generation)
{
    log::guarded(logger(), "source change", [&] {
        if (!_video_manager || generation == 0)
            return;
        const std::string id = zone_id.toStdString();
        const auto it = _video_state.find(id);
        if (it == _video_state.end() || it->second->receiver)
            return;
        const VideoStatePtr state = it->second;
        video::ReceiverPtr receiver = _video_manager->attach(id, _video_cfg_for(id), video::CONSUMER_HOME_CANVAS);
        if (!receiver)
            return;
        _attach_receiver_to_state(id, *state, receiver);
        _push_cached_frame(id, *state);
    });
}

void HomeCanvasBridge::_on_receiver_replaced(const QString& zone_id, const video::ReceiverPtr& new_receiver)
{
    log::guarded(logger(), "receiver replacement", [&] {
        const std::string id = zone_id.toStdString();
        const auto it = _video_state.find(id);
        if (it == _video_state.end() || !new_receiver)
            return;
        const VideoStatePtr state = it->second;
        _attach_receiver_to_state(id, *state, new_receiver);
        _push_cached_frame(id, *state);
    });
}

void HomeCanvasBridge::_push_cached_frame(const std::string& zone_id, VideoState& state)
{
    if (!state.receiver)
        return;
    video::PeekedFrame peeked = state.receiver->peek_frame(0);
    if (peeked.image && !peeked.image->isNull())
        _on_frame_ready(zone_id, *peeked.image);
}

void HomeCanvasBridge::_on_frame_ready(const std::string& zone_id, const QImage& image)
{
    const auto it = _video_state.find(zone_id);
    if (it == _video_state.end())
        return;
    // Kept for this call even when a nested refresh drops the zone.
    const VideoStatePtr state = it->second;
    if (image.isNull()) {
        state->last_frame = QImage();
        return;
    }
    state->last_frame = image;
    const int w = image.width();
    const int h = image.height();
    if (!_canvas_ar_locked && w > 0 && h > 0) {
        const double new_ar = double(w) / double(h);
        if (std::abs(new_ar - _canvas_ar) > 0.01) {
            _canvas_ar = new_ar;
            emit _canvasAspectRatioChanged();
        }
        _canvas_ar_locked = true;
    }
    try {
        const double aspect = double(w) / double(std::max(1, h));
        if (!state->source_aspect || std::abs(*state->source_aspect - aspect) > 0.0001) {
            state->source_aspect = aspect;
            _canvas.set_feed_source_aspect(zone_id, aspect);
        }
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "failed to update feed source aspect for %s",
                           zone_id);
    }
    if (state->tile)
        state->tile->pushFrame(image);
}

void HomeCanvasBridge::_on_feed_flip_changed(const QString& zone_id, bool flip_h, bool flip_v)
{
    const auto it = _video_state.find(zone_id.toStdString());
    if (it == _video_state.end() || !it->second->tile)
        return;
    it->second->tile->setFlipH(flip_h);
    it->second->tile->setFlipV(flip_v);
}

void HomeCanvasBridge::registerVideoTile(const QVariant& item, const QString& zone_id)
{
    log::guarded(logger(), "tile registration", [&] {
        auto* tile = qobject_cast<video::HomeVideoTile*>(item.value<QObject*>());
        VideoStatePtr& slot = _video_state[zone_id.toStdString()];
        if (!slot)
            slot = std::make_shared<VideoState>();
        slot->tile = tile;
        if (tile && !slot->last_frame.isNull())
            tile->pushFrame(slot->last_frame);
    });
}

void HomeCanvasBridge::unregisterVideoTile(const QString& zone_id, const QVariant& item)
{
    const auto it = _video_state.find(zone_id.toStdString());
    if (it == _video_state.end())
        return;
    if (item.isValid() && !item.isNull() && item.value<QObject*>() != it->second->tile.data())
        return;
    it->second->tile = nullptr;
}

void HomeCanvasBridge::_shutdown_video_runtime()
{
    std::vector<std::string> ids;
    for (const auto& [id, state] : _video_state)
        ids.push_back(id);
    for (const std::string& id : ids)
        _detach_zone(id);
}

home::ZoneFrames HomeCanvasBridge::latest_video_frames() const
{
    home::ZoneFrames out;
    for (const auto& [id, state] : _video_state)
        if (!state->last_frame.isNull())
            // Frames are replaced, never painted into, so the shared image is a copy later frames leave alone.
            out.emplace(id, state->last_frame);
    return out;
}

}  // namespace bl
