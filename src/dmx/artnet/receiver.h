#pragma once

// ArtNetReceiver: keeps the latest 512-slot frame of each wanted universe from the ArtDmx that consoles
// send. It owns no socket: it is one listener of the shared endpoint. It drops our own output coming
// back and, with an interface chosen, what arrived on another one (said once per source).

#include "dmx/artnet/endpoint.h"
#include "dmx/artnet/local_network.h"
#include "dmx/artnet/protocol.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>

namespace bl::dmx::artnet {

class ArtNetReceiver {
public:
    // Called on the receive thread with the universe after each stored frame, outside the receiver's lock.
    using FrameCallback = std::function<void(int universe)>;

    // Acquires the shared endpoint and starts listening; an endpoint failure reaches the caller.
    explicit ArtNetReceiver(ArtNetReceiverConfig cfg, FrameCallback on_frame_received = {},
                            std::shared_ptr<LocalNetwork> network = LocalNetwork::host());
    ~ArtNetReceiver();

    ArtNetReceiver(const ArtNetReceiver&) = delete;
    ArtNetReceiver& operator=(const ArtNetReceiver&) = delete;

    const ArtNetReceiverConfig cfg;

    // Copies of the latest frame of every universe received so far; frames never expire.
    std::map<int, Frame> get_frames() const;

    // Stops listening and releases the endpoint; once it returns the callback is not called again.
    // Stored frames stay readable. A second call does nothing.
    void close();

    // The endpoint listener, public so tests can hand it datagrams directly.
    void _on_packet(std::span<const std::uint8_t> data, const PacketSource& from);

private:
    static constexpr std::size_t MAX_OUT_OF_SCOPE_LOGGED = 64;
    void _note_out_of_scope(const PacketSource& from);

    FrameCallback on_frame_received_;
    std::shared_ptr<LocalNetwork> network_;
    const BindSelection bind_;
    mutable std::mutex lock_;
    std::map<int, Frame> frames_;
    std::set<std::uint32_t> out_of_scope_logged_;  // sources already told of; guarded by lock_
    std::shared_ptr<ArtNetEndpoint> endpoint_;
    bool closed_ = false;
};

}  // namespace bl::dmx::artnet
