#include "video/worker_process.h"

#include "core/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>

namespace bl::video {

namespace {

// The first descriptor a child is handed; 0 to 2 stay its standard streams.
constexpr int FIRST_INHERITED_FD = 3;

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(pid_t parent, const char* exe, char* const* argv, const std::vector<int>& inherit)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(126);
    // A group of its own, so that whatever it forks is ended with it.
    if (::setpgid(0, 0) != 0)
        ::_exit(126);
    // Out of the way first, so that placing one descriptor never overwrites another still to place.
    int moved[16];
    const int n = static_cast<int>(inherit.size());
    for (int i = 0; i < n; ++i) {
        moved[i] = ::fcntl(inherit[static_cast<std::size_t>(i)], F_DUPFD_CLOEXEC, FIRST_INHERITED_FD + n);
        if (moved[i] < 0)
            ::_exit(126);
    }
    for (int i = 0; i < n; ++i)
        if (::dup2(moved[i], FIRST_INHERITED_FD + i) < 0)  // dup2 leaves close-on-exec off
            ::_exit(126);
    ::syscall(SYS_close_range, FIRST_INHERITED_FD + n, ~0u, 0u);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != 0) {
        ::dup2(null_fd, 0);
        ::close(null_fd);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD})
        ::sigaction(sig, &dfl, nullptr);
    ::execv(exe, argv);
    ::_exit(127);
}

}  // namespace

std::string self_executable()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        throw std::system_error(errno, std::generic_category(), "readlink /proc/self/exe");
    return std::string(buf, static_cast<std::size_t>(n));
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const WorkerLaunch& launch, const std::vector<std::string>& args,
                                                    const std::vector<int>& inherit)
{
    if (inherit.size() > 16)
        throw std::system_error(EINVAL, std::generic_category(), "too many descriptors for a worker");
    const std::string exe = launch.executable.empty() ? self_executable() : launch.executable;
    std::vector<std::string> words{exe, WORKER_FLAG, launch.worker_name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0)
        exec_child(parent, exe.c_str(), argv.data(), inherit);
    // Here too, so that the group exists before any signal goes to it; fails harmlessly once the
    // child has made it itself or has gone on to exec.
    ::setpgid(pid, pid);
    return std::unique_ptr<WorkerProcess>(new WorkerProcess(pid));
}

WorkerProcess::~WorkerProcess()
{
    if (!is_alive())
        return;
    kill();
    if (!join(std::chrono::seconds(2)))
        log::get_logger("video").warning("worker process %d did not end after SIGKILL", static_cast<int>(pid_));
}

void WorkerProcess::signal_group(int sig)
{
    // The child itself too, in case it left its group.
    ::kill(-pid_, sig);
    ::kill(pid_, sig);
}

bool WorkerProcess::is_alive()
{
    if (exitcode_)
        return false;
    siginfo_t info{};
    int r = 0;
    do
        r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r != 0 && errno == EINTR);
    if (r == 0 && info.si_pid == 0)
        return true;
    // Ended: what it forked goes now, while the unreaped child keeps its number from being reused.
    if (r == 0)
        ::kill(-pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitcode_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
        return false;
    }
    // ECHILD: someone else reaped it; it is gone all the same.
    exitcode_ = -1;
    return false;
}

std::optional<int> WorkerProcess::exitcode()
{
    is_alive();
    return exitcode_;
}

bool WorkerProcess::join(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (is_alive()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void WorkerProcess::terminate()
{
    if (is_alive())
        signal_group(SIGTERM);
}

void WorkerProcess::kill()
{
    if (is_alive())
        signal_group(SIGKILL);
}

void _stop_worker(WorkerProcess* proc, ChannelQueue* ctrl_q, const StopTimings& timings, const char* logger_name)
{
    if (!proc)
        return;
    try {
        if (!ctrl_q)
            throw QueueFull("no control queue");
        ctrl_q->put(json::Value{{"cmd", "stop"}});
    } catch (...) {
        log::get_logger(logger_name).log_error(log::Level::Debug, std::current_exception(),
                                               "ctrl_q full during shutdown, stop not sent");
    }
    if (proc->is_alive())
        proc->join(timings.after_stop);
    if (proc->is_alive()) {
        proc->terminate();
        proc->join(timings.after_terminate);
    }
    if (proc->is_alive()) {
        proc->kill();
        proc->join(timings.after_kill);
    }
}

}  // namespace bl::video

