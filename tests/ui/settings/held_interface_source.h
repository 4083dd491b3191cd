/*
 * Gives tests control over what an interface listing returns and when. After hold(), a call to
 * list() blocks until release(), so a test can act in the middle of a fetch. The entries and the
 * hold are guarded by the mutex, and the flags and counters are atomic, because list() may run on
 * another thread than the test.
 */
#pragma once

// An interface listing for the tests: entries set by the test, a listing that can be held until
// released, made to fail, and counted.

#include "dmx/nic/nic_info.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace bl::test {

class HeldInterfaceSource : public dmx::InterfaceSource {
public:
    std::atomic<bool> fail{false};
    std::atomic<int> calls{0};
    std::atomic<int> returned{0};
    std::atomic<bool> on_gui_thread{false};

    void set_entries(std::vector<dmx::InterfaceAddress> entries)
    {
        std::lock_guard lock(mutex_);
        entries_ = std::move(entries);
    }
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        released_.notify_all();
    }

    std::vector<dmx::InterfaceAddress> list() override
    {
        ++calls;
        on_gui_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
        std::vector<dmx::InterfaceAddress> out;
        {
            std::unique_lock lock(mutex_);
            // Without a hold the condition is already met and this doesn't wait.
            released_.wait(lock, [this] { return !held_; });
            out = entries_;
        }
        // Counted before the failure check, so a listing that throws has returned too.
        ++returned;
        if (fail)
            throw std::runtime_error("getifaddrs failed: Permission denied");
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<dmx::InterfaceAddress> entries_;
    bool held_ = false;
};

}  // namespace bl::test
