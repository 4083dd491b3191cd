#pragma once

// For the feed tests: the feed manager's tables as the tests read them, a recorder of its signals in
// emission order, and ffmpeg sending an SRT stream as a listener on 127.0.0.1.

#include "rig/stream_rig.h"

#include "video/feeds/feed_manager.h"

#include <QObject>

#include <memory>

#include <string>
#include <vector>

namespace bl::video {

struct FeedManagerTestAccess {
    static VideoFeedManager::HandlePtr handle(const VideoFeedManager& m, const std::string& zone)
    {
        return m.handle_of(zone);
    }
    static bool stopping(const VideoFeedManager& m, const ReceiverPtr& r)
    {
        return std::find(m._stopping.begin(), m._stopping.end(), r) != m._stopping.end();
    }
    static std::size_t stopping_count(const VideoFeedManager& m) { return m._stopping.size(); }
    static std::size_t camera_runtimes(const VideoFeedManager& m) { return m._shared_camera_runtimes.size(); }
    static json::Value camera_runtime_cfg(const json::Value& cfg) { return VideoFeedManager::_camera_runtime_cfg(cfg); }
    static bool has_session(const VideoFeedManager& m, const std::string& zone)
    {
        for (const auto& [z, s] : m._edit_sessions)
            if (z == zone)
                return true;
        return false;
    }
    static std::size_t tables(const VideoFeedManager& m)
    {
        return m._handles.size() + m._shared_camera_runtimes.size() + m._edit_sessions.size() + m._stopping.size() +
               m._removed_zones.size();
    }
};

}  // namespace bl::video

namespace bl::test {

// "state:z:running:1", "source:z:1", "replaced:z" as the manager emits them (direct connections).
class FeedEvents {
public:
    explicit FeedEvents(video::VideoFeedManager& m)
    {
        QObject::connect(&m, &video::VideoFeedManager::runtime_state_changed, &m,
                         [this](const QString& z, const QString& s, qint64 g) {
                             list.push_back("state:" + z.toStdString() + ":" + s.toStdString() + ":" +
                                            std::to_string(g));
                         });
        QObject::connect(&m, &video::VideoFeedManager::source_changed, &m, [this](const QString& z, qint64 g) {
            list.push_back("source:" + z.toStdString() + ":" + std::to_string(g));
        });
        QObject::connect(&m, &video::VideoFeedManager::receiver_replaced, &m,
                         [this](const QString& z, const video::ReceiverPtr& r) {
                             list.push_back("replaced:" + z.toStdString());
                             last_replacement = r;
                         });
    }
    std::vector<std::string> take() { return std::exchange(list, {}); }

    std::vector<std::string> list;
    video::ReceiverPtr last_replacement;
};

}  // namespace bl::test

namespace bl::test {

// ffmpeg listening on `port` and sending a solid 0x2040c0 picture as MPEG-TS over SRT.
inline std::unique_ptr<ChildProgram> srt_listener(int port, const std::string& size = "640x360")
{
    return std::make_unique<ChildProgram>(
        std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                                 "color=c=0x2040c0:s=" + size + ":r=15", "-c:v", "mpeg2video", "-q:v", "2", "-g", "5",
                                 "-f", "mpegts", "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener"});
}

// A feed calling 127.0.0.1 on `port`.
inline json::Value srt_feed(int port)
{
    return json::Value{{"protocol", "srt"}, {"srt", {{"host", "127.0.0.1"}, {"port", port}, {"mode", "caller"}}}};
}

}  // namespace bl::test
