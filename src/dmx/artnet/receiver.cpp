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

std::map<int, DmxFrame> ArtNetReceiver::get_frames() const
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
    const auto net = network_->snapshot();
    // Our own output comes back to us from port 6454 of a local address; taking it as console input
    // would feed the output back into the merge.
    if (from.port == ARTNET_PORT && _from_this_host(*net, from))
        return;
    if (!_arrived_in_scope(bind_, *net, from))
        return;

    DmxFrame frame{};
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

}  // namespace bl::dmx::artnet
