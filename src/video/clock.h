#pragma once

// Monotonic time in seconds and sleeping, as a port, so that state machines paced by time can be
// driven by a virtual clock.

namespace bl::video {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() = 0;
    virtual void sleep(double seconds) = 0;
};

// The monotonic clock of the machine.
Clock& steady_clock();

}  // namespace bl::video
