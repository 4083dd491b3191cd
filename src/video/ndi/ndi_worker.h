#pragma once

// The NDI worker: the body of the child process that one NDI receiver thread starts. It finds the
// configured source, connects a receiver to it, captures and converts video frames, thins them to
// the size limit and writes the newest into the frame block. It reports plain status texts, takes
// "config" and "stop" commands, and never touches Qt objects. It owns the NDI runtime of its process.

#include "core/json_text.h"
#include "video/clock.h"
#include "video/ndi/ndi_binding.h"
#include "video/worker_channel.h"
#include "video/worker_commands.h"

#include <cstdint>
#include <optional>
#include <string>

namespace bl::video {

inline constexpr const char* NDI_WORKER_NAME = "ndi_receiver";

// Passes at most 25 a second; connection attempts at most four.
inline constexpr double NDI_PASS_SECONDS = 0.04;
inline constexpr double NDI_CONNECT_INTERVAL = 0.25;
inline constexpr int NDI_CAPTURE_TIMEOUT_MS = 33;
inline constexpr int NDI_MAX_SILENT_CAPTURES = 100;
inline constexpr double NDI_NO_VIDEO_SECONDS = 5.0;

struct NdiWorkerState {
    json::Value cfg = json::Value::object();
    std::string desired_source;
    std::string desired_client;
    std::string desired_stream;
    std::string connected_name;
    int no_frame_count = 0;
    double last_connect_try_ts = 0.0;
    std::string last_frame_error;
    double last_video_ts = 0.0;
    bool no_video_warned = false;
};

class NdiWorker {
public:
    NdiWorker(ndi::NdiKit* kit, Clock& clock, std::string shm_name, std::int64_t shm_size, SharedLock& frame_lock,
              ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q);
    ~NdiWorker();  // clean_up()
    NdiWorker(const NdiWorker&) = delete;
    NdiWorker& operator=(const NdiWorker&) = delete;

    // False when the worker ends here, its reason sent as status.
    bool start_up();
    // One pass of the loop; false when the worker is to end ("stop", or a receiver it could not re-make).
    bool pass();
    // Releases the receiver, the finder, the block view and the runtime, in that order; once.
    void clean_up() noexcept;

    const NdiWorkerState& state() const { return state_; }
    std::int64_t seq() const { return writer_ ? writer_->seq() : 0; }

private:
    void send(const std::string& text) { voice_.say(text); }
    // False when the worker is to end.
    bool apply_config(const json::Value& command);
    std::optional<ndi::Source> pick_source(const std::vector<ndi::Source>& sources) const;
    void handle_video(const ndi::VideoFrame& frame);

    ndi::NdiKit* kit_;
    Clock& clock_;
    std::string shm_name_;
    std::int64_t shm_size_;
    SharedLock& frame_lock_;
    ChannelQueue& meta_q_;
    ChannelQueue& status_q_;
    WorkerCommands commands_;
    StatusVoice voice_;

    bool cleanup_due_ = false;
    std::optional<FrameBlock> block_;
    std::optional<FrameWriter> writer_;
    ndi::Finder* finder_ = nullptr;
    ndi::Receiver* receiver_ = nullptr;
    ndi::RecvCreateV3 settings_;
    NdiWorkerState state_;
};

// Runs the worker until it ends; a failure ends it too, after the clean-up, and goes on to the caller.
void _ndi_receiver_worker(const std::string& shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                          ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q,
                          ndi::NdiKit* kit = ndi::process_ndi_kit(), Clock& clock = steady_clock());

// The child's entry: attaches the channel named on the command line and runs the worker over `kit`.
int run_ndi_receiver_worker(int argc, char** argv, ndi::NdiKit* kit);
// The same over this process's own kit, for the program entry's worker table.
int ndi_receiver_worker_main(int argc, char** argv);

}  // namespace bl::video
