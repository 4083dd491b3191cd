#include "dmx/nic/nic_watcher.h"

#include "core/log.h"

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
    : QObject(parent), source_(source ? std::move(source) : host_interface_source())
{
}

NicWatcher::~NicWatcher()
{
    stop();
    // A thread still in the interface query is waited out by the worker before the source goes.
}

void NicWatcher::start()
{
    if (worker_.running())
        return;
    // A thread that ended by itself (a failed query) is joined before the next one starts.
    worker_.join_for(std::chrono::milliseconds(STOP_GRACE_MS));
    if (worker_.started())
        return;
    // The watcher ends on a failure; the rest of the application keeps running without network
    // reports (the thread-error hook reports it as unhandled).
    worker_.start("nic-watcher", [this](std::stop_token stop) { poll_loop(stop); });
}

void NicWatcher::stop(int wait_ms)
{
    worker_.request_stop();
    if (!worker_.started())
        return;
    if (worker_.join_for(std::chrono::milliseconds(std::max(0, wait_ms))))
        return;
    logger().warning("NicWatcher did not stop within %sms; waiting up to %dms more", wait_ms, STOP_GRACE_MS);
    if (!worker_.join_for(std::chrono::milliseconds(STOP_GRACE_MS)))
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

std::optional<InterfaceSnapshot> NicWatcher::query()
{
    // A failed query is no proof that the interfaces went: taken as "none", two of them in a row would
    // report every interface removed and restart every sender and receiver. The last list stands
    // until a query works again, one poll later.
    try {
        InterfaceSnapshot snap = _snapshot(*source_);
        if (query_failing_) {
            query_failing_ = false;
            logger().info("NicWatcher: interface query works again");
        }
        return snap;
    } catch (...) {
        if (!query_failing_) {
            query_failing_ = true;
            logger().log_error(log::Level::Warning, std::current_exception(),
                               "NicWatcher: interface query failed — keeping the last interface list");
        }
        return std::nullopt;
    }
}

void NicWatcher::poll_loop(std::stop_token stop)
{
    std::optional<InterfaceSnapshot> first = query();
    while (!first) {
        if (!worker_.sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS)))
            return;
        first = query();
    }
    InterfaceSnapshot prev = std::move(*first);
    std::optional<std::vector<std::string>> pending_key;
    int pending_count = 0;
    while (!stop.stop_requested()) {
        if (!worker_.sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS)))
            return;
        std::optional<InterfaceSnapshot> polled = query();
        if (!polled)
            continue;  // neither confirms nor clears a pending change
        InterfaceSnapshot curr = std::move(*polled);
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
