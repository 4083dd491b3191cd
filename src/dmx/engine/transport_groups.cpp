#include "dmx/engine/transport_groups.h"

namespace bl::dmx::engine {

void SenderGroup::send(std::int64_t protocol_universe, const Frame& frame)
{
    if (artnet)
        artnet->send_dmx(std::span<const std::uint8_t>(frame), protocol_universe);
    else if (sacn)
        sacn->send_dmx(static_cast<int>(protocol_universe), std::span<const std::uint8_t>(frame));
}

bool SenderGroup::is_healthy() const
{
    return sacn ? sacn->is_healthy() : true;
}

void SenderGroup::close()
{
    if (artnet)
        artnet->close();
    if (sacn)
        sacn->close();
}

std::unique_ptr<AnyReceiver> AnyReceiver::make_artnet(const std::string& bind_ip, std::set<int> universes, Callback cb)
{
    auto r = std::make_unique<AnyReceiver>();
    r->artnet_ = std::make_unique<artnet::ArtNetReceiver>(artnet::ArtNetReceiverConfig{bind_ip, std::move(universes)}, std::move(cb));
    return r;
}

std::unique_ptr<AnyReceiver> AnyReceiver::make_sacn(const std::string& bind_ip, std::set<int> universes,
                                                    const std::set<sacn::CidTuple>& ignore, Callback cb)
{
    auto r = std::make_unique<AnyReceiver>();
    r->sacn_ = std::make_unique<sacn::SacnReceiver>(sacn::SacnReceiverConfig{bind_ip, std::move(universes), ignore}, std::move(cb));
    return r;
}

std::map<int, Frame> AnyReceiver::get_frames() const
{
    if (artnet_)
        return artnet_->get_frames();
    if (sacn_)
        return sacn_->get_frames();
    return {};
}

void AnyReceiver::close()
{
    if (artnet_)
        artnet_->close();
    if (sacn_)
        sacn_->close();
}

}  // namespace bl::dmx::engine
