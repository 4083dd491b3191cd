#pragma once

// VideoFeedManager: "Receiver lifecycle coordinator; public methods are intended for the GUI thread."
// It keeps at most one runtime per zone (a running receiver and the record of how it was made and
// who uses it), shares it among the zone's consumers, reconfigures it in place when only settings
// outside the source's identity change and replaces it when the source changes, lets the feed dialog
// preview a draft and then commit or cancel it, lets every zone on one local camera share one
// receiver, and stops every receiver in order at shutdown.
//
// Re-entrancy: subscribers of source_changed may call attach from inside the emission (the canvas
// does, on a direct connection), so the tables are always stored before anything is emitted.
// The GUI thread never waits for a receiver except in shutdown_all: a stopped receiver stays in the
// stopping set, alive, until its thread says it has finished.
//
// Implementation by concern: feed_manager.cpp (attach, detach, update, the runtime engine),
// feed_manager_sessions.cpp (edit sessions), feed_manager_cameras.cpp (shared local cameras),
// feed_manager_shutdown.cpp (zone removal, pruning, shutdown).

#include "core/json_text.h"
#include "video/feeds/feed_config.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bl::video {

inline constexpr const char* CONSUMER_HOME_CANVAS = "home_canvas";
inline constexpr const char* CONSUMER_CANVAS = "canvas";
inline constexpr const char* CONSUMER_FEED_SETUP = "feed_setup";
inline constexpr const char* CONSUMER_DIALOG = "dialog";

// One zone's runtime.
struct ReceiverHandle {
    ReceiverPtr receiver;
    std::string protocol;
    std::string cfg_signature;     // of the configuration the receiver now runs
    std::string source_signature;  // the identity of its source
    std::int64_t generation = 0;
    json::Value committed_cfg = json::Value::object();  // the zone's saved configuration
    json::Value active_cfg = json::Value::object();     // what the receiver runs (a draft while one is previewed)
    std::set<std::string> consumers;                    // consumer keys
    bool keep_warm = false;
    std::string state = "running";   // "running", "reconfiguring" or "stopping"
    std::string shared_runtime_key;  // "" for a receiver of its own
};

// An open edit session of a zone.
struct EditSession {
    std::string owner_id;
    std::int64_t session_id = 0;
    json::Value committed_cfg = json::Value::object();
};

// One local camera shared by the zones that show it.
struct SharedCameraRuntime {
    ReceiverPtr receiver;
    std::string source_signature;  // the sharing key
    std::string cfg_signature;     // of the receiver configuration
    std::int64_t generation = 0;
    std::set<std::string> zones;
};

class VideoFeedManager : public QObject {
    Q_OBJECT
public:
    using HandlePtr = std::shared_ptr<ReceiverHandle>;

    // Without a factory the manager makes its receivers with make_receiver.
    explicit VideoFeedManager(QObject* parent = nullptr, ReceiverFactory factory = {});
    // Stops what still runs as shutdown_all does.
    ~VideoFeedManager() override;

    // --- consumers
    // The zone's receiver after joining `consumer_id` to it, or null (shutting down, removed zone,
    // nothing runnable). Errors of the receiver factory reach the caller.
    ReceiverPtr attach(const std::string& zone_id, const json::Value& cfg, const std::string& consumer_id);
    void detach(const std::string& zone_id, const std::string& consumer_id);
    void update_config(const std::string& zone_id, const json::Value& cfg);

    // --- edit sessions of the feed dialog
    void begin_edit(const std::string& zone_id, const json::Value& committed_cfg,
                    const std::string& owner_id = CONSUMER_DIALOG);
    ReceiverPtr preview_draft(const std::string& zone_id, const json::Value& draft_cfg,
                              const std::string& owner_id = CONSUMER_DIALOG);
    ReceiverPtr commit_edit(const std::string& zone_id, const json::Value& final_cfg,
                            const std::string& owner_id = CONSUMER_DIALOG);
    void cancel_edit(const std::string& zone_id, const std::string& owner_id = CONSUMER_DIALOG);

    // --- zone list changes and shutdown
    void zone_removed(const std::string& zone_id);
    void reset_removed_zones();
    // `valid_zone_ids`: a list of ids (compared as text) or null; every other zone's runtime stops.
    void prune_zones(const json::Value& valid_zone_ids);
    void prepare_shutdown();
    bool is_shutting_down() const { return _shutting_down; }
    // Asks every receiver to stop, then waits for each within its own bound. A thread that still runs
    // after another second is logged and its receiver kept alive; the tables are emptied.
    void shutdown_all();

