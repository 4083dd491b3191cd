#pragma once

// The one DMX output grid of the process: slot k is at epoch + k/30 s on the steady clock. The engine
// builds on it and every sender sends on it, so a frame built for a slot leaves in that slot instead
// of waiting for a second, free-running grid.
//
// SlotGate joins the two sides. While a sender is paced, its slot waits (at most GRACE) for the
// engine's flush of the build for that slot and sends at once when it comes; a slot without one
// re-sends the last frames, so the wire keeps its fixed 30 Hz when the engine is late. A build
// flushed for a slot already passed does not count for the next slot: that slot still waits for its
// own build, so one late build cannot leave every later slot sending the build before. Unpaced
// senders send at each slot.

#include "dmx/worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <stop_token>

namespace bl::dmx {

class OutputClock {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr int RATE_HZ = 30;
    static constexpr std::chrono::nanoseconds PERIOD{1'000'000'000 / RATE_HZ};

    explicit OutputClock(TimePoint epoch) : epoch_(epoch) {}

    TimePoint epoch() const { return epoch_; }
    // Exact: no drift however far from the epoch.
    TimePoint slot_time(std::int64_t k) const
    {
        return epoch_ +
               std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(k * 1'000'000'000LL / RATE_HZ));
    }
    // The first slot at or after `t`.
    std::int64_t slot_at_or_after(TimePoint t) const;

private:
    TimePoint epoch_;
};

// The process's grid.
const OutputClock& output_clock();

// Which slot a sender sends next. Passes are never closer than MIN_GAP: a late pass skips the slots
// it missed instead of making them up back to back.
class SendSchedule {
public:
    // Longest a paced slot waits for the engine's flush. MIN_GAP keeps passes at most ~43 Hz apart,
    // under DMX's 44 Hz for a full universe, and leaves room after the grace: a pass up to 10 ms late
    // (a heartbeat sent when the grace ran out, woken a little late) still keeps the next slot.
    static constexpr std::chrono::milliseconds GRACE{8};
    static constexpr std::chrono::milliseconds MIN_GAP{23};
    static_assert(GRACE + std::chrono::milliseconds(2) + MIN_GAP < OutputClock::PERIOD);

    SendSchedule(const OutputClock& clock, OutputClock::TimePoint now)
        : clock_(clock), slot_(clock.slot_at_or_after(now))
    {}

    std::int64_t slot() const { return slot_; }
    OutputClock::TimePoint slot_time() const { return clock_.slot_time(slot_); }
    // After a pass made at `now`.
    void sent(OutputClock::TimePoint now) { slot_ = std::max(slot_ + 1, clock_.slot_at_or_after(now + MIN_GAP)); }

private:
    const OutputClock& clock_;
    std::int64_t slot_;
};

struct PacingStats {
    std::uint64_t passes = 0;      // every pass that reached the sending step
    std::uint64_t flushed = 0;     // passes that carried a fresh flush
    std::uint64_t heartbeats = 0;  // paced passes that found no flush within GRACE
    std::uint64_t superseded = 0;  // flushes overwritten by a later one before any pass sent them
};

class SlotGate {
public:
    // Engine side (any thread): the frames handed over since the last flush are the build for `slot`.
    void flush(std::int64_t slot);
    // Paced: each slot waits for a flush (engine-driven); unpaced: each slot just sends.
    void set_paced(bool paced);
    bool paced() const;
    PacingStats stats() const;

    // Sender side: waits for the build of `slot` when paced (until `deadline` or a stop), then takes
    // what was flushed for the pass about to be sent. False once a stop was requested.
    bool wait_and_take(std::stop_token stop, std::int64_t slot, OutputClock::TimePoint deadline);

private:
    mutable std::mutex mutex_;
    std::condition_variable_any cv_;
    bool paced_ = false;
    std::uint64_t flushes_ = 0;                                             // guarded by mutex_
    std::int64_t flushed_slot_ = std::numeric_limits<std::int64_t>::min();  // guarded by mutex_: latest build's slot
    std::uint64_t taken_ = 0;  // guarded by mutex_: flushes_ seen by the last pass
    PacingStats stats_;        // guarded by mutex_
    // Copies of paced_ and flushed_slot_, written under mutex_, for the spin before the locked wait.
    std::atomic<bool> paced_seen_{false};
    std::atomic<std::int64_t> flushed_seen_{std::numeric_limits<std::int64_t>::min()};
};

// Sleeps until `deadline` with microsecond precision: a stop-aware wait to a little before it, and a
// spin for the rest. False once a stop was requested.
bool sleep_until_precise(const Worker& worker, std::stop_token stop, OutputClock::TimePoint deadline);

// For an output thread, on that thread: the smallest timer slack, and a raised scheduling priority
// where the system allows it (a low SCHED_FIFO priority, else nice -5, else nothing; said once at debug).
void tune_output_thread();

// The sender loop on the grid: for each slot, sleep to it, pass the gate, run `pass`. What `pass`
// throws ends the loop (and, in a thread body, the thread).
void run_slot_loop(const Worker& worker, std::stop_token stop, SlotGate& gate, const OutputClock& clock,
                   const std::function<void()>& pass);

// A thread that calls `on_slot` (which must not block or throw) at every slot of the grid: the engine's
// build trigger. `prepare`, when given, is called from LEAD before each slot, for a build made ahead so
// that the slot itself only has to send it; it is called again every POLL until REBUILD_ROOM before the
// slot, so that a change in that time is built before the slot too (a call that finds nothing changed
// must cost next to nothing). A slot the thread reaches more than LATE_LIMIT after its time is
// skipped: its senders have given up waiting and sent the last frames again, and a build flushed now
// would only be overwritten by the next slot's. Stops and joins on stop() and destruction.
class SlotTicker {
public:
    // Long enough for a build of many universes with room for a late wake-up, short enough that few
    // changes fall between the build ahead and its slot.
    static constexpr std::chrono::microseconds LEAD{1500};
    // What a build of many universes takes, with room: a change later than this is built at the slot.
    static constexpr std::chrono::microseconds REBUILD_ROOM{300};
    static constexpr std::chrono::microseconds POLL{200};
    // The senders' grace less the time a build and hand-over may take.
    static constexpr auto LATE_LIMIT = SendSchedule::GRACE - std::chrono::milliseconds(2);

    explicit SlotTicker(const OutputClock& clock = output_clock()) : clock_(clock) {}
    ~SlotTicker() { stop(); }
    void start(std::function<void(std::int64_t slot)> on_slot, std::function<void(std::int64_t slot)> prepare = {});
    void stop() noexcept { worker_.stop(); }
    bool running() const noexcept { return worker_.running(); }

private:
    const OutputClock& clock_;
    Worker worker_;
};

}  // namespace bl::dmx
