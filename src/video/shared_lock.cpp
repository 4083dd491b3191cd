#include "video/shared_lock.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>

namespace bl::video {

namespace {

constexpr std::uint32_t SLEEPERS = 0x8000'0000u;
constexpr std::uint32_t HOLDER = 0x7fff'ffffu;
constexpr std::chrono::milliseconds HOLDER_CHECK{100};

std::uint32_t own_id() { return static_cast<std::uint32_t>(::getpid()) & HOLDER; }

// Whether no process runs under `holder` any more. Signal 0 only asks; it sends nothing.
bool holder_gone(std::uint32_t holder) { return ::kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH; }

timespec deadline_after(std::chrono::nanoseconds timeout)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const auto ns = std::max<std::int64_t>(0, timeout.count());
    t.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec += static_cast<long>(ns % 1'000'000'000);
    if (t.tv_nsec >= 1'000'000'000) {
        t.tv_sec += 1;
        t.tv_nsec -= 1'000'000'000;
    }
    return t;
}

// Sleeps while the word still reads `expected`, until woken or `deadline` (absolute, monotonic).
// The kernel compares the word itself: any value in it is harmless.
void futex_wait(std::uint32_t* word, std::uint32_t expected, const timespec* deadline)
{
    ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futex_wake_all(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace

// What only this process knows of the lock: whether one of its threads holds it (the mutex is held
// from before the word is taken until after it is freed), and who its peer is.
struct SharedLock::Local {
    std::timed_mutex threads;
    std::atomic<std::uint32_t> peer{0};
};

void SharedLock::init(std::uint32_t* state) { std::atomic_ref<std::uint32_t>(*state).store(0); }

SharedLock::SharedLock(std::uint32_t* state) : state_(state), local_(std::make_unique<Local>()) {}
SharedLock::~SharedLock() = default;
SharedLock::SharedLock(SharedLock&&) noexcept = default;
SharedLock& SharedLock::operator=(SharedLock&&) noexcept = default;

void SharedLock::set_peer(pid_t peer) noexcept
{
    local_->peer.store(static_cast<std::uint32_t>(peer) & HOLDER, std::memory_order_relaxed);
}

LockResult SharedLock::lock(std::optional<std::chrono::nanoseconds> timeout) noexcept
{
    if (!timeout)
        return take(std::nullopt);
    return take(std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(*timeout));
}

LockResult SharedLock::lock_until(Deadline deadline) noexcept { return take(deadline); }

LockResult SharedLock::take(const std::optional<Deadline>& deadline) noexcept
{
    if (!deadline)
        local_->threads.lock();
    else if (!local_->threads.try_lock_until(*deadline))
        return LockResult::TimedOut;
    std::atomic_ref<std::uint32_t> word(*state_);
    const std::uint32_t self = own_id();
    const std::uint32_t peer = local_->peer.load(std::memory_order_relaxed);
    for (;;) {
        std::uint32_t seen = 0;
        if (word.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
            return LockResult::Acquired;
        const std::uint32_t holder = seen & HOLDER;
        bool asleep = false;
        if (holder == 0) {
            // No holder but the sleepers' bit: free all the same.
            if (word.compare_exchange_strong(seen, self | SLEEPERS, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return LockResult::Acquired;
        } else if (holder == self || holder != peer || holder_gone(holder)) {
            // Ours while none of our threads holds it, or a process that may not hold it: taken over
            // at once, deadline or not, as no one who may hold it does.
            if (word.compare_exchange_strong(seen, self | (seen & SLEEPERS), std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return LockResult::OwnerDied;
        } else if (seen & SLEEPERS) {
            asleep = true;
        } else if (word.compare_exchange_strong(seen, seen | SLEEPERS, std::memory_order_relaxed)) {
            seen |= SLEEPERS;
            asleep = true;
        }
        // Checked before every retry: a word the other side keeps changing must not keep us here.
        const auto now = std::chrono::steady_clock::now();
        if (deadline && now >= *deadline) {
            local_->threads.unlock();
            return LockResult::TimedOut;
        }
        if (!asleep)
            continue;
        // Asleep a slice at a time: a peer that dies without waking anyone is noticed, even in a
        // wait without a limit.
        std::chrono::nanoseconds slice = HOLDER_CHECK;
        if (deadline && *deadline - now < slice)
            slice = *deadline - now;
        const timespec until = deadline_after(slice);
        futex_wait(state_, seen, &until);
    }
}

bool SharedLock::release_stale() noexcept
{
    std::atomic_ref<std::uint32_t> word(*state_);
    const std::uint32_t holder = word.load(std::memory_order_relaxed) & HOLDER;
    const std::uint32_t self = holder == 0 ? 0 : own_id();
    if (holder == 0 || holder != self)
        return false;
    // Held or being taken by one of our threads: the word is theirs, or soon will be.
    if (!local_->threads.try_lock())
        return false;
    std::uint32_t seen = word.load(std::memory_order_relaxed);
    bool freed = false;
    // A few tries only: a word the other side keeps changing must not keep us here.
    for (int i = 0; i < 4 && (seen & HOLDER) == self; ++i) {
        if (word.compare_exchange_strong(seen, 0, std::memory_order_relaxed, std::memory_order_relaxed)) {
            freed = true;
            break;
        }
    }
    local_->threads.unlock();
    if (freed)
        futex_wake_all(state_);
    return freed;
}

void SharedLock::unlock() noexcept
{
    const std::uint32_t was = std::atomic_ref<std::uint32_t>(*state_).exchange(0, std::memory_order_release);
    if (was & SLEEPERS)
        futex_wake_all(state_);
    local_->threads.unlock();
}

}  // namespace bl::video
