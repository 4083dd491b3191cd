#pragma once

// Worker: one background thread of the DMX layer (the Art-Net transmit, poll and receive threads,
// the sACN receive and send threads, the NIC watcher). A std::jthread whose stop token ends the
// body's waits at once, a thread name the system shows, and a bounded join. Nothing the body throws
// crosses the thread boundary: it is reported through the thread-error hook (thread_error_hook.h)
// with the thread's name, and the thread ends.
//
// The body runs on the new thread; its waits are sleep_until/sleep_for, or poll() on wake_fd() for
// a body that also waits on a socket. Everything the body uses must outlive the thread: an owner
// keeps its Worker as its last member, so that the Worker goes (and waits the thread out) first.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace bl::dmx {

class Worker {
public:
    using Body = std::function<void(std::stop_token)>;
    // How a stop reaches the body: through sleep_until/sleep_for only, or also through a descriptor
    // (wake_fd) that becomes readable, for bodies that wait in poll().
    enum class Wake { Sleep, Descriptor };
    // The bound of stop() and of the destructor's first wait.
    static constexpr std::chrono::milliseconds STOP_BOUND{2000};

    Worker() = default;
    // Stops the thread: joins it within STOP_BOUND, and after that warns and waits it out, since the
    // body may still use its owner. Called on the worker's own thread, it lets the thread finish alone.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts `body` on a new thread named `name` (the system keeps 15 characters; empty leaves the
    // inherited name). std::system_error when the thread (or its wake descriptor) cannot be made,
    // std::logic_error while an earlier thread has not been joined. A joined worker may start again.
    void start(std::string name, Body body, Wake wake = Wake::Sleep);

    // Asks the body to end: its stop token is set, its sleep wakes, wake_fd() becomes readable.
    void request_stop() noexcept;
    // Waits at most `bound` for the body to end and joins the thread. True once no thread is left
    // (also when none was started); false when the bound ran out. On the worker's own thread it cannot
    // wait: the thread is detached to end by itself, and the answer is false.
    bool join_for(std::chrono::milliseconds bound) noexcept;
    // request_stop() and join_for(bound); a bound that runs out is logged as a warning.
    bool stop(std::chrono::milliseconds bound = STOP_BOUND) noexcept;

    // A thread was started and is neither joined nor detached.
    bool started() const noexcept { return thread_.joinable(); }
    // The body is running: from start() until it returns or throws.
    bool running() const noexcept;
    bool stop_requested() const noexcept;
    bool on_worker_thread() const noexcept;

    // For the body: waits until `deadline` or a stop request; false once a stop was requested.
    bool sleep_until(std::chrono::steady_clock::time_point deadline) const;
    template <typename Rep, typename Period>
    bool sleep_for(std::chrono::duration<Rep, Period> d) const
    {
        return sleep_until(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    }
    // For the body, with Wake::Descriptor: readable once a stop was requested; -1 otherwise.
    int wake_fd() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::jthread thread_;
};

}  // namespace bl::dmx
