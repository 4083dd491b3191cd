/*
 * Keeps a tree of named loggers and turns their records into text lines for the registered
 * handlers. A logger's own or inherited level decides whether a record is made; write_record()
 * then passes the finished message to the handlers under one shared lock. Error details are
 * gathered by describe() and placed after the message by the two format functions. Separate locks
 * guard the name table and the handler list.
 */
#include "core/log.h"

#include "core/errors.h"

#include <cxxabi.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace bl::log {

const char* level_name(Level level)
{
    switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
    case Level::Critical: return "CRITICAL";
    case Level::NotSet: return "NOTSET";
    }
    return "NOTSET";
}

class Registry {
public:
    // The root has no parent and gets a level here, so a lookup that finds no level on the way up
    // ends at Warning until someone changes it.
    Registry() : root_(new Logger("root", nullptr)) { root_->set_level(Level::Warning); }

    Logger& get(std::string_view name)
    {
        if (name.empty() || name == "root")
            return *root_;
        std::lock_guard lock(mutex_);
        return get_locked(std::string(name));
    }

    Logger& root() { return *root_; }

    std::mutex emit_mutex;
    std::vector<std::unique_ptr<Handler>> handlers;

private:
    // The caller must hold mutex_. The recursion returns here and not to get(), which would lock
    // the same mutex twice. Missing ancestors are made first: asking for "a.b.c" creates "a", then
    // "a.b", then the logger itself. Loggers are never deleted, so returned references and parent
    // pointers stay valid.
    Logger& get_locked(const std::string& name)
    {
        if (auto it = loggers_.find(name); it != loggers_.end())
            return *it->second;
        const auto dot = name.rfind('.');
        const Logger* parent = dot == std::string::npos ? root_ : &get_locked(name.substr(0, dot));
        auto* logger = new Logger(name, parent);
        loggers_.emplace(name, logger);
        return *logger;
    }

    std::mutex mutex_;
    Logger* root_;
    std::map<std::string, Logger*> loggers_;
};

namespace {

// Never destroyed: threads may still log while static objects are torn down at exit.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

std::string demangle(const char* name)
{
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string s = (status == 0 && out) ? out : name;
    // The demangler allocates its result with malloc, so it is released with free(), which accepts
    // the null pointer of a failed call.
    std::free(out);
    return s;
}

void append_error(std::string& line, const ErrorInfo* error)
{
    if (!error)
        return;
    // The trace goes first, so that the line naming the error closes the record.
    if (!error->trace.empty()) {
        line += error->trace;
        if (line.back() != '\n')
            line.push_back('\n');
    }
    line += error->kind;
    if (!error->message.empty()) {
        line += ": ";
        line += error->message;
    }
    line.push_back('\n');
}

std::string padded_level(Level level)
{
    std::string s = level_name(level);
    if (s.size() < 8)
        s.append(8 - s.size(), ' ');
    return s;
}

}  // namespace

ErrorInfo describe(std::exception_ptr error)
{
    ErrorInfo info;
    if (!error)
        error = std::current_exception();
    if (!error) {
        info.kind = "NoneType";
        return info;
    }
    try {
        // Rethrowing recovers the type behind the pointer. The first matching branch wins, so
        // Error is tried before std::exception to keep its cause.
        std::rethrow_exception(error);
    } catch (const Error& e) {
        info.kind = demangle(typeid(e).name());
        info.message = e.what();
        if (!e.cause().empty())
            info.trace = "Caused by: " + e.cause();
    } catch (const std::exception& e) {
        info.kind = demangle(typeid(e).name());
        info.message = e.what();
    } catch (...) {
        // The runtime still knows the thrown type inside a catch-all: throw 42 is reported as
        // "int".
        const auto* type = abi::__cxa_current_exception_type();
        info.kind = type ? demangle(type->name()) : "unknown exception";
    }
    return info;
}

Level Logger::effective_level() const
{
    // With "dmx.engine" at 0 and "dmx" at 30, the walk stops at the parent and returns Warning.
    for (const Logger* l = this; l; l = l->parent_) {
        const int v = l->level_.load(std::memory_order_relaxed);
        if (v != 0)
            return static_cast<Level>(v);
    }
    return Level::NotSet;
}

void Logger::write_record(Level level, const std::string& message, const ErrorInfo* error) const
{
    auto& reg = registry();
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Held throughout the handlers' writes. The mutex is not recursive, so a handler must not log
    // from inside write().
    std::lock_guard lock(reg.emit_mutex);
    if (reg.handlers.empty()) {
        // Before set-up, warnings and worse still reach the console, as an unconfigured logger would.
        if (static_cast<int>(level) >= static_cast<int>(Level::Warning)) {
            const std::string line = message + "\n";
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
        }
        return;
    }
    for (auto& h : reg.handlers)
        if (static_cast<int>(level) >= static_cast<int>(h->level()))
            h->write(level, name_, message, error, now);
}

Logger& get_logger(std::string_view name) { return registry().get(name); }
Logger& root() { return registry().root(); }

std::string format_console(Level level, const std::string& logger, const std::string& message, const ErrorInfo* error)
{
    std::string line = padded_level(level);
    line.push_back(' ');
    line += logger;
    line += ": ";
    line += message;
    line.push_back('\n');
    append_error(line, error);
    return line;
}

std::string format_file(Level level, const std::string& logger, const std::string& message, const ErrorInfo* error,
                        std::int64_t unix_seconds)
{
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = stamp;
    line.push_back(' ');
    line += padded_level(level);
    line += " [";
    line += logger;
    line += "] ";
    line += message;
    line.push_back('\n');
    append_error(line, error);
    return line;
}

void add_handler(std::unique_ptr<Handler> handler)
{
    auto& reg = registry();
    std::lock_guard lock(reg.emit_mutex);
    reg.handlers.push_back(std::move(handler));
}

void clear_handlers()
{
    auto& reg = registry();
    std::lock_guard lock(reg.emit_mutex);
    // Destroying the handlers under the lock ensures that none is in the middle of a write.
    reg.handlers.clear();
}

}  // namespace bl::log
