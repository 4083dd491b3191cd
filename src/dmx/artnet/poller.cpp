/*
 * Keeps Art-Net discovery going in both directions. A worker thread periodically drops silent
 * nodes, then broadcasts a poll and this node's own replies. The endpoint's receive thread
 * delivers packets to the listener, which answers polls from other hosts and records the universes
 * that remote nodes report. Whenever that node table changes, it is matched against the advertised
 * universes and published as the subscriber map for the bind address. The two threads share the
 * node table under one lock, while the reply times have a lock of their own.
 */
#include "dmx/artnet/poller.h"

#include "core/log.h"
#include "dmx/artnet/artdmx.h"
#include "dmx/artnet/inbound_policy.h"
#include "dmx/artnet/registries.h"

#include <chrono>
#include <system_error>

namespace bl::dmx::artnet {

namespace {

bl::log::Logger& logger()
{
    static bl::log::Logger& l = bl::log::get_logger("dmx.artnet");
    return l;
}

// The per-source reply table is pruned past this size and refuses new sources past the hard cap.
constexpr std::size_t kReplyTablePrune = 1024;
constexpr std::size_t kReplyTableCap = 4096;

// The non-throwing sends return an errno, while log_error takes an exception.
std::exception_ptr send_error(int err)
{
    return std::make_exception_ptr(std::system_error(err, std::generic_category(), "sendto"));
}

}  // namespace

ArtNetPoller::ArtNetPoller(std::string bind_ip, std::string broadcast_ip, const std::vector<std::int64_t>& output_universes,
                           std::string short_name, std::string long_name, ArtNetPollerOptions options)
    : bind_ip_(std::move(bind_ip)),
      bind_(BindSelection::parse(bind_ip_)),
      broadcast_ip_(broadcast_ip.empty() ? std::string("255.255.255.255") : std::move(broadcast_ip)),
      clock_(options.clock ? std::move(options.clock) : MonotonicClock(monotonic_seconds)),
      network_(options.network ? std::move(options.network) : LocalNetwork::host())
{
    identity_.ip = _safe_ip_bytes(bind_ip_);
    for (const auto u : output_universes)
        output_universes_.insert(_normalize_universe(u));
    identity_.short_name = short_name.empty() ? std::string("Brightloom") : std::move(short_name);
    identity_.long_name = long_name.empty() ? std::string("Brightloom") : std::move(long_name);

    // Outside the try block: if this throws there is no use of the endpoint to give back.
    endpoint_ = _acquire_endpoint(bind_ip_);
    try {
        // Cleared before the listener and the worker exist, as either of them could fill it.
        _set_subscribers(bind_ip_, {});
        // From here on the receive thread may call in before the constructor has returned, so the
        // identity and output universes must already be set.
        endpoint_->add_listener(this, [this](std::span<const std::uint8_t> data, const PacketSource& from) {
            _on_packet(data, from);
        });
        worker_.start("artnet-poll", [this](std::stop_token stop) { _poll_loop(stop); });
        _send_poll();
        _send_broadcast_reply();
    } catch (...) {
        // No destructor runs for a constructor that throws: nothing may be left running on `this`.
        worker_.stop();
        endpoint_->remove_listener(this);
        _release_endpoint(bind_ip_);
        throw;
    }
}

ArtNetPoller::~ArtNetPoller()
{
    try {
        close();
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "Error closing ArtNetPoller");
    }
}

void ArtNetPoller::close()
{
    // A second call must not release again, since the endpoint counts its users and others may
    // still need it.
    if (closed_)
        return;
    closed_ = true;
    // The worker and the listener both use the endpoint, so they are stopped before it is
    // released. Removing the listener waits for a call in progress, so the caller must hold no
    // lock that the packet handlers take. The subscriber map is cleared last, after the parts that
    // refill it have been told to stop.
    worker_.stop();
    endpoint_->remove_listener(this);
    _release_endpoint(bind_ip_);
    _set_subscribers(bind_ip_, {});
}

void ArtNetPoller::_poll_loop(std::stop_token stop)
{
    bool warned = false;
    while (!stop.stop_requested()) {
        try {
            // Expiry comes first, so a failure while sending can't keep silent nodes in the table.
            _expire_nodes();
            _send_poll();
            _send_broadcast_reply();
            // A full cycle without an exception arms the report again: three failures in a row are
            // logged once, and a failure after a recovery is logged anew. Failed sends don't count
            // here, because they are logged where they happen and don't throw.
            warned = false;
        } catch (...) {
            // Discovery must go on: report the failure once and try again next cycle.
            if (!warned)
                logger().log_error(bl::log::Level::Error, std::current_exception(), "Art-Net poll cycle failed");
            warned = true;
        }
        worker_.sleep_for(std::chrono::duration<double>(POLL_INTERVAL_SECONDS));
    }
}

