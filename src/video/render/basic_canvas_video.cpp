/*
 * Answers the canvas from live state: pictures are peeked from the manager's receivers on each
 * call, previews looked up among the registered widgets.
 */
#include "video/render/basic_canvas_video.h"

namespace bl::video {

bool BasicCanvasVideo::source_ready(const json::Value& video_feed) const { return video::source_ready(video_feed); }

home::ZoneFrames BasicCanvasVideo::latest_video_frames() const
{
    home::ZoneFrames frames;
    for (const auto& [zone, receiver] : manager_.zone_receivers()) {
        PeekedFrame peeked = receiver->peek_frame(0);
        // A zone whose receiver has no picture yet is left out, so callers find no null image.
        if (peeked.image && !peeked.image->isNull())
            frames.emplace(zone, std::move(*peeked.image));
    }
    return frames;
}

QObject* BasicCanvasVideo::video_preview(const std::string& zone_id) const
{
    const auto it = previews_.find(zone_id);
    // An unknown zone and a deleted widget both give null.
    return it == previews_.end() ? nullptr : it->second.data();
}

void BasicCanvasVideo::set_preview_widget(const std::string& zone_id, VideoFeedPreviewWidget* widget)
{
    if (widget)
        previews_[zone_id] = widget;
    else
        previews_.erase(zone_id);
}

}  // namespace bl::video
