/*
 * Turns datagrams from the shared endpoint into one stored frame per universe. Construction joins
 * the groups and registers _on_packet, which runs on the receive thread, filters each packet, and
 * either stores its slots and calls the callback or notes a stream end. Frames, ended streams and
 * noted addresses are shared between threads under _lock, which is released before logging and
 * before the callback. close() takes the listener away before it leaves the groups and gives the
 * endpoint back.
 */
#include "dmx/sacn/sacn_receiver.h"

#include "core/log.h"
#include "dmx/sacn/e131_cid.h"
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

SacnReceiver::SacnReceiver(SacnReceiverConfig cfg_, FrameCallback on_frame_received,
                           std::shared_ptr<LocalNetwork> network)
    : cfg(std::move(cfg_)), _on_frame_received(std::move(on_frame_received)),
      _network(network ? std::move(network) : LocalNetwork::host()), _bind(BindSelection::parse(cfg.bind_ip))
{
    _init_sacn_transport();
    // Filled before the listener is registered and not changed afterwards, so _on_packet reads it
    // without the lock.
    for (const CidTuple& raw : cfg.ignore_cids)
        if (auto cid = _normalize_cid(raw))
            _ignored_cids.insert(std::move(*cid));

    // The lease gives the endpoint back if anything below throws, and the joins made so far are left.
    SacnEndpointLease endpoint(cfg.bind_ip);
    // Holds only groups whose join returned: if the third join throws, the first two are left
    // again.
    std::vector<int> joined;
    try {
        for (const int universe : cfg.universes) {
            endpoint->join_multicast(universe, cfg.bind_ip);
            joined.push_back(universe);
        }
        endpoint->add_listener(
            {this, [this](std::span<const std::uint8_t> data, const SacnAddress& addr) { _on_packet(data, addr); }});
    } catch (...) {
        endpoint->remove_listener(this);
        for (const int universe : joined)
            endpoint->leave_multicast(universe, cfg.bind_ip);
        throw;
    }
    // Packets may already be arriving here; _on_packet does not use _endpoint, so it can be stored
    // last.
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

std::map<int, Frame> SacnReceiver::get_frames() const
{
    std::lock_guard lock(_lock);
    return _frames;
}

bool SacnReceiver::source_ended(const CidTuple& cid, int universe) const
{
    std::lock_guard lock(_lock);
    return _ended.count({cid, universe}) > 0;
}

void SacnReceiver::_on_packet(std::span<const std::uint8_t> data, const SacnAddress& addr)
{
    const auto packet = e131::parse_data_packet(data);
    if (!packet)
        return;
    const int universe = packet->universe;
    if (!cfg.universes.count(universe))
        return;
    if (packet->start_code != 0)
        return;
    // Preview data is for visualisers, never for live output; its stream end is no end of the
    // live stream either.
    if (packet->options & e131::OPTION_PREVIEW_DATA)
        return;
    const std::span<const std::uint8_t> cid(packet->cid);
    if (_ignored_cids.count(cid))
        return;
    if (!_in_scope(addr))
        return;
    // Tested after the filters, so an ignored or out-of-scope source cannot mark a stream as
    // ended.
    if (packet->options & e131::OPTION_STREAM_TERMINATED) {
        _note_stream_end(*packet);
        return;
    }
    {
        std::lock_guard lock(_lock);
        _frames[universe] = packet->dmx;
        // New data from a source revokes its earlier stream end. The empty test spares building a
        // CidTuple per packet while no stream is noted as ended.
        if (!_ended.empty())
            _ended.erase({CidTuple(cid), universe});
    }
    // Outside the lock, so the callback may call get_frames() or source_ended(), which take the
    // same non-recursive mutex. An exception stops here, with the frame already stored.
    if (_on_frame_received) {
        try {
            _on_frame_received(universe);
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "SacnReceiver frame callback failed");
        }
    }
}

bool SacnReceiver::_in_scope(const SacnAddress& addr)
{
    if (!_bind.selected || arrived_on_bind_interface(_bind, *_network->snapshot(), addr.address, addr.ifindex))
        return true;
    // Once per source: a console on the wrong network sends many packets a second.
    {
        std::lock_guard lock(_lock);
        // The size test caps the set at 64 addresses; packets of a 65th source are dropped without
        // a warning.
        if (_out_of_scope_logged.size() >= MAX_NOTED_SOURCES || !_out_of_scope_logged.insert(addr.address).second)
            return false;
    }
    logger().warning("sACN: ignoring packets from %s — they arrived on another interface than %s", addr.host,
                     cfg.bind_ip);
    return false;
}

void SacnReceiver::_note_stream_end(const e131::DataPacket& packet)
{
    // E1.31 sends the end of a stream three times; its slots, often none at all, are no frame.
    {
        std::lock_guard lock(_lock);
        // Room for 64 * 4 = 256 pairs. Repeats find their pair present and return, so one end
        // gives one log line; later data erases the pair, and the next end is logged again.
        if (_ended.size() >= MAX_NOTED_SOURCES * 4 ||
            !_ended.emplace(CidTuple(std::span<const std::uint8_t>(packet.cid)), packet.universe).second)
            return;
    }
    logger().info("sACN: source '%s' (%s) ended its stream on universe %d — keeping its last frame", packet.source_name,
                  e131::cid_text(packet.cid), static_cast<int>(packet.universe));
}

}  // namespace bl::dmx::sacn
