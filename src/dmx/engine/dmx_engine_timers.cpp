// DmxEngine: which timers run, merge scheduling (dirty universes, the zero-delay flush, the fade
// tick and the heartbeat) and the input notifications from the receivers' threads.

#include "dmx/engine/dmx_engine.h"

#include "dmx/engine/dmx_engine_internal.h"

namespace bl::dmx {

void DmxEngine::_sync_output_timers()
{
    if (_sender_groups.empty()) {
        _stop_output_timers();
        return;
    }
    _health_timer->start();
    if (_is_merge_mode()) {
        _stop_pacer();
        _sync_merge_timers();
        return;
    }
    _merge_fade_timer->stop();
    _merge_idle_timer->stop();
    _start_pacer();
}

void DmxEngine::_start_pacer()
{
    // Senders made inside an operation get nothing before the state it leaves: a pacer stopped
    // inside one (the senders' restart stops it) starts when it ends.
    if (_operation_depth > 0 && !_pacer->running()) {
        _pacer_start_owed = true;
        return;
    }
    // Standalone: the senders wait for each slot's build and send it in that slot.
    for (auto& g : _sender_groups)
        g.sender->set_paced(true);
    _tick_active = true;
    if (_pacer->running())
        return;
    // The build for each slot is made on the pacer's thread from the published inputs and handed to
    // the senders there: a busy main thread delays no frame.
    _pacer->start([this](std::int64_t slot) { _guarded("output tick", [&] { _output_slot(slot); }); },
                  [this](std::int64_t slot) { _guarded("output build", [&] { _prepare_slot(slot); }); });
}

void DmxEngine::_stop_pacer()
{
    _pacer_start_owed = false;
    _tick_active = false;
    _pacer->stop();
    // Joined: its build made ahead is ours to drop, so the inputs it holds can be reused.
    _prebuilt = {};
    // Merge hands frames whenever they change; the senders send them at the next slot on their own.
    for (auto& g : _sender_groups)
        g.sender->set_paced(false);
}

void DmxEngine::_sync_merge_timers()
{
    if (!_is_merge_mode() || _sender_groups.empty()) {
        _merge_fade_timer->stop();
        _merge_idle_timer->stop();
        return;
    }
    if (!_builder.fades().empty()) {
        _merge_idle_timer->stop();
        if (!_merge_fade_timer->isActive())
            _merge_fade_timer->start();
    } else {
        _merge_fade_timer->stop();
        _merge_idle_timer->start();
    }
}

void DmxEngine::_stop_output_timers()
{
    _stop_pacer();
    _merge_flush_timer->stop();
    _merge_fade_timer->stop();
    _merge_idle_timer->stop();
    _health_timer->stop();
    _merge_flush_scheduled = false;
    _merge_dirty_local_universes.clear();
}

void DmxEngine::_notify_receiver_frame(const std::string& protocol, int universe)
{
    // Only plain data crosses the thread, under a lock: no shared Qt containers.
    {
        std::lock_guard lock(_notify_lock);
        _notify_pending[protocol].insert(universe);
        if (_notify_posted)
            return;
        _notify_posted = true;
    }
    // The bridge lives on the main thread; a drain still pending when the engine goes is dropped with it.
    QMetaObject::invokeMethod(_receiver_notification_bridge, [this] { _drain_receiver_notifications(); }, Qt::QueuedConnection);
}

void DmxEngine::_drain_receiver_notifications()
{
    std::map<std::string, std::set<int>> pending;
    {
        std::lock_guard lock(_notify_lock);
        pending.swap(_notify_pending);
        _notify_posted = false;
    }
    for (const auto& [protocol, universes] : pending)
        emit _receiver_notification_bridge->input_frames_received(QString::fromStdString(protocol),
                                                                  QList<int>(universes.begin(), universes.end()));
}

void DmxEngine::_on_receiver_input_frames_received(const QString& protocol, const QList<int>& protocol_universes)
{
    _guarded("input notification", [&] {
        const std::string p = protocol.toStdString();
        engine::UniverseSet dirty;
        for (int u : protocol_universes)
            if (const auto it = _input_to_local_universe_map.find({p, u}); it != _input_to_local_universe_map.end())
                dirty.insert(it->second.begin(), it->second.end());
        _mark_merge_dirty_universes(dirty);
    });
}

void DmxEngine::_mark_merge_dirty_universes(const engine::UniverseSet& universes)
{
    if (!_is_merge_mode() || _sender_groups.empty() || universes.empty())
        return;
    _merge_dirty_local_universes.insert(universes.begin(), universes.end());
    if (!_merge_flush_scheduled) {
        _merge_flush_scheduled = true;
        _merge_flush_timer->start();
    }
}

void DmxEngine::_flush_merge_dirty_universes()
{
    _merge_flush_scheduled = false;
    // Inside an operation the published inputs are those from before it: the universes it marked
    // wait for its end, which asks for the flush again.
    if (_operation_depth > 0)
        return;
    if (!_is_merge_mode() || _sender_groups.empty()) {
        _merge_dirty_local_universes.clear();
        return;
    }
    engine::UniverseSet dirty;
    dirty.swap(_merge_dirty_local_universes);
    if (dirty.empty())
        return;
    const engine::LocalFrames frames = _build_local_frames(dirty);
    _send_local_frames(frames, dirty);
}

void DmxEngine::_on_merge_fade_tick()
{
    // A fade whose fixture lives on no local universe is never rebuilt, so it could never end and
    // would keep this 33 ms timer running for good: it is retired here.
    _builder.drop_unplaced_fades();
    _mark_merge_dirty_universes(_local_universes_with_active_fades());
    if (_builder.fades().empty())
        _sync_merge_timers();
}

void DmxEngine::_on_merge_idle_heartbeat()
{
    if (!_is_merge_mode() || _sender_groups.empty())
        return;
    engine::UniverseSet missing;
    engine::LocalFrames cached;
    {
        std::lock_guard lock(_output_lock);
        for (std::int64_t u : _output_local_universes)
            if (!_last_emitted_local_frames.count(u))
                missing.insert(u);
        if (missing.empty())
            for (const auto& [u, f] : _last_emitted_local_frames)
                if (_output_local_universes.count(u))
                    cached.emplace(u, f);
    }
    if (!missing.empty()) {
        const engine::LocalFrames frames = _build_local_frames(missing);
        _send_local_frames(frames, missing);
        return;
    }
    _send_local_frames(cached, _output_local_universes);
}

}  // namespace bl::dmx
