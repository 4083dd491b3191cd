#include "video/shared_lock.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace bl::video {

namespace {

void check(int rc, const char* what)
{
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

void SharedLock::init(pthread_mutex_t* state)
{
    pthread_mutexattr_t attr;
    check(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
    int rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (rc == 0)
        rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rc == 0)
        rc = pthread_mutex_init(state, &attr);
    pthread_mutexattr_destroy(&attr);
    check(rc, "pthread_mutex_init");
}

LockResult SharedLock::lock(std::optional<std::chrono::nanoseconds> timeout)
{
    int rc;
    if (!timeout) {
        rc = pthread_mutex_lock(state_);
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const auto ns = std::max<std::int64_t>(0, timeout->count());
        deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
        deadline.tv_nsec += static_cast<long>(ns % 1'000'000'000);
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1'000'000'000;
        }
        rc = pthread_mutex_clocklock(state_, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
    case 0:
        return LockResult::Acquired;
    case ETIMEDOUT:
        return LockResult::TimedOut;
    case EOWNERDEAD:
        check(pthread_mutex_consistent(state_), "pthread_mutex_consistent");
        return LockResult::OwnerDied;
    default:
        throw std::system_error(rc, std::generic_category(), "pthread_mutex_lock");
    }
}

void SharedLock::unlock() { pthread_mutex_unlock(state_); }

}  // namespace bl::video
