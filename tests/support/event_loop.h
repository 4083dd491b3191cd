#pragma once

// Waiting on the event loop: for a condition, or for a while to give a wrong emission its chance.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <functional>

namespace bl::test {

// Runs the event loop until `done` holds or the timeout ends; the answer is `done()`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QDeadlineTimer deadline(timeout.count());
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Lets the event loop run for a while: only to give a wrong emission the chance to show.
inline void spin(std::chrono::milliseconds ms)
{
    QDeadlineTimer deadline(ms.count());
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace bl::test
