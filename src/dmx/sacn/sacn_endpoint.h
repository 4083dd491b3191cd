#pragma once

// The one UDP socket on port 5568 through which the process receives all sACN, with its receive
// thread, its packet listeners and the counted multicast memberships of every receiver. One socket
// for everything because on macOS several sockets sharing the port through SO_REUSEPORT compete, and
// only the newest gets each datagram.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bl::dmx::sacn {

// The sender of a datagram, and the interface it arrived on.
struct SacnAddress {
    std::string host;           // dotted quad
    int port = 0;
    std::uint32_t address = 0;  // host order
    unsigned ifindex = 0;       // arrival interface (IP_PKTINFO); 0 when unknown
};

// A packet handler and the identity it is registered under (the receiver it belongs to); removing
// that identity removes every registration it has.
struct SacnPacketListener {
    const void* owner = nullptr;
    std::function<void(std::span<const std::uint8_t> data, const SacnAddress& addr)> handler;
};

struct MembershipEntry {
    std::string current_iface;  // the desired interface, or "0.0.0.0" while on the fallback
    int refcount;               // joins of this (group, desired interface) not yet left
};

struct MembershipKey {
    std::string group;  // "239.255.x.y"
    std::string iface;  // the desired interface exactly as the joiner gave it ("" allowed)
    friend bool operator==(const MembershipKey&, const MembershipKey&) = default;
};

class SacnEndpoint {
public:
    // Seconds of a monotonic clock; the silence test that triggers the soft rejoin reads it.
    using Clock = std::function<double()>;
    static double monotonic_seconds();

    // Binds 0.0.0.0:5568 (whatever bind_ip is; it is only recorded) and starts the receive thread.
    // Fails with std::system_error from the step that failed.
    explicit SacnEndpoint(std::string bind_ip, Clock clock = monotonic_seconds);
    ~SacnEndpoint();  // close()
    SacnEndpoint(const SacnEndpoint&) = delete;
    SacnEndpoint& operator=(const SacnEndpoint&) = delete;

    void add_listener(SacnPacketListener listener);
    // Removes every registration of `owner`. Called from any thread but the receive thread, it also
    // waits for a dispatch in progress, so the handler is not running and never runs again after it.
    void remove_listener(const void* owner);

    // Joins (or counts) the universe's group on `bind_ip`, falling back to "0.0.0.0" when that
    // interface refuses; never throws for a refused membership. Joins and leaves come from one thread.
    void join_multicast(int universe, const std::string& bind_ip);
    void leave_multicast(int universe, const std::string& bind_ip);
    // Requests every membership again and moves fallback memberships to their desired interface
    // where it now accepts them. The lists are not read.
    void on_nic_change(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                       const std::vector<std::string>& changed);

    // Stops the receive thread and closes the socket (which ends every membership); never fails.
    void close() noexcept;

    const std::string bind_ip;

    // The membership table in the order entries were added.
    std::vector<std::pair<MembershipKey, MembershipEntry>> _memberships_snapshot() const;
    bool _receive_thread_running() const;
    // The local port (SACN_PORT; 0 once closed).
    std::uint16_t _local_port() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace bl::dmx::sacn
