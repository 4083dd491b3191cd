#pragma once

// A lock that lives inside a block shared with a child process, on one 32-bit word: 0 when free,
// otherwise the holder's process id, with the top bit set while someone sleeps on it (a futex). The
// other process may write anything into the word at any moment; nothing trusts it. A value it
// leaves there only makes a bounded wait run out, or names a holder that is not running, whose lock
// the next taker takes over (OwnerDied) and decides what the half-done work under it is worth.

#include <chrono>
#include <cstdint>
#include <optional>

namespace bl::video {

enum class LockResult { Acquired, OwnerDied, TimedOut };

class SharedLock {
public:
    // Sets up a new, free lock in the shared word at `state`, which must outlive every handle.
    static void init(std::uint32_t* state);
    explicit SharedLock(std::uint32_t* state) : state_(state) {}

    // Waits without a limit (absent) or at most `timeout`. OwnerDied: held, taken over from a
    // holder that no longer runs. Never throws.
    LockResult lock(std::optional<std::chrono::nanoseconds> timeout = std::nullopt) noexcept;
    void unlock() noexcept;

private:
    std::uint32_t* state_;
};

// Holds a SharedLock for one scope when it was acquired (Acquired or OwnerDied).
class SharedLockGuard {
public:
    SharedLockGuard(SharedLock& lock, std::optional<std::chrono::nanoseconds> timeout = std::nullopt)
        : lock_(lock), result_(lock.lock(timeout))
    {
    }
    ~SharedLockGuard()
    {
        if (held())
            lock_.unlock();
    }
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;

    LockResult result() const { return result_; }
    bool held() const { return result_ != LockResult::TimedOut; }

private:
    SharedLock& lock_;
    LockResult result_;
};

}  // namespace bl::video
