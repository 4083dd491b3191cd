#pragma once

// DmxEngine: turns the patch, the fixture catalog and the per-fixture state of tracking into one
// 512-slot frame per local universe, maps local universes onto Art-Net and sACN universes through
// the network section's rows and hands the frames to its senders. Standalone rebuilds everything in
// every slot of the 30 Hz output grid; merge starts from the console input its receivers pick up and
// rebuilds only what changed. Senders, receivers, the Art-Net discovery and the standalone pacer come
// from a transport factory (transports.h): the network's by default, a test's fakes otherwise.
//
// Threads. Every public member runs on the main thread, and so does merge. The standalone build runs
// on the pacer's thread, just before the senders' slot, so that a busy main thread never delays a
// frame: it builds from the inputs the frame builder last published (an immutable snapshot) and
// hands the frames to the senders itself, under _output_lock, which also guards the sender groups
// and the book of what was sent and said. Alerts from the pacer reach send_error on the main thread
// as queued calls; nothing the pacer does waits for the main thread. Receivers reach the engine only
// through a queued signal.
//
// Operations. A change the main thread makes in several calls (a show's open, a settings page's
// reload, a tracker move) is one operation (Operation, below): the output sees none of its calls
// until the outermost operation ends, then all of them in one publication, made before the caller
// returns to the event loop. Until then the pacer sends what was published before; senders made
// inside it send nothing before the first slot after it. The engine's queries (get_logical_output,
// has_active_fade, get_input_logical, ...) see each call at once. Builds on the main thread (merge's
// flush and heartbeat) run from the engine's timers, never inside an operation, and read the
// published inputs, which outside one are the whole state; a flush asked for inside one waits for
// its end.

#include "core/fixture_catalog/catalog.h"
#include "core/json_text.h"
#include "dmx/engine/engine_types.h"
#include "dmx/engine/frame_builder.h"
#include "dmx/engine/network_config.h"
#include "dmx/engine/receiver_bridge.h"
#include "dmx/engine/transport_groups.h"
#include "dmx/engine/transports.h"
#include "dmx/output_clock.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace bl::dmx {

class DmxEngine : public QObject, private engine::InputFrameSource {
    Q_OBJECT
public:
    using CatalogLoader = std::function<fixture_catalog::FixtureCatalog()>;
    using LogicalValues = engine::LogicalValues;
    using Frame = dmx::Frame;

    static constexpr int INTERVAL_MS = 33;
    static constexpr int MERGE_IDLE_HEARTBEAT_MS = 200;
    static constexpr int HEALTH_CHECK_INTERVAL_MS = 30000;

    // The catalog comes from `load_catalog` (the fixture library by default), read now and on every
    // reload_catalog(). Transports come from `transports` (engine::network_transports() by default).
    // Idle until a network section with a bind address makes senders.
    explicit DmxEngine(QObject* parent = nullptr, CatalogLoader load_catalog = {},
                       std::shared_ptr<engine::TransportFactory> transports = nullptr);
    ~DmxEngine() override;  // close()

    // Holds the output to the state as the scope found it until the scope ends; then what changed
    // inside goes out at once. Nests; a null engine holds nothing.
    class Operation {
    public:
        explicit Operation(DmxEngine* engine) : engine_(engine)
        {
            if (engine_)
                engine_->begin_operation();
        }
        ~Operation()
        {
            if (engine_)
                engine_->end_operation();
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        DmxEngine* engine_;
    };
    // What Operation calls; every begin_operation needs its end_operation.
    void begin_operation();
    void end_operation() noexcept;
    // Called on the main thread after each publication of the output's inputs, once the operation
    // that made it has ended (a test runs its pacer's slot there). None: nothing.
    void set_publication_hook(std::function<void()> hook) { _publication_hook = std::move(hook); }

    void reload_catalog();
    void set_network_cfg(const json::Value& cfg);
    void set_patch(const json::Value& patch);

