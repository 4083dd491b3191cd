#pragma once

// The remote tracker server: remote clients connect over TCP, say hello (protocol and application
// version, the password when one is set), take one tracker at a time and move it or change its
// rise; the moves reach the application as Qt signals, and every authorised client is kept up to
// date with the tracker state. One network thread per run serves the listening socket and every
// client with poll(): sends from any thread only queue the line and never wait for a client, and a
// client whose queue outgrows its bound is dropped. Moves and rises wait in a mailbox per tracker,
// in the order they came (moves in a row collapse to the latest, every rise stays its own), that
// the server's own thread empties a few events per tracker per turn, so however fast clients send,
// the application's work per turn stays bounded. The state pushed to the clients is built and
// written on the network thread. The canvas picture goes to the clients that
// subscribed to it through an encoder thread of its own (relay_loop.cpp): the GUI thread only files
// the newest picture per zone.

#include "core/keyed_hash.h"
#include "core/unique_fd.h"
#include "remote/protocol.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bl::remote {

class RelaySocket;
}  // namespace bl::remote

namespace bl {
class Wakeup;
}  // namespace bl

namespace bl::remote {

// What a client's move carries to the application.
struct TrackerMoveEvent {
    std::string client_id;
    std::string tracker;
    double nx = 0.0;
    double ny = 0.0;
};

struct ServerLimits {
    // Longest request line; a client that sends a longer one is dropped.
    std::size_t max_line_bytes = 64 * 1024;
    // With a password set, a client not authorised by then is dropped.
    std::chrono::milliseconds hello_deadline{10000};
    // Bytes waiting for one client; beyond it the client counts as not reading and is dropped.
    std::size_t max_queued_bytes = 1024 * 1024;
    // After a wrong password a peer's hellos are refused unchecked for this long, doubling with each
    // further failure up to max_auth_backoff.
    std::chrono::milliseconds auth_backoff{1000};
    std::chrono::milliseconds max_auth_backoff{30000};
    // Trackers with a move or rise waiting for the application; one more is refused (and logged).
    // Selections are checked against the tracker list, so only a show with more trackers reaches it.
    std::size_t max_pending_trackers = 4096;
    // Events handed to the application per tracker and turn of its event loop (each rise costs it a
    // pass over every fixture); the rest wait, in order, for the next turn.
    std::size_t max_events_per_drain = 8;
    // Rises waiting per tracker; past them the newest waiting rise takes in further ones (logged once).
    std::size_t max_pending_rises = 256;
};

class RemoteTrackerServer : public QObject {
    Q_OBJECT
public:
    // Called from the network thread and the caller's: must be safe against concurrent updates.
    using TrackerSupplier = std::function<std::vector<std::string>()>;

    explicit RemoteTrackerServer(TrackerSupplier tracker_supplier = {}, QObject* parent = nullptr,
                                 ServerLimits limits = {});
    ~RemoteTrackerServer() override;

    // Host trimmed ("0.0.0.0" when blank), port 0 or below CONTROL_PORT. True at once when it
    // already listens there; another endpoint stops it first. False, with the reason on log(), when
    // the listen fails.
    bool start(const std::string& host = "0.0.0.0", const Value& port = Value(CONTROL_PORT));
    // Ends the run: every client is disconnected and the network thread joined. Safe when stopped.
    void stop();
    // Tells every client the server restarts, then stops and starts on the last endpoint.
    bool force_restart();
    bool is_running() const { return _running.load(); }
    std::pair<std::string, int> endpoint() const;

    // A limit that does not read as a whole number is 1, as is 0 or below. A new password
    // de-authorises and drops every session authorised before it.
    void set_security(const Value& max_clients = Value(4), const std::string& password = {});
    std::int64_t max_clients() const;
    bool password_required() const;
    // {"running", "bind_host", "control_port", "client_count", "max_clients", "password_required",
    //  "video_quality", "video_max_width", "video_fps", "clients": [{"client_id", "tracker",
    //  "authenticated"}]}.
    Value diagnostics() const;
    // Its "client_count" alone, for a caller that asks many times a second.
    std::size_t client_count() const;

