#pragma once

// Named loggers in a dot-separated tree ("dmx.engine" lies under "dmx"), with levels inherited from
// the nearest ancestor that has one, and records handed to the root's handlers. Usable from any thread.

#include "core/pformat.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace bl::log {

enum class Level : int { NotSet = 0, Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

const char* level_name(Level level);

// Details of an error attached to a record; written on the lines after the message.
struct ErrorInfo {
    std::string kind;
    std::string message;
    std::string trace;
};

// The details of the exception held by `error` (kind, what(), the cause of our own errors).
ErrorInfo describe(std::exception_ptr error);

class Logger {
public:
    const std::string& name() const { return name_; }

    void set_level(Level level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
    Level level() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
    Level effective_level() const;
    bool is_enabled_for(Level level) const { return static_cast<int>(level) >= static_cast<int>(effective_level()); }

    template <typename... A> void debug(std::string_view t, const A&... a) { log(Level::Debug, t, a...); }
    template <typename... A> void info(std::string_view t, const A&... a) { log(Level::Info, t, a...); }
    template <typename... A> void warning(std::string_view t, const A&... a) { log(Level::Warning, t, a...); }
    template <typename... A> void error(std::string_view t, const A&... a) { log(Level::Error, t, a...); }
    template <typename... A> void critical(std::string_view t, const A&... a) { log(Level::Critical, t, a...); }

    template <typename... A>
    void log(Level level, std::string_view tmpl, const A&... args)
    {
        if (is_enabled_for(level))
            write_record(level, pformat(tmpl, args...), nullptr);
    }

    // A record with the details of `error` attached (the current exception when none is given).
    template <typename... A>
    void log_error(Level level, std::exception_ptr error, std::string_view tmpl, const A&... args)
    {
        if (is_enabled_for(level)) {
            const ErrorInfo info = describe(error);
            write_record(level, pformat(tmpl, args...), &info);
        }
    }

    // Hands a finished record to the root's handlers, whatever the levels say about it.
    void write_record(Level level, const std::string& message, const ErrorInfo* error) const;

private:
    friend class Registry;
    Logger(std::string name, const Logger* parent) : name_(std::move(name)), parent_(parent) {}

    std::string name_;
    const Logger* parent_;
    std::atomic<int> level_{0};
};

// The logger of that name, created on first use; "" and "root" give the root logger.
Logger& get_logger(std::string_view name);
Logger& root();

// Where records end up. Each handler drops records below its own level.
class Handler {
public:
    explicit Handler(Level level) : level_(level) {}
    virtual ~Handler() = default;
    Level level() const { return level_; }
    // Called with the emission lock held: one record at a time, so lines never interleave.
    virtual void write(Level level, const std::string& logger, const std::string& message,
                       const ErrorInfo* error, std::int64_t unix_seconds) = 0;

private:
    Level level_;
};

// The console line: "%(levelname)-8s %(name)s: %(message)s".
std::string format_console(Level level, const std::string& logger, const std::string& message, const ErrorInfo* error);
// The file line: "%(asctime)s %(levelname)-8s [%(name)s] %(message)s", time as "%Y-%m-%d %H:%M:%S" local.
std::string format_file(Level level, const std::string& logger, const std::string& message, const ErrorInfo* error,
                        std::int64_t unix_seconds);

void add_handler(std::unique_ptr<Handler> handler);
void clear_handlers();

// Runs fn; anything it throws is logged on `logger` at error level with its details and swallowed.
// For slot bodies, timer callbacks and thread bodies, which must never let an exception through.
template <typename F>
void guarded(Logger& logger, std::string_view what, F&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
        try {
            logger.log_error(Level::Error, std::current_exception(), "%s failed", what);
        } catch (...) {
        }
    }
}

}  // namespace bl::log
