#pragma once

// Worker children: fresh starts of this program's own executable, "<exe> --bl-worker <name> args...",
// whose entry runs the named worker before anything else (no Qt application, no logging set-up).
// They are started without a copy of this process (posix_spawn), so that starting one holds no other
// thread of a large process. A child gets only the descriptors it is handed, at 3, 4, ... in order,
// its standard input from the null device, no signal blocked and the default action for the signals
// this program handles or ignores; once its entry has called settle_worker_child, it dies with the
// thread that started it (PR_SET_PDEATHSIG): start children from a thread that outlives them. It
// leads a process group of its own: every signal that ends it goes to the whole group, and once it
// has ended the group is killed, so that nothing it forked keeps its descriptors or its port after it.

#include "video/channel_queue.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bl::video {

// The flag the program entry looks for (app/worker_children.h has the same).
inline constexpr const char* WORKER_FLAG = "--bl-worker";

struct WorkerLaunch {
    std::string executable;  // empty: this process's own executable
    std::string worker_name;
};

// This process's executable file.
std::string self_executable();

// First thing in the entry of a child started by WorkerProcess::start: it is to die with the thread
// that started it, and ends at once (exit status 126) when that has gone already. Nothing in any
// other process.
void settle_worker_child() noexcept;

class WorkerProcess {
public:
    // Throws std::system_error when the process cannot be made. One whose program cannot be run is
    // a child that has ended with exit status 127.
    static std::unique_ptr<WorkerProcess> start(const WorkerLaunch& launch, const std::vector<std::string>& args,
                                                const std::vector<int>& inherit);
    // A child still running is killed and reaped: none is ever left behind as a zombie.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reaps the child once it has ended, and kills what is left of its group.
    bool is_alive();
    // Its exit status, or minus the number of the signal that ended it; absent while it runs.
    std::optional<int> exitcode();
    // Waits at most `timeout` for the child to end; true when it has.
    bool join(std::chrono::milliseconds timeout);
    void terminate();  // SIGTERM to the group
    void kill();       // SIGKILL to the group

private:
    explicit WorkerProcess(pid_t pid) : pid_(pid) {}
    void signal_group(int sig);

    pid_t pid_;
    std::optional<int> exitcode_;
};

// Bounds of the stop sequence: the wait after "stop", after SIGTERM and after SIGKILL.
struct StopTimings {
    std::chrono::milliseconds after_stop;
    std::chrono::milliseconds after_terminate{500};
    std::chrono::milliseconds after_kill{200};
};

// Asks the worker to stop, then terminates and kills it while it lives, each step bounded. Nothing
// with no process. Logs "ctrl_q full during shutdown, stop not sent" at debug level on `logger_name`
// when the command did not go.
void _stop_worker(WorkerProcess* proc, ChannelQueue* ctrl_q, const StopTimings& timings, const char* logger_name);

}  // namespace bl::video
