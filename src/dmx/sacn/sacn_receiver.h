#pragma once

// A receiver keeps the latest frame of each of its sACN universes for the DMX engine. It shares the
// process's one receive endpoint, joins its universes' groups there, and drops packets of other
// universes, with a start code other than 0, marked as preview data (for visualisers, not for a
// live rig), from the sources it is told to ignore (our own senders) or, with an interface chosen,
// that arrived on another interface. The last accepted packet of a universe wins, whatever its
// priority. A stream-terminated packet carries no data to take (E1.31
// says to ignore it): the universe keeps its last frame and the source is marked ended.

#include "dmx/local_network.h"
#include "dmx/sacn/sacn_endpoint_pool.h"
#include "dmx/sacn/sacn_types.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>

namespace bl::dmx::sacn {

class SacnReceiver {
public:
    // Called on the receive thread with the universe of every accepted packet.
    using FrameCallback = std::function<void(int universe)>;

    // Fails (std::system_error) when the shared endpoint cannot be created; nothing is held then.
    // `network` tells which interface holds the bind address.
    explicit SacnReceiver(SacnReceiverConfig cfg, FrameCallback on_frame_received = {},
                          std::shared_ptr<LocalNetwork> network = LocalNetwork::host());
    ~SacnReceiver();  // close()
    SacnReceiver(const SacnReceiver&) = delete;
    SacnReceiver& operator=(const SacnReceiver&) = delete;

    // Unregisters, leaves the groups and gives the endpoint back; once it returns the callback is
    // not running and is never called again. Stored frames stay readable. A second call does nothing.
    void close();

    // A copy of every stored frame; universes without an accepted packet are absent.
    std::map<int, Frame> get_frames() const;

    // Whether the source ended its stream on the universe (stream-terminated), and has sent no data
    // there since.
    bool source_ended(const CidTuple& cid, int universe) const;

    // The packet handler registered with the endpoint.
    void _on_packet(std::span<const std::uint8_t> data, const SacnAddress& addr);

    const SacnReceiverConfig cfg;

private:
    static constexpr std::size_t MAX_NOTED_SOURCES = 64;
    bool _in_scope(const SacnAddress& addr);
    void _note_stream_end(const e131::DataPacket& packet);

    FrameCallback _on_frame_received;
    std::shared_ptr<LocalNetwork> _network;
    const BindSelection _bind;
    std::map<int, Frame> _frames;
    std::set<std::pair<CidTuple, int>> _ended;     // (source, universe) whose stream ended
    std::set<std::uint32_t> _out_of_scope_logged;  // sources already told of
    mutable std::mutex _lock;                      // _frames, _ended, _out_of_scope_logged
    std::set<CidTuple, CidLess> _ignored_cids;
    SacnEndpointLease _endpoint;
    bool _closed = true;
};

}  // namespace bl::dmx::sacn
