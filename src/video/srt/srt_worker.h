#pragma once

// The SRT worker: the body of the child process behind an SRT receiver thread. It opens the stream
// (caller, listener or rendezvous) with FFmpeg's own SRT, or through an external ffmpeg relay where
// the library has none, keeps a FrameDrainer emptying it and copies each newest picture into the
// block, with plain status texts. Failures are retried with a back-off during which commands are
// still read; a listener waiting for its caller still sees "stop" and new configurations.

#include "core/json_text.h"
#include "video/clock.h"
#include "video/srt/srt_settings.h"
#include "video/stream/frame_drainer.h"
#include "video/stream/picture_sink.h"
#include "video/stream/stream_input.h"
#include "video/stream/stream_worker_run.h"
#include "video/worker_channel.h"
#include "video/worker_commands.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace bl::video {

inline constexpr const char* SRT_WORKER_NAME = "srt_receiver";
inline constexpr double SRT_MAX_STALE_SECS = 3.0;
inline constexpr double SRT_MAX_BACKOFF_SECS = 60.0;
// What FFmpeg may open: SRT itself, or the relay's pipe.
inline constexpr const char* SRT_PROTOCOLS = "srt,udp";
inline constexpr const char* SRT_RELAY_PROTOCOLS = "pipe,fd";
inline constexpr const char* SRT_DECODER_MISSING_TEXT = "SRT decoding library (FFmpeg) is not available.";
inline constexpr const char* SRT_NO_SRT_TEXT =
    "SRT requires FFmpeg with libsrt. macOS: brew install ffmpeg  Windows: install FFmpeg with SRT support";
// The relay would carry the passphrase on its command line, where every local user can read it.
inline constexpr const char* SRT_RELAY_REFUSED_TEXT =
    "SRT with a passphrase needs FFmpeg's own SRT support; the ffmpeg relay is not used for it.";

class SrtWorker {
public:
    // `av_has_srt`: whether FFmpeg has SRT, when known; absent: probed at the first connect.
    SrtWorker(Clock& clock, std::string shm_name, std::int64_t shm_size, SharedLock& frame_lock, ChannelQueue& meta_q,
              ChannelQueue& status_q, ChannelQueue& ctrl_q, std::optional<bool> av_has_srt = std::nullopt);
    ~SrtWorker();
    SrtWorker(const SrtWorker&) = delete;
    SrtWorker& operator=(const SrtWorker&) = delete;

    void start_up();
    bool pass();
    bool clean_up() noexcept;

    // Seconds of the next back-off: min(2^attempt, 60).
    double backoff() const;
    int attempt() const { return _attempt; }

private:
    void send(const std::string& text) { voice_.say(text); }
    bool apply_config(const json::Value& command);
    void connect();
    // Opens the stream through an ffmpeg relay; false (with the reason said) when there is none.
    bool open_relay(const srt::SrtTarget& target, StreamOpenOptions& opts);
    bool _check_av_srt();
    bool _close_stream();
    // Sleeps the back-off, cut short by any command; then counts the attempt.
    void back_off();
    static bool interrupted(void* self);

    Clock& clock_;
    std::string shm_name_;
    std::int64_t shm_size_;
    SharedLock& frame_lock_;
    ChannelQueue& meta_q_;
    ChannelQueue& status_q_;
    WorkerCommands commands_;
    StatusVoice voice_;

    AttachedSink sink_;
    srt::SrtSettings settings_;
    double last_frame_time_ = 0.0;
    int _attempt = 0;
    std::optional<bool> _av_has_srt;
    std::unique_ptr<StreamInput> container_;
    std::unique_ptr<FrameDrainer> drainer_;
    pid_t relay_pid_ = -1;
    int relay_fd_ = -1;  // the pipe's read end: FFmpeg's pipe input does not close it
    std::atomic<bool> cutting_{false};  // a close in progress: FFmpeg's waits end
    bool opening_ = false;  // the interrupt hook cuts only an open, never the decoding
};

void _srt_receiver_worker(const std::string& shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                          ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q,
                          Clock& clock = steady_clock(), const StreamWorkerSeams& seams = {});

int srt_receiver_worker_main(int argc, char** argv);
int srt_receiver_worker_main(int argc, char** argv, const StreamWorkerSeams& seams);

}  // namespace bl::video
