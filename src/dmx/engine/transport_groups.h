#pragma once

// The engine's hold on its transports: a sender group (one sender serving the output rows of one
// protocol, mode and destination) and a receiver group (one receiver per input protocol), each with
// the rows it serves.

#include "dmx/engine/engine_types.h"
#include "dmx/engine/network_config.h"
#include "dmx/engine/transports.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bl::dmx::engine {

struct SenderGroup {
    std::string protocol;  // "artnet" or "sacn"
    std::vector<MappingRow> rows;
    std::unique_ptr<FrameSender> sender;

    // Hands a copy of the frame to the sender; throws what the sender throws.
    void send(std::int64_t protocol_universe, const Frame& frame);
    bool is_healthy() const;
    void close();
};

struct ReceiverGroup {
    std::string protocol;
    std::vector<MappingRow> rows;
    std::unique_ptr<FrameReceiver> receiver;
    std::set<sacn::CidTuple> ignore_cids;  // sACN: the own-source filter it was made with
};

}  // namespace bl::dmx::engine
