#include "dmx/artnet/endpoint.h"

#include "core/log.h"
#include "dmx/artnet/registries.h"
#include "dmx/datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

namespace bl::dmx::artnet {

namespace {

bl::log::Logger& logger()
{
    static bl::log::Logger& l = bl::log::get_logger("dmx.artnet");
    return l;
}

constexpr int kRecvBufferSize = 4096;
// Not named "sACN": the sACN thread hook passes a fault here on as unhandled.
constexpr const char* THREAD_NAME = "artnet-recv";
constexpr int kWaitMilliseconds = 200;
constexpr int kSendBufferBytes = 1 << 20;
constexpr int kRecvSocketBufferBytes = 4 << 20;

[[noreturn]] void throw_errno(int code, const std::string& what)
{
    throw std::system_error(code, std::generic_category(), what);
}

void set_int_option(int fd, int level, int name, int value, const char* what)
{
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        throw_errno(errno, what);
}

bool parse_target(const std::string& ip, sockaddr_in& to)
{
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(ARTNET_PORT);
    return ::inet_aton(ip.c_str(), &to.sin_addr) != 0;
}

}  // namespace

struct ArtNetEndpoint::Registration {
    const void* owner;
    PacketListener fn;
    // Held while the listener runs, so that a removal from another thread waits for that call to end.
    std::mutex call_mutex;
    std::atomic<bool> active{true};
};

ArtNetEndpoint::ArtNetEndpoint(std::string bind_ip_text)
    : bind_ip(std::move(bind_ip_text)), listeners_(std::make_shared<const ListenerList>())
{
}

std::shared_ptr<ArtNetEndpoint> ArtNetEndpoint::create(std::string bind_ip)
{
    std::shared_ptr<ArtNetEndpoint> ep(new ArtNetEndpoint(std::move(bind_ip)));
    ep->_open_socket();  // on failure the socket goes with the endpoint
    // The thread holds the endpoint, so a dispatch in progress never outlives it.
    ep->worker_.start(THREAD_NAME, [self = ep](std::stop_token stop) { self->_recv_loop(stop); }, Worker::Wake::Descriptor);
    return ep;
}

void ArtNetEndpoint::_open_socket()
{
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!sock)
        throw_errno(errno, "socket");
    const int fd = sock.get();
    set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
#ifdef SO_REUSEPORT
    set_int_option(fd, SOL_SOCKET, SO_REUSEPORT, 1, "SO_REUSEPORT");
#endif
    set_int_option(fd, SOL_SOCKET, SO_BROADCAST, 1, "SO_BROADCAST");
    try {
        set_int_option(fd, SOL_SOCKET, SO_SNDBUF, kSendBufferBytes, "SO_SNDBUF");
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "SO_SNDBUF not available");
    }
    // Consoles send all their universes back to back; the system default holds fewer than a hundred
    // datagrams, which one late wake-up of the receive thread can overrun. The system caps the request.
    try {
        set_int_option(fd, SOL_SOCKET, SO_RCVBUF, kRecvSocketBufferBytes, "SO_RCVBUF");
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "SO_RCVBUF not available");
    }
#ifdef IP_PKTINFO
    // The arrival interface of each datagram, for the listeners that accept input from one interface only.
    set_int_option(fd, IPPROTO_IP, IP_PKTINFO, 1, "IP_PKTINFO");
#endif
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(ARTNET_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        throw_errno(errno, "bind 0.0.0.0:6454");
    set_fd_flags(fd, true);
    sock_ = std::move(sock);
}

ArtNetEndpoint::~ArtNetEndpoint()
{
    // Only does something when close was never called. Run on the receive thread (it held the last
    // reference), close lets the thread end by itself and the socket goes with this object.
    close();
}

void ArtNetEndpoint::add_listener(const void* owner, PacketListener listener)
{
    auto reg = std::make_shared<Registration>();
    reg->owner = owner;
    reg->fn = std::move(listener);
    std::lock_guard lock(listeners_lock_);
    auto next = std::make_shared<ListenerList>(*listeners_);
    next->push_back(std::move(reg));
    listeners_ = std::move(next);
}

void ArtNetEndpoint::remove_listener(const void* owner)
{
    ListenerList removed;
    {
        std::lock_guard lock(listeners_lock_);
        auto next = std::make_shared<ListenerList>();
        next->reserve(listeners_->size());
        for (const auto& reg : *listeners_)
            (reg->owner == owner ? removed : *next).push_back(reg);
        if (removed.empty())
            return;
        listeners_ = std::move(next);
    }
    // On the receive thread no other call can be running, and the running one may be the caller itself.
    const bool on_receive_thread = worker_.on_worker_thread();
    for (const auto& reg : removed) {
        if (on_receive_thread) {
            reg->active = false;
        } else {
            std::lock_guard call(reg->call_mutex);
            reg->active = false;
        }
    }
}

void ArtNetEndpoint::sendto(std::span<const std::uint8_t> data, const std::string& ip)
{
    sockaddr_in to;
    if (!parse_target(ip, to))
        throw_errno(EINVAL, "sendto: not an IPv4 address: '" + ip + "'");
    if (const int err = try_sendto(data, to))
        throw_errno(err, "sendto " + ip);
}

