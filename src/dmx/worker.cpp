#include "dmx/worker.h"

#include "core/log.h"
#include "dmx/sacn/thread_error_hook.h"
#include "core/wakeup.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace bl::dmx {

namespace {

log::Logger& logger() { return log::get_logger("dmx.worker"); }

}  // namespace

struct Worker::State {
    std::string name;
    std::unique_ptr<Wakeup> wake;  // Wake::Descriptor only
    std::stop_source source;       // the thread's own (std::jthread's)

    std::mutex mutex;
    std::condition_variable_any cv;
    bool published = false;  // guarded by mutex: start() has stored the thread
    bool done = false;       // guarded by mutex: the body has ended and let go of what it held
    std::atomic<bool> running{true};
    // The thread's id while it may run; compared without touching the std::jthread, which a join may
    // be changing at that moment.
    std::atomic<std::thread::id> id;
};

void Worker::start(std::string name, Body body, Wake wake)
{
    if (thread_.joinable())
        throw std::logic_error("worker thread '" + name + "' is already running");
    auto state = std::make_shared<State>();
    state->name = std::move(name);
    if (wake == Wake::Descriptor)
        state->wake = std::make_unique<Wakeup>();

    std::jthread thread([state, body = std::move(body)](std::stop_token token) mutable noexcept {
        {
            // The body may ask its worker about itself: wait until start() has stored this thread.
            std::unique_lock lock(state->mutex);
            state->cv.wait(lock, [&] { return state->published; });
        }
        {
            struct Signal {
                Wakeup* wake;
                void operator()() const noexcept { wake->signal(); }
            };
            std::optional<std::stop_callback<Signal>> on_stop;
            if (state->wake)
                on_stop.emplace(token, Signal{state->wake.get()});
            // Nothing the body throws crosses the thread boundary: it is reported with the thread's name.
            sacn::run_thread_body([&] {
                // Cleared during unwinding too, so running() is already false when a fault is reported.
                struct Ended {
                    std::atomic<bool>& running;
                    ~Ended() { running = false; }
                } ended{state->running};
                if (!state->name.empty())
                    sacn::set_current_thread_name(state->name);
                body(token);
            });
        }
        // What the body holds (its owner, perhaps) goes before the thread counts as ended.
        body = nullptr;
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->cv.notify_all();
    });
    state->source = thread.get_stop_source();
    state->id = thread.get_id();
    thread_ = std::move(thread);
    state_ = state;
    {
        std::lock_guard lock(state->mutex);
        state->published = true;
    }
    state->cv.notify_all();
}

Worker::~Worker()
{
    if (!thread_.joinable())
        return;
    if (stop(STOP_BOUND) || !thread_.joinable())
        return;
    logger().error("Thread '%s' still running after %d ms; waiting for it to end", state_->name,
                   static_cast<int>(STOP_BOUND.count()));
    try {
        thread_.join();
    } catch (...) {
    }
}

void Worker::request_stop() noexcept
{
    if (state_)
        state_->source.request_stop();
}

bool Worker::join_for(std::chrono::milliseconds bound) noexcept
{
    if (!thread_.joinable())
        return true;
    try {
        if (on_worker_thread()) {
            thread_.detach();
            return false;
        }
        {
            std::unique_lock lock(state_->mutex);
            if (!state_->cv.wait_for(lock, bound, [&] { return state_->done; }))
                return false;
        }
        thread_.join();
        state_->id = std::thread::id();
    } catch (...) {
        return !thread_.joinable();
    }
    return true;
}

bool Worker::stop(std::chrono::milliseconds bound) noexcept
{
    request_stop();
    if (join_for(bound))
        return true;
    if (thread_.joinable()) {
        try {
            logger().warning("Thread '%s' did not stop within %d ms", state_->name, static_cast<int>(bound.count()));
        } catch (...) {
        }
    }
    return false;
}

bool Worker::running() const noexcept
{
    return state_ && state_->running.load();
}

bool Worker::stop_requested() const noexcept
{
    return state_ && state_->source.stop_requested();
}

bool Worker::on_worker_thread() const noexcept
{
    return state_ && state_->id.load() == std::this_thread::get_id();
}

bool Worker::sleep_until(std::chrono::steady_clock::time_point deadline) const
{
    const std::stop_token token = state_->source.get_token();
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_until(lock, token, deadline, [] { return false; });
    return !token.stop_requested();
}

int Worker::wake_fd() const noexcept
{
    return state_ && state_->wake ? state_->wake->fd() : -1;
}

}  // namespace bl::dmx