void ArtNetPoller::_on_packet(std::span<const std::uint8_t> data, const PacketSource& from)
{
    // Other opcodes, such as ArtDmx, also arrive on this port and are ignored here.
    if (_has_opcode(data, OP_POLL))
        _on_poll(data, from);
    else if (_has_opcode(data, OP_POLL_REPLY))
        _on_poll_reply(data, from);
}

void ArtNetPoller::_on_poll(std::span<const std::uint8_t> data, const PacketSource& from)
{
    // A plain text comparison that spares the network snapshot for the most obvious echo.
    if (from.ip == bind_ip_)
        return;
    const auto net = network_->snapshot();
    // Our own poll comes back from whichever local address it left by, not only the bind address.
    if (_from_this_host(*net, from) || !_arrived_in_scope(bind_, *net, from))
        return;
    // An untargeted poll has no range and goes on to the next check.
    if (const auto range = _parse_target_range(data); range && !_matches_target_range(range->first, range->second))
        return;
    // Taken last, so that a poll rejected above doesn't use up the source's slot.
    if (!_take_reply_slot(from.address, clock_()))
        return;
    _send_reply(from.ip);
}

void ArtNetPoller::_on_poll_reply(std::span<const std::uint8_t> data, const PacketSource& from)
{
    if (from.ip == bind_ip_)
        return;
    const auto net = network_->snapshot();
    // Stricter than for polls: the source address is stored and published as a subscriber, so it
    // must also lie on the bind address's subnet.
    if (_from_this_host(*net, from) || !_arrived_in_scope(bind_, *net, from) || !_on_bind_subnet(bind_, *net, from))
        return;
    const auto universes = _parse_pollreply_universes(data);
    const double now = clock_();
    bool refused = false;
    bool warn_full = false;
    {
        std::lock_guard lock(nodes_lock_);
        const auto it = nodes_.find(from.ip);
        // A reply that lists no universes withdraws the node at once, without waiting for its
        // timeout.
        if (universes.empty()) {
            if (it != nodes_.end())
                nodes_.erase(it);
        } else if (it != nodes_.end()) {
            // Added rather than replaced, because a node with more than four ports spreads them
            // over several replies, as this one does. Replacing would leave only the last reply's
            // universes.
            it->second.universes.insert(universes.begin(), universes.end());
            it->second.expires_at = now + REMOTE_NODE_TIMEOUT_SECONDS;
        } else if (nodes_.size() >= MAX_REMOTE_NODES) {
            // Only new nodes are turned away; those already in the table are still refreshed by
            // the branch above.
            refused = true;
            warn_full = !warned_table_full_;
            warned_table_full_ = true;
        } else {
            nodes_.emplace(from.ip, RemoteNodeState{universes, now + REMOTE_NODE_TIMEOUT_SECONDS});
        }
        // Once there is room again, the next time the table fills up is worth a new warning.
        if (nodes_.size() < MAX_REMOTE_NODES)
            warned_table_full_ = false;
    }
    if (warn_full)
        logger().warning("Art-Net node table full (%d nodes); ignoring new node %s", static_cast<int>(MAX_REMOTE_NODES),
                         from.ip);
    // Called after the block above has ended, because it takes nodes_lock_ itself. A refused node
    // changed nothing, so there is nothing to rebuild.
    if (!refused)
        _rebuild_subscribers();
}

