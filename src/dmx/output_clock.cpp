#include "dmx/output_clock.h"

#include "core/log.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace bl::dmx {

namespace {

log::Logger& logger() { return log::get_logger("dmx.output"); }

// A precise sleep waits (stop-aware) to SPIN_TAIL before the deadline and spins the rest: a timed
// wake-up comes tens of microseconds late as a rule, which the spin hides. One sleep per deadline, as
// a short sleep of an idle CPU now and then wakes a millisecond late on a loaded or virtual machine.
// The spin stays short all the same: on a machine with no idle core, a thread of normal priority that
// shares the core (the main thread, say) waits for as long as it lasts.
constexpr auto SPIN_TAIL = std::chrono::microseconds(500);
// A paced pass spins this long for the flush before it sleeps on the gate: the build made ahead is
// handed over within microseconds of the slot, and a sleeping sender would take longer to wake.
constexpr auto SPIN_FOR_FLUSH = std::chrono::microseconds(300);

void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// False once a stop was requested.
bool spin_until(std::stop_token stop, OutputClock::TimePoint deadline)
{
    while (OutputClock::Clock::now() < deadline) {
        if (stop.stop_requested())
            return false;
        spin_pause();
    }
    return !stop.stop_requested();
}

}  // namespace

std::int64_t OutputClock::slot_at_or_after(TimePoint t) const
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch_).count();
    // ceil(ns * RATE / 1e9) without overflow for any realistic distance from the epoch.
    const std::int64_t num = ns * RATE_HZ;
    std::int64_t k = num / 1'000'000'000LL;
    if (num > 0 && num % 1'000'000'000LL != 0)
        ++k;
    while (slot_time(k) < t)  // integer rounding of slot_time
        ++k;
    while (slot_time(k - 1) >= t)
        --k;
    return k;
}

const OutputClock& output_clock()
{
    static const OutputClock clock(OutputClock::Clock::now());
    return clock;
}

void SlotGate::flush(std::int64_t slot)
{
    {
        std::lock_guard lock(mutex_);
        ++flushes_;
        flushed_slot_ = std::max(flushed_slot_, slot);
        flushed_seen_.store(flushed_slot_, std::memory_order_release);
    }
    cv_.notify_all();
}

void SlotGate::set_paced(bool paced)
{
    {
        std::lock_guard lock(mutex_);
        paced_ = paced;
        paced_seen_.store(paced, std::memory_order_release);
    }
    cv_.notify_all();
}

bool SlotGate::paced() const
{
    std::lock_guard lock(mutex_);
    return paced_;
}

PacingStats SlotGate::stats() const
{
    std::lock_guard lock(mutex_);
    return stats_;
}

bool SlotGate::wait_and_take(std::stop_token stop, std::int64_t slot, OutputClock::TimePoint deadline)
{
    if (paced_seen_.load(std::memory_order_acquire) && flushed_seen_.load(std::memory_order_acquire) < slot) {
        const auto spin_until = std::min(deadline, OutputClock::Clock::now() + SPIN_FOR_FLUSH);
        while (flushed_seen_.load(std::memory_order_acquire) < slot && OutputClock::Clock::now() < spin_until &&
               !stop.stop_requested())
            spin_pause();
    }
    std::unique_lock lock(mutex_);
    if (paced_ && flushed_slot_ < slot)
        cv_.wait_until(lock, stop, deadline, [&] { return !paced_ || flushed_slot_ >= slot; });
    if (stop.stop_requested())
        return false;
    ++stats_.passes;
    if (flushes_ != taken_) {
        ++stats_.flushed;
        stats_.superseded += flushes_ - taken_ - 1;
        taken_ = flushes_;
    } else if (paced_) {
        ++stats_.heartbeats;
    }
    return true;
}

bool sleep_until_precise(const Worker& worker, std::stop_token stop, OutputClock::TimePoint deadline)
{
    if (OutputClock::Clock::now() < deadline - SPIN_TAIL && !worker.sleep_until(deadline - SPIN_TAIL))
        return false;
    return spin_until(stop, deadline);
}

void tune_output_thread()
{
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const char* how = "normal priority";
    sched_param p{};
    p.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO) + 9);
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &p) == 0)
        how = "SCHED_FIFO";
    else if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -5) == 0)
        how = "nice -5";
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        logger().debug("DMX output threads run at %s", how);
}

void run_slot_loop(const Worker& worker, std::stop_token stop, SlotGate& gate, const OutputClock& clock,
                   const std::function<void()>& pass)
{
    tune_output_thread();
    SendSchedule schedule(clock, OutputClock::Clock::now());
    while (!stop.stop_requested()) {
        if (!sleep_until_precise(worker, stop, schedule.slot_time()))
            break;
        if (!gate.wait_and_take(stop, schedule.slot(), schedule.slot_time() + SendSchedule::GRACE))
            break;
        pass();
        schedule.sent(OutputClock::Clock::now());
    }
}

void SlotTicker::start(std::function<void(std::int64_t)> on_slot, std::function<void(std::int64_t)> prepare)
{
    auto loop = [this, on_slot = std::move(on_slot), prepare = std::move(prepare)](std::stop_token stop) {
        tune_output_thread();
        std::int64_t k = clock_.slot_at_or_after(OutputClock::Clock::now());
        for (;;) {
            const OutputClock::TimePoint at = clock_.slot_time(k);
            const auto missed = [&] { return OutputClock::Clock::now() > at + LATE_LIMIT; };
            if (prepare) {
                if (!sleep_until_precise(worker_, stop, at - LEAD))
                    break;
                if (!missed())
                    prepare(k);
                while (OutputClock::Clock::now() + POLL < at - REBUILD_ROOM) {
                    if (!worker_.sleep_until(OutputClock::Clock::now() + POLL))
                        return;
                    prepare(k);
                }
            }
            if (!sleep_until_precise(worker_, stop, at))
                break;
            if (!missed())
                on_slot(k);
            // A slot whose lead has begun still gets its build ahead, made at once.
            k = std::max(k + 1, clock_.slot_at_or_after(OutputClock::Clock::now()));
        }
    };
    worker_.start("dmx-pacer", std::move(loop));
}

}  // namespace bl::dmx
