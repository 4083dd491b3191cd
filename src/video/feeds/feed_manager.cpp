/*
 * Runs the receivers behind the zones: a configuration comes in through attach or update_config,
 * and _ensure_runtime compares protocol and signatures with the zone's handle to decide between
 * keeping, reconfiguring, replacing or creating a receiver. A handle leaves the table through
 * _release_zone_handle, or through _replace_receiver when a new source takes its place. A receiver
 * that is the zone's own then goes to _deferred_stop, which holds it in _stopping until its thread
 * has finished. Signals go out in the middle of these steps, and a slot may call back in, so
 * handles are compared by identity before an entry is erased.
 */
#include "video/feeds/feed_manager.h"

#include "video/feeds/feed_manager_log.h"

#include <algorithm>
#include <stdexcept>

namespace bl::video {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Consumers for which attach sets keep_warm. detach leaves that flag set, so the runtime goes on
// after its last consumer has left.
bool is_canvas_consumer(const std::string& consumer_id)
{
    return consumer_id == CONSUMER_CANVAS || consumer_id == CONSUMER_HOME_CANVAS;
}

}  // namespace

VideoFeedManager::VideoFeedManager(QObject* parent, ReceiverFactory factory)
    : QObject(parent), factory_(factory ? std::move(factory) : ReceiverFactory(&make_receiver))
{
    // A queued connection to receiver_replaced has to copy its ReceiverPtr argument by metatype,
    // so Qt must know the type at run time.
    qRegisterMetaType<ReceiverPtr>();
}

VideoFeedManager::~VideoFeedManager()
{
    // The owner joins what it started, also when nobody asked for the shutdown.
    if (!_handles.empty() || !_shared_camera_runtimes.empty() || !_stopping.empty())
        log::guarded(feed_logger(), "feed manager shutdown on destruction", [&] { shutdown_all(); });
}

// ------------------------------------------------------------------------------------ tables

VideoFeedManager::HandlePtr VideoFeedManager::handle_of(const std::string& zone_id) const
{
    // The result is a shared copy, so a caller can go on using the handle after its table entry is
    // erased.
    for (const auto& [zone, handle] : _handles)
        if (zone == zone_id)
            return handle;
    return nullptr;
}

VideoFeedManager::HandlePtr VideoFeedManager::make_handle(ReceiverPtr receiver, std::int64_t generation,
                                                          const std::string& protocol, const std::string& cfg_signature,
                                                          const std::string& source_signature, const json::Value& cfg,
                                                          const std::optional<json::Value>& committed_cfg)
{
    auto handle = std::make_shared<ReceiverHandle>();
    handle->receiver = std::move(receiver);
    handle->protocol = protocol;
    handle->cfg_signature = cfg_signature;
    handle->source_signature = source_signature;
    handle->generation = generation;
    // Without a separate committed configuration, the one being run counts as the saved one too.
    handle->committed_cfg = committed_cfg ? *committed_cfg : cfg;
    handle->active_cfg = cfg;
    return handle;
}

std::vector<std::pair<std::string, ReceiverPtr>> VideoFeedManager::zone_receivers() const
{
    // A snapshot that shares ownership: later changes to the tables neither alter it nor delete a
    // receiver it lists.
    std::vector<std::pair<std::string, ReceiverPtr>> out;
    for (const auto& [zone, handle] : _handles)
        out.emplace_back(zone, handle->receiver);
    return out;
}

// ------------------------------------------------------------------------------------ consumers

ReceiverPtr VideoFeedManager::attach(const std::string& zone_id, const json::Value& cfg, const std::string& consumer_id)
{
    if (_shutting_down) {
        feed_logger().debug("attach rejected during shutdown for zone %s consumer %s", zone_id, consumer_id);
        return nullptr;
    }
    if (_removed_zones.count(zone_id)) {
        feed_logger().warning("attach rejected for removed zone %s", zone_id);
        return nullptr;
    }
    HandlePtr handle = handle_of(zone_id);
    const bool canvas = is_canvas_consumer(consumer_id);
    // Set before the edit session check, so a canvas that attaches during a session still keeps
    // the runtime warm although its cfg is ignored.
    if (canvas && handle)
        handle->keep_warm = true;
    if (find_entry(_edit_sessions, zone_id)) {
        // The session alone decides what the runtime runs.
        if (!handle)
            return nullptr;
        feed_logger().debug("attach edit runtime zone=%s consumer=%s generation=%s", zone_id, consumer_id,
                            handle->generation);
        // A set of keys, not a count: a consumer that attaches twice is held once, and a single
        // detach removes it.
        handle->consumers.insert(_consumer_key(zone_id, consumer_id));
        return handle->receiver;
    }
    if (!_is_runnable_cfg(cfg)) {
        feed_logger().debug("attach: no runnable source for zone %s", zone_id);
        // Stops the runtime for every consumer of the zone, not just the one attaching, since the
        // zone no longer names a usable source.
        if (handle)
            _stop_handle(zone_id, handle);
        return nullptr;
    }
    handle = _ensure_runtime(zone_id, cfg, cfg);
    if (!handle)
        return nullptr;
    // Needed again because _ensure_runtime may have returned a handle that did not exist when the
    // flag was set above.
    if (canvas)
        handle->keep_warm = true;
    feed_logger().debug("attach runtime zone=%s consumer=%s generation=%s", zone_id, consumer_id, handle->generation);
    handle->consumers.insert(_consumer_key(zone_id, consumer_id));
    return handle->receiver;
}

