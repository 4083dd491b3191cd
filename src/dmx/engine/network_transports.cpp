// The engine's transports on the network: thin adapters from the engine's seam (transports.h) to
// the Art-Net and sACN units.

#include "dmx/engine/transports.h"

#include "dmx/artnet/artnet.h"
#include "dmx/sacn/sacn_endpoint_pool.h"
#include "dmx/sacn/sacn_receiver.h"
#include "dmx/sacn/sacn_sender.h"

#include <span>

namespace bl::dmx::engine {

namespace {

class ArtNetFrameSender final : public FrameSender {
public:
    explicit ArtNetFrameSender(const SenderSpec& spec)
        : sender_(artnet::ArtNetConfig{spec.bind_ip, spec.mode, spec.destination_ip, 0})
    {
    }
    void send(std::int64_t protocol_universe, const Frame& frame) override
    {
        sender_.send_dmx(std::span<const std::uint8_t>(frame), protocol_universe);
    }
    void flush(std::int64_t slot) override { sender_.flush(slot); }
    void set_paced(bool paced) override { sender_.set_paced(paced); }
    PacingStats pacing_stats() const override { return sender_.pacing_stats(); }
    // Art-Net senders are never examined and count as healthy.
    void close() override { sender_.close(); }

private:
    artnet::ArtNetSender sender_;
};

class SacnFrameSender final : public FrameSender {
public:
    explicit SacnFrameSender(const SenderSpec& spec)
        : sender_(sacn::SacnConfig(spec.bind_ip, spec.mode, spec.destination_ip, spec.priority))
    {
    }
    void send(std::int64_t protocol_universe, const Frame& frame) override
    {
        sender_.send_dmx(static_cast<int>(protocol_universe), std::span<const std::uint8_t>(frame));
    }
    void flush(std::int64_t slot) override { sender_.flush(slot); }
    void set_paced(bool paced) override { sender_.set_paced(paced); }
    PacingStats pacing_stats() const override { return sender_.pacing_stats(); }
    bool is_healthy() const override { return sender_.is_healthy(); }
    std::optional<sacn::CidTuple> source_cid() const override { return sender_.get_source_cid(); }
    void close() override { sender_.close(); }

private:
    sacn::SacnSender sender_;
};

class ArtNetFrameReceiver final : public FrameReceiver {
public:
    ArtNetFrameReceiver(const ReceiverSpec& spec, Callback on_frame)
        : receiver_(artnet::ArtNetReceiverConfig{spec.bind_ip, spec.universes}, std::move(on_frame))
    {
    }
    std::map<int, Frame> get_frames() const override { return receiver_.get_frames(); }
    void close() override { receiver_.close(); }

private:
    artnet::ArtNetReceiver receiver_;
};

class SacnFrameReceiver final : public FrameReceiver {
public:
    SacnFrameReceiver(const ReceiverSpec& spec, Callback on_frame)
        : receiver_(sacn::SacnReceiverConfig{spec.bind_ip, spec.universes, spec.ignore_cids}, std::move(on_frame))
    {
    }
    std::map<int, Frame> get_frames() const override { return receiver_.get_frames(); }
    void close() override { receiver_.close(); }

private:
    sacn::SacnReceiver receiver_;
};

class ArtNetDiscovery final : public Discovery {
public:
    ArtNetDiscovery(const std::string& bind_ip, const std::string& broadcast_ip, const std::vector<std::int64_t>& universes)
        : poller_(bind_ip, broadcast_ip, universes)
    {
    }
    void close() override { poller_.close(); }

private:
    artnet::ArtNetPoller poller_;
};

class GridPacer final : public OutputPacer {
public:
    void start(SlotFn on_slot, SlotFn prepare) override { ticker_.start(std::move(on_slot), std::move(prepare)); }
    void stop() noexcept override { ticker_.stop(); }
    bool running() const noexcept override { return ticker_.running(); }

private:
    SlotTicker ticker_;
};

class NetworkTransports final : public TransportFactory {
public:
    std::unique_ptr<FrameSender> make_sender(const SenderSpec& spec) override
    {
        if (spec.protocol == "artnet")
            return std::make_unique<ArtNetFrameSender>(spec);
        if (spec.protocol == "sacn")
            return std::make_unique<SacnFrameSender>(spec);
        return nullptr;
    }
    std::unique_ptr<FrameReceiver> make_receiver(const ReceiverSpec& spec, FrameReceiver::Callback on_frame) override
    {
        if (spec.protocol == "artnet")
            return std::make_unique<ArtNetFrameReceiver>(spec, std::move(on_frame));
        if (spec.protocol == "sacn")
            return std::make_unique<SacnFrameReceiver>(spec, std::move(on_frame));
        return nullptr;
    }
    std::unique_ptr<Discovery> make_artnet_discovery(const std::string& bind_ip, const std::string& broadcast_ip,
                                                     const std::vector<std::int64_t>& universes) override
    {
        return std::make_unique<ArtNetDiscovery>(bind_ip, broadcast_ip, universes);
    }
    void notify_nic_change(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                           const std::vector<std::string>& changed) override
    {
        sacn::notify_nic_change(added, removed, changed);
    }
};

}  // namespace

std::unique_ptr<OutputPacer> grid_pacer() { return std::make_unique<GridPacer>(); }

std::shared_ptr<TransportFactory> network_transports()
{
    static const std::shared_ptr<TransportFactory> instance = std::make_shared<NetworkTransports>();
    return instance;
}

}  // namespace bl::dmx::engine
