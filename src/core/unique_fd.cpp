/*
 * Adds each flag by reading the descriptor's current set and writing it back with one more bit, so
 * flags already there survive; the first fcntl that fails throws with its errno.
 */
#include "core/unique_fd.h"

#include <fcntl.h>

namespace bl {

void set_fd_flags(int fd, bool nonblocking)
{
    const int fd_flags = ::fcntl(fd, F_GETFD);
    if (fd_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) < 0)
        throw os_error("fcntl(F_SETFD)");
    if (nonblocking) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
            throw os_error("fcntl(O_NONBLOCK)");
    }
}

}  // namespace bl
