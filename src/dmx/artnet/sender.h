#pragma once

// ArtNetSender: keeps the latest frame of every universe it is given and sends each as ArtDmx to its
// targets at a fixed 30 Hz from its own transmit thread. `send_dmx` only stores; frames are re-sent every
// tick, changed or not, until `close`.

#include "dmx/artnet/endpoint.h"
#include "dmx/artnet/local_network.h"
#include "dmx/artnet/protocol.h"
#include "dmx/frame.h"
#include "dmx/output_clock.h"
#include "dmx/worker.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bl::dmx::artnet {

// A fixed-rate grid with catch-up: ticks one interval apart, missed ticks made up back to back while
// the grid is at most ten intervals behind, restarted one interval after a later tick. The transmit
// thread itself runs on the shared output grid (output_clock.h), which skips missed slots instead.
struct FixedRateGrid {
    double interval;
    double next_tick;

    bool due(double now) const { return next_tick - now <= 0.0; }
    // After a tick made at `now` (read before the tick).
    void advance(double now)
    {
        next_tick += interval;
        if (now - next_tick > interval * 10.0)
            next_tick = now + interval;
    }
};

// Targets of one universe: in unicast mode ("unicast" in any letter case) the destination alone, or none
// without one; otherwise the destination when one is set, else the universe's subscribers, else the
// broadcast destination (none when there is no usable one).
std::set<std::string> _choose_artdmx_targets(const std::string& mode, const std::string& dest_ip,
                                             const std::set<std::string>& subscribers,
                                             const std::optional<std::string>& broadcast);

class ArtNetSender {
public:
    // Acquires the shared endpoint and starts the transmit thread; an endpoint failure (the port cannot
    // be bound) reaches the caller and then nothing runs.
    explicit ArtNetSender(ArtNetConfig cfg, std::shared_ptr<LocalNetwork> network = LocalNetwork::host());
    ~ArtNetSender();

    ArtNetSender(const ArtNetSender&) = delete;
    ArtNetSender& operator=(const ArtNetSender&) = delete;

    const ArtNetConfig cfg;

    // Stores a copy of the frame as the latest of the universe (cfg.universe when none is named) and marks
    // the universe active on the bind address. Throws std::invalid_argument "DMX frame must be exactly
    // 512 bytes" for any other length, changing nothing.
    void send_dmx(std::span<const std::uint8_t> dmx_512, std::optional<std::int64_t> universe = std::nullopt);

    // The 530-byte ArtDmx for the frame; advances the universe's sequence. Same length check.
    Bytes build_packet(std::span<const std::uint8_t> dmx_512, std::optional<std::int64_t> universe = std::nullopt);

    // Stops the transmit thread (woken at once, then joined within Worker::STOP_BOUND) and releases the
    // endpoint. Frames and sequences stay; later frames are stored but never sent. A second call does
    // nothing.
    void close();

    // The frames stored since the last flush are the build for `slot` of the output grid: while
    // paced, the transmit thread sends them at once in that slot instead of waiting for the next.
    void flush(std::int64_t slot) { gate_.flush(slot); }
    // Paced: each slot waits (at most SendSchedule::GRACE) for a flush; unpaced: plain 30 Hz.
    void set_paced(bool paced) { gate_.set_paced(paced); }
    PacingStats pacing_stats() const { return gate_.stats(); }

    // Internal steps, public so tests can drive them.
    int _next_sequence(int universe);
    std::set<std::string> _resolve_targets(int universe);
    void _send_current_frames_once();

private:
    using FramePtr = std::shared_ptr<const Frame>;

    // What one pass has worked out about targets: the broadcast target is the same for every universe
    // of a pass, so it is looked up (interfaces, address text) at most once, and only when a universe
    // without subscribers needs it.
    struct PassTargets {
        std::set<std::string> subscribers;               // of the universe last resolved
        std::optional<std::set<std::string>> broadcast;  // once looked up: the one target, or none
    };
    // The targets of `universe` in the pass `pass` belongs to; valid until the next call with `pass`.
    const std::set<std::string>& _targets_in_pass(int universe, PassTargets& pass);
    std::set<std::string> _broadcast_targets();
    void _tx_loop(std::stop_token stop);
    static void _check_length(std::span<const std::uint8_t> dmx_512);

    std::shared_ptr<LocalNetwork> network_;
    const BindSelection bind_;
    const bool unicast_mode_;
    // Unicast or a set destination: the targets never change, so they are worked out once rather
    // than per universe at every slot on the output thread.
    const std::optional<std::set<std::string>> fixed_targets_;

    std::mutex sequence_lock_;
    std::unordered_map<int, int> sequence_by_universe_;

    // The latest frame per universe, in the order universes were first stored.
    std::mutex frames_lock_;
    std::vector<std::pair<int, FramePtr>> latest_frames_;
    std::unordered_map<int, std::size_t> frame_index_;
    // The copy a send works from, its capacity kept between slots; the lock keeps a send driven from
    // outside the output thread off it.
    std::mutex send_lock_;
    std::vector<std::pair<int, FramePtr>> sending_;

    std::shared_ptr<ArtNetEndpoint> endpoint_;
    bool closed_ = false;

    // Logged once until broadcast output is possible again.
    std::atomic<bool> warned_no_broadcast_{false};
    std::atomic<bool> warned_tick_failure_{false};
    SlotGate gate_;

    Worker tx_worker_;  // last: it goes first, and waits the transmit thread out
};

}  // namespace bl::dmx::artnet
