/*
 * Runs the decoding of one open input on its own thread and hands the newest picture to whoever
 * asks. The thread starts in the constructor and loops in _drain: packets go to the decoder,
 * decoded frames through Converter, and the result into a single slot that read() empties. _lock
 * guards that slot, while done_mutex_ guards the end state which finish() sets and stop() waits
 * for. The owner must get true from stop() before it frees the input, since the thread uses it
 * until then.
 */
#include "video/stream/frame_drainer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace bl::video {

namespace {

// FFmpeg's free functions for packets and frames take the address of a pointer and null it; here
// that is only the deleter's own copy.
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// One scaler per drainer, remade when the picture's geometry or format changes.
class Converter {
public:
    // Returns a new packed BGRA picture and may rewrite the frame's colour range on the way.
    // Failures are thrown as StreamError, which ends the decode thread with that text.
    std::unique_ptr<Picture> convert(AVFrame* frame)
    {
        // Unspecified pictures go as full range; only those marked limited keep it.
        if (frame->color_range != AVCOL_RANGE_MPEG)
            frame->color_range = AVCOL_RANGE_JPEG;
        const auto [out_w, out_h] = fitted_size(frame->width, frame->height);
        // Truncation can take a side to zero: 4000 x 1 is scaled by 0.48 to 1920 x 0.
        if (out_w <= 0 || out_h <= 0)
            throw StreamError("picture too small to scale");
        const auto fmt = static_cast<AVPixelFormat>(frame->format);
        const bool full = frame->color_range == AVCOL_RANGE_JPEG;
        // The output height needs no comparison of its own, because it follows from the input
        // size.
        if (!sws_ || fmt != fmt_ || frame->width != in_w_ || frame->height != in_h_ || out_w != out_w_ ||
            full != full_) {
            // Scaling and the conversion to BGRA in one pass: one copy of the picture.
            sws_.reset(sws_getContext(frame->width, frame->height, fmt, out_w, out_h, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr));
            if (!sws_)
                throw StreamError("cannot convert the picture's pixel format");
            int* inv = nullptr;
            int* tbl = nullptr;
            int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
            // Reading the details first keeps the matrices, brightness, contrast and saturation as
            // they are, so that only the ranges change: the input as marked, the output always
            // full. If they cannot be read, the scaler keeps its defaults.
            if (sws_getColorspaceDetails(sws_.get(), &inv, &src_range, &tbl, &dst_range, &brightness, &contrast,
                                         &saturation) >= 0)
                sws_setColorspaceDetails(sws_.get(), inv, full ? 1 : 0, tbl, 1, brightness, contrast, saturation);
            fmt_ = fmt;
            in_w_ = frame->width;
            in_h_ = frame->height;
            out_w_ = out_w;
            full_ = full;
        }
        auto pic = std::make_unique<Picture>();
        pic->w = out_w;
        pic->h = out_h;
        // The buffer starts uninitialised. Rows are packed without padding, so a complete
        // conversion fills it, and the row count check below keeps a partly written picture from
        // being returned.
        pic->bytes.resize(std::size_t(out_w) * out_h * 4);
        std::uint8_t* dst[4] = {pic->bytes.data(), nullptr, nullptr, nullptr};
        const int dst_stride[4] = {out_w * 4, 0, 0, 0};
        const int rows = sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
        if (rows != out_h)
            throw StreamError("picture conversion failed");
        return pic;
    }

private:
    std::unique_ptr<SwsContext, ScalerFree> sws_;
    AVPixelFormat fmt_ = AV_PIX_FMT_NONE;
    int in_w_ = 0, in_h_ = 0, out_w_ = 0;
    bool full_ = false;
};

}  // namespace

// Smaller pictures are never enlarged. The tighter limit sets the scale: 1080 x 1920 gives
// min(1.78, 0.5625), so it is stored as 607 x 1080, the width cut from 607.5.
std::pair<int, int> fitted_size(int w, int h)
{
    if (w <= STREAM_SHM_MAX_W && h <= STREAM_SHM_MAX_H)
        return {w, h};
    const double scale = std::min(double(STREAM_SHM_MAX_W) / w, double(STREAM_SHM_MAX_H) / h);
    return {static_cast<int>(w * scale), static_cast<int>(h * scale)};
}

// _thread is the last member declared, so the locks, flags and slot exist before _drain can touch
// them.
FrameDrainer::FrameDrainer(StreamInput& container) : _container(container), _thread([this] { _drain(); }) {}

