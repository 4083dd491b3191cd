#include "dmx/sacn/sacn_receiver.h"

#include "core/log.h"
#include "dmx/sacn/e131_packet.h"
#include "dmx/sacn/sacn_init.h"

#include <vector>

namespace bl::dmx::sacn {

namespace {

log::Logger& logger() { return log::get_logger("dmx.sacn"); }

std::string universe_list(const std::set<int>& universes)
{
    std::string out = "[";
    for (const int u : universes) {
        if (out.size() > 1)
            out += ", ";
        out += std::to_string(u);
    }
    return out + "]";
}

}  // namespace

SacnReceiver::SacnReceiver(SacnReceiverConfig cfg_, FrameCallback on_frame_received)
    : cfg(std::move(cfg_)), _on_frame_received(std::move(on_frame_received))
{
    _init_sacn_transport();
    for (const CidTuple& raw : cfg.ignore_cids)
        if (auto cid = _normalize_cid(raw))
            _ignored_cids.insert(std::move(*cid));

    // The lease gives the endpoint back if anything below throws, and the joins made so far are left.
    SacnEndpointLease endpoint(cfg.bind_ip);
    std::vector<int> joined;
    try {
        for (const int universe : cfg.universes) {
            endpoint->join_multicast(universe, cfg.bind_ip);
            joined.push_back(universe);
        }
        endpoint->add_listener({this, [this](std::span<const std::uint8_t> data, const SacnAddress& addr) {
                                    _on_packet(data, addr);
                                }});
    } catch (...) {
        endpoint->remove_listener(this);
        for (const int universe : joined)
            endpoint->leave_multicast(universe, cfg.bind_ip);
        throw;
    }
    _endpoint = std::move(endpoint);
    _closed = false;
    logger().info("sACN receiver started — universes=%s bind=%s", universe_list(cfg.universes),
                  cfg.bind_ip.empty() ? std::string("0.0.0.0") : cfg.bind_ip);
}

SacnReceiver::~SacnReceiver() { close(); }

void SacnReceiver::close()
{
    if (_closed)
        return;
    _closed = true;
    _endpoint->remove_listener(this);
    for (const int universe : cfg.universes)
        _endpoint->leave_multicast(universe, cfg.bind_ip);
    _endpoint.release();
}

std::map<int, DmxFrame> SacnReceiver::get_frames() const
{
    std::lock_guard lock(_lock);
    return _frames;
}

void SacnReceiver::_on_packet(std::span<const std::uint8_t> data, const SacnAddress&)
{
    const auto packet = e131::parse_data_packet(data);
    if (!packet)
        return;
    const int universe = packet->universe;
    if (!cfg.universes.count(universe))
        return;
    if (packet->start_code != 0)
        return;
    if (_ignored_cids.count(std::span<const std::uint8_t>(packet->cid)))
        return;
    {
        std::lock_guard lock(_lock);
        _frames[universe] = packet->dmx;
    }
    if (_on_frame_received) {
        try {
            _on_frame_received(universe);
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "SacnReceiver frame callback failed");
        }
    }
}

}  // namespace bl::dmx::sacn
