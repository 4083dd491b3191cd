/*
 * Implements the Clock port on std::chrono::steady_clock and shares one instance, created on first
 * use, whose readings mean something only as differences.
 */
#include "video/clock.h"

#include <chrono>
#include <thread>

namespace bl::video {

namespace {

class SteadyClock : public Clock {
public:
    double now() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override
    {
        // Zero, negative and NaN durations return at once.
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

}  // namespace

Clock& steady_clock()
{
    static SteadyClock clock;
    return clock;
}

}  // namespace bl::video
