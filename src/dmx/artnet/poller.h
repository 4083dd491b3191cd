#pragma once

// ArtNetPoller: Art-Net discovery for one bind address. It broadcasts an ArtPoll and its own reply set
// every 2.5 s, answers the polls of other nodes, learns from their ArtPollReply packets which universes
// they carry, and publishes those nodes as the subscribers of each advertised universe, which senders
// without a destination then send to.

#include "dmx/artnet/clock.h"
#include "dmx/artnet/endpoint.h"
#include "dmx/artnet/local_network.h"
#include "dmx/artnet/poll_packets.h"
#include "dmx/artnet/protocol.h"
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

struct ArtNetPollerOptions {
    // Node expiry and the per-source reply limit read this clock.
    MonotonicClock clock = monotonic_seconds;
    // This host's interfaces; null for the real ones.
    std::shared_ptr<LocalNetwork> network;
};

class ArtNetPoller {
public:
    // Starts at once: acquires the endpoint, clears the subscribers of the bind address, starts the poll
    // thread, and sends one ArtPoll and one broadcast reply set. An endpoint failure reaches the caller.
    // An empty broadcast address (or 255.255.255.255 while a bind address is selected) means the
    // broadcast address that belongs to the bind address; empty names mean "Brightloom".
    ArtNetPoller(std::string bind_ip, std::string broadcast_ip, const std::vector<std::int64_t>& output_universes,
                 std::string short_name = "Brightloom", std::string long_name = "Brightloom",
                 ArtNetPollerOptions options = {});
    ~ArtNetPoller();

    ArtNetPoller(const ArtNetPoller&) = delete;
    ArtNetPoller& operator=(const ArtNetPoller&) = delete;

    // Stops the poll thread (joined within Worker::STOP_BOUND), stops listening, releases the endpoint
    // and clears the subscribers of the bind address. A second call does nothing.
    void close();

    // Internal steps, public so tests can drive them.
    void _on_packet(std::span<const std::uint8_t> data, const PacketSource& from);
    void _on_poll(std::span<const std::uint8_t> data, const PacketSource& from);
    void _on_poll_reply(std::span<const std::uint8_t> data, const PacketSource& from);
    void _expire_nodes();
    std::set<int> _advertised_universes() const;
    void _rebuild_subscribers();
    void _send_reply(const std::string& target_ip);
    void _send_broadcast_reply();
    void _send_poll();
    bool _matches_target_range(int lower, int upper) const;
    std::vector<Bytes> _build_artpollreplies();
    Bytes _build_artpollreply(int net, int sub, const std::vector<int>& port_unis, int bind_index);
    // Where polls and broadcast replies go now; nothing when the bind address is on no interface.
    std::optional<std::string> _broadcast_target();

    std::map<std::string, RemoteNodeState> _nodes_snapshot() const;
    const std::string& _bind_ip() const { return bind_ip_; }
    const std::string& _broadcast_ip() const { return broadcast_ip_; }
    const std::set<int>& _output_universes() const { return output_universes_; }
    const std::string& _short_name() const { return identity_.short_name; }
    const std::string& _long_name() const { return identity_.long_name; }
    int _report_counter() const { return report_counter_.load(); }

private:
    void _poll_loop(std::stop_token stop);
    int _advance_report_counter();
    // False when this source had a reply set within the last interval (the table stays bounded).
    bool _take_reply_slot(std::uint32_t source, double now);

    const std::string bind_ip_;
    const BindSelection bind_;
    std::string broadcast_ip_;
    std::set<int> output_universes_;
    ReplyIdentity identity_;
    MonotonicClock clock_;
    std::shared_ptr<LocalNetwork> network_;

    std::shared_ptr<ArtNetEndpoint> endpoint_;
    bool closed_ = false;

    mutable std::mutex nodes_lock_;
    std::map<std::string, RemoteNodeState> nodes_;
    bool warned_table_full_ = false;  // guarded by nodes_lock_

    std::mutex replies_lock_;
    std::unordered_map<std::uint32_t, double> last_reply_at_;

    std::atomic<int> report_counter_{0};
    std::atomic<bool> warned_no_broadcast_{false};

    Worker worker_;  // last: it goes first, and waits the poll thread out
};

}  // namespace bl::dmx::artnet
