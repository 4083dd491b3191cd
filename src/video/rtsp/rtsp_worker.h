#pragma once

// The RTSP worker: the body of the child process behind an RTSP receiver thread. It opens the stream
// with FFmpeg, keeps a FrameDrainer emptying it, copies each newest picture into the frame block and
// reports its progress as events {kind, message}. It reconnects by itself after a decode error or a
// stall, its pause before each try cut short by a command; a failed first connection is final until
// the configuration changes. A stream whose decode thread will not stop is never touched again: the
// worker ends and the parent starts a fresh one.

#include "core/json_text.h"
#include "video/clock.h"
#include "video/stream/frame_drainer.h"
#include "video/stream/picture_sink.h"
#include "video/stream/stream_input.h"
#include "video/stream/stream_worker_run.h"
#include "video/worker_channel.h"
#include "video/worker_commands.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace bl::video {

inline constexpr const char* RTSP_WORKER_NAME = "rtsp_receiver";

inline constexpr double RTSP_RECONNECT_DELAY_SECS = 1.0;
inline constexpr double RTSP_MAX_STALE_SECS = 3.0;
inline constexpr double RTSP_IDLE_SLEEP = 0.05;
inline constexpr double RTSP_POLL_SLEEP = 0.001;
inline constexpr double RTSP_DRAINER_STOP_SECS = 0.75;
// FFmpeg's socket time-out, microseconds.
inline constexpr const char* RTSP_SOCKET_TIMEOUT_US = "2000000";
// What FFmpeg may open for an RTSP address, beneath the demuxer included.
inline constexpr const char* RTSP_PROTOCOLS = "rtsp,rtsps,tcp,udp,rtp,tls";
// The worker's only word when FFmpeg cannot decode RTSP here.
inline constexpr const char* RTSP_DECODER_MISSING_TEXT = "RTSP decoding library (FFmpeg) is not available.";

// The options of an RTSP open: the transport, FFmpeg's socket time-out, and with `low_latency` no
// input buffering, no demuxer delay or reordering and a short probe.
std::map<std::string, std::string> rtsp_open_options(const std::string& transport, bool low_latency);

struct RtspWorkerState {
    std::string url;
    std::string transport = "udp";
    bool low_latency = true;
    bool startup_failed = false;
    bool has_started_stream = false;
    double max_stale_secs = RTSP_MAX_STALE_SECS;
    double last_frame_time = 0.0;
};

class RtspWorker {
public:
    RtspWorker(Clock& clock, std::string shm_name, std::int64_t shm_size, SharedLock& frame_lock, ChannelQueue& meta_q,
               ChannelQueue& status_q, ChannelQueue& ctrl_q);
    ~RtspWorker();
    RtspWorker(const RtspWorker&) = delete;
    RtspWorker& operator=(const RtspWorker&) = delete;

    // Attaches the block and says it waits for an address.
    void start_up();
    // One pass of the loop; false when the worker is to end.
    bool pass();
    // Closes what is open and detaches the block; false when the decode thread would not stop, in
    // which case the stream is left alone and the process must end without unwinding.
    bool clean_up() noexcept;

    const RtspWorkerState& state() const { return state_; }

private:
    void _qevent(const std::string& kind, const std::string& message = "");
    // False when the worker is to end.
    bool apply_config(const json::Value& command);
    void open_attempt();
    bool _close_stream();
    std::string address() const;
    static bool opening_hook(void* self);

    Clock& clock_;
    std::string shm_name_;
    std::int64_t shm_size_;
    SharedLock& frame_lock_;
    ChannelQueue& meta_q_;
    ChannelQueue& status_q_;
    WorkerCommands commands_;

    AttachedSink sink_;
    RtspWorkerState state_;
    std::unique_ptr<StreamInput> container_;
    std::unique_ptr<FrameDrainer> drainer_;
    bool opening_ = false;  // the open's waits free stale lock words; the decoding's never look
};

// The worker's whole life in this process; returns when it ends by "stop" or by itself, or at once
// when FFmpeg cannot decode RTSP here.
void _rtsp_receiver_worker(const std::string& shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                           ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q,
                           Clock& clock = steady_clock(), const StreamWorkerSeams& seams = {});

// The child's entry: standard error to the null device, the channel named on the command line.
int rtsp_receiver_worker_main(int argc, char** argv);
int rtsp_receiver_worker_main(int argc, char** argv, const StreamWorkerSeams& seams);

}  // namespace bl::video
