#pragma once

// LocalCameraReceiverThread: the video receiver of a camera on this machine. Its thread runs an
// event loop of its own holding a capture chain (session, camera, video sink); every frame the sink
// delivers is published as an ARGB32 image on the thread that delivers it. A 100 ms tick on the
// receiver thread applies changed configurations and carries out a stop.

#include "video/base.h"
#include "video/receiver_parts.h"
#include "video/local_device.h"

#include <QObject>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <functional>
#include <memory>

namespace bl::video {

// The capture chain: a camera joined to a video sink. Made, used and destroyed on the receiver thread.
class CameraChain : public QObject {
    Q_OBJECT
public:
    virtual VideoInput device() const = 0;
    virtual void set_device(const VideoInput& input) = 0;
    virtual bool is_active() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Makes format `index` of the current device's formats the camera's.
    virtual void set_format(int index) = 0;
    virtual QVideoSink* sink() = 0;
    // Takes the sink and the camera out of the capture session.
    virtual void detach() = 0;

signals:
    void active_changed(bool active);
    void error_occurred(const QString& text);
};

// What a receiver captures through: the chain it makes on its thread and the inputs it resolves from.
struct CameraBackend {
    std::function<std::unique_ptr<CameraChain>()> make_chain;
    VideoInputSource* inputs = nullptr;
};

// Qt Multimedia's camera and the system's inputs.
CameraBackend system_camera_backend();

bool local_camera_is_available();

class LocalCameraReceiverThread : public VideoReceiver {
    Q_OBJECT
public:
    static constexpr int MAX_W = 1920;
    static constexpr int MAX_H = 1080;
    static constexpr int TICK_MS = 100;
    static constexpr int STOP_WAIT_MS = 3000;

    explicit LocalCameraReceiverThread(QObject* parent = nullptr, CameraBackend backend = system_camera_backend());
    // Stops and joins a running thread: a running QThread is never destroyed.
    ~LocalCameraReceiverThread() override;

    void set_config(const json::Value& cfg) override;
    // Waits at most 3000 ms with `wait`. A stopped receiver does not run again.
    void stop(bool wait = false) override;

    // The frame handler; the thread that delivers a frame calls it.
    void _on_frame(const QVideoFrame& frame);

protected:
    void run() override;

private:
    json::Value _read_cfg() const;
    void _check(CameraChain& camera, QTimer& timer);
    void _apply_cfg(CameraChain& camera, const json::Value& cfg);
    std::optional<VideoInput> _resolve_device(const QString& device_id, const QString& name) const;
    void _pick_format(CameraChain& camera);
    void _shutdown_runtime(CameraChain& camera, QTimer& timer);
    std::string self_repr() const { return receiver_repr(this); }

    const CameraBackend backend_;
    RunFlag _running;
    LockedConfig _cfg;
    std::string _cfg_applied;
    QMetaObject::Connection frame_connection_;
};

}  // namespace bl::video
