#include "ui/feeds/video_feed_host.h"

namespace bl {

QmlVideoFeedHost::QmlVideoFeedHost(QObject* parent, VideoSourceServices services)
    : VideoFeedHostPort(parent), bridge_(new VideoFeedPageBridge(this, std::move(services)))
{
    connect(bridge_, &VideoFeedPageBridge::zones_saved, this, &VideoFeedHostPort::zones_saved);
    connect(bridge_, &VideoFeedPageBridge::cancelled, this, &VideoFeedHostPort::cancelled);
}

void QmlVideoFeedHost::shutdown()
{
    if (shutting_down_)
        return;
    // Set first: a release that fails part-way is not run again.
    shutting_down_ = true;
    bridge_->release_all();
}

}  // namespace bl
