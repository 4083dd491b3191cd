/*
 * Runs one RTSP stream in a child process as a series of short passes. Each pass first handles
 * queued commands, then idles, reconnects, opens the stream or hands a decoded picture to the
 * shared-memory sink. Configuration, opening and stall detection meet in one state record, whose
 * address and two start-up flags steer the next pass. start_up has to attach the sink before a
 * configuration or a pass uses it.
 */
#include "video/rtsp/rtsp_worker.h"

#include "core/loose.h"
#include "video/config_text.h"
#include "video/stream/stream_address.h"

#include <unistd.h>

#include <cstdio>

namespace bl::video {

namespace {

constexpr const char* LOGGER = "video.rtsp";

}  // namespace

std::map<std::string, std::string> rtsp_open_options(const std::string& transport, bool low_latency)
{
    std::map<std::string, std::string> o{{"rtsp_transport", transport}, {"timeout", RTSP_SOCKET_TIMEOUT_US}};
    // Without low latency only the transport and the time-out are passed, so probing and buffering
    // stay at FFmpeg's own defaults.
    if (low_latency)
        o.insert({{"fflags", "nobuffer"},
                  {"flags", "low_delay"},  // the decoder's, which takes it at its open
                  {"max_delay", "0"},
                  {"reorder_queue_size", "0"},
                  {"probesize", "131072"},
                  {"analyzeduration", "0"}});
    return o;
}

RtspWorker::RtspWorker(Clock& clock, std::string shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                       ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q)
    : clock_(clock), shm_name_(std::move(shm_name)), shm_size_(shm_size), frame_lock_(frame_lock), meta_q_(meta_q),
      status_q_(status_q), commands_(ChannelLocks{frame_lock, meta_q, status_q, ctrl_q})
{}

// The outcome is dropped here, so whoever needs to know whether the stream closed must call
// clean_up before destruction. After a successful close both stream pointers are null and the
// repeated close does nothing.
RtspWorker::~RtspWorker() { clean_up(); }

void RtspWorker::_qevent(const std::string& kind, const std::string& message)
{
    _qput(status_q_, json::Value{{"kind", kind}, {"message", message}});
}

std::string RtspWorker::address() const { return shown_address(state_.url); }

void RtspWorker::start_up()
{
    sink_.attach(shm_name_, shm_size_, frame_lock_, meta_q_, status_q_);
    // The fresh record has an empty url, so passes idle until a configuration supplies one.
    state_ = RtspWorkerState{};
    state_.last_frame_time = clock_.now();
    _qevent("status", "Waiting for RTSP URL...");
}

bool RtspWorker::_close_stream()
{
    // The drainer reads from the container, so it is stopped first. If it does not stop in time,
    // both pointers stay set and the container is not closed under it.
    if (drainer_) {
        if (!drainer_->stop(RTSP_DRAINER_STOP_SECS)) {
            _qevent("worker_restart_requested", "Restarting RTSP stream worker...");
            return false;
        }
        drainer_.reset();
    }
    if (container_) {
        container_->close();
        container_.reset();
    }
    return true;
}

bool RtspWorker::clean_up() noexcept
{
    const bool closed = closed_quietly([&] { return _close_stream(); });
    sink_.release();
    return closed;
}

bool RtspWorker::apply_config(const json::Value& command)
{
    const auto it = command.find("cfg");
    // A missing or falsy cfg becomes an empty object, so the reads below have an object to look
    // in.
    const json::Value cfg = it != command.end() && loose::truthy(*it) ? *it : json::Value::object();
    const json::Value rtsp = config_section(cfg, "rtsp");
    const std::string url = config_text(rtsp, "url");
    // The transport is one word FFmpeg knows or not: lower-cased, and trimmed like every mode text.
    const std::string transport = loose::lower(config_text(rtsp, "transport", "udp"));
    const bool low_latency = loose::member_truthy(rtsp, "low_latency", true);
    const bool resume = loose::member_truthy(command, "resume_started_stream", false);
    // An unchanged configuration leaves a running stream alone, and leaves a failed start final
    // too. After a failure over udp, sending the same settings changes nothing, while switching to
    // tcp clears startup_failed and lets the next open go ahead.
    if (url == state_.url && transport == state_.transport && low_latency == state_.low_latency)
        return true;
    state_.url = url;
    state_.transport = transport;
    state_.low_latency = low_latency;
    state_.startup_failed = false;
    // With resume set, the first open counts as a reconnect: a failure is then retried after a
    // pause instead of setting startup_failed.
    state_.has_started_stream = resume;
    if (!_close_stream())
        return false;
    sink_->reset_warning();
    if (!state_.url.empty())
        _qevent("startup_connecting", "Connecting to " + address() + "...");
    else
        _qevent("status", "Waiting for RTSP URL...");
    return true;
}

// FFmpeg calls this while it waits. Returning false never aborts the operation; the call only
// gives the worker a chance to run.
bool RtspWorker::opening_hook(void* self)
{
    // The decode thread calls it too, later: it then reads the flag the open left false.
    auto* w = static_cast<RtspWorker*>(self);
    if (w->opening_)
        w->commands_.release_stale_locks();
    return false;
}

void RtspWorker::open_attempt()
{
    if (state_.has_started_stream)
        _qevent("reconnect_attempt", "Reconnecting to " + address() + "...");
    StreamOpenOptions opts;
    opts.url = state_.url;
    opts.protocols = RTSP_PROTOCOLS;
    opts.av_options = rtsp_open_options(state_.transport, state_.low_latency);
    opts.low_delay_decoder = state_.low_latency;
    // An open waits up to the socket time-out at each step: the lock words still get freed meanwhile.
    opts.interrupt = &RtspWorker::opening_hook;
    opts.interrupt_opaque = this;
    // Taken before the open, because success sets has_started_stream and the message would then
    // say "Reconnected" for a first connection as well.
    const bool was_reconnect = state_.has_started_stream;
    try {
        // FFmpeg opens whatever protocol an address names: only RTSP addresses are taken.
        if (!has_scheme(state_.url, {"rtsp", "rtsps"}))
            throw StreamError("Only rtsp:// and rtsps:// addresses are accepted");
        container_ = open_flagged(opts, LOGGER, opening_);
        // Set before the drainer is made: if making it throws, the failure is handled as a lost
        // connection and retried.
        state_.has_started_stream = true;
        _qevent("startup_connected", (was_reconnect ? "Reconnected: " : "Connected: ") + address());
        // Restarted after the open, so that time spent connecting does not count towards the stall
        // limit.
        state_.last_frame_time = clock_.now();
        drainer_ = std::make_unique<FrameDrainer>(*container_);
    } catch (const std::exception& e) {
        const std::string error = map_addresses(mask_secret(e.what(), address_password(state_.url)), shown_address);
        if (state_.has_started_stream) {
            _qevent("reconnect_failed", "Failed to open stream. Retrying... (" + error + ")");
        } else {
            state_.startup_failed = true;
            _qevent("startup_failed", error);
        }
        drainer_.reset();  // never made when the open failed before it
        container_.reset();
        // Only retries pause here. A failed first connection returns at once, and the next pass
        // idles on startup_failed.
        if (state_.has_started_stream)
            commands_.wait(clock_, RTSP_RECONNECT_DELAY_SECS);
    }
}

bool RtspWorker::pass()
{
    // Commands come first, so a new configuration takes effect before any more work on the old
    // stream.
    if (!commands_.handle([&](const json::Value& msg) { return apply_config(msg); }))
        return false;
    if (state_.url.empty() || state_.startup_failed) {
        clock_.sleep(RTSP_IDLE_SLEEP);
        return true;
    }
    // Closing leaves has_started_stream set, so the open after the pause is announced and retried
    // as a reconnect.
    if (drainer_ && drainer_->has_error()) {
        _qevent("stream_lost", "Stream lost. Reconnecting...");
        if (!_close_stream())
            return false;
        state_.last_frame_time = clock_.now();
        commands_.wait(clock_, RTSP_RECONNECT_DELAY_SECS);
        return true;
    }
    if (!container_) {
        open_attempt();
        if (!container_)
            return true;
    }
    // The drainer exists here: a successful open sets both pointers, and a failed open or a
    // completed close clears both.
    std::unique_ptr<Picture> pic = drainer_->read();
    if (!pic) {
        // The limit itself still passes: with the last frame at 10.0 and a limit of 3.0, a pass at
        // 13.0 polls again and one at 13.1 reconnects.
        if (clock_.now() - state_.last_frame_time > state_.max_stale_secs) {
            _qevent("stream_lost", "Stream stalled. Reconnecting...");
            if (!_close_stream())
                return false;
            state_.last_frame_time = clock_.now();
            commands_.wait(clock_, RTSP_RECONNECT_DELAY_SECS);
        } else {
            clock_.sleep(RTSP_POLL_SLEEP);
        }
        return true;
    }
    // The stall clock moves only when the sink calls back, not merely because a picture was read.
    sink_->write(*pic, [&] { state_.last_frame_time = clock_.now(); });
    return true;
}

void _rtsp_receiver_worker(const std::string& shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                           ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q, Clock& clock,
                           const StreamWorkerSeams& seams)
{
    // Checked before the worker is built, so without a decoder no block is attached.
    if (!stream_decoder_ready(seams, "rtsp", status_q, RTSP_DECODER_MISSING_TEXT))
        return;
    run_stream_worker(std::make_unique<RtspWorker>(clock, shm_name, shm_size, frame_lock, meta_q, status_q, ctrl_q));
}

int rtsp_receiver_worker_main(int argc, char** argv, const StreamWorkerSeams& seams)
{
    return stream_worker_main(argc, argv, &_rtsp_receiver_worker, seams);
}

int rtsp_receiver_worker_main(int argc, char** argv) { return rtsp_receiver_worker_main(argc, argv, {}); }

}  // namespace bl::video
