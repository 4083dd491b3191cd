/*
 * Turns each camera operation into a PtzRequest, pushes it on a queue shared with the worker and
 * posts a pump to the worker's thread, so the caller never touches a backend. Worker signals
 * return through queued connections and are passed on, with presets first rebuilt as JSON. Closing
 * is one-way: later requests are dropped, and the worker and thread are freed either by the
 * destructor or, if the wait ran out, by the thread's own end.
 */
#include "video/ptz_controller.h"

#include "core/log.h"
#include "video/ptz_worker.h"

#include <QCoreApplication>
#include <QThread>

namespace bl::video {

namespace {

log::Logger& logger() { return log::get_logger("video.ptz_controller"); }

PtzRequest request_of(PtzRequest::Kind kind)
{
    PtzRequest r;
    r.kind = kind;
    return r;
}

}  // namespace

PtzController::PtzController(QObject* parent, PtzControllerOptions options)
    : QObject(parent), queue_(std::make_shared<PtzRequestQueue>())
{
    // Queued connections copy their arguments into an event, which needs the type registered
    // before the first presets signal.
    qRegisterMetaType<PtzPresetList>();
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("ptz-worker"));
    // Created without a parent, because moveToThread refuses an object that has one; the
    // destructor therefore deletes it by hand.
    worker_ = new PtzWorker(queue_, options);
    worker_->moveToThread(thread_);
    connect(worker_, &PtzWorker::status, this, &PtzController::status_changed, Qt::QueuedConnection);
    connect(worker_, &PtzWorker::connected, this, &PtzController::connected_changed, Qt::QueuedConnection);
    connect(worker_, &PtzWorker::presets, this, &PtzController::on_worker_presets, Qt::QueuedConnection);
    thread_->start();
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PtzController::close);
}

PtzController::~PtzController()
{
    // After a joined close nothing runs on the worker's thread, so deleting the worker from here
    // cannot race with it.
    close();
    if (!abandoned_)
        delete worker_;
}

void PtzController::post(PtzRequest request)
{
    if (closed_)
        return;
    // Pushed before the pump is posted, so the pump finds it. Merged moves leave surplus pumps,
    // which meet an empty queue and return.
    queue_->push(std::move(request));
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->pump(); }, Qt::QueuedConnection);
}

void PtzController::configure(const json::Value& cfg)
{
    PtzRequest r;
    r.kind = PtzRequest::Kind::Configure;
    r.cfg = cfg.is_null() ? json::Value::object() : cfg;
    post(std::move(r));
}

void PtzController::connect_backend() { post(request_of(PtzRequest::Kind::Connect)); }
void PtzController::disconnect_backend() { post(request_of(PtzRequest::Kind::Disconnect)); }

void PtzController::continuous_move(double pan_speed, double tilt_speed, double zoom_speed)
{
    PtzRequest r;
    r.kind = PtzRequest::Kind::Move;
    r.pan = pan_speed;
    r.tilt = tilt_speed;
    r.zoom = zoom_speed;
    post(std::move(r));
}

void PtzController::stop() { post(request_of(PtzRequest::Kind::Stop)); }
void PtzController::refresh_presets() { post(request_of(PtzRequest::Kind::RefreshPresets)); }

void PtzController::goto_preset(const QString& preset_token)
{
    PtzRequest r;
    r.kind = PtzRequest::Kind::GotoPreset;
    r.token = preset_token.toStdString();
    post(std::move(r));
}

void PtzController::store_preset(const QString& name, const QString& preset_token, bool overwrite)
{
    PtzRequest r;
    r.kind = PtzRequest::Kind::StorePreset;
    r.name = name.toStdString();
    r.token = preset_token.toStdString();
    r.overwrite = overwrite;
    post(std::move(r));
}

// An abandoned thread may already have deleted itself, so the flag is tested before the pointer is
// used.
bool PtzController::thread_finished() const { return !abandoned_ && thread_->isFinished(); }

void PtzController::on_worker_presets(const PtzPresetList& presets)
{
    log::guarded(logger(), "PTZ preset list", [&] {
        json::Value list = json::Value::array();
        for (const PtzPreset& p : presets.items)
            list.push_back(json::Value{{"token", p.token}, {"name", p.name}});
        emit presets_changed(list);
    });
}

void PtzController::close()
{
    if (closed_)
        return;
    closed_ = true;
    // Raised ahead of the posted shutdown: a worker in the middle of a request then takes no
    // further one before it gets there.
    queue_->closing = true;
    // The worker drops what is queued and in flight, reports the disconnect and ends its loop.
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->shutdown(); }, Qt::QueuedConnection);
    if (thread_->wait(1500))
        return;
    // Never destroyed while it runs: the thread is left to finish on its own, and takes its worker
    // with it when it does.
    logger().warning("PTZ worker still busy after 1500 ms; leaving it to finish");
    abandoned_ = true;
    // Without a parent, the thread object survives the controller's destructor, which would
    // otherwise delete it while running.
    thread_->setParent(nullptr);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
}

}  // namespace bl::video
