#pragma once

// A file descriptor closed when its owner goes, an errno wrapped as an operating-system error, and
// the descriptor flags every socket is given. Every socket the DMX outputs and the remote server
// open is held in a UniqueFd.

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace bl {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor, if any, ignoring what close says.
    void reset() noexcept { (void)close(); }
    // Closes the descriptor, if any: 0, or the errno of a failed close (the descriptor is gone either way).
    int close() noexcept
    {
        if (fd_ < 0)
            return 0;
        return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

// The system_error for the current errno, with `what` naming the step that failed.
inline std::system_error os_error(const std::string& what, int code = errno)
{
    return std::system_error(code, std::generic_category(), what);
}

// Sets close-on-exec and, when `nonblocking`, O_NONBLOCK; throws std::system_error.
void set_fd_flags(int fd, bool nonblocking);

}  // namespace bl
