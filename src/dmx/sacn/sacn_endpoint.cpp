#include "dmx/sacn/sacn_endpoint.h"

#include "core/log.h"
#include "dmx/datagram.h"
#include "dmx/sacn/e131_packet.h"
#include "dmx/sacn/sacn_types.h"
#include "dmx/sacn/thread_error_hook.h"
#include "core/unique_fd.h"
#include "dmx/worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

namespace bl::dmx::sacn {

namespace {

constexpr int WAIT_MS = 200;
constexpr double SILENCE_REJOIN_S = 30.0;
constexpr std::size_t RECV_BUFFER = 2048;
// Consoles send every universe of a frame in one burst; the default socket buffer (about 200 KiB on
// Linux) holds little more than 100 such datagrams while the receive thread is waking up.
constexpr int SOCKET_RECEIVE_BUFFER = 2 << 20;
// Not named "sACN": a fault here is no sender's, so the sACN hook passes it on as unhandled.
constexpr const char* THREAD_NAME = "sacn-recv";

log::Logger& logger() { return log::get_logger("dmx.sacn"); }

struct RequestError {
    int code;  // 0: the address text did not convert
    std::string text;
};

bool is_benign(const RequestError& e) { return e.code == EADDRINUSE || e.code == EINVAL; }

// One membership request on `fd`: IP_ADD_MEMBERSHIP or IP_DROP_MEMBERSHIP of `group` on `iface`.
std::optional<RequestError> membership_request(int fd, int option, const std::string& group, const std::string& iface)
{
    ip_mreq mreq{};
    if (::inet_aton(group.c_str(), &mreq.imr_multiaddr) == 0 || ::inet_aton(iface.c_str(), &mreq.imr_interface) == 0)
        return RequestError{0, "illegal IP address string passed to inet_aton"};
    if (::setsockopt(fd, IPPROTO_IP, option, &mreq, sizeof mreq) == 0)
        return std::nullopt;
    const int code = errno;
    return RequestError{code, "[Errno " + std::to_string(code) + "] " + std::strerror(code)};
}

}  // namespace

struct SacnEndpoint::Impl {
    explicit Impl(Clock c) : clock(std::move(c)) {}

    Clock clock;

    mutable std::mutex listeners_lock;
    std::shared_ptr<const std::vector<SacnPacketListener>> listeners = std::make_shared<std::vector<SacnPacketListener>>();
    std::mutex dispatch_mutex;  // held by the receive thread while it calls listeners

    mutable std::mutex membership_lock;
    std::vector<std::pair<MembershipKey, MembershipEntry>> memberships;

    double last_frame_ts = 0.0;  // receive thread only

    UniqueFd sock;
    Worker worker;  // last: it goes first, and waits the receive thread out

    auto find_locked(const MembershipKey& key)
    {
        return std::find_if(memberships.begin(), memberships.end(), [&](const auto& e) { return e.first == key; });
    }

    void recv_loop(std::stop_token stop);
    void drain(std::uint8_t* buffer, std::stop_token stop);
    void dispatch(std::span<const std::uint8_t> data, const SacnAddress& from);
    void renew_memberships();
};

double SacnEndpoint::monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SacnEndpoint::SacnEndpoint(std::string bind_ip_, Clock clock)
    : bind_ip(std::move(bind_ip_)), impl_(std::make_shared<Impl>(std::move(clock)))
{
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!sock)
        throw os_error("socket");
    const int one = 1;
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        throw os_error("SO_REUSEADDR");
#ifdef SO_REUSEPORT
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
        throw os_error("SO_REUSEPORT");
#endif
#ifdef IP_MULTICAST_ALL
    // Only the groups this socket joined, as on macOS; Linux would otherwise hand us every group
    // that any socket of the host joined on the port.
    const int zero = 0;
    if (::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0)
        throw os_error("IP_MULTICAST_ALL");
#endif
    // Best effort: the system caps the size at its own limit, and a refusal leaves the default.
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUF, &SOCKET_RECEIVE_BUFFER, sizeof SOCKET_RECEIVE_BUFFER) != 0)
        logger().debug("sACN: receive buffer of %d bytes refused: %s", SOCKET_RECEIVE_BUFFER, std::strerror(errno));
