#pragma once

// SRTReceiverThread: the video receiver of an SRT feed. For one run of its thread it owns a frame
// block and one worker child at a time (srt_worker.h): it sends the worker the configuration when
// its SRT part changes, shows the worker's status texts and publishes each new frame. A dead worker
// is replaced, after a growing pause when workers keep dying at once.

#include "video/base.h"
#include "video/clock.h"
#include "video/receiver_parts.h"
#include "video/worker_channel.h"

namespace bl::video {

// Covers the worker stop sequence (1.5 + 0.5 + 0.2 s) and the cycle in progress.
inline constexpr int SRT_STOP_WAIT_MS = 3000;
inline const StopTimings SRT_STOP_TIMINGS{std::chrono::milliseconds(1500)};

WorkerLaunch srt_worker_launch();

class SRTReceiverThread : public VideoReceiver {
    Q_OBJECT
public:
    explicit SRTReceiverThread(QObject* parent = nullptr, WorkerLaunch launch = srt_worker_launch(),
                               Clock& clock = steady_clock());
    ~SRTReceiverThread() override;

    void set_config(const json::Value& cfg) override;
    void stop(bool wait = false) override;

protected:
    void run() override;

private:
    void run_loop();

    const WorkerLaunch launch_;
    Clock& clock_;
    RunFlag _running;
    LockedConfig _cfg;
    ConfigPush config_push_{"video.srt"};
    RestartPacer pacer_;
    WorkerWatch watch_;
};

}  // namespace bl::video
