#pragma once

// The life both stream workers share: FFmpeg quiet, the worker's passes until it ends, its clean-up,
// and the way out when a decode thread would not stop: the worker and its thread are left as they
// are and the process ends without unwinding (a joinable thread destroyed at exit would abort it).

#include "video/clock.h"
#include "video/stream/stream_input.h"
#include "video/worker_channel.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace bl::video {

// What a test may set of a stream worker's surroundings; the program's workers take the defaults.
struct StreamWorkerSeams {
    // Absent: FFmpeg is asked (stream_decoding_available).
    std::optional<bool> decoder_available;
    // SRT only. Absent: probed at the first connect; false sends every stream through the ffmpeg relay.
    std::optional<bool> av_has_srt;
};

// Whether the worker can go on: FFmpeg quiet, and able to decode with `demuxer`. When it is not, the
// one thing the worker does is say `missing_text`; nothing is attached and no event goes out.
inline bool stream_decoder_ready(const StreamWorkerSeams& seams, const char* demuxer, ChannelQueue& status_q,
                                 const char* missing_text)
{
    quiet_ffmpeg_logging();
    if (seams.decoder_available ? *seams.decoder_available : stream_decoding_available(demuxer))
        return true;
    _qput(status_q, missing_text);
    return false;
}

template <typename Worker> void run_stream_worker(std::unique_ptr<Worker> worker)
{
    std::exception_ptr failure;
    try {
        worker->start_up();
        while (worker->pass()) {
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!worker->clean_up()) {
        worker.release();
        std::fflush(nullptr);
        _exit(failure ? 1 : 0);
    }
    if (failure)
        std::rethrow_exception(failure);
}

using StreamWorkerBody = void (*)(const std::string& shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                                  ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q, Clock& clock,
                                  const StreamWorkerSeams& seams);

// A child's entry: standard error to the null device, then `body` over the channel on the command line.
inline int stream_worker_main(int argc, char** argv, StreamWorkerBody body, const StreamWorkerSeams& seams)
{
    redirect_stderr_to_null();
    const WorkerArgs args = parse_worker_args(argc, argv);
    WorkerChannel channel = WorkerChannel::attach(args.channel_name);
    body(args.shm_name, args.shm_size, channel.frame_lock(), channel.meta_q(), channel.status_q(), channel.ctrl_q(),
         steady_clock(), seams);
    return 0;
}

}  // namespace bl::video
