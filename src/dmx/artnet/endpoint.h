#pragma once

// The one UDP socket on port 6454 that carries all Art-Net traffic of the process, sent and received,
// with its receive thread and packet listeners; and the pool that hands it to every sender, receiver
// and poller and closes it after the last of them lets go.
//
// Lifetimes: the receive thread owns a reference to its endpoint, so the endpoint outlives any dispatch
// in progress. `remove_listener` returns only once no call of that listener is running (unless called
// from inside a dispatch, where it can only be the caller itself), so an owner may be destroyed right
// after removing itself; the caller must therefore not hold a lock that its listener takes. `close`
// wakes the receive thread, joins it (within Worker::STOP_BOUND) and only then closes the socket.

#include "dmx/artnet/protocol.h"
#include "dmx/artnet/sent_frames.h"
#include "core/unique_fd.h"
#include "dmx/worker.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

namespace bl::dmx::artnet {

// Where a datagram came from, and on which interface it arrived.
struct PacketSource {
    std::string ip;               // dotted quad
    int port = 0;
    std::uint32_t address = 0;    // host order
    unsigned ifindex = 0;         // arrival interface (IP_PKTINFO); 0 when unknown
};

// Runs on the endpoint's receive thread for every datagram that arrives on the port.
using PacketListener = std::function<void(std::span<const std::uint8_t> data, const PacketSource& from)>;

class ArtNetEndpoint : public std::enable_shared_from_this<ArtNetEndpoint> {
public:
    // Creates, configures and binds the socket to 0.0.0.0:6454 and starts the receive thread. Throws
    // std::system_error when the socket cannot be set up; then nothing is left running.
    static std::shared_ptr<ArtNetEndpoint> create(std::string bind_ip);
    ~ArtNetEndpoint();

    ArtNetEndpoint(const ArtNetEndpoint&) = delete;
    ArtNetEndpoint& operator=(const ArtNetEndpoint&) = delete;

    // The bind address of the first user; recorded only, the socket is always bound to all interfaces.
    const std::string bind_ip;

    // Registrations are keyed by owner: one owner may register more than once, and removing the owner
    // removes all of them. Removing an owner that is not registered is harmless.
    void add_listener(const void* owner, PacketListener listener);
    void remove_listener(const void* owner);

    // One datagram to port 6454 of `ip` (inet_aton form). Throws std::system_error on any failure,
    // "would block" included.
    void sendto(std::span<const std::uint8_t> data, const std::string& ip);
    // The same without throwing: 0, or the errno of the failure.
    int try_sendto(std::span<const std::uint8_t> data, const std::string& ip) noexcept;
    int try_sendto(std::span<const std::uint8_t> data, const sockaddr_in& to) noexcept;

    // Stops the receive thread and closes the socket; never fails, harmless a second time.
    void close() noexcept;

    // True when the datagram is an ArtDmx this endpoint sent in the last second, byte for byte: our
    // own output coming back, never a console's.
    bool sent_by_us(std::span<const std::uint8_t> datagram) const { return sent_.contains(datagram); }

    // Whether the receive thread is still running (it ends after close, or when its wait fails).
    bool receiving() const { return worker_.running(); }

private:
    struct Registration;
    using ListenerList = std::vector<std::shared_ptr<Registration>>;

    explicit ArtNetEndpoint(std::string bind_ip_text);
    void _open_socket();
    void _recv_loop(std::stop_token stop);
    void _dispatch(std::span<const std::uint8_t> data, const PacketSource& from);
    void _close_socket() noexcept;

    UniqueFd sock_;
    // Guards the socket against being closed while a send uses it.
    mutable std::shared_mutex sock_mutex_;

    SentFrames sent_;

    std::mutex listeners_lock_;
    std::shared_ptr<const ListenerList> listeners_;

    std::atomic<bool> closing_{false};
    // Set by close: whoever ends last closes the socket, the receive thread on its way out or close
    // itself after the join.
    std::atomic<bool> close_socket_on_exit_{false};
    Worker worker_;  // last: it goes first, and waits the receive thread out
};

// The shared endpoint, created by the first acquire; later acquires count one more user.
std::shared_ptr<ArtNetEndpoint> _acquire_endpoint(const std::string& bind_ip);
// One user fewer; the last release closes the endpoint and drops the registry entries of `bind_ip`.
void _release_endpoint(const std::string& bind_ip);
// Users of the current endpoint (0 when the pool is empty).
int _endpoint_users();

}  // namespace bl::dmx::artnet
