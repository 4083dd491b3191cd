/*
 * Stores the newest frame per universe and transmits the stored frames from a worker thread.
 * send_dmx swaps in a new frame under frames_lock_; each pass copies the list of frame pointers
 * under that lock, then resolves targets, numbers the packets and sends them without it, so slow
 * network calls do not hold up callers storing frames. Sequence numbers are shared by the passes
 * and build_packet. The endpoint must be acquired before the thread starts and is released after
 * the thread has been told to stop.
 */
#include "dmx/artnet/sender.h"

#include "core/log.h"
#include "core/loose.h"
#include "dmx/artnet/artdmx.h"
#include "dmx/artnet/registries.h"

#include <stdexcept>
#include <system_error>

namespace bl::dmx::artnet {

namespace {

bl::log::Logger& logger()
{
    static bl::log::Logger& l = bl::log::get_logger("dmx.artnet");
    return l;
}

}  // namespace

std::set<std::string> _choose_artdmx_targets(const std::string& mode, const std::string& dest_ip,
                                             const std::set<std::string>& subscribers,
                                             const std::optional<std::string>& broadcast)
{
    if (bl::loose::lower(mode) == "unicast")
        return dest_ip.empty() ? std::set<std::string>{} : std::set<std::string>{dest_ip};
    if (!dest_ip.empty())
        return {dest_ip};
    if (!subscribers.empty())
        return subscribers;
    if (broadcast)
        return {*broadcast};
    return {};
}

// fixed_targets_ reads cfg and unicast_mode_, so both must stay declared before it. The empty
// subscriber set and missing broadcast passed here are never consulted, because the unicast or
// destination branch returns first. No value means targets are resolved during each pass; a value
// holding an empty set means unicast without a destination, which sends nothing.
ArtNetSender::ArtNetSender(ArtNetConfig config, std::shared_ptr<LocalNetwork> network)
    : cfg(std::move(config)), network_(network ? std::move(network) : LocalNetwork::host()),
      bind_(BindSelection::parse(cfg.bind_ip)), unicast_mode_(bl::loose::lower(cfg.mode) == "unicast"),
      fixed_targets_(unicast_mode_ || !cfg.dest_ip.empty()
                         ? std::optional(_choose_artdmx_targets(cfg.mode, cfg.dest_ip, {}, std::nullopt))
                         : std::nullopt)
{
    endpoint_ = _acquire_endpoint(cfg.bind_ip);
    try {
        tx_worker_.start("artnet-tx", [this](std::stop_token stop) { _tx_loop(stop); });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the endpoint has to be given
        // back here.
        _release_endpoint(cfg.bind_ip);
        throw;
    }
}

ArtNetSender::~ArtNetSender()
{
    // An exception leaving a destructor would end the process, so it is logged instead.
    try {
        close();
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "Error closing ArtNetSender");
    }
}

void ArtNetSender::_check_length(std::span<const std::uint8_t> dmx_512)
{
    if (dmx_512.size() != MAX_DMX_LEN)
        throw std::invalid_argument("DMX frame must be exactly 512 bytes");
}

void ArtNetSender::send_dmx(std::span<const std::uint8_t> dmx_512, std::optional<std::int64_t> universe)
{
    _check_length(dmx_512);
    const int uni = _normalize_universe(universe.value_or(cfg.universe));
    _mark_active_output_universe(cfg.bind_ip, uni);
    // A new frame is allocated rather than the stored one overwritten, because a pass may still be
    // reading the old one through its own pointer.
    auto frame = std::make_shared<Frame>();
    std::copy(dmx_512.begin(), dmx_512.end(), frame->begin());
    std::lock_guard lock(frames_lock_);
    if (const auto it = frame_index_.find(uni); it != frame_index_.end()) {
        latest_frames_[it->second].second = std::move(frame);
    } else {
        // The size before the append is the index of the new element. Elements are never removed,
        // so stored indices stay valid.
        frame_index_.emplace(uni, latest_frames_.size());
        latest_frames_.emplace_back(uni, std::move(frame));
    }
}

