/*
 * Gives video sources their common way to publish. A frame is numbered and cached under
 * _frame_lock and then signalled, so a consumer can either listen for frame_ready or poll
 * peek_frame with the last number it saw. Status texts and runtime events go out as signals only.
 */
#include "video/base.h"

#include <cstdio>

namespace bl::video {

VideoReceiver::VideoReceiver(QObject* parent) : QThread(parent) {}

PeekedFrame VideoReceiver::peek_frame(std::int64_t last_seq) const
{
    std::lock_guard lock(_frame_lock);
    PeekedFrame out{_cached_seq, std::nullopt};
    if (_cached_seq > last_seq)
        out.image = _cached_frame;
    return out;
}

void VideoReceiver::_publish_frame(const QImage& img)
{
    std::int64_t seq = 0;
    {
        std::lock_guard lock(_frame_lock);
        seq = ++_cached_seq;
        _cached_frame = img;
    }
    // Emitted with the lock released: a directly connected slot that calls peek_frame would
    // otherwise deadlock on the non-recursive mutex.
    emit frame_ready(seq, img);
}

void VideoReceiver::_set_status(const QString& msg)
{
    if (msg == _last_status)
        return;
    _last_status = msg;
    emit status_changed(msg);
}

void VideoReceiver::_emit_runtime_event(const json::Value& event)
{
    if (!event.is_object())
        return;
    emit runtime_event(json::Value(event));
}

std::string receiver_repr(const QObject* receiver)
{
    if (!receiver)
        return "None";
    std::string name = receiver->metaObject()->className();
    if (const auto at = name.rfind("::"); at != std::string::npos)
        name.erase(0, at + 2);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(receiver));
    return "<" + name + " at " + address + ">";
}

}  // namespace bl::video
