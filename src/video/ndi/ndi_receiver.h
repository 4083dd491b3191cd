#pragma once

// NDIReceiverThread: the video receiver of an NDI feed. For one run of its thread it owns a frame
// block and one worker child (ndi_worker.h); each cycle it sends the worker the configuration when
// the part that matters to NDI has changed, shows the worker's status texts, and publishes the
// newest frame the worker left in the block. It ends when stopped or when its worker dies; it never
// waits on the worker for long, and a worker that will not stop is terminated, then killed.

#include "video/base.h"
#include "video/receiver_parts.h"
#include "video/worker_channel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace bl::video {

// Room for the largest NDI picture handed on.
inline constexpr std::int64_t NDI_SHM_MAX_W = 3840;
inline constexpr std::int64_t NDI_SHM_MAX_H = 2160;
inline constexpr std::int64_t NDI_SHM_SIZE = NDI_SHM_MAX_W * NDI_SHM_MAX_H * 4;

inline constexpr int NDI_STOP_WAIT_MS = 1500;
inline const StopTimings NDI_STOP_TIMINGS{std::chrono::milliseconds(200)};

// MD5 hex of [protocol, source_name, client_name, stream_name, bandwidth]. Throws DataError when the
// "ndi" entry is present but not a map.
std::string _cfg_hash(const json::Value& cfg);

// The worker this receiver starts: the program's own executable, as the NDI worker.
WorkerLaunch ndi_worker_launch();

class NDIReceiverThread : public VideoReceiver {
    Q_OBJECT
public:
    explicit NDIReceiverThread(QObject* parent = nullptr, WorkerLaunch launch = ndi_worker_launch());
    // Stops and joins a running thread: a running QThread is never destroyed.
    ~NDIReceiverThread() override;

    void set_config(const json::Value& cfg) override;
    // Waits at most 1500 ms with `wait`. A stopped receiver does not run again.
    void stop(bool wait = false) override;

protected:
    void run() override;

private:
    json::Value _read_cfg() const;
    void run_channel();
    void drain_status(StartedWorker& worker);
    void poll_frame(FramePoll& poll, Refusals& refused);

    const WorkerLaunch launch_;
    RunFlag _running;
    LockedConfig _cfg;
    ConfigPush config_push_{"video.ndi"};  // holds the digest last sent
    WorkerWatch watch_;
};

}  // namespace bl::video
