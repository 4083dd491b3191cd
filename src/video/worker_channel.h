#pragma once

// The channel between a receiver thread and its worker child: the frame block that carries the
// newest picture, the lock that guards it, and the three queues (frame records to the parent, status
// to the parent, commands to the worker). The block lives for one run of the receiver thread; the
// lock and queues, in a block of their own, for one worker.
//
// The frame block starts with a header page, written under the lock together with the pixels, that
// says which frame the pixels are: the parent copies it once and bounds the copy, not the record, to
// size what it reads.
//
// Everything in both blocks is written by the child as it likes: the parent only copies bytes out
// with bounds of its own and waits at most its bound on a lock word, so that a child taken over by
// what it decodes can cost a frame or an item, never the parent.

#include "core/log.h"
#include "video/channel_queue.h"
#include "video/shared_lock.h"
#include "video/shared_memory.h"
#include "video/worker_process.h"

#include <QImage>

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace bl::video {

inline constexpr std::uint32_t META_Q_CAPACITY = 2;
inline constexpr std::uint32_t STATUS_Q_CAPACITY = 32;
inline constexpr std::uint32_t CTRL_Q_CAPACITY = 8;

// The channel's lock words, each where channel_lock_offset says in its block.
enum class ChannelLock { Frame, Records, Status, Commands };
std::size_t channel_lock_offset(ChannelLock which);

// A channel's four locks as one side holds them. Only the side a lock word names can tell whether it
// holds that lock, so each side frees the words naming it that none of its threads holds, at least
// once per cycle of its loop and in its waits: the other side then waits on such a word at most once.
struct ChannelLocks {
    SharedLock& frame;
    ChannelQueue& meta;
    ChannelQueue& status;
    ChannelQueue& ctrl;

    void release_stale() noexcept
    {
        frame.release_stale();
        meta.release_stale_lock();
        status.release_stale_lock();
        ctrl.release_stale_lock();
    }
};

// The lock and the three queues of one worker.
class WorkerChannel {
public:
    static WorkerChannel create();
    // Throws std::system_error, or std::runtime_error for a block that is not a channel.
    static WorkerChannel attach(const std::string& name);

    // The process at the other end, the only one besides this that may hold the channel's locks:
    // the worker, set by the parent as it starts one; the parent, set by the worker as it attaches.
    void set_peer(pid_t peer) noexcept;

    SharedLock& frame_lock() { return frame_lock_; }
    ChannelLocks locks() { return ChannelLocks{frame_lock_, meta_q_, status_q_, ctrl_q_}; }
    ChannelQueue& meta_q() { return meta_q_; }
    ChannelQueue& status_q() { return status_q_; }
    ChannelQueue& ctrl_q() { return ctrl_q_; }
    int fd() const { return mapping_.fd(); }

private:
    explicit WorkerChannel(SharedMapping mapping);

    SharedMapping mapping_;
    SharedLock frame_lock_;
    ChannelQueue meta_q_;
    ChannelQueue status_q_;
    ChannelQueue ctrl_q_;
};

// Which frame the block holds; written by the worker under the frame lock.
struct FrameHeader {
    std::int64_t seq;
    std::int64_t w;
    std::int64_t h;
    std::int64_t nbytes;
};

// h rows of w pixels (B, G, R, A) at `data`, rows `row_stride` bytes apart; with `step` > 1 only
// every step-th row and column is taken.
struct BgraView {
    const std::uint8_t* data = nullptr;
    std::int64_t w = 0;
    std::int64_t h = 0;
    std::int64_t row_stride = 0;
    std::int64_t step = 1;

    std::int64_t out_w() const { return (w + step - 1) / step; }
    std::int64_t out_h() const { return (h + step - 1) / step; }
    std::int64_t out_bytes() const { return out_w() * out_h() * 4; }
};

// Writes `view` packed into `dst`: thinning and packing in one pass.
void copy_bgra(const BgraView& view, std::uint8_t* dst);

// A new ARGB32 image holding its own copy of h rows of w pixels (B, G, R, A) at `data`.
QImage _build_qimage(const std::uint8_t* data, int w, int h, std::int64_t bytes_per_line);

class FrameBlock {
public:
    // Pixels start at this offset, page-aligned, behind the header.
    static constexpr std::size_t HEADER_BYTES = 4096;

    // A new block for pictures of up to `capacity` bytes.
    static FrameBlock create(std::int64_t capacity);
    static FrameBlock attach(const std::string& name, std::int64_t capacity);

    std::int64_t capacity() const { return capacity_; }
    int fd() const { return mapping_.fd(); }
    void close() noexcept { mapping_.close(); }

    FrameHeader* header() const { return reinterpret_cast<FrameHeader*>(mapping_.data()); }
    // The header as it reads now, each field loaded once.
    FrameHeader read_header() const;
    void write_header(const FrameHeader& h) const;
    std::uint8_t* pixels() const { return mapping_.data() + HEADER_BYTES; }

private:
    FrameBlock(SharedMapping mapping, std::int64_t capacity) : mapping_(std::move(mapping)), capacity_(capacity) {}

    SharedMapping mapping_;
    std::int64_t capacity_;
};

// The worker's side: each picture that fits goes into the block under the lock, then its record
// {seq, w, h, nbytes} onto the record queue, pushing out the oldest record when the queue is full.
class FrameWriter {
public:
    FrameWriter(FrameBlock& block, SharedLock& lock, ChannelQueue& meta_q) : block_(block), lock_(lock), meta_q_(meta_q)
    {}
    // False, with nothing written and seq unchanged, when the picture does not fit the block.
    bool write(const BgraView& picture);
    std::int64_t seq() const { return seq_; }

private:
    FrameBlock& block_;
    SharedLock& lock_;
    ChannelQueue& meta_q_;
    std::int64_t seq_ = 0;
};

// How long one drain of a queue or one frame poll of the parent may wait on the channel's locks in
// all: every wait inside it ends by the one deadline this long after its start, so that a child that
// frees a lock just before each wait runs out costs one bound, not one per item.
inline constexpr std::chrono::milliseconds CHANNEL_CYCLE_WAIT{100};

// The parent's side: the newest waiting record, then the frame the block holds, copied out into a
// new image under the lock.
class FramePoll {
public:
    enum class Outcome {
        Nothing,    // no record, not a map, an already published number, or invalid sizes
        Frame,      // `image` holds the frame numbered `seq`
        BadRecord,  // the record's byte count is not w x h x 4
        BadHeader,  // the block's header describes no frame that fits it
        TimedOut,   // a lock (the frame's or the record ring's) was not had in time
        OwnerDied,  // the lock was taken over from a holder gone or not allowed: the frame may be
                    // half-written and is dropped
        Refused,    // the newest record does not read back (a torn slot)
    };
    struct Result {
        Outcome outcome = Outcome::Nothing;
        std::int64_t seq = -1;
        QImage image;
        FrameHeader header{};
    };

    // `bound`: how long one poll may wait on the ring's lock and the frame lock together.
    FramePoll(FrameBlock& block, SharedLock& lock, ChannelQueue& meta_q, std::chrono::nanoseconds bound)
        : block_(block), lock_(lock), meta_q_(meta_q), bound_(bound)
    {}

    // Throws only when the copy cannot be made (no memory).
    Result next();
    // Called once the frame of `seq` has been handed on.
    void published(std::int64_t seq) { last_seq_ = seq; }
    std::int64_t last_seq() const { return last_seq_; }
    // Sound records taken off the queue so far: a poll that ended in anything but a frame or no
    // frame, or whose newest record was not a map of sizes, adds none. The worker's sign of life.
    std::int64_t records_taken() const { return records_taken_; }

private:
    FrameBlock& block_;
    SharedLock& lock_;
    ChannelQueue& meta_q_;
    std::chrono::nanoseconds bound_;
    Result take_newest(bool& sound);

    std::int64_t last_seq_ = -1;
    std::int64_t records_taken_ = 0;
    std::int64_t batch_ = 0;
};

// Items of one worker that were dropped: torn, refused, or not had in time. Each is counted; only
// the first is logged (as a warning, its text as given), so that a worker that sends nothing else
// cannot flood the log.
class Refusals {
public:
    void drop(log::Logger& logger, const std::string& what);
    std::int64_t count() const { return count_; }

private:
    std::int64_t count_ = 0;
};

// Takes what waits on `q`, at most its capacity so that a child refilling it as fast as it is
// emptied cannot hold the parent, and hands each item to `each`; one that does not read back is
// dropped into `refusals`. The ring's lock is waited for until CHANNEL_CYCLE_WAIT after the start
// at the latest, for all the takes together: a take that does not get it by then is refused too and
// ends the drain, and what is left waits for the next. An `each` that answers false stops the drain,
// which then answers false.
template <typename Each>
bool drain_items(ChannelQueue& q, Refusals& refusals, log::Logger& logger, const char* source, Each&& each)
{
    const SharedLock::Deadline deadline = std::chrono::steady_clock::now() + CHANNEL_CYCLE_WAIT;
    for (std::uint32_t i = 0; i < q.capacity(); ++i) {
        std::optional<json::Value> item;
        try {
            item = q.take_by(deadline);
        } catch (const QueueBusy&) {
            refusals.drop(logger, std::string(source) + " worker status queue's lock not had in time");
            break;
        } catch (const DataError& e) {
            refusals.drop(logger, std::string(source) + " worker status item dropped: " + e.what());
            continue;
        }
        if (!item)
            break;
        if constexpr (std::is_same_v<decltype(each(std::move(*item))), bool>) {
            if (!each(std::move(*item)))
                return false;
        } else {
            each(std::move(*item));
        }
    }
    return true;
}

// Drops into `refusals` a poll that ended in a refused, torn or timed-out frame; true when it did.
bool drop_refused_frame(const FramePoll::Result& r, Refusals& refusals, log::Logger& logger, const char* source);

// What a worker child finds after its name on the command line: the frame block's name and size and
// its channel's name. Nothing secret travels this way; the configuration comes on the command queue.
struct WorkerArgs {
    std::string shm_name;
    std::int64_t shm_size = 0;
    std::string channel_name;
};
// Throws std::invalid_argument for a command line of another form.
WorkerArgs parse_worker_args(int argc, char** argv);

// A worker started on `block`: its own new lock and queues, and its process.
struct StartedWorker {
    std::unique_ptr<WorkerChannel> channel;
    std::unique_ptr<WorkerProcess> proc;
    Refusals refused;
};
StartedWorker _start_worker(const WorkerLaunch& launch, const FrameBlock& block);

// The parent's configuration push: a command goes when the configuration's digest differs from the
// digest last sent. The digest is recorded only once the command is on the queue, so one that did
// not fit goes again on the next call; its failure is logged once per digest.
class ConfigPush {
public:
    explicit ConfigPush(const char* logger_name) : logger_name_(logger_name) {}
    // True when `command` was put on `ctrl_q` now.
    bool push(ChannelQueue& ctrl_q, const std::string& digest, const json::Value& command);
    const std::optional<std::string>& sent_digest() const { return _cfg_serialized; }
    // A new worker has been told nothing yet.
    void forget() { _cfg_serialized.reset(); }

private:
    const char* logger_name_;
    std::optional<std::string> _cfg_serialized;
    std::optional<std::string> unsent_digest_;
};

// Whether w x h x 4 bytes is exactly `nbytes` and fits `capacity`, computed without overflow.
bool frame_size_fits(std::int64_t w, std::int64_t h, std::int64_t nbytes, std::int64_t capacity);

}  // namespace bl::video
