/*
 * Reads the steady clock as fractional seconds, so wall-clock changes don't matter.
 */
#include "dmx/artnet/clock.h"

#include <chrono>

namespace bl::dmx::artnet {

double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace bl::dmx::artnet
