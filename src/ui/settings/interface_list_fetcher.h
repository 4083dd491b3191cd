#pragma once

// The host's interface list fetched off the GUI thread for a settings page: the listing may block
// for hundreds of milliseconds, so it runs on a short-lived thread of its own and the result comes
// back on the fetcher's thread. The fetched list also refreshes the shared interface cache.
//
// The thread is never destroyed while it runs: a fetcher that goes mid-fetch waits a bounded time
// and otherwise leaves the thread to finish on its own (it deletes itself when done); the result of
// such an orphaned fetch is dropped.

#include "dmx/nic/nic_info.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <memory>
#include <vector>

namespace bl {

class InterfaceListFetcher : public QObject {
    Q_OBJECT
public:
    // `source`: where the listing asks (the host's table by default; tests inject their own).
    explicit InterfaceListFetcher(QObject* parent = nullptr,
                                  std::shared_ptr<dmx::InterfaceSource> source = dmx::host_interface_source());
    ~InterfaceListFetcher() override;

    // Starts one fetch; false (and nothing started) while one is still running, whose result will serve.
    bool start();
    bool running() const;

    // How long the destructor waits for a running fetch before leaving it orphaned.
    static constexpr int DESTROY_WAIT_MS = 1000;

signals:
    // On the fetcher's thread, once per started fetch. A listing that failed gives no interfaces and
    // the failure's text in `error`; a good one an empty `error`.
    void fetched(const std::vector<bl::dmx::NicInfo>& nics, const QString& error);

private:
    struct Outcome;
    void _deliver(const std::shared_ptr<Outcome>& outcome);

    std::shared_ptr<dmx::InterfaceSource> _source;
    QPointer<QThread> _thread;  // the running fetch, parentless; null when none runs
};

}  // namespace bl
