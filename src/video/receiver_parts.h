#pragma once

// Parts every receiver thread has: its running flag and its copy of the latest configuration.

#include "core/json_text.h"
#include "core/log.h"
#include "video/worker_channel.h"
#include "video/worker_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace bl::video {

// Raised by the receiver's thread as it begins, lowered by stop from any thread. A stop that came
// before the thread began keeps it lowered: a stopped receiver does not run again.
class RunFlag {
public:
    void raise()
    {
        _running = true;
        if (stop_requested_)
            _running = false;
    }
    void stop()
    {
        stop_requested_ = true;
        _running = false;
    }
    void lower() { _running = false; }
    explicit operator bool() const { return _running; }

private:
    std::atomic<bool> _running{false};
    std::atomic<bool> stop_requested_{false};
};

// A receiver thread's body run with its flag raised. Nothing leaves a thread body: a failure is
// logged and shown through `set_status` as the final status, "<source> receiver stopped: " + what.
template <typename Body, typename SetStatus>
void run_receiver_body(RunFlag& running, log::Logger& logger, const char* source, Body&& body,
                       SetStatus&& set_status) noexcept
{
    running.raise();
    try {
        body();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log::guarded(logger, "receiver failure report", [&] {
            logger.log_error(log::Level::Error, error, "%s receiver thread failed", source);
            set_status(std::string(source) + " receiver stopped: " + log::describe(error).message);
        });
    }
    running.lower();
}

// A stream receiver's frame block, or absent when it cannot be made: the failure is then logged as a
// warning and shown through `set_status` as the final status, "<source> receiver stopped: " + what.
template <typename SetStatus>
std::optional<FrameBlock> make_frame_block(std::int64_t size, log::Logger& logger, const char* source,
                                           SetStatus&& set_status)
{
    try {
        return FrameBlock::create(size);
    } catch (...) {
        logger.log_error(log::Level::Warning, std::current_exception(), "%s frame block could not be created", source);
        set_status(std::string(source) + " receiver stopped: " + log::describe(std::current_exception()).message);
        return std::nullopt;
    }
}

// The latest configuration handed in: replaced whole under its lock, read as a copy.
class LockedConfig {
public:
    // An absent or empty map, or anything that is not a map, stores an empty map.
    void store(const json::Value& cfg)
    {
        json::Value copy = cfg.is_object() && !cfg.empty() ? cfg : json::Value::object();
        std::lock_guard lock(_cfg_lock);
        _cfg = std::move(copy);
    }
    json::Value read() const
    {
        std::lock_guard lock(_cfg_lock);
        return _cfg;
    }

private:
    mutable std::mutex _cfg_lock;
    json::Value _cfg = json::Value::object();  // guarded by _cfg_lock
};

// The longest a receiver's frame poll waits on a worker's locks, the record ring's and the frame
// lock together: a worker stopped while holding one must not stop the receiver too.
inline constexpr std::chrono::milliseconds RECEIVER_FRAME_LOCK_WAIT{100};

// A worker that sends no frame record and no status item for this long while its configuration
// names a source is stopped or stuck in its main loop, and is killed. Well above what a live worker
// can stay quiet: its stall limit (3 s), its decoder close (0.75 s) and its reconnect pauses (1 s;
// in the SRT back-off of up to a minute and other long waits it sends a sign of life every 3 s).
inline constexpr double WORKER_SILENCE_LIMIT_SECS = 10.0;

// Watches one worker from outside: when it was last heard from. A worker whose keep-alives count
// pictures put into the block while no record reaches this side is not heard from: its channel
// carries nothing, and it is killed like a silent one.
class WorkerWatch {
public:
    // A new worker counts as just heard, its frame poll as having taken nothing yet.
    void started(double now)
    {
        last_heard_ = now;
        records_ = 0;
        records_at_alive_ = 0;
        pictures_at_alive_ = 0;
    }
    void heard(double now) { last_heard_ = now; }
    // A keep-alive with the pictures the worker says it has put into the block: a sign of life,
    // unless it has put pictures there since its last keep-alive while not one record came.
    void alive(std::optional<std::int64_t> pictures, double now)
    {
        const bool carried = records_ != records_at_alive_;
        const bool put = pictures && *pictures != pictures_at_alive_;
        records_at_alive_ = records_;
        if (pictures)
            pictures_at_alive_ = *pictures;
        if (carried || !put)
            last_heard_ = now;
    }
    // New records taken by the worker's frame poll count as hearing from it.
    void records(std::int64_t taken, double now)
    {
        if (taken != records_) {
            records_ = taken;
            last_heard_ = now;
        }
    }
    // True when the worker was silent too long and has now been killed, with a warning that says
    // why. Nothing is shown: its death then takes the receiver's path for any dead worker.
    template <typename Proc>
    bool end_if_silent(Proc& proc, bool names_source, double now, log::Logger& logger, const char* source)
    {
        if (!names_source) {
            last_heard_ = now;
            return false;
        }
        if (now - last_heard_ <= WORKER_SILENCE_LIMIT_SECS)
            return false;
        logger.warning("%s worker sent nothing for %d s; killing it", source, int(WORKER_SILENCE_LIMIT_SECS));
        proc.kill();
        last_heard_ = now;
        return true;
    }

private:
    double last_heard_ = 0.0;
    std::int64_t records_ = 0;
    std::int64_t records_at_alive_ = 0;   // records taken when the last keep-alive came
    std::int64_t pictures_at_alive_ = 0;  // pictures the last keep-alive counted
};

// When a receiver that replaces dead workers may start the next one. A worker that dies soon after
// its start is replaced after a pause that doubles each time up to a limit, so that a worker that
// cannot run costs little and its warnings stay few; one that lived is replaced at once.
class RestartPacer {
public:
    static constexpr double SHORT_LIFE_SECS = 2.0;
    static constexpr double FIRST_PAUSE_SECS = 0.25;
    static constexpr double MAX_PAUSE_SECS = 5.0;

    void started(double now) { started_at_ = now; }
    // `announced`: the worker said it would end, so that it is replaced: no pause.
    void died(double now, bool announced)
    {
        if (now - started_at_ < SHORT_LIFE_SECS && !announced)
            pause_ = std::min(MAX_PAUSE_SECS, std::max(FIRST_PAUSE_SECS, pause_ * 2));
        else
            pause_ = 0.0;
        not_before_ = now + pause_;
    }
    bool may_start(double now) const { return now >= not_before_; }
    // A stream that ran, or a new configuration: the next death is a first one again.
    void reset()
    {
        pause_ = 0.0;
        not_before_ = 0.0;
    }

private:
    double started_at_ = 0.0;
    double pause_ = 0.0;
    double not_before_ = 0.0;
};

}  // namespace bl::video
