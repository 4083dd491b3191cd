#pragma once

// A descriptor that another thread can make readable, so that a thread waiting in poll() on its own
// socket wakes at once when it is told to stop.

#include "core/unique_fd.h"

namespace bl {

class Wakeup {
public:
    Wakeup();  // throws std::system_error
    int fd() const { return read_.get(); }
    void signal() noexcept;

private:
    UniqueFd read_;
    UniqueFd write_;  // the same descriptor as read_ where eventfd exists
};

}  // namespace bl
