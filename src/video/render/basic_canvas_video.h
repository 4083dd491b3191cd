#pragma once

// BasicCanvasVideo: the home page's canvas video port over the feed manager, standing in for the
// canvas video runtime until that fans frames out to the tiles. Readiness is the manager's test; the
// newest picture of a zone is its receiver's cached frame; a host that embeds a widget preview for a
// zone registers it here. GUI thread.

#include "ui/home/canvas_video_port.h"
#include "video/feeds/feed_manager.h"
#include "video/render/feed_widget.h"

#include <QPointer>

#include <map>
#include <string>

namespace bl::video {

class BasicCanvasVideo : public home::CanvasVideoPort {
public:
    explicit BasicCanvasVideo(VideoFeedManager& manager) : manager_(manager) {}

    bool source_ready(const json::Value& video_feed) const override;
    home::ZoneFrames latest_video_frames() const override;
    QObject* video_preview(const std::string& zone_id) const override;

    // Null forgets the zone's preview; a widget that is deleted is forgotten by itself.
    void set_preview_widget(const std::string& zone_id, VideoFeedPreviewWidget* widget);

private:
    VideoFeedManager& manager_;
    std::map<std::string, QPointer<VideoFeedPreviewWidget>> previews_;
};

}  // namespace bl::video