    // Quality 30..95 (78 when it does not read), width 320..1920 (960).
    void set_video_stream_params(const Value& quality = Value(78), const Value& max_width = Value(960));
    // Files the picture for the zone's subscribers ("zone_0" for an empty id); nothing while stopped,
    // for a null picture or a zone nobody receives.
    void broadcast_video_frame(const QImage& image, const std::string& zone_id = {});

    // Replaces each part given (absent: kept), drops whatever names a tracker the supplier no longer
    // lists, announces a changed tracker list and sends the server state to every authorised client.
    void set_runtime_state(const std::optional<Value>& tracker_positions = std::nullopt,
                           const std::optional<Value>& tracker_colors = std::nullopt,
                           const std::optional<Value>& tracker_rises = std::nullopt,
                           const std::optional<Value>& zones = std::nullopt);
    // The same with the zones as a snapshot that is never changed once made (none: kept). It is held
    // as handed in, not copied: the caller makes a new one when its zones change, and a push per move
    // then costs nothing for the zones' calibration or feeds. A map handed over clean is held as it is.
    void set_runtime_state(std::optional<Value> tracker_positions, std::optional<Value> tracker_colors,
                           std::optional<Value> tracker_rises, std::shared_ptr<const Value> zones);
    // Asks the network thread to send the server state (after the tracker list, when it changed)
    // to every authorised client; it is built there from the snapshot of that moment.
    void broadcast_server_state();
    Value build_server_state_message() const;
    std::vector<std::string> trackers() const;

    // For tests and the relay: the pictures waiting per zone and the subscribers of a zone.
    std::size_t pending_frame_count() const;
    std::vector<std::pair<std::string, int>> video_subscribers(const std::string& zone_id) const;
    // Relay datagrams the send buffer had no room for, since the server was made.
    std::uint64_t video_dropped_datagrams() const { return _video_dropped_datagrams.load(); }

signals:
    // Emitted on the thread the server belongs to, per tracker in the order the requests came: a
    // rise between the moves it came between, moves in a row as the latest of them.
    void tracker_move_received(const QString& client_id, const QString& tracker_name, double nx, double ny);
    void tracker_rise_received(const QString& client_id, const QString& tracker_name, int delta);
    // Emitted on the network thread: connect queued.
    void client_count_changed(int count);
    void log(const QString& line);

private:
    struct Client;
    struct Run;
    using ClientPtr = std::shared_ptr<Client>;

    void _loop(Run& run);
    void _accept(Run& run);
    void _open_session(Run& run, UniqueFd fd, const std::string& host, int port);
    void _read(Run& run, const ClientPtr& client);
    // Whether the session stays open.
    bool _handle_client_message(const ClientPtr& client, const Value& msg);
    bool _handle_hello(const ClientPtr& client, const Value& msg);
    void _handle_select(const ClientPtr& client, const Value& msg);
    void _handle_move(const ClientPtr& client, const Value& msg);
    void _handle_rise(const ClientPtr& client, const Value& msg);
    void _handle_video_subscribe(const ClientPtr& client, const Value& msg);
    void _close_session(Run& run, const ClientPtr& client);
    // The selected tracker when this client holds its lock; empty otherwise.
    std::string _held_tracker(const ClientPtr& client) const;

    // The mailbox: filed on the network thread, emptied on the server's own thread.
    void _file_move(const std::string& client_id, const std::string& tracker, double nx, double ny);
    void _file_rise(const std::string& client_id, const std::string& tracker, std::int64_t delta);
    struct PendingTracker;
    PendingTracker* _pending_slot(const std::string& tracker);
    void _post_drain();
    void _drain_pending();
    // The state push on the network thread: the tracker list when it changed, then the state.
    void _send_pending_state();
    void _broadcast_tracker_list();

