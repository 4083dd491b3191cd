#pragma once

// ArtNetReceiver: keeps the latest 512-slot frame of each wanted universe from the ArtDmx that consoles
// send. It owns no socket: it is one listener of the shared endpoint.

#include "dmx/artnet/endpoint.h"
#include "dmx/artnet/local_network.h"
#include "dmx/artnet/protocol.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
    std::map<int, DmxFrame> get_frames() const;

    // Stops listening and releases the endpoint; once it returns the callback is not called again.
    // Stored frames stay readable. A second call does nothing.
    void close();

    // The endpoint listener, public so tests can hand it datagrams directly.
    void _on_packet(std::span<const std::uint8_t> data, const PacketSource& from);

private:
    FrameCallback on_frame_received_;
    std::shared_ptr<LocalNetwork> network_;
    const BindSelection bind_;
    mutable std::mutex lock_;
    std::map<int, DmxFrame> frames_;
    std::shared_ptr<_ArtNetEndpoint> endpoint_;
    bool closed_ = false;
};

}  // namespace bl::dmx::artnet