int ArtNetEndpoint::try_sendto(std::span<const std::uint8_t> data, const std::string& ip) noexcept
{
    sockaddr_in to;
    if (!parse_target(ip, to))
        return EINVAL;
    return try_sendto(data, to);
}

int ArtNetEndpoint::try_sendto(std::span<const std::uint8_t> data, const sockaddr_in& to) noexcept
{
    std::shared_lock lock(sock_mutex_);
    if (!sock_)
        return EBADF;
    // Noted before it leaves: over loopback it can be back on the receive thread before sendto returns.
    sent_.record(data);
    const auto n = ::sendto(sock_.get(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? errno : 0;
}

void ArtNetEndpoint::close() noexcept
{
    if (closing_.exchange(true))
        return;
    // Closed from inside a dispatch the thread cannot join itself, and a thread still busy in a listener
    // when the bound runs out is not waited for here: either way it closes the socket on its way out.
    close_socket_on_exit_ = true;
    if (worker_.stop())
        _close_socket();
}

void ArtNetEndpoint::_close_socket() noexcept
{
    std::unique_lock lock(sock_mutex_);
    if (const int err = sock_.close()) {
        logger().log_error(bl::log::Level::Debug,
                           std::make_exception_ptr(std::system_error(err, std::generic_category(), "close")),
                           "Error closing endpoint socket");
    }
}

void ArtNetEndpoint::_recv_loop(std::stop_token stop)
{
    // On the way out, also when a fault ends the loop: the socket is closed here once close asked for it.
    struct CloseOnExit {
        ArtNetEndpoint& ep;
        ~CloseOnExit()
        {
            if (ep.close_socket_on_exit_)
                ep._close_socket();
        }
    } close_on_exit{*this};

    pollfd fds[2] = {{sock_.get(), POLLIN, 0}, {worker_.wake_fd(), POLLIN, 0}};
    std::uint8_t buf[kRecvBufferSize];
    PacketSource from;
    while (!stop.stop_requested()) {
        const int ready = ::poll(fds, 2, kWaitMilliseconds);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;  // the socket is unusable: stop receiving, sending still works
        }
        if (fds[0].revents & POLLNVAL)
            break;
        // A pending socket error is cleared by the receive that reports it.
        if (ready == 0 || !(fds[0].revents & (POLLIN | POLLERR)))
            continue;
        // Drain everything queued before waiting again.
        while (!stop.stop_requested()) {
            const auto d = receive_datagram(fds[0].fd, buf);
            if (!d)
                break;
            from.ip = d->ip;
            from.port = d->port;
            from.address = d->address;
            from.ifindex = d->ifindex;
            _dispatch({buf, d->size}, from);
        }
    }
}

void ArtNetEndpoint::_dispatch(std::span<const std::uint8_t> data, const PacketSource& from)
{
    std::shared_ptr<const ListenerList> snapshot;
    {
        std::lock_guard lock(listeners_lock_);
        snapshot = listeners_;
    }
    for (const auto& reg : *snapshot) {
        std::lock_guard call(reg->call_mutex);
        if (!reg->active)
            continue;
        try {
            reg->fn(data, from);
        } catch (...) {
            logger().log_error(bl::log::Level::Debug, std::current_exception(), "Listener dispatch error");
        }
    }
}

// ---- the pool ----

namespace {

struct PoolEntry {
    std::shared_ptr<ArtNetEndpoint> endpoint;
    int users = 0;
};

std::mutex& pool_lock()
{
    static std::mutex m;
    return m;
}

std::map<int, PoolEntry>& pool()
{
    static std::map<int, PoolEntry> m;
    return m;
}

}  // namespace

std::shared_ptr<ArtNetEndpoint> _acquire_endpoint(const std::string& bind_ip)
{
    std::lock_guard lock(pool_lock());
    auto& entries = pool();
    if (const auto it = entries.find(ARTNET_PORT); it != entries.end()) {
        ++it->second.users;
        return it->second.endpoint;
    }
    auto endpoint = ArtNetEndpoint::create(bind_ip);
    entries[ARTNET_PORT] = PoolEntry{endpoint, 1};
    return endpoint;
}

void _release_endpoint(const std::string& bind_ip)
{
    std::shared_ptr<ArtNetEndpoint> to_close;
    {
        std::lock_guard lock(pool_lock());
        auto& entries = pool();
        const auto it = entries.find(ARTNET_PORT);
        if (it == entries.end())
            return;
        if (it->second.users <= 1) {
            to_close = std::move(it->second.endpoint);
            entries.erase(it);
        } else {
            --it->second.users;
        }
    }
    if (to_close) {
        to_close->close();
        _drop_bind_ip_registries(bind_ip);
    }
}

int _endpoint_users()
{
    std::lock_guard lock(pool_lock());
    const auto it = pool().find(ARTNET_PORT);
    return it == pool().end() ? 0 : it->second.users;
}

}  // namespace bl::dmx::artnet