    bool _is_at_capacity() const;
    bool _check_password(const std::string& incoming) const;
    void _send_client(const ClientPtr& client, const Value& msg);
    void _send_line(const ClientPtr& client, const std::string& line);
    void _send_to_authorised(const std::string& line);
    void _send_tracker_list(const ClientPtr& client);
    Value _tracker_list_message() const;
    void _release_client_locks(const std::string& client_id);
    void _prune_missing_trackers(const std::vector<std::string>& available);
    void _set_video_subscriber(const std::string& client_id, const std::string& host, std::int64_t port,
                               const std::string& zone_id);
    void _clear_client_video_subscriptions(const std::string& client_id);
    // The relay (relay_loop.cpp): the encoder thread, started by start and joined by stop.
    void _start_encoder();
    void _stop_encoder();
    void _encode_send_loop();
    std::shared_ptr<RelaySocket> _ensure_video_socket();

    TrackerSupplier _tracker_supplier;
    ServerLimits _limits;

    std::atomic<bool> _running{false};
    std::string _bind_host = "0.0.0.0";
    int _bind_port = CONTROL_PORT;
    std::unique_ptr<Run> _run;

    mutable std::mutex _clients_lock;
    std::vector<ClientPtr> _clients;  // registration order

    mutable std::mutex _settings_lock;
    std::int64_t _max_clients = 4;
    std::string _password;

    mutable std::mutex _snapshot_lock;
    Value _tracker_positions = Value::object();
    Value _tracker_colors = Value::object();
    Value _tracker_rises = Value::object();
    Value _tracker_locks = Value::object();
    // The zone maps as the caller handed them in (less those without an id); shared with the pushes.
    std::shared_ptr<const Value> _zones_list = std::make_shared<const Value>(Value::array());
    std::vector<std::string> _last_tracker_tuple;

    mutable std::mutex _video_lock;
    std::atomic<int> _video_quality{78};
    std::atomic<int> _video_max_width{960};
    std::map<std::string, std::vector<std::pair<std::string, std::pair<std::string, int>>>> _video_subscribers;
    std::vector<double> _video_send_times;
    std::uint32_t _video_frame_id = 0;
    std::shared_ptr<RelaySocket> _video_sock;
    std::atomic<std::uint64_t> _video_dropped_datagrams{0};

    mutable std::mutex _pending_frames_lock;
    // In the order the zones were first filed since the encoder last took them.
    std::vector<std::pair<std::string, QImage>> _pending_frames;

    // The encoder's wake-up: the trigger and the stop flag under their own lock.
    std::mutex _encode_lock;
    std::condition_variable _encode_wake;
    bool _encode_trigger = false;
    bool _encode_stop = false;
    std::thread _encode_thread;

    struct PendingEvent {
        std::string client_id;
        std::optional<std::int64_t> rise;  // absent: a move to (nx, ny)
        double nx = 0.0;
        double ny = 0.0;
    };
    struct PendingTracker {
        std::string tracker;
        std::vector<PendingEvent> events;  // arrival order; never two moves in a row
        std::size_t rises = 0;             // rises among the events
        bool merge_logged = false;
    };
    std::mutex _pending_lock;
    // In the order the trackers first came since they last had nothing waiting.
    std::vector<PendingTracker> _pending;
    std::unordered_map<std::string, std::size_t, KeyedHash> _pending_index;
    // A drain is on its way: filing posts one only when none is.
    bool _drain_posted = false;

    // What the network thread still has to push; signalled through the run's wake-up.
    std::mutex _push_lock;
    std::shared_ptr<Wakeup> _push_wake;
    bool _push_state = false;
    bool _push_tracker_list = false;

    // Peer host to (failures, refused until): the password back-off. Network thread only.
    std::map<std::string, std::pair<int, std::chrono::steady_clock::time_point>> _auth_failures;
};

}  // namespace bl::remote
