#pragma once

// NicWatcher: polls the host's interfaces every 500 ms on its own thread and reports a change of the
// interfaces that are up with an IPv4 address once the same change has held for two polls, so that
// a one-poll flap (a DHCP renewal) restarts nothing. A failed query changes nothing: the last list
// stands and the next poll asks again. Its wait is interruptible: stop() ends it at once.

#include "dmx/nic/nic_info.h"
#include "dmx/worker.h"

#include <QObject>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bl::dmx {

// Interface name -> its IPv4 addresses, for interfaces that are up with at least one.
using InterfaceSnapshot = std::map<std::string, std::set<std::string>>;

struct InterfaceDiff {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<std::string> changed;
    std::vector<std::string> disappeared_ips;
    bool names_empty() const { return added.empty() && removed.empty() && changed.empty(); }
};

InterfaceSnapshot _snapshot(InterfaceSource& source);
InterfaceDiff _diff(const InterfaceSnapshot& prev, const InterfaceSnapshot& curr);

class NicWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_INTERVAL_MS = 500;

    explicit NicWatcher(QObject* parent = nullptr, std::shared_ptr<InterfaceSource> source = host_interface_source());
    // Stops and joins the thread.
    ~NicWatcher() override;

    // Starts the poll thread (named "nic-watcher"); nothing while it runs. A watcher started again
    // after a stop polls again.
    void start();
    // Asks the thread to end, wakes its wait and joins it for at most wait_ms (negative: 0). A thread
    // still busy in the interface query is waited for a while longer, never terminated.
    void stop(int wait_ms = 2000);
    // The poll thread is running.
    bool is_running() const { return worker_.running(); }

signals:
    // Emitted on the thread the watcher object lives on (the main thread), one per confirmed change.
    void interfaces_changed(const QStringList& added, const QStringList& removed, const QStringList& changed,
                            const QStringList& disappeared_ips);

private:
    void poll_loop(std::stop_token stop);
    // A snapshot, or nothing when the query failed (logged once until one works again).
    std::optional<InterfaceSnapshot> query();
    bool query_failing_ = false;  // poll thread only

    // Reports cross to the main thread as plain data under a lock; the signal is emitted there.
    void deliver_reports();
    std::mutex reports_lock_;
    std::vector<InterfaceDiff> reports_;  // guarded by reports_lock_

    std::shared_ptr<InterfaceSource> source_;
    Worker worker_;  // last: it goes first, and waits the poll thread out
};

}  // namespace bl::dmx