#ifdef IP_PKTINFO
    // The arrival interface of each datagram, for the receivers that take input from one interface only.
    if (::setsockopt(sock.get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0)
        throw os_error("IP_PKTINFO");
#endif
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(SACN_PORT);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        throw os_error("bind 0.0.0.0:" + std::to_string(SACN_PORT));
    set_fd_flags(sock.get(), true);
    impl_->sock = std::move(sock);

    // The thread holds the state, socket included, so a dispatch in progress never outlives it.
    impl_->worker.start(THREAD_NAME, [impl = impl_](std::stop_token stop) { impl->recv_loop(stop); }, Worker::Wake::Descriptor);
}

SacnEndpoint::~SacnEndpoint() { close(); }

void SacnEndpoint::close() noexcept
{
    // Closed from one of our own listeners the thread cannot be joined: it ends when the listener
    // returns and holds the state, socket included, until then. So does a thread still busy when the
    // bound runs out.
    Impl& d = *impl_;
    if (d.worker.stop())
        d.sock.reset();
}

void SacnEndpoint::add_listener(SacnPacketListener listener)
{
    std::lock_guard lock(impl_->listeners_lock);
    auto next = std::make_shared<std::vector<SacnPacketListener>>(*impl_->listeners);
    next->push_back(std::move(listener));
    impl_->listeners = std::move(next);
}

void SacnEndpoint::remove_listener(const void* owner)
{
    {
        std::lock_guard lock(impl_->listeners_lock);
        auto next = std::make_shared<std::vector<SacnPacketListener>>();
        for (const auto& l : *impl_->listeners)
            if (l.owner != owner)
                next->push_back(l);
        impl_->listeners = std::move(next);
    }
    // A dispatch that began before the removal may still be calling the handler; its owner may be
    // gone right after we return, so wait for that dispatch to finish.
    if (!impl_->worker.on_worker_thread())
        std::lock_guard wait(impl_->dispatch_mutex);
}

void SacnEndpoint::join_multicast(int universe, const std::string& iface)
{
    Impl& d = *impl_;
    const MembershipKey key{_sacn_multicast_ip(universe), iface};
    {
        std::lock_guard lock(d.membership_lock);
        if (auto it = d.find_locked(key); it != d.memberships.end()) {
            ++it->second.refcount;
            return;
        }
    }
    std::vector<std::string> candidates;
    if (!iface.empty())
        candidates.push_back(iface);
    if (iface != "0.0.0.0")
        candidates.push_back("0.0.0.0");
    for (const std::string& candidate : candidates) {
        if (const auto err = membership_request(d.sock.get(), IP_ADD_MEMBERSHIP, key.group, candidate)) {
            logger().debug("sACN: multicast join %s iface %s: %s", key.group, candidate, err->text);
            continue;
        }
        logger().info("sACN: joined multicast %s for universe %d on iface %s", key.group, universe, candidate);
        std::lock_guard lock(d.membership_lock);
        d.memberships.emplace_back(key, MembershipEntry{candidate, 1});
        return;
    }
    logger().error("sACN: multicast join FAILED for universe %d (%s) — unicast only", universe, key.group);
}

void SacnEndpoint::leave_multicast(int universe, const std::string& iface)
{
    Impl& d = *impl_;
    const MembershipKey key{_sacn_multicast_ip(universe), iface};
    // Held over the removal and the drop, so that a renewal cannot request the membership in between.
    std::lock_guard lock(d.membership_lock);
    auto it = d.find_locked(key);
    if (it == d.memberships.end())
        return;
    if (--it->second.refcount > 0)
        return;
    const std::string current = it->second.current_iface;
    d.memberships.erase(it);
    if (const auto err = membership_request(d.sock.get(), IP_DROP_MEMBERSHIP, key.group, current))
        logger().debug("sACN: multicast leave %s iface %s: %s", key.group, current, err->text);
    else
        logger().info("sACN: left multicast %s for universe %d on iface %s", key.group, universe, current);
}

void SacnEndpoint::on_nic_change(const std::vector<std::string>&, const std::vector<std::string>&,
                                  const std::vector<std::string>&)
{
    impl_->renew_memberships();
}

