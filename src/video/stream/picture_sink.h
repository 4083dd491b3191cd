#pragma once

// How both stream workers put a decoded picture into the frame block: the frame write of the worker
// channel, and the too-large text once until the next configuration.

#include "video/stream/frame_drainer.h"
#include "video/worker_channel.h"

#include <optional>
#include <string>

namespace bl::video {

class PictureSink {
public:
    PictureSink(FrameBlock& block, SharedLock& lock, ChannelQueue& meta_q, ChannelQueue& status_q)
        : writer_(block, lock, meta_q), status_q_(status_q), capacity_(block.capacity())
    {}
    // Whether the picture fits; `before_write` runs only then, before the lock is taken.
    template <typename F>
    bool write(const Picture& pic, F&& before_write)
    {
        BgraView view;
        view.data = pic.bytes.data();
        view.w = pic.w;
        view.h = pic.h;
        view.row_stride = std::int64_t(pic.w) * 4;
        if (view.out_bytes() <= capacity_)
            before_write();
        if (writer_.write(view)) {
            ++written_;
            copied_bytes_ += view.out_bytes();
            return true;
        }
        if (!overflow_warned_)
            _qput(status_q_, "Frame too large for buffer (" + std::to_string(pic.w) + "x" + std::to_string(pic.h) +
                                 ", " + std::to_string(view.out_bytes()) + " bytes). Dropping.");
        overflow_warned_ = true;
        return false;
    }
    // A new configuration may say it again.
    void reset_warning() { overflow_warned_ = false; }
    // Pictures copied into the block, and their bytes.
    std::int64_t written() const { return written_; }
    std::int64_t copied_bytes() const { return copied_bytes_; }

private:
    FrameWriter writer_;
    ChannelQueue& status_q_;
    std::int64_t capacity_;
    bool overflow_warned_ = false;
    std::int64_t written_ = 0;
    std::int64_t copied_bytes_ = 0;
};

// A worker's view of the frame block and the sink on it, from its attach until its release.
class AttachedSink {
public:
    void attach(const std::string& shm_name, std::int64_t shm_size, SharedLock& lock, ChannelQueue& meta_q,
                ChannelQueue& status_q)
    {
        block_.emplace(FrameBlock::attach(shm_name, shm_size));
        sink_.emplace(*block_, lock, meta_q, status_q);
    }
    PictureSink* operator->() { return &*sink_; }
    // Pictures put into the block since the attach; 0 before it.
    std::int64_t written() const { return sink_ ? sink_->written() : 0; }
    // Closes the worker's view; the block itself is the parent's to remove.
    void release() noexcept
    {
        sink_.reset();
        if (block_)
            block_->close();
        block_.reset();
    }

private:
    std::optional<FrameBlock> block_;
    std::optional<PictureSink> sink_;
};

// `close()`'s answer, a failure taken as closed: the clean-up goes on regardless.
template <typename F>
bool closed_quietly(F&& close) noexcept
{
    try {
        return close();
    } catch (...) {
        return true;
    }
}

}  // namespace bl::video
