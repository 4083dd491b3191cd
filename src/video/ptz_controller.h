#pragma once

// Control of one PTZ camera without ever blocking the GUI thread. The controller's operations only
// queue a request for a worker that lives on a thread of its own and talks to the camera there,
// one request at a time; results come back through three signals, on the controller's thread, in
// the order the worker produced them. A stop goes ahead of every queued move and only the latest
// queued move is kept, so a held direction never leaves a backlog behind it.

#include "core/json_text.h"
#include "video/ptz_backends.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QThread;

namespace bl::video {

class PtzWorker;
struct PtzRequest;
struct PtzRequestQueue;

// Presets as they cross from the worker to the controller.
struct PtzPresetList {
    std::vector<PtzPreset> items;
};

// Handed to the worker's backends as they are.
using PtzControllerOptions = PtzBackendOptions;

class PtzController : public QObject {
    Q_OBJECT
public:
    explicit PtzController(QObject* parent = nullptr, PtzControllerOptions options = {});
    ~PtzController() override;

    void configure(const json::Value& cfg);
    void connect_backend();
    void disconnect_backend();
    void continuous_move(double pan_speed, double tilt_speed, double zoom_speed);
    void stop();
    void refresh_presets();
    void goto_preset(const QString& preset_token);
    void store_preset(const QString& name, const QString& preset_token = QString(), bool overwrite = false);
    // Once: disconnects, stops the worker thread and waits at most 1500 ms for it. A thread still
    // busy then is left to finish on its own and is never destroyed while it runs.
    void close();

    bool closed() const { return closed_; }
    // Whether the worker thread has finished (true after a close that joined it).
    bool thread_finished() const;
    // The worker thread, for tests that look at where the camera traffic runs.
    QThread* worker_thread() const { return abandoned_ ? nullptr : thread_; }

signals:
    void status_changed(const QString& text);
    void connected_changed(bool connected);
    // A list of maps with "token" then "name", in the camera's order.
    void presets_changed(const bl::json::Value& presets);

private:
    void post(PtzRequest request);
    void on_worker_presets(const PtzPresetList& presets);

    bool closed_ = false;
    // Set when close gave up waiting: the thread then owns its end, and the worker's.
    bool abandoned_ = false;
    QThread* thread_ = nullptr;
    PtzWorker* worker_ = nullptr;
    std::shared_ptr<PtzRequestQueue> queue_;
};

}  // namespace bl::video

Q_DECLARE_METATYPE(bl::video::PtzPresetList)