void SacnEndpoint::Impl::renew_memberships()
{
    std::lock_guard lock(membership_lock);
    const int fd = sock.get();
    for (auto& [key, entry] : memberships) {
        const std::string& group = key.group;
        const std::string& desired = key.iface;
        if (entry.current_iface == desired) {
            const auto err = membership_request(fd, IP_ADD_MEMBERSHIP, group, entry.current_iface);
            if (!err)
                logger().info("sACN: rejoined multicast %s on iface %s after NIC change", group, entry.current_iface);
            else if (!is_benign(*err))
                logger().warning("sACN: rejoin multicast %s iface %s failed: %s", group, entry.current_iface, err->text);
            continue;
        }
        // On the fallback: move to the desired interface if it accepts the membership now.
        if (const auto err = membership_request(fd, IP_ADD_MEMBERSHIP, group, desired)) {
            if (!is_benign(*err))
                logger().warning("sACN: cannot promote multicast %s to iface %s: %s — staying on %s", group, desired,
                                 err->text, entry.current_iface);
            // Request the fallback again so that the membership survives while the interface is away.
            const auto again = membership_request(fd, IP_ADD_MEMBERSHIP, group, entry.current_iface);
            if (again && !is_benign(*again))
                logger().warning("sACN: rejoin fallback %s iface %s failed: %s", group, entry.current_iface, again->text);
            continue;
        }
        logger().info("sACN: membership promoted %s → %s for %s after NIC readd", entry.current_iface, desired, group);
        membership_request(fd, IP_DROP_MEMBERSHIP, group, entry.current_iface);
        entry.current_iface = desired;
    }
}

void SacnEndpoint::Impl::recv_loop(std::stop_token stop)
{
    logger().debug("sACN endpoint recv thread started on 0.0.0.0:%d", static_cast<int>(SACN_PORT));
    std::uint8_t buffer[RECV_BUFFER];
    pollfd fds[2] = {{sock.get(), POLLIN, 0}, {worker.wake_fd(), POLLIN, 0}};
    while (!stop.stop_requested()) {
        const int rc = ::poll(fds, 2, WAIT_MS);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (stop.stop_requested())
            break;
        if (rc > 0 && (fds[0].revents & (POLLIN | POLLERR))) {
            drain(buffer, stop);
            continue;
        }
        if (fds[0].revents & POLLNVAL)
            return;
        bool any = false;
        {
            std::lock_guard lock(membership_lock);
            any = !memberships.empty();
        }
        // The clock is read once, before anything else: the silence starts again when it was found,
        // not after the log line and the renewal.
        const double now = clock();
        if (any && last_frame_ts > 0.0 && now - last_frame_ts > SILENCE_REJOIN_S) {
            last_frame_ts = now;
            logger().debug("sACN: no frames for >30s with active memberships — soft rejoin");
            renew_memberships();
        }
    }
}

void SacnEndpoint::Impl::drain(std::uint8_t* buffer, std::stop_token stop)
{
    while (!stop.stop_requested()) {
        const auto d = receive_datagram(sock.get(), {buffer, RECV_BUFFER});
        if (!d)
            return;  // would block, or an error this pass cannot mend
        dispatch({buffer, d->size}, SacnAddress{d->ip, d->port, d->address, d->ifindex});
    }
}

void SacnEndpoint::Impl::dispatch(std::span<const std::uint8_t> data, const SacnAddress& from)
{
    std::shared_ptr<const std::vector<SacnPacketListener>> current;
    {
        std::lock_guard lock(listeners_lock);
        current = listeners;
    }
    if (current->empty())
        return;
    bool delivered = false;
    std::lock_guard dispatching(dispatch_mutex);
    for (const auto& l : *current) {
        try {
            l.handler(data, from);
            delivered = true;
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "sACN listener error");
        }
    }
    // Only sACN proves that the memberships work: other traffic on the port must not put off the rejoin.
    if (delivered && e131::is_data_packet(data))
        last_frame_ts = clock();
}

std::vector<std::pair<MembershipKey, MembershipEntry>> SacnEndpoint::_memberships_snapshot() const
{
    std::lock_guard lock(impl_->membership_lock);
    return impl_->memberships;
}

bool SacnEndpoint::_receive_thread_running() const { return impl_->worker.running(); }

std::uint16_t SacnEndpoint::_local_port() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (!impl_->sock || ::getsockname(impl_->sock.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

}  // namespace bl::dmx::sacn
