/*
 * Serves remote clients over TCP with newline-terminated JSON messages. One network thread polls
 * the listening socket and the sessions, reads and answers requests, and writes out lines the
 * kernel would not take at once. Other threads never close a socket themselves: they send or queue
 * lines, set push flags or mark a session dropped, then signal the run's wake-up. Moves and rises
 * go the other way, into a mailbox that is drained on the object's own Qt thread and emitted as
 * signals. Tracker locks and snapshots, the client list, pending events and push flags each have
 * their own mutex.
 */
#include "remote/server.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/wakeup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <thread>

namespace bl::remote {

namespace {

using Clock = std::chrono::steady_clock;

bl::log::Logger& logger() { return bl::log::get_logger("remote.server"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// Equal texts in time that depends on their lengths only, not on where they first differ.
bool constant_time_equal(const std::string& a, const std::string& b)
{
    // The loop runs over the longer text, reading 0 past the end of the shorter one. That padding
    // alone would make "a" equal to "a" followed by a NUL, so diff already starts at 1 when the
    // lengths differ.
    const std::size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        // Differences are gathered with OR and there is no early exit; leaving at the first
        // mismatch would make the running time show how much of the guess was right.
        diff |= static_cast<unsigned>(ca ^ cb);
    }
    return diff == 0;
}

// A null `code` leaves the "code" member out altogether instead of sending it as null.
Value error_message(const char* code, const std::string& message)
{
    Value m = Value::object();
    m["type"] = MessageType::ERROR;
    if (code)
        m["code"] = code;
    m["message"] = message;
    return m;
}

Value ack(const std::string& message) { return Value{{"type", MessageType::ACK}, {"message", message}}; }

// A message without a "type" gives an empty kind, which an authorised client gets back as an
// unknown message type. Case and surrounding blanks in the type do not matter.
std::string request_kind(const Value& msg)
{
    return msg.contains("type") ? loose::lower(loose::strip(loose::text_form(msg["type"]))) : std::string();
}

// Returns a reference into `map`, or to one shared null value when the key is absent, so callers
// treat a missing member and an explicit null alike. The reference lives no longer than the map
// does.
const Value& member(const Value& map, const char* key)
{
    static const Value none;
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

// Reads what a peer left unread, so that closing the socket sends a FIN after our last line rather
// than a reset that could discard it at the peer.
void drain_input(int fd)
{
    char sink[4096];
    // Never blocks: the loop ends as soon as nothing is waiting, the peer has finished, or recv
    // fails.
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

// One connection. Shared pointers to it are copied out of _clients by other threads, so the object
// can outlive its session; by then `dropped` is set and `fd` is empty, and _send_line quietly
// ignores it.
struct RemoteTrackerServer::Client {
    // "host:port" of the peer. This is also the value stored in _tracker_locks, so lock ownership
    // is decided by comparing this text.
    std::string id;
    std::string host;
    // The wake-up of the run that accepted this client. It is shared so that a thread still
    // holding the client can signal it after the run itself is gone.
    std::shared_ptr<Wakeup> wake;

    // The socket and the lines not yet taken by the kernel; `dropped` once the session is to end.
    std::mutex send_lock;
    UniqueFd fd;
    std::string out;
    // Goes from false to true once and never back. Threads other than the network thread only set
    // it and signal; the network thread then does the closing.
    bool dropped = false;

    // Atomic because set_security revokes it from another thread while _send_to_authorised and the
    // request handlers read it.
    std::atomic<bool> auth_ok{false};
    // Guarded by _clients_lock.
    std::string tracker;
    std::string operator_name;

    // Network thread only.
    std::string in;
    std::string active_zone;
    std::int64_t video_udp_port = 0;
    // Set only when a password is required at connect time, and cleared by a successful hello. An
    // empty value means the session has no time limit for authenticating.
    std::optional<Clock::time_point> hello_deadline;
};

// Everything that belongs to one start/stop cycle. `sessions` is touched by the network thread
// alone and needs no lock; `stop` and `wake` are how stop() reaches that thread.
struct RemoteTrackerServer::Run {
    UniqueFd listen;
    std::shared_ptr<Wakeup> wake = std::make_shared<Wakeup>();
    std::atomic<bool> stop{false};
    std::vector<ClientPtr> sessions;
    std::thread thread;
};

RemoteTrackerServer::RemoteTrackerServer(TrackerSupplier tracker_supplier, QObject* parent, ServerLimits limits)
    : QObject(parent), _tracker_supplier(std::move(tracker_supplier)), _limits(limits)
{}

// stop() joins the network thread, which works on this object, so the thread has to be finished
// before the members are destroyed.
RemoteTrackerServer::~RemoteTrackerServer()
{
    // Nothing listens any more once the owner goes.
    blockSignals(true);
    stop();
}

// ---------------------------------------------------------------- start and stop

bool RemoteTrackerServer::start(const std::string& host, const Value& port)
{
    std::string h = loose::strip_copy(host);
    if (h.empty())
        h = "0.0.0.0";
    // An unreadable port, zero or a negative one falls back to CONTROL_PORT. A port over 65535 is
    // not replaced: it fails the start below, because the cast to 16 bits would turn 65537 into
    // port 1.
    auto p = loose::to_int(port);
    if (!p) {
        logger().debug("Could not parse port, using default CONTROL_PORT");
        p = CONTROL_PORT;
    }
    if (*p <= 0)
        p = CONTROL_PORT;
    // Already listening on the same endpoint counts as success and leaves the sessions alone. Any
    // other endpoint stops the old run first, so if the new bind then fails the server stays
    // stopped and false is returned.
    if (_running && h == _bind_host && *p == _bind_port)
        return true;
    if (_running)
        stop();

    auto run = std::make_unique<Run>();
    try {
        if (*p > 65535)
            throw std::system_error(EINVAL, std::generic_category(), "port out of range");
        // The listening socket is non-blocking because _accept calls accept4 until nothing is
        // left; a blocking socket would hang the network thread on the last call.
        run->listen = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!run->listen)
            throw os_error("socket");
        // Lets a restart bind the same port while connections of the previous run are still in
        // TIME_WAIT.
        const int one = 1;
        if (::setsockopt(run->listen.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            throw os_error("setsockopt(SO_REUSEADDR)");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(*p));
        if (::inet_pton(AF_INET, h.c_str(), &a.sin_addr) != 1)
            throw std::system_error(EINVAL, std::generic_category(), "not an IPv4 address: " + h);
        if (::bind(run->listen.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
            throw os_error("bind " + h + ":" + std::to_string(*p));
        if (::listen(run->listen.get(), 16) != 0)
            throw os_error("listen");
    } catch (const std::exception& e) {
        emit log(QStringLiteral("Remote server start failed: ") + QString::fromStdString(e.what()));
        return false;
    }
    // Stored only after bind and listen have succeeded, so endpoint() keeps naming the last
    // endpoint that worked.
    _bind_host = h;
    _bind_port = static_cast<int>(*p);
    {
        // The push flags are cleared and the new wake-up published before the thread starts, so a
        // push asked for from here on reaches this run and leftovers of an earlier one do not.
        std::lock_guard g(_push_lock);
        _push_wake = run->wake;
        _push_state = false;
        _push_tracker_list = false;
    }
    _running = true;
    // The thread keeps a reference to the Run object itself. Moving the unique_ptr into _run
    // afterwards moves only the pointer, so the reference stays valid until stop() has joined the
    // thread and resets _run.
    Run& r = *run;
    run->thread = std::thread([this, &r] { _loop(r); });
    _run = std::move(run);
    _start_encoder();
    logger().info("Remote server listening on %s:%d", _bind_host, _bind_port);
    emit log(QStringLiteral("Remote server listening on %1:%2").arg(q(_bind_host)).arg(_bind_port));
    return true;
}

// Can be called when nothing is running: the run part is skipped, the leftovers are cleared and a
// client count of 0 is still emitted.
void RemoteTrackerServer::stop()
{
    if (_running)
        logger().info("Stopping remote server");
    _running = false;
    _stop_encoder();
    if (_run) {
        // The flag is set before the signal, so a thread woken by it sees the stop on its next
        // check instead of going back to poll.
        _run->stop = true;
        _run->wake->signal();
        // The network thread ends every session and leaves at once; it never waits on a client.
        if (_run->thread.joinable())
            _run->thread.join();
        _run.reset();
    }
    {
        std::lock_guard g(_push_lock);
        // With no wake-up published, set_runtime_state and broadcast_server_state still record
        // their flags but signal nobody; start() resets those flags.
        _push_wake.reset();
        _push_state = false;
        _push_tracker_list = false;
    }
    {
        std::lock_guard g(_pending_frames_lock);
        _pending_frames.clear();
    }
    {
        // Moves a stopped server took in are not applied after it stopped.
        std::lock_guard g(_pending_lock);
        _pending.clear();
        _pending_index.clear();
        // A drain already posted still comes, finds nothing and clears _drain_posted.
    }
    // The socket pointer is moved out under _video_lock and let go after the lock is released, so
    // that if this is the last reference the socket is not destroyed while the lock is held.
    std::shared_ptr<RelaySocket> sock;
    {
        std::lock_guard g(_video_lock);
        _video_subscribers.clear();
        sock = std::move(_video_sock);
    }
    sock.reset();
    emit client_count_changed(0);
}

// Tells connected clients to come back, then stops and starts on the same endpoint. The stop has
// to be explicit: start() returns at once when it is asked for the endpoint it already listens on.
bool RemoteTrackerServer::force_restart()
{
    const auto [host, port] = endpoint();
    const Value notice = error_message(ErrorCode::INTERNAL_ERROR,
                                       "The host system is restarting due to a network change; please reconnect.");
    std::vector<ClientPtr> copy;
    {
        std::lock_guard g(_clients_lock);
        copy = _clients;
    }
    // What the kernel does not take here is queued on the client, and _close_session makes one
    // more attempt to send it while stop() ends the run.
    for (const auto& c : copy)
        _send_client(c, notice);
    stop();
    return start(host, Value(port));
}

// Still answers after stop(), which leaves both members as they are; force_restart depends on a
// usable endpoint being there.
std::pair<std::string, int> RemoteTrackerServer::endpoint() const { return {_bind_host, _bind_port}; }

// ---------------------------------------------------------------- security and diagnostics

void RemoteTrackerServer::set_security(const Value& max_clients, const std::string& password)
{
    auto limit = loose::to_int(max_clients);
    if (!limit) {
        logger().debug("Could not parse max_clients, using default 1");
        limit = 1;
    }
    bool changed = false;
    {
        std::lock_guard g(_settings_lock);
        // The limit is at least 1, so 0 or -5 becomes 1. Lowering it disconnects nobody; it counts
        // when _accept considers the next connection.
        _max_clients = std::max<std::int64_t>(1, *limit);
        changed = password != _password;
        _password = password;
    }
    // Removing the password leaves the sessions connected, since anything they presented before is
    // still enough.
    if (!changed || password.empty())
        return;
    // Sessions let in under the old password (or none) have to say hello again with the new one.
    int dropped = 0;
    std::vector<ClientPtr> copy;
    {
        std::lock_guard g(_clients_lock);
        copy = _clients;
    }
    for (const auto& c : copy) {
        // The exchange withdraws authorisation and tells whether there was any. Sessions still
        // waiting to say hello are skipped: their password will be compared with the new one
        // anyway.
        if (!c->auth_ok.exchange(false))
            continue;
        // Only a mark and a signal: the socket belongs to the network thread, which sees `dropped`
        // in its loop and closes the session there.
        std::lock_guard g(c->send_lock);
        c->dropped = true;
        c->wake->signal();
        ++dropped;
    }
    if (dropped)
        logger().info("Remote password changed: %d authorised session(s) dropped", dropped);
}

std::int64_t RemoteTrackerServer::max_clients() const
{
    std::lock_guard g(_settings_lock);
    return _max_clients;
}

bool RemoteTrackerServer::password_required() const
{
    std::lock_guard g(_settings_lock);
    return !_password.empty();
}

// The limit is read before _clients_lock is taken, so the settings and client locks are never
// nested here.
bool RemoteTrackerServer::_is_at_capacity() const
{
    const std::int64_t limit = std::max<std::int64_t>(1, max_clients());
    std::lock_guard g(_clients_lock);
    return static_cast<std::int64_t>(_clients.size()) >= limit;
}

bool RemoteTrackerServer::_check_password(const std::string& incoming) const
{
    std::string required;
    {
        std::lock_guard g(_settings_lock);
        required = _password;
    }
    // With no password set, whatever the client sent is accepted, including nothing.
    return required.empty() || constant_time_equal(incoming, required);
}

std::size_t RemoteTrackerServer::client_count() const
{
    std::lock_guard g(_clients_lock);
    return _clients.size();
}

// Takes the three locks one after the other, so the parts are each consistent but may be moments
// apart. The client count comes from the copied list and therefore matches it.
Value RemoteTrackerServer::diagnostics() const
{
    Value clients = Value::array();
    {
        std::lock_guard g(_clients_lock);
        for (const auto& c : _clients)
            clients.push_back(
                Value{{"client_id", c->id}, {"tracker", c->tracker}, {"authenticated", c->auth_ok.load()}});
    }
    std::int64_t limit = 0;
    bool password = false;
    {
        std::lock_guard g(_settings_lock);
        limit = _max_clients;
        password = !_password.empty();
    }
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    std::vector<double> recent;
    {
        std::lock_guard g(_video_lock);
        // Send times are compared as seconds of the steady clock, and only those of the last 2
        // seconds count, so the rate falls to 0 when frames stop.
        for (double t : _video_send_times)
            if (now - t <= 2.0)
                recent.push_back(t);
    }
    std::int64_t fps = 0;
    // N send times span N - 1 intervals: five of them from 10.0 to 12.0 give 4 / 2.0 = 2 frames
    // per second. The check on the span avoids dividing by zero when all times are equal.
    if (recent.size() >= 2 && recent.back() - recent.front() > 0)
        fps = static_cast<std::int64_t>(
            std::nearbyint(static_cast<double>(recent.size() - 1) / (recent.back() - recent.front())));
    Value d = Value::object();
    d["running"] = _running.load();
    d["bind_host"] = _bind_host;
    d["control_port"] = _bind_port;
    d["client_count"] = clients.size();
    d["max_clients"] = limit;
    d["password_required"] = password;
    d["video_quality"] = _video_quality.load();
    d["video_max_width"] = _video_max_width.load();
    d["video_fps"] = fps;
    d["video_dropped_datagrams"] = _video_dropped_datagrams.load();
    d["clients"] = std::move(clients);
    return d;
}

// ---------------------------------------------------------------- video hand-off

void RemoteTrackerServer::set_video_stream_params(const Value& quality, const Value& max_width)
{
    auto qv = loose::to_int(quality);
    if (!qv) {
        logger().debug("Could not parse video quality, using default 78");
        qv = 78;
    }
    auto wv = loose::to_int(max_width);
    if (!wv) {
        logger().debug("Could not parse video max_width, using default 960");
        wv = 960;
    }
    std::lock_guard g(_video_lock);
    // Out-of-range values are pulled to the nearest bound, not refused: quality 10 becomes 30 and
    // a width of 4000 becomes 1920. Only values that do not read as numbers take the defaults.
    _video_quality = static_cast<int>(std::clamp<std::int64_t>(*qv, 30, 95));
    _video_max_width = static_cast<int>(std::clamp<std::int64_t>(*wv, 320, 1920));
}

// Hands a frame to the encoder without encoding it here. The frame is dropped when the server is
// stopped, the image is null or nobody subscribes to the zone, so unwatched zones cost a lookup
// only.
void RemoteTrackerServer::broadcast_video_frame(const QImage& image, const std::string& zone_id)
{
    if (!_running || image.isNull())
        return;
    std::string zone = loose::strip_copy(zone_id);
    if (zone.empty())
        zone = "zone_0";
    {
        std::lock_guard g(_video_lock);
        // An entry can exist with an empty list, because unsubscribing removes the client but
        // leaves the zone's entry in place.
        const auto it = _video_subscribers.find(zone);
        if (it == _video_subscribers.end() || it->second.empty())
            return;
    }
    {
        std::lock_guard g(_pending_frames_lock);
        const auto it = std::find_if(_pending_frames.begin(), _pending_frames.end(),
                                     [&](const auto& p) { return p.first == zone; });
        // One frame waits per zone. A newer one replaces it where it stands, so a slow encoder
        // skips frames instead of building up a backlog, and the zones keep their order.
        if (it != _pending_frames.end())
            it->second = image;
        else
            _pending_frames.emplace_back(zone, image);
    }
    {
        // The trigger is set under the mutex before notifying; otherwise a waiter that had just
        // found it false could go to sleep after the notification and miss it.
        std::lock_guard g(_encode_lock);
        _encode_trigger = true;
    }
    _encode_wake.notify_one();
}

std::size_t RemoteTrackerServer::pending_frame_count() const
{
    std::lock_guard g(_pending_frames_lock);
    return _pending_frames.size();
}

// Looks the zone up exactly as given; unlike the functions that write or feed subscriptions, it
// does not turn a blank name into "zone_0".
std::vector<std::pair<std::string, int>> RemoteTrackerServer::video_subscribers(const std::string& zone_id) const
{
    std::vector<std::pair<std::string, int>> out;
    std::lock_guard g(_video_lock);
    if (const auto it = _video_subscribers.find(zone_id); it != _video_subscribers.end())
        for (const auto& [id, dest] : it->second)
            out.push_back(dest);
    return out;
}

// A port above 0 with a host adds or replaces the client's destination in the zone; anything else
// removes it from that zone. The port is narrowed to int, so the caller has to check its range
// first, as _handle_video_subscribe does.
void RemoteTrackerServer::_set_video_subscriber(const std::string& client_id, const std::string& host,
                                                std::int64_t port, const std::string& zone_id)
{
    const std::string id = loose::strip_copy(client_id);
    if (id.empty())
        return;
    std::string zone = loose::strip_copy(zone_id);
    if (zone.empty())
        zone = "zone_0";
    std::lock_guard g(_video_lock);
    if (port > 0 && !host.empty()) {
        auto& subs = _video_subscribers[zone];
        const auto it = std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return s.first == id; });
        // A client has one destination per zone, so subscribing again with another port moves the
        // stream and does not duplicate it.
        if (it != subs.end())
            it->second = {host, static_cast<int>(port)};
        else
            subs.push_back({id, {host, static_cast<int>(port)}});
    } else if (const auto it = _video_subscribers.find(zone); it != _video_subscribers.end()) {
        std::erase_if(it->second, [&](const auto& s) { return s.first == id; });
    }
}

void RemoteTrackerServer::_clear_client_video_subscriptions(const std::string& client_id)
{
    const std::string id = loose::strip_copy(client_id);
    std::lock_guard g(_video_lock);
    for (auto& [zone, subs] : _video_subscribers)
        std::erase_if(subs, [&](const auto& s) { return s.first == id; });
}

// ---------------------------------------------------------------- runtime state

std::vector<std::string> RemoteTrackerServer::trackers() const
{
    std::vector<std::string> out;
    if (!_tracker_supplier)
        return out;
    // The supplier runs on the calling thread, which is the network thread for requests and state
    // pushes and the caller's own thread for set_runtime_state, so it has to cope with both. If it
    // throws, the names collected so far are discarded.
    try {
        for (auto& name : _tracker_supplier())
            if (!loose::strip(name).empty())
                out.push_back(std::move(name));
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "Tracker supplier raised an exception");
        out.clear();
    }
    return out;
}

// Parts not given keep their held value. Zones are copied into a new snapshot here; callers that
// push the same zones repeatedly save that copy and the check by passing a shared pointer to the
// other overload.
void RemoteTrackerServer::set_runtime_state(const std::optional<Value>& tracker_positions,
                                            const std::optional<Value>& tracker_colors,
                                            const std::optional<Value>& tracker_rises,
                                            const std::optional<Value>& zones)
{
    set_runtime_state(tracker_positions, tracker_colors, tracker_rises,
                      zones ? std::make_shared<const Value>(*zones) : nullptr);
}

void RemoteTrackerServer::set_runtime_state(std::optional<Value> positions, std::optional<Value> colors,
                                            std::optional<Value> rises, std::shared_ptr<const Value> zones)
{
    // The cleaning is the message's own: the builder then finds these maps clean. Each part given is
    // cleaned before any is held, so a part that does not read changes nothing.
    const auto clean = [](std::optional<Value>& part, Value (*cleaned)(Value&&)) {
        if (part)
            *part = cleaned(std::move(*part));
    };
    clean(positions, clean_tracker_positions);
    clean(colors, clean_tracker_colors);
    clean(rises, clean_tracker_rises);
    if (zones) {
        if (!zones->is_null() && !zones->is_array())
            throw DataError("zones is not a list");
        // A zone needs to be an object with a non-blank "id"; from [{"id":"a"},{"id":" "}] only
        // the first is kept.
        const auto kept = [](const Value& z) {
            return z.is_object() && !loose::strip(loose::member_text(z, "id", "")).empty();
        };
        bool held = false;
        {
            std::lock_guard g(_snapshot_lock);
            // Compares pointers, not contents. That is enough only if a snapshot is not altered
            // after being handed over, so a caller with changed zones must pass a new one.
            held = zones == _zones_list;
        }
        // The snapshot already held was checked when it came; a list with every zone kept is held as it is.
        if (!held && (!zones->is_array() || !std::all_of(zones->begin(), zones->end(), kept))) {
            Value zone_list = Value::array();
            if (zones->is_array())
                for (const auto& z : *zones)
                    if (kept(z))
                        zone_list.push_back(z);
            zones = std::make_shared<const Value>(std::move(zone_list));
        }
    }
    {
        std::lock_guard g(_snapshot_lock);
        if (positions)
            _tracker_positions = std::move(*positions);
        if (colors)
            _tracker_colors = std::move(*colors);
        if (rises)
            _tracker_rises = std::move(*rises);
        if (zones)
            _zones_list = std::move(zones);
    }
    // Asked with no lock held, because the supplier is outside code and might be slow or call back
    // into this object.
    const std::vector<std::string> names = trackers();
    _prune_missing_trackers(names);
    // The comparison includes order, so the same names in another order also cause the list to be
    // sent again.
    const bool list_changed = names != _last_tracker_tuple;
    if (list_changed)
        _last_tracker_tuple = names;
    // Built, encoded and written on the network thread; a push not yet sent is replaced by this one.
    std::shared_ptr<Wakeup> wake;
    {
        std::lock_guard g(_push_lock);
        // OR-ed with the flag already there: a list change waiting for the network thread must
        // survive a later update in which the names stayed the same.
        _push_tracker_list = _push_tracker_list || list_changed;
        _push_state = true;
        wake = _push_wake;
    }
    if (wake)
        wake->signal();
}

void RemoteTrackerServer::_prune_missing_trackers(const std::vector<std::string>& available)
{
    // Every push comes here: the names sorted once (views into `available`, nothing allocated per
    // name), and maps left as they are when they name no removed tracker.
    std::vector<std::string_view> names;
    names.reserve(available.size());
    for (const auto& n : available)
        if (const auto t = loose::strip(n); !t.empty())
            names.push_back(t);
    std::sort(names.begin(), names.end());
    // Looks up by view, which works because `names` is sorted and `available` outlives this call.
    const auto known = [&](const std::string& n) {
        return std::binary_search(names.begin(), names.end(), std::string_view(n));
    };
    // Checks first and rebuilds only if some key is unknown, so the usual push, with no tracker
    // removed, copies nothing.
    const auto keep_known = [&](Value& map) {
        bool all_known = true;
        for (const auto& [k, v] : map.items())
            all_known = all_known && known(k);
        if (all_known)
            return;
        Value out = Value::object();
        for (const auto& [k, v] : map.items())
            if (known(k))
                out[k] = v;
        map = std::move(out);
    };
    bool changed = false;
    {
        std::lock_guard g(_snapshot_lock);
        keep_known(_tracker_positions);
        keep_known(_tracker_colors);
        keep_known(_tracker_rises);
        const std::size_t locks = _tracker_locks.size();
        keep_known(_tracker_locks);
        // Pruning can only remove locks, so comparing the counts is enough to notice a change.
        // Positions, colours and rises are trimmed without being reported.
        changed = locks != _tracker_locks.size();
    }
    {
        std::lock_guard g(_clients_lock);
        for (const auto& c : _clients) {
            const std::string sel = loose::strip_copy(c->tracker);
            if (!sel.empty() && !known(sel)) {
                // The lock went above; clearing the selection as well makes the client choose
                // again before _held_tracker gives it anything to move.
                c->tracker.clear();
                changed = true;
            }
        }
    }
    if (changed)
        logger().info("Pruned remote tracker selections for removed trackers");
}

// Copies what it needs under one lock at a time and builds the message with none held. Zones are
// shared by pointer, so a long zone list is not copied for each push.
Value RemoteTrackerServer::build_server_state_message() const
{
    Value positions, colors, rises, locks;
    std::shared_ptr<const Value> zones;
    {
        std::lock_guard g(_snapshot_lock);
        positions = _tracker_positions;
        colors = _tracker_colors;
        rises = _tracker_rises;
        zones = _zones_list;
        locks = _tracker_locks;
    }
    Value holders = Value::object();
    {
        std::lock_guard g(_clients_lock);
        for (const auto& [tracker, holder] : locks.items()) {
            const std::string id = holder.get<std::string>();
            // Locks hold client ids while the message shows people: the operator name if one was
            // given, else the id. A lock whose client has already left _clients is not listed.
            const auto it = std::find_if(_clients.begin(), _clients.end(), [&](const auto& c) { return c->id == id; });
            if (it != _clients.end())
                holders[tracker] = (*it)->operator_name.empty() ? id : (*it)->operator_name;
        }
    }
    Value names = Value::array();
    for (auto& n : trackers())
        names.push_back(std::move(n));
    return make_server_state_message(names, positions, colors, rises, holders, *zones, _running.load());
}

// Only raises a flag and wakes the network thread. Several calls before its next turn end up as
// one push, built from the state at that time.
void RemoteTrackerServer::broadcast_server_state()
{
    std::shared_ptr<Wakeup> wake;
    {
        std::lock_guard g(_push_lock);
        _push_state = true;
        wake = _push_wake;
    }
    if (wake)
        wake->signal();
}

void RemoteTrackerServer::_send_pending_state()
{
    bool state = false;
    bool list = false;
    {
        std::lock_guard g(_push_lock);
        // The flags are taken and cleared before building, so a change that arrives during the
        // build sets them again and is sent in a further turn.
        state = std::exchange(_push_state, false);
        list = std::exchange(_push_tracker_list, false);
    }
    if (!state && !list)
        return;
    // One push: the tracker list first, so that no client reads a state naming trackers it was not
    // told of. A push that cannot be built is dropped, list and all; the next one carries the state
    // again.
    try {
        // Encoded before the list is sent: if the state cannot be built or encoded, clients get
        // neither message instead of a list without its state.
        const std::string state_line = encode_line(build_server_state_message());
        if (list)
            _broadcast_tracker_list();
        _send_to_authorised(state_line);
    } catch (...) {
        logger().log_error(bl::log::Level::Error, std::current_exception(), "Remote state push failed; dropped");
        // The list is told only when it changes: a dropped one goes with the next push.
        if (list) {
            std::lock_guard g(_push_lock);
            _push_tracker_list = true;
        }
    }
}

Value RemoteTrackerServer::_tracker_list_message() const
{
    Value names = Value::array();
    for (auto& n : trackers())
        names.push_back(std::move(n));
    return Value{{"type", MessageType::TRACKER_LIST}, {"trackers", std::move(names)}};
}

void RemoteTrackerServer::_broadcast_tracker_list() { _send_to_authorised(encode_line(_tracker_list_message())); }

void RemoteTrackerServer::_send_tracker_list(const ClientPtr& client) { _send_client(client, _tracker_list_message()); }

void RemoteTrackerServer::_release_client_locks(const std::string& client_id)
{
    bool released = false;
    {
        std::lock_guard g(_snapshot_lock);
        Value kept = Value::object();
        for (const auto& [tracker, holder] : _tracker_locks.items()) {
            // A client can be the holder of several entries, so the whole map is filtered rather
            // than one key erased.
            if (holder == client_id)
                released = true;
            else
                kept[tracker] = holder;
        }
        _tracker_locks = std::move(kept);
    }
    // Done after _snapshot_lock is released, and only if something was freed, so a client without
    // a lock leaves without causing a push.
    if (released)
        broadcast_server_state();
}

// Returns the selected tracker only if this client also holds its lock, else an empty string. Both
// are needed because pruning and a refused selection can take either away between two requests;
// moves and rises go through this check.
std::string RemoteTrackerServer::_held_tracker(const ClientPtr& client) const
{
    std::string tracker;
    {
        std::lock_guard g(_clients_lock);
        tracker = loose::strip_copy(client->tracker);
    }
    if (tracker.empty())
        return {};
    std::lock_guard g(_snapshot_lock);
    const auto it = _tracker_locks.find(tracker);
    return it != _tracker_locks.end() && *it == client->id ? tracker : std::string();
}

// ---------------------------------------------------------------- sending

void RemoteTrackerServer::_send_client(const ClientPtr& client, const Value& msg)
{
    // Encoded before any lock: a message without a JSON form fails its caller.
    _send_line(client, encode_line(msg));
}

// The list is copied so that _clients_lock is not held while sending. The caller has encoded the
// line once for all recipients.
void RemoteTrackerServer::_send_to_authorised(const std::string& line)
{
    std::vector<ClientPtr> copy;
    {
        std::lock_guard g(_clients_lock);
        copy = _clients;
    }
    for (const auto& c : copy)
        if (c->auth_ok)
            _send_line(c, line);
}

// May be called from any thread and never blocks. It tries the kernel first, queues the rest and
// leaves the queue to the network thread. Failures are not returned: the session is marked dropped
// and closed by that thread.
void RemoteTrackerServer::_send_line(const ClientPtr& client, const std::string& line)
{
    std::lock_guard g(client->send_lock);
    if (client->dropped || !client->fd)
        return;
    std::size_t sent = 0;
    // A direct send is allowed only when nothing is queued; otherwise this line would overtake
    // older ones or land in the middle of a half-sent line.
    if (client->out.empty()) {
        const auto n = ::send(client->fd.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            logger().log_error(bl::log::Level::Debug, std::make_exception_ptr(os_error("send")),
                               "Failed to send message to client");
            client->dropped = true;
            client->wake->signal();
            return;
        }
        // A full socket buffer counts as 0 bytes sent. If 60 of 100 bytes were taken, the last 40
        // are queued below and the peer still receives one whole line.
        sent = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (sent == line.size())
            return;
    }
    client->out.append(line, sent, std::string::npos);
    // A peer that stops reading must not make the server's memory grow without end, so a queue
    // over the limit ends the session.
    if (client->out.size() > _limits.max_queued_bytes) {
        logger().warning("Remote client %s is not reading; dropping it", client->id);
        client->dropped = true;
    }
    // The network thread may be in a poll that was not watching this socket for writing; the
    // signal makes it rebuild its list with POLLOUT, or notice the drop.
    client->wake->signal();
}

// ---------------------------------------------------------------- the network thread

void RemoteTrackerServer::_loop(Run& run)
{
    std::vector<pollfd> fds;
    while (!run.stop) {
        // The poll list is rebuilt each round with a fixed layout: the wake-up at 0, the listener
        // at 1 and session i at i + 2. The code below relies on those offsets.
        fds.clear();
        fds.push_back({run.wake->fd(), POLLIN, 0});
        fds.push_back({run.listen.get(), POLLIN, 0});
        auto timeout = std::chrono::milliseconds(500);
        const auto now = Clock::now();
        for (const auto& c : run.sessions) {
            short events = POLLIN;
            {
                std::lock_guard g(c->send_lock);
                // POLLOUT is asked for only while something is queued, as an idle socket is nearly
                // always writable and poll would return at once every time.
                if (!c->out.empty())
                    events |= POLLOUT;
            }
            fds.push_back({c->fd.get(), events, 0});
            // Sleeps no longer than the nearest hello deadline. The cast cuts off fractions, so 1
            // ms is added: with 0.4 ms left the wait is 1 ms, not 0, which would spin until the
            // deadline.
            if (c->hello_deadline)
                timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::max(Clock::duration::zero(), *c->hello_deadline - now)) +
                                                std::chrono::milliseconds(1));
        }
        // An interrupted poll falls through harmlessly, since the entries were created with
        // revents 0. Other errors pause briefly so that a lasting failure does not keep a core
        // busy.
        if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR) {
            logger().log_error(bl::log::Level::Error, std::make_exception_ptr(os_error("poll")),
                               "Remote server poll failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (fds[0].revents) {
            std::uint64_t drain[8];
            // Emptied before the work is looked at, so a signal that comes during this turn stays
            // readable and brings on another one.
            while (::read(run.wake->fd(), drain, sizeof drain) > 0) {
            }
        }
        if (run.stop)
            break;
        if (fds[1].revents & POLLIN)
            _accept(run);
        // The sessions as polled; the ones accepted just now wait for the next round.
        const std::size_t polled = fds.size() - 2;
        // A copy, because _close_session erases from run.sessions while this loop runs. New
        // sessions were added at the end, so the first `polled` entries still match the poll
        // results.
        std::vector<ClientPtr> round(run.sessions.begin(), run.sessions.begin() + static_cast<long>(polled));
        for (std::size_t i = 0; i < round.size(); ++i) {
            const ClientPtr& c = round[i];
            const short rev = fds[i + 2].revents;
            bool dropped = false;
            {
                std::lock_guard g(c->send_lock);
                // Sends as much of the queue as the kernel takes now; the remainder stays at the
                // front for the next POLLOUT.
                if ((rev & POLLOUT) && !c->dropped && !c->out.empty()) {
                    const auto n = ::send(c->fd.get(), c->out.data(), c->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0)
                        c->out.erase(0, static_cast<std::size_t>(n));
                    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                        c->dropped = true;
                }
                // Read under the lock and acted on after it is released, because _close_session
                // locks the same mutex again.
                dropped = c->dropped;
            }
            if (dropped) {
                _close_session(run, c);
                continue;
            }
            // Hang-ups and errors also go to _read: recv then reports the end or the error, and
            // complete lines that arrived before it are still handled.
            if (rev & (POLLIN | POLLHUP | POLLERR)) {
                _read(run, c);
                continue;
            }
            if (c->hello_deadline && !c->auth_ok && Clock::now() >= *c->hello_deadline) {
                logger().info("Remote client %s did not authenticate in time", c->id);
                _close_session(run, c);
            }
        }
        // After this turn's requests, so that a selection's state goes out in the same turn.
        _send_pending_state();
    }
    // The run ends: every session with it, without telling the others about each lock freed.
    while (!run.sessions.empty()) {
        const ClientPtr last = run.sessions.back();  // a copy: closing erases the entry
        _close_session(run, last);
    }
}

void RemoteTrackerServer::_accept(Run& run)
{
    // Takes every waiting connection in one go and returns when accept4 has none left or fails.
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        UniqueFd fd(
            ::accept4(run.listen.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd)
            return;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        const int port = ntohs(peer.sin_port);
        // Admission and registration happen here, one connection after the other: the count is exact.
        if (_is_at_capacity()) {
            emit log(QStringLiteral("Remote client rejected (limit reached): %1:%2").arg(text).arg(port));
            // The refused peer gets its answer on the bare socket, as no Client exists for it.
            // Shutting down the write side and draining the input before the close gives that line
            // its chance to arrive.
            const std::string line =
                encode_line(Value{{"type", MessageType::ERROR}, {"message", "Max client limit reached."}});
            if (::send(fd.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
                logger().log_error(bl::log::Level::Debug, std::make_exception_ptr(os_error("send")),
                                   "Failed to send rejection message to client");
            ::shutdown(fd.get(), SHUT_WR);
            drain_input(fd.get());
            if (const int err = fd.close(); err != 0)
                logger().log_error(bl::log::Level::Debug, std::make_exception_ptr(os_error("close", err)),
                                   "Failed to close rejected client connection");
            continue;
        }
        // A failure while setting up one connection is logged and the loop goes on with the next.
        try {
            _open_session(run, std::move(fd), text, port);
        } catch (...) {
            logger().log_error(bl::log::Level::Debug, std::current_exception(), "Client set-up failed for %s:%d", text,
                               port);
        }
    }
}

// Registers the connection in both lists: _clients, which other threads read under the lock, and
// run.sessions, which drives polling. Then it sends the greeting.
void RemoteTrackerServer::_open_session(Run& run, UniqueFd fd, const std::string& host, int port)
{
    // Messages are short lines; without TCP_NODELAY the kernel could hold a small one back to
    // combine it with later data.
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<Client>();
    c->id = host + ":" + std::to_string(port);
    c->host = host;
    c->wake = run.wake;
    c->fd = std::move(fd);
    // Without a password the client is authorised from the start and needs no hello. Otherwise it
    // has until the deadline, which _loop enforces.
    c->auth_ok = !password_required();
    if (!c->auth_ok)
        c->hello_deadline = Clock::now() + _limits.hello_deadline;
    std::size_t count = 0;
    {
        std::lock_guard g(_clients_lock);
        // Ids name lock owners and subscribers, so they must be unique; an entry left under the
        // same host and port makes way for the new connection.
        std::erase_if(_clients, [&](const auto& other) { return other->id == c->id; });
        _clients.push_back(c);
        count = _clients.size();
    }
    run.sessions.push_back(c);
    emit client_count_changed(static_cast<int>(count));
    try {
        // Everyone is greeted, but trackers and state go only to authorised clients. The others
        // receive them from _handle_hello once they are let in.
        _send_client(c, make_hello_message("server"));
        if (c->auth_ok) {
            _send_tracker_list(c);
            _send_client(c, build_server_state_message());
        }
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "Client loop error for %s", c->id);
        std::lock_guard g(c->send_lock);
        // Only marked here, since the session is already registered; the loop closes it and undoes
        // that registration in one place.
        c->dropped = true;
    }
    logger().info("Remote client connected: %s", c->id);
    emit log(QStringLiteral("Remote client connected: ") + q(c->id));
}

// Takes in what the socket has, then handles each complete line in order. An unfinished line stays
// in c->in for the next call.
void RemoteTrackerServer::_read(Run& run, const ClientPtr& c)
{
    char buffer[16384];
    bool eof = false;
    for (;;) {
        const auto n = ::recv(c->fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            c->in.append(buffer, static_cast<std::size_t>(n));
            // Stops reading once more than a line and a buffer is stored, so one busy peer cannot
            // hold the thread here. What is left stays in the kernel and poll reports it again.
            if (c->in.size() > _limits.max_line_bytes + sizeof buffer)
                break;
            continue;
        }
        if (n == 0) {
            logger().debug("Client %s closed connection (EOF)", c->id);
            // Noted but not acted on yet, so that complete lines sent just before the peer closed
            // are still carried out.
            eof = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            logger().log_error(bl::log::Level::Debug, std::make_exception_ptr(os_error("recv")),
                               "Client loop error for %s", c->id);
            eof = true;
        }
        break;
    }
    try {
        std::size_t start = 0;
        for (;;) {
            const auto nl = c->in.find('\n', start);
            if (nl == std::string::npos)
                break;
            // A view into c->in, which therefore must not change until the line is dealt with.
            // Handled lines are cut off together at the end, not one by one.
            const std::string_view line(c->in.data() + start, nl - start);
            start = nl + 1;
            if (line.size() > _limits.max_line_bytes) {
                logger().warning("Remote client %s sent a line over %d bytes; dropping it", c->id,
                                 static_cast<long long>(_limits.max_line_bytes));
                c->in.clear();
                _close_session(run, c);
                return;
            }
            const auto msg = decode_line(line);
            // A line that does not decode is skipped without an answer and the session goes on.
            if (!msg)
                continue;
            // False means the session has to end. The error reply was sent or queued by then, and
            // _close_session makes a last attempt at queued lines.
            if (!_handle_client_message(c, *msg)) {
                c->in.clear();
                _close_session(run, c);
                return;
            }
            // The session may have been dropped meanwhile, by a failed send in the handler or by
            // set_security on another thread; the remaining lines must then not be carried out.
            bool dropped = false;
            {
                std::lock_guard g(c->send_lock);
                dropped = c->dropped;
            }
            if (dropped) {
                _close_session(run, c);
                return;
            }
        }
        c->in.erase(0, start);
    } catch (...) {
        // Also the way out for a hello whose protocol_version is unreadable: the DataError ends
        // the session here with no reply.
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "Client loop error for %s", c->id);
        _close_session(run, c);
        return;
    }
    // The check in the loop covers finished lines; this one stops a peer that keeps sending
    // without a newline.
    if (c->in.size() > _limits.max_line_bytes) {
        logger().warning("Remote client %s sent a line over %d bytes; dropping it", c->id,
                         static_cast<long long>(_limits.max_line_bytes));
        _close_session(run, c);
        return;
    }
    if (eof)
        _close_session(run, c);
}

// Runs on the network thread and undoes all a session had: socket, registration, tracker locks and
// video subscriptions. The reference must not point into run.sessions, because that entry is
// erased first.
void RemoteTrackerServer::_close_session(Run& run, const ClientPtr& c)
{
    const auto it = std::find(run.sessions.begin(), run.sessions.end(), c);
    // A session that is no longer listed has been closed already, so a second call does nothing.
    if (it == run.sessions.end())
        return;
    run.sessions.erase(it);
    {
        std::lock_guard g(c->send_lock);
        // Set under send_lock together with emptying `fd`, so a thread in _send_line either
        // finishes before this or finds the session dropped; it cannot write to a descriptor
        // number that has been reused.
        c->dropped = true;
        if (c->fd) {
            // The last lines (an error before closing) go out before the FIN, as far as the
            // kernel takes them now.
            if (!c->out.empty())
                (void)::send(c->fd.get(), c->out.data(), c->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            c->out.clear();
            ::shutdown(c->fd.get(), SHUT_WR);
            drain_input(c->fd.get());
            c->fd.reset();
        }
    }
    std::size_t count = 0;
    {
        std::lock_guard g(_clients_lock);
        std::erase(_clients, c);
        count = _clients.size();
    }
    if (!run.stop) {
        // Caught so that the subscriptions and signals below are still dealt with if freeing the
        // locks fails.
        try {
            _release_client_locks(c->id);
        } catch (...) {
            logger().log_error(bl::log::Level::Debug, std::current_exception(), "Client loop error for %s", c->id);
        }
    } else {
        // The same filtering as in _release_client_locks, but without the push, since the
        // remaining sessions are about to be closed too.
        std::lock_guard g(_snapshot_lock);
        Value kept = Value::object();
        for (const auto& [tracker, holder] : _tracker_locks.items())
            if (holder != c->id)
                kept[tracker] = holder;
        _tracker_locks = std::move(kept);
    }
    _clear_client_video_subscriptions(c->id);
    emit client_count_changed(static_cast<int>(count));
    logger().info("Remote client disconnected: %s", c->id);
    emit log(QStringLiteral("Remote client disconnected: ") + q(c->id));
}

// ---------------------------------------------------------------- requests

bool RemoteTrackerServer::_handle_client_message(const ClientPtr& c, const Value& msg)
{
    const std::string kind = request_kind(msg);
    // Hello is looked at before authorisation, being the way to get it. An authorised client may
    // send it again, and one that is refused then ends the session as well.
    if (kind == MessageType::HELLO)
        return _handle_hello(c, msg);
    if (!c->auth_ok) {
        _send_client(c, error_message(ErrorCode::AUTH_REQUIRED, "Authentication required."));
        return false;
    }
    if (kind == MessageType::LIST_TRACKERS) {
        _send_tracker_list(c);
        _send_client(c, build_server_state_message());
    } else if (kind == MessageType::SELECT_TRACKER) {
        _handle_select(c, msg);
    } else if (kind == MessageType::TRACKER_MOVE) {
        _handle_move(c, msg);
    } else if (kind == MessageType::TRACKER_RISE) {
        _handle_rise(c, msg);
    } else if (kind == MessageType::VIDEO_SUBSCRIBE) {
        _handle_video_subscribe(c, msg);
    } else {
        // An unknown type from an authorised client gets an error but keeps the session open.
        _send_client(c, error_message(nullptr, "Unknown message type: " + kind));
    }
    return true;
}

// Checks protocol, then application version, then password, and answers the first failure with an
// error that ends the session. On success the reply order is acknowledgement, tracker list, state.
bool RemoteTrackerServer::_handle_hello(const ClientPtr& c, const Value& msg)
{
    const Value& version = member(msg, "protocol_version");
    // A client that names no protocol version is let through; only a stated one has to match. The
    // same goes for app_version below.
    if (!version.is_null()) {
        const auto v = loose::to_int(version);
        if (!v)
            throw DataError("protocol_version does not read as a whole number: " + loose::repr(version));
        if (*v != PROTOCOL_VERSION) {
            _send_client(c, error_message(ErrorCode::PROTOCOL_MISMATCH,
                                          "Protocol version mismatch: server=" + std::to_string(PROTOCOL_VERSION) +
                                              ", client=" + loose::text_form(version)));
            return false;
        }
    }
    const Value& app = member(msg, "app_version");
    const std::string app_version = loose::truthy(app) ? loose::text_form(app) : std::string();
    if (!app_version.empty() && !app_versions_compatible(app_version, APP_VERSION)) {
        _send_client(c, error_message(ErrorCode::VERSION_MISMATCH, version_mismatch_message(APP_VERSION, app_version)));
        emit log(QStringLiteral("Remote client rejected (version mismatch): server=%1 client=%2")
                     .arg(APP_VERSION, q(app_version)));
        return false;
    }
    const Value& pw = member(msg, "password");
    const std::string password = pw.is_null() ? std::string() : loose::text_form(pw);
    const auto now = Clock::now();
    auto failed = _auth_failures.find(c->host);
    // Failures are kept by host without the port, so reconnecting does not shorten the pause.
    // While it lasts even the right password is refused, and such attempts do not lengthen it.
    const bool backing_off = password_required() && failed != _auth_failures.end() && now < failed->second.second;
    if (backing_off || !_check_password(password)) {
        // A peer guessing passwords gets ever longer pauses in which nothing it sends is checked.
        if (!backing_off) {
            auto& [count, until] = _auth_failures[c->host];
            ++count;
            // The pause doubles with each failure: 1, 2, 4, 8 times auth_backoff for the first
            // four, up to max_auth_backoff. Capping the exponent at 20 keeps the shift and the
            // product from growing without limit.
            const auto pause =
                std::min<std::chrono::milliseconds>(_limits.max_auth_backoff,
                                                    _limits.auth_backoff * (1LL << std::min(count - 1, 20)));
            until = now + pause;
        }
        std::string why = "Invalid remote password.";
        if (backing_off) {
            // Unchecked, so the operator must not read that a right password is wrong.
            const auto left = std::chrono::ceil<std::chrono::seconds>(failed->second.second - now);
            // Rounded up, so 1.2 s left is shown as 2 s and a client that waits as told does not
            // come back too early.
            why = "Too many failed password attempts; try again in " + std::to_string(left.count()) + " s.";
        }
        _send_client(c, error_message(ErrorCode::AUTH_FAILED, why));
        emit log(QStringLiteral("Remote client auth failed: ") + q(c->id));
        return false;
    }
    // One success forgets the host's earlier failures, so a later typing error starts again at the
    // shortest pause.
    _auth_failures.erase(c->host);
    c->auth_ok = true;
    c->hello_deadline.reset();
    const Value& op = member(msg, "operator_name");
    if (const std::string name = loose::strip_copy(loose::truthy(op) ? loose::text_form(op) : std::string());
        !name.empty()) {
        std::lock_guard g(_clients_lock);
        c->operator_name = name;
    }
    _send_client(c, ack("hello"));
    _send_tracker_list(c);
    _send_client(c, build_server_state_message());
    return true;
}

// Moves the client's lock from its previous tracker to the requested one; a blank or missing name
// just gives up the selection. An unknown name is refused before anything changes.
void RemoteTrackerServer::_handle_select(const ClientPtr& c, const Value& msg)
{
    const Value& t = member(msg, "tracker");
    const std::string requested = t.is_null() ? std::string() : loose::strip_copy(loose::text_form(t));
    if (!requested.empty()) {
        const auto names = trackers();
        if (std::find(names.begin(), names.end(), requested) == names.end()) {
            _send_client(c, error_message(ErrorCode::UNKNOWN_TRACKER, "Unknown tracker"));
            return;
        }
    }
    std::string previous;
    {
        std::lock_guard g(_clients_lock);
        previous = loose::strip_copy(c->tracker);
    }
    std::string holder;
    {
        std::lock_guard g(_snapshot_lock);
        // The lock is erased only if this client is still its holder. Choosing the same tracker
        // again skips this step and simply keeps the lock.
        if (!previous.empty() && previous != requested)
            if (const auto it = _tracker_locks.find(previous); it != _tracker_locks.end() && *it == c->id)
                _tracker_locks.erase(it);
        // Looking for a holder and taking the lock happen under one hold of _snapshot_lock, so a
        // tracker cannot end up with two holders.
        if (!requested.empty()) {
            const auto it = _tracker_locks.find(requested);
            if (it != _tracker_locks.end() && *it != c->id)
                holder = it->get<std::string>();
            else
                _tracker_locks[requested] = c->id;
        }
    }
    if (!holder.empty()) {
        std::string name = holder;
        {
            std::lock_guard g(_clients_lock);
            const auto it =
                std::find_if(_clients.begin(), _clients.end(), [&](const auto& o) { return o->id == holder; });
            if (it != _clients.end() && !(*it)->operator_name.empty())
                name = (*it)->operator_name;
            // The previous tracker's lock is gone: the selection goes with it, so its moves stop.
            c->tracker.clear();
        }
        _send_client(c, error_message(ErrorCode::TRACKER_LOCKED, "Locked by " + name));
        return;
    }
    {
        std::lock_guard g(_clients_lock);
        c->tracker = requested;
    }
    _send_client(c, ack("tracker:" + requested));
    // Only sets the flag; _loop sends the push at the end of this same turn, after the
    // acknowledgement above.
    broadcast_server_state();
}

void RemoteTrackerServer::_handle_move(const ClientPtr& c, const Value& msg)
{
    const std::string tracker = _held_tracker(c);
    if (tracker.empty()) {
        _send_client(c, error_message(nullptr, "No tracker selected"));
        return;
    }
    const auto read = [&](const char* key) -> std::optional<double> {
        // A missing coordinate means the middle, 0.5. Readable ones are limited to 0..1, so 1.7
        // becomes 1.0 and -0.2 becomes 0.0.
        if (!msg.contains(key))
            return 0.5;
        const auto v = loose::to_float(msg[key]);
        // Infinity and NaN are refused here, before the limits: min and max would turn an infinite
        // value into an edge position.
        if (!v || !std::isfinite(*v))
            return std::nullopt;
        return std::max(0.0, std::min(1.0, *v));
    };
    const auto nx = read("nx");
    const auto ny = read("ny");
    if (!nx || !ny) {
        logger().error("Invalid coordinates in TRACKER_MOVE from %s", c->id);
        _send_client(c, error_message(nullptr, "Invalid coordinates"));
        return;
    }
    _file_move(c->id, tracker, *nx, *ny);
}

void RemoteTrackerServer::_handle_rise(const ClientPtr& c, const Value& msg)
{
    const std::string tracker = _held_tracker(c);
    if (tracker.empty()) {
        _send_client(c, error_message(nullptr, "No tracker selected"));
        return;
    }
    // A missing delta counts as 0, while one that is present but unreadable is an error.
    const auto delta = msg.contains("delta") ? loose::to_int(msg["delta"]) : std::optional<std::int64_t>(0);
    if (!delta) {
        logger().error("Invalid delta in TRACKER_RISE from %s", c->id);
        _send_client(c, error_message(nullptr, "Invalid delta"));
        return;
    }
    _file_rise(c->id, tracker, *delta);
}

// ---------------------------------------------------------------- the mailbox

RemoteTrackerServer::PendingTracker* RemoteTrackerServer::_pending_slot(const std::string& tracker)
{
    // The caller must hold _pending_lock and use the pointer only while holding it, since adding
    // or draining trackers moves the elements.
    if (const auto it = _pending_index.find(tracker); it != _pending_index.end())
        return &_pending[it->second];
    // The limit stops new trackers only; one that already waits keeps its slot and goes on taking
    // events. Callers log and drop the event on null.
    if (_pending.size() >= _limits.max_pending_trackers)
        return nullptr;
    // The size before the push is the index the new element will get: with two waiting, the third
    // is stored at 2.
    _pending_index.emplace(tracker, _pending.size());
    _pending.push_back(PendingTracker{tracker, {}, 0, false});
    return &_pending.back();
}

void RemoteTrackerServer::_file_move(const std::string& client_id, const std::string& tracker, double nx, double ny)
{
    bool post = false;
    {
        std::lock_guard g(_pending_lock);
        PendingTracker* slot = _pending_slot(tracker);
        if (!slot) {
            logger().warning("Remote move for %s refused: too many trackers waiting", tracker);
            return;
        }
        PendingEvent move{client_id, std::nullopt, nx, ny};
        // Only the latest of moves in a row counts; a rise between them keeps both sides.
        if (!slot->events.empty() && !slot->events.back().rise)
            slot->events.back() = std::move(move);
        else
            slot->events.push_back(std::move(move));
        // Only the event that finds no drain posted posts one, and it does so after the lock is
        // released.
        post = !std::exchange(_drain_posted, true);
    }
    if (post)
        _post_drain();
}

void RemoteTrackerServer::_file_rise(const std::string& client_id, const std::string& tracker, std::int64_t delta)
{
    bool post = false;
    bool merging = false;
    {
        std::lock_guard g(_pending_lock);
        PendingTracker* slot = _pending_slot(tracker);
        if (!slot) {
            logger().warning("Remote rise for %s refused: too many trackers waiting", tracker);
            return;
        }
        // At least one rise is always allowed to wait, even with a limit of 0; the merging below
        // depends on there being one.
        if (slot->rises < std::max<std::size_t>(1, _limits.max_pending_rises)) {
            slot->events.push_back(PendingEvent{client_id, delta, 0.0, 0.0});
            ++slot->rises;
        } else {
            // A backlog the application cannot catch up with: the newest waiting rise takes this one
            // in. It is the last event or the one before (moves never stand two in a row).
            auto newest = std::prev(slot->events.end());
            if (!newest->rise)
                --newest;
            const std::int64_t sum = *newest->rise;
            // Adds without overflow by stopping at the ends of the 64-bit range: a sum of
            // INT64_MAX - 2 plus 5 stays at INT64_MAX. No rise is lost otherwise: with a limit of
            // 3, four rises of +1 wait as 1, 1, 2.
            newest->rise = delta > 0 ? (sum > INT64_MAX - delta ? INT64_MAX : sum + delta)
                                     : (sum < INT64_MIN - delta ? INT64_MIN : sum + delta);
            // The summed rise is reported under the client that sent the latest part.
            newest->client_id = client_id;
            // Warns once for as long as this slot exists, not for each merged rise.
            merging = !std::exchange(slot->merge_logged, true);
        }
        post = !std::exchange(_drain_posted, true);
    }
    if (merging)
        logger().warning("Remote rises for %s come faster than they are applied; the newest are summed", tracker);
    if (post)
        _post_drain();
}

// Queued to the thread this object lives in, so _drain_pending and the signals it emits run there
// and not on the network thread.
void RemoteTrackerServer::_post_drain()
{
    // One wake-up for however many lines come before the drain runs.
    QMetaObject::invokeMethod(
        this, [this] { _drain_pending(); }, Qt::QueuedConnection);
}

void RemoteTrackerServer::_drain_pending()
{
    // A few events per tracker this turn; what is left waits, in order, for the next one.
    std::vector<PendingTracker> taken;
    bool more = false;
    {
        std::lock_guard g(_pending_lock);
        const auto per_turn = static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, _limits.max_events_per_drain));
        std::vector<PendingTracker> left;
        for (auto& p : _pending) {
            // A tracker with few enough events is taken whole. Otherwise the oldest go now: with
            // five waiting and a limit of two, two are taken and three stay in order.
            if (static_cast<std::ptrdiff_t>(p.events.size()) <= per_turn) {
                taken.push_back(std::move(p));
                continue;
            }
            const auto cut = p.events.begin() + per_turn;
            PendingTracker now{
                p.tracker, {std::make_move_iterator(p.events.begin()), std::make_move_iterator(cut)}, 0, false};
            p.events.erase(p.events.begin(), cut);
            // The count must match what is left in `events`; if it stayed too high, _file_rise
            // would start merging while there was still room.
            p.rises -= static_cast<std::size_t>(
                std::count_if(now.events.begin(), now.events.end(), [](const auto& e) { return e.rise.has_value(); }));
            taken.push_back(std::move(now));
            left.push_back(std::move(p));
        }
        _pending = std::move(left);
        // The positions in _pending have shifted, so the index is built anew before the lock is
        // released.
        _pending_index.clear();
        for (std::size_t i = 0; i < _pending.size(); ++i)
            _pending_index.emplace(_pending[i].tracker, i);
        more = !_pending.empty();
        // Stays true if something is left, because the next drain is posted right below and a new
        // event must not post a second one.
        _drain_posted = more;
    }
    if (more)
        _post_drain();
    // Emitted without the lock, so handlers may take their time or call back into this object
    // while the network thread keeps filing events.
    for (const auto& p : taken) {
        for (const auto& e : p.events) {
            // Caught per event, so one failing handler does not cost the events behind it.
            try {
                if (e.rise)
                    emit tracker_rise_received(q(e.client_id), q(p.tracker),
                                               static_cast<int>(std::clamp<std::int64_t>(*e.rise, INT_MIN, INT_MAX)));
                else
                    emit tracker_move_received(q(e.client_id), q(p.tracker), e.nx, e.ny);
            } catch (...) {
                logger().log_error(bl::log::Level::Error, std::current_exception(), "Remote move of %s not applied",
                                   p.tracker);
            }
        }
    }
}

void RemoteTrackerServer::_handle_video_subscribe(const ClientPtr& c, const Value& msg)
{
    // A request without "enabled" is taken as a wish to subscribe, but without a port, or with an
    // unreadable one, it ends up as port 0, which switches the zone's video off.
    const bool enabled = msg.contains("enabled") ? loose::truthy(msg["enabled"]) : true;
    auto port = msg.contains("udp_port") ? loose::to_int(msg["udp_port"]) : std::optional<std::int64_t>(0);
    if (!port) {
        logger().debug("Could not parse udp_port, using 0");
        port = 0;
    }
    // Done before the range check, so switching off works whatever port the message carries.
    if (!enabled)
        port = 0;
    if (*port < 0 || *port > 65535) {
        _send_client(c, error_message(nullptr, "Invalid UDP port"));
        return;
    }
    const Value& z = member(msg, "zone_id");
    // The zone comes from the message, else from the client's active zone; if both are blank,
    // _set_video_subscriber uses "zone_0".
    const std::string zone = loose::strip_copy(loose::truthy(z) ? loose::text_form(z) : c->active_zone);
    c->video_udp_port = *port;
    // The destination host is the address of the connection itself; the message chooses only the
    // port, so a client cannot direct the stream at another machine.
    _set_video_subscriber(c->id, loose::strip_copy(c->host), *port, zone);
    _send_client(c, ack(*port > 0 ? "video:" + std::to_string(*port) : std::string("video:off")));
}

}  // namespace bl::remote
