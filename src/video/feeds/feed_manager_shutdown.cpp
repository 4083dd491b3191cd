// VideoFeedManager: runtimes ending with their zones (removal, pruning) and all of them ending with
// the application. Shutdown never forces a thread to end (that can leave a lock held or a child
// unreaped): each receiver gets its own bounded stop, then one more second; a thread that still
// runs is logged and its receiver kept alive for good rather than destroyed while it runs.

#include "video/feeds/feed_manager.h"

#include "core/loose.h"
#include "video/feeds/feed_manager_log.h"

#include <algorithm>

namespace bl::video {

namespace {

constexpr int EXTRA_SHUTDOWN_WAIT_MS = 1000;

void add_once(std::vector<ReceiverPtr>& list, const ReceiverPtr& receiver)
{
    if (receiver && std::find(list.begin(), list.end(), receiver) == list.end())
        list.push_back(receiver);
}

}  // namespace

void VideoFeedManager::zone_removed(const std::string& zone_id)
{
    _removed_zones.insert(zone_id);
    erase_entry(_edit_sessions, zone_id);
    if (const HandlePtr handle = handle_of(zone_id))
        stop_zone_regardless(zone_id, handle);
}

void VideoFeedManager::stop_zone_regardless(const std::string& zone_id, const HandlePtr& handle)
{
    handle->keep_warm = false;
    handle->consumers.clear();
    _stop_handle(zone_id, handle);
}

void VideoFeedManager::reset_removed_zones() { _removed_zones.clear(); }

void VideoFeedManager::prune_zones(const json::Value& valid_zone_ids)
{
    std::set<std::string> valid;
    if (valid_zone_ids.is_array()) {
        for (const json::Value& id : valid_zone_ids) {
            std::string text = loose::text_form(id);
            if (!text.empty())
                valid.insert(std::move(text));
        }
    }
    std::erase_if(_edit_sessions, [&](const auto& entry) { return !valid.count(entry.first); });
    std::vector<std::string> zones;
    for (const auto& [zone, handle] : _handles)
        zones.push_back(zone);
    for (const std::string& zone : zones) {
        if (valid.count(zone))
            continue;
        // An earlier stop in this loop may have taken it.
        if (const HandlePtr handle = handle_of(zone))
            stop_zone_regardless(zone, handle);
    }
}

void VideoFeedManager::prepare_shutdown()
{
    _shutting_down = true;
    _edit_sessions.clear();
}

void VideoFeedManager::shutdown_all()
{
    _shutting_down = true;
    std::vector<ReceiverPtr> active;
    for (const auto& [zone, handle] : _handles)
        add_once(active, handle->receiver);
    for (const auto& [key, runtime] : _shared_camera_runtimes)
        add_once(active, runtime.receiver);
    std::vector<ReceiverPtr> waited = active;
    for (const ReceiverPtr& receiver : std::vector<ReceiverPtr>(_stopping))
        add_once(waited, receiver);

    // Every thread is told first, so that they all wind down at once.
    for (const ReceiverPtr& receiver : active)
        log::guarded(feed_logger(), "receiver stop request", [&] { receiver->stop(false); });
    for (const ReceiverPtr& receiver : waited) {
        // One receiver's failure must not leave the others running.
        log::guarded(feed_logger(), "receiver stop during shutdown", [&] {
            receiver->stop(true);
            if (receiver->isRunning()) {
                feed_logger().warning("Receiver still running after wait during shutdown: %s",
                                      receiver_repr(receiver.get()));
                receiver->wait(EXTRA_SHUTDOWN_WAIT_MS);
            }
            if (receiver->isRunning()) {
                feed_logger().error("Receiver still running after extended wait during shutdown, kept alive: %s",
                                    receiver_repr(receiver.get()));
                add_once(kept_running_, receiver);
            }
        });
    }
    _handles.clear();
    _shared_camera_runtimes.clear();
    _edit_sessions.clear();
    _stopping.clear();
    _removed_zones.clear();
}

}  // namespace bl::video
