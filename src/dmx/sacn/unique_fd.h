#pragma once

// A file descriptor closed when its owner goes, and an errno wrapped as an operating-system error.

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace bl::dmx::sacn {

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
    void reset()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

// The system_error for the current errno, with `what` naming the step that failed.
inline std::system_error os_error(const std::string& what, int code = errno)
{
    return std::system_error(code, std::generic_category(), what);
}

}  // namespace bl::dmx::sacn
