#pragma once

// For the feeds dialog tests: the dialog's source services over our NDI test kit and a camera list
// of the test's own, and the zone records the tests load.

#include "rig/ndi_test_kit.h"
#include "ui/feeds/video_feed_sources.h"
#include "video/ndi/ndi_runtime.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace bl::test {

struct FeedServices {
    std::shared_ptr<TestNdiKit> kit = std::make_shared<TestNdiKit>();
    std::shared_ptr<video::NdiRuntime> runtime = std::make_shared<video::NdiRuntime>(kit.get());
    std::shared_ptr<std::vector<video::LocalVideoDeviceInfo>> cameras =
        std::make_shared<std::vector<video::LocalVideoDeviceInfo>>();
    std::shared_ptr<QString> permission = std::make_shared<QString>(QStringLiteral("granted"));
    std::shared_ptr<std::atomic<int>> permission_requests = std::make_shared<std::atomic<int>>(0);
    // The answer a request brings; none keeps it unanswered.
    std::shared_ptr<std::function<void()>> pending_answer = std::make_shared<std::function<void()>>();

    VideoSourceServices services() const
    {
        VideoSourceServices s;
        auto rt = runtime;
        s.ndi_available = [rt] { return rt->is_available(); };
        s.discover_ndi = [rt](int timeout, const std::function<bool()>& cancel) {
            return rt->discover(timeout, cancel);
        };
        s.local_video_available = [] { return true; };
        auto cams = cameras;
        s.list_cameras = [cams] { return *cams; };
        auto perm = permission;
        s.camera_permission_status = [perm] { return *perm; };
        auto count = permission_requests;
        auto answer = pending_answer;
        s.request_camera_permission = [count, answer](std::function<void()> done) {
            ++*count;
            *answer = std::move(done);
        };
        return s;
    }
};

inline json::Value zone(const std::string& id, const std::string& name, const json::Value& feed = json::Value::object())
{
    return json::Value{{"id", id}, {"name", name}, {"video_feed", feed}, {"calibration", json::Value::object()}};
}

}  // namespace bl::test
