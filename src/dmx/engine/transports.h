#pragma once

// The engine's seam to its transports: what it asks of a sender, a receiver and the Art-Net
// discovery, and the factory that makes them. The engine holds only these interfaces, so its logic
// runs the same on the network transports (network_transports()) and on a test's fakes.

#include "dmx/engine/engine_types.h"
#include "dmx/output_clock.h"
#include "dmx/sacn/sacn_types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bl::dmx::engine {

// One output transport: serves the rows of one protocol, mode and destination.
class FrameSender {
public:
    virtual ~FrameSender() = default;
    // Hands a copy of the frame to the transport for the protocol universe; throws what the transport
    // throws (the engine reports a failing universe once per configuration).
    virtual void send(std::int64_t protocol_universe, const Frame& frame) = 0;
    // The frames handed over since the last flush make the build for `slot` of the output grid
    // (output_clock.h): a paced transport puts them on the wire at once, in that slot.
    virtual void flush(std::int64_t /*slot*/) {}
    // Paced: every slot waits briefly for the engine's flush (standalone, where the engine builds on
    // the grid); unpaced: the transport sends its latest frames at each slot on its own (merge).
    virtual void set_paced(bool) {}
    virtual PacingStats pacing_stats() const { return {}; }
    // False once the transport can no longer send (the engine's health check rebuilds it). A
    // transport that cannot tell counts as healthy.
    virtual bool is_healthy() const { return true; }
    // The source identifier an sACN sender stamps on its packets; the receivers drop packets of ours.
    virtual std::optional<sacn::CidTuple> source_cid() const { return std::nullopt; }
    // Stops output; a second call does nothing.
    virtual void close() = 0;
};

// One input transport: keeps the latest frame of each of its protocol universes.
class FrameReceiver {
public:
    // Called with the protocol universe after each stored frame, on the transport's own thread.
    using Callback = std::function<void(int protocol_universe)>;
    virtual ~FrameReceiver() = default;
    // Copies of the latest frame of every universe received so far.
    virtual std::map<int, Frame> get_frames() const = 0;
    // Stops input; once it returns the callback is not called again. Frames stay readable.
    virtual void close() = 0;
};

// Art-Net discovery for the output universes: the engine only starts and stops it.
class Discovery {
public:
    virtual ~Discovery() = default;
    virtual void close() = 0;
};

// What drives the standalone builds: calls `on_slot` at every slot of the output grid on a thread of
// its own, so that a build is made in step with the senders' slot whatever the main thread is doing
// (a slot reached too late for its senders is left out). `prepare`, when given, runs on that thread
// shortly before each slot's `on_slot` (from SlotTicker::LEAD before it on the grid, and again while
// a change may still be built in time), so a build of the latest inputs is ready when the slot comes.
class OutputPacer {
public:
    using SlotFn = std::function<void(std::int64_t slot)>;
    virtual ~OutputPacer() = default;
    // Neither function may throw.
    virtual void start(SlotFn on_slot, SlotFn prepare) = 0;
    // Stops and joins: once it returns, on_slot is not running and is not called again.
    virtual void stop() noexcept = 0;
    virtual bool running() const noexcept = 0;
};

// The grid's own pacer: the "dmx-pacer" thread (SlotTicker).
std::unique_ptr<OutputPacer> grid_pacer();

struct SenderSpec {
    std::string protocol;  // "artnet" or "sacn"
    std::string bind_ip;
    std::string mode;
    std::string destination_ip;
    std::int64_t priority = 100;  // sACN only
};

struct ReceiverSpec {
    std::string protocol;  // "artnet" or "sacn"
    std::string bind_ip;
    std::set<int> universes;
    std::set<sacn::CidTuple> ignore_cids;  // sACN only: the sources whose packets are dropped (ours)
};

class TransportFactory {
public:
    virtual ~TransportFactory() = default;
    // Each throws when the transport cannot start; the engine reports that and goes on without it.
    virtual std::unique_ptr<FrameSender> make_sender(const SenderSpec& spec) = 0;
    virtual std::unique_ptr<FrameReceiver> make_receiver(const ReceiverSpec& spec,
                                                         FrameReceiver::Callback on_frame) = 0;
    // Discovery on the bind address: polls to the broadcast address, advertising the universes.
    virtual std::unique_ptr<Discovery> make_artnet_discovery(const std::string& bind_ip,
                                                             const std::string& broadcast_ip,
                                                             const std::vector<std::int64_t>& universes) = 0;
    // The standalone build trigger; the grid's pacer unless a factory says otherwise.
    virtual std::unique_ptr<OutputPacer> make_pacer() { return grid_pacer(); }
    // The NIC watcher's report of changed interface names, handed on to the transports.
    virtual void notify_nic_change(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                                   const std::vector<std::string>& changed) = 0;
};

// Art-Net and sACN on the network: ArtNetSender, ArtNetReceiver, ArtNetPoller, SacnSender and
// SacnReceiver. One instance for the process.
std::shared_ptr<TransportFactory> network_transports();

}  // namespace bl::dmx::engine
