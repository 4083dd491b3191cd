#include "ui/home/drive/tracker_drive_timer.h"

#include "core/log.h"

#include <QTimer>

namespace bl::home {

QtDriveTimer::QtDriveTimer(int interval_ms, std::function<void()> on_timeout, QObject* parent)
{
    if (parent) {
        timer_ = new QTimer(parent);
    } else {
        owned_ = std::make_unique<QTimer>();
        timer_ = owned_.get();
    }
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(interval_ms);
    QObject::connect(timer_, &QTimer::timeout, timer_, [cb = std::move(on_timeout)] {
        log::guarded(log::get_logger("ui.home.home_tracker_runtime"), "tracking smoothing tick", cb);
    });
}

QtDriveTimer::~QtDriveTimer()
{
    // A parented timer outlives us only until its parent goes; never let it call into a dead drive.
    if (!owned_ && timer_) {
        timer_->stop();
        timer_->disconnect();
    }
}

bool QtDriveTimer::isActive() const { return timer_ && timer_->isActive(); }

void QtDriveTimer::start()
{
    if (timer_)
        timer_->start();
}

void QtDriveTimer::stop()
{
    if (timer_)
        timer_->stop();
}

}  // namespace bl::home