    // --- read-outs
    // The zones with a runtime and their receivers, in the order the runtimes were made.
    std::vector<std::pair<std::string, ReceiverPtr>> zone_receivers() const;

signals:
    // A zone's runtime got a new receiver because its source changed.
    void receiver_replaced(const QString& zone_id, const bl::video::ReceiverPtr& receiver);
    // Every state change of a runtime; "idle" with generation 0 once a zone has none.
    void runtime_state_changed(const QString& zone_id, const QString& state, qint64 generation);
    // A zone got a receiver of a new generation; 0 when its runtime stopped.
    void source_changed(const QString& zone_id, qint64 generation);

private:
    friend struct FeedManagerTestAccess;

    // --- the runtime engine (feed_manager.cpp)
    bool _is_runnable_cfg(const json::Value& cfg) const;
    HandlePtr _ensure_runtime(const std::string& zone_id, const json::Value& cfg,
                              const std::optional<json::Value>& committed_cfg = std::nullopt);
    HandlePtr _replace_receiver(const std::string& zone_id, const HandlePtr& old, const std::string& protocol,
                                const json::Value& cfg, const std::string& cfg_signature,
                                const std::string& source_signature, const std::optional<json::Value>& committed_cfg);
    void _stop_handle(const std::string& zone_id, const HandlePtr& handle);
    void _maybe_stop(const std::string& zone_id, const HandlePtr& handle);
    void _release_zone_handle(const std::string& zone_id, const HandlePtr& handle, bool emit_idle);
    void _emit_idle(const std::string& zone_id);
    void _deferred_stop(const ReceiverPtr& receiver);
    void _forget_stopped(const VideoReceiver* receiver);
    void _transition(const std::string& zone_id, const HandlePtr& handle, const std::string& state);
    std::int64_t _allocate_generation() { return _next_generation++; }
    ReceiverPtr _new_receiver(const std::string& protocol, const json::Value& cfg);

    // --- shared local cameras (feed_manager_cameras.cpp)
    static json::Value _camera_runtime_cfg(const json::Value& cfg);
    HandlePtr _ensure_camera_runtime(const std::string& zone_id, const json::Value& cfg, const std::string& signature,
                                     const std::string& source_signature,
                                     const std::optional<json::Value>& committed_cfg);
    void _release_shared_camera_runtime(const std::string& zone_id, const HandlePtr& handle);

    // --- edit sessions (feed_manager_sessions.cpp)
    std::int64_t _allocate_session_id() { return _next_session_id++; }

    // --- the tables keep their entries in the order they were made, the order shutdown and
    // pruning walk; an entry replaced keeps its place, one removed and made again goes last.
    template <typename V>
    static V* find_entry(std::vector<std::pair<std::string, V>>& table, const std::string& key)
    {
        for (auto& [k, v] : table)
            if (k == key)
                return &v;
        return nullptr;
    }
    template <typename V>
    static void set_entry(std::vector<std::pair<std::string, V>>& table, const std::string& key, V value)
    {
        if (V* slot = find_entry(table, key))
            *slot = std::move(value);
        else
            table.emplace_back(key, std::move(value));
    }
    template <typename V>
    static void erase_entry(std::vector<std::pair<std::string, V>>& table, const std::string& key)
    {
        std::erase_if(table, [&](const auto& entry) { return entry.first == key; });
    }
    HandlePtr handle_of(const std::string& zone_id) const;
    static HandlePtr make_handle(ReceiverPtr receiver, std::int64_t generation, const std::string& protocol,
                                 const std::string& cfg_signature, const std::string& source_signature,
                                 const json::Value& cfg, const std::optional<json::Value>& committed_cfg);
    // Zone removal and pruning: the runtime stops whatever its consumers and keep-warm.
    void stop_zone_regardless(const std::string& zone_id, const HandlePtr& handle);

    ReceiverFactory factory_;
    std::vector<std::pair<std::string, HandlePtr>> _handles;
    std::vector<std::pair<std::string, SharedCameraRuntime>> _shared_camera_runtimes;
    std::vector<std::pair<std::string, EditSession>> _edit_sessions;
    std::set<std::string> _removed_zones;
    std::vector<ReceiverPtr> _stopping;
    // Receivers whose threads outlived every wait of the shutdown: never destroyed while they run.
    std::vector<ReceiverPtr> kept_running_;
    std::int64_t _next_generation = 1;
    std::int64_t _next_session_id = 1;
    bool _shutting_down = false;
};

}  // namespace bl::video
