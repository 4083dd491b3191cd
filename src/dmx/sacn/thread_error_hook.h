#pragma once

// The process-wide handler for errors that end a background thread of the DMX transports. A thread
// body runs inside run_thread_body, which catches everything and hands a report to the current hook;
// a hook that only handles some threads passes the others on to the hook it replaced.

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace bl::dmx::sacn {

struct ThreadErrorReport {
    std::optional<std::string> thread_name;  // absent when the report names no thread
    std::optional<std::string> type;         // the error's type name; absent when unknown
    std::string value;                       // the error's text
    std::exception_ptr error;                // the error itself, when there is one
};

using ThreadErrorHook = std::function<void(const ThreadErrorReport&)>;

// Installs `hook` and returns the one it replaces. The first hook of the process hands every report
// to log_config::report_unhandled.
ThreadErrorHook set_thread_error_hook(ThreadErrorHook hook);
ThreadErrorHook thread_error_hook();

// Hands `report` to the current hook; never throws.
void report_thread_error(const ThreadErrorReport& report) noexcept;

// The report for `error` raised on the thread named `thread_name`.
ThreadErrorReport make_thread_error_report(std::exception_ptr error, std::optional<std::string> thread_name);

// The calling thread's name as the system knows it ("" when it has none).
std::string current_thread_name();
// Names the calling thread; the system keeps at most 15 characters.
void set_current_thread_name(const std::string& name);

// Runs `body`; whatever escapes it is reported with the calling thread's name.
template <typename F>
void run_thread_body(F&& body) noexcept
{
    try {
        body();
    } catch (...) {
        try {
            report_thread_error(make_thread_error_report(std::current_exception(), current_thread_name()));
        } catch (...) {
        }
    }
}

}  // namespace bl::dmx::sacn
