#include "video/worker_process.h"

#include "core/log.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <system_error>
#include <thread>

namespace bl::video {

namespace {

// The first descriptor a child is handed; 0 to 2 stay its standard streams.
constexpr int FIRST_INHERITED_FD = 3;

// Tells a worker child which process started it (see settle_worker_child).
constexpr const char* PARENT_VARIABLE = "BL_WORKER_PARENT";

// What posix_spawn is handed, freed however the start ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actions_made = false;
    bool attr_made = false;

    SpawnSetup()
    {
        actions_made = ::posix_spawn_file_actions_init(&actions) == 0;
        attr_made = ::posix_spawnattr_init(&attr) == 0;
        if (!actions_made || !attr_made)
            throw std::system_error(ENOMEM, std::generic_category(), "posix_spawn set-up");
    }
    ~SpawnSetup()
    {
        if (actions_made)
            ::posix_spawn_file_actions_destroy(&actions);
        if (attr_made)
            ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    static void check(int rc, const char* what)
    {
        if (rc != 0)
            throw std::system_error(rc, std::generic_category(), what);
    }
};

// This process's environment for the child, naming this process as its parent.
std::vector<std::string> child_environment()
{
    const std::string prefix = std::string(PARENT_VARIABLE) + "=";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0)
            env.emplace_back(*e);
    env.push_back(prefix + std::to_string(::getpid()));
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& words)
{
    std::vector<char*> out;
    for (std::string& w : words)
        out.push_back(w.data());
    out.push_back(nullptr);
    return out;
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

void settle_worker_child() noexcept
{
    const char* named = std::getenv(PARENT_VARIABLE);
    if (!named)
        return;
    const long parent = std::strtol(named, nullptr, 10);
    // Not handed on to what the worker starts in its turn.
    ::unsetenv(PARENT_VARIABLE);
    // The parent may have gone before the death signal was asked for: then it never comes.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != static_cast<pid_t>(parent))
        ::_exit(126);
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const WorkerLaunch& launch, const std::vector<std::string>& args,
                                                    const std::vector<int>& inherit)
{
    if (inherit.size() > 16)
        throw std::system_error(EINVAL, std::generic_category(), "too many descriptors for a worker");
    // The file this process runs, as the kernel holds it: whatever has become of its path since.
    const std::string file = launch.executable.empty() ? "/proc/self/exe" : launch.executable;
    std::vector<std::string> words{launch.executable.empty() ? self_executable() : launch.executable, WORKER_FLAG,
                                   launch.worker_name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(words);
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp = pointers(env);

    SpawnSetup setup;
    // Out of the way first, above every descriptor handed, so that placing one never overwrites
    // another still to place; then each at its place (close-on-exec off), and nothing else kept.
    const int n = static_cast<int>(inherit.size());
    int spare = FIRST_INHERITED_FD + n;
    for (int fd : inherit)
        spare = std::max(spare, fd + 1);
    for (int i = 0; i < n; ++i)
        SpawnSetup::check(::posix_spawn_file_actions_adddup2(&setup.actions, inherit[std::size_t(i)], spare + i),
                          "posix_spawn dup2");
    for (int i = 0; i < n; ++i)
        SpawnSetup::check(::posix_spawn_file_actions_adddup2(&setup.actions, spare + i, FIRST_INHERITED_FD + i),
                          "posix_spawn dup2");
    SpawnSetup::check(::posix_spawn_file_actions_addclosefrom_np(&setup.actions, FIRST_INHERITED_FD + n),
                      "posix_spawn closefrom");
    SpawnSetup::check(::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0),
                      "posix_spawn open");
    // A group of its own, so that whatever it forks is ended with it; no signal blocked, and the
    // ones this program handles or ignores back to their defaults.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, sig);
    SpawnSetup::check(::posix_spawnattr_setpgroup(&setup.attr, 0), "posix_spawn group");
    SpawnSetup::check(::posix_spawnattr_setsigmask(&setup.attr, &none), "posix_spawn mask");
    SpawnSetup::check(::posix_spawnattr_setsigdefault(&setup.attr, &defaults), "posix_spawn signals");
    SpawnSetup::check(::posix_spawnattr_setflags(&setup.attr,
                                                 static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                                    POSIX_SPAWN_SETSIGDEF)),
                      "posix_spawn flags");

    // Started without a copy of this process: nothing here waits on copying its memory, which a
    // fork of a large process under load makes every other thread do.
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc == EAGAIN || rc == ENOMEM)
        throw std::system_error(rc, std::generic_category(), "posix_spawn");
    if (rc != 0) {
        // The child was made and failed before it ran the program (it is reaped already): a worker
        // that ended as one whose program cannot be run does.
        std::unique_ptr<WorkerProcess> ended(new WorkerProcess(0));
        ended->exitcode_ = 127;
        return ended;
    }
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
    if (pid_ <= 0)
        return;  // never made: a signal to 0 or below would reach this process or every other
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
        log::get_logger(logger_name)
            .log_error(log::Level::Debug, std::current_exception(), "ctrl_q full during shutdown, stop not sent");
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
