/*
 * Runs a worker process from a thread loop and turns what it sends into published frames, status
 * texts and runtime events. Each full cycle reads the configuration, makes sure a worker lives,
 * pushes the configuration if its hash was not yet sent, drains the status queue, checks the
 * start-up deadline and the silence watch, then polls for one frame. The frame block is made once
 * and outlives the workers that use it. Callers steer the loop through the stored configuration
 * and the running flag, while the start-up fields belong to the loop.
 */
#include "video/rtsp/rtsp_receiver.h"

#include "core/log.h"
#include "core/loose.h"
#include "video/config_text.h"
#include "video/rtsp/rtsp_worker.h"
#include "video/stream/frame_drainer.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>

namespace bl::video {

namespace {

log::Logger& logger() { return log::get_logger("video.rtsp"); }

// Seconds between polls of the queues and the block. The longer pause below serves while a
// terminal failure is latched and only a stop or a new configuration matters.
constexpr double CYCLE_SLEEP = 0.003;
constexpr double LATCHED_SLEEP = 0.01;

// The fallback stands in for an absent key only; a key present with null yields null.
json::Value member_or(const json::Value& map, const char* key, json::Value fallback)
{
    const auto it = map.find(key);
    return it == map.end() ? fallback : *it;
}

// The search is case-sensitive, so callers pass lowered text and lower-case words.
bool contains_any(const std::string& haystack, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (haystack.find(w) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Members are destroyed in reverse order, so poll, built on the channel's lock and queue, goes
// before started.
struct RTSPReceiverThread::Worker {
    StartedWorker started;
    std::optional<FramePoll> poll;
    WorkerChannel& ch() { return *started.channel; }
    WorkerProcess& proc() { return *started.proc; }
};

WorkerLaunch rtsp_worker_launch() { return WorkerLaunch{"", RTSP_WORKER_NAME}; }

bool rtsp_is_available() { return stream_decoding_available("rtsp"); }

// Defaults are filled in before hashing, so an absent transport and "udp" count as the same
// configuration. A different _connect_generation alone changes the hash, which lifts a latched
// failure even when the URL stays the same.
std::string RTSPReceiverThread::_cfg_hash(const json::Value& cfg)
{
    const json::Value rtsp = config_section(cfg, "rtsp");
    const json::Value key =
        json::Value::array({member_or(rtsp, "url", ""), member_or(rtsp, "transport", "udp"),
                            member_or(rtsp, "low_latency", true), member_or(rtsp, "_connect_generation", 0)});
    const std::string text = json::dump(key, json::signature_form());
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

// The first matching group wins: a text holding both "unauthorized" and "timeout" is titled an
// authentication failure. Matching uses the lowered copy, while the details keep their original
// case.
std::string RTSPReceiverThread::_format_terminal_startup_failure(const std::string& detail)
{
    const std::string trimmed = loose::strip_copy(detail);
    const std::string low = loose::lower(trimmed);
    std::string title = "RTSP stream could not be opened.";
    if (contains_any(low, {"401 unauthorized", "authorization failed", "unauthorized"}))
        title = "RTSP authentication failed.";
    else if (contains_any(low, {"timed out", "timeout"}))
        title = "RTSP connection timed out.";
    else if (contains_any(low, {"connection refused", "refused"}))
        title = "RTSP connection was refused.";
    return trimmed.empty() ? title : title + "\n\nDetails: " + trimmed;
}

RTSPReceiverThread::RTSPReceiverThread(QObject* parent, WorkerLaunch launch, Clock& clock)
    : VideoReceiver(parent), launch_(std::move(launch)), clock_(clock)
{}

RTSPReceiverThread::~RTSPReceiverThread()
{
    stop();
    wait();  // bounded: a cycle's worker stop waits at most 2.2 s
}

void RTSPReceiverThread::set_config(const json::Value& cfg) { _cfg.store(cfg); }

void RTSPReceiverThread::stop(bool wait)
{
    _running.stop();
    // The parameter hides the method of the same name, hence the qualified call. When the limit
    // runs out, the thread may still be running.
    if (wait && isRunning())
        QThread::wait(RTSP_STOP_WAIT_MS);
}

// The deadline is a point on the clock: an attempt begun at 100 ends at 110 unless an event or a
// frame clears it first.
void RTSPReceiverThread::_begin_startup_attempt()
{
    _startup_phase = "connecting";
    _startup_deadline = clock_.now() + RTSP_INITIAL_CONNECT_TIMEOUT_SECS;
    _terminal_startup_failure = false;
    _restart_expected = false;
}

// Reached from startup_connected and from each published frame, as either proves the connection.
// Once _has_started_stream is set, a later worker death is reported as a reconnect.
void RTSPReceiverThread::_mark_running()
{
    _startup_phase = "running";
    _startup_deadline.reset();
    _terminal_startup_failure = false;
    _has_started_stream = true;
    _restart_expected = false;
    pacer_.reset();
}

// Also lifts a latched failure, so workers may start again. _has_started_stream is left alone; the
// caller clears it where that is wanted.
void RTSPReceiverThread::_mark_idle()
{
    _startup_phase = "idle";
    _startup_deadline.reset();
    _terminal_startup_failure = false;
    _restart_expected = false;
}

// Latches the failure: run_loop starts no worker while the flag stands. A live worker is not
// stopped here; run_loop does that with forget_worker.
void RTSPReceiverThread::_set_terminal_startup_failure(const std::string& message)
{
    _startup_phase = "idle";
    _startup_deadline.reset();
    _terminal_startup_failure = true;
    _has_started_stream = false;
    _restart_expected = false;
    _emit_runtime_event(json::Value{{"kind", "startup_failed"}, {"message", message}});
    _set_status(QString::fromStdString(message));
}

void RTSPReceiverThread::run()
{
    run_receiver_body(
        _running, logger(), "RTSP", [&] { run_loop(); },
        [&](const std::string& text) { _set_status(QString::fromStdString(text)); });
}

void RTSPReceiverThread::forget_worker(std::optional<Worker>& w)
{
    if (!w)
        return;
    // The stop needs the process and its control queue, so it comes before the reset that gives
    // them up.
    _stop_worker(&w->proc(), &w->ch().ctrl_q(), RTSP_STOP_TIMINGS, "video.rtsp");
    w.reset();
}

bool RTSPReceiverThread::drain_status(Worker& w)
{
    return drain_items(w.ch().status_q(), w.started.refused, logger(), "RTSP", [&](const json::Value& raw) {
        // Any item counts as a sign of life for the silence watch, even one of an unknown kind.
        watch_.heard(clock_.now());
        // An item that is not an object is taken as a plain status message; a falsy one gives an
        // empty text.
        json::Value item = raw.is_object() ? raw
                                           : json::Value{{"kind", "status"},
                                                         {"message", loose::truthy(raw) ? loose::text_form(raw) : ""}};
        const std::string kind = loose::member_text(item, "kind", "status");
        const auto it = item.find("message");
        const std::string status = it != item.end() && loose::truthy(*it) ? loose::text_form(*it) : "";
        if (kind == "startup_connected") {
            _mark_running();
            _emit_runtime_event(json::Value{{"kind", kind}, {"message", status}});
        } else if (kind == "startup_failed") {
            // Leaves before the shared status line below, which would replace the formatted text
            // with the raw message.
            _set_terminal_startup_failure(_format_terminal_startup_failure(status));
            return false;
        } else if (kind == "reconnect_failed" || kind == "stream_lost" || kind == "reconnect_attempt") {
            _startup_phase = "reconnecting";
            _startup_deadline.reset();
            _restart_expected = false;
            _emit_runtime_event(json::Value{{"kind", kind}, {"message", status}});
        } else if (kind == "worker_restart_requested") {
            // Before the first stream the phase stays as it is but the deadline goes, so the
            // replacement's configuration push begins a fresh attempt with a full 10 seconds.
            if (_has_started_stream)
                _startup_phase = "reconnecting";
            _startup_deadline.reset();
            _restart_expected = true;
            _emit_runtime_event(json::Value{{"kind", kind}, {"message", status}});
        } else if (kind == "startup_connecting") {
            _emit_runtime_event(json::Value{{"kind", kind}, {"message", status}});
        }
        _set_status(QString::fromStdString(status));
        return true;
    });
}

// An unannounced death before any stream ran is logged and shown; a death after one ran becomes a
// reconnect event; an announced restart before the first stream stays silent. The pacer hears of
// each, and whether it was expected.
void RTSPReceiverThread::handle_death()
{
    if (!_restart_expected && !_has_started_stream) {
        logger().warning("RTSP worker exited unexpectedly; restarting");
        _set_status("Restarting stream worker...");
    } else if (_has_started_stream) {
        _emit_runtime_event(json::Value{{"kind", "reconnect_attempt"}, {"message", "Reconnecting to RTSP stream..."}});
    }
    pacer_.died(clock_.now(), _restart_expected);
}

void RTSPReceiverThread::run_loop()
{
    if (!_running)
        return;
    std::optional<FrameBlock> block = make_frame_block(STREAM_SHM_SIZE, logger(), "RTSP", [&](const std::string& text) {
        _set_status(QString::fromStdString(text));
    });
    if (!block)
        return;
    std::optional<Worker> worker;
    // Kept across workers and handed to each new poll, because the block and the frame last
    // published from it outlive the worker.
    std::int64_t last_seq = -1;
    std::exception_ptr failure;
    try {
        while (_running) {
            const json::Value cfg = _read_cfg();
            const std::string hash = _cfg_hash(cfg);
            // The first cycle counts as a change, since no hash is stored yet. A change makes the
            // next connection a first one again, with its own deadline; a live worker is kept and
            // sent the new configuration below.
            if (hash != _cfg_hash_val) {
                _cfg_hash_val = hash;
                _mark_idle();
                _has_started_stream = false;
                pacer_.reset();
            }

            if (!worker || !worker->proc().is_alive()) {
                if (_terminal_startup_failure) {
                    clock_.sleep(LATCHED_SLEEP);
                    continue;
                }
                if (worker) {
                    // Its last words first: an announced restart is not a crash.
                    drain_status(*worker);
                    handle_death();
                    worker.reset();
                    // The last words may have held startup_failed; starting a replacement now
                    // would bypass the latch.
                    if (_terminal_startup_failure)
                        continue;
                }
                if (!pacer_.may_start(clock_.now())) {
                    // A crash loop can use up the deadline while waiting here with no worker
                    // alive, where the check further down is not reached.
                    if (_startup_phase == "connecting" && _startup_deadline && clock_.now() >= *_startup_deadline)
                        _set_terminal_startup_failure("RTSP connection timed out after " +
                                                      std::to_string(int(RTSP_INITIAL_CONNECT_TIMEOUT_SECS)) +
                                                      " seconds.");
                    clock_.sleep(CYCLE_SLEEP);
                    continue;
                }
                worker.emplace();
                worker->started = _start_worker(launch_, *block);
                pacer_.started(clock_.now());
                watch_.started(clock_.now());
                worker->poll.emplace(*block, worker->ch().frame_lock(), worker->ch().meta_q(),
                                     RECEIVER_FRAME_LOCK_WAIT);
                worker->poll->published(last_seq);
                _restart_expected = false;
                // A new worker has received no configuration yet, so the digest sent to its
                // predecessor must not suppress the push.
                config_push_.forget();
            }

            // A word left naming this process would hold the worker on a lock no one holds.
            worker->ch().locks().release_stale();

            // Sent when the configuration changed or a new worker started; one that did not fit the
            // queue goes again next cycle.
            if (config_push_.sent_digest() != hash) {
                // A replacement for a worker that died before the stream ran keeps the attempt's
                // deadline: a crash loop ends in the time-out, not in endless fresh attempts.
                if (!_has_started_stream && !(_startup_phase == "connecting" && _startup_deadline))
                    _begin_startup_attempt();
                // resume_started_stream is true when a worker replaces one whose stream had run,
                // and false after a changed hash, which clears the flag above.
                const json::Value command{{"cmd", "config"},
                                          {"cfg", cfg},
                                          {"resume_started_stream", _has_started_stream}};
                config_push_.push(worker->ch().ctrl_q(), hash, command);
            }

            if (!drain_status(*worker)) {
                forget_worker(worker);
                clock_.sleep(CYCLE_SLEEP);
                continue;
            }

            // Checked after the drain, so a startup_connected already waiting in the queue clears
            // the deadline before it is judged.
            if (_startup_phase == "connecting" && _startup_deadline && clock_.now() >= *_startup_deadline) {
                _set_terminal_startup_failure("RTSP connection timed out after " +
                                              std::to_string(int(RTSP_INITIAL_CONNECT_TIMEOUT_SECS)) + " seconds.");
                forget_worker(worker);
                continue;
            }

            // A first connection has its own deadline above; past it, a worker must be heard from.
            watch_.records(worker->poll->records_taken(), clock_.now());
            const bool names_source = !config_text(config_section(cfg, "rtsp"), "url").empty() &&
                                      !(_startup_phase == "connecting" && _startup_deadline);
            // The worker object stays in place: once its process is gone, the next cycle drains
            // its last words and treats it like any other death.
            if (watch_.end_if_silent(worker->proc(), names_source, clock_.now(), logger(), "RTSP")) {
                clock_.sleep(CYCLE_SLEEP);
                continue;
            }

            FramePoll::Result frame = worker->poll->next();
            // What the worker left in the block or on the queue that cannot be used is skipped.
            drop_refused_frame(frame, worker->started.refused, logger(), "RTSP");
            switch (frame.outcome) {
            case FramePoll::Outcome::Frame:
                _publish_frame(frame.image);
                // A frame alone ends the start-up phase, so a worker that is delivering pictures
                // is not timed out for want of a startup_connected event.
                _mark_running();
                _emit_runtime_event(json::Value{{"kind", "frame_ready"}});
                worker->poll->published(frame.seq);
                last_seq = frame.seq;
                break;
            default: break;
            }
            clock_.sleep(CYCLE_SLEEP);
        }
    } catch (...) {
        // Held back so that the worker is stopped and the block closed on this path too, then
        // rethrown to the caller.
        failure = std::current_exception();
    }
    // The worker uses the block for its frames, so it is stopped before the block is closed.
    if (worker)
        _stop_worker(&worker->proc(), &worker->ch().ctrl_q(), RTSP_STOP_TIMINGS, "video.rtsp");
    worker.reset();
    block->close();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace bl::video
