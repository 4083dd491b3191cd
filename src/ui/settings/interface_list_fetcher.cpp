#include "ui/settings/interface_list_fetcher.h"

#include "core/log.h"

#include <QThread>

#include <exception>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.shared.network_config"); }

}  // namespace

// Written by the fetch thread before it finishes, read on the fetcher's thread after `finished`.
struct InterfaceListFetcher::Outcome {
    std::vector<dmx::NicInfo> nics;
    QString error;
};

InterfaceListFetcher::InterfaceListFetcher(QObject* parent, std::shared_ptr<dmx::InterfaceSource> source)
    : QObject(parent), _source(source ? std::move(source) : dmx::host_interface_source())
{}

InterfaceListFetcher::~InterfaceListFetcher()
{
    if (!_thread)
        return;
    // The result has nowhere to go now; the thread deletes itself once it has finished.
    disconnect(_thread, nullptr, this, nullptr);
    if (!_thread->wait(DESTROY_WAIT_MS))
        logger().debug("Interface listing still running — left to finish on its own");
}

bool InterfaceListFetcher::running() const { return _thread != nullptr; }

bool InterfaceListFetcher::start()
{
    if (_thread)
        return false;
    auto outcome = std::make_shared<Outcome>();
    // The thread works only on what it captures: no member of the fetcher is touched there.
    QThread* thread = QThread::create([source = _source, outcome] {
        try {
            outcome->nics = dmx::fetch_nics_raw(*source);
            dmx::update_nic_cache(outcome->nics);
        } catch (const std::exception& e) {
            outcome->nics.clear();
            outcome->error = QString::fromStdString(e.what());
        } catch (...) {
            outcome->nics.clear();
            outcome->error = QStringLiteral("unknown error");
        }
    });
    thread->setObjectName(QStringLiteral("interface-list"));
    // Parentless, so no owner's destruction can take it down while it runs.
    connect(thread, &QThread::finished, this, [this, thread, outcome] {
        if (_thread == thread)
            _thread = nullptr;
        _deliver(outcome);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    _thread = thread;
    thread->start();
    return true;
}

void InterfaceListFetcher::_deliver(const std::shared_ptr<Outcome>& outcome)
{
    if (!outcome->error.isEmpty())
        logger().warning("Interface listing failed: %s", outcome->error.toStdString());
    try {
        emit fetched(outcome->nics, outcome->error);
    } catch (...) {
        logger().log_error(log::Level::Error, std::current_exception(), "Interface list delivery failed");
    }
}

}  // namespace bl