void ArtNetPoller::_expire_nodes()
{
    const double now = clock_();
    bool removed = false;
    {
        std::lock_guard lock(nodes_lock_);
        for (auto it = nodes_.begin(); it != nodes_.end();) {
            // A node whose time is exactly now counts as expired, the same test that the
            // subscriber rebuild uses.
            if (it->second.expires_at <= now) {
                it = nodes_.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
        if (nodes_.size() < MAX_REMOTE_NODES)
            warned_table_full_ = false;
    }
    if (removed)
        _rebuild_subscribers();
}

std::set<int> ArtNetPoller::_advertised_universes() const
{
    std::set<int> out = output_universes_;
    // Read afresh on each call, so outputs that start or stop later change what is advertised.
    const auto active = _get_active_output_universes(bind_ip_);
    out.insert(active.begin(), active.end());
    // With no outputs at all universe 0 stands in; otherwise no reply would be built and the node
    // would be invisible to pollers.
    if (out.empty())
        out.insert(0);
    return out;
}

void ArtNetPoller::_rebuild_subscribers()
{
    // Fetched before nodes_lock_ is taken, and the result is published after it is released, so
    // the registries are never called with that lock held.
    const auto advertised = _advertised_universes();
    const double now = clock_();
    std::map<std::int64_t, std::set<std::string>> mapping;
    {
        std::lock_guard lock(nodes_lock_);
        for (const auto& [address, node] : nodes_) {
            // An expired node stays in the table until the next poll cycle but must not be
            // published meanwhile.
            if (node.expires_at <= now)
                continue;
            // Turns node-to-universes into universe-to-addresses. With advertised {2, 3}, node A
            // on {1, 2} and node B on {2}, the result is 2: {A, B}.
            for (const int u : node.universes)
                if (advertised.count(u))
                    mapping[u].insert(address);
        }
    }
    _set_subscribers(bind_ip_, mapping);
}

std::optional<std::string> ArtNetPoller::_broadcast_target()
{
    // A configured broadcast address wins. The default is replaced by the interface's own
    // broadcast only when a bind address is selected.
    if (!bind_.selected || broadcast_ip_ != "255.255.255.255")
        return broadcast_ip_;
    auto target = _broadcast_destination(bind_, *network_->snapshot());
    if (!target) {
        // The exchange lets one caller log the warning even when two threads arrive together; it
        // is armed again once the address is found.
        if (!warned_no_broadcast_.exchange(true))
            logger().warning("Art-Net bind address %s is on no network interface; polls held", bind_ip_);
    } else {
        warned_no_broadcast_ = false;
    }
    return target;
}

void ArtNetPoller::_send_poll()
{
    const auto target = _broadcast_target();
    if (!target)
        return;
    const Bytes packet = _build_artpoll();
    // A failed send is only logged, so the replies of the same cycle still go out.
    if (const int err = endpoint_->try_sendto(packet, *target))
        logger().log_error(bl::log::Level::Debug, send_error(err), "ArtPoll send error");
}

void ArtNetPoller::_send_reply(const std::string& target_ip)
{
    for (const auto& packet : _build_artpollreplies())
        if (const int err = endpoint_->try_sendto(packet, target_ip))
            logger().log_error(bl::log::Level::Debug, send_error(err), "ArtPollReply send error to %s", target_ip);
}

void ArtNetPoller::_send_broadcast_reply()
{
    const auto target = _broadcast_target();
    if (!target)
        return;
    for (const auto& packet : _build_artpollreplies())
        if (const int err = endpoint_->try_sendto(packet, *target))
            logger().log_error(bl::log::Level::Debug, send_error(err), "ArtPollReply broadcast send error");
}

bool ArtNetPoller::_matches_target_range(int lower, int upper) const
{
    // Both ends are included: a range of 16 to 31 matches advertised {3, 20} through 20.
    for (const int u : _advertised_universes())
        if (lower <= u && u <= upper)
            return true;
    return false;
}

std::vector<Bytes> ArtNetPoller::_build_artpollreplies()
{
    std::vector<Bytes> out;
    int bind_index = 1;
    // The index starts at 1 and rises with each packet, so six universes in one Net/Sub-Net give
    // two packets, numbered 1 and 2.
    for (const auto& ports : _group_reply_ports(_advertised_universes()))
        out.push_back(_build_artpollreply(ports.net, ports.sub, ports.port_unis, bind_index++));
    return out;
}

Bytes ArtNetPoller::_build_artpollreply(int net, int sub, const std::vector<int>& port_unis, int bind_index)
{
    return _build_artpollreply_packet(identity_, _advance_report_counter(), net, sub, port_unis, bind_index);
}

int ArtNetPoller::_advance_report_counter()
{
    int current = report_counter_.load();
    int next = 0;
    // Replies are built on more than one thread. A failed exchange reloads current, so next is
    // worked out again and no two replies take the same step. After 9999 comes 0.
    do {
        next = (current + 1) % 10000;
    } while (!report_counter_.compare_exchange_weak(current, next));
    return next;
}

bool ArtNetPoller::_take_reply_slot(std::uint32_t source, double now)
{
    std::lock_guard lock(replies_lock_);
    // Small tables skip the sweep. It drops entries whose interval has passed, and those stamped
    // later than now, which a clock set back would otherwise block.
    if (last_reply_at_.size() >= kReplyTablePrune) {
        for (auto it = last_reply_at_.begin(); it != last_reply_at_.end();) {
            if (now - it->second >= POLL_REPLY_MIN_INTERVAL_SECONDS || now < it->second)
                it = last_reply_at_.erase(it);
            else
                ++it;
        }
    }
    const auto it = last_reply_at_.find(source);
    if (it != last_reply_at_.end()) {
        // A refusal leaves the stored time alone, so a source that polls without pause still gets
        // a reply once per interval.
        if (now >= it->second && now - it->second < POLL_REPLY_MIN_INTERVAL_SECONDS)
            return false;
        it->second = now;
        return true;
    }
    // Sources already in the table are handled above, so a full table turns away only new ones.
    if (last_reply_at_.size() >= kReplyTableCap)
        return false;
    last_reply_at_.emplace(source, now);
    return true;
}

std::map<std::string, RemoteNodeState> ArtNetPoller::_nodes_snapshot() const
{
    std::lock_guard lock(nodes_lock_);
    return nodes_;
}

}  // namespace bl::dmx::artnet