void VideoFeedManager::detach(const std::string& zone_id, const std::string& consumer_id)
{
    const HandlePtr handle = handle_of(zone_id);
    if (!handle)
        return;
    feed_logger().debug("detach runtime zone=%s consumer=%s generation=%s", zone_id, consumer_id, handle->generation);
    // Erasing a key that is not there changes nothing, but the check below still runs: a runtime
    // that update_config started and nobody joined is stopped by such a detach.
    handle->consumers.erase(_consumer_key(zone_id, consumer_id));
    _maybe_stop(zone_id, handle);
}

void VideoFeedManager::update_config(const std::string& zone_id, const json::Value& cfg)
{
    if (_shutting_down) {
        feed_logger().debug("update_config ignored during shutdown for zone %s", zone_id);
        return;
    }
    // While a session is open, its draft must not be overwritten by the saved configuration.
    if (find_entry(_edit_sessions, zone_id))
        return;
    if (!_is_runnable_cfg(cfg)) {
        if (const HandlePtr handle = handle_of(zone_id))
            _stop_handle(zone_id, handle);
        return;
    }
    // Starts a receiver even when the zone has no runtime or consumer yet; the handle's consumer
    // set stays empty until an attach.
    _ensure_runtime(zone_id, cfg, cfg);
}

// ------------------------------------------------------------------------------------ engine

bool VideoFeedManager::_is_runnable_cfg(const json::Value& cfg) const
{
    return is_known_protocol(_protocol_from_cfg(cfg)) && source_ready(cfg);
}

ReceiverPtr VideoFeedManager::_new_receiver(const std::string& protocol, const json::Value& cfg)
{
    ReceiverPtr receiver = factory_(protocol, cfg);
    // A null result becomes an exception, so the callers' catch blocks tidy up and no handle is
    // built around a missing receiver.
    if (!receiver)
        throw std::runtime_error("The receiver factory made no receiver for protocol '" + protocol + "'");
    return receiver;
}

VideoFeedManager::HandlePtr VideoFeedManager::_ensure_runtime(const std::string& zone_id, const json::Value& cfg,
                                                              const std::optional<json::Value>& committed_cfg)
{
    // Returns null without touching a runtime the zone may have; stopping that one is the caller's
    // part.
    if (!_is_runnable_cfg(cfg))
        return nullptr;
    const std::string protocol = _protocol_from_cfg(cfg);
    const std::string signature = _cfg_signature(cfg);
    const std::string source_signature = _source_signature(cfg);
    HandlePtr handle = handle_of(zone_id);

    // Leaving a shared camera is silent: the zone is about to get its next runtime. Should making
    // that one fail, the zone has none, and its consumers must hear so.
    bool left_silently = false;
    // A zone stays on its shared camera only if the new cfg is a camera with the same source
    // signature. Otherwise it leaves first, and the null handle sends it down the creation path.
    if (handle && !handle->shared_runtime_key.empty() &&
        (protocol != "camera" || handle->shared_runtime_key != source_signature)) {
        _release_zone_handle(zone_id, handle, false);
        handle = nullptr;
        left_silently = true;
    }
    try {
        if (protocol == "camera")
            return _ensure_camera_runtime(zone_id, cfg, signature, source_signature, committed_cfg);
        if (!handle) {
            ReceiverPtr receiver = _new_receiver(protocol, cfg);
            // The generation is taken only after the receiver was made, so a failing factory uses
            // up no number.
            const HandlePtr made = make_handle(std::move(receiver), _allocate_generation(), protocol, signature,
                                               source_signature, cfg, committed_cfg);
            set_entry(_handles, zone_id, made);
            _transition(zone_id, made, "running");
            emit source_changed(qs(zone_id), made->generation);
            return made;
        }
    } catch (...) {
        if (left_silently)
            _emit_idle(zone_id);
        throw;
    }
    // From here the handle exists and is not a shared one. An rtsp zone whose "url" changes gets a
    // new source signature and is replaced; if only a member outside the identity fields changes,
    // the source signature holds and the branch below reconfigures in place.
    if (handle->protocol != protocol || handle->source_signature != source_signature)
        return _replace_receiver(zone_id, handle, protocol, cfg, signature, source_signature, committed_cfg);
    if (handle->cfg_signature != signature) {
        feed_logger().info("Reconfiguring receiver for zone %s generation %s", zone_id, handle->generation);
        _transition(zone_id, handle, "reconfiguring");
        // Same receiver and same generation: consumers keep the pointer they have, and no
        // source_changed is sent.
        handle->receiver->set_config(cfg);
        handle->cfg_signature = signature;
        handle->active_cfg = cfg;
        _transition(zone_id, handle, "running");
    }
    // Also reached when nothing else changed. Without a value, the saved configuration stays as it
    // was while active_cfg may already differ.
    if (committed_cfg)
        handle->committed_cfg = *committed_cfg;
    return handle;
}

