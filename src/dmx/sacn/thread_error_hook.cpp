/*
 * Keeps one process-wide error handler behind a mutex and carries a thread's failure to it.
 * run_thread_body turns an escaped exception into a report, and report_thread_error passes that to
 * a copy of the current hook.
 */
#include "dmx/sacn/thread_error_hook.h"

#include "core/log.h"
#include "core/log_config.h"

#include <pthread.h>

#include <mutex>

namespace bl::dmx::sacn {

namespace {

std::mutex& hook_mutex()
{
    static std::mutex m;
    return m;
}

// Gives a reference without locking, so callers hold hook_mutex() while they use it.
ThreadErrorHook& current_hook()
{
    static ThreadErrorHook hook = [](const ThreadErrorReport& report) {
        log_config::report_unhandled(report.error);
    };
    return hook;
}

}  // namespace

ThreadErrorHook set_thread_error_hook(ThreadErrorHook hook)
{
    std::lock_guard lock(hook_mutex());
    return std::exchange(current_hook(), std::move(hook));
}

// Returns a copy that is called without the lock, so a hook may still run shortly after it was
// replaced; what it captures must last that long.
ThreadErrorHook thread_error_hook()
{
    std::lock_guard lock(hook_mutex());
    return current_hook();
}

void report_thread_error(const ThreadErrorReport& report) noexcept
{
    try {
        // Called outside the lock: a hook may itself chain to the hook it replaced.
        if (ThreadErrorHook hook = thread_error_hook())
            hook(report);
    } catch (...) {
    }
}

ThreadErrorReport make_thread_error_report(std::exception_ptr error, std::optional<std::string> thread_name)
{
    ThreadErrorReport report;
    report.thread_name = std::move(thread_name);
    report.error = error;
    if (error) {
        const log::ErrorInfo info = log::describe(error);
        report.type = info.kind;
        report.value = info.message;
    }
    return report;
}

std::string current_thread_name()
{
    char name[64] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

// Linux refuses a longer name outright instead of shortening it, hence the cut to 15 bytes.
void set_current_thread_name(const std::string& name)
{
#if defined(__APPLE__)
    ::pthread_setname_np(name.substr(0, 15).c_str());
#else
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
#endif
}

}  // namespace bl::dmx::sacn
