#pragma once

// VideoReceiver: the thread object every video source is. It keeps the newest published frame with a
// sequence number that only grows, drops repeats of its status text and forwards runtime events.
// Sources provide set_config, stop and run; everything else here is shared and final.

#include "core/json_text.h"

#include <QImage>
#include <QString>
#include <QThread>

#include <cstdint>
#include <mutex>
#include <optional>

namespace bl::video {

// What peek_frame answers: the current sequence number, and the frame when it is newer than asked for.
struct PeekedFrame {
    std::int64_t seq = 0;
    std::optional<QImage> image;
};

class VideoReceiver : public QThread {
    Q_OBJECT
public:
    explicit VideoReceiver(QObject* parent = nullptr);

    // Stores the feed configuration for the thread to pick up; any thread, any time.
    virtual void set_config(const json::Value& cfg) = 0;
    // Asks the thread to end and returns; with `wait`, then waits for it a bounded time of the source's own.
    virtual void stop(bool wait = false) = 0;

    // Any thread. The image is present only when the cached frame is newer than `last_seq`.
    PeekedFrame peek_frame(std::int64_t last_seq) const;

signals:
    // Emitted on the thread that produced the frame or status: connect queued.
    void frame_ready(qint64 seq, const QImage& image);
    void status_changed(const QString& text);
    void runtime_event(const bl::json::Value& event);

protected:
    // Numbers, caches and signals `img` itself; any thread.
    void _publish_frame(const QImage& img);
    // Emits only when the text differs from the last one emitted; the source's own thread only.
    void _set_status(const QString& msg);
    // Drops anything but a map; consumers get their own copy of it.
    void _emit_runtime_event(const json::Value& event);

private:
    mutable std::mutex _frame_lock;
    std::optional<QImage> _cached_frame;  // guarded by _frame_lock
    std::int64_t _cached_seq = 0;         // guarded by _frame_lock
    QString _last_status;
};

// "<ClassName at 0x...>": how a receiver shows in log lines.
std::string receiver_repr(const QObject* receiver);

}  // namespace bl::video
