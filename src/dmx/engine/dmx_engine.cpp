// DmxEngine: construction, patch and catalog intake, shutdown.

#include "dmx/engine/dmx_engine.h"

#include "dmx/engine/dmx_engine_internal.h"

#include <QScopedValueRollback>

namespace bl::dmx {

using engine_detail::logger;

DmxEngine::DmxEngine(QObject* parent, CatalogLoader load_catalog, std::shared_ptr<engine::TransportFactory> transports)
    : QObject(parent),
      _load_catalog(load_catalog ? std::move(load_catalog) : CatalogLoader([] { return fixture_catalog::build_fixture_catalog(); })),
      _transports(transports ? std::move(transports) : engine::network_transports()),
      _pacer(_transports->make_pacer())
{
    _builder.set_publication_hook([this] { _on_published(); });
    _builder.set_catalog(engine::type_catalog(_load_catalog()));

    _now = [] { return engine::monotonic_now(); };

    _merge_flush_timer = new QTimer(this);
    _merge_flush_timer->setSingleShot(true);
    _merge_flush_timer->setInterval(0);
    connect(_merge_flush_timer, &QTimer::timeout, this,
            [this] { _guarded("merge flush", [this] { _flush_merge_dirty_universes(); }); });

    _merge_fade_timer = new QTimer(this);
    _merge_fade_timer->setTimerType(Qt::PreciseTimer);
    _merge_fade_timer->setInterval(INTERVAL_MS);
    connect(_merge_fade_timer, &QTimer::timeout, this, [this] { _guarded("merge fade tick", [this] { _on_merge_fade_tick(); }); });

    _merge_idle_timer = new QTimer(this);
    _merge_idle_timer->setInterval(MERGE_IDLE_HEARTBEAT_MS);
    connect(_merge_idle_timer, &QTimer::timeout, this,
            [this] { _guarded("merge heartbeat", [this] { _on_merge_idle_heartbeat(); }); });

    _health_timer = new QTimer(this);
    _health_timer->setInterval(HEALTH_CHECK_INTERVAL_MS);
    connect(_health_timer, &QTimer::timeout, this, [this] { _guarded("sender health check", [this] { _check_sender_health(); }); });

    _health_restart_cooldown = 0;
    _receiver_notification_bridge = new ReceiverNotificationBridge(this);
    // The bridge emits on the main thread only (see _notify_receiver_frame): no second hop needed.
    connect(_receiver_notification_bridge, &ReceiverNotificationBridge::input_frames_received, this,
            &DmxEngine::_on_receiver_input_frames_received, Qt::DirectConnection);
}

DmxEngine::~DmxEngine()
{
    // Receivers must be closed before the bridge their callbacks emit through goes.
    close();
}

void DmxEngine::begin_operation()
{
    ++_operation_depth;
    _builder.begin_operation();
}

void DmxEngine::end_operation() noexcept
{
    if (_operation_depth == 0 || --_operation_depth > 0) {
        _builder.end_operation();
        return;
    }
    _guarded("operation end", [this] {
        {
            const QScopedValueRollback<bool> ending(_ending_operation, true);
            // The whole state first, then the senders made inside: their first frame is of it.
            _builder.end_operation();
            if (std::exchange(_pacer_start_owed, false))
                _sync_output_timers();
            // A flush that came inside waited for this.
            if (!_merge_dirty_local_universes.empty() && !_merge_flush_scheduled) {
                _merge_flush_scheduled = true;
                _merge_flush_timer->start();
            }
        }
        if (std::exchange(_hook_owed, false) && _publication_hook)
            _publication_hook();
    });
}

void DmxEngine::_on_published()
{
    if (_ending_operation) {
        _hook_owed = true;
        return;
    }
    if (_publication_hook)
        _publication_hook();
}

void DmxEngine::reload_catalog()
{
    // Replaced only after a complete build; a failing build leaves catalog and warnings as they were.
    engine::TypedCatalog typed = engine::type_catalog(_load_catalog());
    _builder.set_catalog(std::move(typed));
}

void DmxEngine::set_patch(const json::Value& patch)
{
    // Not as one conditional: that would copy the patch (thousands of fixtures in a big show).
    if (patch.is_object())
        _builder.set_patch(patch);
    else
        _builder.set_patch(json::Value::object());
    {
        std::lock_guard lock(_output_lock);
        _invalid_universe_warned.clear();
        _send_faults.clear();
    }
    _mark_merge_dirty_universes(_output_local_universes);
}

void DmxEngine::close()
{
    _stop_output_timers();
    _stop_senders();
    _stop_receivers();
    _stop_control_receiver();
    _closed = true;
}

}  // namespace bl::dmx
