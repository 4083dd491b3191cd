#pragma once

// A receiver keeps the latest frame of each of its sACN universes for the DMX engine. It shares the
// process's one receive endpoint, joins its universes' groups there, and drops packets of other
// universes, with a start code other than 0, or from the sources it is told to ignore (our own
// senders). The last accepted packet of a universe wins, whatever its priority.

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
    explicit SacnReceiver(SacnReceiverConfig cfg, FrameCallback on_frame_received = {});
    ~SacnReceiver();  // close()
    SacnReceiver(const SacnReceiver&) = delete;
    SacnReceiver& operator=(const SacnReceiver&) = delete;

    // Unregisters, leaves the groups and gives the endpoint back; once it returns the callback is
    // not running and is never called again. Stored frames stay readable. A second call does nothing.
    void close();

    // A copy of every stored frame; universes without an accepted packet are absent.
    std::map<int, DmxFrame> get_frames() const;

    // The packet handler registered with the endpoint.
    void _on_packet(std::span<const std::uint8_t> data, const SacnAddress& addr);

    const SacnReceiverConfig cfg;

private:
    FrameCallback _on_frame_received;
    std::map<int, DmxFrame> _frames;
    mutable std::mutex _lock;
    std::set<CidTuple, CidLess> _ignored_cids;
    SacnEndpointLease _endpoint;
    bool _closed = true;
};

}  // namespace bl::dmx::sacn
