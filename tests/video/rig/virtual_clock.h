#pragma once

// A clock whose time moves only when someone sleeps on it: time-paced loops run at full speed and
// exactly reproducibly.

#include "video/clock.h"

#include <functional>

namespace bl::test {

class VirtualClock : public video::Clock {
public:
    double now() override { return t; }
    void sleep(double seconds) override
    {
        ++sleeps;
        if (seconds > 0)
            t += seconds;
        if (on_sleep)
            on_sleep();
    }

    double t = 1000.0;
    int sleeps = 0;
    std::function<void()> on_sleep;
};

}  // namespace bl::test