    void set_fixture_controls(const json::Value& fc);
    // A tracker move: only `fixture_ids` changed since the controls last handed over, and `fc` is the
    // whole map as it now stands. Those fixtures take their entries from it (one it no longer holds
    // loses its entry); the others keep theirs. Costs what the named fixtures cost, not the map.
    void update_fixture_controls(const json::Value& fc, const std::vector<std::string>& fixture_ids);
    // The same, where each fixture of `writes` differs from what was handed over only in its pan and
    // tilt, which come with it (and its entry's place in `fc`).
    void update_pan_tilt(const json::Value& fc, const std::vector<engine::FrameBuilder::PanTiltWrite>& writes);
    void set_fixture_ownership(const json::Value& ownership);
    void set_mask_attenuation(const json::Value& attenuation);
    // The same where only the factors in `changed` differ from the map last handed over; `attenuation`
    // is the whole map as it now stands, taken when a fixture changed is not held.
    void update_mask_attenuation(const json::Value& attenuation,
                                 const std::vector<std::pair<std::string, double>>& changed);
    void release_fixture(const std::string& fx_id, double duration);
    LogicalValues get_logical_output(const std::string& fx_id);
    bool has_active_fade(const std::string& fx_id);
    void cancel_fade(const std::string& fx_id);
    LogicalValues get_input_logical(const std::string& fx_id);
    void cancel_all_fades();
    void set_show_mode(const json::Value& cfg);
    void set_release_control(bool enabled);

    // Console input mapped onto local universes (the latest frame of each).
    engine::LocalFrames get_input_frames() override;
    std::optional<Frame> get_control_frame() const;
    json::Value get_control_receiver_info() const;

    // Stops timers, senders with the poller, input receivers and the control receiver, in this order.
    void close();

    // State, for the workspace's status and for tests.
    std::size_t _sender_group_count() const { return _sender_groups.size(); }
    std::size_t _receiver_group_count() const { return _receiver_groups.size(); }
    bool _has_artnet_poller() const { return static_cast<bool>(_artnet_poller); }
    bool _has_control_receiver() const { return static_cast<bool>(_control_receiver); }
    const engine::UniverseSet& _output_local_universes_set() const { return _output_local_universes; }
    const std::set<sacn::CidTuple>& _sacn_cids() const { return _sacn_sender_cids; }
    int _health_cooldown() const { return _health_restart_cooldown; }
    bool _tick_running() const { return _tick_active; }
    bool _merge_fade_running() const { return _merge_fade_timer->isActive(); }
    bool _merge_idle_running() const { return _merge_idle_timer->isActive(); }
    bool _health_running() const { return _health_timer->isActive(); }
    bool _is_merge_mode() const;
    engine::UniverseSet _collect_output_local_universes() const;
    engine::UniverseSet _fixture_local_universes_from_controls() const;
    engine::UniverseSet _fixture_universe_for_id(const std::string& fx_id) const;
    engine::UniverseSet _local_universes_with_active_fades();
    // A build on the main thread (merge, and the tests' look at the frames).
    engine::LocalFrames _build_local_frames(const engine::TargetUniverses& targets = std::nullopt);
    void _send_local_frames(const engine::LocalFrames& frames, const engine::TargetUniverses& targets = std::nullopt);
    // One standalone build, handed to every sender and flushed for the current slot: what the pacer
    // does at each slot, here on the calling thread.
    void _tick();
    void _check_sender_health();
    // Standalone builds made, and what the senders did with them (for the benchmarks); any thread.
    std::uint64_t _tick_count() const { return _ticks.load(); }
    // Slots that sent the build made ahead of them (the others built at the slot).
    std::uint64_t _prebuilt_count() const { return _prebuilds_used.load(); }
    PacingStats _pacing_stats() const;
    // Seconds of the monotonic clock, as the send-fault alerts read it.
    void _set_clock_for_tests(std::function<double()> now);
    void _flush_merge_dirty_universes();
    void _on_merge_fade_tick();
    void _on_merge_idle_heartbeat();

    // Called on a receiver's thread: leaves the universe in a locked mailbox and, when the mailbox was
    // empty, posts one drain to the main thread. Bursts coalesce into one drain.
    void _notify_receiver_frame(const std::string& protocol, int universe);

signals:
    void send_error(const QString& message);

public slots:
    // The NIC watcher's report (added, removed, changed interface names; vanished IPv4 addresses).
    void force_network_restart(const QStringList& added, const QStringList& removed, const QStringList& changed,
                               const QStringList& disappeared_ips);

private slots:
    void _on_receiver_input_frames_received(const QString& protocol, const QList<int>& protocol_universes);

private:
    using Alerts = std::vector<std::string>;
    // On the main thread: emitted now; on any other: posted to the main thread, never waited for.
    void _emit_error(const std::string& text);
    void _say(const Alerts& alerts);
    // The standalone build and hand-over for one slot of the grid; on the pacer's thread.
    void _output_slot(std::int64_t slot);
    // Pacer thread, just before `slot`: the build for it from the inputs as they stand; nothing when
    // the build made by an earlier call is of these inputs.
    void _prepare_slot(std::int64_t slot);
    struct Prebuilt;
    // Flushes `ahead` in `slot` if it was built from the inputs as they are now, else a build made now.
    void _send_slot(std::int64_t slot, Prebuilt ahead);
    // The members below taking Alerts run under _output_lock and leave their texts there, to be said
    // once the lock is released.
    void _send_locked(const engine::LocalFrames& frames, const engine::TargetUniverses& targets, Alerts& alerts);
    void _note_send_fault(const std::string& protocol, std::int64_t universe, const std::string& what, Alerts& alerts);
    void _note_send_ok(const std::string& protocol, std::int64_t universe, Alerts& alerts);
    void _report_bad_row(const engine::MappingRow& row, Alerts& alerts);
    void _start_pacer();
    void _stop_pacer();
    void _restart_senders();
    void _stop_senders();
    void _restart_receivers();
    void _stop_receivers();
    void _restart_control_receiver();
    void _stop_control_receiver();
    void _restart_sacn_listeners_for_new_cids();
    void _mark_merge_dirty_universes(const engine::UniverseSet& universes);
    void _sync_output_timers();
    void _sync_merge_timers();
    void _stop_output_timers();
    bool _have_receivers() const { return !_receiver_groups.empty(); }
    template <typename F>
    void _guarded(const char* what, F&& fn) noexcept;
    void _drain_receiver_notifications();
    void _on_published();