int ArtNetSender::_next_sequence(int universe)
{
    std::lock_guard lock(sequence_lock_);
    auto [it, inserted] = sequence_by_universe_.try_emplace(universe, 1);
    int seq = it->second & 0xFF;
    if (seq == 0)
        seq = 1;
    // Sequences run from 1 to 255 and skip 0, which in ArtDmx means sequencing is off: 254 leaves
    // 255 for the next call, and 255 leaves (255 % 255) + 1 = 1.
    it->second = (seq % 255) + 1;
    return seq;
}

Bytes ArtNetSender::build_packet(std::span<const std::uint8_t> dmx_512, std::optional<std::int64_t> universe)
{
    _check_length(dmx_512);
    const int uni = _normalize_universe(universe.value_or(cfg.universe));
    Bytes packet(ARTDMX_PACKET_LEN);
    _write_artdmx(packet.data(), static_cast<std::uint8_t>(_next_sequence(uni)), uni, dmx_512.data());
    return packet;
}

std::set<std::string> ArtNetSender::_resolve_targets(int universe)
{
    PassTargets pass;
    // Returned as a copy, since the reference may point into the local pass.
    return _targets_in_pass(universe, pass);
}

const std::set<std::string>& ArtNetSender::_targets_in_pass(int universe, PassTargets& pass)
{
    if (fixed_targets_)
        return *fixed_targets_;
    pass.subscribers = _get_subscribers(cfg.bind_ip, universe);
    if (!pass.subscribers.empty())
        return pass.subscribers;
    if (!pass.broadcast)
        pass.broadcast = _broadcast_targets();
    return *pass.broadcast;
}

std::set<std::string> ArtNetSender::_broadcast_targets()
{
    auto broadcast = _broadcast_destination(bind_, *network_->snapshot());
    if (!broadcast) {
        if (!warned_no_broadcast_.exchange(true))
            logger().warning("Art-Net bind address %s is on no network interface; broadcast output held", cfg.bind_ip);
        return {};
    }
    // Re-arms the warning, so losing the interface again is reported again.
    if (warned_no_broadcast_.load())
        warned_no_broadcast_ = false;
    return {*broadcast};
}

void ArtNetSender::_send_current_frames_once()
{
    // Held for the whole pass, because sending_ is read after frames_lock_ has been released.
    std::lock_guard send(send_lock_);
    {
        std::lock_guard lock(frames_lock_);
        // Copies pointers, not slot data; each pointer keeps its frame alive even if send_dmx
        // replaces it during the pass.
        sending_ = latest_frames_;
    }
    PassTargets pass;
    for (const auto& [universe, frame] : sending_) {
        // A std::set: ascending as text, read in place.
        const std::set<std::string>& targets = _targets_in_pass(universe, pass);
        // Skipped before a sequence number is taken, so a universe without targets does not use
        // any up.
        if (targets.empty())
            continue;
        // One packet per universe and tick, the same sequence for every target.
        std::array<std::uint8_t, ARTDMX_PACKET_LEN> packet;
        _write_artdmx(packet.data(), static_cast<std::uint8_t>(_next_sequence(universe)), universe, frame->data());
        for (const auto& target : targets) {
            // A failed target is only logged, and the remaining targets still get the packet. The
            // exception object is built for the logger and never thrown.
            if (const int err = endpoint_->try_sendto(packet, target)) {
                logger().log_error(bl::log::Level::Debug,
                                   std::make_exception_ptr(std::system_error(err, std::generic_category(), "sendto")),
                                   "Art-Net send error to %s", target);
            }
        }
    }
}

void ArtNetSender::_tx_loop(std::stop_token stop)
{
    run_slot_loop(tx_worker_, stop, gate_, output_clock(), [this] {
        try {
            _send_current_frames_once();
            // A completed pass re-arms the error report, so a run of failures logs once and a
            // later run logs again.
            warned_tick_failure_ = false;
        } catch (...) {
            // Output must go on: report the failure once and keep the schedule.
            if (!warned_tick_failure_.exchange(true))
                logger().log_error(bl::log::Level::Error, std::current_exception(), "Art-Net transmit tick failed");
        }
    });
}

void ArtNetSender::close()
{
    if (closed_)
        return;
    closed_ = true;
    // A thread still busy after the bound keeps its endpoint reference; sends then fail quietly.
    tx_worker_.stop();
    _release_endpoint(cfg.bind_ip);
}

}  // namespace bl::dmx::artnet
