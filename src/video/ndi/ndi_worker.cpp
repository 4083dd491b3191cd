/*
 * Runs the worker's side of an NDI feed: it finds the configured source, connects a receiver, and
 * writes converted pictures into the shared frame block. start_up must succeed before pass is
 * called; pass then does one round of commands, connecting and capturing, and is repeated until it
 * returns false. state_ carries what lasts between rounds, with connected_name deciding whether a
 * round searches or captures. Problems are told as status texts, and clean_up, run by the
 * destructor, gives the runtime's objects back in reverse order of need.
 */
#include "video/ndi/ndi_worker.h"

#include "core/log.h"
#include "core/loose.h"
#include "video/config_text.h"
#include "video/ndi/ndi_convert.h"
#include "video/ndi/ndi_runtime.h"

#include <algorithm>
#include <cmath>

namespace bl::video {

using namespace ndi;

namespace {

constexpr const char* RUNTIME_MISSING = "NDI runtime not available.";
constexpr const char* INIT_FAILED = "NDI worker init failed.";

// "Kind('message')": how a failed capture shows in its status text.
std::string failure_text(std::exception_ptr error)
{
    const log::ErrorInfo info = log::describe(error);
    return info.kind + "(" + loose::repr(std::string_view(info.message)) + ")";
}

}  // namespace

// Lock, queues and clock are taken as references to the caller's objects, so the caller must keep
// them alive longer than the worker.
NdiWorker::NdiWorker(NdiKit* kit, Clock& clock, std::string shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                     ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q)
    : kit_(kit), clock_(clock), shm_name_(std::move(shm_name)), shm_size_(shm_size), frame_lock_(frame_lock),
      meta_q_(meta_q), status_q_(status_q), commands_(ChannelLocks{frame_lock, meta_q, status_q, ctrl_q}),
      voice_(status_q, clock)
{}

NdiWorker::~NdiWorker() { clean_up(); }

bool NdiWorker::start_up()
{
    if (!kit_) {
        send(RUNTIME_MISSING);
        return false;
    }
    if (!kit_->initialize()) {
        send(RUNTIME_MISSING);
        return false;
    }
    // Set as soon as the runtime is initialised, before anything else can fail, so that a throw or
    // an early return below is still undone by the destructor.
    cleanup_due_ = true;
    block_.emplace(FrameBlock::attach(shm_name_, shm_size_));
    writer_.emplace(*block_, frame_lock_, meta_q_);
    finder_ = kit_->find_create_v2();
    settings_ = RecvCreateV3{RECV_COLOR_FORMAT_BGRX_BGRA, RECV_BANDWIDTH_HIGHEST};
    receiver_ = kit_->recv_create_v3(settings_);
    // One of the two may exist; clean_up tests each pointer by itself and destroys just that one.
    if (!finder_ || !receiver_) {
        send(INIT_FAILED);
        return false;
    }
    state_ = NdiWorkerState{};
    send("Waiting for NDI source...");
    return true;
}

void NdiWorker::clean_up() noexcept
{
    if (!cleanup_due_)
        return;
    // Cleared first, so a second call does nothing and the runtime is not destroyed twice.
    cleanup_due_ = false;
    // Each runtime call has its own try: a failure in one must not skip the rest, and nothing may
    // leave a noexcept function.
    try {
        if (receiver_)
            kit_->recv_destroy(receiver_);
    } catch (...) {
    }
    receiver_ = nullptr;
    try {
        if (finder_)
            kit_->find_destroy(finder_);
    } catch (...) {
    }
    finder_ = nullptr;
    // The writer refers to the block and so goes before it.
    writer_.reset();
    if (block_)
        block_->close();
    block_.reset();
    try {
        kit_->destroy();
    } catch (...) {
    }
}

bool NdiWorker::apply_config(const json::Value& command)
{
    const auto it = command.find("cfg");
    // A command without a usable map counts as an empty configuration, which leaves no source
    // wanted, not the previous one.
    state_.cfg = it != command.end() && it->is_object() ? *it : json::Value::object();
    const json::Value ndi = config_section(state_.cfg, "ndi");
    state_.desired_source = config_text(ndi, "source_name");
    state_.desired_client = config_text(ndi, "client_name");
    state_.desired_stream = config_text(ndi, "stream_name");
    // Only "low", in any letter case, lowers the bandwidth; every other text means highest.
    const int wanted =
        loose::lower(config_text(ndi, "bandwidth", "high")) == "low" ? RECV_BANDWIDTH_LOWEST : RECV_BANDWIDTH_HIGHEST;
    // Bandwidth is fixed when a receiver is created, so a change needs a new one; otherwise the
    // existing receiver is kept.
    if (settings_.bandwidth != wanted) {
        settings_.bandwidth = wanted;
        kit_->recv_destroy(receiver_);
        receiver_ = kit_->recv_create_v3(settings_);
        // Without a receiver the worker cannot go on: false is returned to the command handler.
        if (!receiver_) {
            send(INIT_FAILED);
            return false;
        }
    }
    // Forgetting the name makes pass search and connect again, even if the source is unchanged,
    // since a new receiver starts unconnected.
    state_.connected_name.clear();
    return true;
}

std::optional<Source> NdiWorker::pick_source(const std::vector<Source>& sources) const
{
    // An exact name wins wherever it stands in the list.
    for (const Source& s : sources)
        if (loose::strip_copy(s.ndi_name.value_or("")) == state_.desired_source)
            return s;
    if (state_.desired_client.empty() && state_.desired_stream.empty())
        return std::nullopt;
    // By parts only when the parts are those of the configured name too: discovery does not wait for
    // the whole list, and another machine's stream of the same name must not take the feed.
    const auto wanted = split_ndi_name(state_.desired_source);
    for (const Source& s : sources) {
        const auto parts = split_ndi_name(loose::strip_copy(s.ndi_name.value_or("")));
        if (!state_.desired_client.empty() && state_.desired_client != parts.first)
            continue;
        if (!state_.desired_stream.empty() && state_.desired_stream != parts.second)
            continue;
        // Spacing may differ: with "PC (Cam)" configured and client "PC" given, a listed "PC
        // (Cam)" fails the exact test but splits into the same two parts and is taken.
        if (parts == wanted)
            return s;
    }
    return std::nullopt;
}

void NdiWorker::handle_video(const VideoFrame& frame)
{
    NdiPicture conv = _bgra_frame_from_ndi(frame);
    if (!conv.picture) {
        // The same complaint is sent once in a row, not for each frame; a good picture clears the
        // memory, so a later recurrence is told again.
        if (!conv.message.empty() && conv.message != state_.last_frame_error) {
            send(conv.message);
            state_.last_frame_error = conv.message;
        }
        return;
    }
    const cv::Mat& pic = *conv.picture;
    const std::int64_t max_side =
        loose::lower(loose::member_text(config_section(state_.cfg, "ndi"), "bandwidth", "high")) == "low" ? 1280 : 3840;
    const std::int64_t longest = std::max(pic.cols, pic.rows);
    // Rounded up, so that the longest side divided by the step stays within the limit. At "low",
    // 1920 gives (1920 + 1279) / 1280 = 2, so 960; 3840 gives 3; 1280 itself stays at 1.
    const std::int64_t step = longest > max_side ? std::max<std::int64_t>(1, (longest + max_side - 1) / max_side) : 1;
    BgraView view;
    // The view borrows the pixels of conv, which has to stay alive until write returns.
    view.data = pic.data;
    view.w = pic.cols;
    view.h = pic.rows;
    // Taken from the matrix, not computed from the width: a cropped window keeps the longer rows
    // of the frame it looks into.
    view.row_stride = static_cast<std::int64_t>(pic.step[0]);
    view.step = step;      // BGRX is opaque already: the conversion filled its alpha
    writer_->write(view);  // a picture larger than the block is dropped without a word
    state_.last_video_ts = clock_.now();
    state_.no_video_warned = false;
    state_.last_frame_error.clear();
}

bool NdiWorker::pass()
{
    // Sent before anything that can return early, so rounds without a source or a connection also
    // show life.
    voice_.keep_alive(seq());
    // The only way a pass ends the worker without an exception; every other return asks for
    // another round.
    if (!commands_.handle([&](const json::Value& msg) { return apply_config(msg); }))
        return false;

    if (state_.desired_source.empty()) {
        state_.connected_name.clear();
        send("Select NDI source and stream.");
        clock_.sleep(0.03);
        return true;
    }

    if (state_.connected_name != state_.desired_source) {
        if (clock_.now() - state_.last_connect_try_ts < NDI_CONNECT_INTERVAL) {
            clock_.sleep(0.01);
            return true;
        }
        // Noted before the search, so a search that finds nothing also waits out the interval
        // before the next.
        state_.last_connect_try_ts = clock_.now();
        kit_->find_wait_for_sources(finder_, 0);
        const std::vector<Source> sources = kit_->find_get_current_sources(finder_).value_or(std::vector<Source>{});
        const std::optional<Source> source = pick_source(sources);
        if (!source) {
            send("Source not visible on network.");
            clock_.sleep(0.03);
            return true;
        }
        kit_->recv_connect(receiver_, *source);
        // The wanted name is stored, not the one found: a source matched by its parts may be
        // spelled differently, and comparing that would reconnect in every round.
        state_.connected_name = state_.desired_source;
        state_.no_frame_count = 0;
        // The no-video clock starts at the connection, giving a new source the full period before
        // the warning.
        state_.last_video_ts = clock_.now();
        state_.no_video_warned = false;
        send("Connected: " + state_.desired_source);
    }

    const double tick_start = clock_.now();
    if (receiver_) {
        Capture cap;
        try {
            // A failed capture is reported and retried in the next round; it does not count as a
            // silent one.
            cap = kit_->recv_capture_v2(receiver_, NDI_CAPTURE_TIMEOUT_MS);
        } catch (...) {
            send("recv_capture_v2 error: " + failure_text(std::current_exception()));
            clock_.sleep(0.01);
            return true;
        }
        if (cap.frame_type == FRAME_TYPE_VIDEO && cap.video && cap.video->data) {
            handle_video(*cap.video);
            // Only now: the picture may have been a window onto the frame's memory.
            kit_->recv_free_video_v2(receiver_, *cap.video);
            // Reset even if the picture could not be converted: the source is sending.
            // last_video_ts moves only on success, so the no-video warning can still come.
            state_.no_frame_count = 0;
        } else if (cap.frame_type == FRAME_TYPE_METADATA && cap.metadata) {
            // Failures in giving back metadata or audio are ignored, whereas one for video leaves
            // the pass. Neither kind touches the silent count.
            try {
                kit_->recv_free_metadata(receiver_, *cap.metadata);
            } catch (...) {
            }
        } else if (cap.frame_type == FRAME_TYPE_AUDIO && cap.audio) {
            try {
                kit_->recv_free_audio_v2(receiver_, *cap.audio);
            } catch (...) {
            }
        } else {
            // A video capture without pixels still goes back to the runtime.
            if (cap.frame_type == FRAME_TYPE_VIDEO && cap.video)
                kit_->recv_free_video_v2(receiver_, *cap.video);
            ++state_.no_frame_count;
        }
        // Too many empty captures in a row of video drop the connection by name, so the next pass
        // looks the source up again.
        if (state_.no_frame_count > NDI_MAX_SILENT_CAPTURES) {
            state_.connected_name.clear();
            state_.no_frame_count = 0;
        }
        // Said once per dry spell: the next written picture or a new connection arms it again.
        if (!state_.connected_name.empty() && !state_.no_video_warned &&
            clock_.now() - state_.last_video_ts > NDI_NO_VIDEO_SECONDS) {
            send("Connected (no video signal from source)");
            state_.no_video_warned = true;
        }
    }

    // Capture and conversion time is taken off, so the pass is filled up to its length and not
    // extended by it; an overlong one does not sleep.
    const double remain = NDI_PASS_SECONDS - (clock_.now() - tick_start);
    if (remain > 0)
        clock_.sleep(remain);
    return true;
}

void _ndi_receiver_worker(const std::string& shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                          ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q, NdiKit* kit, Clock& clock)
{
    // Owned by this scope, so its destructor cleans up after a failed start, a finished loop or an
    // exception alike.
    NdiWorker worker(kit, clock, shm_name, shm_size, frame_lock, meta_q, status_q, ctrl_q);
    if (!worker.start_up())
        return;
    while (worker.pass()) {
    }
}

int run_ndi_receiver_worker(int argc, char** argv, NdiKit* kit)
{
    const WorkerArgs args = parse_worker_args(argc, argv);
    // Declared here so that the lock and queues lent to the worker outlive it.
    WorkerChannel channel = WorkerChannel::attach(args.channel_name);
    _ndi_receiver_worker(args.shm_name, args.shm_size, channel.frame_lock(), channel.meta_q(), channel.status_q(),
                         channel.ctrl_q(), kit);
    // Zero also when start_up gave up; the reason has then gone out as a status text.
    return 0;
}

int ndi_receiver_worker_main(int argc, char** argv) { return run_ndi_receiver_worker(argc, argv, process_ndi_kit()); }

}  // namespace bl::video
