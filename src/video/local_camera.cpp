/*
 * Captures a local camera on a dedicated thread and publishes its frames as images. run() builds
 * the capture chain, connects its signals and enters an event loop whose timer calls _check. Each
 * tick either tears the chain down, once a stop was requested, or applies a configuration whose
 * text differs from the last one applied. set_config and stop touch only the stored configuration
 * and the run flag, so they can be called from other threads while the camera itself is driven
 * from the receiver thread. Frames do not pass through the tick: the sink calls _on_frame
 * directly.
 */
#include "video/local_camera.h"

#include "core/log.h"
#include "video/config_text.h"

#include <QCamera>
#include <QCameraFormat>
#include <QMediaCaptureSession>

namespace bl::video {

namespace {

log::Logger& logger() { return log::get_logger("video.local_camera"); }

constexpr const char* WAITING = "Waiting for local video device...";

// Joins camera and sink in one capture session and passes the camera's signals on as the chain's
// own, with the error reduced to its text.
class QtCameraChain : public CameraChain {
public:
    QtCameraChain()
    {
        session_.setCamera(&camera_);
        session_.setVideoSink(&sink_);
        connect(&camera_, &QCamera::activeChanged, this, &CameraChain::active_changed);
        connect(&camera_, &QCamera::errorOccurred, this,
                [this](QCamera::Error, const QString& text) { emit error_occurred(text); });
    }
    VideoInput device() const override { return video_input_of(camera_.cameraDevice()); }
    void set_device(const VideoInput& input) override { camera_.setCameraDevice(input.device); }
    bool is_active() const override { return camera_.isActive(); }
    void start() override { camera_.start(); }
    void stop() override { camera_.stop(); }
    void set_format(int index) override
    {
        const QList<QCameraFormat> formats = camera_.cameraDevice().videoFormats();
        // An index outside the list leaves the format as it is. Positions agree with
        // VideoInput::formats, which video_input_of fills in the same order.
        if (index >= 0 && index < formats.size())
            camera_.setCameraFormat(formats.at(index));
    }
    QVideoSink* sink() override { return &sink_; }
    void detach() override
    {
        session_.setVideoSink(nullptr);
        session_.setCamera(nullptr);
    }

private:
    // Declared so that the session goes first: it lets go of camera and sink before they die.
    QCamera camera_;
    QVideoSink sink_;
    QMediaCaptureSession session_;
};

QString description_or(const VideoInput& in, const QString& fallback)
{
    return in.description.isEmpty() ? fallback : in.description;
}

}  // namespace

// The factory is only stored here; run() calls it, so the Qt objects are created on the receiver
// thread. The inputs pointer refers to a static object that outlives the receiver's thread.
CameraBackend system_camera_backend()
{
    return CameraBackend{[] { return std::unique_ptr<CameraChain>(new QtCameraChain); }, &system_video_inputs()};
}

bool local_camera_is_available() { return QMM_AVAILABLE; }

LocalCameraReceiverThread::LocalCameraReceiverThread(QObject* parent, CameraBackend backend)
    : VideoReceiver(parent), backend_(std::move(backend))
{
}

LocalCameraReceiverThread::~LocalCameraReceiverThread()
{
    stop();
    wait();  // bounded: the next tick, within 100 ms, ends the event loop
}

// Takes effect at the next tick; the caller's thread never touches the camera.
void LocalCameraReceiverThread::set_config(const json::Value& cfg) { _cfg.store(cfg); }

json::Value LocalCameraReceiverThread::_read_cfg() const { return _cfg.read(); }

// Only clears the run flag; the next tick does the actual teardown. The wait is limited, so the
// thread may still be running when this returns. QThread::wait is spelled out because the
// parameter hides the name.
void LocalCameraReceiverThread::stop(bool wait)
{
    _running.stop();
    logger().debug("Stopping local camera receiver %s wait=%s", self_repr(), wait);
    if (wait && isRunning())
        QThread::wait(STOP_WAIT_MS);
}

void LocalCameraReceiverThread::run()
{
    _running.raise();  // after an early stop the first tick shuts down
    logger().info("Starting local camera receiver thread %s", self_repr());
    std::unique_ptr<CameraChain> camera;
    // A failure while building the chain leaves `camera` null and ends in the status below.
    log::guarded(logger(), "local camera set-up", [&] { camera = backend_.make_chain(); });
    if (!camera) {
        _set_status("Local video device not found.");
        _running.lower();
        return;
    }
    // The receiver object belongs to the thread that created it, so a queued connection would
    // deliver frames there. The direct one handles each frame on the thread that emits it.
    frame_connection_ = connect(camera->sink(), &QVideoSink::videoFrameChanged, this,
                                [this](const QVideoFrame& frame) { _on_frame(frame); }, Qt::DirectConnection);
    CameraChain* chain = camera.get();
    // The chain is the context object because it lives on the receiver thread: the handler runs
    // there, and the connection ends with the chain.
    connect(chain, &CameraChain::active_changed, chain, [this, chain](bool active) {
        _set_status(active ? "Connected: " + chain->device().description : QStringLiteral("Local device stopped."));
    });
    connect(chain, &CameraChain::error_occurred, chain,
            [this](const QString& text) { _set_status("Local device error: " + text); });
    _set_status(WAITING);

    QTimer timer;
    timer.setInterval(TICK_MS);
    connect(&timer, &QTimer::timeout, &timer,
            [this, chain, &timer] { log::guarded(logger(), "local camera tick", [&] { _check(*chain, timer); }); });
    timer.start();
    // Blocks until _shutdown_runtime calls exit(0).
    exec();

    _running.lower();
    timer.stop();
    // Also covers a loop ended by quit() instead of _shutdown_runtime; after an ordinary stop
    // these calls run a second time.
    log::guarded(logger(), "local camera release", [&] {
        camera->stop();
        camera->detach();
    });
    logger().info("Local camera receiver thread exited %s", self_repr());
}

// The stop is looked at first, so no new configuration is applied once it was requested.
void LocalCameraReceiverThread::_check(CameraChain& camera, QTimer& timer)
{
    if (!_running) {
        _shutdown_runtime(camera, timer);
        return;
    }
    const json::Value cfg = _read_cfg();
    // The whole configuration is compared as text. _cfg_applied starts empty and even a null value
    // dumps to some text, so the first tick always applies.
    std::string text = json::dump(cfg, json::compact_form());
    if (text == _cfg_applied)
        return;
    // Remembered before it is applied, so a configuration whose device is not found is not tried
    // again every 100 ms; the next attempt needs a changed text.
    _cfg_applied = std::move(text);
    _apply_cfg(camera, cfg);
}

void LocalCameraReceiverThread::_apply_cfg(CameraChain& camera, const json::Value& cfg)
{
    const json::Value section = config_section(cfg, "camera");
    const QString device_id = QString::fromStdString(config_text(section, "device_id"));
    const QString name = QString::fromStdString(config_text(section, "name"));
    if (device_id.isEmpty() && name.isEmpty()) {
        logger().debug("Local camera receiver %s waiting for device selection", self_repr());
        camera.stop();
        _set_status(WAITING);
        return;
    }
    const std::optional<VideoInput> dev = _resolve_device(device_id, name);
    if (!dev || dev->is_null) {
        logger().warning("Local camera receiver %s could not resolve device id=%r name=%r", self_repr(), device_id, name);
        camera.stop();
        _set_status("Local video device not found.");
        return;
    }
    // A change that still resolves to the running camera does not interrupt it. The same camera
    // standing inactive goes through the full restart below.
    if (camera.device().same_device(*dev) && camera.is_active())
        return;
    const QString shown = description_or(*dev, name);
    logger().info("Local camera receiver %s binding device=%r id=%r", self_repr(), shown, _device_id_to_str(dev->id));
    // The order matters: the old device stops before the switch, and the format is picked after it
    // because _pick_format reads the formats of the device now set.
    camera.stop();
    camera.set_device(*dev);
    _pick_format(camera);
    // Said before the start: a camera that turns active at once says "Connected: ..." inside it.
    _set_status("Connecting to " + shown + "...");
    camera.start();
}

// Tries the id, then the name, then the default input. A configured camera that is unplugged
// therefore yields the default one as long as any input is listed. The id must equal the
// lower-case hex exactly; the name ignores case and surrounding blanks.
std::optional<VideoInput> LocalCameraReceiverThread::_resolve_device(const QString& device_id, const QString& name) const
{
    const QList<VideoInput> inputs = backend_.inputs->inputs();
    if (!device_id.isEmpty())
        for (const VideoInput& in : inputs)
            if (_device_id_to_str(in.id) == device_id)
                return in;
    const QString target = name.trimmed().toLower();
    if (!target.isEmpty())
        for (const VideoInput& in : inputs)
            if (in.description.trimmed().toLower() == target)
                return in;
    if (inputs.isEmpty())
        return std::nullopt;
    // This may be a null input, which is why the caller checks is_null as well.
    return backend_.inputs->default_input();
}

// Picks the format with the most pixels within 1920x1080. Of 640x480, 1280x720 and 3840x2160, the
// last is skipped and index 1 wins with 921600 pixels. When nothing fits, the camera's format is
// left alone.
void LocalCameraReceiverThread::_pick_format(CameraChain& camera)
{
    const QList<QSize> formats = camera.device().formats;
    int best = -1;
    qint64 best_pixels = 0;
    for (int i = 0; i < formats.size(); ++i) {
        const QSize s = formats.at(i);
        if (s.width() > MAX_W || s.height() > MAX_H)
            continue;
        const qint64 pixels = qint64(s.width()) * s.height();
        // Strictly greater: the first of equal sizes stays, and an empty size is never chosen.
        if (pixels > best_pixels) {
            best = i;
            best_pixels = pixels;
        }
    }
    if (best >= 0)
        camera.set_format(best);
}

void LocalCameraReceiverThread::_on_frame(const QVideoFrame& frame)
{
    log::guarded(logger(), "local camera frame", [&] {
        // Drops frames that still arrive between the stop request and the tick that carries it
        // out.
        if (!_running || !frame.isValid())
            return;
        QImage img = frame.toImage();
        if (img.isNull())
            return;
        // Subscribers thus get one pixel format, whatever the camera delivers.
        if (img.format() != QImage::Format_ARGB32)
            img = img.convertToFormat(QImage::Format_ARGB32);
        _publish_frame(img);
    });
}

// Runs on the receiver thread from within the tick. Frames are disconnected first so that no new
// one reaches _on_frame during the teardown; exit(0) then lets exec() in run() return.
void LocalCameraReceiverThread::_shutdown_runtime(CameraChain& camera, QTimer& timer)
{
    logger().info("Shutting down local camera receiver thread %s", self_repr());
    disconnect(frame_connection_);
    timer.stop();
    camera.stop();
    camera.detach();
    exit(0);
}

}  // namespace bl::video
