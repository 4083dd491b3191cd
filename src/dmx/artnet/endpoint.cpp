#include "dmx/artnet/endpoint.h"

#include "core/log.h"
#include "core/log_config.h"
#include "dmx/artnet/registries.h"

#include <arpa/inet.h>
#include <fcntl.h>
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

void set_nonblocking_cloexec(int fd)
{
    const int fl = ::fcntl(fd, F_GETFL, 0);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0)
        throw_errno(errno, "fcntl O_NONBLOCK");
    const int fd_fl = ::fcntl(fd, F_GETFD, 0);
    if (fd_fl < 0 || ::fcntl(fd, F_SETFD, fd_fl | FD_CLOEXEC) != 0)
        throw_errno(errno, "fcntl FD_CLOEXEC");
}

bool parse_target(const std::string& ip, sockaddr_in& to)
{
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(ARTNET_PORT);
    return ::inet_aton(ip.c_str(), &to.sin_addr) != 0;
}

}  // namespace

struct _ArtNetEndpoint::Registration {
    const void* owner;
    PacketListener fn;
    // Held while the listener runs, so that a removal from another thread waits for that call to end.
    std::mutex call_mutex;
    std::atomic<bool> active{true};
};

_ArtNetEndpoint::_ArtNetEndpoint(std::string bind_ip_text)
    : bind_ip(std::move(bind_ip_text)), listeners_(std::make_shared<const ListenerList>())
{
}

std::shared_ptr<_ArtNetEndpoint> _ArtNetEndpoint::create(std::string bind_ip)
{
    std::shared_ptr<_ArtNetEndpoint> ep(new _ArtNetEndpoint(std::move(bind_ip)));
    ep->_open_socket();  // on failure the destructor closes whatever was opened
    ep->running_ = true;
    ep->receiving_ = true;
    try {
        // The thread holds the endpoint, so a dispatch in progress never outlives it.
        ep->thread_ = std::thread([self = ep] { self->_recv_loop(); });
    } catch (...) {
        ep->running_ = false;
        ep->receiving_ = false;
        throw;
    }
    ep->thread_id_ = ep->thread_.get_id();
    return ep;
}

void _ArtNetEndpoint::_open_socket()
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw_errno(errno, "pipe");
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
    set_nonblocking_cloexec(wake_read_);
    set_nonblocking_cloexec(wake_write_);

    sock_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock_ < 0)
        throw_errno(errno, "socket");
    sock_open_ = true;
    set_int_option(sock_, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
#ifdef SO_REUSEPORT
    set_int_option(sock_, SOL_SOCKET, SO_REUSEPORT, 1, "SO_REUSEPORT");
#endif
    set_int_option(sock_, SOL_SOCKET, SO_BROADCAST, 1, "SO_BROADCAST");
    try {
        set_int_option(sock_, SOL_SOCKET, SO_SNDBUF, kSendBufferBytes, "SO_SNDBUF");
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "SO_SNDBUF not available");
    }
    // Consoles send all their universes back to back; the system default holds fewer than a hundred
    // datagrams, which one late wake-up of the receive thread can overrun. The system caps the request.
    try {
        set_int_option(sock_, SOL_SOCKET, SO_RCVBUF, kRecvSocketBufferBytes, "SO_RCVBUF");
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "SO_RCVBUF not available");
    }
#ifdef IP_PKTINFO
    // The arrival interface of each datagram, for the listeners that accept input from one interface only.
    set_int_option(sock_, IPPROTO_IP, IP_PKTINFO, 1, "IP_PKTINFO");
#endif
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(ARTNET_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(sock_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        throw_errno(errno, "bind 0.0.0.0:6454");
    set_nonblocking_cloexec(sock_);
}

_ArtNetEndpoint::~_ArtNetEndpoint()
{
    if (thread_.joinable()) {
        // Only reached when close was never called.
        running_ = false;
        if (std::this_thread::get_id() == thread_id_) {
            thread_.detach();
        } else {
            const char one = 1;
            (void)!::write(wake_write_, &one, 1);
            try {
                thread_.join();
            } catch (...) {
            }
        }
    }
    _close_fds();
}

void _ArtNetEndpoint::add_listener(const void* owner, PacketListener listener)
{
    auto reg = std::make_shared<Registration>();
    reg->owner = owner;
    reg->fn = std::move(listener);
    std::lock_guard lock(listeners_lock_);
    auto next = std::make_shared<ListenerList>(*listeners_);
    next->push_back(std::move(reg));
    listeners_ = std::move(next);
}

void _ArtNetEndpoint::remove_listener(const void* owner)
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
    const bool on_receive_thread = std::this_thread::get_id() == thread_id_;
    for (const auto& reg : removed) {
        if (on_receive_thread) {
            reg->active = false;
        } else {
            std::lock_guard call(reg->call_mutex);
            reg->active = false;
        }
    }
}

