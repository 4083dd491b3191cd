#pragma once

// The drive's tick on a real Qt timer: precise, 33 ms, firing the callback until stopped. The
// callback runs guarded, so a failing tick is logged and the next one still comes.

#include "ui/home/drive/tracker_drive_ports.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace bl::home {

class QtDriveTimer : public TrackerDriveTimer {
public:
    // parent: Qt parent of the timer (the home page); none: the object owns it.
    QtDriveTimer(int interval_ms, std::function<void()> on_timeout, QObject* parent = nullptr);
    ~QtDriveTimer() override;

    bool isActive() const override;
    void start() override;
    void stop() override;
    QTimer* qtimer() const { return timer_; }

private:
    std::unique_ptr<QTimer> owned_;
    QPointer<QTimer> timer_;
};

}  // namespace bl::home
