// VideoFeedManager: zones that show one local camera share one receiver. Each zone keeps its own
// handle (configuration, consumers, keep-warm); the handle points at the shared receiver and names
// the runtime by its key, the zone's source signature. The last zone to leave stops the receiver.

#include "video/feeds/feed_manager.h"

#include "core/loose.h"
#include "video/config_text.h"
#include "video/feeds/feed_manager_log.h"

namespace bl::video {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A missing key and a falsy value both give an empty string, so a null device_id and an absent one
// build the same receiver configuration.
std::string camera_field(const json::Value& camera, const char* key)
{
    const auto it = camera.find(key);
    if (it == camera.end() || !loose::truthy(*it))
        return "";
    return loose::strip_copy(loose::text_form(*it));
}

}  // namespace

// Only the device id and the name go into the receiver's configuration. Whatever else the zone's
// configuration holds stays on the zone's handle, since one receiver serves several zones.
json::Value VideoFeedManager::_camera_runtime_cfg(const json::Value& cfg)
{
    const json::Value camera = config_section(cfg, "camera");
    return json::Value{{"protocol", "camera"},
                       {"camera",
                        {{"device_id", camera_field(camera, "device_id")}, {"name", camera_field(camera, "name")}}}};
}

// A handle already on this source is updated in place. Otherwise the old handle is released first,
// then the zone joins the runtime stored under the source signature or creates it. For example,
// zone A creates the runtime with zones {A}; zone B with the same source joins it, giving {A, B},
// and gets the same receiver and generation.
VideoFeedManager::HandlePtr VideoFeedManager::_ensure_camera_runtime(const std::string& zone_id, const json::Value& cfg,
                                                                     const std::string& signature,
                                                                     const std::string& source_signature,
                                                                     const std::optional<json::Value>& committed_cfg)
{
    const json::Value receiver_cfg = _camera_runtime_cfg(cfg);
    const std::string receiver_signature = _cfg_signature(receiver_cfg);
    HandlePtr handle = handle_of(zone_id);
    // The source is unchanged, so only the handle's bookkeeping moves: the receiver keeps running
    // and no signal is emitted.
    if (handle && handle->shared_runtime_key == source_signature) {
        handle->cfg_signature = signature;
        handle->active_cfg = cfg;
        if (committed_cfg)
            handle->committed_cfg = *committed_cfg;
        return handle;
    }
    ReceiverPtr replaced;
    if (handle) {
        // Kept past the release: it decides below whether a failed creation must report idle and
        // whether a replacement is announced.
        replaced = handle->receiver;
        _release_zone_handle(zone_id, handle, false);
    }
    // Looked up after the release, because a release can erase table entries and leave an earlier
    // pointer dangling.
    SharedCameraRuntime* runtime = find_entry(_shared_camera_runtimes, source_signature);
    if (!runtime) {
        ReceiverPtr receiver;
        try {
            // Made before the table is touched, so a throw leaves no entry without a receiver.
            receiver = _new_receiver("camera", receiver_cfg);
        } catch (...) {
            // The zone's own receiver is already stopping: it has no runtime now, and says so.
            if (replaced)
                _emit_idle(zone_id);
            throw;
        }
        SharedCameraRuntime made;
        made.receiver = std::move(receiver);
        made.source_signature = source_signature;
        made.cfg_signature = receiver_signature;
        made.generation = _allocate_generation();
        made.zones = {zone_id};
        _shared_camera_runtimes.emplace_back(source_signature, std::move(made));
        // Taken only after the append, which may move the entries.
        runtime = &_shared_camera_runtimes.back().second;
        feed_logger().info("Created shared local camera runtime zone=%s generation=%s source=%s", zone_id,
                           runtime->generation, source_signature);
    } else {
        runtime->zones.insert(zone_id);
        feed_logger().debug("Reusing shared local camera runtime zone=%s generation=%s source=%s", zone_id,
                            runtime->generation, source_signature);
    }
    const HandlePtr made =
        make_handle(runtime->receiver, runtime->generation, "camera", signature, source_signature, cfg, committed_cfg);
    made->shared_runtime_key = source_signature;
    const std::int64_t generation = runtime->generation;
    const ReceiverPtr shared = runtime->receiver;
    set_entry(_handles, zone_id, made);
    // From here on subscribers may change the tables: nothing below reads `runtime`.
    emit runtime_state_changed(qs(zone_id), QStringLiteral("running"), generation);
    emit source_changed(qs(zone_id), generation);
    // A zone that had no handle before gets no replacement signal, nor does one that ends up with
    // the same receiver.
    if (replaced && replaced != shared)
        emit receiver_replaced(qs(zone_id), shared);
    return made;
}

// Takes one zone out of the runtime's set. With zones {A, B}, A leaving keeps the receiver running
// for B; B leaving then empties the set and stops it.
void VideoFeedManager::_release_shared_camera_runtime(const std::string& zone_id, const HandlePtr& handle)
{
    SharedCameraRuntime* runtime = find_entry(_shared_camera_runtimes, handle->shared_runtime_key);
    if (!runtime)
        return;
    runtime->zones.erase(zone_id);
    feed_logger().debug("Released shared local camera runtime zone=%s generation=%s remaining_zones=%d", zone_id,
                        runtime->generation, static_cast<int>(runtime->zones.size()));
    if (!runtime->zones.empty())
        return;
    feed_logger().info("Stopping shared local camera runtime generation=%s source=%s", runtime->generation,
                       runtime->source_signature);
    // This reference keeps the receiver alive once its entry is erased; `runtime` must not be read
    // after that.
    const ReceiverPtr receiver = runtime->receiver;
    // With the entry gone before the stop, a zone that attaches later creates a new runtime
    // instead of joining a receiver that is stopping.
    erase_entry(_shared_camera_runtimes, handle->shared_runtime_key);
    _deferred_stop(receiver);
}

}  // namespace bl::video
