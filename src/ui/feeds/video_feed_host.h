#pragma once

// QmlVideoFeedHost: how the workspace owns and drives the feeds dialog. It makes the dialog's bridge
// (its Qt child), re-emits its saved and cancelled signals, forwards the workspace's calls and runs
// the bridge's final release once. GUI thread only.

#include "ui/feeds/video_feed_bridge.h"
#include "ui/shell/workspace_ports.h"

namespace bl {

class QmlVideoFeedHost final : public VideoFeedHostPort {
    Q_OBJECT
public:
    explicit QmlVideoFeedHost(QObject* parent = nullptr, VideoSourceServices services = VideoSourceServices::system());

    VideoFeedBridge* bridge() const override { return bridge_; }
    VideoFeedPageBridge* page_bridge() const { return bridge_; }
    void set_feed_manager(video::VideoFeedManager* manager) override { bridge_->set_manager(manager); }
    void set_zones(const json::Value& zones) override { bridge_->load_zones(zones); }
    json::Value get_zones() { return bridge_->flush_zones(); }
    void auto_refresh_ndi() override { bridge_->auto_refresh_ndi(); }
    void release_runtime() override { bridge_->release_runtime(); }
    void release_warm_pool() override { bridge_->release_warm_pool(); }
    void resume_preview() override { bridge_->resume_preview(); }
    std::optional<std::string> validation_error() const override { return bridge_->validation_error(); }
    void save() override { bridge_->save(); }
    void shutdown() override;

private:
    bool shutting_down_ = false;
    VideoFeedPageBridge* bridge_;
};

}  // namespace bl
