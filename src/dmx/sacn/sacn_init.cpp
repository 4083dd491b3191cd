#include "dmx/sacn/sacn_init.h"

#include "core/log.h"

#include <mutex>

namespace bl::dmx::sacn {

namespace {

std::mutex& prev_mutex()
{
    static std::mutex m;
    return m;
}

ThreadErrorHook& prev_hook()
{
    static ThreadErrorHook hook;
    return hook;
}

}  // namespace

ThreadErrorHook _prev_thread_excepthook()
{
    std::lock_guard lock(prev_mutex());
    return prev_hook();
}

void _set_prev_thread_excepthook(ThreadErrorHook hook)
{
    std::lock_guard lock(prev_mutex());
    prev_hook() = std::move(hook);
}

void _sacn_thread_excepthook(const ThreadErrorReport& report)
{
    if (report.thread_name && report.thread_name->find("sACN") != std::string::npos) {
        log::get_logger("dmx.sacn").warning(
            "sACN library thread '%s' raised %s: %s — sender will be recreated by health check", *report.thread_name,
            report.type.value_or("Exception"), report.value);
        return;
    }
    if (ThreadErrorHook prev = _prev_thread_excepthook())
        prev(report);
}

void _init_sacn_transport()
{
    static std::once_flag once;
    std::call_once(once, [] {
        log::get_logger("dmx.sacn");
        // Our logger tree has no propagation switch; the library never logs at critical level, so
        // setting its loggers to critical keeps every one of its records away from the handlers.
        for (const char* name : {"sacn", "sacn.sender", "sacn.receiver", "sacn.messages"})
            log::get_logger(name).set_level(log::Level::Critical);
        _set_prev_thread_excepthook(set_thread_error_hook(_sacn_thread_excepthook));
    });
}

}  // namespace bl::dmx::sacn
