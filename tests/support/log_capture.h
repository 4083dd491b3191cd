#pragma once

// Keeps every log record from every thread while it lives: it is the only handler, with the root
// (and any loggers named) at debug level; both are put back when it goes.

#include "core/log.h"

#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bl::test {

struct LogRecord {
    log::Level level;
    std::string logger;
    std::string message;
    bool has_error;
};

class LogCapture {
public:
    explicit LogCapture(std::initializer_list<const char*> loggers = {})
        : state_(std::make_shared<State>()), root_level_(log::root().level())
    {
        log::clear_handlers();
        log::root().set_level(log::Level::Debug);
        for (const char* name : loggers) {
            log::Logger& l = log::get_logger(name);
            l.set_level(log::Level::Debug);
            raised_.push_back(&l);
        }
        log::add_handler(std::make_unique<Sink>(state_));
    }
    ~LogCapture()
    {
        log::clear_handlers();
        for (log::Logger* l : raised_)
            l->set_level(log::Level::NotSet);
        log::root().set_level(root_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->records;
    }
    std::size_t size() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->records.size();
    }
    void clear()
    {
        std::lock_guard lock(state_->mutex);
        state_->records.clear();
    }
    // Records whose message contains `text`.
    std::vector<LogRecord> matching(const std::string& text) const
    {
        std::vector<LogRecord> out;
        for (const auto& r : records())
            if (r.message.find(text) != std::string::npos)
                out.push_back(r);
        return out;
    }
    // Messages of `logger` at `level`.
    std::vector<std::string> messages(log::Level level, const std::string& logger) const
    {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.level == level && r.logger == logger)
                out.push_back(r.message);
        return out;
    }
    // Records with exactly this message (of this logger, when one is named).
    int count(const std::string& message, const std::string& logger = {}) const
    {
        int n = 0;
        for (const auto& r : records())
            n += r.message == message && (logger.empty() || r.logger == logger);
        return n;
    }
    // Records with exactly this message at exactly this level (of this logger, when one is named).
    int count(const std::string& message, log::Level level, const std::string& logger = {}) const
    {
        int n = 0;
        for (const auto& r : records())
            n += r.message == message && r.level == level && (logger.empty() || r.logger == logger);
        return n;
    }
    // "LEVEL logger: message" lines, in order.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& r : records())
            out.push_back(std::string(log::level_name(r.level)) + " " + r.logger + ": " + r.message);
        return out;
    }
    // Waits (without the event loop: the records come from other threads) for a message to arrive.
    bool wait_for(const std::string& message, std::chrono::milliseconds timeout = std::chrono::seconds(3)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (count(message) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return count(message) > 0;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<LogRecord> records;
    };
    class Sink : public log::Handler {
    public:
        explicit Sink(std::shared_ptr<State> s) : Handler(log::Level::Debug), state_(std::move(s)) {}
        void write(log::Level level, const std::string& logger, const std::string& message, const log::ErrorInfo* error,
                   std::int64_t) override
        {
            std::lock_guard lock(state_->mutex);
            state_->records.push_back({level, logger, message, error != nullptr});
        }

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_;
    log::Level root_level_;
    std::vector<log::Logger*> raised_;
};

}  // namespace bl::test
