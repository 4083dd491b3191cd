#pragma once

// The canvas video as the home page reaches it, without knowing the feed manager: readiness of a
// zone's feed configuration (the manager's test), the newest picture of each zone for the remote
// relay, and the widget preview of a zone where a host embeds one. GUI thread.

#include "core/json_text.h"

#include <QImage>
#include <QObject>

#include <map>
#include <string>

namespace bl::home {

// Zone id -> its newest picture.
using ZoneFrames = std::map<std::string, QImage>;

class CanvasVideoPort {
public:
    virtual ~CanvasVideoPort() = default;
    // Whether a zone's video_feed map names a source a receiver can run.
    virtual bool source_ready(const json::Value& video_feed) const = 0;
    // Only zones whose picture is not null.
    virtual ZoneFrames latest_video_frames() const = 0;
    // The preview widget of the zone, or null.
    virtual QObject* video_preview(const std::string& zone_id) const = 0;
};

}  // namespace bl::home