    std::mutex _notify_lock;
    std::map<std::string, std::set<int>> _notify_pending;  // guarded by _notify_lock
    bool _notify_posted = false;                           // guarded by _notify_lock

    CatalogLoader _load_catalog;
    std::shared_ptr<engine::TransportFactory> _transports;
    json::Value _network_cfg = json::Value::object();
    engine::NetworkConfig _net;
    engine::FrameBuilder _builder;

    // One build-and-send at a time, on whichever thread. Guards the fields marked so; those written on
    // the main thread only (the sender groups) are read there without it.
    mutable std::mutex _output_lock;
    std::set<std::tuple<std::string, std::int64_t>> _invalid_universe_warned;  // guarded by _output_lock
    // Failing (protocol, protocol universe) -> when it was last alerted.
    std::map<std::tuple<std::string, std::int64_t>, double> _send_faults;  // guarded by _output_lock
    std::function<double()> _now;                                          // guarded by _output_lock
    std::set<std::string> _bad_row_reported;                               // guarded by _output_lock

    std::vector<engine::SenderGroup> _sender_groups;  // written under _output_lock, on the main thread
    std::set<sacn::CidTuple> _sacn_sender_cids;
    std::unique_ptr<engine::Discovery> _artnet_poller;
    std::vector<engine::ReceiverGroup> _receiver_groups;
    std::map<std::pair<std::string, std::int64_t>, engine::UniverseSet> _input_to_local_universe_map;
    engine::UniverseSet _output_local_universes;
    engine::UniverseSet _merge_dirty_local_universes;
    bool _merge_flush_scheduled = false;
    engine::LocalFrames _last_emitted_local_frames;  // guarded by _output_lock
    std::unique_ptr<engine::FrameReceiver> _control_receiver;
    std::string _control_receiver_protocol;           // the protocol of _control_receiver
    std::set<sacn::CidTuple> _control_receiver_cids;  // the own-source filter it was made with
    int _control_universe_effective = 0;              // the universe the control receiver listens on
    bool _closed = false;

    int _operation_depth = 0;
    bool _pacer_start_owed = false;  // the pacer was to start inside the operation: it starts at its end
    bool _ending_operation = false;
    bool _hook_owed = false;  // a publication the hook hears of once the operation has ended
    std::function<void()> _publication_hook;

    // The standalone build trigger on the output grid; stopped (joined) before anything its builds
    // touch changes shape: the sender groups, and the engine itself.
    std::unique_ptr<engine::OutputPacer> _pacer;
    bool _tick_active = false;
    std::atomic<std::uint64_t> _ticks{0};
    // Pacer thread only: the build made ahead of `slot` and handed to the senders, by the inputs it was
    // made from (none when the slot builds for itself), as of `publications` of the builder.
    struct Prebuilt {
        std::int64_t slot = std::numeric_limits<std::int64_t>::min();
        std::uint64_t publications = 0;
        std::shared_ptr<const engine::BuildInputs> inputs;
    };
    Prebuilt _prebuilt;
    std::atomic<std::uint64_t> _prebuilds_used{0};
    QTimer* _merge_flush_timer;
    QTimer* _merge_fade_timer;
    QTimer* _merge_idle_timer;
    QTimer* _health_timer;
    int _health_restart_cooldown = 0;
    ReceiverNotificationBridge* _receiver_notification_bridge;
};

}  // namespace bl::dmx
