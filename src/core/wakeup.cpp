/*
 * Makes one end readable on signal(): an eventfd on Linux, where write_ stays empty, and a pipe
 * elsewhere.
 */
#include "core/wakeup.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include <cstdint>

namespace bl {

Wakeup::Wakeup()
{
#if defined(__linux__)
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw os_error("eventfd");
    read_ = UniqueFd(fd);
#else
    int fds[2];
    if (::pipe(fds) != 0)
        throw os_error("pipe");
    // Both ends are owned before the flags are set, so a throw there closes them.
    read_ = UniqueFd(fds[0]);
    write_ = UniqueFd(fds[1]);
    set_fd_flags(fds[0], true);
    set_fd_flags(fds[1], true);
#endif
}

void Wakeup::signal() noexcept
{
#if defined(__linux__)
    const std::uint64_t one = 1;
    // An eventfd takes exactly eight bytes. A write refused because the counter is full can be
    // ignored: the descriptor is readable already.
    [[maybe_unused]] const auto n = ::write(read_.get(), &one, sizeof one);
#else
    const char one = 1;
    [[maybe_unused]] const auto n = ::write(write_.get(), &one, sizeof one);
#endif
}

}  // namespace bl
