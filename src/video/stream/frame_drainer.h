#pragma once

// FrameDrainer: decodes an open StreamInput on a thread of its own as fast as the decoder allows and
// keeps only the newest picture, scaled to fit 1920 x 1080 and converted to BGRA. Decoding at full
// speed empties the network buffer so that latency does not grow; pictures nobody takes in time are
// replaced. The drainer never opens or closes the input.
//
// A stop request is seen only when the decoder delivers a picture, so stop is bounded and says
// whether the thread has ended. One that has not keeps the input: the owner must leave it alone and
// end its process (detach() first, so that the thread does not take the process down with it).

#include "video/stream/stream_input.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bl::video {

inline constexpr int STREAM_SHM_MAX_W = 1920;
inline constexpr int STREAM_SHM_MAX_H = 1080;
inline constexpr std::int64_t STREAM_SHM_SIZE = std::int64_t(STREAM_SHM_MAX_W) * STREAM_SHM_MAX_H * 4;

// Leaves new elements uninitialised: the conversion writes every byte of a picture, and zeroing
// its 8 MB first would cost one more pass over it per picture.
template <typename T> struct UninitAllocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U> UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <typename U, typename... A> void construct(U* p, A&&... args)
    {
        if constexpr (sizeof...(A) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};

// h rows of w pixels, B, G, R, A, packed.
struct Picture {
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t, UninitAllocator<std::uint8_t>> bytes;
};

// The size a w x h picture is stored at: scaled down, aspect kept up to truncation, to fit the limits.
std::pair<int, int> fitted_size(int w, int h);

// What a drainer has done, counted as it goes.
struct DrainerCounts {
    std::int64_t pictures = 0;       // converted and stored
    std::int64_t bytes_written = 0;  // picture bytes the conversions wrote
    // Times the decode thread was put to sleep waiting (its voluntary context switches), so woken
    // again; known once the thread has ended, -1 before.
    std::int64_t wakeups = -1;
};

class FrameDrainer {
public:
    explicit FrameDrainer(StreamInput& container);
    // Joins an ended thread; one still running is detached (the owner ends the process then).
    ~FrameDrainer();
    FrameDrainer(const FrameDrainer&) = delete;
    FrameDrainer& operator=(const FrameDrainer&) = delete;

    // The newest picture not yet taken, handed over without a copy; each at most once.
    std::unique_ptr<Picture> read();
    bool has_error() const { return _error_set.load(std::memory_order_acquire); }
    // Whether the decode thread has ended (end of input, failure or stop), without asking it to.
    bool finished();
    std::string error_text() const;
    DrainerCounts counts() const;
    // Asks the thread to end and waits at most max(0, timeout) seconds; true when it has ended.
    bool stop(double timeout = 1.0);

private:
    void _drain();
    void finish(std::optional<std::string> error);

    StreamInput& _container;
    std::mutex _lock;
    std::unique_ptr<Picture> _frame;  // guarded by _lock
    std::atomic<bool> _running{true};
    std::atomic<bool> _error_set{false};
    std::string _error;  // written once before _error_set

    std::atomic<std::int64_t> pictures_{0};
    std::atomic<std::int64_t> bytes_written_{0};

    mutable std::mutex done_mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;          // guarded by done_mutex_
    std::int64_t wakeups_ = -1;  // guarded by done_mutex_
    std::thread _thread;
};

}  // namespace bl::video
