// VideoFeedManager: edit sessions. While a zone's session is open, only the session's owner changes
// what the runtime runs; commit and cancel take the session away before they touch the runtime, so
// that an attach from inside their emissions is an ordinary one.

#include "video/feeds/feed_manager.h"

#include "video/feeds/feed_manager_log.h"

namespace bl::video {

namespace {

// Session configurations are thus objects, whatever the caller passes in.
json::Value map_or_empty(const json::Value& cfg) { return cfg.is_object() ? cfg : json::Value::object(); }

}  // namespace

// Records the session, then brings the runtime to the committed configuration. When that is not
// runnable, an existing handle only takes note of it and its receiver is left as it is.
void VideoFeedManager::begin_edit(const std::string& zone_id, const json::Value& committed_cfg,
                                  const std::string& owner_id)
{
    if (_shutting_down) {
        feed_logger().debug("begin_edit rejected during shutdown for zone %s owner %s", zone_id, owner_id);
        return;
    }
    // A removed zone takes no session for as long as its id stays in _removed_zones.
    if (_removed_zones.count(zone_id))
        return;
    EditSession session{owner_id, _allocate_session_id(), map_or_empty(committed_cfg)};
    // Copied out before the session is moved into the table; the runtime calls below work on this
    // copy.
    const json::Value committed = session.committed_cfg;
    feed_logger().debug("begin_edit zone=%s owner=%s session=%s", zone_id, owner_id, session.session_id);
    set_entry(_edit_sessions, zone_id, std::move(session));
    const HandlePtr handle = handle_of(zone_id);
    if (_is_runnable_cfg(committed))
        _ensure_runtime(zone_id, committed, committed);
    else if (handle)
        handle->committed_cfg = committed;
}

// Runs a draft for the session's owner while the session's committed configuration travels along
// unchanged, which is what cancel_edit later returns to. Without a session, or for another owner,
// the result is null and nothing changes.
ReceiverPtr VideoFeedManager::preview_draft(const std::string& zone_id, const json::Value& draft_cfg,
                                            const std::string& owner_id)
{
    if (_shutting_down) {
        feed_logger().debug("preview_draft rejected during shutdown for zone %s owner %s", zone_id, owner_id);
        return nullptr;
    }
    const EditSession* session = find_entry(_edit_sessions, zone_id);
    if (!session || session->owner_id != owner_id)
        return nullptr;
    // A draft that cannot run yet, such as one half filled in, leaves the current runtime alone
    // and hands back its receiver.
    if (!_is_runnable_cfg(draft_cfg)) {
        const HandlePtr handle = handle_of(zone_id);
        return handle ? handle->receiver : nullptr;
    }
    feed_logger().debug("preview_draft zone=%s owner=%s session=%s", zone_id, owner_id, session->session_id);
    // Copied because _ensure_runtime emits signals, and a subscriber that ends the session would
    // leave `session` dangling.
    const json::Value committed = session->committed_cfg;
    const HandlePtr handle = _ensure_runtime(zone_id, draft_cfg, committed);
    return handle ? handle->receiver : nullptr;
}

// Another owner's session blocks the commit, but an absent session does not: the final
// configuration is then applied directly.
ReceiverPtr VideoFeedManager::commit_edit(const std::string& zone_id, const json::Value& final_cfg,
                                          const std::string& owner_id)
{
    const EditSession* session = find_entry(_edit_sessions, zone_id);
    if (_shutting_down) {
        // The owner's session still ends during shutdown, though the runtime is not touched.
        if (session && session->owner_id == owner_id)
            erase_entry(_edit_sessions, zone_id);
        feed_logger().debug("commit_edit ignored during shutdown for zone %s owner %s", zone_id, owner_id);
        return nullptr;
    }
    if (session && session->owner_id != owner_id)
        return nullptr;
    if (session)
        feed_logger().debug("commit_edit zone=%s owner=%s session=%s", zone_id, owner_id, session->session_id);
    // `session` is invalid from here on, so the log line above has to come first.
    erase_entry(_edit_sessions, zone_id);
    if (!_is_runnable_cfg(final_cfg)) {
        if (const HandlePtr handle = handle_of(zone_id))
            _stop_handle(zone_id, handle);
        return nullptr;
    }
    const HandlePtr handle = _ensure_runtime(zone_id, final_cfg, final_cfg);
    if (!handle)
        return nullptr;
    // The mark stays on the handle until something such as stop_zone_regardless clears it.
    handle->keep_warm = true;
    return handle->receiver;
}

// Returns to the configuration the session began with: if camera A was committed and B previewed,
// A runs again. If the session began with nothing runnable, the zone is stopped.
void VideoFeedManager::cancel_edit(const std::string& zone_id, const std::string& owner_id)
{
    const EditSession* found = find_entry(_edit_sessions, zone_id);
    if (!found || found->owner_id != owner_id)
        return;
    // A copy, since erasing the entry destroys what `found` points to.
    const EditSession session = *found;
    erase_entry(_edit_sessions, zone_id);
    feed_logger().debug("cancel_edit zone=%s owner=%s session=%s shutdown=%s", zone_id, owner_id, session.session_id,
                        _shutting_down ? "True" : "False");
    if (_shutting_down)
        return;
    const json::Value committed = session.committed_cfg;
    if (_is_runnable_cfg(committed)) {
        _ensure_runtime(zone_id, committed, committed);
        return;
    }
    if (const HandlePtr handle = handle_of(zone_id))
        _stop_handle(zone_id, handle);
}

}  // namespace bl::video
