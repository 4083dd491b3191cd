#include "dmx/nic/nic_watcher.h"

#include "core/log.h"
#include "core/log_config.h"

#include <algorithm>
#include <chrono>

namespace bl::dmx {

namespace {

log::Logger& logger() { return log::get_logger("core.nic_watcher"); }

json::Value text_list(const std::vector<std::string>& items)
{
    json::Value v = json::Value::array();
    for (const auto& s : items)
        v.push_back(s);
    return v;
}

QStringList qt_list(const std::vector<std::string>& items)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(items.size()));
    for (const auto& s : items)
        out.push_back(QString::fromStdString(s));
    return out;
}

// Bounded extra wait for a thread caught inside the interface query.
constexpr int STOP_GRACE_MS = 5000;

}  // namespace

InterfaceSnapshot _snapshot(InterfaceSource& source)
{
    InterfaceSnapshot out;
    for (const InterfaceAddress& a : source.list())
        if (a.up && !a.ip.empty())
            out[a.name].insert(a.ip);
    return out;
}

InterfaceDiff _diff(const InterfaceSnapshot& prev, const InterfaceSnapshot& curr)
{
    InterfaceDiff d;
    std::set<std::string> before, after;
    for (const auto& [name, ips] : curr) {
        const auto it = prev.find(name);
        if (it == prev.end())
            d.added.push_back(name);
        else if (it->second != ips)
            d.changed.push_back(name);
        after.insert(ips.begin(), ips.end());
    }
    for (const auto& [name, ips] : prev) {
        if (!curr.count(name))
            d.removed.push_back(name);
        before.insert(ips.begin(), ips.end());
    }
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(d.disappeared_ips));
    // std::map and std::set already order by plain byte order.
    return d;
}

NicWatcher::NicWatcher(QObject* parent, std::shared_ptr<InterfaceSource> source)
    : QThread(parent), source_(source ? std::move(source) : host_interface_source())
{
}

NicWatcher::~NicWatcher()
{
    stop();
    if (isRunning())
        wait();
}

void NicWatcher::stop(int wait_ms)
{
    requestInterruption();
    {
        std::lock_guard lock(wake_lock_);
        stop_requested_ = true;
    }
    wake_.notify_all();
    if (!isRunning())
        return;
    if (wait(static_cast<unsigned long>(std::max(0, wait_ms))))
        return;
    logger().warning("NicWatcher did not stop within %sms; waiting up to %dms more", wait_ms, STOP_GRACE_MS);
    if (!wait(STOP_GRACE_MS))
        logger().error("NicWatcher still running after its stop grace period");
}

void NicWatcher::deliver_reports()
{
    std::vector<InterfaceDiff> reports;
    {
        std::lock_guard lock(reports_lock_);
        reports.swap(reports_);
    }
    for (const InterfaceDiff& d : reports)
        emit interfaces_changed(qt_list(d.added), qt_list(d.removed), qt_list(d.changed), qt_list(d.disappeared_ips));
}

bool NicWatcher::sleep_interval()
{
    std::unique_lock lock(wake_lock_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(POLL_INTERVAL_MS), [this] { return stop_requested_; });
}

void NicWatcher::run()
{
    {
        // A watcher started again after a stop polls again.
        std::lock_guard lock(wake_lock_);
        if (isInterruptionRequested())
            return;
        stop_requested_ = false;
    }
    try {
        poll_loop();
    } catch (...) {
        // The watcher ends; the rest of the application keeps running without network reports.
        log_config::report_unhandled(std::current_exception());
    }
}

void NicWatcher::poll_loop()
{
    InterfaceSnapshot prev = _snapshot(*source_);
    std::optional<std::vector<std::string>> pending_key;
    int pending_count = 0;
    while (!isInterruptionRequested()) {
        if (!sleep_interval())
            return;
        InterfaceSnapshot curr = _snapshot(*source_);
        InterfaceDiff d = _diff(prev, curr);
        if (d.names_empty()) {
            pending_key.reset();
            pending_count = 0;
            prev = std::move(curr);
            continue;
        }
        std::vector<std::string> key;
        for (const auto* list : {&d.added, &d.removed, &d.changed}) {
            key.insert(key.end(), list->begin(), list->end());
            key.push_back("\n");  // separates the three lists
        }
        if (pending_key && *pending_key == key) {
            ++pending_count;
        } else {
            pending_key = std::move(key);
            pending_count = 1;
        }
        if (pending_count >= 2) {
            logger().info("NIC change: +%s -%s ~%s gone_ips=%s", text_list(d.added), text_list(d.removed),
                          text_list(d.changed), text_list(d.disappeared_ips));
            {
                std::lock_guard lock(reports_lock_);
                reports_.push_back(d);
            }
            QMetaObject::invokeMethod(this, [this] { deliver_reports(); }, Qt::QueuedConnection);
            prev = std::move(curr);
            pending_key.reset();
            pending_count = 0;
        }
    }
}

}  // namespace bl::dmx
