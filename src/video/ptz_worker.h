#pragma once

// The worker side of PtzController: the request queue both threads share, and the worker object
// that lives on the controller's thread and carries the requests out one at a time.

#include "core/json_text.h"
#include "video/ptz_backends.h"
#include "video/ptz_controller.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace bl::video {

struct PtzRequest {
    enum class Kind { Configure, Connect, Disconnect, Move, Stop, RefreshPresets, GotoPreset, StorePreset };
    Kind kind = Kind::Disconnect;
    json::Value cfg;
    double pan = 0.0;
    double tilt = 0.0;
    double zoom = 0.0;
    std::string name;
    std::string token;
    bool overwrite = false;
};

// Filled on the controller's thread, drained on the worker's. A stop goes to the front and drops
// the queued moves; a move replaces any queued move. After close nothing more is taken.
struct PtzRequestQueue {
    std::mutex mutex;
    std::deque<PtzRequest> requests;
    std::atomic<bool> closing{false};

    void push(PtzRequest request);
    bool pop(PtzRequest& out);
    void clear();
};

class PtzWorker : public QObject {
    Q_OBJECT
public:
    PtzWorker(std::shared_ptr<PtzRequestQueue> queue, PtzControllerOptions options);
    ~PtzWorker() override;

    // Worker thread: takes the next request when none is in progress.
    void pump();
    // Worker thread: drops what is in flight and queued, disconnects, then ends the thread's loop.
    void shutdown();

signals:
    void status(const QString& text);
    void connected(bool connected);
    void presets(const bl::video::PtzPresetList& presets);

private:
    void run(const PtzRequest& request);
    // Ends the request in progress; the next one is taken from the event loop.
    void finish();
    // Runs `step` from the event loop, unless a shutdown came first.
    void later(std::function<void()> step);
    void later_if(unsigned generation, std::function<void()> step);
    void emit_status(const std::string& message);
    void disconnect_backend(bool notify = true);

    void do_configure(const json::Value& cfg);
    void do_connect();
    void do_move(double pan, double tilt, double zoom);
    void do_stop();
    void do_refresh_presets();
    void do_goto_preset(const std::string& token);
    void do_store_preset(const std::string& name, const std::string& token, bool overwrite);

    std::shared_ptr<PtzRequestQueue> queue_;
    PtzControllerOptions options_;
    json::Value cfg_ = json::Value::object();
    std::string backend_kind_ = "none";
    std::unique_ptr<PtzBackend> backend_;
    // The backend whose connect is in flight; held here so shutdown can abort it.
    std::unique_ptr<PtzBackend> connecting_;
    bool busy_ = false;
    bool stopped_ = false;
    // Bumped by shutdown; completions of an older generation are ignored.
    unsigned generation_ = 0;
};

}  // namespace bl::video
