#include "dmx/artnet/receiver.h"

#include "core/log.h"
#include "dmx/artnet/artdmx.h"
#include "dmx/artnet/inbound_policy.h"

#include <algorithm>

namespace bl::dmx::artnet {

namespace {

bl::log::Logger& logger()
{
    static bl::log::Logger& l = bl::log::get_logger("dmx.artnet");
    return l;
}

}  // namespace

ArtNetReceiver::ArtNetReceiver(ArtNetReceiverConfig config, FrameCallback on_frame_received,
                               std::shared_ptr<LocalNetwork> network)
    : cfg(std::move(config)),
      on_frame_received_(std::move(on_frame_received)),
      network_(network ? std::move(network) : LocalNetwork::host()),
      bind_(BindSelection::parse(cfg.bind_ip))
{
    endpoint_ = _acquire_endpoint(cfg.bind_ip);
    try {
        endpoint_->add_listener(this, [this](std::span<const std::uint8_t> data, const PacketSource& from) {
            _on_packet(data, from);
        });
    } catch (...) {
        _release_endpoint(cfg.bind_ip);
        throw;
    }
}

ArtNetReceiver::~ArtNetReceiver()
{
    try {
        close();
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "Error closing ArtNetReceiver");
    }
}

std::map<int, Frame> ArtNetReceiver::get_frames() const
{
    std::lock_guard lock(lock_);
    return frames_;
}

void ArtNetReceiver::close()
{
    if (closed_)
        return;
    closed_ = true;
    endpoint_->remove_listener(this);
    _release_endpoint(cfg.bind_ip);
}

void ArtNetReceiver::_on_packet(std::span<const std::uint8_t> data, const PacketSource& from)
{
    const auto packet = _parse_artdmx(data);
    if (!packet)
        return;
    if (!cfg.universes.empty() && !cfg.universes.count(packet->universe))
        return;
    // Our own output comes back to the shared socket; taken as console input it would feed the output
    // back into the merge. It is known by its bytes: a console program on this machine also sends from
    // a local address and port 6454.
    if (endpoint_->sent_by_us(data))
        return;
    if (bind_.selected && !_arrived_in_scope(bind_, *network_->snapshot(), from)) {
        _note_out_of_scope(from);
        return;
    }

    Frame frame{};
    std::copy(packet->data.begin(), packet->data.end(), frame.begin());
    {
        std::lock_guard lock(lock_);
        frames_[packet->universe] = frame;
    }
    if (on_frame_received_) {
        try {
            on_frame_received_(packet->universe);
        } catch (...) {
            logger().log_error(bl::log::Level::Debug, std::current_exception(), "ArtNetReceiver frame callback failed");
        }
    }
}

void ArtNetReceiver::_note_out_of_scope(const PacketSource& from)
{
    // Once per source: a console on the wrong network sends 30 frames a second.
    {
        std::lock_guard lock(lock_);
        if (out_of_scope_logged_.size() >= MAX_OUT_OF_SCOPE_LOGGED || !out_of_scope_logged_.insert(from.address).second)
            return;
    }
    logger().warning("ArtNetReceiver: ignoring ArtDmx from %s — it arrived on another interface than %s", from.ip,
                     cfg.bind_ip);
}

}  // namespace bl::dmx::artnet
