#pragma once

// FrameForwarder: brings one receiver's frames to the GUI thread for one zone, coalesced. A
// receiver may publish faster than the GUI thread takes frames; instead of queueing every picture,
// the receiver's thread only flags that something new is there and posts one wake-up while none is
// pending, and the GUI thread then takes the receiver's newest frame. So a slow GUI sees the newest
// picture, never a backlog of old ones.
//
// Lives on the GUI thread, parented to whoever consumes the zone. release() cuts it off the
// receiver and deletes it later; a wake-up still queued for it is dropped with it.

#include "video/feeds/feed_config.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace bl::video {

class FrameForwarder : public QObject {
    Q_OBJECT
public:
    using Deliver = std::function<void(const std::string& zone_id, const QImage& image)>;

    FrameForwarder(std::string zone_id, ReceiverPtr receiver, Deliver deliver, QObject* parent);
    ~FrameForwarder() override;

    const std::string& zone_id() const { return zone_id_; }
    const ReceiverPtr& receiver() const { return receiver_; }

    // Takes the receiver's newest frame, when newer than the last one delivered, to the consumer.
    void on_frame();
    // No more deliveries; deleted once control is back in the event loop.
    void release();

private:
    struct Mailbox;
    void cut_off();

    std::string zone_id_;
    ReceiverPtr receiver_;
    Deliver deliver_;
    std::shared_ptr<Mailbox> mailbox_;
    QMetaObject::Connection connection_;
    std::int64_t last_seq_ = 0;
};

}  // namespace bl::video
