#include "video/render/frame_forwarder.h"

#include "core/log.h"

#include <mutex>

namespace bl::video {

namespace {

log::Logger& logger() { return log::get_logger("video.render.frame_forwarder"); }

}  // namespace

// Shared between the receiver's thread and the GUI thread. The target is cleared under the lock
// before the forwarder goes, so the receiver's thread never posts to an object being deleted.
struct FrameForwarder::Mailbox {
    std::mutex lock;
    FrameForwarder* target = nullptr;
    bool pending = false;
};

FrameForwarder::FrameForwarder(std::string zone_id, ReceiverPtr receiver, Deliver deliver, QObject* parent)
    : QObject(parent), zone_id_(std::move(zone_id)), receiver_(std::move(receiver)), deliver_(std::move(deliver)),
      mailbox_(std::make_shared<Mailbox>())
{
    mailbox_->target = this;
    if (!receiver_)
        return;
    // Runs on the receiver's thread: no picture crosses here, only the wake-up.
    connection_ = connect(receiver_.get(), &VideoReceiver::frame_ready, [mb = mailbox_](qint64, const QImage&) {
        const std::lock_guard guard(mb->lock);
        if (!mb->target || mb->pending)
            return;
        mb->pending = true;
        QMetaObject::invokeMethod(
            mb->target, [target = mb->target] { target->on_frame(); }, Qt::QueuedConnection);
    });
}

FrameForwarder::~FrameForwarder() { cut_off(); }

void FrameForwarder::cut_off()
{
    disconnect(connection_);
    const std::lock_guard guard(mailbox_->lock);
    mailbox_->target = nullptr;
}

void FrameForwarder::on_frame()
{
    {
        const std::lock_guard guard(mailbox_->lock);
        if (!mailbox_->target)
            return;
        // Cleared before the peek: a frame published after it wakes us again.
        mailbox_->pending = false;
    }
    if (!receiver_)
        return;
    PeekedFrame peeked = receiver_->peek_frame(last_seq_);
    if (!peeked.image)
        return;
    last_seq_ = peeked.seq;
    try {
        deliver_(zone_id_, *peeked.image);
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "frame delivery failed for %s", zone_id_);
    }
}

void FrameForwarder::release()
{
    cut_off();
    deleteLater();
}

}  // namespace bl::video
