#pragma once

// RTSPReceiverThread: the video receiver of an RTSP feed. It never decodes: it keeps one worker
// child alive (rtsp_worker.h), hands it the configuration, turns its events into status texts and
// runtime events, and republishes each new frame from the block. On top of the worker's reconnects
// it runs the start-up state machine: a first connection gets 10 seconds to connect or deliver a
// frame; a failed first connection or that time-out is latched as terminal, the worker is stopped,
// and none is started again until the RTSP configuration changes. A dead worker is replaced, with a
// growing pause when workers keep dying at once.

#include "video/base.h"
#include "video/clock.h"
#include "video/receiver_parts.h"
#include "video/worker_channel.h"

#include <optional>
#include <string>

namespace bl::video {

inline constexpr double RTSP_INITIAL_CONNECT_TIMEOUT_SECS = 10.0;
inline constexpr int RTSP_STOP_WAIT_MS = 5000;
inline const StopTimings RTSP_STOP_TIMINGS{std::chrono::milliseconds(1500)};

// The worker this receiver starts: the program's own executable, as the RTSP worker.
WorkerLaunch rtsp_worker_launch();

// Whether RTSP feeds can be decoded here. FFmpeg is linked into the program, so nothing is looked up
// or loaded: this asks the linked libraries for their RTSP demuxer.
bool rtsp_is_available();

class RTSPReceiverThread : public VideoReceiver {
    Q_OBJECT
public:
    explicit RTSPReceiverThread(QObject* parent = nullptr, WorkerLaunch launch = rtsp_worker_launch(),
                                Clock& clock = steady_clock());
    // Stops and joins a running thread: a running QThread is never destroyed.
    ~RTSPReceiverThread() override;

    void set_config(const json::Value& cfg) override;
    // Waits at most 5000 ms with `wait`. A stopped receiver does not run again.
    void stop(bool wait = false) override;

    // MD5 hex of the JSON text of [url, transport, low_latency, _connect_generation] of "rtsp".
    static std::string _cfg_hash(const json::Value& cfg);
    static std::string _format_terminal_startup_failure(const std::string& detail);

protected:
    void run() override;

private:
    struct Worker;

    json::Value _read_cfg() const { return _cfg.read(); }
    void run_loop();
    void _begin_startup_attempt();
    void _mark_running();
    void _mark_idle();
    void _set_terminal_startup_failure(const std::string& message);
    // False when a terminal failure stopped the worker.
    bool drain_status(Worker& w);
    void handle_death();
    void forget_worker(std::optional<Worker>& w);

    const WorkerLaunch launch_;
    Clock& clock_;
    RunFlag _running;
    LockedConfig _cfg;

    // The receiver's own thread only.
    std::optional<std::string> _cfg_hash_val;
    std::string _startup_phase = "idle";
    std::optional<double> _startup_deadline;
    bool _terminal_startup_failure = false;
    bool _has_started_stream = false;
    bool _restart_expected = false;
    ConfigPush config_push_{"video.rtsp"};
    RestartPacer pacer_;
    WorkerWatch watch_;
};

}  // namespace bl::video