void _ArtNetEndpoint::sendto(std::span<const std::uint8_t> data, const std::string& ip)
{
    sockaddr_in to;
    if (!parse_target(ip, to))
        throw_errno(EINVAL, "sendto: not an IPv4 address: '" + ip + "'");
    if (const int err = try_sendto(data, to))
        throw_errno(err, "sendto " + ip);
}

int _ArtNetEndpoint::try_sendto(std::span<const std::uint8_t> data, const std::string& ip) noexcept
{
    sockaddr_in to;
    if (!parse_target(ip, to))
        return EINVAL;
    return try_sendto(data, to);
}

int _ArtNetEndpoint::try_sendto(std::span<const std::uint8_t> data, const sockaddr_in& to) noexcept
{
    std::shared_lock lock(sock_mutex_);
    if (!sock_open_)
        return EBADF;
    const auto n = ::sendto(sock_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? errno : 0;
}

void _ArtNetEndpoint::close() noexcept
{
    if (closing_.exchange(true))
        return;
    running_ = false;
    if (std::this_thread::get_id() == thread_id_) {
        // Closed from inside a dispatch: the thread cannot join itself. It ends when the dispatch
        // returns and closes the socket on its way out.
        close_fds_on_exit_ = true;
        if (thread_.joinable())
            thread_.detach();
        return;
    }
    const char one = 1;
    (void)!::write(wake_write_, &one, 1);
    if (thread_.joinable()) {
        try {
            thread_.join();
        } catch (...) {
            logger().log_error(bl::log::Level::Debug, std::current_exception(), "Error joining endpoint recv thread");
        }
    }
    _close_fds();
}

void _ArtNetEndpoint::_close_fds() noexcept
{
    if (fds_closed_.exchange(true))
        return;
    {
        std::unique_lock lock(sock_mutex_);
        if (sock_open_ && ::close(sock_) != 0) {
            const int err = errno;
            logger().log_error(bl::log::Level::Debug,
                               std::make_exception_ptr(std::system_error(err, std::generic_category(), "close")),
                               "Error closing endpoint socket");
        }
        sock_open_ = false;
    }
    if (wake_read_ >= 0)
        ::close(wake_read_);
    if (wake_write_ >= 0)
        ::close(wake_write_);
    wake_read_ = wake_write_ = -1;
}

void _ArtNetEndpoint::_recv_loop()
{
    try {
        pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        std::uint8_t buf[kRecvBufferSize];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        PacketSource from;
        char text[INET_ADDRSTRLEN];
        while (running_) {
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
            while (running_) {
                sockaddr_in peer{};
                iovec iov{buf, sizeof buf};
                msghdr msg{};
                msg.msg_name = &peer;
                msg.msg_namelen = sizeof peer;
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                const auto n = ::recvmsg(sock_, &msg, MSG_DONTWAIT);
                if (n < 0)
                    break;
                from.address = ntohl(peer.sin_addr.s_addr);
                from.port = ntohs(peer.sin_port);
                from.ifindex = 0;
                ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                from.ip.assign(text);
#ifdef IP_PKTINFO
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                        in_pktinfo info;
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        from.ifindex = static_cast<unsigned>(info.ipi_ifindex);
                    }
                }
#endif
                _dispatch({buf, static_cast<std::size_t>(n)}, from);
            }
        }
    } catch (...) {
        bl::log_config::report_unhandled(std::current_exception());
    }
    receiving_ = false;
    if (close_fds_on_exit_)
        _close_fds();
}

void _ArtNetEndpoint::_dispatch(std::span<const std::uint8_t> data, const PacketSource& from)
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
    std::shared_ptr<_ArtNetEndpoint> endpoint;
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

std::shared_ptr<_ArtNetEndpoint> _acquire_endpoint(const std::string& bind_ip)
{
    std::lock_guard lock(pool_lock());
    auto& entries = pool();
    if (const auto it = entries.find(ARTNET_PORT); it != entries.end()) {
        ++it->second.users;
        return it->second.endpoint;
    }
    auto endpoint = _ArtNetEndpoint::create(bind_ip);
    entries[ARTNET_PORT] = PoolEntry{endpoint, 1};
    return endpoint;
}

void _release_endpoint(const std::string& bind_ip)
{
    std::shared_ptr<_ArtNetEndpoint> to_close;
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