// Destroying a std::thread that is still joinable would terminate the process, so it is either
// joined or detached here. After a successful stop() neither is needed.
FrameDrainer::~FrameDrainer()
{
    _running = false;
    bool done;
    {
        std::lock_guard lock(done_mutex_);
        done = done_;
    }
    if (done && _thread.joinable())
        _thread.join();
    else if (_thread.joinable())
        _thread.detach();
}

std::unique_ptr<Picture> FrameDrainer::read()
{
    std::lock_guard lock(_lock);
    // Moving out leaves the slot null, so a null result means no new picture since the last call.
    return std::move(_frame);
}

bool FrameDrainer::finished()
{
    std::lock_guard lock(done_mutex_);
    return done_;
}

// _error may be read without a lock only once the flag is seen set: the acquire load in
// has_error() pairs with the release store in finish().
std::string FrameDrainer::error_text() const { return has_error() ? _error : std::string(); }

DrainerCounts FrameDrainer::counts() const
{
    DrainerCounts c;
    c.pictures = pictures_.load(std::memory_order_relaxed);
    c.bytes_written = bytes_written_.load(std::memory_order_relaxed);
    std::lock_guard lock(done_mutex_);
    c.wakeups = wakeups_;
    return c;
}

bool FrameDrainer::stop(double timeout)
{
    _running = false;
    std::unique_lock lock(done_mutex_);
    const auto limit = std::chrono::duration<double>(std::max(0.0, timeout));
    // The predicate makes a thread that ended earlier return at once. On false the thread still
    // runs and still uses this object and its input.
    if (!done_cv_.wait_for(lock, limit, [&] { return done_; }))
        return false;
    lock.unlock();
    // A thread cannot join itself, and a repeated stop() finds nothing left to join.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id())
        _thread.join();
    return true;
}

// Must run on the decode thread, as RUSAGE_THREAD measures the caller. The error is stored before
// done_, so whoever sees the end also sees its cause.
void FrameDrainer::finish(std::optional<std::string> error)
{
    if (error) {
        _error = std::move(*error);
        _error_set.store(true, std::memory_order_release);
    }
    rusage ru{};
    const bool measured = getrusage(RUSAGE_THREAD, &ru) == 0;
    std::lock_guard lock(done_mutex_);
    wakeups_ = measured ? ru.ru_nvcsw : -1;
    done_ = true;
    done_cv_.notify_all();
}

// Each way out goes through finish(), or stop() would wait its full timeout for a thread already
// gone. Exceptions are caught here because one leaving a thread function terminates the process.
void FrameDrainer::_drain()
{
    try {
        std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
        std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
        if (!pkt || !frame)
            throw StreamError("out of memory");
        Converter conv;
        AVFormatContext* fmt = _container.format();
        AVCodecContext* dec = _container.decoder();
        bool input_ended = false;
        while (true) {
            if (!input_ended) {
                const int rc = av_read_frame(fmt, pkt.get());
                if (rc == AVERROR_EOF) {
                    input_ended = true;
                    // After the null packet the decoder hands out its remaining pictures and then
                    // reports AVERROR_EOF, which ends the thread without an error: has_error()
                    // stays false and only finished() tells.
                    avcodec_send_packet(dec, nullptr);  // drain what the decoder still holds
                } else if (rc < 0) {
                    throw StreamError(av_error_text(rc));
                } else {
                    const bool ours = pkt->stream_index == _container.stream_index();
                    int sent = ours ? avcodec_send_packet(dec, pkt.get()) : 0;
                    av_packet_unref(pkt.get());
                    // A damaged packet does not end the decoding; the next one is tried.
                    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                        throw StreamError(av_error_text(sent));
                    if (!ours)
                        continue;
                }
            }
            // One packet may yield no picture or several, so the decoder is emptied before the
            // next read.
            while (true) {
                const int rc = avcodec_receive_frame(dec, frame.get());
                if (rc == AVERROR(EAGAIN))
                    break;
                if (rc == AVERROR_EOF) {
                    finish(std::nullopt);
                    return;
                }
                if (rc < 0)
                    throw StreamError(av_error_text(rc));
                if (!_running) {
                    finish(std::nullopt);
                    return;
                }
                // Converted before _lock is taken, so a reader never waits for the scaling.
                std::unique_ptr<Picture> pic = conv.convert(frame.get());
                av_frame_unref(frame.get());
                pictures_.fetch_add(1, std::memory_order_relaxed);
                bytes_written_.fetch_add(std::int64_t(pic->bytes.size()), std::memory_order_relaxed);
                std::lock_guard lock(_lock);
                _frame = std::move(pic);
            }
        }
    } catch (const std::exception& e) {
        finish(std::string(e.what()));
    } catch (...) {
        finish(std::string("decoding failed"));
    }
}

}  // namespace bl::video
