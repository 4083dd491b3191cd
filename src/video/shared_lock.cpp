#include "video/shared_lock.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

namespace bl::video {

namespace {

constexpr std::uint32_t SLEEPERS = 0x8000'0000u;
constexpr std::uint32_t HOLDER = 0x7fff'ffffu;
constexpr std::chrono::milliseconds HOLDER_CHECK{100};

std::uint32_t own_id() { return static_cast<std::uint32_t>(::getpid()) & HOLDER; }

// Whether no process runs under `holder` any more. Signal 0 only asks; it sends nothing, whatever
// number the other side left in the word.
bool holder_gone(std::uint32_t holder)
{
    return ::kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH;
}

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

bool passed_before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

bool passed(const timespec& deadline)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return passed_before(deadline, now);
}

// Sleeps while the word still reads `expected`, until woken or `deadline` (absolute, monotonic).
// The kernel compares the word itself: any value in it is harmless.
void futex_wait(std::uint32_t* word, std::uint32_t expected, const timespec* deadline)
{
    ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futex_wake_all(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace

void SharedLock::init(std::uint32_t* state) { std::atomic_ref<std::uint32_t>(*state).store(0); }

LockResult SharedLock::lock(std::optional<std::chrono::nanoseconds> timeout) noexcept
{
    std::atomic_ref<std::uint32_t> word(*state_);
    const std::uint32_t self = own_id();
    const std::optional<timespec> deadline = timeout ? std::optional(deadline_after(*timeout)) : std::nullopt;
    for (;;) {
        std::uint32_t seen = 0;
        if (word.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
            return LockResult::Acquired;
        // Checked before every retry: a word the other side keeps changing must not keep us here.
        if (deadline && passed(*deadline))
            return LockResult::TimedOut;
        const std::uint32_t holder = seen & HOLDER;
        // No holder but the sleepers' bit: free all the same.
        if (holder == 0) {
            if (word.compare_exchange_strong(seen, self | SLEEPERS, std::memory_order_acquire, std::memory_order_relaxed))
                return LockResult::Acquired;
            continue;
        }
        if (holder != self && holder_gone(holder)) {
            if (word.compare_exchange_strong(seen, self | (seen & SLEEPERS), std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return LockResult::OwnerDied;
            continue;
        }
        if (!(seen & SLEEPERS)) {
            if (!word.compare_exchange_strong(seen, seen | SLEEPERS, std::memory_order_relaxed))
                continue;
            seen |= SLEEPERS;
        }
        // Asleep a slice at a time: a holder that dies without waking anyone is noticed, even in a
        // wait without a limit.
        timespec until = deadline_after(HOLDER_CHECK);
        if (deadline && passed_before(*deadline, until))
            until = *deadline;
        futex_wait(state_, seen, &until);
    }
}

void SharedLock::unlock() noexcept
{
    const std::uint32_t was = std::atomic_ref<std::uint32_t>(*state_).exchange(0, std::memory_order_release);
    if (was & SLEEPERS)
        futex_wake_all(state_);
}

}  // namespace bl::video
