#pragma once

// A lock that lives inside a block shared with a child process, on one 32-bit word: 0 when free,
// otherwise the holder's process id, with the top bit set while someone sleeps on it (a futex). The
// other process may write anything into the word at any moment; nothing trusts it. A value it
// leaves there only makes a bounded wait run out, or names a holder that may not hold it, whose lock
// the next taker takes over (OwnerDied) and decides what the half-done work under it is worth.
//
// Only this process and its peer (the other end of the channel) may hold the lock. A word naming
// any other process is taken over, as is one naming a peer that no longer runs, and one naming this
// process while none of its threads holds the lock: this process knows that without reading the
// word, since its threads take the lock one at a time through a mutex of its own first. The peer
// cannot know that of a word naming this process, and would wait on it: so each side frees such
// words of its own often (release_stale), and the peer waits at most until then.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace bl::video {

enum class LockResult { Acquired, OwnerDied, TimedOut };

class SharedLock {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Sets up a new, free lock in the shared word at `state`, which must outlive every handle.
    static void init(std::uint32_t* state);
    // One handle per word in a process: its threads share it.
    explicit SharedLock(std::uint32_t* state);
    ~SharedLock();
    SharedLock(SharedLock&&) noexcept;
    SharedLock& operator=(SharedLock&&) noexcept;

    // The one other process allowed to hold the lock; 0 (the start): none.
    void set_peer(pid_t peer) noexcept;

    // Waits without a limit (absent) or at most `timeout`. OwnerDied: held, taken over from a
    // holder that may not hold it. Never throws.
    LockResult lock(std::optional<std::chrono::nanoseconds> timeout = std::nullopt) noexcept;
    // Waits until `deadline` at the latest; one already passed still takes a free lock.
    LockResult lock_until(Deadline deadline) noexcept;
    // By the thread that holds the lock.
    void unlock() noexcept;
    // Frees the word when it names this process while none of its threads holds the lock or is
    // taking it, and wakes whoever sleeps on it. Never waits; true when it freed the word.
    bool release_stale() noexcept;

private:
    struct Local;
    LockResult take(const std::optional<Deadline>& deadline) noexcept;

    std::uint32_t* state_;
    std::unique_ptr<Local> local_;
};

// Holds a SharedLock for one scope when it was acquired (Acquired or OwnerDied).
class SharedLockGuard {
public:
    SharedLockGuard(SharedLock& lock, std::optional<std::chrono::nanoseconds> timeout = std::nullopt)
        : lock_(lock), result_(lock.lock(timeout))
    {}
    SharedLockGuard(SharedLock& lock, SharedLock::Deadline deadline) : lock_(lock), result_(lock.lock_until(deadline))
    {}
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
