#pragma once

// Locks that live inside a shared block and work across processes: robust, so a process that dies
// holding one does not leave the other waiting forever. The next taker learns of it (OwnerDied),
// holds the lock, and decides what the half-done work under it is worth.

#include <pthread.h>

#include <chrono>
#include <optional>

namespace bl::video {

enum class LockResult { Acquired, OwnerDied, TimedOut };

class SharedLock {
public:
    // Sets up a new lock in the shared memory at `state`, which must outlive every handle.
    static void init(pthread_mutex_t* state);
    explicit SharedLock(pthread_mutex_t* state) : state_(state) {}

    // Waits without a limit (absent) or at most `timeout`. OwnerDied: held, and made usable again.
    // Throws std::system_error when the lock can no longer be used.
    LockResult lock(std::optional<std::chrono::nanoseconds> timeout = std::nullopt);
    void unlock();

private:
    pthread_mutex_t* state_;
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
