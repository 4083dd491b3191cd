#pragma once

// The engine's hold on its transports: a sender group (one Art-Net or sACN sender serving the output
// rows of one protocol, mode and destination) and a receiver group (one receiver per input protocol),
// each with the rows it serves.

#include "dmx/artnet/artnet.h"
#include "dmx/engine/engine_types.h"
#include "dmx/engine/network_config.h"
#include "dmx/sacn/sacn_receiver.h"
#include "dmx/sacn/sacn_sender.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bl::dmx::engine {

struct SenderGroup {
    std::string protocol;  // "artnet" or "sacn"
    std::vector<MappingRow> rows;
    std::unique_ptr<artnet::ArtNetSender> artnet;
    std::unique_ptr<sacn::SacnSender> sacn;

    // Hands a copy of the frame to the sender; throws what the sender throws.
    void send(std::int64_t protocol_universe, const Frame& frame);
    // Art-Net senders are never examined and count as healthy.
    bool is_healthy() const;
    void close();
};

// One receiver of either transport, with or without a frame callback.
class AnyReceiver {
public:
    using Callback = std::function<void(int universe)>;
    static std::unique_ptr<AnyReceiver> make_artnet(const std::string& bind_ip, std::set<int> universes, Callback cb);
    static std::unique_ptr<AnyReceiver> make_sacn(const std::string& bind_ip, std::set<int> universes,
                                                  const std::set<sacn::CidTuple>& ignore, Callback cb);

    std::map<int, Frame> get_frames() const;
    void close();
    bool is_sacn() const { return static_cast<bool>(sacn_); }

private:
    std::unique_ptr<artnet::ArtNetReceiver> artnet_;
    std::unique_ptr<sacn::SacnReceiver> sacn_;
};

struct ReceiverGroup {
    std::string protocol;
    std::vector<MappingRow> rows;
    std::unique_ptr<AnyReceiver> receiver;
};

}  // namespace bl::dmx::engine
