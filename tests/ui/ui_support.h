#pragma once

// Small helpers of the shell tests: waiting on the event loop for a condition, and a log handler
// that keeps every record for inspection.

#include "core/log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bl::uitest {

// Runs the event loop until `done` holds or the generous timeout ends; the answer is `done()`.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets the event loop run for a while: only to give a wrong emission the chance to show.
inline void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Record {
    log::Level level;
    std::string logger;
    std::string message;
};

// Installed as the only handler with the root at debug level for the life of the object.
class LogCapture {
public:
    LogCapture()
    {
        log::clear_handlers();
        log::root().set_level(log::Level::Debug);
        log::add_handler(std::make_unique<Sink>(this));
    }
    ~LogCapture() { log::clear_handlers(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const
    {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return records_.size();
    }
    // Records whose message contains `text`.
    std::vector<Record> matching(const std::string& text) const
    {
        std::vector<Record> out;
        for (const auto& r : records())
            if (r.message.find(text) != std::string::npos)
                out.push_back(r);
        return out;
    }

private:
    class Sink : public log::Handler {
    public:
        explicit Sink(LogCapture* owner) : Handler(log::Level::Debug), owner_(owner) {}
        void write(log::Level level, const std::string& logger, const std::string& message, const log::ErrorInfo*,
                   std::int64_t) override
        {
            std::lock_guard lock(owner_->mutex_);
            owner_->records_.push_back({level, logger, message});
        }

    private:
        LogCapture* owner_;
    };

    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace bl::uitest
