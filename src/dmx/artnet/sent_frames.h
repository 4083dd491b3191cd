#pragma once

// The ArtDmx this process sent in the last second, so that a receiver can tell our own output coming
// back to the shared socket (our broadcasts, unicast to a local address) from a console's: a packet
// is ours only when its universe, sequence and every byte match one we sent. A console program on the
// same machine, sending from a local address and port 6454 like us, is still input.

#include "dmx/artnet/clock.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

namespace bl::dmx::artnet {

class SentFrames {
public:
    static constexpr double WINDOW_SECONDS = 1.0;
    // Frames kept per universe: a second at 30 Hz for a few senders of the same universe.
    static constexpr std::size_t MAX_PER_UNIVERSE = 256;

    explicit SentFrames(MonotonicClock clock = monotonic_seconds);

    // Notes an ArtDmx datagram about to be sent; anything else is ignored. Any thread; never throws
    // (without memory the frame goes unnoted).
    void record(std::span<const std::uint8_t> datagram) noexcept;
    // True when the datagram is an ArtDmx equal to one recorded in the last second. Any thread.
    bool contains(std::span<const std::uint8_t> datagram) const;

private:
    struct Entry {
        std::uint8_t sequence;
        std::uint64_t digest;  // of the whole datagram
        double at;
    };
    void remember(int universe, std::uint8_t sequence, std::uint64_t digest, double now);
    void prune_locked(double now);

    MonotonicClock clock_;
    mutable std::mutex mutex_;
    std::unordered_map<int, std::deque<Entry>> by_universe_;
    double last_sweep_ = 0.0;
};

}  // namespace bl::dmx::artnet