VideoFeedManager::HandlePtr VideoFeedManager::_replace_receiver(const std::string& zone_id, const HandlePtr& old,
                                                                const std::string& protocol, const json::Value& cfg,
                                                                const std::string& cfg_signature,
                                                                const std::string& source_signature,
                                                                const std::optional<json::Value>& committed_cfg)
{
    feed_logger().info("Replacing receiver for zone %s: generation %s -> new source", zone_id, old->generation);
    _transition(zone_id, old, "stopping");
    // The old receiver is told to stop before the new one is made, but nothing waits for its
    // thread, so the two may overlap for a while.
    _deferred_stop(old->receiver);
    ReceiverPtr receiver;
    try {
        receiver = _new_receiver(protocol, cfg);
    } catch (...) {
        // The old receiver is stopping: it must not stay on as the zone's runtime. The zone has
        // none now, and its consumers hear so before the error goes on.
        if (handle_of(zone_id) == old)
            erase_entry(_handles, zone_id);
        _emit_idle(zone_id);
        throw;
    }
    const HandlePtr made = make_handle(std::move(receiver), _allocate_generation(), protocol, cfg_signature,
                                       source_signature, cfg, committed_cfg);
    // Consumers are carried over and need not attach again; receiver_replaced hands them the new
    // receiver.
    made->consumers = old->consumers;
    made->keep_warm = old->keep_warm;
    set_entry(_handles, zone_id, made);
    _transition(zone_id, made, "running");
    emit source_changed(qs(zone_id), made->generation);
    emit receiver_replaced(qs(zone_id), made->receiver);
    return made;
}

void VideoFeedManager::_stop_handle(const std::string& zone_id, const HandlePtr& handle)
{
    _transition(zone_id, handle, "stopping");
    _release_zone_handle(zone_id, handle, true);
}

void VideoFeedManager::_maybe_stop(const std::string& zone_id, const HandlePtr& handle)
{
    // Both conditions must hold: a warm runtime survives without consumers, and one consumer is
    // enough to keep a runtime that is not warm.
    if (!handle->keep_warm && handle->consumers.empty())
        _stop_handle(zone_id, handle);
}

void VideoFeedManager::_release_zone_handle(const std::string& zone_id, const HandlePtr& handle, bool emit_idle)
{
    // A slot may have given the zone another handle during the "stopping" signal; erasing by zone
    // id alone would drop that newer one.
    if (handle_of(zone_id) == handle)
        erase_entry(_handles, zone_id);
    // Other zones may still show this camera, so its receiver must not be stopped directly here.
    if (!handle->shared_runtime_key.empty())
        _release_shared_camera_runtime(zone_id, handle);
    else
        _deferred_stop(handle->receiver);
    if (emit_idle)
        _emit_idle(zone_id);
}

void VideoFeedManager::_emit_idle(const std::string& zone_id)
{
    // Generations are handed out from 1 upwards, so 0 cannot be mistaken for a real runtime.
    emit source_changed(qs(zone_id), 0);
    emit runtime_state_changed(qs(zone_id), QStringLiteral("idle"), 0);
}

void VideoFeedManager::_deferred_stop(const ReceiverPtr& receiver)
{
    if (!receiver)
        return;
    // Holding the receiver here keeps it alive after its handle is gone; the search keeps a second
    // stop from listing it twice.
    if (std::find(_stopping.begin(), _stopping.end(), receiver) == _stopping.end())
        _stopping.push_back(receiver);
    // Used only for comparing addresses. Capturing the shared pointer in the connection would make
    // the receiver hold a reference to itself.
    const VideoReceiver* raw = receiver.get();
    // Queued: finished comes from the receiver's thread, and the set is the GUI thread's.
    connect(
        receiver.get(), &QThread::finished, this, [this, raw] { _forget_stopped(raw); }, Qt::QueuedConnection);
    receiver->stop(false);
    // A thread that had already ended before the connection was made sends no finished any more.
    if (!receiver->isRunning())
        _forget_stopped(raw);
}

void VideoFeedManager::_forget_stopped(const VideoReceiver* receiver)
{
    // Finding nothing is fine, as both the queued signal and the direct check may get here. This
    // drops only the set's own reference; other holders keep the receiver alive.
    std::erase_if(_stopping, [&](const ReceiverPtr& r) { return r.get() == receiver; });
}

void VideoFeedManager::_transition(const std::string& zone_id, const HandlePtr& handle, const std::string& state)
{
    // Stored before the signal, so a slot that looks at the handle sees the new state.
    handle->state = state;
    emit runtime_state_changed(qs(zone_id), qs(state), handle->generation);
}

}  // namespace bl::video
